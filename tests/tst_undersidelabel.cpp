// Underside labels: where a tile's label goes, how it is drawn, and the mesh it leaves.
#include "host/DualHeightMap.h"
#include "host/HeightMap.h"
#include "host/Mesh.h"
#include "host/MeshBuilder.h"
#include "host/StlWriter.h"
#include "printfiles/UndersideLabel.h"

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

std::array<double, 3> at(const libMesh::Mesh &m, uint32_t i)
{
    return {m.vertices[3 * i], m.vertices[3 * i + 1], m.vertices[3 * i + 2]};
}

double signedVolume(const libMesh::Mesh &m)
{
    double volume = 0;
    for (size_t t = 0; t < m.triangleCount(); ++t) {
        const auto a = at(m, m.indices[3 * t]), b = at(m, m.indices[3 * t + 1]),
                   c = at(m, m.indices[3 * t + 2]);
        volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0])
                   + a[2] * (b[0] * c[1] - b[1] * c[0]))
                / 6.0;
    }
    return volume;
}

// Closed, oriented and 2-manifold as an STL reader sees it (vertices by position): every
// directed edge once and its reverse once, no degenerate facet.
QString edgeProblems(const libMesh::Mesh &m)
{
    using Key = std::array<float, 3>;
    std::map<std::pair<Key, Key>, int> edges;
    const auto key = [&m](uint32_t i) {
        return Key{m.vertices[3 * i], m.vertices[3 * i + 1], m.vertices[3 * i + 2]};
    };
    for (size_t t = 0; t < m.triangleCount(); ++t) {
        const auto a = at(m, m.indices[3 * t]), b = at(m, m.indices[3 * t + 1]),
                   c = at(m, m.indices[3 * t + 2]);
        const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
        const double vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
        const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        if (std::sqrt(nx * nx + ny * ny + nz * nz) < 1e-12)
            return QStringLiteral("degenerate facet %1").arg(t);
        for (int e = 0; e < 3; ++e) {
            if (++edges[{key(m.indices[3 * t + e]), key(m.indices[3 * t + (e + 1) % 3])}] > 1)
                return QStringLiteral("directed edge used twice (facet %1)").arg(t);
        }
    }
    for (const auto &[edge, uses] : edges) {
        if (!edges.count({edge.second, edge.first}))
            return QStringLiteral("edge without its reverse");
    }
    return {};
}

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
    void admeshAndSlicerAccept();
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

// admesh finds nothing to repair in a labelled tile, and PrusaSlicer slices it without a word
// about the mesh.
void TestUndersideLabel::admeshAndSlicerAccept()
{
    const Tile tile(160, 120, [](int x, int y) { return uint16_t(1 + (x / 10 + y / 10) % 25); });
    libMesh::Mesh mesh = MeshBuilder(tile.dual, 0, 0, 0.25f, 0.25f, 0, {}).generateMesh();
    const auto label = UndersideLabel::place(QStringLiteral("R3C2"), tile.reliefFor(0.25, 0, 0));
    QVERIFY2(label.placed, qPrintable(label.reason));
    QVERIFY(UndersideLabel::deboss(mesh, label));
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

QTEST_GUILESS_MAIN(TestUndersideLabel)
#include "tst_undersidelabel.moc"
