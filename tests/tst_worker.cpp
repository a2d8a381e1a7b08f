/*
 * Tests for the tile export worker. Each test builds an `ImageTilerState` over the shared 120 x 80
 * `m_image` or a painted copy of it. `runWorker` then runs `runTileWorker` on a one-thread pool
 * against either the real `TintavorHost` or `FakeHost`, and keeps the event loop turning until the
 * future ends. The `TileExportReport` collects one outcome per tile, and optional listeners
 * observe tile starts and ends on the worker thread. The tests check tile names, empty-tile
 * detection, written STL and PNG files, the layout diagram and the progress range. They also check
 * skips on transparent, faint or timed-out tiles, refusal of unusable cuts, the number of polls
 * each wait makes, and where cancellation takes effect.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPromise>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include "FakeHost.h"
#include "TestImages.h"
#include "export/ProgressTemplates.h"
#include "export/TileWorker.h"
#include "runtime/TintavorHost.h"
#include "state/ImageTilerState.h"

using Mode = ImageTilerState::SplitMode;
using Status = TileOutcome::Status;

namespace {

// Every wait polling every `pollMs`; the mesh waits give up after `limitMs`.
TileWaitConfig polling(int pollMs, int limitMs)
{
    // The fully-loaded wait is limited to three poll intervals whatever `limitMs` is, so
    // `polling(2, 20)` gives mesh waits of 20 ms and an event wait of 6 ms.
    TileWaitConfig waits;
    waits.meshIdPollMs = waits.readyPollMs = waits.loadedPollMs = pollMs;
    waits.meshIdLimitMs = waits.readyLimitMs = limitMs;
    waits.loadedLimitMs = 3 * pollMs;
    return waits;
}

// Timeouts within milliseconds.
TileWaitConfig shortWaits()
{
    return polling(2, 20);
}

// Quick polling with generous limits, for the real host (which answers within milliseconds).
TileWaitConfig quickPolling()
{
    return polling(2, 20000);
}

// The settings for `image` at 0.2 mm per pixel.
void prepareState(ImageTilerState *state, const QImage &image, Mode mode)
{
    // Scaling pixels by 0.2 turns the 120 x 80 test image into 24 x 16 mm, the same size the real
    // host is loaded with, and the detail step is the same 0.2 mm.
    state->setImage(image, false);
    state->setSplitMode(mode);
    state->setOverallSizeMm(QSizeF(image.width() * 0.2, image.height() * 0.2));
    state->setDetailMm(0.2);
}

// A snapshot of the finished future; `runWorker` overwrites every -1 default before returning.
struct WorkerRun
{
    bool result = false;
    int progressMinimum = -1;
    int progressMaximum = -1;
    int progressValue = -1;
};

// Runs the worker on the pool while this thread keeps the event loop going, as the export
// does. `onTile` runs on the worker thread after each tile and may cancel the future.
WorkerRun runWorker(PluginHostInterface *host, ImageTilerState *state, const QString &folder,
                    const QString &name, TileExportReport *report,
                    const TileWaitConfig &waits = TileWaitConfig(), QList<LooseJob> jobs = {},
                    std::function<void(QFuture<bool> &, const TileOutcome &)> onTile = {})
{
    QString projectName = name;
    QString outputFolder = folder;
    quint64 lastMeshId = host->currentMeshId();
    // The worker writes STLs and optional image parts into these subfolders, so they must exist
    // before it starts; `Image_Tiles` is only made when the state asks for image parts.
    QDir().mkpath(folder + "/STLs");
    if (state->saveImageParts())
        QDir().mkpath(folder + "/Image_Tiles");

    QFuture<bool> future;
    // The listener captures `future` by reference and runs on the worker thread, so it may only
    // run once `future` has been assigned below.
    if (onTile)
        report->setListener([&future, onTile](const TileOutcome &o) { onTile(future, o); });
    const TileWorkerJob job{host, state, projectName, outputFolder, lastMeshId,
                            jobs, waits, report};
    // Held until `future` is set, so the listener never sees an empty future.
    QThreadPool pool;
    // A private pool with one thread keeps this run off the global pool, and its destructor at the
    // end of the function waits for the task.
    pool.setMaxThreadCount(1);
    QMutex gate;
    // This thread locks the gate before starting the task and unlocks it only after `future` is
    // assigned; the task blocks on its own lock until then, so `runTileWorker` cannot report a
    // tile to the listener too early.
    gate.lock();
    future = QtConcurrent::run(&pool, [&gate, job](QPromise<bool> &promise) {
        gate.lock();
        gate.unlock();
        runTileWorker(promise, job);
    });
    gate.unlock();
    ProgressDetail::waitKeepingGuiAlive(future);

    WorkerRun run;
    // A run refused before producing a result has no result to read, so `resultCount()` is checked
    // first and such a run counts as false.
    run.result = future.resultCount() > 0 && future.result();
    run.progressMinimum = future.progressMinimum();
    run.progressMaximum = future.progressMaximum();
    run.progressValue = future.progressValue();
    // The listener holds a reference to the local `future`, which dies on return, so it is removed
    // before the report outlives this call.
    report->setListener({});
    return run;
}

// Outcome names in the order the report recorded them.
QStringList names(const TileExportReport &report)
{
    QStringList list;
    for (const TileOutcome &o : report.outcomes())
        list << o.name;
    return list;
}

// Only `.stl` files, sorted by name, so comparisons do not depend on the order the worker wrote
// them.
QStringList stlFiles(const QString &folder)
{
    return QDir(folder + "/STLs").entryList({"*.stl"}, QDir::Files, QDir::Name);
}

} // namespace

class TestWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tileNames_data();
    void tileNames();
    void emptyTest_data();
    void emptyTest();

    void modesWriteTilesAndDiagram_data();
    void modesWriteTilesAndDiagram();
    void plannedJobsWriteThroughTheHost();
    void emptyAndFlatTilesAreSkipped();
    void imageTilesIncludeEmptyTiles();
    void unusableCutWritesNothing_data();
    void unusableCutWritesNothing();
    void timeoutsSkipTiles_data();
    void timeoutsSkipTiles();
    void missingFullyLoadedEventOnlyInforms();
    void waitsPollUpToTheirLimits_data();
    void waitsPollUpToTheirLimits();
    void cancellationStopsAfterFinishedTile_data();
    void cancellationStopsAfterFinishedTile();

private:
    QImage m_image;
};

void TestWorker::initTestCase()
{
    // Shared by all tests; tests that paint on it work on a copy.
    m_image = colourField(120, 80);
}

void TestWorker::tileNames_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");

    // In grid and piece modes the name uses the 1-based row, then column, and the index does not
    // appear: col 2, row 0 gives Row_1_Col_3. Checkerboard names put the index first, then R and
    // C, both 1-based: index 32, row 5, col 1 gives Tile_32_R6C2.
    QTest::newRow("grid") << int(Mode::ByGridCount) << 2 << 0 << 3 << "Cat_Row_1_Col_3";
    QTest::newRow("piece") << int(Mode::ByPieceSize) << 0 << 11 << 40 << "Cat_Row_12_Col_1";
    QTest::newRow("checkerboard") << int(Mode::Checkerboard) << 1 << 5 << 32
                                  << "Cat_Tile_32_R6C2";
}

void TestWorker::tileNames()
{
    QFETCH(int, mode);
    QFETCH(int, col);
    QFETCH(int, row);
    QFETCH(int, index);
    QFETCH(QString, name);
    ImageTilerState state;
    state.setSplitMode(Mode(mode));
    GridLayout::TileInfo tile;
    tile.col = col;
    tile.row = row;
    QCOMPARE(TileWorker::tileName(state, QStringLiteral("Cat"), tile, index), name);
}

void TestWorker::emptyTest_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<bool>("empty");

    QImage clear(8, 8, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    QImage onePixel = clear;
    // An alpha of 1 out of 255 in one corner pixel is enough for the tile not to be empty.
    onePixel.setPixel(7, 7, qRgba(0, 0, 0, 1));
    QImage black(8, 8, QImage::Format_RGB32);
    black.fill(Qt::black);
    QImage premultiplied(8, 8, QImage::Format_ARGB32_Premultiplied);
    premultiplied.fill(Qt::transparent);

    // A null image counts as empty, and a black image without an alpha channel does not, so
    // emptiness depends on transparency rather than colour.
    QTest::newRow("null image") << QImage() << true;
    QTest::newRow("fully transparent") << clear << true;
    QTest::newRow("transparent premultiplied") << premultiplied << true;
    QTest::newRow("one faint pixel") << onePixel << false;
    QTest::newRow("black without alpha channel") << black << false;
}

void TestWorker::emptyTest()
{
    QFETCH(QImage, image);
    QFETCH(bool, empty);
    QCOMPARE(TileWorker::isEmptyTile(image), empty);
}

void TestWorker::modesWriteTilesAndDiagram_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QList<int>>("splitsX");
    QTest::addColumn<bool>("rotate");
    QTest::addColumn<QStringList>("expectedNames");
    QTest::addColumn<QSize>("diagramSize");

    QTest::newRow("grid 2x3") << int(Mode::ByGridCount) << QList<int>() << false
                              << QStringList{"P_Row_1_Col_1", "P_Row_1_Col_2", "P_Row_1_Col_3",
                                             "P_Row_2_Col_1", "P_Row_2_Col_2", "P_Row_2_Col_3"}
                              << QSize(1200, 800);
    // The 24 x 16 mm image needs two 15 x 10 mm pieces across and two down, giving four tiles.
    QTest::newRow("piece 15x10 mm") << int(Mode::ByPieceSize) << QList<int>() << false
                                    << QStringList{"P_Row_1_Col_1", "P_Row_1_Col_2",
                                                   "P_Row_2_Col_1", "P_Row_2_Col_2"}
                                    << QSize(1200, 800);
    // With manual splits, the two vertical lines give three columns and the names show a single
    // row, although rows is set to 2.
    QTest::newRow("manual, two vertical splits")
        << int(Mode::ByGridCount) << QList<int>{30, 90} << false
        << QStringList{"P_Row_1_Col_1", "P_Row_1_Col_2", "P_Row_1_Col_3"} << QSize(1200, 800);
    // Each diagram is ten times the 120 x 80 image; the rotated checkerboard swaps it to 800 x
    // 1200.
    QTest::newRow("checkerboard 3 tiles")
        << int(Mode::Checkerboard) << QList<int>() << false
        << QStringList{"P_Tile_1_R1C1", "P_Tile_2_R1C2", "P_Tile_3_R2C1"} << QSize(1200, 800);
    QTest::newRow("checkerboard rotated") << int(Mode::Checkerboard) << QList<int>() << true
                                          << QStringList{"P_Tile_1_R1C1", "P_Tile_2_R1C2",
                                                         "P_Tile_3_R2C1"}
                                          << QSize(800, 1200);
}

// The worker against the real host, through the fallback: every tile gives its STL, named
// after the tile and its size, and the diagram is drawn on the image that was cut.
void TestWorker::modesWriteTilesAndDiagram()
{
    QFETCH(int, mode);
    QFETCH(QList<int>, splitsX);
    QFETCH(bool, rotate);
    QFETCH(QStringList, expectedNames);
    QFETCH(QSize, diagramSize);

    TintavorHost host;
    host.loadImage(QSizeF(24, 16), m_image);
    // The real host must have a mesh before the worker starts; tile mode is switched off so the
    // check at the end shows the worker left it as it found it.
    QVERIFY(host.waitForMesh());
    host.setTileModeEnabled(false);

    ImageTilerState state;
    prepareState(&state, m_image, Mode(mode)); // 24 x 16 mm
    state.setRows(2);
    state.setCols(3);
    state.setPieceSizeMm(QSizeF(15, 10));
    if (!splitsX.isEmpty()) {
        state.setUseManualSplits(true);
        state.setManualVerticalSplitsPx(splitsX);
    }
    if (mode == int(Mode::Checkerboard)) {
        state.setCheckerTotalTiles(3);
        state.setCheckerRotate90(rotate);
        // Checkerboard rows replace the 24 x 16 mm overall size from `prepareState` with 8 x 8 mm.
        state.setOverallSizeMm(QSizeF(8, 8));
    }

    QTemporaryDir dir;
    TileExportReport report;
    QStringList started; // written by the worker thread, read once it has ended
    report.setStartListener([&started](int index, int count, const QString &name) {
        started << QStringLiteral("%1/%2 %3").arg(index).arg(count).arg(name);
    });
    const WorkerRun run = runWorker(&host, &state, dir.path(), "P", &report, quickPolling());
    QVERIFY(run.result);
    QCOMPARE(names(report), expectedNames);
    // Each tile is announced as it starts, in order, with the tile count.
    QStringList expectedStarts;
    for (int i = 0; i < expectedNames.size(); ++i)
        expectedStarts << QStringLiteral("%1/%2 %3").arg(i + 1).arg(expectedNames.size())
                              .arg(expectedNames.at(i));
    QCOMPARE(started, expectedStarts);
    QCOMPARE(report.count(Status::Written), expectedNames.size());
    // Progress runs from 0 to the tile count and ends at the count when every tile was handled.
    QCOMPARE(run.progressMinimum, 0);
    QCOMPARE(run.progressMaximum, int(expectedNames.size()));
    QCOMPARE(run.progressValue, int(expectedNames.size()));
    QVERIFY(!host.tileModeEnabled());

    QStringList expectedFiles;
    for (const TileOutcome &o : report.outcomes()) {
        QVERIFY2(QFileInfo::exists(o.stlPath), qPrintable(o.stlPath));
        // Each STL lands in `STLs` as the tile name, an underscore and a size suffix, e.g.
        // `P_Row_1_Col_1_12x16.stl`.
        QVERIFY(o.stlPath.startsWith(dir.path() + "/STLs/" + o.name + "_"));
        expectedFiles << QFileInfo(o.stlPath).fileName();
    }
    expectedFiles.sort();
    QCOMPARE(stlFiles(dir.path()), expectedFiles);

    QImageReader diagram(dir.filePath("GridLayout.png"));
    QCOMPARE(diagram.size(), diagramSize);
}

void TestWorker::plannedJobsWriteThroughTheHost()
{
    TintavorHost host;
    host.loadImage(QSizeF(24, 16), m_image);
    QVERIFY(host.waitForMesh());
    QTemporaryDir dir;
    host.setOutputFolder(dir.path());
    host.setProjectName("P");

    QObject owner;
    const QList<IOptionsSession *> sessions =
        host.discoverSessions({"mesh.*", "output.*"}, &owner, &owner, nullptr,
                              QJsonObject{{"save_in_folder", true}}, SessionDiscoveryPolicy());
    QString error;
    // When planning yields no jobs, `error` carries the reason shown in the failure message.
    const QList<LooseJob> jobs = host.planJobs(sessions, nullptr, "GrandloomPlugin", &error);
    QVERIFY2(!jobs.isEmpty(), qPrintable(error));

    ImageTilerState state;
    prepareState(&state, m_image, Mode::ByGridCount);
    state.setCols(2);
    TileExportReport report;
    const WorkerRun run =
        runWorker(&host, &state, dir.path(), "P", &report, quickPolling(), jobs);
    QVERIFY(run.result);
    QCOMPARE(report.count(Status::Written), 2);
    // Two columns of the 24 x 16 mm image are 12 mm wide and 16 mm tall each, hence the `12x16`
    // suffix.
    QCOMPARE(stlFiles(dir.path()), (QStringList{"P_Row_1_Col_1_12x16.stl",
                                                "P_Row_1_Col_2_12x16.stl"}));
}

// A fully transparent tile is skipped before the host sees it; a tile of faint pixels
// (alpha below the printable threshold) after the host meshed it.
void TestWorker::emptyAndFlatTilesAreSkipped()
{
    QImage image = m_image;
    QPainter painter(&image);
    // Source mode replaces pixels instead of blending, so the first 40-pixel column really has
    // alpha 0 and the second alpha 60.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(0, 0, 40, 80), Qt::transparent);
    painter.fillRect(QRect(40, 0, 40, 80), QColor(200, 200, 200, 60));
    painter.end();

    TintavorHost host;
    host.loadImage(QSizeF(24, 16), m_image);
    QVERIFY(host.waitForMesh());
    ImageTilerState state;
    prepareState(&state, image, Mode::ByGridCount);
    // Three columns of the 120-pixel image are 40 pixels wide, matching the two painted
    // rectangles.
    state.setCols(3);

    // `ignoreMessage` also fails the test if the message never appears, so these lines assert that
    // each skip was logged with its reason.
    QTest::ignoreMessage(QtInfoMsg, "Grandloom: skipping empty tile QPoint(0,0) src "
                                    "QRect(0,0 40x80) reason transparent-image");
    QTest::ignoreMessage(QtInfoMsg, "Grandloom: processed tile produced no printable heights "
                                    "QPoint(1,0) src QRect(40,0 40x80)");
    QTemporaryDir dir;
    TileExportReport report;
    const WorkerRun run = runWorker(&host, &state, dir.path(), "P", &report, quickPolling());
    QVERIFY(run.result);
    // Skipped tiles still advance progress, so all three count.
    QCOMPARE(run.progressValue, 3);
    const QList<TileOutcome> outcomes = report.outcomes();
    QCOMPARE(outcomes.size(), 3);
    QCOMPARE(outcomes[0].status, Status::Skipped);
    QCOMPARE(outcomes[1].status, Status::Skipped);
    QCOMPARE(outcomes[2].status, Status::Written);
    QCOMPARE(stlFiles(dir.path()), QStringList{QFileInfo(outcomes[2].stlPath).fileName()});
}

void TestWorker::imageTilesIncludeEmptyTiles()
{
    // A fully transparent image with image parts enabled: both tiles are skipped for STL but still
    // saved as PNGs.
    QImage image(40, 20, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    FakeHost host;
    ImageTilerState state;
    state.setImage(image, false);
    state.setSplitMode(Mode::ByGridCount);
    state.setCols(2);
    state.setSaveImageParts(true);

    QTemporaryDir dir;
    TileExportReport report;
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("skipping empty tile"));
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("skipping empty tile"));
    QVERIFY(runWorker(&host, &state, dir.path(), "P", &report).result);
    QCOMPARE(QDir(dir.filePath("Image_Tiles")).entryList(QDir::Files),
             (QStringList{"P_Row_1_Col_1.png", "P_Row_1_Col_2.png"}));
    // The fake host never received an image or an event reset, so empty tiles are skipped before
    // the host is involved.
    QVERIFY(!host.calls().contains("loadImage"));
    QVERIFY(!host.calls().contains("resetEvent"));
    QCOMPARE(report.count(Status::Skipped), 2);
}

void TestWorker::unusableCutWritesNothing_data()
{
    QTest::addColumn<int>("cols");          // grid columns (0: the split lines below)
    QTest::addColumn<QList<int>>("splitsX");
    QTest::addColumn<bool>("withImage");
    QTest::newRow("no image") << 1 << QList<int>() << false;
    // 121 columns on 120 pixels leaves a column with no pixels; `10, 10` makes a zero-width
    // column, and a split at 120 makes the last column zero-width.
    QTest::newRow("more columns than pixels") << 121 << QList<int>() << true;
    QTest::newRow("duplicate split lines") << 0 << QList<int>{10, 10} << true;
    QTest::newRow("split on the edge") << 0 << QList<int>{120} << true;
}

// A cut with a tile that has no pixels of its own is refused before the worker writes or
// asks the host anything, also when a caller skipped the export's own check.
void TestWorker::unusableCutWritesNothing()
{
    QFETCH(int, cols);
    QFETCH(QList<int>, splitsX);
    QFETCH(bool, withImage);
    FakeHost host;
    ImageTilerState state;
    if (withImage)
        prepareState(&state, m_image, Mode::ByGridCount); // 120 px wide
    // Columns never go below 1; a value of 0 in the table only means that the manual splits apply.
    state.setCols(std::max(cols, 1));
    if (cols == 0) {
        state.setUseManualSplits(true);
        state.setManualVerticalSplitsPx(splitsX);
    }
    QTemporaryDir dir;
    TileExportReport report;
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Grandloom: the cut cannot be exported"));
    const WorkerRun run = runWorker(&host, &state, dir.path(), "P", &report);
    QVERIFY(!run.result);
    // The progress range was never set, no tile was reported, and the host was never called, so
    // the refusal happens before any work.
    QCOMPARE(run.progressMaximum, 0);
    QCOMPARE(report.tileCount(), 0);
    QVERIFY(host.calls().isEmpty());
    QVERIFY(stlFiles(dir.path()).isEmpty());
    QVERIFY(!QFileInfo::exists(dir.filePath("GridLayout.png")));
}

void TestWorker::timeoutsSkipTiles_data()
{
    QTest::addColumn<bool>("changeMeshId");
    QTest::addColumn<QString>("message");

    QTest::newRow("mesh id never changes")
        << false << "Grandloom: timeout waiting for mesh ID change on tile";
    QTest::newRow("mesh never ready") << true
                                      << "Grandloom: timeout waiting for mesh readiness on tile";
}

void TestWorker::timeoutsSkipTiles()
{
    QFETCH(bool, changeMeshId);
    QFETCH(QString, message);

    FakeHost host;
    // The host never becomes ready; `changeMeshId` chooses whether the run stalls on the mesh ID
    // or on readiness.
    host.changeMeshId = changeMeshId;
    host.becomeReady = false;
    // Tile mode starts enabled here; the final check shows that the worker restores it instead of
    // leaving it off.
    host.setTileModeQuietly(true);
    ImageTilerState state;
    state.setImage(m_image, false);
    state.setSplitMode(Mode::ByGridCount);
    state.setCols(2);

    // One warning per tile, for both of the two columns.
    for (const char *cell : {"QPoint(0,0)", "QPoint(1,0)"})
        QTest::ignoreMessage(QtWarningMsg, qPrintable(message + " " + cell + " - skipping"));
    QTemporaryDir dir;
    TileExportReport report;
    const WorkerRun run = runWorker(&host, &state, dir.path(), "P", &report, shortWaits());
    // Timed-out tiles are skipped, but the run itself still succeeds and counts both tiles in
    // progress.
    QVERIFY(run.result);
    QCOMPARE(run.progressValue, 2);
    QCOMPARE(report.count(Status::Skipped), 2);
    QVERIFY(stlFiles(dir.path()).isEmpty());
    QVERIFY(host.tileModeEnabled()); // given back as it was
}

void TestWorker::missingFullyLoadedEventOnlyInforms()
{
    FakeHost host;
    // Without the fully-loaded event the worker logs only an info message and still writes the
    // tile.
    host.fireFullyLoaded = false;
    ImageTilerState state;
    state.setImage(m_image, false);
    state.setSplitMode(Mode::ByGridCount);

    QTest::ignoreMessage(QtInfoMsg, "Grandloom: proceeding after mesh readiness without "
                                    "MeshFullyLoaded QPoint(0,0)");
    QTemporaryDir dir;
    TileExportReport report;
    QVERIFY(runWorker(&host, &state, dir.path(), "P", &report, shortWaits()).result);
    QCOMPARE(report.count(Status::Written), 1);
}

void TestWorker::waitsPollUpToTheirLimits_data()
{
    QTest::addColumn<int>("stall"); // 0 mesh id, 1 readiness, 2 fully-loaded event
    QTest::addColumn<int>("meshIdPolls");
    QTest::addColumn<int>("readyPolls");
    QTest::addColumn<int>("eventPolls");

    // Poll every 10 ms, limits 50 ms (mesh waits) and 30 ms (event): the mesh waits poll at
    // 0..40 and give up after the sleep that reaches the limit; the event wait also polls at
    // the limit, and once more to decide whether to say so.
    QTest::newRow("mesh id never changes") << 0 << 5 << 0 << 0;
    // For example, with 10 ms polls and a 50 ms limit the readiness wait polls at 0, 10, 20, 30
    // and 40, giving 5; the mesh ID changes at once, so the table expects 1 poll for it.
    QTest::newRow("mesh never ready") << 1 << 1 << 5 << 0;
    QTest::newRow("event never fires") << 2 << 1 << 1 << 5;
}

void TestWorker::waitsPollUpToTheirLimits()
{
    QFETCH(int, stall);
    QFETCH(int, meshIdPolls);
    QFETCH(int, readyPolls);
    QFETCH(int, eventPolls);

    FakeHost host;
    host.changeMeshId = stall != 0;
    host.becomeReady = stall != 1;
    host.fireFullyLoaded = stall != 2;
    ImageTilerState state;
    state.setImage(m_image, false);
    TileWaitConfig waits;
    waits.meshIdPollMs = waits.readyPollMs = waits.loadedPollMs = 10;
    waits.meshIdLimitMs = waits.readyLimitMs = 50;
    waits.loadedLimitMs = 30;

    // A missing event is only an info message, while the two mesh waits time out with warnings.
    QTest::ignoreMessage(stall == 2 ? QtInfoMsg : QtWarningMsg,
                         QRegularExpression("^Grandloom: (timeout|proceeding)"));
    QTemporaryDir dir;
    TileExportReport report;
    runWorker(&host, &state, dir.path(), "P", &report, waits);
    // When the mesh ID does change, the fake counts one poll more than the table's value.
    QCOMPARE(host.meshIdPolls.load(), meshIdPolls + (stall == 0 ? 0 : 1));
    QCOMPARE(host.readyPolls.load(), readyPolls);
    QCOMPARE(host.eventPolls.load(), eventPolls);
}

void TestWorker::cancellationStopsAfterFinishedTile_data()
{
    QTest::addColumn<int>("cancelAtTile");
    QTest::addColumn<bool>("transparentFirstColumn");
    QTest::addColumn<bool>("expectedResult");
    QTest::addColumn<int>("expectedOutcomes");
    QTest::addColumn<int>("expectedWritten");

    // Tile indices are 1-based here: cancelling at tile 1 stops after the first written tile with
    // one outcome. With a transparent first column, the cancel made on skipped tile 1 takes effect
    // only after tile 2 is written. Cancelling after tile 3 still turns the result false.
    QTest::newRow("after the first written tile") << 1 << false << false << 1 << 1;
    QTest::newRow("during a skipped tile: waits for the next written one")
        << 1 << true << false << 2 << 1;
    QTest::newRow("after the last tile: still reported as cancelled")
        << 3 << false << false << 3 << 3;
}

void TestWorker::cancellationStopsAfterFinishedTile()
{
    QFETCH(int, cancelAtTile);
    QFETCH(bool, transparentFirstColumn);
    QFETCH(bool, expectedResult);
    QFETCH(int, expectedOutcomes);
    QFETCH(int, expectedWritten);

    QImage image = m_image;
    if (transparentFirstColumn) {
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRect(0, 0, 40, 80), Qt::transparent);
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("skipping empty tile"));
    }
    FakeHost host;
    ImageTilerState state;
    state.setImage(image, false);
    state.setSplitMode(Mode::ByGridCount);
    state.setCols(3);

    QTemporaryDir dir;
    TileExportReport report;
    const WorkerRun run =
        runWorker(&host, &state, dir.path(), "P", &report, shortWaits(), {},
                  [cancelAtTile](QFuture<bool> &future, const TileOutcome &o) {
                      // Runs on the worker thread after each tile's outcome is recorded, using the
                      // future that `runWorker` assigned before the task could proceed.
                      if (o.index == cancelAtTile)
                          future.cancel();
                  });
    QCOMPARE(run.result, expectedResult);
    QCOMPARE(report.outcomes().size(), expectedOutcomes);
    QCOMPARE(report.count(Status::Written), expectedWritten);
    QCOMPARE(int(stlFiles(dir.path()).size()), expectedWritten);
    QCOMPARE(report.cancelled(), !expectedResult);
    // Tile mode is off at the end even when the run was cancelled.
    QVERIFY(!host.tileModeEnabled());
}

QTEST_MAIN(TestWorker)
#include "tst_worker.moc"
