/*
 * Runs a tile export on a worker thread. TileLoop plans the cut and starts the layout diagram as a
 * separate QtConcurrent task. For each tile it then copies the pixels, loads them into the host,
 * polls until the host reports a new, ready mesh, and hands off to TileMeshStep. Each tile's
 * ending becomes a TileOutcome pushed into the optional TileExportReport, which guards all its
 * state with one mutex so other threads can read it while the worker writes. The host's tile mode
 * is switched on for the loop and restored after it, and the diagram task is joined before the
 * worker returns.
 */
#include "export/TileWorker.h"

#include <QBuffer>
#include <QDebug>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QMutexLocker>
#include <QPoint>
#include <QPromise>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include "export/TileMeshStep.h"
#include "export/FilamentLegend.h"
#include "export/SeamKeyDiagram.h"
#include "geometry/GridLayoutRenderer.h"
#include "printfiles/OutputFiles.h"
#include "host/HeightMap.h"
#include "host/PipelineContext.h"
#include "host/PluginHostInterface.h"
#include "export/ExportLogging.h"

// ---------------------------------------------------------------------------------------------
// TileExportReport

void TileExportReport::setStartListener(StartListener listener)
{
    QMutexLocker lock(&m_mutex);
    m_startListener = std::move(listener);
}

void TileExportReport::tileStarted(int index, const QString &name)
{
    // The listener and count are copied under the lock and the call is made outside it, so a
    // listener that calls back into the report, such as tileCount(), does not block on the same
    // mutex.
    StartListener listener;
    int count = 0;
    {
        QMutexLocker lock(&m_mutex);
        listener = m_startListener;
        count = m_tileCount;
    }
    if (listener)
        listener(index, count, name);
}

void TileExportReport::setListener(Listener listener)
{
    QMutexLocker lock(&m_mutex);
    m_listener = std::move(listener);
}

void TileExportReport::begin(int tileCount)
{
    // Resets the count, the cancel flag and the outcomes, but leaves m_fileFailures as it is.
    QMutexLocker lock(&m_mutex);
    m_tileCount = tileCount;
    m_cancelled = false;
    m_outcomes.clear();
}

void TileExportReport::add(const TileOutcome &outcome)
{
    Listener listener;
    {
        QMutexLocker lock(&m_mutex);
        m_outcomes.append(outcome);
        listener = m_listener;
    }
    // Outside the lock: the listener may read the report.
    if (listener)
        listener(outcome);
}

void TileExportReport::setCancelled()
{
    QMutexLocker lock(&m_mutex);
    m_cancelled = true;
}

void TileExportReport::addFileFailure(const QString &path, const QString &reason)
{
    QMutexLocker lock(&m_mutex);
    m_fileFailures.append({path, reason});
}

void TileExportReport::relocate(const QString &from, const QString &to)
{
    // Only paths strictly below `from` are rewritten: with from "/out" and to "/final",
    // "/out/a.stl" becomes "/final/a.stl", while "/outer/a.stl" is left alone because the slash is
    // part of the test.
    const auto moved = [&](QString &path) {
        if (path.startsWith(from + QLatin1Char('/')))
            path = to + path.mid(from.size());
    };
    QMutexLocker lock(&m_mutex);
    for (TileOutcome &outcome : m_outcomes) {
        moved(outcome.stlPath);
        // Reasons are free text, so every occurrence of "from/" in them is replaced, not just a
        // prefix.
        outcome.reason.replace(from + QLatin1Char('/'), to + QLatin1Char('/'));
    }
    for (FileFailure &failure : m_fileFailures) {
        moved(failure.path);
        failure.reason.replace(from + QLatin1Char('/'), to + QLatin1Char('/'));
    }
}

QList<FileFailure> TileExportReport::fileFailures() const
{
    QMutexLocker lock(&m_mutex);
    return m_fileFailures;
}

int TileExportReport::tileCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_tileCount;
}

bool TileExportReport::cancelled() const
{
    QMutexLocker lock(&m_mutex);
    return m_cancelled;
}

QList<TileOutcome> TileExportReport::outcomes() const
{
    QMutexLocker lock(&m_mutex);
    return m_outcomes;
}

int TileExportReport::count(TileOutcome::Status status) const
{
    QMutexLocker lock(&m_mutex);
    return int(std::count_if(m_outcomes.cbegin(), m_outcomes.cend(),
                             [status](const TileOutcome &o) { return o.status == status; }));
}

// ---------------------------------------------------------------------------------------------
// Cut, names, empty test

namespace TileWorker {

QString tileName(const TileExportSettings &settings, const QString &projectName,
                 const GridLayout::TileInfo &tile, int tileIndex)
{
    // With project "P", tile row 0, col 2 and index 3, this gives "P_Tile_3_R1C3"; the other
    // branch gives "P_Row_1_Col_3". Row and column are 0-based in the tile and 1-based in the
    // name.
    if (settings.checkerboard()) {
        return projectName + QStringLiteral("_Tile_%1_R%2C%3")
                                 .arg(tileIndex).arg(tile.row + 1).arg(tile.col + 1);
    }
    return projectName + QStringLiteral("_Row_%1_Col_%2").arg(tile.row + 1).arg(tile.col + 1);
}

bool writePng(const QImage &image, const QString &path, QString *error)
{
    // The PNG is encoded into memory first, so writeFileAtomically receives complete bytes and an
    // encoding failure leaves no file at all.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // Qt's PNG writer takes quality 67 as zlib's level 3: a diagram is encoded in about 0.1 s
    // instead of 0.25 s, and comes out a few per cent larger for a noisy picture, about a
    // quarter for flat colours.
    writer.setQuality(67);
    if (!writer.write(image)) {
        if (error)
            *error = QStringLiteral("Cannot write %1: the image cannot be encoded as PNG.")
                         .arg(path);
        return false;
    }
    buffer.close();
    return writeFileAtomically(path, bytes, error);
}

bool isEmptyTile(const QImage &image)
{
    if (image.isNull())
        return true;
    // An image without an alpha channel counts as opaque, so it is never empty unless it is null.
    if (!image.hasAlphaChannel())
        return false;
    // The usual formats are scanned as they are: a conversion would copy the whole image
    // only to find an opaque first pixel.
    const QImage::Format format = image.format();
    if (format == QImage::Format_ARGB32 || format == QImage::Format_ARGB32_Premultiplied) {
        for (int y = 0; y < image.height(); ++y) {
            // For ARGB32 and its premultiplied form each pixel is one 32-bit QRgb, and qAlpha
            // reads the same alpha bits in both, so no conversion is needed. The scan stops at the
            // first pixel with non-zero alpha.
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(line[x]) != 0)
                    return false;
            }
        }
        return true;
    }
    // Any other format with alpha is converted to RGBA8888, where the fourth byte of each pixel is
    // its alpha.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < rgba.height(); ++y) {
        const uchar *line = rgba.constScanLine(y);
        for (int x = 0; x < rgba.width(); ++x) {
            if (line[x * 4 + 3] != 0)
                return false;
        }
    }
    return true;
}

} // namespace TileWorker

// ---------------------------------------------------------------------------------------------
// The tile loop

namespace {

// Polls `condition` every `pollMs` until the slept time reaches `limitMs`. The condition is
// tested before the first sleep; `pollAtLimit` decides whether it is tested once more when the
// limit is reached.
template<typename Condition>
bool pollUntil(Condition condition, int pollMs, int limitMs, bool pollAtLimit)
{
    // The step is clamped to at least 1 ms, so a zero poll interval still advances `slept` and
    // ends. With poll 100 and limit 250, the condition is tested at 0, 100 and 200 ms; after the
    // sleep that reaches 300 it is tested again only when pollAtLimit is true. A limit of 0 tests
    // once and never sleeps.
    const int step = qMax(pollMs, 1);
    int slept = 0;
    for (;;) {
        if (condition())
            return true;
        if (slept >= limitMs)
            return false;
        QThread::msleep(ulong(step));
        slept += step;
        if (!pollAtLimit && slept >= limitMs)
            return false;
    }
}

// Whether the host's heights have an entry above 0. Read from the height map's own levels
// where there is one: copying the grid into rows of ints only to count them costs more
// than the rest of the test.
bool hasPrintableHeights(const PluginHostInterface &host)
{
    // When a height map exists, it alone decides; the grid is read only when there is none.
    if (const std::shared_ptr<HeightMap> map = host.heightMap())
        return PrintFiles::hasMaterial(*map);
    for (const auto &row : host.heightGrid()) {
        if (std::any_of(row.cbegin(), row.cend(), [](int h) { return h > 0; }))
            return true;
    }
    return false;
}

// Holds references to the promise and to the job for a single run. m_run carries values shared by
// all tiles into TileMeshStep.
class TileLoop
{
public:
    TileLoop(QPromise<bool> &promise, const TileWorkerJob &job)
        : m_promise(promise), m_job(job), m_host(*job.host), m_settings(job.settings)
    {
    }

    bool run();

private:
    // Kept is a tile an earlier partial set already holds; Empty has nothing to print; Skipped
    // timed out waiting for the host; Failed means the mesh step did not succeed.
    enum class TileEnd { Done, Kept, Empty, Skipped, Failed };

    TileEnd processTile(const GridLayout::TileInfo &tile, int index, const QString &name,
                        QString *reason);
    void record(const GridLayout::TileInfo &tile, int index, const QString &name, TileEnd end,
                const QString &reason, qint64 elapsedMs);

    QPromise<bool> &m_promise;
    const TileWorkerJob &m_job;
    PluginHostInterface &m_host;
    const TileExportSettings &m_settings;
    TileMeshStep::RunValues m_run;
};

bool TileLoop::run()
{
    const GridLayout::CutPlan plan = GridLayout::planCut(m_settings.cut);
    // An unusable cut still begins the report with zero tiles and sets an empty progress range, so
    // readers see a finished, empty export.
    if (!plan.ok) {
        // The export refuses such a cut before it starts; this keeps any other caller from
        // writing tiles without pixels of their own.
        qCWarning(lcExport).noquote() << "Grandloom: the cut cannot be exported:" << plan.error;
        if (m_job.report)
            m_job.report->begin(0);
        m_promise.setProgressRange(0, 0);
        return false;
    }
    m_run.cols = plan.cols;
    m_run.rows = plan.rows;
    // Every tile's sourceRectPx refers to this image, which is built for the plan's rotation, so
    // tiles are cut from it and not from the settings image.
    const QImage cutImage = GridLayout::checkerboardSource(m_settings.image, plan.rotated);
    const QList<GridLayout::TileInfo> &tiles = plan.tiles;
    if (m_job.report)
        m_job.report->begin(int(tiles.size()));

    // The diagram is drawn and written alongside the tile loop, which mostly waits for the
    // host; it is complete before the worker ends.
    const QString diagramPath = m_job.outputFolder + QStringLiteral("/GridLayout.png");
    // Checkerboard tiles are named by their number in the files, so the diagram shows it.
    const auto labels = m_settings.checkerboard()
                            ? GridLayoutRenderer::TileLabels::TileIndex
                            : GridLayoutRenderer::TileLabels::RowColumn;
    // These values are copied into locals so the diagram task captures its own copies. The report
    // pointer is shared with the worker, which is why the report locks every access.
    const PrintFiles::Colours colours = m_job.colours;
    const QStringList knownAmounts = m_job.filamentAmounts;
    const std::shared_future<QStringList> amountsLater = m_job.filamentAmountsLater;
    TileExportReport *report = m_job.report;
    const std::shared_ptr<const SeamKeys::Layout> keys = m_job.seamKeys;
    const QString projectName = m_job.projectName;
    QFuture<void> diagramDone = QtConcurrent::run([cutImage, tiles, diagramPath, colours,
                                                   knownAmounts, amountsLater, labels, report,
                                                   keys, projectName] {
        QImage diagram = GridLayoutRenderer::renderFromTiles(
            cutImage, tiles, 800, true, labels,
            keys ? SeamKeyDiagram::outlinesPx(*keys, tiles) : QList<QPolygonF>());
        if (keys)
            diagram = SeamKeyDiagram::withLegend(diagram, *keys, projectName);
        if (!diagram.isNull() && !colours.filaments.isEmpty()) {
            // The picture is drawn first; the legend's amounts may still be on their way.
            const QStringList amounts = amountsLater.valid() ? amountsLater.get() : knownAmounts;
            diagram = PrintFiles::withFilamentLegend(diagram, colours.filaments,
                                                     colours.baseMm, colours.layerMm, amounts);
        }
        QString error;
        // A null diagram is not written and is not recorded as a failure.
        if (!diagram.isNull() && !TileWorker::writePng(diagram, diagramPath, &error)) {
            qCWarning(lcExport).noquote() << "Grandloom:" << error;
            if (report)
                report->addFileFailure(diagramPath, error);
        }
    });

    m_promise.setProgressRange(0, int(tiles.size()));

    m_run.builderScalar = m_host.meshBuilderScalar();
    m_run.optionsScalar = m_host.meshOptionsScalar();
    m_host.setDetailMm(m_settings.detailMm);
    const std::shared_ptr<HeightMap> heightMap = m_host.heightMap();
    // Read once, before any tile is loaded; it is 0 when the host has no height map.
    m_run.globalMaxLevel = heightMap ? PrintFiles::highestLevel(*heightMap) : 0;
    m_run.adjustedLevel = 0;
    m_run.jobs = m_job.jobs;
    m_run.outputFolder = m_job.outputFolder;
    m_run.colours = m_job.colours;
    m_run.projectPackage = m_job.projectPackage;
    m_run.seamKeys = m_job.seamKeys;
    // The earlier tile mode is restored after the loop, including after a cancel breaks out of it.
    const bool savedTileMode = m_host.tileModeEnabled();
    m_host.setTileModeEnabled(true);

    bool result = true;
    int index = 0;
    // Each tile is taken by value so its image can be filled in without touching the plan's list.
    for (GridLayout::TileInfo tile : tiles) {
        ++index;
        QElapsedTimer clock;
        clock.start();
        // Pixels are copied tile by tile, so the run never holds a second copy of the image; a
        // tile that is the whole image shares it.
        tile.image = tile.sourceRectPx.isEmpty()   ? QImage()
                : tile.sourceRectPx == cutImage.rect() ? cutImage
                                                       : cutImage.copy(tile.sourceRectPx);
        const QString name = TileWorker::tileName(m_settings, m_job.projectName, tile, index);
        if (m_job.report)
            m_job.report->tileStarted(index, name);
        QString reason;
        TileEnd end = TileEnd::Kept;
        // A kept tile only advances progress: end stays Kept, no files are written for it, and it
        // is reported as written.
        if (m_job.keptTiles.contains(name))
            m_promise.setProgressValue(index); // made by the earlier partial export
        else
            end = processTile(tile, index, name, &reason);
        record(tile, index, name, end, reason, clock.elapsed());
        // Cancelling is honoured only between finished tiles, so no tile is left half-made.
        if (end == TileEnd::Done && m_promise.isCanceled()) {
            result = false;
            if (m_job.report)
                m_job.report->setCancelled();
            break;
        }
    }

    m_host.setTileModeEnabled(savedTileMode);
    // Waiting here keeps the diagram task from outliving the worker, along with its use of the
    // report pointer and the output folder.
    diagramDone.waitForFinished();
    return result;
}

TileLoop::TileEnd TileLoop::processTile(const GridLayout::TileInfo &tile, int index,
                                        const QString &name, QString *reason)
{
    const QPoint cell(tile.col, tile.row);
    // The image part is written before the empty test, so even fully transparent tiles get a PNG.
    // A write failure is recorded but does not stop the tile.
    if (m_settings.saveImageParts) {
        const QString path =
            m_job.outputFolder + QStringLiteral("/Image_Tiles/") + name + QStringLiteral(".png");
        QString error;
        if (!TileWorker::writePng(tile.image, path, &error)) {
            qCWarning(lcExport).noquote() << "Grandloom:" << error;
            if (m_job.report)
                m_job.report->addFileFailure(path, error);
        }
    }

    if (TileWorker::isEmptyTile(tile.image)) {
        qCInfo(lcExport) << "Grandloom: skipping empty tile" << cell << "src" << tile.sourceRectPx
                << "reason" << "transparent-image";
        m_promise.setProgressValue(index);
        *reason = QStringLiteral("fully transparent");
        return TileEnd::Empty;
    }

    const auto context = std::make_shared<PipelineContext>();
    // The events are reset before loading, so eventSeen below only reports events raised by this
    // tile's load.
    m_host.resetEvent(QStringLiteral("MeshFullyLoaded"));
    m_host.resetEvent(QStringLiteral("MeshUpdated"));
    m_host.resetEvent(QStringLiteral("LuminanceUpdated"));
    m_host.loadImage(tile.sizeMm, tile.image);

    // lastMeshId is a reference into the export, so the id seen for the previous tile carries over
    // between tiles. A mesh counts as new only when its id differs from that value and is not 0.
    const quint64 previousId = m_run.lastMeshId = m_job.lastMeshId;
    const bool newMesh = pollUntil(
        [&] {
            const quint64 id = m_host.currentMeshId();
            return id != previousId && id != 0;
        },
        m_job.waits.meshIdPollMs, m_job.waits.meshIdLimitMs, false);
    if (!newMesh) {
        qCWarning(lcExport) << "Grandloom: timeout waiting for mesh ID change on tile" << cell
                   << "- skipping";
        m_promise.setProgressValue(index);
        *reason = QStringLiteral("timeout waiting for the tile's mesh");
        return TileEnd::Skipped;
    }
    // The new id is stored both in the job, where the next tile compares against it, and in m_run
    // for the mesh step.
    m_job.lastMeshId = m_run.lastMeshId = m_host.currentMeshId();

    if (!pollUntil([&] { return m_host.isMeshReady(); }, m_job.waits.readyPollMs,
                   m_job.waits.readyLimitMs, false)) {
        qCWarning(lcExport) << "Grandloom: timeout waiting for mesh readiness on tile" << cell
                   << "- skipping";
        m_promise.setProgressValue(index);
        *reason = QStringLiteral("timeout waiting for the mesh to be ready");
        return TileEnd::Skipped;
    }

    // This is tested only after the mesh is ready. A tile without heights ends Empty, so record()
    // does not count it as missing.
    if (!hasPrintableHeights(m_host)) {
        qCInfo(lcExport) << "Grandloom: processed tile produced no printable heights" << cell
                         << "src" << tile.sourceRectPx;
        m_promise.setProgressValue(index);
        *reason = QStringLiteral("no printable heights");
        return TileEnd::Empty;
    }

    const QString fullyLoaded = QStringLiteral("MeshFullyLoaded");
    // The MeshFullyLoaded event is optional: the wait's result is ignored and the event is tested
    // once more only to log its absence. With the defaults, this waits at most about 1.5 s.
    pollUntil([&] { return m_host.eventSeen(fullyLoaded); }, m_job.waits.loadedPollMs,
              m_job.waits.loadedLimitMs, true);
    if (!m_host.eventSeen(fullyLoaded))
        qCInfo(lcExport) << "Grandloom: proceeding after mesh readiness without MeshFullyLoaded"
                         << cell;

    const TileMeshStep::Result result =
        TileMeshStep::run(m_promise, m_host, m_settings, tile, index, name, context, m_run,
                          reason);
    return TileMeshStep::succeeded(result) ? TileEnd::Done : TileEnd::Failed;
}

void TileLoop::record(const GridLayout::TileInfo &tile, int index, const QString &name,
                      TileEnd end, const QString &reason, qint64 elapsedMs)
{
    if (!m_job.report)
        return;
    TileOutcome outcome;
    outcome.index = index;
    outcome.name = name;
    outcome.col = tile.col;
    outcome.row = tile.row;
    // Done and Kept map to Written, Failed to Failed, and Empty and Skipped to Skipped. Only
    // Skipped and Failed set `missing`, so an empty tile never makes a set incomplete.
    const bool made = end == TileEnd::Done || end == TileEnd::Kept;
    outcome.status = made                  ? TileOutcome::Status::Written
                     : end == TileEnd::Failed ? TileOutcome::Status::Failed
                                              : TileOutcome::Status::Skipped;
    outcome.reason = made ? QString() : reason;
    outcome.missing = end == TileEnd::Skipped || end == TileEnd::Failed;
    outcome.kept = end == TileEnd::Kept;
    // The STL path is filled in for every outcome, also for tiles that produced no file.
    outcome.stlPath =
        TileMeshStep::outputBasePath(m_job.outputFolder, name, tile) + QStringLiteral(".stl");
    outcome.elapsedMs = elapsedMs;
    // m_run is shared by all tiles, so its notes are copied only for a tile whose mesh step just
    // succeeded.
    if (end == TileEnd::Done) {
        outcome.labelNote = m_run.labelNote;
        outcome.pocketNote = m_run.pocketNote;
        outcome.slotNote = m_run.slotNote;
    }
    m_job.report->add(outcome);
}

} // namespace

void runTileWorker(QPromise<bool> &promise, const TileWorkerJob &job)
{
    // Without a host or valid settings, the report is never begun and no progress range is set;
    // only the false result is added.
    if (!job.host || !job.settings.valid) {
        qCWarning(lcExport) << "Grandloom: tile export started without a host or settings";
        promise.addResult(false);
        return;
    }
    TileLoop loop(promise, job);
    promise.addResult(loop.run());
}
