/*
 * Unit tests for TileMeshStep, the per-tile meshing step. They cover the pure helpers that derive
 * a border edge mask, bevel insets, an output base path, a plan JSON object and deep-merged job
 * parameters, and they drive the run entry point against FakeHost. With jobs in RunValues, run
 * hands them to the host's plan and carries the global max level from tile to tile through that
 * shared RunValues. With the fixture, which sets no jobs, the step meshes the tile itself and
 * writes an STL or 3MF under the output folder. The last two tests compare 3MF packages byte for
 * byte between a mesh streamed in bands and the whole mesh.
 */
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QJsonArray>
#include <QPromise>
#include <QTemporaryDir>
#include <QtTest>

#include "FakeHost.h"
#include "export/PlatePackages.h"
#include "export/TileMeshStep.h"
#include "host/BorderMeshUtil.h"
#include "host/DualHeightMap.h"
#include "host/HeightMap.h"
#include "state/ImageTilerState.h"

using Mode = ImageTilerState::SplitMode;

namespace {

// Places a tile on a regular grid, with offsets equal to index times size, so tileAt(2, 1) with
// the default 40 x 30 mm lies at x 80, y 30.
GridLayout::TileInfo tileAt(int col, int row, QSizeF sizeMm = QSizeF(40, 30))
{
    GridLayout::TileInfo tile;
    tile.col = col;
    tile.row = row;
    tile.sizeMm = sizeMm;
    tile.xOffsetMm = col * sizeMm.width();
    tile.yOffsetMm = row * sizeMm.height();
    return tile;
}

QImage grey(int w, int h, int value)
{
    // An opaque image with one grey value at every pixel.
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(qRgb(value, value, value));
    return image;
}

// Triangle count of a binary STL, or -1 when the file is not consistent.
int stlTriangles(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray data = file.readAll();
    // A binary STL has an 80-byte header and a 4-byte triangle count before any facet, so anything
    // shorter cannot be one.
    if (data.size() < 84)
        return -1;
    quint32 count = 0;
    // The count is copied in host byte order from offset 80.
    memcpy(&count, data.constData() + 80, 4);
    // Each facet takes 50 bytes, so the size must match exactly: 12 triangles need 84 + 600 = 684
    // bytes, and a truncated or padded file gives -1.
    return data.size() == qsizetype(84 + 50 * qsizetype(count)) ? int(count) : -1;
}

// A meshed 6 x 4 pixel tile on a fake host, writing below a temporary output folder.
struct FallbackFixture
{
    // Owns the output folder, which is removed with the fixture, so each fixture writes into a
    // fresh place.
    QTemporaryDir dir;
    FakeHost host;
    ImageTilerState state;
    // Jobs are left empty; the tests using this fixture get fallback results and no host plan
    // calls.
    TileMeshStep::RunValues run;
    // Started in the constructor, as every test here starts its promise before calling
    // TileMeshStep::run.
    QPromise<bool> promise;

    explicit FallbackFixture(bool withStlFolder = true)
    {
        // Without the STLs folder the STL has nowhere to go, which
        // fallbackWriteFailureCountsAsFailed relies on.
        if (withStlFolder)
            QDir(dir.path()).mkdir("STLs");
        // 6 x 4 pixels of a single grey keep the fallback mesh small.
        host.setHeightMapFrom(grey(6, 4, 200));
        run.outputFolder = dir.path();
        promise.start();
    }

    // Runs one tile with progress index 1 and a fresh pipeline context each time; error receives
    // the failure text when a pointer is given.
    TileMeshStep::Result write(const GridLayout::TileInfo &tile, const QString &name,
                               QString *error = nullptr)
    {
        return TileMeshStep::run(promise, host, state, tile, 1, name,
                                 std::make_shared<PipelineContext>(), run, error);
    }
};

// Host mesh library operations in place of the one looked up by name: the host's own,
// counted, and one that refuses the builder.
std::atomic<int> recordsMade{0};

// Forwards to the host's own operation, so the records are the real ones, while counting the call.
libMesh::MeshRecords *countedRecords(const MeshBuilder *builder, int threads, QString *error)
{
    ++recordsMade;
    return TileMeshStep::hostMeshRecords()(builder, threads, error);
}

// Counts the call, then refuses with an error text and no records; the step is expected to log
// that text and build the whole mesh instead.
libMesh::MeshRecords *refusedRecords(const MeshBuilder *, int, QString *error)
{
    ++recordsMade;
    *error = QStringLiteral("the height map is gone");
    return nullptr;
}

} // namespace

class TestMeshStep : public QObject
{
    Q_OBJECT

private slots:
    void borderMask_data();
    void borderMask();
    void bevelInsets_data();
    void bevelInsets();
    void optionsKeepDefaults();
    void planObjectKeys();
    void deepMerge_data();
    void deepMerge();
    void jobsGetContextAndMergedParams();
    void levelCarriesAcrossTiles();
    void failedPlanIsReported();
    void fallbackWritesStl();
    void fallbackAddsBorder();
    void fallbackWriteFailureCountsAsFailed();
    void missingHeightMapIsReported();
    void streamedThreeMfIsTheWholeMeshs_data();
    void streamedThreeMfIsTheWholeMeshs();
    void threeMfAloneWithoutHostRecordsIsMadeWhole_data();
    void threeMfAloneWithoutHostRecordsIsMadeWhole();
};

// The rows fit these mask bits: 1 first column, 2 last column, 4 last row, 8 first row, so column
// 0, row 2 of 3x3 gives 1 + 4 = 5. Grid and piece modes mark each outer edge the tile touches when
// the host border is on. Checkerboard marks all four (15) for an inner tile with checker borders
// on, and none without them or without the host border.
void TestMeshStep::borderMask_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("hostBorder");
    QTest::addColumn<bool>("checkerBorders");
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("mask");

    const int grid = int(Mode::ByGridCount);
    const int checker = int(Mode::Checkerboard);
    QTest::newRow("border off") << grid << false << true << 0 << 0 << 1 << 1 << 0;
    QTest::newRow("single tile: every edge") << grid << true << true << 0 << 0 << 1 << 1 << 15;
    QTest::newRow("3x3 first column, last row") << grid << true << true << 0 << 2 << 3 << 3 << 5;
    QTest::newRow("3x3 top right") << grid << true << true << 2 << 0 << 3 << 3 << 10;
    QTest::newRow("3x3 inner tile") << grid << true << true << 1 << 1 << 3 << 3 << 0;
    QTest::newRow("piece mode uses the same rule")
        << int(Mode::ByPieceSize) << true << true << 1 << 0 << 2 << 1 << 14;
    QTest::newRow("checkerboard with borders") << checker << true << true << 1 << 1 << 3 << 3
                                               << 15;
    QTest::newRow("checkerboard without borders")
        << checker << true << false << 0 << 0 << 3 << 3 << 0;
    QTest::newRow("checkerboard, host border off") << checker << false << true << 0 << 0 << 1
                                                   << 1 << 0;
}

void TestMeshStep::borderMask()
{
    QFETCH(int, mode);
    QFETCH(bool, hostBorder);
    QFETCH(bool, checkerBorders);
    QFETCH(int, col);
    QFETCH(int, row);
    QFETCH(int, cols);
    QFETCH(int, rows);
    QFETCH(int, mask);

    ImageTilerState state;
    state.setSplitMode(Mode(mode));
    state.setCheckerBordersEnabled(checkerBorders);
    QCOMPARE(TileMeshStep::borderEdgeMask(state, hostBorder, tileAt(col, row), cols, rows), mask);
}

// Insets are negative toward a right or lower neighbour and positive toward a left or upper one,
// by the bevel units; an edge with no neighbour stays 0. For example, the inner tile of 3x3 gets
// {2.5, -2.5, -2.5, 2.5}, while checkerboard or bevel off gives none.
void TestMeshStep::bevelInsets_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("bevelOn");
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("rows");
    // left, right, below, above
    QTest::addColumn<QList<float>>("insets");

    const int grid = int(Mode::ByGridCount);
    const float b = 2.5f;
    QTest::newRow("single tile: no neighbour") << grid << true << 0 << 0 << 1 << 1
                                               << QList<float>{0, 0, 0, 0};
    QTest::newRow("top left of 3x2") << grid << true << 0 << 0 << 3 << 2
                                     << QList<float>{0, -b, -b, 0};
    QTest::newRow("inner of 3x3") << grid << true << 1 << 1 << 3 << 3
                                  << QList<float>{b, -b, -b, b};
    QTest::newRow("bottom right of 3x3") << grid << true << 2 << 2 << 3 << 3
                                         << QList<float>{b, 0, 0, b};
    QTest::newRow("piece mode bevels too") << int(Mode::ByPieceSize) << true << 1 << 0 << 2 << 1
                                           << QList<float>{b, 0, 0, 0};
    QTest::newRow("bevel off") << grid << false << 1 << 1 << 3 << 3
                               << QList<float>{0, 0, 0, 0};
    QTest::newRow("checkerboard never bevels") << int(Mode::Checkerboard) << true << 1 << 1 << 3
                                               << 3 << QList<float>{0, 0, 0, 0};
}

void TestMeshStep::bevelInsets()
{
    QFETCH(int, mode);
    QFETCH(bool, bevelOn);
    QFETCH(int, col);
    QFETCH(int, row);
    QFETCH(int, cols);
    QFETCH(int, rows);
    QFETCH(QList<float>, insets);

    ImageTilerState state;
    state.setSplitMode(Mode(mode));
    state.setBevelEnabled(bevelOn);
    state.setBevelUnits(2.5);
    const MeshBuilder::Options o =
        TileMeshStep::meshOptions(state, tileAt(col, row), cols, rows, 0.7f);
    QCOMPARE((QList<float>{o.insetLeft, o.insetRight, o.insetBelow, o.insetAbove}), insets);
    // The scalar argument is passed into the options unchanged.
    QCOMPARE(o.optionsScalar, 0.7f);
}

// The fields meshOptions does not derive from the state must keep the values of a
// default-constructed Options.
void TestMeshStep::optionsKeepDefaults()
{
    ImageTilerState state;
    const MeshBuilder::Options o = TileMeshStep::meshOptions(state, tileAt(1, 1), 3, 3, 0.5f);
    const MeshBuilder::Options d;
    QCOMPARE(o.invertY, d.invertY);
    QCOMPARE(o.buildTop, d.buildTop);
    QCOMPARE(o.buildWalls, d.buildWalls);
    QCOMPARE(o.buildBottom, d.buildBottom);
    QCOMPARE(o.mergeFlatRuns, d.mergeFlatRuns);
    QCOMPARE(o.epsilon, d.epsilon);
    QCOMPARE(o.threads, d.threads);
}

void TestMeshStep::planObjectKeys()
{
    // 200.4 x 149.6 mm rounds to 200x150 in the name; the offsets set below play no part in the
    // path.
    GridLayout::TileInfo tile = tileAt(2, 0, QSizeF(200.4, 149.6));
    tile.xOffsetMm = 400.8;
    tile.yOffsetMm = 150;
    const QString base = TileMeshStep::outputBasePath(QStringLiteral("/out"),
                                                      QStringLiteral("Cat_Row_1_Col_3"), tile);
    QCOMPARE(base, QStringLiteral("/out/STLs/Cat_Row_1_Col_3_200x150"));

    // The largest quint64 must come back as a decimal string, since a JSON number is a double and
    // could not hold it exactly.
    const QJsonObject plan =
        TileMeshStep::planObject(Q_UINT64_C(18446744073709551615), tile, base, 10);
    // keys() is sorted, so this asserts exactly these five keys and no others.
    QCOMPARE(plan.keys(), (QStringList{"border_edges", "meshId", "output_file", "x_offset",
                                       "y_offset"}));
    QVERIFY(plan.value("meshId").isString());
    QCOMPARE(plan.value("meshId").toString(), QStringLiteral("18446744073709551615"));
    QCOMPARE(plan.value("x_offset").toDouble(), 400.8);
    QCOMPARE(plan.value("y_offset").toDouble(), 150.0);
    QCOMPARE(plan.value("output_file").toString(), base);
    QCOMPARE(plan.value("border_edges").toInt(), 10);
}

// The overlay wins, except where both sides hold objects, which are merged key by key recursively;
// arrays and mismatched types are replaced whole.
void TestMeshStep::deepMerge_data()
{
    QTest::addColumn<QJsonObject>("base");
    QTest::addColumn<QJsonObject>("overlay");
    QTest::addColumn<QJsonObject>("merged");

    QTest::newRow("scalars replace, others stay")
        << QJsonObject{{"x_offset", 1}, {"quality", "high"}}
        << QJsonObject{{"x_offset", 5.5}, {"meshId", "7"}}
        << QJsonObject{{"x_offset", 5.5}, {"quality", "high"}, {"meshId", "7"}};
    QTest::newRow("objects merge key by key")
        << QJsonObject{{"opts", QJsonObject{{"a", 1}, {"b", QJsonObject{{"c", 1}, {"d", 2}}}}}}
        << QJsonObject{{"opts", QJsonObject{{"b", QJsonObject{{"d", 3}}}, {"e", 4}}}}
        << QJsonObject{{"opts", QJsonObject{{"a", 1}, {"b", QJsonObject{{"c", 1}, {"d", 3}}},
                                            {"e", 4}}}};
    QTest::newRow("arrays are replaced")
        << QJsonObject{{"list", QJsonArray{1, 2, 3}}} << QJsonObject{{"list", QJsonArray{9}}}
        << QJsonObject{{"list", QJsonArray{9}}};
    QTest::newRow("object meets string: replaced")
        << QJsonObject{{"output_file", QJsonObject{{"dir", "/tmp"}}}}
        << QJsonObject{{"output_file", "/out/STLs/a"}}
        << QJsonObject{{"output_file", "/out/STLs/a"}};
    QTest::newRow("string meets object: replaced")
        << QJsonObject{{"k", "text"}} << QJsonObject{{"k", QJsonObject{{"a", 1}}}}
        << QJsonObject{{"k", QJsonObject{{"a", 1}}}};
    QTest::newRow("empty overlay") << QJsonObject{{"a", 1}} << QJsonObject()
                                   << QJsonObject{{"a", 1}};
}

void TestMeshStep::deepMerge()
{
    QFETCH(QJsonObject, base);
    QFETCH(QJsonObject, overlay);
    QFETCH(QJsonObject, merged);
    QCOMPARE(TileMeshStep::deepMerge(base, overlay), merged);
}

// Each template job gets the shared context, and its params are deep-merged with the plan, plan
// values winning. Job a's output_file object becomes the plan's string while binary stays; job b,
// with no params, ends with the plan alone.
void TestMeshStep::jobsGetContextAndMergedParams()
{
    LooseJob a;
    a.name = QStringLiteral("stl.write");
    a.params = QJsonObject{{"binary", true}, {"output_file", QJsonObject{{"x", 1}}}};
    LooseJob b;
    b.name = QStringLiteral("png.write");
    const auto context = std::make_shared<PipelineContext>();
    const QJsonObject plan{{"output_file", "/o/STLs/t"}, {"meshId", "3"}};

    const QList<LooseJob> jobs = TileMeshStep::tileJobs({a, b}, context, plan);
    QCOMPARE(jobs.size(), 2);
    QCOMPARE(jobs[0].name, QStringLiteral("stl.write"));
    QCOMPARE(jobs[0].context, context);
    QCOMPARE(jobs[1].context, context);
    QCOMPARE(jobs[0].params,
             (QJsonObject{{"binary", true}, {"output_file", "/o/STLs/t"}, {"meshId", "3"}}));
    QCOMPARE(jobs[1].params, plan);
}

// Each tile's plan sees the level that earlier plans established; a report of 0, a negative
// value, the same value or none leaves it alone.
void TestMeshStep::levelCarriesAcrossTiles()
{
    FakeHost host;
    host.setHeightMapFrom(grey(4, 3, 128));
    // Call i reports reports[i]. 12 raises 10 to 12; then 0, -3, none and 12 again leave it; 15
    // raises it; the final none keeps 15.
    const QList<QVariant> reports{QVariant(12), QVariant(0), QVariant(-3), QVariant(),
                                  QVariant(12), QVariant(15), QVariant()};
    // The fake host answers each plan call with the report for its call number; value() gives an
    // empty QVariant past the end.
    host.reportedLevel = [&reports](int call) { return reports.value(call); };

    ImageTilerState state;
    TileMeshStep::RunValues run;
    run.globalMaxLevel = 10;
    run.cols = 7;
    // lastMeshId becomes the meshId string of every tile's plan.
    run.lastMeshId = 42;
    // The folder is never created: with jobs, only the path reaches the plan params.
    run.outputFolder = QStringLiteral("/nowhere");
    LooseJob job;
    job.name = QStringLiteral("stl.write");
    run.jobs = {job};

    QPromise<bool> promise;
    promise.start();
    // Progress index i + 1 is passed each time, so the last run leaves progress at 7.
    for (int i = 0; i < reports.size(); ++i) {
        const auto context = std::make_shared<PipelineContext>();
        const auto result = TileMeshStep::run(promise, host, state, tileAt(i, 0), i + 1,
                                              QStringLiteral("T_%1").arg(i), context, run);
        QCOMPARE(result, TileMeshStep::Result::PlanRan);
    }
    QCOMPARE(promise.future().progressValue(), int(reports.size()));

    const QList<FakeHost::PlanCall> calls = host.planCalls();
    QCOMPARE(calls.size(), reports.size());
    // Each plan sees the level as it stood before its own report: call 1 sees the 12 from call 0,
    // and call 6 sees the 15 from call 5. Only the first call sees an unadjusted level.
    const QList<int> seenLevels{10, 12, 12, 12, 12, 12, 15};
    const QList<bool> seenAdjusted{false, true, true, true, true, true, true};
    for (int i = 0; i < calls.size(); ++i) {
        // Both values must reach the plan typed as int and bool, not as some other variant type.
        QCOMPARE(calls[i].globalMaxLevel.typeId(), QMetaType::Int);
        QCOMPARE(calls[i].globalMaxLevel.toInt(), seenLevels[i]);
        QCOMPARE(calls[i].globalMaxLevelAdjusted.typeId(), QMetaType::Bool);
        QCOMPARE(calls[i].globalMaxLevelAdjusted.toBool(), seenAdjusted[i]);
        QVERIFY(calls[i].hadHeightMap);
        // The bevel toward each neighbour travels on the context: left, right, below, above.
        const QVariantList insets{i > 0 ? 1.5f : 0.0f, i < 6 ? -1.5f : 0.0f, 0.0f, 0.0f};
        QCOMPARE(calls[i].bevelInsets.toList(), insets);
        const QJsonObject params = calls[i].jobs.value(0).params;
        QCOMPARE(params.value("meshId").toString(), QStringLiteral("42"));
        QCOMPARE(params.value("output_file").toString(),
                 QStringLiteral("/nowhere/STLs/T_%1_40x30").arg(i));
        QCOMPARE(params.value("x_offset").toDouble(), i * 40.0);
    }
    // RunValues keeps the final level for any following tile and also records it as the adjusted
    // level.
    QCOMPARE(run.globalMaxLevel, 15);
    QCOMPARE(run.adjustedLevel, 15);
}

void TestMeshStep::failedPlanIsReported()
{
    FakeHost host;
    host.setHeightMapFrom(grey(4, 3, 128));
    // The plan fails while a level of 30 is still reported.
    host.planSucceeds = false;
    ImageTilerState state;
    TileMeshStep::RunValues run;
    run.globalMaxLevel = 9;
    run.jobs = {LooseJob()};
    host.reportedLevel = [](int) { return QVariant(30); };

    QPromise<bool> promise;
    promise.start();
    QString error;
    QTest::ignoreMessage(QtWarningMsg,
                         "Grandloom: Failed to run plan with Error: disk full");
    const auto result = TileMeshStep::run(promise, host, state, tileAt(0, 0), 1,
                                          QStringLiteral("T"),
                                          std::make_shared<PipelineContext>(), run, &error);
    QCOMPARE(result, TileMeshStep::Result::PlanFailed);
    QVERIFY(!TileMeshStep::succeeded(result));
    QCOMPARE(error, QStringLiteral("disk full"));
    // A failed plan's report is not taken, so the level stays 9.
    QCOMPARE(run.globalMaxLevel, 9);
}

void TestMeshStep::fallbackWritesStl()
{
    FallbackFixture f;
    // 1.2 x 0.8 mm rounds to 1x1 in the file name.
    const auto result = f.write(tileAt(0, 0, QSizeF(1.2, 0.8)), "Cat_Row_1_Col_1");
    QCOMPARE(result, TileMeshStep::Result::FallbackWritten);
    // No jobs, so the host plan is never called and the step writes the STL itself.
    QVERIFY(f.host.planCalls().isEmpty());
    const int triangles = stlTriangles(f.dir.filePath("STLs/Cat_Row_1_Col_1_1x1.stl"));
    // A closed solid needs at least 12 triangles, and -1 would mean an inconsistent file.
    QVERIFY2(triangles >= 12, qPrintable(QString::number(triangles)));
}

void TestMeshStep::fallbackAddsBorder()
{
    FallbackFixture f;
    // Both writes share one fixture and folder; only the host's border flag changes between them.
    const auto write = [&f](bool border, const QString &name) {
        f.host.border = border;
        f.write(tileAt(0, 0), name);
        return stlTriangles(f.dir.filePath("STLs/" + name + "_40x30.stl"));
    };
    const int plain = write(false, "plain");
    const int framed = write(true, "framed");
    QVERIFY(plain > 0);
    // The border frame must add triangles to the same tile.
    QVERIFY2(framed > plain, qPrintable(QStringLiteral("%1 vs %2").arg(framed).arg(plain)));
}

// A tile whose STL could not be written must not pass for a written one.
void TestMeshStep::fallbackWriteFailureCountsAsFailed()
{
    FallbackFixture f(false); // no STLs folder to write into
    QString error;
    // The warning names the STL path that could not be written.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Grandloom: failed to write STL .*/STLs/"
                                            "T_40x30\\.stl"));
    const auto result = f.write(tileAt(0, 0), "T", &error);
    // A write failure is its own result, not FallbackWritten, and it carries an error text.
    QCOMPARE(result, TileMeshStep::Result::FallbackFailed);
    QVERIFY(!TileMeshStep::succeeded(result));
    QVERIFY(!error.isEmpty());
}

void TestMeshStep::missingHeightMapIsReported()
{
    FakeHost host;
    // With no height map the step stops before any plan and logs a warning.
    host.clearHeightMap();
    ImageTilerState state;
    TileMeshStep::RunValues run;
    run.jobs = {LooseJob()};

    QPromise<bool> promise;
    promise.start();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Grandloom: no height map for tile"));
    const auto result = TileMeshStep::run(promise, host, state, tileAt(0, 0), 3,
                                          QStringLiteral("T"),
                                          std::make_shared<PipelineContext>(), run);
    QCOMPARE(result, TileMeshStep::Result::NoHeightMap);
    QVERIFY(host.planCalls().isEmpty());
    // Progress still advances to this tile's index, 3.
    QCOMPARE(promise.future().progressValue(), 3);
}


void TestMeshStep::streamedThreeMfIsTheWholeMeshs_data()
{
    // flat repeats a few grey levels to give level areas; the other rows vary per pixel.
    QTest::addColumn<bool>("flat");
    QTest::addColumn<int>("threads");
    QTest::newRow("noisy, bevels, frame, 1 thread") << false << 1;
    QTest::newRow("noisy, bevels, frame, 3 threads") << false << 3;
    QTest::newRow("level areas, 8 threads") << true << 8;
}

// A tile wanted as 3MF alone is written from the host's mesh made band by band; its package
// is byte for byte the one the whole mesh gives, on any number of threads.
void TestMeshStep::streamedThreeMfIsTheWholeMeshs()
{
    QFETCH(bool, flat);
    QFETCH(int, threads);
    // Large enough for many bands and many 3MF chunks; holes and a diagonal pinch.
    const int w = 300, h = 250;
    // Flat images step through seven greys, 40 to 220 in steps of 30, in a diagonal pattern; noisy
    // ones range from 40 to 239.
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int grey = flat ? 40 + ((x / 4 + y / 3) % 7) * 30
                                  : 40 + int((uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u)
                                             % 200);
            image.setPixel(x, y, qRgba(grey, grey, grey, 255));
        }
    }
    // A 40 x 30 pixel transparent hole; the two single pixels after it touch its lower right
    // corner and each other only diagonally.
    for (int y = 100; y < 130; ++y)
        for (int x = 50; x < 90; ++x)
            image.setPixel(x, y, qRgba(0, 0, 0, 0));
    image.setPixel(90, 130, qRgba(0, 0, 0, 0));
    image.setPixel(91, 131, qRgba(0, 0, 0, 0));
    const std::shared_ptr<HeightMap> map = HeightMap::fromImage(image, ReliefSettings());
    MeshBuilder::Options options;
    options.threads = threads;
    options.insetLeft = 2;
    options.insetAbove = 1.5f;
    const MeshBuilder builder(map->getDualHeightMapForLayer(0), 10.f, 20.f, 0.2f, 0.25f, 0,
                              options);
    const libMesh::Mesh frame = libMesh::BorderMeshUtil::generateRectPartial(
        60.f, 62.5f, 3.f, 2.f, uint8_t(libMesh::BorderMeshUtil::Left), 10.f, 20.f);

    // The streamed source yields the builder's mesh and then the frame, so the frame is appended
    // to the whole mesh before counts are compared.
    libMesh::Mesh whole = builder.generateMesh();
    QVERIFY(whole.triangleCount() > 2 * 32768); // several chunks
    whole.append(frame);
    const std::unique_ptr<ThreeMf::MeshSource> streamed =
        TileMeshStep::streamedMesh(builder, frame, threads);
    QVERIFY(streamed);
    QCOMPARE(streamed->vertexCount(), uint64_t(whole.vertexCount()));
    QCOMPARE(streamed->triangleCount(), uint64_t(whole.triangleCount()));

    QTemporaryDir dir;
    const ThreeMf::PrintSetup setup;
    const QList<ThreeMf::ColourChange> changes{{1.0, "#FF0000", "Red"}};
    QString error;
    // The whole mesh goes in as vertex and index arrays and the streamed one through its
    // MeshSource, with the same name, colour changes and setup.
    QVERIFY2(ThreeMf::writePart(dir.filePath("whole.3mf"), {&whole.vertices, &whole.indices},
                                "Tile", changes, setup, &error),
             qPrintable(error));
    QVERIFY2(ThreeMf::writePart(dir.filePath("streamed.3mf"), *streamed, "Tile", changes, setup,
                                &error),
             qPrintable(error));
    QFile a(dir.filePath("whole.3mf")), b(dir.filePath("streamed.3mf"));
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QVERIFY(a.size() > 100000);
    // The bytes must be identical, not merely the counts.
    QVERIFY(a.readAll() == b.readAll());

    // A range past the end is refused; the package fails instead of holding garbage.
    std::vector<float> out(3);
    // One vertex starting at vertexCount is out of range and must return false.
    QVERIFY(!streamed->vertices(streamed->vertexCount(), 1, out.data()));
}

void TestMeshStep::threeMfAloneWithoutHostRecordsIsMadeWhole_data()
{
    QTest::addColumn<bool>("refuses"); // the operation is there but makes no records
    QTest::newRow("no such operation") << false;
    QTest::newRow("the operation refuses the builder") << true;
}

// A tile wanted as 3MF alone is streamed where the host's mesh library hands its mesh out in
// ranges; where it cannot, the whole mesh is made instead, and the tile's package and its
// plate in the plate package are byte for byte those of the streamed tile.
void TestMeshStep::threeMfAloneWithoutHostRecordsIsMadeWhole()
{
    QFETCH(bool, refuses);
    // The host's own records operation must exist, or there is nothing to stream from.
    QVERIFY(TileMeshStep::hostMeshRecords());
    // Noisy enough for many 3MF chunks, framed on its outer edges.
    QImage image(240, 180, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int grey = 40 + int((uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u) % 200);
            image.setPixel(x, y, qRgba(grey, grey, grey, 255));
        }
    const GridLayout::TileInfo tile = tileAt(0, 0, QSizeF(48, 36));
    // Runs one 48 x 36 mm tile as 3MF only into its own folder, with the given records operation
    // and a one-plate project package. It fills the tile and plate package bytes and is true only
    // if the run fell back, the plates had no failures, both files open and no STL was written.
    const auto write = [&](libMesh::MeshRecordsFunction records, const QString &folder,
                           QByteArray *threeMf, QByteArray *plates) {
        FallbackFixture f;
        f.host.border = true;
        f.host.setHeightMapFrom(image);
        f.state.setOutputFormat(ImageTilerState::OutputFormat::ThreeMf);
        const QString out = f.dir.filePath(folder);
        QDir().mkpath(out + "/3MFs");
        f.run.outputFolder = out;
        f.run.meshRecords = records;
        f.run.projectPackage = std::make_shared<PlatePackages::Writer>(
            ThreeMf::PrintSetup(), QStringLiteral("#202020"), out, QStringLiteral("P"), 1);
        // Reset so each run's count covers that run alone.
        recordsMade = 0;
        const auto result = f.write(tile, "P_Tile_1");
        // finish() completes the plate package; an empty written list gives an empty path, which
        // then fails to open.
        const PlatePackages::Writer::Outcome plateOutcome = f.run.projectPackage->finish();
        QFile a(out + "/3MFs/P_Tile_1_48x36.3mf"), b(plateOutcome.written.value(0));
        if (result != TileMeshStep::Result::FallbackWritten || !plateOutcome.failures.isEmpty()
            || !a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly))
            return false;
        *threeMf = a.readAll();
        *plates = b.readAll();
        return !QFileInfo::exists(out + "/STLs/P_Tile_1_48x36.stl");
    };
    QByteArray streamedThreeMf, streamedPlates, wholeThreeMf, wholePlates;
    QVERIFY(write(countedRecords, "streamed", &streamedThreeMf, &streamedPlates));
    // The streamed run asks the records operation exactly once.
    QCOMPARE(recordsMade.load(), 1);
    if (refuses)
        QTest::ignoreMessage(QtWarningMsg,
                             "Grandloom: the host cannot hand out the mesh - the height map is "
                             "gone");
    // With no operation, or one that refuses, the whole mesh is built instead; refusedRecords is
    // still called once.
    QVERIFY(write(refuses ? refusedRecords : nullptr, "whole", &wholeThreeMf, &wholePlates));
    QCOMPARE(recordsMade.load(), refuses ? 1 : 0);
    QVERIFY(streamedThreeMf.size() > 100000);
    // Falling back to the whole mesh gives the same bytes as streaming, for the tile and for its
    // plate.
    QVERIFY(wholeThreeMf == streamedThreeMf);
    QVERIFY(wholePlates == streamedPlates);
}

QTEST_GUILESS_MAIN(TestMeshStep)
#include "tst_meshstep.moc"
