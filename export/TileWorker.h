#pragma once

#include <QImage>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <future>
#include <memory>

#include "export/PlatePackages.h"
#include "export/PrintFiles.h"
#include "export/TileExportSettings.h"
#include "geometry/CutPlan.h"
#include "geometry/GridLayout.h"
#include "host/LooseJob.h"

template<typename T>
class QPromise;
class PluginHostInterface;

/// How long the worker polls the host for each tile. The defaults are the production values;
/// tests shorten them.
struct TileWaitConfig
{
    int meshIdPollMs = 100;     ///< new mesh id after loading the tile
    int meshIdLimitMs = 30000;
    int readyPollMs = 100;      ///< mesh readiness
    int readyLimitMs = 60000;
    int loadedPollMs = 50;      ///< the "MeshFullyLoaded" event (not required)
    int loadedLimitMs = 1500;
};

/// What became of one tile.
struct TileOutcome
{
    enum class Status { Written, Skipped, Failed };

    int index = 0;          ///< 1-based tile index
    QString name;           ///< tile name (file names derive from it)
    int col = 0;
    int row = 0;
    Status status = Status::Skipped;
    QString reason;         ///< why it was skipped or failed; empty when written
    QString stlPath;        ///< the STL the tile was meant to produce
    qint64 elapsedMs = 0;   ///< time spent on the tile
    /// Why a written tile has no underside label although labels were asked for.
    QString labelNote;
    /// Why a written tile has no mounting pockets although they were asked for.
    QString pocketNote;
    /// Why a written tile has none of its seam key slots although its seams have keys.
    QString slotNote;
    /// Not made although it has something to print (failed, timed out, or never reached):
    /// a set without it is not complete. False for tiles with nothing to print.
    bool missing = false;
    bool kept = false;      ///< taken over from an earlier partial set, not made again
};

/// An output file that could not be written, and why.
struct FileFailure
{
    QString path;
    QString reason;
};

/// Per-tile outcomes of one export, filled by the worker thread and readable from any thread.
/// An optional listener hears of every tile as it ends (on the worker thread).
class TileExportReport
{
public:
    using Listener = std::function<void(const TileOutcome &)>;

    void setListener(Listener listener);
    /// Heard when the worker starts on a tile (1-based index, tile count, tile name), on the
    /// worker thread; e.g. to show which tile is being made.
    using StartListener = std::function<void(int index, int count, const QString &name)>;
    void setStartListener(StartListener listener);
    /// Called by the worker as it starts on a tile.
    void tileStarted(int index, const QString &name);

    /// Called by the worker once the cut is known.
    void begin(int tileCount);
    void add(const TileOutcome &outcome);
    void setCancelled();
    /// A file of the export (diagram, image tile, project file) that could not be written.
    void addFileFailure(const QString &path, const QString &reason);
    /// Paths below `from` (the folder the files were written into) are named below `to`, in
    /// the outcomes' and failures' paths and reasons.
    void relocate(const QString &from, const QString &to);

    int tileCount() const;
    bool cancelled() const;
    QList<TileOutcome> outcomes() const;
    int count(TileOutcome::Status status) const;
    QList<FileFailure> fileFailures() const;

private:
    mutable QMutex m_mutex;
    Listener m_listener;
    StartListener m_startListener;
    int m_tileCount = 0;
    bool m_cancelled = false;
    QList<TileOutcome> m_outcomes;
    QList<FileFailure> m_fileFailures;
};

/// What the export hands to the worker. The three references belong to the export, which
/// waits for the worker, so they outlive it.
struct TileWorkerJob
{
    PluginHostInterface *host = nullptr; ///< the host the plug-in runs in
    /// The tiling settings as they were when the job was made (built from the model, on its
    /// thread); the worker never reads the live model.
    TileExportSettings settings;
    QString &projectName;                ///< prefix of every tile name (already file-safe)
    QString &outputFolder;               ///< root folder of all outputs
    quint64 &lastMeshId;                 ///< host mesh id last seen; updated per tile
    QList<LooseJob> jobs;                ///< planned jobs (empty: every tile takes the fallback)
    TileWaitConfig waits = {};
    TileExportReport *report = nullptr;  ///< optional per-tile outcomes
    PrintFiles::Colours colours = {};    ///< relief and filaments: 3MF swaps, diagram legend
    /// Per filament what to have on hand ("12.3 g, 4.12 m"), shown in the diagram's legend.
    QStringList filamentAmounts = {};
    /// The same while it is still being worked out (then used instead): the diagram waits.
    std::shared_future<QStringList> filamentAmountsLater = {};
    /// Collects every written tile as a plate when a project-wide 3MF was asked for.
    std::shared_ptr<PlatePackages::Writer> projectPackage = {};
    /// Names of tiles an earlier partial set already holds: they are not made again.
    QSet<QString> keptTiles = {};
    /// The export's seam keys (null: none): each tile gets its slots.
    std::shared_ptr<const SeamKeys::Layout> seamKeys = {};
};

namespace TileWorker {

/// projectName_Row_r_Col_c, or projectName_Tile_i_RrCc in checkerboard mode (1-based).
QString tileName(const TileExportSettings &settings, const QString &projectName,
                 const GridLayout::TileInfo &tile, int tileIndex);

/// Writes `image` as a PNG file through a temporary file renamed into place (no partial file
/// under `path`, a link there is replaced). False with the reason in `error`.
bool writePng(const QImage &image, const QString &path, QString *error);

/// True for a null image or one whose alpha channel is zero everywhere.
bool isEmptyTile(const QImage &image);

} // namespace TileWorker

/// The background tile loop: plans the cut, writes GridLayout.png, then loads each tile into
/// the host, waits for its mesh and runs the mesh step. Reports the tile count as progress
/// range and the tile index per tile; adds false when cancelled (checked only after a tile
/// was written) or when the cut cannot be exported (nothing is written then), true otherwise.
void runTileWorker(QPromise<bool> &promise, const TileWorkerJob &job);
