#include "export/ExportRoutine.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QMessageBox>
#include <QPromise>
#include <QThreadPool>
#include <QVariant>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <future>

#include "export/FilamentLegend.h"
#include "export/OutputStaging.h"
#include "export/PlatePackages.h"
#include "export/FilamentEstimate.h"
#include "export/OutputGuards.h"
#include "export/PrintFiles.h"
#include "export/ProgressTemplates.h"
#include "export/SeamKeyDiagram.h"
#include "export/TileLabelStep.h"
#include "export/TileMeshStep.h"
#include "geometry/GridLayoutRenderer.h"
#include "host/FileUtils.h"
#include "host/StlWriter.h"
#include "printfiles/ThreeMfWriter.h"
#include "printfiles/OutputFiles.h"
#include "host/IOptionsSession.h"
#include "host/PluginHostInterface.h"
#include "state/ImageTilerState.h"
#include "export/ExportLogging.h"

namespace ExportRoutine {

namespace {

QString trPlugin(const char *text)
{
    return QCoreApplication::translate("GrandloomPlugin", text);
}

void showWarning(const Request &request, const QString &title, const QString &text)
{
    if (request.warn) {
        request.warn(title, text);
        return;
    }
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        QMessageBox::warning(request.host->mainWindow(), title, text, QMessageBox::Ok,
                             QMessageBox::NoButton);
        return;
    }
    qCWarning(lcExport).noquote() << "Grandloom:" << title + ":" << text;
}

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Something at `path` that an export would write (a file of its own, or a folder it writes
// into) and that it must not: a link, whose target may lie anywhere, or the wrong kind of
// entry. Empty when the path is free or of the right kind.
QString entryProblem(const QString &path, bool folder)
{
    const QFileInfo info(path);
    if (info.isSymLink()) {
        return trPlugin("%1 is a symbolic link. Grandloom writes only into the output folder "
                        "itself; remove the link or choose another output folder.")
            .arg(shown(path));
    }
    if (!info.exists())
        return QString();
    if (folder && !info.isDir())
        return trPlugin("%1 is in the way: it must be a folder.").arg(shown(path));
    if (!folder && !info.isFile())
        return trPlugin("%1 is in the way: it is not a file.").arg(shown(path));
    return QString();
}

// The file name the export writes for `tiles` that comes closest to the file system's limit,
// with the bytes its writer's temporary names add (`extra`).
QString longestFileName(const TileExportSettings &settings, const QString &projectName,
                        const QList<GridLayout::TileInfo> &tiles, int *extra)
{
    QString longest;
    int longestBytes = -1;
    const auto consider = [&](const QString &name) {
        const int more = OutputGuards::extraTemporaryNameBytes(name);
        const int bytes = int(QFile::encodeName(name).size()) + more;
        if (bytes > longestBytes) {
            longest = name;
            longestBytes = bytes;
            *extra = more;
        }
    };
    consider(projectName + QStringLiteral(".tvp"));
    if (settings.projectPackage)
        consider(projectName + QStringLiteral(".3mf"));
    int index = 0;
    for (const GridLayout::TileInfo &tile : tiles) {
        const QString name = TileWorker::tileName(settings, projectName, tile, ++index);
        const QString base =
            QFileInfo(TileMeshStep::outputBasePath(QString(), name, tile)).fileName();
        consider(base + QStringLiteral(".stl"));
        if (settings.writesThreeMf)
            consider(base + QStringLiteral(".3mf"));
    }
    return longest;
}

} // namespace

QString checkOutput(const QString &outputFolder, const QString &projectName,
                    const TileExportSettings &settings,
                    const QList<GridLayout::TileInfo> &tiles)
{
    const QString folder = QDir(outputFolder).absolutePath();
    const QFileInfo folderInfo(folder);
    if (folderInfo.exists() && !folderInfo.isDir())
        return trPlugin("The output folder %1 is not a folder.").arg(shown(folder));

    int extra = 0;
    const QString longest = longestFileName(settings, projectName, tiles, &extra);
    const int limit = maxOutputFileNameBytes(folder) - extra;
    const int length = int(QFile::encodeName(longest).size());
    if (length > limit) {
        return trPlugin("The project name is too long: its file names (such as %1) would take "
                        "%2 bytes, and the file system allows %3 here. Choose a name shorter by "
                        "%4 bytes.")
            .arg(longest)
            .arg(length)
            .arg(limit)
            .arg(length - limit);
    }

    QStringList subfolders{QStringLiteral("STLs")};
    if (settings.saveImageParts)
        subfolders << QStringLiteral("Image_Tiles");
    if (settings.writesThreeMf)
        subfolders << QStringLiteral("3MFs");
    for (const QString &sub : std::as_const(subfolders)) {
        const QString path = folder + QLatin1Char('/') + sub;
        QString problem = entryProblem(path, true);
        if (!problem.isEmpty())
            return problem;
        if (!QFileInfo(path).isDir())
            continue;
        // The project's own earlier tiles are replaced: none of them may be a link either.
        const QFileInfoList entries =
            QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
                                         | QDir::NoDotAndDotDot,
                                     QDir::Name);
        for (const QFileInfo &entry : entries) {
            if (!isProjectTileFile(entry.fileName(), projectName))
                continue;
            problem = entryProblem(entry.filePath(), false);
            if (!problem.isEmpty())
                return problem;
        }
    }
    // The staging folder is written into like the output folder: no link, no file.
    if (const QString problem = OutputStaging::stagingProblem(folder); !problem.isEmpty())
        return problem;
    const QStringList files =
        OutputStaging::sideFiles(projectName, settings, int(tiles.size()));
    for (const QString &file : files) {
        const QString problem = entryProblem(folder + QLatin1Char('/') + file, false);
        if (!problem.isEmpty())
            return problem;
    }
    return QString();
}

QString fileSafeProjectName(const QString &name)
{
    QString safe = name;
    for (QChar &c : safe) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
    // "." and ".." (or any run of dots) would name a folder when the project gets its own.
    const bool onlyDots = !safe.isEmpty()
        && std::all_of(safe.cbegin(), safe.cend(), [](QChar c) { return c == QLatin1Char('.'); });
    if (onlyDots)
        safe.fill(QLatin1Char('_'));
    return safe;
}

QString printingInstructions()
{
    return trPlugin(
        "Tiled Printing Instructions:\n"
        "\tEach Tile is it's own STL file (all saved in the STLs folder) with the correct Row "
        "and Column in the name.\n"
        "\tThe GridLayout.png shows each section and it's size in mm to help visualize.\n"
        "\tIt is important to note that in tiled images, some tiles will not have all of the "
        "color swaps and this is normal.\n"
        "\tIt might be possible to skip lower swaps if they will never be seen and use a "
        "Height Range Modifier to print\n"
        "\tthe lower portions faster.  Your image and colors will determine this.\n");
}

QJsonObject projectExtra(const QList<IOptionsSession *> &sessions)
{
    QJsonObject extra;
    extra.insert(QStringLiteral("grandloom_info"), printingInstructions());
    for (IOptionsSession *session : sessions) {
        if (!session)
            continue;
        const QJsonObject json = session->toJson();
        for (auto it = json.constBegin(); it != json.constEnd(); ++it) {
            const auto present = extra.constFind(it.key());
            if (present == extra.constEnd()) {
                extra.insert(it.key(), it.value());
            } else {
                // Two sessions with the same key: keep both, one per line.
                extra.insert(it.key(), present->toString() + QLatin1Char('\n')
                                           + it.value().toString());
            }
        }
    }
    return extra;
}

void resolveOutput(PluginHostInterface &host, const QList<IOptionsSession *> &sessions,
                   QString *outputFolder, QString *projectName)
{
    QString folder = host.outputFolder();
    QString name = host.projectName();
    for (IOptionsSession *session : sessions) {
        if (!session || !session->id().startsWith(QStringLiteral("output")))
            continue;
        const QObject *settings = session->settingsObject();
        folder = settings ? settings->property("outputFolder").toString() : QString();
        name = settings ? settings->property("projectName").toString() : QString();
        const QVariant ownFolder =
            settings ? settings->property("saveProjectInFolder") : QVariant();
        // The name becomes a folder here, so it must be file-safe already.
        const QString safe = fileSafeProjectName(name);
        // Only a folder named exactly after the project is its own ("BigCats" is not the
        // folder of "Cats").
        const bool alreadyOwn = QFileInfo(QDir::cleanPath(folder)).fileName() == safe;
        if (ownFolder.isValid() && ownFolder.toBool() && !alreadyOwn)
            folder += QLatin1Char('/') + safe;
    }
    *outputFolder = folder;
    *projectName = fileSafeProjectName(name);
    if (*projectName != name)
        qCWarning(lcExport).noquote() << "Grandloom: project name" << name << "used as"
                             << *projectName << "in file names";
}

namespace {

// Gives the host its own project back on every path once the export has taken it over.
class HostRestore
{
public:
    explicit HostRestore(const Request &request) : m_request(request) {}
    ~HostRestore() { restore(); }
    HostRestore(const HostRestore &) = delete;
    HostRestore &operator=(const HostRestore &) = delete;

    void takeOver()
    {
        m_request.host->setExportRunning(true);
        m_request.host->setBatchRunning(true);
        m_active = true;
    }

    void restore()
    {
        if (!m_active)
            return;
        m_active = false;
        PluginHostInterface &host = *m_request.host;
        host.setDetailMm(m_request.hostDetailMm);
        // The host's own image, implicitly shared: a write on either side detaches it, so it
        // is as safe as a deep copy, without a second copy of the pixels at the end of the
        // export, and the host knows it at once for the image it had (no pixel comparison).
        host.loadImage(m_request.hostSizeMm, m_request.hostImage);
        host.setBatchRunning(false);
        host.setExportRunning(false);
    }

private:
    const Request &m_request;
    bool m_active = false;
};

// Removes the staging folder on every path unless its files were put into place.
class StagingCleanup
{
public:
    ~StagingCleanup()
    {
        if (!m_folder.isEmpty())
            OutputStaging::discard(m_folder);
    }
    void watch(const QString &outputFolder) { m_folder = outputFolder; }
    void release() { m_folder.clear(); }

private:
    QString m_folder;
};

// One run of the export: what the steps share.
struct Export
{
    Export(const Request &r, Result &o) : request(r), host(*r.host), out(o) {}

    const Request &request;
    PluginHostInterface &host;
    Result &out;
    TileExportSettings settings;
    GridLayout::CutPlan cut;
    QList<LooseJob> jobs;
    QString outputFolder;
    QString projectName;
    QString staging;            ///< where every file is written first
    PrintFiles::Colours colours;
    QList<PrintFiles::TileSwaps> swaps;
    QJsonObject extra;          ///< the project file's extra object, without swap lines
    QString fingerprint;
    QSet<QString> keptTiles;    ///< names of tiles taken over from a partial set
    QSet<QString> keptFiles;    ///< their files, relative to the output folder
    TileExportReport localReport;
    TileExportReport *report = nullptr;
    std::shared_ptr<PlatePackages::Writer> projectPackage;
    FilamentUsage::Usage usage;
    /// The filament estimate while it is made beside the tiles; `usage` once it is known.
    std::shared_future<FilamentUsage::Usage> usageLater;
    std::function<FilamentUsage::Usage()> estimateFirst; // made before the tiles, not beside them
    std::shared_ptr<const SeamKeys::Layout> seamKeys; ///< null while keys are off
    bool projectSaved = false;
    quint64 lastMeshId = 0;
};

void refuse(Export &e, const QString &title, const QString &problem)
{
    e.out.error = problem;
    showWarning(e.request, title, problem);
}

// Whether the tile's files that a partial set lists are all still there.
bool tileFilesPresent(const QString &outputFolder, const QString &tileName,
                      const QStringList &files, QSet<QString> *found)
{
    QStringList own;
    for (const QString &file : files) {
        const QString name = QFileInfo(file).fileName();
        if (name.startsWith(tileName + QLatin1Char('_')) || name == tileName + ".png")
            own << file;
    }
    for (const QString &file : std::as_const(own)) {
        const QFileInfo info(QDir(outputFolder).filePath(file));
        if (info.isSymLink() || !info.isFile())
            return false;
    }
    for (const QString &file : std::as_const(own))
        found->insert(file);
    return true;
}

// Takes over the tiles of a kept partial set of the same settings, when asked to resume.
void decideResume(Export &e)
{
    const OutputStaging::PartialSet partial =
        OutputStaging::readPartial(e.outputFolder, e.projectName);
    if (!partial.present) {
        if (e.request.resume && !e.request.offerResume)
            e.out.notes << trPlugin("There is no partial set to resume: the whole set is made.");
        return;
    }
    if (partial.fingerprint != e.fingerprint) {
        if (e.request.resume || e.request.offerResume)
            e.out.notes << trPlugin("The settings differ from those of the partial set in the "
                                    "folder: the whole set is made again.");
        return;
    }
    const bool resume = e.request.offerResume
        ? e.request.offerResume(int(partial.finished.size()), partial.tileCount)
        : e.request.resume;
    if (!resume)
        return;
    if (e.settings.projectPackage) {
        // The plate package holds every tile's mesh; only a whole run has them all.
        e.out.notes << trPlugin("The plate package needs every tile: the whole set is made "
                                "again.");
        return;
    }
    int index = 0;
    for (const GridLayout::TileInfo &tile : std::as_const(e.cut.tiles)) {
        const QString name = TileWorker::tileName(e.settings, e.projectName, tile, ++index);
        if (partial.finished.contains(name)
            && tileFilesPresent(e.outputFolder, name, partial.files, &e.keptFiles))
            e.keptTiles.insert(name);
    }
    e.out.resumedTiles = int(e.keptTiles.size());
}

// The output folder exists, is free of links where the export writes, is locked for this
// export, and holds nothing a killed export left behind.
bool checkAndLock(Export &e, std::unique_ptr<QLockFile> &lockFile)
{
    QString problem = checkOutput(e.outputFolder, e.projectName, e.settings, e.cut.tiles);
    if (problem.isEmpty() && !QFileInfo(e.outputFolder).isDir()
        && !QDir().mkpath(e.outputFolder))
        problem = trPlugin("Cannot create the output folder %1.").arg(shown(e.outputFolder));
    // One export at a time per folder: two would mix their tiles and diagrams. The lock is
    // held until the host has its project back; a lock left by a process that has ended is
    // taken over, however old (an export may run for hours).
    const QString lockPath = QDir(e.outputFolder).filePath(QStringLiteral(".grandloom.lock"));
    // A pipe, folder or link there would block or mislead QLockFile: say what is there.
    if (problem.isEmpty())
        problem = OutputGuards::lockEntryProblem(lockPath);
    lockFile = std::make_unique<QLockFile>(lockPath);
    QLockFile &lock = *lockFile;
    lock.setStaleLockTime(0);
    if (problem.isEmpty() && !lock.tryLock(0)) {
        problem = lock.error() == QLockFile::LockFailedError
            ? trPlugin("Another export is writing into %1. Wait until it has finished, or "
                       "choose another output folder.")
                  .arg(shown(e.outputFolder))
            : trPlugin("Cannot write into the output folder %1.").arg(shown(e.outputFolder));
    }
    // What a killed export left behind goes before this one starts.
    QString leftover;
    if (problem.isEmpty() && !OutputStaging::clearLeftover(e.outputFolder, &leftover, &problem))
        problem = problem.isEmpty() ? trPlugin("Cannot clear the staging folder.") : problem;
    if (!leftover.isEmpty()) {
        qCInfo(lcExport).noquote() << "Grandloom:" << leftover << "in" << shown(e.outputFolder);
        e.out.notes << leftover;
    }
    if (!problem.isEmpty()) {
        refuse(e, trPlugin("Grandloom Export Failed"), problem);
        return false;
    }
    return true;
}

// What decides the tiles' files beside the settings: the project's name, sessions, relief,
// filaments and border, and the host's mesh scalars.
QString fingerprintOf(const Export &e)
{
    QJsonObject decisive{{QStringLiteral("project"), e.projectName},
                         {QStringLiteral("sessions"), e.extra},
                         {QStringLiteral("base"), e.colours.baseMm},
                         {QStringLiteral("layer"), e.colours.layerMm},
                         {QStringLiteral("levels"), e.colours.levels},
                         {QStringLiteral("filaments"), int(e.colours.filaments.size())},
                         {QStringLiteral("border"), e.host.borderEnabled()},
                         {QStringLiteral("borderW"), double(e.host.borderWidthMm())},
                         {QStringLiteral("borderH"), double(e.host.borderHeightMm())},
                         {QStringLiteral("builder"), double(e.host.meshBuilderScalar())},
                         {QStringLiteral("options"), double(e.host.meshOptionsScalar())}};
    for (int i = 0; i < e.colours.filaments.size(); ++i) {
        const Filament &f = e.colours.filaments.at(i);
        decisive.insert(QStringLiteral("filament%1").arg(i),
                        f.name + QLatin1Char('/') + f.color + QLatin1Char('/')
                            + QString::number(f.startLevel));
    }
    return OutputStaging::fingerprint(e.settings, decisive);
}

// The new set is written while the previous one is still there: it must fit beside it.
bool createStaging(Export &e)
{
    QList<GridLayout::TileInfo> toMake;
    int index = 0;
    for (const GridLayout::TileInfo &tile : std::as_const(e.cut.tiles)) {
        if (!e.keptTiles.contains(TileWorker::tileName(e.settings, e.projectName, tile, ++index)))
            toMake << tile;
    }
    QString problem = OutputStaging::spaceProblem(
        e.outputFolder, OutputStaging::estimatedBytes(e.settings, toMake),
        e.request.assumeFreeBytes);
    if (problem.isEmpty() && !OutputStaging::create(e.outputFolder, &problem))
        problem = problem.isEmpty() ? trPlugin("Cannot create the staging folder.") : problem;
    if (!problem.isEmpty()) {
        refuse(e, trPlugin("Grandloom Export Failed"), problem);
        return false;
    }
    e.staging = OutputStaging::stagingPath(e.outputFolder);
    return true;
}

// Starts working out what each tile takes of each filament, on other threads: the diagram's
// legend waits for it, Filaments.csv is written once it is known. It reads copies of the
// settings (the picture shared, never changed) and nothing else, so it starts as soon as the
// colours are known, while the export is still being set up on one thread. With labels or
// pockets on the backs it makes the whole relief (they are placed on it), which is then done
// first in writeSideFiles(), not on top of the tiles' memory.
void startEstimate(Export &e)
{
    const auto estimate = [settings = e.settings, cut = e.cut, colours = e.colours,
                           border = FilamentEstimate::Border{e.host.borderEnabled(),
                                                             e.host.borderWidthMm(),
                                                             e.host.borderHeightMm()}] {
        return FilamentEstimate::estimate(settings, cut, colours, border);
    };
    if (TileLabelStep::wanted(e.settings)) {
        e.estimateFirst = estimate;
        return;
    }
    e.usageLater = std::async(std::launch::async, estimate).share();
}

// Everything that would stop the export is checked before anything is written.
bool prepare(Export &e, std::unique_ptr<QLockFile> &lockFile)
{
    // The settings as they are now are what the worker cuts; a cut that cannot be exported
    // (no pixels for a tile, too many tiles) is refused before anything is written.
    e.settings = TileExportSettings(*e.request.state);
    e.cut = GridLayout::planCut(e.settings.cut);
    if (!e.cut.ok) {
        refuse(e, trPlugin("Grandloom Export Failed"), e.cut.error);
        return false;
    }

    // Planning. An empty plan without an error is fine: every tile then meshes itself.
    QString error;
    e.jobs = e.host.planJobs(e.request.activeSessions, nullptr,
                             QStringLiteral("GrandloomPlugin"), &error);
    if (e.jobs.isEmpty() && !error.isEmpty()) {
        refuse(e, trPlugin("Grandloom Planning Failed"), error);
        return false;
    }

    resolveOutput(e.host, e.request.activeSessions, &e.outputFolder, &e.projectName);
    e.out.outputFolder = e.outputFolder;
    e.out.projectName = e.projectName;
    if (e.outputFolder.trimmed().isEmpty()) {
        // Without a folder the files would land at the file system's root.
        refuse(e, trPlugin("Grandloom Export Failed"),
               trPlugin("No output folder is set. Choose an output folder and export again."));
        return false;
    }
    if (!checkAndLock(e, lockFile))
        return false;

    // The relief and filaments of the host's own project, read before any tile replaces it.
    e.colours = PrintFiles::coloursOf(e.host, e.request.state->filaments());
    startEstimate(e);
    e.extra = projectExtra(e.request.activeSessions);
    e.fingerprint = fingerprintOf(e);
    decideResume(e);
    if (!createStaging(e))
        return false;
    e.report = e.request.report ? e.request.report : &e.localReport;
    return true;
}

QString projectPath(const QString &folder, const QString &projectName)
{
    return folder + QLatin1Char('/') + projectName + QStringLiteral(".tvp");
}

// The swap table and the project file (with the swaps of `tiles`), into the staging folder.
bool writeProjectFiles(Export &e, const QList<PrintFiles::TileSwaps> &tiles,
                       const QString &partialLines)
{
    QJsonObject extra = e.extra;
    QString info = extra.value(QStringLiteral("grandloom_info")).toString();
    if (e.seamKeys) {
        const QStringList keys = e.seamKeys->summaryLines(e.projectName);
        info += QLatin1Char('\t') + keys.join(QStringLiteral("\n\t")) + QLatin1Char('\n');
    }
    if (!e.colours.filaments.isEmpty()) {
        // The swaps of every tile, so that no height has to be typed into the slicer.
        info += PrintFiles::instructionLines(tiles, e.colours);
        QString csvError;
        const QString csvPath = e.staging + QStringLiteral("/Swaps.csv");
        if (!PrintFiles::writeSwapsCsv(csvPath, tiles, &csvError)) {
            qCWarning(lcExport).noquote() << "Grandloom:" << csvError;
            e.report->addFileFailure(csvPath, csvError);
        }
    }
    extra.insert(QStringLiteral("grandloom_info"), info + partialLines);
    return e.host.saveProject(projectPath(e.staging, e.projectName), extra);
}

// Places the seam keys on the cut image's relief, once for the whole export (the two tiles
// of a seam must agree), and writes a key piece of each size used, in the tiles' formats.
void placeSeamKeys(Export &e)
{
    if (e.settings.seamKeys == SeamKeys::Shape::None)
        return;
    const FilamentVolume::Relief relief = FilamentEstimate::reliefOf(
        GridLayout::checkerboardSource(e.settings.image, e.cut.rotated), e.colours);
    SeamKeys::ImageRelief levels;
    if (relief.isValid()) {
        levels.width = relief.width;
        levels.height = relief.height;
        levels.levels = relief.levels->data();
        levels.baseMm = relief.baseMm;
        levels.layerMm = relief.layerMm;
    }
    auto layout = std::make_shared<SeamKeys::Layout>(
        SeamKeys::place(e.settings.seamKeys, e.cut, e.colours.baseMm,
                        relief.isValid() ? &levels : nullptr));
    e.out.seamKeySummary = layout->summaryLines(e.projectName);
    if (!layout->ok) {
        qCWarning(lcExport).noquote() << "Grandloom: no seam keys:" << layout->refusal;
        e.seamKeys = layout;
        return;
    }
    for (const QString &note : layout->notes())
        qCInfo(lcExport).noquote() << "Grandloom: seam keys:" << note;
    const std::vector<int> counts = layout->countBySize();
    for (size_t i = 0; i < layout->sizes.size(); ++i) {
        if (counts[i] == 0)
            continue;
        const SeamKeys::Size &size = layout->sizes[i];
        const libMesh::Mesh piece = SeamKeys::pieceMesh(size);
        const QString name = e.projectName + QLatin1Char('_') + size.fileStem();
        QString error;
        if (e.settings.writesStl) {
            QDir().mkpath(e.staging + QStringLiteral("/STLs"));
            const QString path = e.staging + QStringLiteral("/STLs/") + name + ".stl";
            if (!writeBinarySTL(path, piece.vertices, piece.indices, &error)) {
                qCWarning(lcExport).noquote() << "Grandloom:" << error;
                e.report->addFileFailure(path, error);
            }
        }
        if (e.settings.writesThreeMf) {
            QDir().mkpath(e.staging + QStringLiteral("/3MFs"));
            const QString path = e.staging + QStringLiteral("/3MFs/") + name + ".3mf";
            if (!ThreeMf::writePart(path, {&piece.vertices, &piece.indices}, name, {},
                                    PrintFiles::printSetup(e.settings, e.colours), &error)) {
                qCWarning(lcExport).noquote() << "Grandloom:" << error;
                e.report->addFileFailure(path, error);
            }
        }
    }
    e.seamKeys = layout;
}

void writeSideFiles(Export &e)
{
    if (e.estimateFirst) {
        std::promise<FilamentUsage::Usage> known;
        known.set_value(e.estimateFirst());
        e.usageLater = known.get_future().share();
    }
    placeSeamKeys(e);
    if (!e.colours.filaments.isEmpty())
        e.swaps = PrintFiles::tileSwaps(e.settings, e.cut, e.projectName, e.colours);
    e.projectSaved = writeProjectFiles(e, e.swaps, QString());
    if (e.settings.projectPackage) {
        e.projectPackage = std::make_shared<PlatePackages::Writer>(
            PrintFiles::printSetup(e.settings, e.colours),
            e.colours.filaments.isEmpty() ? QString() : e.colours.filaments.first().color,
            e.staging, e.projectName, int(e.cut.tiles.size()));
    }
}

// Takes the filament estimate once it is made: Filaments.csv and the summary.
void writeFilamentFiles(Export &e)
{
    if (!e.usageLater.valid())
        return;
    e.usage = e.usageLater.get();
    if (!e.usage.isEmpty()) {
        QStringList tileNames;
        for (const PrintFiles::TileSwaps &t : std::as_const(e.swaps))
            tileNames << t.name;
        QString csvError;
        const QString csvPath = e.staging + QStringLiteral("/Filaments.csv");
        if (!FilamentEstimate::writeCsv(csvPath, e.usage, tileNames, &csvError)) {
            qCWarning(lcExport).noquote() << "Grandloom:" << csvError;
            e.report->addFileFailure(csvPath, csvError);
        }
        e.out.filamentSummary = FilamentEstimate::summaryLines(e.usage);
        // The key pieces come on top, in any one filament.
        if (e.seamKeys && e.seamKeys->ok && !e.seamKeys->keys.empty()) {
            const double volume = e.seamKeys->pieceVolumeMm3();
            e.out.filamentSummary << trPlugin("  Seam key pieces (any one filament): %1 g, %2 m")
                                         .arg(e.usage.grams(volume, 0), 0, 'f', 1)
                                         .arg(e.usage.metres(volume), 0, 'f', 2);
        }
    }
}

void runWorker(Export &e)
{
    // The tile folders exist before the host's jobs write into them.
    QStringList folders{QStringLiteral("STLs")};
    if (e.settings.saveImageParts)
        folders << QStringLiteral("Image_Tiles");
    if (e.settings.writesThreeMf)
        folders << QStringLiteral("3MFs");
    for (const QString &sub : std::as_const(folders))
        QDir().mkpath(e.staging + QLatin1Char('/') + sub);

    TileWorkerJob job{e.request.host, e.settings, e.projectName, e.staging,
                      e.lastMeshId,   e.jobs,     e.request.waits, e.report};
    job.colours = e.colours;
    if (e.usageLater.valid()) {
        job.filamentAmountsLater =
            std::async(std::launch::deferred, [usage = e.usageLater] {
                return FilamentEstimate::legendAmounts(usage.get());
            }).share();
    }
    job.projectPackage = e.projectPackage;
    job.keptTiles = e.keptTiles;
    job.seamKeys = e.seamKeys;
    QFuture<bool> future = QtConcurrent::run(QThreadPool::globalInstance(), &runTileWorker, job);
    if (e.request.started)
        e.request.started(future);

    if (ProgressCenter *progress = e.host.progressCenter()) {
        progress->attachRow(QStringLiteral("mesh.tile"), QStringLiteral("Generate Tiles"), future);
        e.out.workerResult = progress->waitGuiSafe(future);
    } else {
        ProgressDetail::waitKeepingGuiAlive(future);
        e.out.workerResult = future.resultCount() > 0 && future.result();
    }

    if (e.projectPackage) {
        const PlatePackages::Writer::Outcome packages = e.projectPackage->finish();
        for (const auto &failure : packages.failures) {
            qCWarning(lcExport).noquote() << "Grandloom: plate package" << failure.first
                                          << "-" << failure.second;
            e.report->addFileFailure(failure.first, failure.second);
        }
        // Named where they end up once the set is put into place.
        const QString folder = QDir(e.outputFolder).absolutePath();
        for (QString path : packages.written) {
            if (path.startsWith(e.staging + QLatin1Char('/')))
                path = folder + path.mid(e.staging.size());
            e.out.platePackages << path;
        }
        if (!e.out.platePackages.isEmpty())
            e.out.platePackagesText =
                PlatePackages::summaryText(e.out.platePackages, e.projectPackage->bedMm());
    }
    if (!e.projectSaved) {
        e.report->addFileFailure(projectPath(e.staging, e.projectName),
                                 trPlugin("The host could not write the project file."));
    }
}

// The tiles of the cut that were not made, by their number (from 1) and name.
QList<QPair<int, QString>> missingTiles(const Export &e)
{
    QHash<QString, TileOutcome> outcomes;
    for (const TileOutcome &outcome : e.report->outcomes())
        outcomes.insert(outcome.name, outcome);
    QList<QPair<int, QString>> missing;
    int index = 0;
    for (const GridLayout::TileInfo &tile : std::as_const(e.cut.tiles)) {
        const QString name = TileWorker::tileName(e.settings, e.projectName, tile, ++index);
        const auto it = outcomes.constFind(name);
        if (it == outcomes.constEnd() || it->missing)
            missing.append({index, name});
    }
    return missing;
}

// One sentence on what went wrong.
QString whatWentWrong(const Export &e, bool cancelled, int made, int missing)
{
    const int total = int(e.cut.tiles.size());
    if (cancelled) {
        return trPlugin("The export was cancelled: %1 of %2 tiles were made, %3 not made.")
            .arg(made).arg(total).arg(missing);
    }
    for (const TileOutcome &outcome : e.report->outcomes()) {
        if (outcome.missing) {
            return trPlugin("The export failed: %1 of %2 tiles were not made (%3: %4).")
                .arg(missing).arg(total).arg(outcome.name, outcome.reason);
        }
    }
    const QList<FileFailure> failures = e.report->fileFailures();
    if (!failures.isEmpty()) {
        return trPlugin("The export failed: %1 could not be written (%2).")
            .arg(shown(failures.first().path), failures.first().reason);
    }
    return trPlugin("The export failed.");
}

// Puts the finished tiles into place as a partial set: a diagram that marks the missing tiles,
// the swaps and a project file of the finished tiles only, and a note for resuming.
bool keepPartial(Export &e, const QList<QPair<int, QString>> &missing, QString *error)
{
    QSet<QString> missingNames;
    QList<int> missingNumbers;
    for (const auto &tile : missing) {
        missingNames.insert(tile.second);
        missingNumbers << tile.first;
    }
    OutputStaging::PartialSet set;
    set.fingerprint = e.fingerprint;
    set.tileCount = int(e.cut.tiles.size());
    int index = 0;
    for (const GridLayout::TileInfo &tile : std::as_const(e.cut.tiles)) {
        const QString name = TileWorker::tileName(e.settings, e.projectName, tile, ++index);
        (missingNames.contains(name) ? set.missing : set.finished) << name;
    }
    set.files = OutputStaging::stagedTileFiles(e.outputFolder, e.projectName)
        + QStringList(e.keptFiles.cbegin(), e.keptFiles.cend());
    set.files.sort();

    // The diagram, drawn again with the missing tiles marked.
    const QImage cutImage = GridLayout::checkerboardSource(e.settings.image, e.cut.rotated);
    const auto labels = e.settings.checkerboard() ? GridLayoutRenderer::TileLabels::TileIndex
                                                  : GridLayoutRenderer::TileLabels::RowColumn;
    QImage diagram = GridLayoutRenderer::renderFromTiles(
        cutImage, e.cut.tiles, 800, true, labels,
        e.seamKeys ? SeamKeyDiagram::outlinesPx(*e.seamKeys, e.cut.tiles) : QList<QPolygonF>());
    GridLayoutRenderer::markMissingTiles(diagram, cutImage.size(), e.cut.tiles, missingNumbers);
    if (e.seamKeys)
        diagram = SeamKeyDiagram::withLegend(diagram, *e.seamKeys, e.projectName);
    if (!diagram.isNull() && !e.colours.filaments.isEmpty())
        diagram = PrintFiles::withFilamentLegend(diagram, e.colours.filaments, e.colours.baseMm,
                                                 e.colours.layerMm);
    if (!diagram.isNull()
        && !TileWorker::writePng(diagram, e.staging + QStringLiteral("/GridLayout.png"), error))
        return false;

    QList<PrintFiles::TileSwaps> finishedSwaps;
    for (const PrintFiles::TileSwaps &tile : std::as_const(e.swaps)) {
        if (!missingNames.contains(tile.name))
            finishedSwaps << tile;
    }
    const QString lines =
        trPlugin("\nThis set is incomplete: %1 of %2 tiles are missing (GridLayout.png marks "
                 "them): %3\nExport again with Resume to make only those.\n")
            .arg(set.missing.size())
            .arg(set.tileCount)
            .arg(set.missing.join(QStringLiteral(", ")));
    if (!writeProjectFiles(e, finishedSwaps, lines)) {
        *error = trPlugin("The host could not write the project file.");
        return false;
    }
    const QString notePath = e.staging + QLatin1Char('/') + OutputStaging::partialNoteName();
    if (!writeFileAtomically(notePath, OutputStaging::partialNote(e.projectName, set), error))
        return false;
    return OutputStaging::commit(e.outputFolder, e.projectName, e.keptFiles, error);
}

// A caller without a report of its own (the menu command) hears of lost files here.
void warnOfLostFiles(const Export &e)
{
    if (e.request.report)
        return;
    QStringList lost;
    for (const FileFailure &failure : e.report->fileFailures())
        lost << shown(failure.path);
    for (const TileOutcome &outcome : e.report->outcomes()) {
        if (outcome.status == TileOutcome::Status::Failed)
            lost << shown(outcome.stlPath);
    }
    if (!lost.isEmpty()) {
        showWarning(e.request, trPlugin("Grandloom Export Incomplete"),
                    QCoreApplication::translate("GrandloomPlugin",
                                                "%n file(s) could not be written:\n%1", nullptr,
                                                int(lost.size()))
                        .arg(lost.mid(0, 10).join(QLatin1Char('\n'))));
    }
}

// Puts the new set into place when it is whole; otherwise leaves the folder as it was, or
// keeps the finished tiles when asked to.
void finish(Export &e, HostRestore &restore, StagingCleanup &cleanup)
{
    // The host gets its own project back first: a partial set's project file is its project.
    restore.restore();
    const QString folder = QDir(e.outputFolder).absolutePath();
    e.report->relocate(e.staging, folder);

    const QList<QPair<int, QString>> missing = missingTiles(e);
    const bool cancelled = e.report->cancelled() || !e.out.workerResult;
    // A cancel that came after the last tile costs nothing: the set is whole.
    const bool whole = missing.isEmpty() && e.report->fileFailures().isEmpty();
    e.out.missingTiles = int(missing.size());
    if (whole) {
        QString error;
        if (OutputStaging::commit(e.outputFolder, e.projectName, e.keptFiles, &error)) {
            cleanup.release();
            e.out.complete = true;
            // Earlier plate packages this set does not replace (more of them, or none asked).
            QStringList keep;
            for (const QString &path : std::as_const(e.out.platePackages))
                keep << QFileInfo(path).fileName();
            const QStringList removed =
                PlatePackages::removeEarlier(e.outputFolder, e.projectName, keep);
            if (!removed.isEmpty())
                qCDebug(lcExport) << "Grandloom: removed earlier plate packages" << removed;
            warnOfLostFiles(e);
            return;
        }
        e.report->addFileFailure(folder, error);
        if (!OutputStaging::commitPending(e.outputFolder)) {
            e.out.message = trPlugin("The new set could not be put into place (%1). Nothing "
                                     "in %2 was changed.")
                                .arg(error, shown(folder));
            return;
        }
        // A move failed half-way: the journal lets the next export finish it.
        cleanup.release();
        e.out.message = trPlugin("The new files could not all be moved into %1: %2. The "
                                 "next export into this folder finishes the move.")
                            .arg(shown(folder), error);
        return;
    }

    const int total = int(e.cut.tiles.size());
    IncompleteExport incomplete;
    incomplete.cancelled = cancelled;
    incomplete.total = total;
    incomplete.finished = total - int(missing.size());
    incomplete.what = whatWentWrong(e, cancelled, incomplete.finished, int(missing.size()));
    incomplete.outputFolder = folder;
    // Only tiles can be kept: a failed side file is drawn again for the partial set.
    const bool offer = incomplete.finished > 0;
    IncompleteChoice choice = IncompleteChoice::Discard;
    if (offer) {
        choice = e.request.onIncomplete ? e.request.onIncomplete(incomplete)
                 : e.request.keepPartial ? IncompleteChoice::Keep
                                         : IncompleteChoice::Discard;
    }
    e.out.choice = choice;
    if (choice == IncompleteChoice::Discard) {
        e.out.message = incomplete.what + QLatin1Char(' ')
            + trPlugin("Nothing in %1 was changed.").arg(shown(folder));
        return;
    }
    QString error;
    const bool kept = keepPartial(e, missing, &error);
    if (!kept && OutputStaging::commitPending(e.outputFolder)) {
        // Some files may have moved: the journal lets the next export finish the move.
        cleanup.release();
        e.out.message = incomplete.what + QLatin1Char(' ')
            + trPlugin("The finished tiles could not all be moved into %1: %2. The next "
                       "export into this folder finishes the move.")
                  .arg(shown(folder), error);
        e.report->addFileFailure(folder, error);
        return;
    }
    if (!kept) {
        e.out.choice = IncompleteChoice::Discard;
        e.out.message = incomplete.what + QLatin1Char(' ')
            + trPlugin("The finished tiles could not be kept (%1). Nothing in %2 was changed.")
                  .arg(error, shown(folder));
        return;
    }
    cleanup.release();
    e.out.keptPartial = true;
    e.out.message = incomplete.what + QLatin1Char(' ')
        + trPlugin("The %1 finished tiles were kept in %2; GridLayout.png marks the %3 missing "
                   "ones.")
              .arg(incomplete.finished)
              .arg(shown(folder))
              .arg(missing.size());
}

} // namespace

bool run(const Request &request, Result *result)
{
    Result local;
    Result &out = result ? *result : local;
    out = Result();
    if (!request.host || !request.state) {
        out.error = QStringLiteral("export started without a host or settings");
        qCWarning(lcExport).noquote() << "Grandloom:" << out.error;
        return false;
    }

    Export e(request, out);
    // Declared before the guards, so the lock is let go only after they have run.
    std::unique_ptr<QLockFile> lock;
    StagingCleanup cleanup;
    if (!prepare(e, lock))
        return false;
    cleanup.watch(e.outputFolder);

    HostRestore restore(request);
    out.planned = true;
    restore.takeOver();
    e.lastMeshId = e.host.currentMeshId();
    writeSideFiles(e);
    runWorker(e);
    writeFilamentFiles(e);
    finish(e, restore, cleanup);
    return true;
}

} // namespace ExportRoutine
