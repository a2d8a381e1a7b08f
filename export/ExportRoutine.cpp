#include "export/ExportRoutine.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QMessageBox>
#include <QPromise>
#include <QThreadPool>
#include <QVariant>
#include <QtConcurrent/QtConcurrentRun>

#include "export/OutputGuards.h"
#include "export/PrintFiles.h"
#include "export/ProgressTemplates.h"
#include "export/TileMeshStep.h"
#include "host/FileUtils.h"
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

// Creates `sub` below the output folder, or clears the project's earlier files from it.
// checkOutput() made sure it is no link and no file.
void prepareSubfolder(const QString &outputFolder, const QString &sub,
                      const QString &projectName)
{
    const QString absolute = QDir(outputFolder).absolutePath() + QLatin1Char('/') + sub;
    if (!QFileInfo(absolute).isDir()) {
        if (!QDir().mkpath(absolute))
            qCWarning(lcExport).noquote()
                << "Grandloom: cannot create the folder" << QDir::toNativeSeparators(absolute);
        return;
    }
    QStringList removed;
    if (cleanProjectFolder(absolute, projectName, &removed) != 0)
        qCDebug(lcExport) << "Grandloom: Removed " << removed << " from "
                 << QDir(outputFolder).absolutePath() << "/" + sub;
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
    QStringList files{QStringLiteral("GridLayout.png"), projectName + QStringLiteral(".tvp"),
                      QStringLiteral("Swaps.csv")};
    if (settings.projectPackage)
        files << projectName + QStringLiteral(".3mf");
    for (const QString &file : std::as_const(files)) {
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
    PluginHostInterface &host = *request.host;

    // The settings as they are now are what the worker cuts; a cut that cannot be exported
    // (no pixels for a tile, too many tiles) is refused before anything is written.
    const TileExportSettings settings(*request.state);
    const GridLayout::CutPlan cut = GridLayout::planCut(settings.cut);
    if (!cut.ok) {
        out.error = cut.error;
        showWarning(request, trPlugin("Grandloom Export Failed"), cut.error);
        return false;
    }

    // Planning. An empty plan without an error is fine: every tile then meshes itself.
    QString error;
    const QList<LooseJob> jobs = host.planJobs(request.activeSessions, nullptr,
                                               QStringLiteral("GrandloomPlugin"), &error);
    if (jobs.isEmpty() && !error.isEmpty()) {
        out.error = error;
        showWarning(request, trPlugin("Grandloom Planning Failed"), error);
        return false;
    }

    QString outputFolder;
    QString projectName;
    resolveOutput(host, request.activeSessions, &outputFolder, &projectName);
    out.outputFolder = outputFolder;
    out.projectName = projectName;
    if (outputFolder.trimmed().isEmpty()) {
        // Without a folder the files would land at the file system's root.
        out.error = trPlugin("No output folder is set. Choose an output folder and export again.");
        showWarning(request, trPlugin("Grandloom Export Failed"), out.error);
        return false;
    }

    // Everything that would stop the export is checked before anything is written.
    QString problem = checkOutput(outputFolder, projectName, settings, cut.tiles);
    if (problem.isEmpty() && !QFileInfo(outputFolder).isDir() && !QDir().mkpath(outputFolder))
        problem = trPlugin("Cannot create the output folder %1.").arg(shown(outputFolder));
    // One export at a time per folder: two would mix their tiles and diagrams. The lock is
    // held until the host has its project back; a lock left by a process that has ended is
    // taken over, however old (an export may run for hours).
    const QString lockPath = QDir(outputFolder).filePath(QStringLiteral(".grandloom.lock"));
    if (problem.isEmpty())
        problem = OutputGuards::lockEntryProblem(lockPath);
    QLockFile lock(lockPath);
    lock.setStaleLockTime(0);
    if (problem.isEmpty() && !lock.tryLock(0)) {
        problem = lock.error() == QLockFile::LockFailedError
            ? trPlugin("Another export is writing into %1. Wait until it has finished, or "
                       "choose another output folder.")
                  .arg(shown(outputFolder))
            : trPlugin("Cannot write into the output folder %1.").arg(shown(outputFolder));
    }
    if (!problem.isEmpty()) {
        out.error = problem;
        showWarning(request, trPlugin("Grandloom Export Failed"), problem);
        return false;
    }

    TileExportReport localReport;
    TileExportReport *report = request.report ? request.report : &localReport;

    // The relief and filaments of the host's own project, read before any tile replaces it.
    const PrintFiles::Colours colours = PrintFiles::coloursOf(host);
    const QList<PrintFiles::TileSwaps> swaps = colours.filaments.isEmpty()
        ? QList<PrintFiles::TileSwaps>()
        : PrintFiles::tileSwaps(settings, cut, projectName, colours);

    out.planned = true;
    host.setExportRunning(true);
    host.setBatchRunning(true);
    quint64 lastMeshId = host.currentMeshId();

    prepareSubfolder(outputFolder, QStringLiteral("STLs"), projectName);
    if (settings.saveImageParts)
        prepareSubfolder(outputFolder, QStringLiteral("Image_Tiles"), projectName);
    if (settings.writesThreeMf)
        prepareSubfolder(outputFolder, QStringLiteral("3MFs"), projectName);

    QJsonObject extra = projectExtra(request.activeSessions);
    if (!colours.filaments.isEmpty()) {
        // The swaps of every tile, so that no height has to be typed into the slicer.
        extra.insert(QStringLiteral("grandloom_info"),
                     extra.value(QStringLiteral("grandloom_info")).toString()
                         + PrintFiles::instructionLines(swaps, colours));
        QString csvError;
        const QString csvPath = outputFolder + QStringLiteral("/Swaps.csv");
        if (!PrintFiles::writeSwapsCsv(csvPath, swaps, &csvError)) {
            qCWarning(lcExport).noquote() << "Grandloom:" << csvError;
            report->addFileFailure(csvPath, csvError);
        }
    }
    const QString projectPath =
        outputFolder + QLatin1Char('/') + projectName + QStringLiteral(".tvp");
    const bool projectSaved = host.saveProject(projectPath, extra);

    std::shared_ptr<ThreeMf::ProjectWriter> projectPackage;
    if (settings.projectPackage) {
        projectPackage = std::make_shared<ThreeMf::ProjectWriter>(
            PrintFiles::printSetup(settings, colours));
    }

    TileWorkerJob job{request.host, settings,      projectName,   outputFolder,
                      lastMeshId,   jobs,          request.waits, report};
    job.colours = colours;
    job.projectPackage = projectPackage;
    QFuture<bool> future = QtConcurrent::run(QThreadPool::globalInstance(), &runTileWorker, job);
    if (request.started)
        request.started(future);

    if (ProgressCenter *progress = host.progressCenter()) {
        progress->attachRow(QStringLiteral("mesh.tile"), QStringLiteral("Generate Tiles"), future);
        out.workerResult = progress->waitGuiSafe(future);
    } else {
        ProgressDetail::waitKeepingGuiAlive(future);
        out.workerResult = future.resultCount() > 0 && future.result();
    }

    if (projectPackage && projectPackage->plateCount() > 0) {
        const QString path = outputFolder + QLatin1Char('/') + projectName + QStringLiteral(".3mf");
        QString packageError;
        if (!projectPackage->finish(path, &packageError)) {
            qCWarning(lcExport).noquote() << "Grandloom: the project 3MF was not written:"
                                          << packageError;
            report->addFileFailure(path, packageError);
        }
    }

    // The host gets its own project back.
    host.setDetailMm(request.hostDetailMm);
    host.loadImage(request.hostSizeMm, request.hostImage.copy());
    host.setBatchRunning(false);
    host.setExportRunning(false);

    if (!projectSaved) {
        report->addFileFailure(projectPath,
                               trPlugin("The host could not write the project file."));
    }
    // A caller without a report of its own (the menu command) hears of lost files here.
    if (!request.report) {
        QStringList lost;
        for (const FileFailure &failure : report->fileFailures())
            lost << shown(failure.path);
        for (const TileOutcome &outcome : report->outcomes()) {
            if (outcome.status == TileOutcome::Status::Failed)
                lost << shown(outcome.stlPath);
        }
        if (!lost.isEmpty()) {
            showWarning(request, trPlugin("Grandloom Export Incomplete"),
                        QCoreApplication::translate("GrandloomPlugin",
                                            "%n file(s) could not be written:\n%1", nullptr,
                                            int(lost.size()))
                            .arg(lost.mid(0, 10).join(QLatin1Char('\n'))));
        }
    }
    return true;
}

} // namespace ExportRoutine
