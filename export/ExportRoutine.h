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

/// An export that ended without a complete set: the previous set is still in place and the
/// tiles made so far wait in the staging folder.
struct IncompleteExport
{
    bool cancelled = false; ///< false: it failed
    int finished = 0;       ///< tiles made (or with nothing to print), kept ones included
    int total = 0;
    QString what;           ///< what went wrong, one sentence (translated)
    QString outputFolder;
};

/// What to do with the tiles of an incomplete export.
enum class IncompleteChoice {
    Discard,       ///< the previous set stays as it was
    Keep,          ///< the finished tiles replace the previous set, marked as partial
    KeepAndResume, ///< as Keep; the caller then exports again with `resume` on
};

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
    /// An incomplete export keeps its finished tiles (see IncompleteChoice::Keep) instead of
    /// leaving the folder as it was; `onIncomplete`, when set, decides instead.
    bool keepPartial = false;
    std::function<IncompleteChoice(const IncompleteExport &)> onIncomplete;
    /// Make only the tiles that a kept partial set of the same settings lacks. When
    /// `offerResume` is set it decides instead, asked only when such a set is there (finished
    /// and total tile counts).
    bool resume = false;
    std::function<bool(int finished, int total)> offerResume;
    /// Free bytes assumed in the output folder instead of asking the file system (tests).
    qint64 assumeFreeBytes = -1;
};

struct Result
{
    bool planned = false;       ///< false: nothing was written (see `error`)
    QString error;              ///< the host's planning error, or why the export did not start
    QString outputFolder;       ///< where the outputs went
    QString projectName;        ///< the file-safe project name used for every file name
    bool workerResult = false;  ///< the worker's result (false when cancelled)
    QStringList platePackages;  ///< the plate packages written (OrcaSlicer / Bambu Studio)
    QString platePackagesText;  ///< one line naming them, their slicers and bed; or empty
    bool complete = false;      ///< every tile and file was made and the set put in place
    bool keptPartial = false;   ///< an incomplete set was put in place, marked as partial
    IncompleteChoice choice = IncompleteChoice::Discard; ///< for an incomplete export
    int resumedTiles = 0;       ///< tiles taken over from a kept partial set
    int missingTiles = 0;       ///< tiles of the cut not made (incomplete export)
    QString message;            ///< how it ended, for the user (translated); may be empty
    QStringList notes;          ///< things the user should know (leftovers, starting over)
    /// The filament estimate's lines (what to have on hand per filament); empty without
    /// filaments.
    QStringList filamentSummary;
    /// The seam keys: how many of each size to print and the seams that lost keys, or why
    /// there are none; empty while keys are off.
    QStringList seamKeySummary;
};

/// Runs the export; false (with the warning shown) when planning failed, no output folder is
/// set, checkOutput() found a problem, the folder cannot be created, another export holds it
/// or the set would not fit on its disk, and then nothing was written. While it runs, the
/// output folder holds the lock file ".grandloom.lock". Everything is written into a staging
/// folder inside the output folder and moved into place only once the whole set is written;
/// a cancelled or failed export leaves the folder as it was (or keeps its finished tiles,
/// see Request::keepPartial). Without a `report` in the request, files that could not be
/// written are shown as a warning at the end.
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
