#include "plugin/GrandloomPlugin.h"

// The export command behind the menu action lives in this file: it asks for the tiling
// settings, runs the tile worker and gives the host back its own project afterwards.

#include "dialog/ImageTilerDialog.h"
#include "export/ExportRoutine.h"
#include "host/CapabilityPanelWidget.h"
#include "host/PluginHostInterface.h"
#include "host/SessionDiscoveryPolicy.h"
#include "state/ImageTilerState.h"
#include "export/ExportLogging.h"

#include <QDebug>
#include <QDialog>
#include <QJsonObject>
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

/// True when the stored overall size no longer fits the proportions of `image`.
bool sizeNeedsRederive(const ImageTilerState &state, const QImage &image)
{
    if (image.isNull())
        return false;
    const QSizeF o = state.overallSizeMm();
    if (o.height() <= 0)
        return true;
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
        const QList<IOptionsSession *> sessions = host->discoverSessions(
            {QStringLiteral("mesh.*"), QStringLiteral("output.*")}, this, this, nullptr,
            QJsonObject{{QStringLiteral("save_in_folder"), true}}, SessionDiscoveryPolicy());
        if (!sessions.isEmpty())
            dialog.setSessions(sessions);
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
    ExportRoutine::run(request);
}
