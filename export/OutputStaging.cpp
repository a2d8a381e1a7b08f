/*
 * Stages an export's files in a hidden folder inside the output folder and moves them into place
 * together. create() uses mkdir, which fails when the folder is already there, so clearLeftover()
 * comes first. After the export writes into staging, commit() lists the moves and the old tile
 * files to drop in a journal, applies it, and discards the staging folder. If a run is killed,
 * clearLeftover() finishes the moves when a journal is there and otherwise throws the staged files
 * away. The file also reads and writes the note of a partial set, takes a SHA-256 fingerprint of
 * the settings and pixels, and estimates the disk space an export needs.
 */
#include "export/OutputStaging.h"

#include "export/PlatePackages.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStorageInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#ifdef GRANDLOOM_HAVE_LIBCRYPTO
#include <openssl/evp.h>
#endif

#include "export/ExportLogging.h"
#include "printfiles/OutputFiles.h"

namespace OutputStaging {

namespace {

// Written into the staging folder just before its files move; its presence means every
// staged file is complete and the move may be finished after a kill.
const QString kJournal = QStringLiteral(".commit.json");

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString errnoText()
{
    // errno is read when this is called, so it has to be called right after the call that failed,
    // before anything else can change errno.
    return QString::fromLocal8Bit(std::strerror(errno));
}

/// SHA-256 of what is added, as lowercase hex. With libcrypto it uses the processor's SHA
/// instructions where there are some: a picture of 48 MB takes about 30 ms instead of the
/// 250 ms of Qt's own code. Either way the digest is the same.
class Sha256
{
public:
    /// `qtOnly`: Qt's code even where libcrypto is there.
    explicit Sha256(bool qtOnly = false)
    {
#ifdef GRANDLOOM_HAVE_LIBCRYPTO
        // Falls back to Qt's hash when asked to, when EVP_MD_CTX_new() returned null, or when
        // initialisation fails; after the reset, whether m_context is null alone picks the back
        // end.
        if (!qtOnly && m_context
            && EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) == 1)
            return;
        m_context.reset();
#else
        Q_UNUSED(qtOnly);
#endif
    }

    void add(const char *data, qsizetype size)
    {
#ifdef GRANDLOOM_HAVE_LIBCRYPTO
        if (m_context) {
            // A failed update is only recorded here; hex() then returns empty, and fingerprint()
            // redoes the whole digest with Qt's code.
            if (EVP_DigestUpdate(m_context.get(), data, size_t(size)) != 1)
                m_failed = true;
            return;
        }
#endif
        m_qt.addData(QByteArrayView(data, size));
    }

    /// Empty when libcrypto failed on the way.
    QString hex()
    {
#ifdef GRANDLOOM_HAVE_LIBCRYPTO
        if (m_context) {
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            // One failed update anywhere voids the result, so a digest of part of the data is
            // never returned.
            if (m_failed || EVP_DigestFinal_ex(m_context.get(), digest, &length) != 1)
                return QString();
            return QString::fromLatin1(
                QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
        }
#endif
        return QString::fromLatin1(m_qt.result().toHex());
    }

private:
#ifdef GRANDLOOM_HAVE_LIBCRYPTO
    struct Free
    {
        void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
    };
    // Allocated on construction; it may be null, which the constructor treats the same as a
    // request for Qt's code.
    std::unique_ptr<EVP_MD_CTX, Free> m_context{EVP_MD_CTX_new()};
    bool m_failed = false;
#endif
    // Built in every case, so the fallback needs no extra setup when the constructor drops the
    // libcrypto context.
    QCryptographicHash m_qt{QCryptographicHash::Sha256};
};

// rename(2): replaces a file (or a link) at `to` in one step; QFile::rename would refuse.
bool renameOver(const QString &from, const QString &to, QString *error)
{
    // On POSIX, rename replaces an existing destination in a single step, so a name never goes
    // missing between the old file and the new one.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData())
        == 0)
        return true;
    if (error)
        *error = QStringLiteral("Cannot move %1 into place: %2").arg(shown(to), errnoText());
    return false;
}

// Every regular file below `root`, relative to it, sorted; links are not followed.
QStringList filesBelow(const QString &root)
{
    QStringList files;
    // Hidden and System are needed because the journal and the partial note start with a dot;
    // NoSymLinks keeps links out of the list, so they are never moved.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    // Sorting gives the same move order for the same staged set.
    files.sort();
    return files;
}

// The commit record in the staging folder; clearLeftover() reads it to tell a set whose files are
// all staged from an unfinished one.
struct Journal
{
    QStringList moves;   ///< relative paths staged, moved in this order
    QStringList removes; ///< relative paths of the previous set to remove afterwards
};

bool writeJournal(const QString &staging, const Journal &journal, QString *error)
{
    const QJsonObject object{{QStringLiteral("moves"), QJsonArray::fromStringList(journal.moves)},
                             {QStringLiteral("removes"),
                              QJsonArray::fromStringList(journal.removes)}};
    // The journal goes through writeFileAtomically() and is on disk before the first file is
    // renamed.
    return writeFileAtomically(staging + QLatin1Char('/') + kJournal,
                               QJsonDocument(object).toJson(QJsonDocument::Compact), error);
}

bool readJournal(const QString &staging, Journal *journal)
{
    QFile file(staging + QLatin1Char('/') + kJournal);
    // With no journal, or one that cannot be opened, the staged files cannot be treated as
    // complete.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    // The moves array must be there; a missing removes array only gives an empty list, because
    // toArray() of a non-array is empty.
    if (!object.value(QStringLiteral("moves")).isArray())
        return false;
    // Entries that are not strings become empty strings, which insidePath() then rejects.
    for (const QJsonValue &v : object.value(QStringLiteral("moves")).toArray())
        journal->moves << v.toString();
    for (const QJsonValue &v : object.value(QStringLiteral("removes")).toArray())
        journal->removes << v.toString();
    return true;
}

// A relative path from a journal that stays inside the output folder.
bool insidePath(const QString &relative)
{
    // cleanPath must leave the path unchanged, which rejects "./a", "a//b", "a/../b" and trailing
    // slashes; the remaining tests reject absolute paths and any ".." at the start.
    const QString clean = QDir::cleanPath(relative);
    return !relative.isEmpty() && !QDir::isAbsolutePath(relative) && clean == relative
        && !clean.startsWith(QLatin1String("../")) && clean != QLatin1String("..");
}

// Moves the journal's files that are still staged, then removes the old ones. A file already
// moved (a commit finished after a kill) is simply no longer staged.
bool applyJournal(const QString &outputFolder, const Journal &journal, QString *error)
{
    const QString staging = stagingPath(outputFolder);
    const QDir out(outputFolder);
    for (const QString &relative : journal.moves) {
        // Entries that would lead out of the output folder are skipped, not treated as errors.
        if (!insidePath(relative))
            continue;
        const QString from = staging + QLatin1Char('/') + relative;
        const QFileInfo source(from);
        // A missing source is normal after a kill during a commit: that file was already moved, so
        // it is skipped. Staged links are never moved.
        if (source.isSymLink() || !source.isFile())
            continue;
        const QString to = out.filePath(relative);
        const QString parent = QFileInfo(to).absolutePath();
        const QFileInfo parentInfo(parent);
        // Only the direct parent is checked; a linked parent folder would let the rename land
        // outside the output folder.
        if (parentInfo.isSymLink()) {
            if (error)
                *error = QStringLiteral("%1 is a symbolic link.").arg(shown(parent));
            return false;
        }
        // Tile folders such as STLs may not exist yet in the output folder, and mkpath creates the
        // whole chain.
        if (!parentInfo.isDir() && !QDir().mkpath(parent)) {
            if (error)
                *error = QStringLiteral("Cannot create the folder %1.").arg(shown(parent));
            return false;
        }
        // rename cannot put a file over a folder, so that case gets its own message first; a link
        // to a folder passes, because rename replaces the link itself.
        if (QFileInfo(to).isDir() && !QFileInfo(to).isSymLink()) {
            if (error)
                *error = QStringLiteral("%1 is in the way: it must be a file.").arg(shown(to));
            return false;
        }
        // Stops at the first failure. Files already moved stay where they are and the journal
        // stays in staging, so a later clearLeftover() can finish the rest.
        if (!renameOver(from, to, error))
            return false;
    }
    for (const QString &relative : journal.removes) {
        if (!insidePath(relative))
            continue;
        const QString path = out.filePath(relative);
        const QFileInfo info(path);
        // Anything other than a file or a link, including nothing at all, is left alone; a link is
        // removed as an entry and never followed.
        if (!info.isSymLink() && !info.isFile())
            continue;
        // A failed removal is only logged; the new files are already in place, so the commit still
        // succeeds.
        if (!QFile::remove(path))
            qCWarning(lcExport).noquote() << "Grandloom: could not remove" << shown(path);
    }
    return true;
}

// The tile files of `projectName` directly in the output's tile folders, relative to it.
QStringList tileFilesIn(const QString &root, const QString &projectName)
{
    QStringList files;
    // Only the top level of each tile folder is listed, and linked tile folders are ignored.
    for (const QString &sub : tileFolders()) {
        const QString folder = root + QLatin1Char('/') + sub;
        const QFileInfo info(folder);
        if (info.isSymLink() || !info.isDir())
            continue;
        const QStringList names =
            QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        for (const QString &name : names) {
            // Only this project's tile files are collected, so a commit never removes another
            // project's files from the same folders.
            if (isProjectTileFile(name, projectName))
                files << sub + QLatin1Char('/') + name;
        }
    }
    return files;
}

} // namespace

QString stagingFolderName()
{
    return QStringLiteral(".grandloom-staging");
}

QString stagingPath(const QString &outputFolder)
{
    return QDir(outputFolder).absolutePath() + QLatin1Char('/') + stagingFolderName();
}

QString partialNoteName()
{
    return QStringLiteral(".grandloom-partial.json");
}

QStringList tileFolders()
{
    return {QStringLiteral("STLs"), QStringLiteral("Image_Tiles"), QStringLiteral("3MFs")};
}

QStringList sideFiles(const QString &projectName, const TileExportSettings &settings, int tiles)
{
    QStringList files{QStringLiteral("GridLayout.png"), projectName + QStringLiteral(".tvp"),
                      QStringLiteral("Swaps.csv"), QStringLiteral("Filaments.csv"),
                      partialNoteName()};
    // With a project package, the plate package names for `tiles` tiles are added to the fixed
    // side files.
    if (settings.projectPackage)
        files << PlatePackages::fileNames(projectName, tiles);
    return files;
}

QString stagingProblem(const QString &outputFolder)
{
    const QString path = stagingPath(outputFolder);
    // QFileInfo follows links for isDir() and exists(), so the link test must come first, or a
    // link to a folder would pass as a folder.
    const QFileInfo info(path);
    if (info.isSymLink()) {
        return QCoreApplication::translate(
                   "GrandloomPlugin",
                   "%1 is a symbolic link. Grandloom writes only into the output folder itself; "
                   "remove the link or choose another output folder.")
            .arg(shown(path));
    }
    // Nothing there is not a problem; only an existing entry that is not a folder is.
    if (info.exists() && !info.isDir()) {
        return QCoreApplication::translate("GrandloomPlugin",
                                           "%1 is in the way: it must be a folder.")
            .arg(shown(path));
    }
    return QString();
}

bool clearLeftover(const QString &outputFolder, QString *note, QString *error)
{
    const QString staging = stagingPath(outputFolder);
    const QFileInfo info(staging);
    // Both tests are needed because exists() is false for a dangling link, which must still be
    // reported instead of skipped.
    if (!info.exists() && !info.isSymLink())
        return true;
    const QString problem = stagingProblem(outputFolder);
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return false;
    }
    Journal journal;
    if (readJournal(staging, &journal)) {
        // A kill during the moves: the staged files are complete, so the set is finished.
        if (!applyJournal(outputFolder, journal, error))
            return false;
        if (note)
            *note = QStringLiteral("finished moving the files of an export that was stopped "
                                   "while it put them into place");
    } else if (note) {
        *note = QStringLiteral("removed the unfinished files of an export that was stopped");
    }
    // Reached both after a journal has been applied and when there is no journal, so a successful
    // call never leaves the staging folder behind; a failed applyJournal() returns earlier and
    // keeps the journal for another try.
    if (!QDir(staging).removeRecursively()) {
        if (error)
            *error = QStringLiteral("Cannot remove %1 left by an earlier export.")
                         .arg(shown(staging));
        return false;
    }
    return true;
}

bool create(const QString &outputFolder, QString *error)
{
    const QString staging = stagingPath(outputFolder);
    // mkdir rather than mkpath: it needs the output folder to exist and fails when the staging
    // folder is already there.
    if (!QDir().mkdir(staging)) {
        if (error)
            *error = QStringLiteral("Cannot create the folder %1.").arg(shown(staging));
        return false;
    }
    return true;
}

void discard(const QString &outputFolder)
{
    const QString staging = stagingPath(outputFolder);
    const QFileInfo info(staging);
    // Nothing is removed through a link at the staging path, or when something other than a folder
    // is there.
    if (info.isSymLink() || !info.isDir())
        return;
    // removeRecursively() removes links as entries and never descends through them.
    if (!QDir(staging).removeRecursively())
        qCWarning(lcExport).noquote() << "Grandloom: could not remove" << shown(staging);
}

bool commit(const QString &outputFolder, const QString &projectName, const QSet<QString> &keep,
            QString *error)
{
    const QString staging = stagingPath(outputFolder);
    Journal journal;
    // Every staged file is moved in sorted order, except the journal itself.
    journal.moves = filesBelow(staging);
    journal.moves.removeAll(kJournal);
    const QSet<QString> staged(journal.moves.cbegin(), journal.moves.cend());
    for (const QString &old : tileFilesIn(QDir(outputFolder).absolutePath(), projectName)) {
        // An old tile file stays when the new set has the same name, because the move overwrites
        // it, or when the caller lists it in `keep`; every other file of this project in the tile
        // folders is removed.
        if (!staged.contains(old) && !keep.contains(old))
            journal.removes << old;
    }
    // The note of a partial set is stale once a set of the project replaces it.
    if (!staged.contains(partialNoteName())
        && readPartial(outputFolder, projectName).present)
        journal.removes << partialNoteName();

    // The names that already exist before the moves, collected only for the debug line after the
    // commit.
    QStringList replaced;
    for (const QString &relative : std::as_const(journal.moves)) {
        if (QFileInfo::exists(QDir(outputFolder).filePath(relative)))
            replaced << relative;
    }

    // The journal is written before the first rename, so a kill anywhere in applyJournal() leaves
    // enough on disk for clearLeftover() to finish the set.
    if (!writeJournal(staging, journal, error))
        return false;
    if (!applyJournal(outputFolder, journal, error))
        return false;
    // Removing the staging folder also removes the journal, and after that commitPending() reports
    // false.
    discard(outputFolder);
    if (!replaced.isEmpty() || !journal.removes.isEmpty())
        qCDebug(lcExport) << "Grandloom: Removed the previous set's" << replaced + journal.removes
                          << "from" << QDir(outputFolder).absolutePath();
    return true;
}

bool commitPending(const QString &outputFolder)
{
    // True from writeJournal() until the final discard of a commit, and after a kill anywhere in
    // that window.
    return QFileInfo(stagingPath(outputFolder) + QLatin1Char('/') + kJournal).isFile();
}

PartialSet readPartial(const QString &outputFolder, const QString &projectName)
{
    PartialSet set;
    const QString path = QDir(outputFolder).filePath(partialNoteName());
    const QFileInfo info(path);
    // Links, entries that are not files, and notes over 64 MiB all give an absent set, so a large
    // stray file is never read whole into memory.
    if (info.isSymLink() || !info.isFile() || info.size() > 64 * 1024 * 1024)
        return set;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return set;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    // A note that belongs to another project counts as absent.
    if (object.value(QStringLiteral("project")).toString() != projectName)
        return set;
    const auto list = [&object](const char *key) {
        QStringList values;
        for (const QJsonValue &v : object.value(QLatin1String(key)).toArray())
            values << v.toString();
        return values;
    };
    set.present = true;
    set.fingerprint = object.value(QStringLiteral("fingerprint")).toString();
    // Keys that are missing read as 0 or as empty lists.
    set.tileCount = object.value(QStringLiteral("tiles")).toInt();
    set.finished = list("finished");
    set.missing = list("missing");
    set.files = list("files");
    return set;
}

QByteArray partialNote(const QString &projectName, const PartialSet &set)
{
    const QJsonObject object{
        {QStringLiteral("project"), projectName},
        {QStringLiteral("fingerprint"), set.fingerprint},
        {QStringLiteral("tiles"), set.tileCount},
        {QStringLiteral("finished"), QJsonArray::fromStringList(set.finished)},
        {QStringLiteral("missing"), QJsonArray::fromStringList(set.missing)},
        {QStringLiteral("files"), QJsonArray::fromStringList(set.files)},
    };
    // The keys match the ones readPartial() reads, so a note written here reads back as the same
    // set.
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

QStringList stagedTileFiles(const QString &outputFolder, const QString &projectName)
{
    // The same listing as for the output folder, taken in the staging folder instead.
    return tileFilesIn(stagingPath(outputFolder), projectName);
}

namespace {

// Hashes a compact JSON of the settings that shape the tiles, then the image's pixels row by row
// as ARGB32, so a change in either gives another digest.
QString fingerprintOf(const TileExportSettings &settings, const QJsonObject &extra, bool qtOnly)
{
    const GridLayout::CutSettings &cut = settings.cut;
    // Sizes are written with 17 significant digits, so two doubles that differ only in their last
    // bit still give different text.
    QJsonObject values{
        {QStringLiteral("imageSize"), QStringLiteral("%1x%2").arg(cut.imageSizePx.width())
                                          .arg(cut.imageSizePx.height())},
        {QStringLiteral("mode"), int(cut.mode)},
        {QStringLiteral("overall"), QStringLiteral("%1x%2").arg(cut.overallSizeMm.width(), 0, 'g', 17)
                                        .arg(cut.overallSizeMm.height(), 0, 'g', 17)},
        {QStringLiteral("piece"), QStringLiteral("%1x%2").arg(cut.pieceSizeMm.width(), 0, 'g', 17)
                                      .arg(cut.pieceSizeMm.height(), 0, 'g', 17)},
        {QStringLiteral("rows"), cut.rows},
        {QStringLiteral("cols"), cut.cols},
        {QStringLiteral("detail"), cut.detailMm},
        {QStringLiteral("spacingX"), cut.tileSpacingXmm},
        {QStringLiteral("spacingY"), cut.tileSpacingYmm},
        {QStringLiteral("destructive"), cut.destructiveSpacing},
        {QStringLiteral("manual"), cut.useManualSplits},
        {QStringLiteral("checker"), QStringLiteral("%1/%2/%3/%4/%5")
                                        .arg(cut.checkerTotalTiles).arg(cut.checkerSkipFirst)
                                        .arg(cut.checkerRotate90).arg(cut.checkerImageOffset)
                                        .arg(cut.checkerBordersEnabled)},
        {QStringLiteral("border"), cut.borderMm},
        {QStringLiteral("meshDetail"), settings.detailMm},
        {QStringLiteral("images"), settings.saveImageParts},
        {QStringLiteral("bevel"), settings.bevelEnabled ? settings.bevelUnits : -1.0},
        {QStringLiteral("checkerBorders"), settings.checkerBordersEnabled},
        {QStringLiteral("stl"), settings.writesStl},
        {QStringLiteral("3mf"), settings.writesThreeMf},
        {QStringLiteral("package"), settings.projectPackage},
        {QStringLiteral("pause"), settings.pauseForColourSwaps},
        {QStringLiteral("bed"), QStringLiteral("%1x%2").arg(settings.bedMm.width())
                                    .arg(settings.bedMm.height())},
        {QStringLiteral("extra"), extra},
    };
    QStringList splits;
    for (int v : cut.verticalSplitsPx)
        splits << QString::number(v);
    // The "|" separates the vertical splits from the horizontal ones, so "10,|" and "|,10" give
    // different digests.
    splits << QStringLiteral("|");
    for (int v : cut.horizontalSplitsPx)
        splits << QString::number(v);
    values.insert(QStringLiteral("splits"), splits.join(QLatin1Char(',')));
    // What is cut into the backs changes the tiles too; named only when asked for, so that
    // the sets made without them keep their fingerprints.
    if (settings.undersideLabels)
        values.insert(QStringLiteral("labelDepth"), settings.labelDepthMm);
    if (settings.pockets.kind != UndersidePocket::Kind::None)
        values.insert(QStringLiteral("pockets"),
                      QStringLiteral("%1/%2/%3/%4")
                          .arg(UndersidePocket::kindName(settings.pockets.kind))
                          .arg(settings.pockets.diameterMm, 0, 'g', 17)
                          .arg(settings.pockets.depthMm, 0, 'g', 17)
                          .arg(int(settings.pockets.layout)));
    if (settings.seamKeys != SeamKeys::Shape::None)
        values.insert(QStringLiteral("seamKeys"), SeamKeys::shapeName(settings.seamKeys));

    Sha256 hash(qtOnly);
    const QByteArray json = QJsonDocument(values).toJson(QJsonDocument::Compact);
    hash.add(json.constData(), json.size());
    // The pixels themselves, as 32-bit ARGB: the same cut of another picture is another set.
    // Other formats are converted a band of rows at a time, never the whole picture at once.
    const QImage &image = settings.image;
    const bool direct = image.format() == QImage::Format_ARGB32;
    constexpr int BandRows = 64;
    for (int y0 = 0; y0 < image.height(); y0 += BandRows) {
        // A 1000-row picture is read in 16 bands, the last of them 40 rows high.
        const int rows = std::min(BandRows, image.height() - y0);
        const QImage band = direct ? image
                                   : image.copy(0, y0, image.width(), rows)
                                         .convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < rows; ++y) {
            // Exactly width × 4 bytes are added per row, so any bytes past the last pixel of a
            // scan line are not hashed.
            hash.add(reinterpret_cast<const char *>(band.constScanLine(direct ? y0 + y : y)),
                     qsizetype(image.width()) * 4);
        }
    }
    return hash.hex();
}

} // namespace

QString fingerprint(const TileExportSettings &settings, const QJsonObject &extra)
{
    const QString digest = fingerprintOf(settings, extra, false);
    // Should libcrypto fail half-way, the same digest from Qt's code.
    return digest.isEmpty() ? fingerprintOf(settings, extra, true) : digest;
}

qint64 estimatedBytes(const TileExportSettings &settings,
                      const QList<GridLayout::TileInfo> &tiles)
{
    qint64 total = 4 * 1024 * 1024; // diagram, project file, swaps
    for (const GridLayout::TileInfo &tile : tiles) {
        const qint64 w = tile.sourceRectPx.width();
        const qint64 h = tile.sourceRectPx.height();
        // The top at full resolution, two triangles per pixel, and the walls; merged level
        // areas and a flat bottom make real meshes smaller, so this errs on the safe side.
        const qint64 triangles = 2 * w * h + 4 * (w + h) + 2;
        // Binary STL uses an 84-byte header and count and 50 bytes per triangle: a 100 × 100 px
        // tile gives 2·10000 + 4·200 + 2 = 20802 triangles, about 1.0 MB.
        if (settings.writesStl)
            total += 84 + 50 * triangles;
        if (settings.writesThreeMf)
            total += 2048 + 20 * triangles;
        if (settings.projectPackage)
            total += 20 * triangles;
        if (settings.saveImageParts)
            total += 1024 + 4 * w * h;
    }
    return total;
}

QString spaceProblem(const QString &outputFolder, qint64 needed, qint64 available)
{
    // A negative `available` means measure it. Because the output folder may not exist yet, the
    // code walks up the path until it finds an existing folder or reaches the root.
    if (available < 0) {
        QString existing = QDir(outputFolder).absolutePath();
        while (!QFileInfo(existing).isDir() && QFileInfo(existing).absolutePath() != existing)
            existing = QFileInfo(existing).absolutePath();
        const QStorageInfo storage(existing);
        // When the volume cannot be queried, the result is empty, the same as when there is enough
        // space.
        if (!storage.isValid() || !storage.isReady())
            return QString();
        available = storage.bytesAvailable();
    }
    // For example, 10485760 bytes needed with 5242880 free reads "about 10.0 MB and 5.0 MB are
    // free".
    if (needed <= available)
        return QString();
    const auto mb = [](qint64 bytes) {
        return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1);
    };
    return QCoreApplication::translate(
               "GrandloomPlugin",
               "Not enough free space in %1: the export needs about %2 MB and %3 MB are free. "
               "Free some space or choose another output folder; nothing was written.")
        .arg(shown(QDir(outputFolder).absolutePath()), mb(needed), mb(available));
}

} // namespace OutputStaging
