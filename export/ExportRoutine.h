#pragma once

#include <QFuture>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>

#include "export/TileWorker.h"

class IOptionsSession;
class ImageTilerState;
class PluginHostInterface;

/// The tiled export after the user (or the command line) has chosen the settings: planning,
/// output folder and project name, export mode, folders, project file, the tile worker under
/// the "mesh.tile" progress row, and the host restored. Runs on the application's thread and
/// returns once the worker has finished; the event loop keeps running meanwhile.
///
/// Typical use from the menu command, after the dialog was accepted:
///
///     ExportRoutine::Request request;
///     request.host = host;                       // the plug-in's host
///     request.state = state;                     // the plug-in's ImageTilerState
///     request.activeSessions = dialog.sessionPanel()->activeSessions();
///     request.hostImage = hostImage;             // host currentImage() read before the dialog
///     request.hostSizeMm = hostSize;             // host projectWidthMm() x projectHeightMm()
///     request.hostDetailMm = hostDetail;         // host detailMm()
///     ExportRoutine::run(request);               // warnings go to message boxes by default
namespace ExportRoutine {

/// Shows a problem to the user: a title and a text, both already translated.
using WarningHandler = std::function<void(const QString &title, const QString &text)>;

struct Request
{
    PluginHostInterface *host = nullptr;        ///< required
    ImageTilerState *state = nullptr;           ///< required; read by the worker
    QList<IOptionsSession *> activeSessions;    ///< sessions chosen to run, in panel order
    QImage hostImage;                           ///< the host's own image, given back at the end
    QSizeF hostSizeMm;                          ///< the host's own project size
    float hostDetailMm = 0;                     ///< the host's own detail, given back at the end
    /// Where warnings go; empty: a message box on the host's main window (or the log when
    /// there is no widget application).
    WarningHandler warn;
    TileWaitConfig waits;                       ///< polling of the worker; defaults for real use
    TileExportReport *report = nullptr;         ///< optional per-tile outcomes
    /// Called on the application's thread right after the worker started, e.g. to keep the
    /// future for cancelling it.
    std::function<void(const QFuture<bool> &)> started;
};

struct Result
{
    bool planned = false;       ///< false: nothing was written (see `error`)
    QString error;              ///< the host's planning error, or why the export did not start
    QString outputFolder;       ///< where the outputs went
    QString projectName;        ///< the file-safe project name used for every file name
    bool workerResult = false;  ///< the worker's result (false when cancelled)
    /// The filament estimate's lines (what to have on hand per filament); empty without
    /// filaments.
    QStringList filamentSummary;
};

/// Runs the export; false (with the warning shown) when planning failed, no output folder is
/// set, checkOutput() found a problem, the folder cannot be created or another export holds
/// it, and then nothing was written. While it runs, the output folder holds the lock file
/// ".grandloom.lock". Without a `report` in the request, files that could not be written are
/// shown as a warning at the end.
bool run(const Request &request, Result *result = nullptr);

/// Why an export of `tiles` into `outputFolder` must not start, or empty: the folder is a
/// file; a file name would exceed the file system's limit; a folder the export writes into
/// ("STLs", "Image_Tiles" while image tiles are saved) or a file it writes ("GridLayout.png",
/// the project file, the project's tile files) is a symbolic link or of the wrong kind.
QString checkOutput(const QString &outputFolder, const QString &projectName,
                    const TileExportSettings &settings,
                    const QList<GridLayout::TileInfo> &tiles);

/// The project name as used in file and folder names: path separators ("/", "\") and control
/// characters become "_", and a name made only of dots has its dots replaced, so no name can
/// reach outside the output folder. Other names are returned unchanged.
QString fileSafeProjectName(const QString &name);

/// The printing instructions stored in the project file under "grandloom_info" (translated).
QString printingInstructions();

/// The project file's extra object: "grandloom_info", then every key of every session's
/// JSON, values of a repeated key joined as text with a line break.
QJsonObject projectExtra(const QList<IOptionsSession *> &sessions);

/// Output folder and project name: the host's, overridden by each "output..." session's
/// "outputFolder"/"projectName" (the folder gains the project name when the session saves
/// the project in its own folder). The name returned is file-safe.
void resolveOutput(PluginHostInterface &host, const QList<IOptionsSession *> &sessions,
                   QString *outputFolder, QString *projectName);

} // namespace ExportRoutine
