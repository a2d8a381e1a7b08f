// Underside labels: where a tile's label goes, how it is drawn, and the mesh it leaves.
#include "MeshChecks.h"
#include "host/DualHeightMap.h"
#include "host/HeightMap.h"
#include "host/Mesh.h"
#include "host/MeshBuilder.h"
#include "host/StlWriter.h"
#include "printfiles/UndersideCut.h"
#include "printfiles/UndersideLabel.h"
#include "printfiles/UndersidePocket.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>

using Levels = std::vector<uint16_t>;
using LevelAt = std::function<uint16_t(int x, int y)>;

namespace {

using MeshChecks::at;
using MeshChecks::edgeProblems;
using MeshChecks::signedVolume;

struct Tile
{
    int w = 0, h = 0;
    Levels levels;
    ReliefSettings relief;
    std::shared_ptr<DualHeightMap> dual;

    Tile(int width, int height, const LevelAt &level, double baseMm = 0.6)
        : w(width), h(height)
    {
        levels.resize(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                levels[size_t(y) * size_t(w) + size_t(x)] = level(x, y);
        relief.baseMm = baseMm;
        dual = HeightMap(w, h, levels, relief).getDualHeightMapForLayer(0);
    }

    UndersideLabel::Relief reliefFor(double pitch, double x0, double y0) const
    {
        UndersideLabel::Relief r;
        r.width = w;
        r.height = h;
        r.levels = dual->levels->data();
        r.baseMm = relief.baseMm;
        r.layerMm = relief.layerMm;
        r.xOffsetMm = x0;
        r.yOffsetMm = y0;
        r.pitchXmm = r.pitchYmm = pitch;
        return r;
    }

    double thicknessAt(double pitch, double x0, double y0, double x, double y) const
    {
        const int i = int(std::floor((x - x0) / pitch));
        const int j = h - 1 - int(std::floor((y - y0) / pitch));
        if (i < 0 || j < 0 || i >= w || j >= h)
            return 0;
        const uint16_t l = levels[size_t(j) * size_t(w) + size_t(i)];
        return l ? relief.baseMm + (l - 1) * relief.layerMm : 0;
    }
};

const LevelAt Full = [](int, int) { return uint16_t(25); };

} // namespace

Q_DECLARE_METATYPE(LevelAt)
Q_DECLARE_METATYPE(UndersidePocket::Kind)
Q_DECLARE_METATYPE(UndersidePocket::Layout)

class TestUndersideLabel : public QObject
{
    Q_OBJECT

private slots:
    void textIsMirroredWithTheArrowUp();
    void placement_data();
    void placement();
    void labelledMeshIsSound_data();
    void labelledMeshIsSound();
    void labelOffTheBottomIsRefused();
    void admeshAndSlicerAccept_data();
    void admeshAndSlicerAccept();
    void pocketPlacement_data();
    void pocketPlacement();
    void pocketedMeshIsSound_data();
    void pocketedMeshIsSound();
    void keyholeHoldsTheHead();
    void labelKeepsClearOfPockets();
    void cutInTheStlFile_data();
    void cutInTheStlFile();
    void cutInTheStlFileRefused();
};

// Seen from below the label reads left to right: the mesh's raster is the front view
// mirrored, and the arrow (drawn after the text) points to the picture's top.
void TestUndersideLabel::textIsMirroredWithTheArrowUp()
{
    int cols = 0, rows = 0;
    const auto front = UndersideLabel::rasterise(QStringLiteral("R2C3"), &cols, &rows);
    QCOMPARE(rows, 7);
    QCOMPARE(cols, 4 * 6 - 1 + 2 + 5);
    // The arrow's tip: one dot at the top of its column, the shaft below it.
    const int tip = cols - 3;
    QVERIFY(front[size_t(tip)]);
    QVERIFY(!front[size_t(tip - 1)] && !front[size_t(tip + 1)]);
    QVERIFY(front[size_t(6 * cols + tip)]);

    const Tile tile(200, 150, Full);
    const auto label = UndersideLabel::place(QStringLiteral("R2C3"), tile.reliefFor(0.2, 0, 0));
    QVERIFY2(label.placed, qPrintable(label.reason));
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            QCOMPARE(label.recessed(cols - 1 - x, y), front[size_t(y * cols + x)] != 0);
    // No two dots meet only at a corner (that would leave an edge of four facets).
    for (int y = 0; y + 1 < rows; ++y) {
        for (int x = 0; x + 1 < cols; ++x) {
            const bool a = label.recessed(x, y), b = label.recessed(x + 1, y),
                       c = label.recessed(x, y + 1), d = label.recessed(x + 1, y + 1);
            QVERIFY(!((a && d && !b && !c) || (b && c && !a && !d)));
        }
    }
    // Unknown characters still get a mark.
    int unknownCols = 0;
    const auto odd = UndersideLabel::rasterise(QStringLiteral("\u00e9"), &unknownCols, &rows);
    QVERIFY(std::count(odd.begin(), odd.begin() + 5, 1) > 0);
}

void TestUndersideLabel::placement_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<LevelAt>("level");
    QTest::addColumn<double>("base");
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("depth"); // 0: left off
    QTest::addColumn<bool>("centred");

    const LevelAt holeInMiddle = [](int x, int y) {
        return uint16_t(std::abs(x - 100) < 30 && std::abs(y - 75) < 20 ? 0 : 25);
    };
    const LevelAt thinMiddle = [](int x, int y) {
        return uint16_t(std::abs(x - 100) < 60 && std::abs(y - 75) < 25 ? 1 : 25);
    };
    const LevelAt thinEverywhereButCorner = [](int x, int y) {
        return uint16_t(x > 130 && y > 90 ? 25 : 1);
    };
    QTest::newRow("thick tile: full depth, centred")
        << 200 << 150 << Full << 0.6 << "R2C3" << 0.4 << true;
    QTest::newRow("checkerboard number") << 200 << 150 << Full << 0.6 << "7" << 0.4 << true;
    QTest::newRow("base 0.6 only: shallower") << 200 << 150 << LevelAt([](int, int) {
        return uint16_t(1);
    }) << 0.6 << "R1C1" << 0.3 << true;
    QTest::newRow("base 0.4 only: left off") << 200 << 150 << LevelAt([](int, int) {
        return uint16_t(1);
    }) << 0.4 << "R1C1" << 0.0 << false;
    QTest::newRow("hole in the middle: beside it")
        << 200 << 150 << holeInMiddle << 0.6 << "R1C2" << 0.4 << false;
    QTest::newRow("thin middle: full depth off-centre")
        << 200 << 150 << thinMiddle << 0.6 << "R1C2" << 0.4 << false;
    QTest::newRow("thick corner only") << 200 << 150 << thinEverywhereButCorner << 0.6 << "7"
                                       << 0.4 << false;
    QTest::newRow("too small for the name") << 50 << 50 << Full << 0.6 << "R12C13" << 0.0 << false;
    QTest::newRow("small tile, one digit") << 55 << 55 << Full << 0.6 << "9" << 0.4 << true;
}

// The label lies where every dot has depth + clearance of material above it, nearest the
// centre, at the largest size that fits; text that cannot be legible is left off.
void TestUndersideLabel::placement()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(LevelAt, level);
    QFETCH(double, base);
    QFETCH(QString, name);
    QFETCH(double, depth);
    QFETCH(bool, centred);

    const double pitch = 0.2, x0 = 30, y0 = -10;
    const Tile tile(w, h, level, base);
    const UndersideLabel::Settings settings;
    const auto label = UndersideLabel::place(name, tile.reliefFor(pitch, x0, y0), settings);
    if (depth == 0) {
        QVERIFY(!label.placed);
        QVERIFY(!label.reason.isEmpty());
        return;
    }
    QVERIFY2(label.placed, qPrintable(label.reason));
    QCOMPARE(label.depthMm, depth);
    QVERIFY(label.dotMm * label.rows >= settings.minTextMm - 1e-9);
    QVERIFY(label.dotMm * label.rows <= settings.maxTextMm + 1e-9);
    const double width = label.cols * label.dotMm, height = label.rows * label.dotMm;
    const double tileW = w * pitch, tileH = h * pitch;
    QVERIFY(label.leftMm >= x0 + settings.marginMm - 1e-9);
    QVERIFY(label.leftMm + width <= x0 + tileW - settings.marginMm + 1e-9);
    QVERIFY(label.topMm - height >= y0 + settings.marginMm - 1e-9);
    QVERIFY(label.topMm <= y0 + tileH - settings.marginMm + 1e-9);
    // Every point under the label's rectangle is thick enough.
    for (double y = label.topMm - height; y <= label.topMm; y += pitch / 2)
        for (double x = label.leftMm; x <= label.leftMm + width; x += pitch / 2)
            QVERIFY2(tile.thicknessAt(pitch, x0, y0, x, y) >= depth + settings.clearanceMm - 1e-9,
                     qPrintable(QStringLiteral("thin at %1, %2").arg(x).arg(y)));
    const double cx = label.leftMm + width / 2 - (x0 + tileW / 2);
    const double cy = label.topMm - height / 2 - (y0 + tileH / 2);
    if (centred)
        QVERIFY2(std::hypot(cx, cy) < 1.0, qPrintable(QString::number(std::hypot(cx, cy))));
}

void TestUndersideLabel::labelledMeshIsSound_data()
{
    QTest::addColumn<LevelAt>("level");
    QTest::addColumn<bool>("fullResolution");
    QTest::addColumn<int>("threads");
    QTest::addColumn<QString>("name");

    // Random blocks with holes and pinches around a solid middle where the label goes.
    const LevelAt busy = [](int x, int y) {
        if (std::abs(x - 60) < 35 && std::abs(y - 40) < 14)
            return uint16_t(20 + (x / 7 + y / 5) % 5);
        const uint32_t hash = uint32_t(x / 4) * 2654435761u ^ uint32_t(y / 4) * 40503u;
        return uint16_t(hash % 7 == 0 ? 0 : 1 + hash % 25);
    };
    QTest::newRow("flat, merged top") << Full << false << 1 << "R10C4";
    QTest::newRow("flat, two triangles a pixel") << Full << true << 1 << "8";
    QTest::newRow("busy relief, one thread") << busy << false << 1 << "R1C1";
    QTest::newRow("busy relief, eight threads") << busy << false << 8 << "R1C1";
    QTest::newRow("busy relief, full resolution") << busy << true << 3 << "AB-0";
}

// The labelled mesh is a closed, oriented 2-manifold whose volume is the tile's less exactly
// the recess; the recess floors face down at the label's depth; the same at any thread count.
void TestUndersideLabel::labelledMeshIsSound()
{
    QFETCH(LevelAt, level);
    QFETCH(bool, fullResolution);
    QFETCH(int, threads);
    QFETCH(QString, name);

    const Tile tile(120, 80, level);
    const double pitch = 0.25, x0 = 12.5, y0 = 40;
    MeshBuilder::Options options;
    options.fullResolution = fullResolution;
    options.threads = threads;
    const MeshBuilder builder(tile.dual, float(x0), float(y0), float(pitch), float(pitch), 0,
                              options);
    libMesh::Mesh mesh = builder.generateMesh();
    QCOMPARE(edgeProblems(mesh), QString());
    const double before = signedVolume(mesh);
    const size_t trianglesBefore = mesh.triangleCount();

    const auto label = UndersideLabel::place(name, tile.reliefFor(pitch, x0, y0));
    QVERIFY2(label.placed, qPrintable(label.reason));
    QString error;
    QVERIFY2(UndersideLabel::deboss(mesh, label, &error), qPrintable(error));
    QCOMPARE(edgeProblems(mesh), QString());
    const double cut = label.areaMm2() * label.depthMm;
    QVERIFY(cut > 0);
    QVERIFY2(std::fabs(before - signedVolume(mesh) - cut) < 1e-6 * before,
             qPrintable(QStringLiteral("%1 - %2 != %3").arg(before).arg(signedVolume(mesh))
                            .arg(cut)));
    // Only the label adds triangles: a bounded number per dot.
    const size_t dots = size_t(std::count(label.cells.begin(), label.cells.end(), 1));
    QVERIFY(mesh.triangleCount() - trianglesBefore < 12 * dots + 200);

    // Recess floors: at the depth, facing down, inside the label's rectangle.
    int floors = 0;
    for (size_t t = 0; t < mesh.triangleCount(); ++t) {
        const auto a = at(mesh, mesh.indices[3 * t]), b = at(mesh, mesh.indices[3 * t + 1]),
                   c = at(mesh, mesh.indices[3 * t + 2]);
        const float depth = float(label.depthMm);
        if (float(a[2]) != depth || float(b[2]) != depth || float(c[2]) != depth)
            continue;
        ++floors;
        const double nz = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
        QVERIFY(nz < 0);
        for (const auto &p : {a, b, c}) {
            QVERIFY(p[0] >= label.leftMm - 1e-4
                    && p[0] <= label.leftMm + label.cols * label.dotMm + 1e-4);
            QVERIFY(p[1] <= label.topMm + 1e-4
                    && p[1] >= label.topMm - label.rows * label.dotMm - 1e-4);
        }
    }
    QVERIFY(floors > 0);

    // The same mesh, bit for bit, from a single-threaded build.
    options.threads = 1;
    libMesh::Mesh single =
        MeshBuilder(tile.dual, float(x0), float(y0), float(pitch), float(pitch), 0, options)
            .generateMesh();
    QVERIFY(UndersideLabel::deboss(single, label));
    QVERIFY(single.vertices == mesh.vertices);
    QVERIFY(single.indices == mesh.indices);
}

// A label that would hang over a hole or the tile's edge is refused and the mesh kept.
void TestUndersideLabel::labelOffTheBottomIsRefused()
{
    const Tile tile(80, 60, [](int x, int) { return uint16_t(x < 40 ? 25 : 0); });
    libMesh::Mesh mesh = MeshBuilder(tile.dual, 0, 0, 0.25f, 0.25f, 0, {}).generateMesh();
    const libMesh::Mesh original = mesh;
    UndersideLabel::Label label;
    label.placed = true;
    label.depthMm = 0.4;
    label.dotMm = 0.6;
    label.cols = 12;
    label.rows = 7;
    label.cells.assign(size_t(label.cols * label.rows), 1);
    label.leftMm = 6; // from 6 to 13.2 mm: over the empty half beyond x = 10
    label.topMm = 10;
    QString error;
    QVERIFY(!UndersideLabel::deboss(mesh, label, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(mesh.vertices == original.vertices);
    QVERIFY(mesh.indices == original.indices);
}

void TestUndersideLabel::admeshAndSlicerAccept_data()
{
    QTest::addColumn<UndersidePocket::Kind>("pockets");
    QTest::addColumn<bool>("label");
    QTest::newRow("label") << UndersidePocket::Kind::None << true;
    QTest::newRow("magnet pockets and label") << UndersidePocket::Kind::Magnet << true;
    QTest::newRow("keyhole slots") << UndersidePocket::Kind::Keyhole << false;
}

// admesh finds nothing to repair in a labelled or pocketed tile, and PrusaSlicer slices it
// without a word about the mesh.
void TestUndersideLabel::admeshAndSlicerAccept()
{
    QFETCH(UndersidePocket::Kind, pockets);
    QFETCH(bool, label);
    const Tile tile(240, 180,
                    [](int x, int y) { return uint16_t(1 + (x / 10 + y / 10) % 25); }, 5.0);
    libMesh::Mesh mesh = MeshBuilder(tile.dual, 0, 0, 0.25f, 0.25f, 0, {}).generateMesh();
    UndersidePocket::Settings pocketSettings;
    pocketSettings.kind = pockets;
    const auto placed = pockets == UndersidePocket::Kind::None
        ? UndersidePocket::Placement()
        : UndersidePocket::place(pocketSettings, tile.reliefFor(0.25, 0, 0));
    QVERIFY2(pockets == UndersidePocket::Kind::None || placed.pockets.size() == 4,
             qPrintable(placed.reason));
    UndersideLabel::Label text;
    if (label) {
        text = UndersideLabel::place(QStringLiteral("R3C2"), tile.reliefFor(0.25, 0, 0), {},
                                     placed.keepOut());
        QVERIFY2(text.placed, qPrintable(text.reason));
    }
    QString error;
    QVERIFY2(UndersideCut::cut(mesh, label ? &text : nullptr, placed.recesses(), &error),
             qPrintable(error));
    QTemporaryDir dir;
    const QString path = dir.filePath("tile.stl");
    QVERIFY(writeBinarySTL(path, mesh.vertices, mesh.indices));

    const QString admesh = QStandardPaths::findExecutable("admesh");
    if (!admesh.isEmpty()) {
        QProcess p;
        p.start(admesh, {path});
        QVERIFY(p.waitForFinished(60000));
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        QCOMPARE(p.exitCode(), 0);
        for (const char *what : {"Total disconnected facets", "Degenerate facets", "Edges fixed",
                                 "Facets removed", "Facets added", "Facets reversed",
                                 "Backwards edges", "Normals fixed"}) {
            const QRegularExpression re(QRegularExpression::escape(what) + R"(\s*:\s*(\d+))");
            const auto m = re.match(out);
            QVERIFY2(m.hasMatch() && m.captured(1).toInt() == 0,
                     qPrintable(QString(what) + "\n" + out));
        }
    }
    const QString slicer = QStandardPaths::findExecutable("prusa-slicer");
    if (slicer.isEmpty())
        QSKIP("prusa-slicer is not installed");
    QProcess slice;
    slice.setProcessChannelMode(QProcess::MergedChannels);
    const QString gcode = dir.filePath("tile.gcode");
    slice.start(slicer, {"--export-gcode", "--output", gcode, path});
    QVERIFY(slice.waitForFinished(300000));
    const QString log = QString::fromLocal8Bit(slice.readAll());
    QVERIFY2(slice.exitCode() == 0, qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("warning"), Qt::CaseInsensitive)
                 && !log.contains(QStringLiteral("repair"), Qt::CaseInsensitive)
                 && !log.contains(QStringLiteral("error"), Qt::CaseInsensitive),
             qPrintable(log));
    QVERIFY(QFileInfo(gcode).size() > 0);
}

// Thickness of the relief in (x, y): the same as the mesh's top at pixel centres.
namespace {

// Whether every pixel under the box is at least `need` thick.
bool thickUnder(const Tile &tile, double pitch, double x0, double y0, double bx0, double by0,
                double bx1, double by1, double need)
{
    for (double y = by0; y <= by1 + 1e-9; y += pitch / 2)
        for (double x = bx0; x <= bx1 + 1e-9; x += pitch / 2)
            if (tile.thicknessAt(pitch, x0, y0, x, y) < need - 1e-9)
                return false;
    return true;
}

} // namespace

void TestUndersideLabel::pocketPlacement_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<LevelAt>("level");
    QTest::addColumn<double>("base");
    QTest::addColumn<UndersidePocket::Kind>("kind");
    QTest::addColumn<UndersidePocket::Layout>("layout");
    QTest::addColumn<int>("expected"); // pockets placed; 0: refused
    QTest::addColumn<QString>("reason"); // part of the refusal

    using K = UndersidePocket::Kind;
    using L = UndersidePocket::Layout;
    const LevelAt thick = [](int, int) { return uint16_t(40); };
    // 5 mm base, a hole in the top-left corner region: the pocket moves beside it.
    const LevelAt holeTopLeft = [](int x, int y) {
        return uint16_t(x > 10 && x < 60 && y > 10 && y < 60 ? 0 : 1);
    };
    // Thick only in a band across the middle.
    const LevelAt thickBand = [](int, int y) { return uint16_t(y > 120 && y < 180 ? 40 : 1); };
    QTest::newRow("magnets, four corners") << 400 << 300 << thick << 1.0 << K::Magnet
                                           << L::Corners << 4 << "";
    QTest::newRow("keyholes, top corners") << 400 << 300 << thick << 1.0 << K::Keyhole
                                           << L::TopCorners << 2 << "";
    QTest::newRow("one magnet in the middle") << 400 << 300 << thick << 1.0 << K::Magnet
                                              << L::Centre << 1 << "";
    QTest::newRow("small tile: one in the middle") << 100 << 80 << thick << 1.0 << K::Magnet
                                                   << L::Corners << 1 << "";
    QTest::newRow("too small for any") << 40 << 40 << thick << 1.0 << K::Keyhole << L::Corners
                                       << 0 << "too small";
    QTest::newRow("thin base: refused") << 400 << 300 << LevelAt([](int, int) {
        return uint16_t(1);
    }) << 2.0 << K::Magnet << L::Corners << 0 << "nowhere 4.0 mm thick";
    QTest::newRow("hole at a corner: beside it") << 400 << 300 << holeTopLeft << 5.0 << K::Magnet
                                                 << L::Corners << 4 << "";
    QTest::newRow("thick band only: corners refused") << 400 << 300 << thickBand << 1.0
                                                      << K::Magnet << L::Corners << 0
                                                      << "corner is nowhere";
    QTest::newRow("thick band only: middle fits") << 400 << 300 << thickBand << 1.0 << K::Magnet
                                                  << L::Centre << 1 << "";
}

// Pockets lie wholly over relief at least depth + roof thick, inside the edge margin, one per
// corner (or one in the middle); where a corner has no such place the tile gets none and the
// reason says which.
void TestUndersideLabel::pocketPlacement()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(LevelAt, level);
    QFETCH(double, base);
    QFETCH(UndersidePocket::Kind, kind);
    QFETCH(UndersidePocket::Layout, layout);
    QFETCH(int, expected);
    QFETCH(QString, reason);

    const double pitch = 0.2, x0 = -20, y0 = 35;
    Tile tile(w, h, level, base);
    tile.relief.layerMm = 0.1;
    tile.dual = HeightMap(w, h, tile.levels, tile.relief).getDualHeightMapForLayer(0);
    UndersidePocket::Settings s;
    s.kind = kind;
    s.layout = layout;
    const auto placed = UndersidePocket::place(s, tile.reliefFor(pitch, x0, y0));
    if (expected == 0) {
        QVERIFY(!placed.placed);
        QVERIFY(placed.pockets.empty());
        QVERIFY2(placed.reason.contains(reason), qPrintable(placed.reason));
        return;
    }
    QVERIFY2(placed.placed, qPrintable(placed.reason));
    QCOMPARE(int(placed.pockets.size()), expected);
    const double tileW = w * pitch, tileH = h * pitch;
    for (const auto &p : placed.pockets) {
        QVERIFY(p.x0 >= x0 + s.edgeMm - 1e-6 && p.x1 <= x0 + tileW - s.edgeMm + 1e-6);
        QVERIFY(p.y0 >= y0 + s.edgeMm - 1e-6 && p.y1 <= y0 + tileH - s.edgeMm + 1e-6);
        QVERIFY2(thickUnder(tile, pitch, x0, y0, p.x0, p.y0, p.x1, p.y1,
                            UndersidePocket::neededMm(s)),
                 qPrintable(QStringLiteral("thin under the pocket at %1, %2").arg(p.cx).arg(p.cy)));
        for (const auto &q : placed.pockets)
            QVERIFY(&p == &q || p.x1 < q.x0 || q.x1 < p.x0 || p.y1 < q.y0 || q.y1 < p.y0);
    }
    if (expected == 1) {
        const auto &p = placed.pockets.front();
        QVERIFY(std::fabs((p.x0 + p.x1) / 2 - (x0 + tileW / 2)) < 1.0);
        if (layout == UndersidePocket::Layout::Centre && reason.isEmpty() && base < 2)
            QVERIFY(std::fabs((p.y0 + p.y1) / 2 - (y0 + tileH / 2)) < 1.0);
    }
    if (layout == UndersidePocket::Layout::TopCorners) {
        for (const auto &p : placed.pockets)
            QVERIFY(p.y0 > y0 + tileH / 2);
    }
}

void TestUndersideLabel::pocketedMeshIsSound_data()
{
    QTest::addColumn<UndersidePocket::Kind>("kind");
    QTest::addColumn<bool>("label");
    QTest::addColumn<bool>("fullResolution");
    QTest::addColumn<int>("threads");

    using K = UndersidePocket::Kind;
    QTest::newRow("magnets, merged") << K::Magnet << false << false << 1;
    QTest::newRow("magnets and label, eight threads") << K::Magnet << true << false << 8;
    QTest::newRow("keyholes, merged") << K::Keyhole << false << false << 3;
    QTest::newRow("keyholes and label, full resolution") << K::Keyhole << true << true << 2;
}

// A pocketed (and labelled) tile is a closed, oriented 2-manifold whose volume is the tile's
// less exactly the pockets and the label, the same at any thread count.
void TestUndersideLabel::pocketedMeshIsSound()
{
    QFETCH(UndersidePocket::Kind, kind);
    QFETCH(bool, label);
    QFETCH(bool, fullResolution);
    QFETCH(int, threads);

    // Random blocks with holes and pinches, on a base thick enough for the pockets.
    const LevelAt busy = [](int x, int y) {
        const uint32_t hash = uint32_t(x / 6) * 2654435761u ^ uint32_t(y / 6) * 40503u;
        return uint16_t(hash % 61 == 0 ? 0 : 1 + hash % 25);
    };
    const Tile tile(320, 280, busy, 4.5);
    const double pitch = 0.25, x0 = -7.5, y0 = 12;
    MeshBuilder::Options options;
    options.fullResolution = fullResolution;
    options.threads = threads;
    const auto build = [&] {
        return MeshBuilder(tile.dual, float(x0), float(y0), float(pitch), float(pitch), 0, options)
            .generateMesh();
    };
    libMesh::Mesh mesh = build();
    QCOMPARE(edgeProblems(mesh), QString());
    const double before = signedVolume(mesh);

    UndersidePocket::Settings s;
    s.kind = kind;
    s.depthMm = 3.0;
    s.diameterMm = 8;
    const auto placed = UndersidePocket::place(s, tile.reliefFor(pitch, x0, y0));
    QVERIFY2(placed.placed, qPrintable(placed.reason));
    QCOMPARE(placed.pockets.size(), size_t(4));
    UndersideLabel::Label text;
    if (label) {
        text = UndersideLabel::place(QStringLiteral("R2C7"), tile.reliefFor(pitch, x0, y0), {},
                                     placed.keepOut());
        QVERIFY2(text.placed, qPrintable(text.reason));
    }
    QString error;
    QVERIFY2(UndersideCut::cut(mesh, label ? &text : nullptr, placed.recesses(), &error),
             qPrintable(error));
    QCOMPARE(edgeProblems(mesh), QString());
    const double cut = placed.volumeMm3() + (label ? text.areaMm2() * text.depthMm : 0);
    QVERIFY2(std::fabs(before - signedVolume(mesh) - cut) < 1e-6 * before,
             qPrintable(QStringLiteral("%1 - %2 != %3").arg(before).arg(signedVolume(mesh))
                            .arg(cut)));
    // The lowest point stays the bottom, the highest new one is the pocket's roof.
    float zMax = 0;
    for (size_t i = 0; i < mesh.vertexCount(); ++i)
        zMax = std::max(zMax, mesh.vertices[3 * i + 2]);
    QVERIFY(zMax > 4.5f);

    options.threads = 1;
    libMesh::Mesh single = build();
    QVERIFY(UndersideCut::cut(single, label ? &text : nullptr, placed.recesses()));
    QVERIFY(single.vertices == mesh.vertices);
    QVERIFY(single.indices == mesh.indices);
}

// A keyhole slot: the head's hole goes up the whole depth; the slot is narrower than the head
// at the bottom (the lip) and as wide as the head above it, so that a screw head slid up the
// slot is held. Checked on horizontal sections of the cut mesh.
void TestUndersideLabel::keyholeHoldsTheHead()
{
    const Tile tile(200, 200, Full, 5.0);
    libMesh::Mesh mesh = MeshBuilder(tile.dual, 0, 0, 0.25f, 0.25f, 0, {}).generateMesh();
    UndersidePocket::Settings s;
    s.kind = UndersidePocket::Kind::Keyhole;
    s.diameterMm = 8;
    s.depthMm = 3.5;
    s.layout = UndersidePocket::Layout::Centre;
    const auto placed = UndersidePocket::place(s, tile.reliefFor(0.25, 0, 0));
    QVERIFY2(placed.placed, qPrintable(placed.reason));
    const auto &p = placed.pockets.front();
    QVERIFY(!p.recess.upper.empty());
    QVERIFY(p.recess.depthMm >= 1.0 && p.recess.depthMm < s.depthMm - 1.0);
    QCOMPARE(p.recess.upperDepthMm, s.depthMm);
    QVERIFY(UndersideCut::cut(mesh, nullptr, placed.recesses()));
    QCOMPARE(edgeProblems(mesh), QString());

    // Width of the hollow along x through (cx, yLine) at height z: the nearest walls on
    // either side, from the mesh's section at z.
    const auto hollowWidth = [&](double yLine, double z) {
        double left = -1e9, right = 1e9;
        for (size_t t = 0; t < mesh.triangleCount(); ++t) {
            const std::array<std::array<double, 3>, 3> v{at(mesh, mesh.indices[3 * t]),
                                                         at(mesh, mesh.indices[3 * t + 1]),
                                                         at(mesh, mesh.indices[3 * t + 2])};
            // The triangle's section at z: where its edges cross the plane.
            std::vector<std::array<double, 2>> cut;
            for (int e = 0; e < 3; ++e) {
                const auto &u = v[size_t(e)], &w = v[size_t((e + 1) % 3)];
                if ((u[2] - z) * (w[2] - z) >= 0)
                    continue;
                const double f = (z - u[2]) / (w[2] - u[2]);
                cut.push_back({u[0] + f * (w[0] - u[0]), u[1] + f * (w[1] - u[1])});
            }
            if (cut.size() != 2 || (cut[0][1] - yLine) * (cut[1][1] - yLine) > 0
                || cut[0][1] == cut[1][1])
                continue;
            const double f = (yLine - cut[0][1]) / (cut[1][1] - cut[0][1]);
            const double x = cut[0][0] + f * (cut[1][0] - cut[0][0]);
            if (x < p.cx)
                left = std::max(left, x);
            else
                right = std::min(right, x);
        }
        return right - left;
    };
    const double slotY = p.cy + 0.5 * s.diameterMm; // halfway up the slot
    const double lip = hollowWidth(slotY, p.recess.depthMm / 2);
    const double chamber = hollowWidth(slotY, (p.recess.depthMm + s.depthMm) / 2);
    QVERIFY2(lip < s.diameterMm * 0.6, qPrintable(QString::number(lip)));
    QVERIFY2(chamber > s.diameterMm, qPrintable(QString::number(chamber)));
    // The ledge the head rests on faces up at the lip's top.
    bool ledge = false;
    const float zLip = float(p.recess.depthMm);
    for (size_t t = 0; t < mesh.triangleCount() && !ledge; ++t) {
        const auto a = at(mesh, mesh.indices[3 * t]), b = at(mesh, mesh.indices[3 * t + 1]),
                   c = at(mesh, mesh.indices[3 * t + 2]);
        if (float(a[2]) == zLip && float(b[2]) == zLip && float(c[2]) == zLip)
            ledge = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]) > 0;
    }
    QVERIFY(ledge);
}

// On a small tile the one pocket takes the middle: the label goes beside it, not over it.
void TestUndersideLabel::labelKeepsClearOfPockets()
{
    const Tile tile(300, 200, Full, 5.0);
    UndersidePocket::Settings s;
    s.kind = UndersidePocket::Kind::Magnet;
    s.layout = UndersidePocket::Layout::Centre;
    s.diameterMm = 12;
    const auto placed = UndersidePocket::place(s, tile.reliefFor(0.2, 0, 0));
    QVERIFY2(placed.placed, qPrintable(placed.reason));
    const auto label = UndersideLabel::place(QStringLiteral("R1C1"), tile.reliefFor(0.2, 0, 0),
                                             {}, placed.keepOut());
    QVERIFY2(label.placed, qPrintable(label.reason));
    const auto &p = placed.pockets.front();
    const double right = label.leftMm + label.cols * label.dotMm;
    const double bottom = label.topMm - label.rows * label.dotMm;
    QVERIFY(right < p.x0 || label.leftMm > p.x1 || label.topMm < p.y0 || bottom > p.y1);
    libMesh::Mesh mesh = MeshBuilder(tile.dual, 0, 0, 0.2f, 0.2f, 0, {}).generateMesh();
    QString error;
    QVERIFY2(UndersideCut::cut(mesh, &label, placed.recesses(), &error), qPrintable(error));
    QCOMPARE(edgeProblems(mesh), QString());
}

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A closed slab from (0, 0) to (size, size), `height` thick, top and bottom each a grid of
// n x n squares of two triangles: a bottom that a cut replaces by fewer triangles.
libMesh::Mesh griddedSlab(int n, float size, float height)
{
    libMesh::Mesh m;
    const auto id = [n](int i, int j, int k) { return uint32_t((k * (n + 1) + j) * (n + 1) + i); };
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i)
                m.vertices.insert(m.vertices.end(), {size * i / n, size * j / n, k * height});
    const auto quad = [&m](uint32_t a, uint32_t b, uint32_t c, uint32_t d) { // counter-clockwise
        m.indices.insert(m.indices.end(), {a, b, c, a, c, d});
    };
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            quad(id(i, j, 0), id(i, j + 1, 0), id(i + 1, j + 1, 0), id(i + 1, j, 0));
            quad(id(i, j, 1), id(i + 1, j, 1), id(i + 1, j + 1, 1), id(i, j + 1, 1));
        }
    }
    for (int s = 0; s < n; ++s) {
        quad(id(s, 0, 0), id(s + 1, 0, 0), id(s + 1, 0, 1), id(s, 0, 1));         // front
        quad(id(s + 1, n, 0), id(s, n, 0), id(s, n, 1), id(s + 1, n, 1));         // back
        quad(id(0, s + 1, 0), id(0, s, 0), id(0, s, 1), id(0, s + 1, 1));         // left
        quad(id(n, s, 0), id(n, s + 1, 0), id(n, s + 1, 1), id(n, s, 1));         // right
    }
    return m;
}

} // namespace

void TestUndersideLabel::cutInTheStlFile_data()
{
    QTest::addColumn<bool>("gridded");
    QTest::addColumn<UndersidePocket::Kind>("pockets");
    QTest::addColumn<bool>("fromMesh");

    using K = UndersidePocket::Kind;
    // A relief's merged bottom gains triangles (they go past the end); a finely gridded
    // bottom loses some (the last facets move into the places left).
    QTest::newRow("merged bottom, label, file read") << false << K::None << false;
    QTest::newRow("merged bottom, label and magnets, mesh given") << false << K::Magnet << true;
    QTest::newRow("merged bottom, keyholes, file read") << false << K::Keyhole << false;
    QTest::newRow("gridded bottom, label and magnets, file read") << true << K::Magnet << false;
    QTest::newRow("gridded bottom, label, mesh given") << true << K::None << true;
}

// A cut made in a written STL in place gives the very bytes of the STL of the cut mesh, read
// from the file or planned on the mesh it was written from.
void TestUndersideLabel::cutInTheStlFile()
{
    QFETCH(bool, gridded);
    QFETCH(UndersidePocket::Kind, pockets);
    QFETCH(bool, fromMesh);

    const LevelAt busy = [](int x, int y) {
        const uint32_t hash = uint32_t(x / 6) * 2654435761u ^ uint32_t(y / 6) * 40503u;
        return uint16_t(hash % 61 == 0 ? 0 : 1 + hash % 25);
    };
    // The gridded slab is 60 mm square and 6 mm thick everywhere, as the relief says.
    const Tile tile(240, 240, gridded ? Full : busy, gridded ? 6.0 : 4.5);
    const double pitch = 0.25, x0 = gridded ? 0 : 3, y0 = gridded ? 0 : -20;
    const libMesh::Mesh mesh = gridded
        ? griddedSlab(240, 60, 6)
        : MeshBuilder(tile.dual, float(x0), float(y0), float(pitch), float(pitch), 0, {})
              .generateMesh();
    UndersidePocket::Settings s;
    s.kind = pockets;
    const auto placed = pockets == UndersidePocket::Kind::None
        ? UndersidePocket::Placement()
        : UndersidePocket::place(s, tile.reliefFor(pitch, x0, y0));
    QVERIFY(pockets == UndersidePocket::Kind::None || placed.placed);
    const auto label = UndersideLabel::place(QStringLiteral("R4C9"), tile.reliefFor(pitch, x0, y0),
                                             {}, placed.keepOut());
    QVERIFY2(label.placed, qPrintable(label.reason));

    libMesh::Mesh cut = mesh;
    QString error;
    QVERIFY2(UndersideCut::cut(cut, &label, placed.recesses(), &error), qPrintable(error));
    QCOMPARE(cut.triangleCount() > mesh.triangleCount(), !gridded);
    QCOMPARE(edgeProblems(cut), QString());
    QTemporaryDir dir;
    const QString whole = dir.filePath("whole.stl"), inPlace = dir.filePath("in-place.stl");
    QVERIFY(writeBinarySTL(whole, cut.vertices, cut.indices));
    QVERIFY(writeBinarySTL(inPlace, mesh.vertices, mesh.indices));
    bool fileFailed = true;
    QVERIFY2(UndersideCut::cutStl(inPlace, fromMesh ? &mesh : nullptr, &label, placed.recesses(),
                                  &error, &fileFailed),
             qPrintable(error));
    QVERIFY(!fileFailed);
    QCOMPARE(QFileInfo(inPlace).size(), QFileInfo(whole).size());
    QVERIFY(fileBytes(inPlace) == fileBytes(whole));
}

// A refused cut leaves the file as it was, and says whether the file or the cut was at fault.
void TestUndersideLabel::cutInTheStlFileRefused()
{
    const Tile tile(80, 60, [](int x, int) { return uint16_t(x < 40 ? 25 : 0); });
    const libMesh::Mesh mesh = MeshBuilder(tile.dual, 0, 0, 0.25f, 0.25f, 0, {}).generateMesh();
    UndersideLabel::Label label;
    label.placed = true;
    label.depthMm = 0.4;
    label.dotMm = 0.6;
    label.cols = 12;
    label.rows = 7;
    label.cells.assign(size_t(label.cols * label.rows), 1);
    label.leftMm = 6; // over the empty half beyond x = 10
    label.topMm = 10;
    QTemporaryDir dir;
    const QString path = dir.filePath("tile.stl");
    QVERIFY(writeBinarySTL(path, mesh.vertices, mesh.indices));
    const QByteArray before = fileBytes(path);
    QString error;
    bool fileFailed = true;
    QVERIFY(!UndersideCut::cutStl(path, nullptr, &label, {}, &error, &fileFailed));
    QVERIFY(!fileFailed);
    QVERIFY(!error.isEmpty());
    QVERIFY(fileBytes(path) == before);

    // A file that is not the STL it claims to be (one facet short) is not touched.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.resize(before.size() - 50));
    file.close();
    label.leftMm = 2;
    error.clear();
    QVERIFY(!UndersideCut::cutStl(path, nullptr, &label, {}, &error, &fileFailed));
    QVERIFY(fileFailed);
    QVERIFY2(error.contains(QStringLiteral("damaged")), qPrintable(error));
    QVERIFY(fileBytes(path) == before.left(before.size() - 50));
    QVERIFY(!UndersideCut::cutStl(path, &mesh, &label, {}, &error, &fileFailed));
    QVERIFY(fileFailed);
}

QTEST_GUILESS_MAIN(TestUndersideLabel)
#include "tst_undersidelabel.moc"
