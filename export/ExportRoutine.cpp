#include "export/ExportRoutine.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPromise>
#include <QThreadPool>
#include <QVariant>
#include <QtConcurrent/QtConcurrentRun>

#include "export/PrintFiles.h"
#include "export/ProgressTemplates.h"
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
void prepareSubfolder(const QString &outputFolder, const QString &sub,
                      const QString &projectName)
{
    const QString absolute = QDir(outputFolder).absolutePath() + QLatin1Char('/') + sub;
    if (!QFileInfo(absolute).isDir()) {
        QDir().mkpath(absolute);
        return;
    }
    QStringList removed;
    if (cleanProjectFolder(absolute, projectName, &removed) != 0)
        qCDebug(lcExport) << "Grandloom: Removed " << removed << " from "
                 << QDir(outputFolder).absolutePath() << "/" + sub;
}

} // namespace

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
        if (ownFolder.isValid() && ownFolder.toBool() && !folder.endsWith(safe))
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

    // The relief and filaments of the host's own project, read before any tile replaces it.
    const PrintFiles::Colours colours = PrintFiles::coloursOf(host);
    const QList<PrintFiles::TileSwaps> swaps = colours.filaments.isEmpty()
        ? QList<PrintFiles::TileSwaps>()
        : PrintFiles::tileSwaps(settings, cut, projectName, colours);

    out.planned = true;
    host.setExportRunning(true);
    host.setBatchRunning(true);
    quint64 lastMeshId = host.currentMeshId();

    if (!QFileInfo(outputFolder).isDir())
        QDir().mkpath(outputFolder);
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
        if (!PrintFiles::writeSwapsCsv(outputFolder + QStringLiteral("/Swaps.csv"), swaps,
                                       &csvError))
            qCWarning(lcExport).noquote() << "Grandloom:" << csvError;
    }
    host.saveProject(outputFolder + QLatin1Char('/') + projectName + QStringLiteral(".tvp"),
                     extra);

    std::shared_ptr<ThreeMf::ProjectWriter> projectPackage;
    if (settings.projectPackage) {
        projectPackage = std::make_shared<ThreeMf::ProjectWriter>(
            PrintFiles::printSetup(settings, colours));
    }

    TileWorkerJob job{request.host, settings,      projectName,   outputFolder,
                      lastMeshId,   jobs,          request.waits, request.report};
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
        if (!projectPackage->finish(path, &packageError))
            qCWarning(lcExport).noquote() << "Grandloom: the project 3MF was not written:"
                                          << packageError;
    }

    // The host gets its own project back.
    host.setDetailMm(request.hostDetailMm);
    host.loadImage(request.hostSizeMm, request.hostImage.copy());
    host.setBatchRunning(false);
    host.setExportRunning(false);
    return true;
}

} // namespace ExportRoutine
