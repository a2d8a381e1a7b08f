// The filament estimate: band volumes of a relief tile against the mesh the tile is printed
// from, the fast per-cut sums against the pixel-by-pixel ones, and the per-tile figures.

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <cmath>

#include "MeshChecks.h"
#include "export/FilamentEstimate.h"
#include "export/TileMeshStep.h"
#include "geometry/FilamentUsage.h"
#include "geometry/FilamentVolume.h"
#include "host/BorderMeshUtil.h"
#include "host/DualHeightMap.h"
#include "host/HeightMap.h"
#include "host/MeshBuilder.h"
#include "state/ImageTilerState.h"

namespace {

using FilamentVolume::Relief;
using FilamentVolume::TileShape;

constexpr double Base = 0.6;
constexpr double Layer = 0.08;

Relief reliefOf(int w, int h, std::vector<uint16_t> levels)
{
    Relief r;
    r.width = w;
    r.height = h;
    r.levels = std::make_shared<const std::vector<uint16_t>>(std::move(levels));
    r.baseMm = Base;
    r.layerMm = Layer;
    return r;
}

// Levels 1..maxLevel, with about `holes` of the pixels transparent.
std::vector<uint16_t> noise(int w, int h, int maxLevel, double holes, quint32 seed)
{
    QRandomGenerator rng(seed);
    std::vector<uint16_t> levels(size_t(w) * size_t(h));
    for (uint16_t &l : levels)
        l = rng.generateDouble() < holes ? 0 : uint16_t(1 + rng.bounded(maxLevel));
    return levels;
}

// Floors of filaments starting at these levels.
std::vector<double> floorsFor(const QList<int> &starts)
{
    QList<FilamentUsage::Spool> spools;
    for (int s : starts)
        spools.append({QStringLiteral("F%1").arg(s), QStringLiteral("#000000"), s, 1.24});
    return FilamentUsage::bandFloors(spools, Base, Layer);
}

// What a slicer prints below height `floor` (a layer boundary) of the mesh: every layer (0.2 mm
// first, then 0.08 mm) is the area of the top that stands above the layer's middle, the layer
// thick. The area is measured on the mesh's upward faces, each cut into n x n small triangles
// whose centres are tested; walls add nothing seen from above.
double layeredBelow(const libMesh::Mesh &mesh, double floor, int n = 16)
{
    double sum = 0;
    for (int k = 1;; ++k) {
        const double top = k == 1 ? 0.2 : 0.2 + (k - 1) * Layer;
        if (top > floor + 1e-9)
            break;
        const double middle = k == 1 ? 0.1 : 0.2 + (k - 1.5) * Layer;
        const double thickness = k == 1 ? 0.2 : Layer;
        double area = 0;
        for (size_t i = 0; i < mesh.indices.size(); i += 3) {
            double p[3][3];
            for (int v = 0; v < 3; ++v)
                for (int c = 0; c < 3; ++c)
                    p[v][c] = mesh.vertices[size_t(mesh.indices[i + size_t(v)]) * 3 + size_t(c)];
            const double a = 0.5 * ((p[1][0] - p[0][0]) * (p[2][1] - p[0][1])
                                    - (p[2][0] - p[0][0]) * (p[1][1] - p[0][1]));
            if (a <= 1e-12)
                continue;
            if (std::min({p[0][2], p[1][2], p[2][2]}) > middle) {
                area += a;
                continue;
            }
            if (std::max({p[0][2], p[1][2], p[2][2]}) <= middle)
                continue;
            int above = 0;
            for (int u = 0; u < n; ++u) {
                for (int w = 0; u + w < n; ++w) {
                    const auto z = [&](double s, double t) {
                        return (1.0 - s - t) * p[0][2] + s * p[1][2] + t * p[2][2];
                    };
                    above += z((u + 1.0 / 3) / n, (w + 1.0 / 3) / n) > middle;
                    if (u + w < n - 1)
                        above += z((u + 2.0 / 3) / n, (w + 2.0 / 3) / n) > middle;
                }
            }
            area += a * above / (double(n) * n);
        }
        sum += area * thickness;
    }
    return sum;
}

using MeshChecks::signedVolume;

} // namespace

class TestFilamentUsage : public QObject
{
    Q_OBJECT

private slots:
    void bandsMatchTheMesh_data();
    void bandsMatchTheMesh();
    void cutSumsMatchPixelByPixel();
    void streamedSumsMatchTheTable_data();
    void streamedSumsMatchTheTable();
    void frameMatchesTheBorderMesh();
    void tileShapesFollowTheMeshStep();
    void tilesSwapOnlyToFilamentsTheyReach();
    void gramsMetresAndPurge();
    void csvRowsAddUpToTotals();
    void unusableInputGivesNothing();
};

void TestFilamentUsage::bandsMatchTheMesh_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<double>("holes");
    QTest::addColumn<QList<double>>("insets"); // left, right, below, above (px)
    QTest::addColumn<double>("pixelW");
    QTest::addColumn<double>("pixelH");

    const QList<double> none{0, 0, 0, 0};
    QTest::newRow("one pixel") << 1 << 1 << 0.0 << none << 0.2 << 0.2;
    QTest::newRow("noise") << 13 << 9 << 0.0 << none << 0.2 << 0.2;
    QTest::newRow("holes and diagonal pinches") << 14 << 11 << 0.35 << none << 0.2 << 0.2;
    QTest::newRow("bevels toward four neighbours")
        << 16 << 12 << 0.1 << QList<double>{2.5, -1.5, -3, 1} << 0.2 << 0.2;
    QTest::newRow("stretched pixels") << 10 << 7 << 0.1 << QList<double>{0, -2, 0, 0} << 0.25
                                      << 0.19;
}

void TestFilamentUsage::bandsMatchTheMesh()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(double, holes);
    QFETCH(QList<double>, insets);
    QFETCH(double, pixelW);
    QFETCH(double, pixelH);

    // Smooth regions (merged in the mesh) beside noisy ones.
    std::vector<uint16_t> levels = noise(w, h, 25, holes, quint32(w * 31 + h));
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x)
            levels[size_t(y * w + x)] = 9;
    const Relief relief = reliefOf(w, h, levels);
    ReliefSettings settings;
    settings.baseMm = Base;
    settings.layerMm = Layer;
    HeightMap map(w, h, levels, settings);
    MeshBuilder::Options options;
    options.insetLeft = float(insets[0]);
    options.insetRight = float(insets[1]);
    options.insetBelow = float(insets[2]);
    options.insetAbove = float(insets[3]);
    const MeshBuilder builder(map.getDualHeightMapForLayer(0), 3.0f, 5.0f, float(pixelW),
                              float(pixelH), float(Layer), options);
    const libMesh::Mesh mesh = builder.generateMesh();
    QVERIFY(!mesh.indices.empty());

    TileShape tile;
    tile.rectPx = QRect(0, 0, w, h);
    tile.pixelWidthMm = pixelW;
    tile.pixelHeightMm = pixelH;
    tile.bevelLeftPx = insets[0];
    tile.bevelRightPx = insets[1];
    tile.bevelBelowPx = insets[2];
    tile.bevelAbovePx = insets[3];
    const std::vector<double> floors = floorsFor({1, 4, 11, 19});
    const FilamentVolume::TileVolumes v = FilamentVolume::reliefVolumes(relief, tile, floors);
    QCOMPARE(v.bandsMm3.size(), floors.size());

    // Below each floor, and in all: what the layers of the mesh take, measured numerically.
    // The layers stay within a layer's thickness of the solid itself.
    double total = 0;
    for (double b : v.bandsMm3)
        total += b;
    const double meshVolume = signedVolume(mesh);
    QVERIFY2(std::abs(total - meshVolume) < Layer * w * h * pixelW * pixelH,
             qPrintable(QStringLiteral("%1 vs mesh %2").arg(total).arg(meshVolume)));
    std::vector<double> checks(floors.begin() + 1, floors.end());
    checks.push_back(Base + 25 * Layer);
    double below = 0;
    for (size_t k = 1; k <= checks.size(); ++k) {
        below += v.bandsMm3[k - 1];
        const double expected = layeredBelow(mesh, checks[k - 1]);
        QVERIFY2(std::abs(below - expected) < 3e-3 * meshVolume,
                 qPrintable(QStringLiteral("below %1 mm: %2 vs mesh %3")
                                .arg(checks[k - 1]).arg(below).arg(expected)));
    }
}

// Tiles of every size and bevel over a w x h image, some reaching past the image, and one
// tile of the whole image.
std::vector<TileShape> randomShapes(int w, int h)
{
    QRandomGenerator rng(11);
    std::vector<TileShape> shapes;
    for (int i = 0; i < 300; ++i) {
        TileShape s;
        const int x = rng.bounded(-3, w), y = rng.bounded(-3, h);
        s.rectPx = QRect(x, y, 1 + rng.bounded(w - std::max(x, 0) + 2),
                         1 + rng.bounded(h - std::max(y, 0) + 2));
        s.pixelWidthMm = 0.1 + rng.generateDouble() * 0.3;
        s.pixelHeightMm = 0.1 + rng.generateDouble() * 0.3;
        const double bevels[] = {0, 0, 1, 1.5, 4.25, 9};
        s.bevelLeftPx = bevels[rng.bounded(6)];
        s.bevelRightPx = -bevels[rng.bounded(6)];
        s.bevelAbovePx = bevels[rng.bounded(6)];
        s.bevelBelowPx = -bevels[rng.bounded(6)];
        shapes.push_back(s);
    }
    shapes.push_back({QRect(0, 0, w, h), 0.2, 0.2, 0, 0, 0, 0, 0, 0, 0});
    return shapes;
}

void TestFilamentUsage::cutSumsMatchPixelByPixel()
{
    // An image whose size is no multiple of the blocks.
    const int w = 103, h = 77;
    const Relief relief = reliefOf(w, h, noise(w, h, 25, 0.15, 7));
    const std::vector<double> floors = floorsFor({1, 6, 13, 21});
    const FilamentVolume::Table table(relief, floors, 3);
    QVERIFY(!table.isNull());
    const std::vector<TileShape> shapes = randomShapes(w, h);
    const std::vector<FilamentVolume::TileVolumes> fast = table.tiles(shapes, 4);
    for (size_t i = 0; i < shapes.size(); ++i) {
        const FilamentVolume::TileVolumes slow =
            FilamentVolume::reliefVolumes(relief, shapes[i], floors);
        QCOMPARE(fast[i].maxLevel, slow.maxLevel);
        double scale = 1e-9;
        for (double b : slow.bandsMm3)
            scale += b;
        for (size_t k = 0; k < floors.size(); ++k)
            QVERIFY2(std::abs(fast[i].bandsMm3[k] - slow.bandsMm3[k]) < 1e-9 * scale,
                     qPrintable(QStringLiteral("tile %1 band %2: %3 vs %4")
                                    .arg(i).arg(k).arg(fast[i].bandsMm3[k])
                                    .arg(slow.bandsMm3[k])));
    }
}

void TestFilamentUsage::streamedSumsMatchTheTable_data()
{
    QTest::addColumn<int>("bandRows");
    QTest::addColumn<int>("threads");
    QTest::newRow("one band") << 1000 << 8;
    QTest::newRow("bands of one block row") << 4 << 1;
    QTest::newRow("bands of 9 rows, 3 threads") << 9 << 3;
    QTest::newRow("bands of 32 rows, 8 threads") << 32 << 8;
}

void TestFilamentUsage::streamedSumsMatchTheTable()
{
    // The export reads the relief band by band; its figures are the dialog's to the last bit.
    QFETCH(int, bandRows);
    QFETCH(int, threads);
    const int w = 103, h = 77;
    const Relief relief = reliefOf(w, h, noise(w, h, 25, 0.15, 7));
    const std::vector<double> floors = floorsFor({1, 6, 13, 21});
    std::vector<TileShape> shapes = randomShapes(w, h);
    shapes.push_back({QRect(-5, -5, 3, 3), 0.2, 0.2, 0, 0, 0, 0, 0, 0, 0}); // off the image
    shapes.push_back({QRect(0, 0, 0, 5), 0.2, 0.2, 0, 0, 0, 0, 0, 0, 0});   // unusable
    const std::vector<FilamentVolume::TileVolumes> table =
        FilamentVolume::Table(relief, floors, threads).tiles(shapes, threads);
    Relief streamed = relief;
    streamed.levels = nullptr;
    int rowsRead = 0;
    const std::vector<FilamentVolume::TileVolumes> got = FilamentVolume::streamTiles(
        streamed,
        [&](int first, int count, uint16_t *out) {
            QVERIFY(first >= 0 && count > 0 && first + count <= h);
            std::copy_n(relief.levels->begin() + first * w, count * w, out);
            rowsRead += count; // counted only on one thread
        },
        floors, shapes, threads, bandRows);
    QCOMPARE(got.size(), table.size());
    for (size_t i = 0; i < got.size(); ++i) {
        QCOMPARE(got[i].maxLevel, table[i].maxLevel);
        QCOMPARE(got[i].bandsMm3.size(), table[i].bandsMm3.size());
        for (size_t k = 0; k < got[i].bandsMm3.size(); ++k)
            QVERIFY2(got[i].bandsMm3[k] == table[i].bandsMm3[k],
                     qPrintable(QStringLiteral("tile %1 band %2: %3 vs %4")
                                    .arg(i).arg(k).arg(got[i].bandsMm3[k], 0, 'g', 17)
                                    .arg(table[i].bandsMm3[k], 0, 'g', 17)));
    }
    if (threads == 1) // each row once, with a row of overlap on each side of a band
        QVERIFY(rowsRead <= h + 2 * ((h + bandRows - 1) / bandRows));
}

void TestFilamentUsage::frameMatchesTheBorderMesh()
{
    TileShape tile;
    tile.rectPx = QRect(0, 0, 40, 30);
    tile.pixelWidthMm = 0.25;
    tile.pixelHeightMm = 0.2;
    tile.borderWidthMm = 3;
    tile.borderHeightMm = 1.8; // the top of a layer
    for (int mask : {1, 2 + 8, 4 + 1, 15}) {
        tile.borderMask = mask;
        const libMesh::Mesh frame = libMesh::BorderMeshUtil::generateRectPartial(
            10.0f, 6.0f, 3.0f, 1.8f, uint8_t(mask), 0.0f, 0.0f);
        const std::vector<double> bands =
            FilamentVolume::frameVolumes(tile, {0.0, 0.6, 1.4}, 0.2, Layer);
        const double meshVolume = signedVolume(frame);
        QVERIFY2(std::abs(bands[0] + bands[1] + bands[2] - meshVolume) < 1e-3,
                 qPrintable(QString::number(mask)));
        // Bars stand straight: each band holds its share of the 1.8 mm.
        const double sum = bands[0] + bands[1] + bands[2];
        QVERIFY(std::abs(bands[0] / sum - 0.6 / 1.8) < 1e-9);
        QVERIFY(std::abs(bands[1] / sum - 0.8 / 1.8) < 1e-9);
        QVERIFY(std::abs(bands[2] / sum - 0.4 / 1.8) < 1e-9);
    }
}

void TestFilamentUsage::tileShapesFollowTheMeshStep()
{
    ImageTilerState state;
    state.setImage(QImage(300, 200, QImage::Format_ARGB32), true);
    state.setBevelEnabled(true);
    state.setBevelUnits(2.5);
    FilamentUsage::MeshSettings mesh;
    mesh.bevelEnabled = true;
    mesh.bevelPx = 2.5;
    mesh.borderEnabled = true;
    mesh.borderWidthMm = 4;
    mesh.borderHeightMm = 1.5;
    for (auto mode : {ImageTilerState::SplitMode::ByGridCount,
                      ImageTilerState::SplitMode::Checkerboard}) {
        state.setSplitMode(mode);
        state.setRows(3);
        state.setCols(3);
        const TileExportSettings settings(state);
        const GridLayout::CutPlan plan = GridLayout::planCut(settings.cut);
        QVERIFY(plan.ok);
        for (const GridLayout::TileInfo &tile : plan.tiles) {
            const TileShape shape = FilamentUsage::tileShape(plan, tile, mesh);
            const MeshBuilder::Options o =
                TileMeshStep::meshOptions(settings, tile, plan.cols, plan.rows, 0);
            QCOMPARE(shape.bevelLeftPx, double(std::fabs(o.insetLeft)));
            QCOMPARE(shape.bevelRightPx, double(std::fabs(o.insetRight)));
            QCOMPARE(shape.bevelBelowPx, double(std::fabs(o.insetBelow)));
            QCOMPARE(shape.bevelAbovePx, double(std::fabs(o.insetAbove)));
            QCOMPARE(shape.borderMask,
                     TileMeshStep::borderEdgeMask(settings, true, tile, plan.cols, plan.rows));
            const QSizeF scale = TileMeshStep::meshScaleMm(
                tile, quint64(tile.sourceRectPx.width() + 1),
                quint64(tile.sourceRectPx.height() + 1), settings.detailMm);
            QCOMPARE(shape.pixelWidthMm, scale.width());
            QCOMPARE(shape.pixelHeightMm, scale.height());
        }
    }
}

void TestFilamentUsage::tilesSwapOnlyToFilamentsTheyReach()
{
    // Two tiles side by side: the left at level 1 only, the right at level 10; a 1.96 mm border
    // frames both. The left tile never swaps, so its whole frame is in the first filament;
    // the right one's frame is split at the second filament's start.
    const int w = 8, h = 4;
    std::vector<uint16_t> levels(size_t(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            levels[size_t(y * w + x)] = x < 4 ? 1 : 10;
    const Relief relief = reliefOf(w, h, levels);
    const QList<FilamentUsage::Spool> spools{{"Black", "#101010", 1, 1.24},
                                             {"White", "#F0F0F0", 5, 1.24},
                                             {"Gold", "#D0B000", 20, 1.24}};
    const std::vector<double> floors = FilamentUsage::bandFloors(spools, Base, Layer);
    QCOMPARE(floors, (std::vector<double>{0.0, Base + 3 * Layer, Base + 18 * Layer}));

    GridLayout::CutPlan plan;
    plan.ok = true;
    plan.cols = 2;
    plan.rows = 1;
    for (int c = 0; c < 2; ++c) {
        GridLayout::TileInfo t;
        t.sourceRectPx = QRect(c * 4, 0, 4, 4);
        t.sizeMm = QSizeF(1.0, 1.0);
        t.col = c;
        plan.tiles.append(t);
    }
    FilamentUsage::MeshSettings mesh;
    mesh.bevelEnabled = false;
    mesh.borderEnabled = true;
    mesh.borderWidthMm = 1;
    mesh.borderHeightMm = 1.96; // the top of the 23rd layer
    const FilamentUsage::Usage usage =
        FilamentUsage::compute(FilamentVolume::Table(relief, floors), plan, mesh, spools,
                               {0.2, Layer}, FilamentUsage::Material());
    QCOMPARE(int(usage.tiles.size()), 2);
    const FilamentUsage::TileUsage &left = usage.tiles[0];
    const FilamentUsage::TileUsage &right = usage.tiles[1];
    QCOMPARE(left.maxLevel, 1);
    QCOMPARE(right.maxLevel, 10);
    QCOMPARE(left.swaps, (std::vector<int>{0, 0, 0}));
    QCOMPARE(right.swaps, (std::vector<int>{0, 1, 0}));

    // Frame: left tile framed on left, top, bottom (1 x 1 mm footprint, 1 mm bars).
    const double g = 0.001;
    const double leftFrame = (2 * (1 + 2 * g) + (1 + 2 * g) + 2) * 1.0 * 1.96;
    QVERIFY(std::abs(left.volumeMm3[0] - (1.0 * Base + leftFrame)) < 1e-9);
    QCOMPARE(left.volumeMm3[1], 0.0);
    const double rightArea = 2 * (1 + 2 * g) + (1 + 2 * g) + 2;
    const double z5 = floors[1];
    const double top = Base + 9 * Layer;
    // The right tile's relief meets the left one only in the whole image; alone it is flat.
    QVERIFY(std::abs(right.volumeMm3[0] - (z5 + rightArea * z5)) < 1e-9);
    QVERIFY(std::abs(right.volumeMm3[1] - ((top - z5) + rightArea * (1.96 - z5))) < 1e-9);
    QCOMPARE(right.volumeMm3[2], 0.0);

    // Layers: 0.2 mm first, then 0.08 mm. The left tile prints 1.96 mm of frame in black:
    // 1 + 22 layers. The right tile: black up to 0.84 mm (1 + 8 layers), white to 1.96 mm.
    QCOMPARE(left.layers, (std::vector<int>{23, 0, 0}));
    QCOMPARE(right.layers, (std::vector<int>{9, 14, 0}));
    QCOMPARE(usage.swaps(1), 1);
    QCOMPARE(usage.layers(0), 32);
}

void TestFilamentUsage::gramsMetresAndPurge()
{
    FilamentUsage::Usage usage;
    usage.spools = {{"PLA", "#000000", 1, 1.24}, {"PETG", "#FFFFFF", 2, 1.27}};
    FilamentUsage::TileUsage t;
    t.volumeMm3 = {1000.0, 2000.0};
    t.swaps = {0, 1};
    t.layers = {3, 4};
    usage.tiles = {t, t};
    const double area175 = M_PI * 1.75 * 1.75 / 4;
    QCOMPARE(usage.grams(1000.0, 0), 1.24);
    QVERIFY(std::abs(usage.metres(1000.0) - 1.0 / area175) < 1e-12);
    // Two changes to PETG, 50 mm each.
    QCOMPARE(usage.swaps(1), 2);
    QVERIFY(std::abs(usage.wasteMm3(1) - 100 * area175) < 1e-9);
    QVERIFY(std::abs(usage.totalGrams(1) - (4000 + 100 * area175) * 1.27 / 1000) < 1e-12);
    QCOMPARE(usage.wasteMm3(0), 0.0);
    QCOMPARE(usage.totalGrams(0), 2 * 1.24);

    usage.material.diameterMm = 2.85;
    const double area285 = M_PI * 2.85 * 2.85 / 4;
    QVERIFY(std::abs(usage.totalMetres(1) - (4000 + 100 * area285) / area285 / 1000) < 1e-12);
    usage.material.purgeMmPerSwap = 0;
    QCOMPARE(usage.totalGrams(1), 4000 * 1.27 / 1000);
}

void TestFilamentUsage::csvRowsAddUpToTotals()
{
    FilamentUsage::Usage usage;
    usage.spools = {{"=cmd|' /C calc'!A0", "#000000", 1, 1.24}, {"Weiß, matt", "#FFFFFF", 5, 1.24}};
    FilamentUsage::TileUsage a;
    a.volumeMm3 = {500.0, 0.0};
    a.swaps = {0, 0};
    a.layers = {10, 0};
    FilamentUsage::TileUsage b;
    b.volumeMm3 = {300.0, 700.0};
    b.swaps = {0, 1};
    b.layers = {8, 12};
    usage.tiles = {a, b};
    const QByteArray bytes = FilamentEstimate::csvText(usage, {"-Tile_1", "Tile_2"});
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split('\n', Qt::SkipEmptyParts);
    const double waste = 50 * M_PI * 1.75 * 1.75 / 4;
    const QStringList expected{
        "tile,filament,color,grams,metres,swaps,layers",
        // Only the filaments in the part; a formula-looking text is kept as text.
        "'-Tile_1,'=cmd|' /C calc'!A0,#000000,0.62,0.208,0,10",
        "Tile_2,'=cmd|' /C calc'!A0,#000000,0.37,0.125,0,8",
        "Tile_2,\"Weiß, matt\",#FFFFFF,0.87,0.291,1,12",
        "total,'=cmd|' /C calc'!A0,#000000,0.99,0.333,0,18",
        QStringLiteral("total,\"Weiß, matt\",#FFFFFF,%1,%2,1,12")
            .arg((700 + waste) * 1.24 / 1000, 0, 'f', 2)
            .arg((700 + waste) / (M_PI * 1.75 * 1.75 / 4) / 1000, 0, 'f', 3)};
    QCOMPARE(lines, expected);
}

void TestFilamentUsage::unusableInputGivesNothing()
{
    const Relief relief = reliefOf(4, 4, std::vector<uint16_t>(16, 3));
    TileShape tile;
    tile.rectPx = QRect(0, 0, 4, 4);
    // Floors that do not start at 0 or do not rise.
    QVERIFY(FilamentVolume::reliefVolumes(relief, tile, {0.5, 1.0}).bandsMm3.empty());
    QVERIFY(FilamentVolume::reliefVolumes(relief, tile, {0.0, 1.0, 1.0}).bandsMm3.empty());
    QVERIFY(FilamentVolume::Table(relief, {}).isNull());
    // A relief whose levels do not match its size, a tile without pixels or pixel size.
    Relief broken = relief;
    broken.width = 5;
    QVERIFY(FilamentVolume::Table(broken, {0.0}).isNull());
    const FilamentVolume::Table table(relief, {0.0, 1.0});
    tile.pixelWidthMm = std::nan("");
    QCOMPARE(table.tile(tile).bandsMm3, (std::vector<double>{0.0, 0.0}));
    tile.pixelWidthMm = 0.2;
    tile.rectPx = QRect();
    QCOMPARE(table.tile(tile).maxLevel, 0);
}

QTEST_GUILESS_MAIN(TestFilamentUsage)
#include "tst_filamentusage.moc"
