#include "plugin/GrandloomPlugin.h"

// The export command behind the menu action lives in this file: it asks for the tiling
// settings, runs the tile worker and gives the host back its own project afterwards.

#include "dialog/FilamentUsagePanel.h"
#include "dialog/UndersideLabelPanel.h"
#include "dialog/ImageTilerDialog.h"
#include "export/FilamentEstimate.h"
#include "host/HeightMap.h"
#include "host/IOptionsSession.h"
#include "export/ExportRoutine.h"
#include "plugin/ExportQuestions.h"
#include "host/CapabilityPanelWidget.h"
#include "host/PluginHostInterface.h"
#include "host/SessionDiscoveryPolicy.h"
#include "state/ImageTilerState.h"
#include "export/ExportLogging.h"

#include "export/PrintFiles.h"
#include "export/TileWorker.h"
#include "export/ProgressTemplates.h"
#include "host/ProgressCenter.h"

#include <QDebug>
#include <QDir>
#include <QPointer>
#include <QVariantMap>
#include <QDialog>
#include <QJsonObject>
#include <QAbstractButton>
#include <QMessageBox>

#include <cmath>

namespace {

// The command waits for the worker with the event loop running, so the menu action can fire
// again meanwhile; a second export would change the settings the worker is reading.
bool exportInProgress = false;

struct InProgressGuard
{
    InProgressGuard() { exportInProgress = true; }
    ~InProgressGuard() { exportInProgress = false; }
    InProgressGuard(const InProgressGuard &) = delete;
    InProgressGuard &operator=(const InProgressGuard &) = delete;
};

/// What became of an export, in the form the host's "reportExport" takes.
QVariantMap exportSummary(const TileExportReport &report, const ExportRoutine::Result &result)
{
    QStringList problems;
    for (const TileOutcome &outcome : report.outcomes()) {
        if (outcome.status != TileOutcome::Status::Written)
            problems.append(outcome.name + QStringLiteral(": ") + outcome.reason);
        else {
            if (!outcome.labelNote.isEmpty())
                problems.append(outcome.name + QStringLiteral(": no underside label - ")
                                + outcome.labelNote);
            if (!outcome.pocketNote.isEmpty())
                problems.append(outcome.name + QStringLiteral(": no mounting pockets - ")
                                + outcome.pocketNote);
            if (!outcome.slotNote.isEmpty())
                problems.append(outcome.name + QStringLiteral(": no seam key slots - ")
                                + outcome.slotNote);
        }
    }
    // Files that were not written are problems too: the export did not fully succeed.
    const QList<FileFailure> lostFiles = report.fileFailures();
    for (const FileFailure &failure : lostFiles)
        problems.append(QDir::toNativeSeparators(failure.path) + QStringLiteral(": ")
                        + failure.reason);
    QStringList notes = result.notes;
    if (!result.platePackagesText.isEmpty())
        notes.append(result.platePackagesText);
    // The keys to print, in the notes a host shows without knowing of them.
    notes += result.seamKeySummary;
    const bool cancelled = (report.cancelled() || !result.workerResult) && !result.complete;
    const QString status = cancelled         ? QStringLiteral("cancelled")
                           : result.complete ? QStringLiteral("finished")
                                             : QStringLiteral("failed");
    return {
        {QStringLiteral("status"), status},
        {QStringLiteral("message"), result.message},
        {QStringLiteral("partial"), result.keptPartial},
        {QStringLiteral("resumed"), result.resumedTiles},
        {QStringLiteral("tiles"), report.tileCount()},
        {QStringLiteral("written"), report.count(TileOutcome::Status::Written)},
        {QStringLiteral("skipped"), report.count(TileOutcome::Status::Skipped)},
        {QStringLiteral("failed"), report.count(TileOutcome::Status::Failed)},
        {QStringLiteral("outputFolder"), QDir(result.outputFolder).absolutePath()},
        {QStringLiteral("problems"), problems},
        {QStringLiteral("filesNotWritten"), int(lostFiles.size())},
        {QStringLiteral("notes"), notes},
        {QStringLiteral("filaments"), result.filamentSummary},
        {QStringLiteral("seamKeys"), result.seamKeySummary},
    };
}

/// Hands the summary to a host that takes it; others get it in the log only.
void reportToHost(PluginHostInterface *host, const QVariantMap &summary)
{
    qCInfo(lcExport).noquote() << "Grandloom: export"
                               << summary.value(QStringLiteral("status")).toString() << "-"
                               << summary.value(QStringLiteral("written")).toInt() << "of"
                               << summary.value(QStringLiteral("tiles")).toInt()
                               << "tiles written";
    auto *hostObject = dynamic_cast<QObject *>(host);
    if (!hostObject || hostObject->metaObject()->indexOfMethod("reportExport(QVariantMap)") < 0)
        return;
    QMetaObject::invokeMethod(hostObject, "reportExport", Qt::DirectConnection,
                              Q_ARG(QVariantMap, summary));
}

/// True when the stored overall size no longer fits the proportions of `image`.
bool sizeNeedsRederive(const ImageTilerState &state, const QImage &image)
{
    if (image.isNull())
        return false;
    const QSizeF o = state.overallSizeMm();
    if (o.height() <= 0)
        return true;
    // In the checkerboard the size is one tile's, whose shape has nothing to do with the
    // image's: comparing them would swap the user's tile for the whole project's size.
    if (state.splitMode() == ImageTilerState::SplitMode::Checkerboard)
        return false;
    const double stored = o.width() / o.height();
    if (stored <= 0)
        return true;
    const double pixels = double(image.width()) / double(image.height());
    return std::abs(stored - pixels) > 0.05;
}

} // namespace

void GrandloomPlugin::exportMultiPart_Print()
{
    if (!m_host || !m_state) {
        qCWarning(lcExport, "Grandloom: the export needs an initialised plug-in");
        return;
    }
    if (exportInProgress) {
        qCInfo(lcExport, "Grandloom: an export is already running; the new request was ignored");
        return;
    }
    const InProgressGuard guard;
    PluginHostInterface *host = m_host;
    ImageTilerState *state = m_state;

    if (host->currentMeshId() == 0) {
        QMessageBox::warning(host->mainWindow(), tr("No Mesh Available"),
                             tr("You need to load an image or project first."), QMessageBox::Ok,
                             QMessageBox::NoButton);
        return;
    }
    if (host->hasPixmendAdjustments()) {
        QMessageBox::warning(
            host->mainWindow(), tr("Pixmend Not Supported"),
            tr("Pixmend adjustments cannot be applied to individual tiles. The tiled exports "
               "will not include your Pixmend changes.\n\nTo include Pixmend adjustments, "
               "export the full (untiled) mesh instead."),
            QMessageBox::Ok, QMessageBox::NoButton);
    }

    // New settings, or settings whose size no longer fits the image, take the host's detail
    // and size; otherwise the user's earlier choices stay.
    const QImage hostImage = host->currentImage();
    bool rederive = false;
    if (!state->hasLoadedProjectState() && state->imagePixelSize().isEmpty()) {
        rederive = true;
        state->setImage(hostImage, false);
    } else {
        state->setImage(hostImage, false);
        rederive = sizeNeedsRederive(*state, hostImage);
    }
    const QSizeF hostSize(host->projectWidthMm(), host->projectHeightMm());
    const float hostDetail = host->detailMm();
    state->setHostProjectSizeMm(hostSize);
    if (rederive) {
        state->setDetailMm(hostDetail);
        state->setOverallSizeMm(hostSize);
    }

    QList<IOptionsSession *> activeSessions;
    {
        ImageTilerDialog dialog(state, host->mainWindow());
        dialog.setBorderInfo(host->borderEnabled(), host->borderWidthMm(),
                             host->borderHeightMm());
        dialog.setHostProjectName(host->projectName());
        // What the filament table shows while the project has no list of its own: what the
        // export would take then.
        const PrintFiles::Colours colours = PrintFiles::coloursOf(*host);
        dialog.setFilamentFallback(colours.filaments, colours.levels);
        // The filament estimate works from the host's relief of the whole image.
        // The estimate follows the filament table: another list or start level bands the
        // relief again (in the background; the relief itself is read once).
        if (FilamentUsagePanel *filaments = dialog.filamentUsagePanel()) {
            if (const std::shared_ptr<HeightMap> map = host->heightMap()) {
                const FilamentVolume::Relief relief = FilamentEstimate::reliefOf(*map);
                const auto feed = [host, state, filaments, relief] {
                    const PrintFiles::Colours used =
                        PrintFiles::coloursOf(*host, state->filaments());
                    filaments->setRelief(relief, FilamentEstimate::spoolsOf(used.filaments),
                                         FilamentEstimate::layersOf(used));
                };
                feed();
                connect(state, &ImageTilerState::filamentsChanged, filaments, feed);
                // Labels and pockets come out of the figures as out of the export's.
                filaments->setRecesses(FilamentEstimate::liveRecesses(state));
            }
        }
        // The picture of a tile's back places labels and pockets on the host's relief.
        if (UndersideLabelPanel *underside = dialog.undersidePanel()) {
            if (const std::shared_ptr<HeightMap> map = host->heightMap()) {
                const FilamentVolume::Relief relief = FilamentEstimate::reliefOf(*map);
                underside->setRelief(relief.levels, relief.width, relief.height, relief.baseMm,
                                     relief.layerMm);
            }
        }
        const QList<IOptionsSession *> sessions = host->discoverSessions(
            {QStringLiteral("mesh.*"), QStringLiteral("output.*")}, this, this, nullptr,
            QJsonObject{{QStringLiteral("save_in_folder"), true}}, SessionDiscoveryPolicy());
        if (!sessions.isEmpty())
            dialog.setSessions(sessions);
        // A base edited in the dialog decides whether seam keys can be made, and their size.
        if (UndersideLabelPanel *underside = dialog.undersidePanel()) {
            for (IOptionsSession *session : sessions)
                underside->followBaseMm(session ? session->settingsObject() : nullptr);
        }
        if (dialog.exec() != QDialog::Accepted)
            return;
        if (dialog.sessionPanel())
            activeSessions = dialog.sessionPanel()->activeSessions();
    }

    ExportRoutine::Request request;
    request.host = host;
    request.state = state;
    request.activeSessions = activeSessions;
    request.hostImage = hostImage;
    request.hostSizeMm = hostSize;
    request.hostDetailMm = hostDetail;

    // The progress window names the tile being made; the host hears how the export ended.
    const QPointer<ProgressCenter> progress = host->progressCenter();
    const auto showTile = [progress](int index, int count, const QString &name) {
        ProgressDetail::showRowDetail(progress, QStringLiteral("mesh.tile"),
                                      tr("Tile %1 of %2: %3").arg(index).arg(count).arg(name));
    };
    TileExportReport report;
    report.setStartListener(showTile);
    request.report = &report;
    QWidget *window = host->mainWindow();
    request.onIncomplete = [window](const ExportRoutine::IncompleteExport &what) {
        const std::unique_ptr<QMessageBox> box = ExportQuestions::incompleteBox(window, what);
        box->exec();
        return ExportQuestions::choiceOf(*box);
    };
    request.offerResume = [window](int finished, int total) {
        const std::unique_ptr<QMessageBox> box =
            ExportQuestions::resumeBox(window, finished, total);
        box->exec();
        return box->clickedButton()
            == box->findChild<QAbstractButton *>(QStringLiteral("resumeButton"));
    };
    ExportRoutine::Result result;
    ExportRoutine::run(request, &result);
    TileExportReport resumed;
    if (result.planned && result.choice == ExportRoutine::IncompleteChoice::KeepAndResume
        && result.keptPartial) {
        // The finished tiles are in place; the same export makes the missing ones.
        resumed.setStartListener(showTile);
        request.report = &resumed;
        request.offerResume = nullptr;
        request.resume = true;
        ExportRoutine::run(request, &result);
    }
    const TileExportReport &last = request.report == &resumed ? resumed : report;
    if (result.planned)
        reportToHost(host, exportSummary(last, result));
}
