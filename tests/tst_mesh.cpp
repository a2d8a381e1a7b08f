// The relief mesh library: height levels, the relief mesh, border frames and the STL writer.

#include "host/BorderMeshUtil.h"
#include "host/DualHeightMap.h"
#include "host/HeightMap.h"
#include "host/Mesh.h"
#include "host/MeshBuilder.h"
#include "host/MeshRecords.h"
#include "host/StlWriter.h"
#include "tintavor/mesh/StlStream.h"

#include "OuterTools.h"
#include "StlFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <sys/resource.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

namespace {

using Levels = std::vector<uint16_t>;

// Axis-aligned bounds of a mesh. Each minimum starts at +infinity and each maximum at −infinity,
// so the first vertex seen sets both. An empty mesh leaves them infinite.
struct Box
{
    float min[3] = {INFINITY, INFINITY, INFINITY};
    float max[3] = {-INFINITY, -INFINITY, -INFINITY};
};

// Walks the flat xyz array once, and k % 3 picks the axis. For example, vertices[4] is the y of
// vertex 1 and updates min[1] and max[1].
Box bounds(const libMesh::Mesh &mesh)
{
    Box b;
    for (size_t k = 0; k < mesh.vertices.size(); ++k) {
        b.min[k % 3] = std::min(b.min[k % 3], mesh.vertices[k]);
        b.max[k % 3] = std::max(b.max[k % 3], mesh.vertices[k]);
    }
    return b;
}

// Reads the three floats starting at index * 3 with no range check. Callers must pass an index
// below vertexCount(), as isClosedSolid checks up front.
std::array<float, 3> vertexAt(const libMesh::Mesh &mesh, uint32_t index)
{
    const float *p = mesh.vertices.data() + size_t(index) * 3;
    return {p[0], p[1], p[2]};
}

// Unnormalised cross product (b − a) × (c − a) in double. Its length is twice the facet's area,
// and it points along the right-hand rule of the winding. Example: a = (0,0,0), b = (1,0,0), c =
// (0,1,0) gives (0,0,1), a facet facing up.
std::array<double, 3> normalOf(const libMesh::Mesh &mesh, size_t triangle)
{
    const auto a = vertexAt(mesh, mesh.indices[3 * triangle]);
    const auto b = vertexAt(mesh, mesh.indices[3 * triangle + 1]);
    const auto c = vertexAt(mesh, mesh.indices[3 * triangle + 2]);
    const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
    const double vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
    return {uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
}

// Sums, over all facets, the signed volume of the tetrahedron each facet forms with the origin, a
// · (b × c) / 6. On a closed surface the origin's share cancels, and the sum is positive when the
// facets wind outward. Example: the facet (1,0,0), (0,1,0), (0,0,1) adds 1/6.
double signedVolume(const libMesh::Mesh &mesh)
{
    double volume = 0;
    for (size_t t = 0; t < mesh.triangleCount(); ++t) {
        const auto a = vertexAt(mesh, mesh.indices[3 * t]);
        const auto b = vertexAt(mesh, mesh.indices[3 * t + 1]);
        const auto c = vertexAt(mesh, mesh.indices[3 * t + 2]);
        // The products are taken in double so that meshes with many facets do not lose the small
        // volume terms to float rounding.
        volume += (double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1])
                   - double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0])
                   + double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0]))
                / 6.0;
    }
    return volume;
}

// A closed, consistently oriented surface as an STL reader sees it: vertices are compared by
// position (STL has no indices), every directed edge appears exactly once and its reverse
// exactly once, no facet is degenerate, and the enclosed volume is positive.
bool isClosedSolid(const libMesh::Mesh &mesh, QString *why)
{
    // A mesh without whole triangles or whole vertices is rejected before any index arithmetic.
    if (mesh.indices.empty() || mesh.indices.size() % 3 || mesh.vertices.size() % 3) {
        *why = QStringLiteral("empty or ragged arrays");
        return false;
    }
    // Every index is range-checked first, so key() and normalOf below never read past the vertex
    // array.
    for (uint32_t i : mesh.indices) {
        if (i >= mesh.vertexCount()) {
            *why = QStringLiteral("index %1 out of range").arg(i);
            return false;
        }
    }
    using Key = std::array<uint32_t, 3>;
    // The key is the raw bit pattern of the three floats, so positions match only when bitwise
    // equal (0.0 and −0.0 differ). Two vertex indices at one position count as one vertex, as they
    // would in an STL file.
    const auto key = [&mesh](uint32_t index) {
        Key k;
        std::memcpy(k.data(), mesh.vertices.data() + size_t(index) * 3, sizeof(k));
        return k;
    };
    // Maps each directed edge, given by its start and end positions, to the number of facets that
    // use it in that direction.
    std::map<std::pair<Key, Key>, int> edges;
    for (size_t t = 0; t < mesh.triangleCount(); ++t) {
        const auto n = normalOf(mesh, t);
        // A facet counts as degenerate when its normal, twice its area, is shorter than 1e-12.
        // Such a facet has no orientation for the edge test to check.
        if (std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) < 1e-12) {
            *why = QStringLiteral("degenerate triangle %1").arg(t);
            return false;
        }
        for (int e = 0; e < 3; ++e) {
            const Key a = key(mesh.indices[3 * t + e]);
            const Key b = key(mesh.indices[3 * t + (e + 1) % 3]);
            // A directed edge seen a second time means two facets run the same way along it.
            // Either neighbours are wound inconsistently or more than two facets meet there.
            if (++edges[{a, b}] > 1) {
                *why = QStringLiteral("directed edge used twice (triangle %1)").arg(t);
                return false;
            }
        }
    }
    // Each directed edge must also appear reversed. Together with the at-most-once rule, every
    // edge then joins exactly two facets of opposite winding.
    for (const auto &[edge, uses] : edges) {
        if (!edges.count({edge.second, edge.first})) {
            *why = QStringLiteral("edge without its reverse: open or non-manifold surface");
            return false;
        }
    }
    // Written as !(v > 0) so that a NaN volume fails too. The volume is computed again only for
    // the message.
    if (!(signedVolume(mesh) > 0)) {
        *why = QStringLiteral("volume %1 is not positive").arg(signedVolume(mesh));
        return false;
    }
    return true;
}

// Facets on the bottom must face down, facets of the top up; a flipped strip passes the edge
// test but not this one.
bool facesPointOutward(const libMesh::Mesh &mesh, QString *why)
{
    // Classifies facets by z alone: a facet is on the floor when all three of its corners are
    // exactly at z = 0.
    for (size_t t = 0; t < mesh.triangleCount(); ++t) {
        const auto n = normalOf(mesh, t);
        const auto a = vertexAt(mesh, mesh.indices[3 * t]);
        const auto b = vertexAt(mesh, mesh.indices[3 * t + 1]);
        const auto c = vertexAt(mesh, mesh.indices[3 * t + 2]);
        const bool onFloor = a[2] == 0 && b[2] == 0 && c[2] == 0;
        // A floor facet must face strictly downward; a zero z component counts as wrong here.
        if (onFloor && !(n[2] < 0)) {
            *why = QStringLiteral("bottom facet %1 faces up").arg(t);
            return false;
        }
        // Walls have a normal with z near zero and are skipped by the 1e-12 tolerance. Every other
        // facet above the floor must not point down, so this check also rejects any overhang.
        if (!onFloor && std::fabs(n[2]) > 1e-12 && n[2] < 0) {
            *why = QStringLiteral("top facet %1 faces down").arg(t);
            return false;
        }
    }
    return true;
}

// Each pixel is opaque with probability `fill` and then gets a level from 1 to 25, since
// bounded(25) yields 0 to 24. The same seed always gives the same map.
Levels randomLevels(int w, int h, double fill, quint32 seed)
{
    QRandomGenerator rng(seed);
    Levels levels(size_t(w) * size_t(h));
    for (auto &l : levels)
        l = rng.generateDouble() < fill ? uint16_t(1 + rng.bounded(25)) : 0;
    return levels;
}

// Random levels in square blocks (with some blocks transparent), so that level areas, their
// edges and holes all occur on a small map.
Levels blockLevels(int w, int h, int block, double fill, quint32 seed)
{
    QRandomGenerator rng(seed);
    // The block counts round up. For example, w = 9 and block = 4 give 3 blocks across, the last
    // of them covering only x = 8.
    const int bw = (w + block - 1) / block, bh = (h + block - 1) / block;
    Levels blocks(size_t(bw) * size_t(bh));
    for (auto &l : blocks)
        l = rng.generateDouble() < fill ? uint16_t(1 + rng.bounded(4)) : 0;
    Levels levels(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            levels[size_t(y) * size_t(w) + size_t(x)] =
                    blocks[size_t(y / block) * size_t(bw) + size_t(x / block)];
    return levels;
}

// Concatenates the rows in row-major order. The width is not checked, so callers pass strings that
// together hold exactly w * h characters.
Levels parse(const QStringList &rows)
{
    // '.' transparent, digits and letters are levels (a = 10, ...).
    Levels levels;
    for (const QString &row : rows) {
        for (QChar c : row)
            levels.push_back(c == '.' ? 0 : uint16_t(QString(c).toInt(nullptr, 36)));
    }
    return levels;
}

// Builds a HeightMap from the levels and returns the dual map of its layer 0, the form MeshBuilder
// takes.
std::shared_ptr<DualHeightMap> dualOf(int w, int h, Levels levels, ReliefSettings s = {})
{
    return HeightMap(w, h, std::move(levels), s).getDualHeightMapForLayer(0);
}

// Uses `detail` as both the x and the y size of a pixel and places the map's corner at (xOff,
// yOff). The tests below expect a zero `layer` to keep the map's own layer height and a non-zero
// one to replace it.
libMesh::Mesh build(const std::shared_ptr<DualHeightMap> &dual,
                    const MeshBuilder::Options &options = {}, float xOff = 0, float yOff = 0,
                    float detail = 1, float layer = 0)
{
    return MeshBuilder(dual, xOff, yOff, detail, detail, layer, options).generateMesh();
}

// Yields an empty array when the file cannot be opened, so a comparison against expected contents
// fails instead of stopping the test.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

using Position = std::array<float, 3>;

// Distinct positions of all vertices. std::set orders the arrays lexicographically and collapses
// vertices that share a position.
std::set<Position> positionsOf(const libMesh::Mesh &mesh)
{
    std::set<Position> all;
    for (size_t v = 0; v < mesh.vertexCount(); ++v)
        all.insert(vertexAt(mesh, uint32_t(v)));
    return all;
}

// These declarations let QTest data columns carry these types; QFETCH needs each column type
// registered this way.
Q_DECLARE_METATYPE(Levels)
Q_DECLARE_METATYPE(MeshBuilder::Options)
Q_DECLARE_METATYPE(std::shared_ptr<DualHeightMap>)
Q_DECLARE_METATYPE(std::vector<float>)
Q_DECLARE_METATYPE(std::vector<uint32_t>)

class TestMesh : public QObject
{
    Q_OBJECT

private slots:
    // Height levels from pixels, and the HeightMap's grid and dual map.
    void levelMapping_data();
    void levelMapping();
    void fromImageIsAbsoluteAndUnpremultiplied();
    void heightsAndGrid();

    // The relief mesh: closure, volume, heights, bevels, threads, flat-area merging and input
    // checks.
    void closedSolid_data();
    void closedSolid();
    void uniformReliefHasExactVolumeAndHeights_data();
    void uniformReliefHasExactVolumeAndHeights();
    void footprintAndZRange();
    void imageIsNotMirrored();
    void scalarsOverrideTheMapsOwn();
    void bevelSlopesToBaseAtThatEdge_data();
    void bevelSlopesToBaseAtThatEdge();
    void threadsGiveTheSameMesh();
    void pinchedCornersGetSeparateVertices();
    void mergedTopIsTheSameSurface_data();
    void mergedTopIsTheSameSurface();
    void plateauTopIsOnePolygonThroughItsWallCorners();
    void fullResolutionOnRequest();
    void mergeOnlyWhereItPays_data();
    void mergeOnlyWhereItPays();
    void seamOfUniformRegionMatches();
    void unusableInputsFailClearly_data();
    void unusableInputsFailClearly();

    // Border frames on their own and appended to a relief.
    void borderBarsFollowTheMask_data();
    void borderBarsFollowTheMask();
    void borderWithReliefStaysManifold();

    // Binary STL writing, streamed bands and line ranges, the records interface, failure handling
    // and file permissions.
    void stlRoundTrip_data();
    void stlRoundTrip();
    void stlRefusesBadInput_data();
    void stlRefusesBadInput();
    void stlFailedWriteLeavesNoFile_data();
    void stlFailedWriteLeavesNoFile();
    void bandsGiveTheWholeMeshsTriangles_data();
    void bandsGiveTheWholeMeshsTriangles();
    void lineRangesGiveTheWholeMeshsArrays_data();
    void lineRangesGiveTheWholeMeshsArrays();
    void streamedStlIsTheWrittenOne_data();
    void streamedStlIsTheWrittenOne();
    void buildersRecordsAreItsArrays_data();
    void buildersRecordsAreItsArrays();
    void stlFullDiskKeepsEarlierFile_data();
    void stlFullDiskKeepsEarlierFile();
    void stlPermissionsAreTheUsualOnes();
    void admeshFindsNothingToRepair();
};

// The expected values follow round(1 + (levels − 1) · Y / 255), with Y weighted 0.299, 0.587 and
// 0.114 on red, green and blue, once alpha reaches 128. Example: mid grey 128 with 25 levels gives
// 1 + 24 · 128 / 255 = 13.05, which rounds to 13.
void TestMesh::levelMapping_data()
{
    QTest::addColumn<QRgb>("pixel");
    QTest::addColumn<int>("levels");
    QTest::addColumn<int>("expected");
    // Alpha 127 is the largest transparent value, so even white at that alpha maps to level 0.
    QTest::newRow("alpha 127 is transparent") << qRgba(255, 255, 255, 127) << 25 << 0;
    QTest::newRow("alpha 0 is transparent") << qRgba(0, 0, 0, 0) << 25 << 0;
    QTest::newRow("alpha 128 black is level 1") << qRgba(0, 0, 0, 128) << 25 << 1;
    QTest::newRow("white is the top level") << qRgb(255, 255, 255) << 25 << 25;
    QTest::newRow("mid grey rounds to 13") << qRgb(128, 128, 128) << 25 << 13;
    QTest::newRow("pure red by luminance") << qRgb(255, 0, 0) << 25 << 8;   // Y 76.2
    QTest::newRow("pure green by luminance") << qRgb(0, 255, 0) << 25 << 15; // Y 149.7
    QTest::newRow("pure blue by luminance") << qRgb(0, 0, 255) << 25 << 4;   // Y 29.1
    QTest::newRow("one level only") << qRgb(255, 255, 255) << 1 << 1;
    // A level count of zero is treated as one, so every opaque pixel gets level 1.
    QTest::newRow("zero levels act as one") << qRgb(255, 255, 255) << 0 << 1;
    // With two levels the split lies at Y = 127.5: 127 gives 1.498, which rounds to 1, and 128
    // gives 1.502, which rounds to 2.
    QTest::newRow("two levels split at half") << qRgb(127, 127, 127) << 2 << 1;
    QTest::newRow("two levels, light half") << qRgb(128, 128, 128) << 2 << 2;
}

void TestMesh::levelMapping()
{
    QFETCH(QRgb, pixel);
    QFETCH(int, levels);
    QFETCH(int, expected);
    // Calls the static per-pixel mapping directly, with no image involved.
    QCOMPARE(HeightMap::levelFor(pixel, levels), expected);
}

// Checks that a pixel's level depends only on that pixel: a cropped tile gives the same levels,
// premultiplied storage is undone, and the multi-threaded mapping of a large image misses no row.
void TestMesh::fromImageIsAbsoluteAndUnpremultiplied()
{
    QImage image(7, 5, QImage::Format_ARGB32);
    QRandomGenerator rng(7);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, rng.generate() | (rng.bounded(2) ? 0xff000000u : 0u));
    }
    const ReliefSettings settings;
    const auto whole = HeightMap::fromImage(image, settings);
    QCOMPARE(whole->width(), 7);
    QCOMPARE(whole->height(), 5);

    // A tile cut from the image has exactly the levels those pixels have in the whole image.
    const QRect tile(2, 1, 4, 3);
    // If levels were normalised across the image, or depended on neighbours, the tile would differ
    // from the same pixels in the whole image.
    const auto part = HeightMap::fromImage(image.copy(tile), settings);
    for (int y = 0; y < tile.height(); ++y) {
        for (int x = 0; x < tile.width(); ++x)
            QCOMPARE(part->level(x, y), whole->level(tile.x() + x, tile.y() + y));
    }

    // A premultiplied, half-transparent white pixel is still white.
    QImage pre(1, 1, QImage::Format_ARGB32_Premultiplied);
    // In the premultiplied format, white at alpha 200 is stored with its channels scaled by 200 /
    // 255. The top level is expected only if fromImage divides that scaling back out.
    pre.setPixelColor(0, 0, QColor(255, 255, 255, 200));
    QCOMPARE(HeightMap::fromImage(pre, settings)->level(0, 0), settings.levels);

    // A null image gives a null map whose maximum level is 0, not a failure.
    QVERIFY(HeightMap::fromImage(QImage(), settings)->isNull());
    QCOMPARE(HeightMap::fromImage(QImage(), settings)->maxLevel(), 0);

    // A picture large enough to be mapped in bands on several threads: every row, the
    // first and last of each band included, has its pixels' levels.
    QImage large(1201, 2003, QImage::Format_ARGB32);
    for (int y = 0; y < large.height(); ++y) {
        // Format_ARGB32 stores one 32-bit QRgb per pixel, so a scan line can be written directly
        // as an array of QRgb.
        auto *line = reinterpret_cast<QRgb *>(large.scanLine(y));
        for (int x = 0; x < large.width(); ++x)
            line[x] = rng.generate() | (rng.bounded(2) ? 0xff000000u : 0u);
    }
    const auto map = HeightMap::fromImage(large, settings);
    QCOMPARE(map->width(), large.width());
    QCOMPARE(map->height(), large.height());
    for (int y = 0; y < large.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(large.constScanLine(y));
        for (int x = 0; x < large.width(); ++x) {
            // A plain comparison keeps the 2.4-million-pixel loop cheap, and QFAIL reports the
            // first pixel that differs.
            if (map->level(x, y) != HeightMap::levelFor(line[x], settings.levels))
                QFAIL(qPrintable(QStringLiteral("pixel %1, %2").arg(x).arg(y)));
        }
    }
}

void TestMesh::heightsAndGrid()
{
    // ReliefSettings is given as base thickness, layer height and level count. The rows "1.3" and
    // "25." give the levels 1, 0, 3 and 2, 5, 0.
    const HeightMap map(3, 2, parse({"1.3", "25."}), ReliefSettings{0.6, 0.08, 25});
    QCOMPARE(map.maxLevel(), 5);
    // Level 0 has no height, and level n stands base + (n − 1) · layer high. Example: level 5 is
    // 0.6 + 4 · 0.08 = 0.92.
    QCOMPARE(map.heightMmForLevel(0), 0.0);
    QCOMPARE(map.heightMmForLevel(1), 0.6);
    QVERIFY(qFuzzyCompare(map.heightMmForLevel(5), 0.6 + 4 * 0.08));
    // grid() holds one inner vector per image row, from the top row down.
    const std::vector<std::vector<int>> grid{{1, 0, 3}, {2, 5, 0}};
    QCOMPARE(map.grid(), grid);

    const auto dual = map.getDualHeightMapForLayer(0);
    // The dual map counts corners, not pixels: a 3 × 2 map has 4 × 3 corners.
    QCOMPARE(dual->xCount, uint64_t(4));
    QCOMPARE(dual->yCount, uint64_t(3));
    QCOMPARE(*dual->levels, map.levels());
    QCOMPARE(dual->levels->data(), map.levels().data()); // shared, not copied

    // Levels that do not fill the size give an empty map rather than a read past the end.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("does not match"));
    // Three levels cannot fill a 4 × 4 map of 16 pixels.
    QVERIFY(HeightMap(4, 4, Levels(3, 1), {}).isNull());
}

void TestMesh::closedSolid_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<Levels>("levels");
    QTest::addColumn<MeshBuilder::Options>("options");

    const MeshBuilder::Options plain;
    // Seeds 1 to 6 give maps from 5 × 3 to 15 × 8, each at three fills, from sparse with many
    // holes to nearly full.
    for (quint32 seed = 1; seed <= 6; ++seed) {
        const int w = 3 + int(seed) * 2, h = 2 + int(seed);
        for (double fill : {0.35, 0.6, 0.9}) {
            QTest::addRow("random %dx%d fill %.2f seed %u", w, h, fill, seed)
                    << w << h << randomLevels(w, h, fill, seed) << plain;
        }
    }
    QTest::newRow("one pixel") << 1 << 1 << Levels{7} << plain;
    QTest::newRow("single row") << 5 << 1 << parse({"12.34"}) << plain;
    QTest::newRow("single column") << 1 << 4 << parse({"1", ".", "3", "4"}) << plain;
    QTest::newRow("ring with a hole")
            << 3 << 3 << parse({"123", "4.5", "678"}) << plain;
    // The two holes at (1,1) and (2,2) touch only at a corner, so the opaque area pinches there.
    QTest::newRow("hole touching a pinch")
            << 4 << 4 << parse({"1111", "1.11", "11.1", "1111"}) << plain;
    // The two opaque pixels share only one corner point, in each of the two diagonal directions.
    QTest::newRow("pinch \\") << 2 << 2 << parse({"5.", ".9"}) << plain;
    QTest::newRow("pinch /") << 2 << 2 << parse({".5", "9."}) << plain;
    QTest::newRow("checkerboard, pinches everywhere")
            << 5 << 4 << parse({"1.1.1", ".2.2.", "3.3.3", ".4.4."}) << plain;
    QTest::newRow("transparent border around an island")
            << 5 << 5 << parse({".....", ".123.", ".4.5.", ".678.", "....."}) << plain;

    // Insets of both signs on all four edges. Judging by the bevel test below, the magnitude is
    // the bevel's width in pixels.
    MeshBuilder::Options bevel;
    bevel.insetLeft = 2;
    bevel.insetRight = -2;
    bevel.insetBelow = -1.5f;
    bevel.insetAbove = 3;
    QTest::newRow("bevel on every edge, random")
            << 9 << 7 << randomLevels(9, 7, 0.7, 42) << bevel;
    // Insets of 10 on a 2 × 2 map, so the slopes from opposite edges overlap across the whole
    // tile.
    QTest::newRow("bevel wider than the tile")
            << 2 << 2 << parse({"99", "9."}) << [] {
                   MeshBuilder::Options o;
                   o.insetLeft = o.insetRight = o.insetAbove = o.insetBelow = 10;
                   return o;
               }();
    // Three hundred rows, enough for the builder to split the work into bands on several threads.
    QTest::newRow("tall map, meshed in bands on several threads")
            << 7 << 300 << randomLevels(7, 300, 0.5, 13) << plain;
    // With mergeFlatRuns off, the bottom is built per pixel rather than from merged runs.
    MeshBuilder::Options unmerged;
    unmerged.mergeFlatRuns = false;
    QTest::newRow("bottom per pixel") << 8 << 6 << randomLevels(8, 6, 0.6, 9) << unmerged;
    MeshBuilder::Options inverted;
    inverted.invertY = true;
    QTest::newRow("inverted y") << 8 << 6 << randomLevels(8, 6, 0.6, 11) << inverted;
}

void TestMesh::closedSolid()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(Levels, levels);
    QFETCH(MeshBuilder::Options, options);
    // A map without any opaque pixel is refused by the builder ("no opaque pixel"), so such random
    // rows are skipped rather than failed.
    if (std::all_of(levels.begin(), levels.end(), [](uint16_t l) { return l == 0; }))
        QSKIP("fixture without opaque pixels");
    // The offsets and the 0.4 mm pixel size put vertices at non-integer positions and partly at
    // negative y.
    const libMesh::Mesh mesh = build(dualOf(w, h, levels), options, 3.5f, -2.0f, 0.4f);
    QString why;
    QVERIFY2(isClosedSolid(mesh, &why), qPrintable(why));
    QVERIFY2(facesPointOutward(mesh, &why), qPrintable(why));
}

// Every opaque pixel is level 3, so the solid is a flat slab whose volume is known exactly.
void TestMesh::uniformReliefHasExactVolumeAndHeights_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<Levels>("levels");
    QTest::newRow("full 5x4") << 5 << 4 << Levels(20, 3);
    QTest::newRow("ring") << 3 << 3 << parse({"333", "3.3", "333"});
    QTest::newRow("two pinched pixels") << 2 << 2 << parse({"3.", ".3"});
    QTest::newRow("L with a notch") << 4 << 3 << parse({"3...", "33.3", "3333"});
    // Rows are read eight pixels at a time, then the rest one by one.
    QTest::newRow("wide, holes in a block of eight and after") << 19 << 3
            << parse({"33.3333333333333.33", "3333333.33333333333", "333333333333333333."});
}

void TestMesh::uniformReliefHasExactVolumeAndHeights()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(Levels, levels);
    const ReliefSettings s{0.6, 0.08, 25};
    const double detail = 0.5;
    const libMesh::Mesh mesh = build(dualOf(w, h, levels, s), {}, 0, 0, float(detail));
    // Level 3 stands base + 2 · layer high: 0.6 + 0.16 = 0.76 mm.
    const double top = s.baseMm + 2 * s.layerMm;
    for (size_t v = 0; v < mesh.vertexCount(); ++v) {
        const float z = mesh.vertices[3 * v + 2];
        // With one level only, every vertex lies either on the floor or exactly on the top.
        QVERIFY2(z == 0.0f || qFuzzyCompare(z, float(top)), qPrintable(QString::number(z)));
    }
    // Counts the opaque pixels; a non-zero level converts to true.
    const auto opaque = std::count_if(levels.begin(), levels.end(), [](auto l) { return l; });
    // The pinch gap trims a 0.001 mm sliver off each pinched corner, well inside 0.5 %.
    const double expected = double(opaque) * detail * detail * top;
    QVERIFY2(std::fabs(signedVolume(mesh) - expected) < 0.005 * expected,
             qPrintable(QStringLiteral("%1 vs %2").arg(signedVolume(mesh)).arg(expected)));
}

void TestMesh::footprintAndZRange()
{
    const ReliefSettings s{0.6, 0.08, 25};
    // A fill of 1.0 makes every pixel opaque, so the footprint spans the whole map.
    Levels levels = randomLevels(30, 20, 1.0, 3);
    // One pixel at level 25 raises the maximum to base + 24 · layer = 0.6 + 1.92 = 2.52 mm.
    levels[0] = 25; // the highest level somewhere
    const libMesh::Mesh mesh = build(dualOf(30, 20, levels, s), {}, 12.5f, 40.0f, 0.25f);
    const Box b = bounds(mesh);
    // Example: x runs from 12.5 to 12.5 + 30 · 0.25 = 20, and y from 40 to 45.
    QCOMPARE(b.min[0], 12.5f);
    QCOMPARE(b.max[0], 12.5f + 30 * 0.25f);
    QCOMPARE(b.min[1], 40.0f);
    QCOMPARE(b.max[1], 40.0f + 20 * 0.25f);
    QCOMPARE(b.min[2], 0.0f);
    // The 1e-5 allows only for float rounding. No vertex may exceed the highest level's height.
    QVERIFY(b.max[2] <= float(s.baseMm + 24 * s.layerMm) + 1e-5f);
    QVERIFY(b.max[2] > float(s.baseMm));
}

void TestMesh::imageIsNotMirrored()
{
    // A bright pixel at the top-left of the image must end up at small x and large y.
    const libMesh::Mesh mesh = build(dualOf(4, 3, parse({"p111", "1111", "1111"})));
    float bestZ = -1, bestX = 0, bestY = 0;
    for (size_t v = 0; v < mesh.vertexCount(); ++v) {
        // The strict > keeps the first vertex found at the greatest height. The test expects that
        // vertex at the map's top-left corner.
        if (mesh.vertices[3 * v + 2] > bestZ) {
            bestX = mesh.vertices[3 * v];
            bestY = mesh.vertices[3 * v + 1];
            bestZ = mesh.vertices[3 * v + 2];
        }
    }
    QCOMPARE(bestX, 0.0f);
    // Image row 0 must land at the largest y, here the map's height of 3, so y runs opposite to
    // image rows.
    QCOMPARE(bestY, 3.0f);
}

void TestMesh::scalarsOverrideTheMapsOwn()
{
    // A uniform 2 × 2 map at level 3, whose own settings are a 0.6 mm base and 0.08 mm layers.
    const auto dual = dualOf(2, 2, Levels(4, 3), ReliefSettings{0.6, 0.08, 25});
    MeshBuilder::Options options;
    // The option replaces the map's base thickness of 0.6 mm.
    options.optionsScalar = 1.0f; // base thickness
    const libMesh::Mesh custom = build(dual, options, 0, 0, 1, 0.2f);
    // Level 3 with a 1.0 mm base and the 0.2 mm layer passed to the builder: 1.0 + 2 · 0.2 = 1.4
    // mm.
    QCOMPARE(bounds(custom).max[2], 1.0f + 2 * 0.2f);
    const libMesh::Mesh own = build(dual);
    // Without either override the map's own values apply: 0.6 + 2 · 0.08 = 0.76 mm.
    QCOMPARE(bounds(own).max[2], float(0.6 + 2 * 0.08));
}

void TestMesh::bevelSlopesToBaseAtThatEdge_data()
{
    // Each row bevels one edge only. The right and below insets are passed as negative numbers.
    QTest::addColumn<int>("edge"); // 0 left, 1 right, 2 below, 3 above
    QTest::addColumn<float>("inset");
    QTest::newRow("left") << 0 << 2.0f;
    QTest::newRow("right, negative as the plug-in passes it") << 1 << -2.0f;
    QTest::newRow("below, negative") << 2 << -2.0f;
    QTest::newRow("above") << 3 << 2.0f;
}

void TestMesh::bevelSlopesToBaseAtThatEdge()
{
    QFETCH(int, edge);
    QFETCH(float, inset);
    const int n = 6;
    const ReliefSettings s{0.6, 0.1, 25};
    // Level 10 stands 0.6 + 9 · 0.1 = 1.5 mm high.
    const float top = 0.6f + 9 * 0.1f;
    MeshBuilder::Options o;
    (edge == 0 ? o.insetLeft : edge == 1 ? o.insetRight : edge == 2 ? o.insetBelow
                                                                     : o.insetAbove) = inset;
    const libMesh::Mesh mesh = build(dualOf(n, n, Levels(n * n, 10), s), o);
    QString why;
    QVERIFY2(isClosedSolid(mesh, &why), qPrintable(why));
    for (size_t v = 0; v < mesh.vertexCount(); ++v) {
        const float x = mesh.vertices[3 * v], y = mesh.vertices[3 * v + 1];
        const float z = mesh.vertices[3 * v + 2];
        // Floor vertices are skipped; only the top surface is checked against the slope.
        if (z == 0)
            continue;
        // Distance in pixels from the bevelled edge; y grows upward, "above" is y = n.
        const float d = edge == 0 ? x : edge == 1 ? n - x : edge == 2 ? y : n - y;
        // The slope spans |inset| = 2 pixels, rising from the base thickness (not zero) at the
        // edge to the top. Example: at d = 1, z = 0.6 + 0.9 · 1 / 2 = 1.05.
        const float expected = d >= 2 ? top : 0.6f + (top - 0.6f) * d / 2;
        QVERIFY2(std::fabs(z - expected) < 1e-5f,
                 qPrintable(QStringLiteral("z %1 at distance %2, expected %3")
                                    .arg(z).arg(d).arg(expected)));
    }
}

void TestMesh::threadsGiveTheSameMesh()
{
    // Bands meet where one thread's last row uses the next thread's first line; level areas
    // (merged into rectangles) reach across those lines.
    for (const Levels &levels :
         {randomLevels(40, 500, 0.6, 21), blockLevels(40, 500, 23, 0.9, 21)}) {
        const auto dual = dualOf(40, 500, levels);
        MeshBuilder::Options one, many;
        one.threads = 1;
        many.threads = 7;
        const libMesh::Mesh a = build(dual, one), b = build(dual, many);
        // Exact equality: splitting into bands may change neither the order of vertices and
        // triangles nor any rounding.
        QVERIFY(a.vertices == b.vertices);
        QVERIFY(a.indices == b.indices);
    }
}

void TestMesh::mergedTopIsTheSameSurface_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<Levels>("levels");
    QTest::addColumn<MeshBuilder::Options>("options");
    // When this flag is set, merging must produce strictly fewer triangles than two per pixel;
    // otherwise no more.
    QTest::addColumn<bool>("fewer"); // merging must save triangles here

    const MeshBuilder::Options plain;
    // Three terraces, at levels 1, 2 and 3, each three pixels wide and four rows tall.
    QTest::newRow("terraces") << 9 << 4
                              << parse({"111222333", "111222333", "111222333", "111222333"})
                              << plain << true;
    QTest::newRow("terraces in both directions")
            << 8 << 8 << blockLevels(8, 8, 4, 1.0, 3) << plain << true;
    QTest::newRow("plateau with a hole")
            << 7 << 6 << parse({"5555555", "5555555", "55..555", "55..555", "5555555", "5555555"})
            << plain << true;
    // Two 4 × 3 plateaus touching at a single corner point.
    QTest::newRow("plateau with a pinch")
            << 8 << 6 << parse({"4444....", "4444....", "4444....", "....4444", "....4444",
                                "....4444"})
            << plain << true;
    QTest::newRow("notched plateau")
            << 7 << 6 << parse({"3333333", "3333333", "33333..", "33333..", "3333333", "3333333"})
            << plain << true;
    // A level area of four 4s in each row, flanked by single-pixel steps.
    QTest::newRow("level areas inside slopes")
            << 10 << 5 << parse({"1234444321", "1234444321", "1234444321", "1234444321",
                                 "1234444321"})
            << plain << true;
    // Blocks of two levels meeting only at corners: each block's level cells are merged
    // within the block, never across a corner into the next block of the same level.
    QTest::newRow("checkerboard of two levels")
            << 12 << 12 << [] {
                   Levels l(144);
                   for (int y = 0; y < 12; ++y)
                       for (int x = 0; x < 12; ++x)
                           l[size_t(y) * 12 + size_t(x)] = ((x / 4 + y / 4) % 2) ? 6 : 2;
                   return l;
               }() << plain << true;
    // No two side-by-side pixels share a level, so merging may find nothing to save.
    QTest::newRow("checkerboard of single pixels (nothing level)")
            << 6 << 6 << [] {
                   Levels l(36);
                   for (int i = 0; i < 36; ++i)
                       l[size_t(i)] = ((i % 6 + i / 6) % 2) ? 6 : 2;
                   return l;
               }() << plain << false;
    MeshBuilder::Options bevel;
    bevel.insetLeft = 2;
    bevel.insetRight = -3;
    bevel.insetAbove = 1;
    bevel.insetBelow = -2;
    QTest::newRow("plateau with bevels") << 12 << 9 << Levels(108, 7) << bevel << true;
    MeshBuilder::Options inverted;
    inverted.invertY = true;
    QTest::newRow("inverted y") << 12 << 8 << blockLevels(12, 8, 3, 0.8, 5) << inverted << true;
    // Random block maps make no promise of savings; they must only be no worse.
    for (quint32 seed = 1; seed <= 8; ++seed) {
        const int w = 6 + int(seed) * 3, h = 5 + int(seed) * 2;
        QTest::addRow("random blocks %dx%d seed %u", w, h, seed)
                << w << h << blockLevels(w, h, 2 + int(seed % 3), 0.8, seed) << plain << false;
    }
    MeshBuilder::Options many;
    many.threads = 7;
    // 37-row blocks on 400 rows with seven threads, so merged areas cross band boundaries.
    QTest::newRow("tall map on several threads, areas across bands")
            << 12 << 400 << blockLevels(12, 400, 37, 0.9, 17) << many << true;
}

// The merged top is the same surface as two triangles per pixel: the same vertex positions
// (so the same heights), the same volume, a closed and outward-facing solid in which every
// edge meets its reverse (a vertex inside another facet's edge would leave it unmatched).
void TestMesh::mergedTopIsTheSameSurface()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(Levels, levels);
    QFETCH(MeshBuilder::Options, options);
    QFETCH(bool, fewer);
    const auto dual = dualOf(w, h, levels);
    MeshBuilder::Options fullOptions = options;
    fullOptions.fullResolution = true;
    // Both meshes use the same offsets, pixel size and layer, so their positions can be compared
    // exactly.
    const libMesh::Mesh merged = build(dual, options, 3.5f, -2.0f, 0.4f, 0.1f);
    const libMesh::Mesh full = build(dual, fullOptions, 3.5f, -2.0f, 0.4f, 0.1f);

    QString why;
    QVERIFY2(isClosedSolid(merged, &why), qPrintable(why));
    QVERIFY2(facesPointOutward(merged, &why), qPrintable(why));
    // Merging may only leave out vertices of the full-resolution surface, never place new ones.
    // Each merged position must therefore be a full-resolution position.
    const std::set<Position> fullPositions = positionsOf(full);
    for (const Position &p : positionsOf(merged)) {
        QVERIFY2(fullPositions.count(p),
                 qPrintable(QStringLiteral("vertex %1 %2 %3 is not on the surface")
                                    .arg(p[0]).arg(p[1]).arg(p[2])));
    }
    const double a = signedVolume(merged), b = signedVolume(full);
    // A relative tolerance of 1e-9, since both meshes bound the same solid.
    QVERIFY2(std::fabs(a - b) <= 1e-9 * b, qPrintable(QStringLiteral("%1 vs %2").arg(a).arg(b)));
    if (fewer)
        QVERIFY2(merged.triangleCount() < full.triangleCount(),
                 qPrintable(QString::number(merged.triangleCount())));
    else
        QVERIFY(merged.triangleCount() <= full.triangleCount());
}

void TestMesh::plateauTopIsOnePolygonThroughItsWallCorners()
{
    // A uniform 6 x 4 map: the walls use every corner of the outline (20 of them), so the
    // top is one polygon of 20 vertices, 18 triangles, all at the level's exact height.
    const ReliefSettings s{0.6, 0.08, 25};
    const libMesh::Mesh mesh = build(dualOf(6, 4, Levels(24, 9), s));
    // Level 9 stands base + 8 · layer = 0.6 + 0.64 = 1.24 mm.
    const float top = float(s.baseMm + 8 * s.layerMm);
    size_t topFacets = 0;
    for (size_t t = 0; t < mesh.triangleCount(); ++t) {
        bool allTop = true;
        for (int c = 0; c < 3; ++c)
            allTop = allTop && vertexAt(mesh, mesh.indices[3 * t + size_t(c)])[2] == top;
        topFacets += allTop;
    }
    QCOMPARE(topFacets, size_t(18));
    QString why;
    QVERIFY2(isClosedSolid(mesh, &why), qPrintable(why));
}

void TestMesh::fullResolutionOnRequest()
{
    // Asked for by the options or by the height map itself (the host's setting).
    const Levels levels(5 * 4, 3);
    MeshBuilder::Options full;
    full.fullResolution = true;
    ReliefSettings fromMap;
    fromMap.fullResolution = true;
    // Counts the facets whose normal has a positive z; these are the top facets, since walls have
    // z near zero and the floor points down.
    const auto topFacets = [](const libMesh::Mesh &mesh) {
        size_t n = 0;
        for (size_t t = 0; t < mesh.triangleCount(); ++t)
            n += normalOf(mesh, t)[2] > 0;
        return n;
    };
    // Full resolution gives two top triangles per pixel: 2 · 20 = 40.
    QCOMPARE(topFacets(build(dualOf(5, 4, levels), full)), size_t(2 * 20));
    QCOMPARE(topFacets(build(dualOf(5, 4, levels, fromMap))), size_t(2 * 20));
    // Merged, the 5 × 4 outline has 2 · (5 + 4) = 18 corners. A polygon of 18 vertices takes 16
    // triangles.
    QCOMPARE(topFacets(build(dualOf(5, 4, levels))), size_t(2 * (5 + 4) - 2));
}

void TestMesh::mergeOnlyWhereItPays_data()
{
    QTest::addColumn<Levels>("levels");
    QTest::addColumn<bool>("merged");
    // 60 x 60 maps of noise with a level patch: a small one would save a few triangles for a
    // pass over the whole map, a large one pays.
    const auto patched = [](double fill, quint32 seed, int side) {
        Levels l = randomLevels(60, 60, fill, seed);
        for (int y = 10; y < 10 + side; ++y)
            for (int x = 5; x < 5 + side; ++x)
                l[size_t(y) * 60 + size_t(x)] = 9;
        return l;
    };
    QTest::newRow("noise, small patch") << patched(1.0, 11, 6) << false;
    QTest::newRow("noise with holes, small patch") << patched(0.7, 12, 6) << false;
    QTest::newRow("noise, large patch") << patched(1.0, 13, 25) << true;
    QTest::newRow("level blocks") << blockLevels(60, 60, 6, 0.9, 14) << true;
}

// Merging costs a pass over the map; where it would hardly find a level pixel the mesh is the
// full-resolution one, and where it finds level areas they are merged.
void TestMesh::mergeOnlyWhereItPays()
{
    QFETCH(Levels, levels);
    QFETCH(bool, merged);
    const auto dual = dualOf(60, 60, levels);
    MeshBuilder::Options full;
    full.fullResolution = true;
    const libMesh::Mesh a = build(dual), b = build(dual, full);
    // The default mesh has fewer triangles exactly when merging was expected.
    QCOMPARE(a.triangleCount() < b.triangleCount(), merged);
    // When merging does not pay, the default output must be the full-resolution mesh itself, with
    // identical arrays.
    if (!merged) {
        QVERIFY(a.vertices == b.vertices);
        QVERIFY(a.indices == b.indices);
    }
}

void TestMesh::pinchedCornersGetSeparateVertices()
{
    // Two pixels touching at one corner: no position may be shared between their vertices,
    // or the STL would have an edge with four facets.
    const libMesh::Mesh mesh = build(dualOf(2, 2, parse({"5.", ".5"})));
    std::map<std::array<float, 3>, int> positions;
    for (size_t v = 0; v < mesh.vertexCount(); ++v)
        ++positions[vertexAt(mesh, uint32_t(v))];
    // Each position is held by one vertex only. The two copies of the pinched corner must sit
    // apart (the pinch gap mentioned in the volume test), or the position key would join them.
    for (const auto &[p, uses] : positions)
        QCOMPARE(uses, 1);
    // Each pixel becomes its own box of 4 floor and 4 top corners.
    QCOMPARE(mesh.vertexCount(), size_t(16)); // two separate boxes of 4 + 4 vertices
}

void TestMesh::seamOfUniformRegionMatches()
{
    // Two tiles of one uniform region meet at the same height along their shared edge.
    const ReliefSettings s;
    // Both 4 × 3 tiles are level 12, as parts of one uniform region.
    Levels left(4 * 3, 12), right(4 * 3, 12);
    // Index 0 is the top-left pixel, three columns away from the seam at x = 4.
    left[0] = 3; // away from the seam the tiles may differ
    const auto meshL = build(dualOf(4, 3, left, s), {}, 0, 0, 1);
    // The right tile starts at x = 4, so its left edge lies on the left tile's right edge.
    const auto meshR = build(dualOf(4, 3, right, s), {}, 4, 0, 1);
    const auto seamHeights = [](const libMesh::Mesh &m) {
        std::map<float, float> byY;
        for (size_t v = 0; v < m.vertexCount(); ++v) {
            // Collects the heights of top vertices (z > 0) on the line x = 4, keyed by y.
            if (m.vertices[3 * v] == 4.0f && m.vertices[3 * v + 2] > 0)
                byY[m.vertices[3 * v + 1]] = m.vertices[3 * v + 2];
        }
        return byY;
    };
    // Three rows give four corners along the seam.
    QCOMPARE(seamHeights(meshL).size(), size_t(4));
    QCOMPARE(seamHeights(meshL), seamHeights(meshR));
}

void TestMesh::unusableInputsFailClearly_data()
{
    QTest::addColumn<std::shared_ptr<DualHeightMap>>("dual");
    QTest::addColumn<float>("detail");
    QTest::addColumn<float>("layer");
    QTest::addColumn<MeshBuilder::Options>("options");
    QTest::addColumn<QString>("reason");

    const auto good = dualOf(2, 2, Levels(4, 3));
    const MeshBuilder::Options plain;
    // Each broken case is a copy of a valid dual map with a single field spoiled.
    auto mismatched = std::make_shared<DualHeightMap>(*good);
    // Three levels for a map of 2 × 2 pixels.
    mismatched->levels = std::make_shared<const Levels>(3, 3);
    auto noBase = std::make_shared<DualHeightMap>(*good);
    noBase->baseMm = 0;
    MeshBuilder::Options negativeBase;
    negativeBase.optionsScalar = -1;
    MeshBuilder::Options nanInset;
    nanInset.insetLeft = NAN;

    QTest::newRow("no height map") << std::shared_ptr<DualHeightMap>() << 1.0f << 0.0f
                                   << plain << "No height map";
    QTest::newRow("empty height map") << std::make_shared<DualHeightMap>() << 1.0f << 0.0f
                                      << plain << "empty";
    QTest::newRow("levels do not fill the size") << mismatched << 1.0f << 0.0f << plain
                                                 << "do not match";
    QTest::newRow("fully transparent") << dualOf(2, 1, Levels(2, 0)) << 1.0f << 0.0f << plain
                                       << "no opaque pixel";
    QTest::newRow("zero detail") << good << 0.0f << 0.0f << plain << "detail";
    QTest::newRow("NaN detail") << good << float(NAN) << 0.0f << plain << "detail";
    QTest::newRow("negative layer height") << good << 1.0f << -0.1f << plain << "layer";
    QTest::newRow("negative base") << good << 1.0f << 0.0f << negativeBase << "base";
    QTest::newRow("map without base thickness") << noBase << 1.0f << 0.0f << plain << "base";
    QTest::newRow("NaN bevel") << good << 1.0f << 0.0f << nanInset << "bevel";
}

void TestMesh::unusableInputsFailClearly()
{
    QFETCH(std::shared_ptr<DualHeightMap>, dual);
    QFETCH(float, detail);
    QFETCH(float, layer);
    QFETCH(MeshBuilder::Options, options);
    QFETCH(QString, reason);
    // Constructing the builder with bad values does not fail. The failure shows only when
    // generateMesh is called.
    const MeshBuilder builder(dual, 0, 0, detail, detail, layer, options);
    libMesh::Mesh mesh;
    // The output is filled with junk first, so the test can see that a failed call leaves the mesh
    // empty.
    mesh.indices = {0, 1, 2};
    QString error;
    QVERIFY(!builder.generateMesh(mesh, &error));
    // The reason is matched as a case-insensitive substring of the error text.
    QVERIFY2(error.contains(reason, Qt::CaseInsensitive), qPrintable(error));
    QVERIFY(mesh.vertices.empty() && mesh.indices.empty());

    // The overload without an error argument reports the failure as a warning starting with
    // "MeshBuilder: " and returns an empty mesh.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("MeshBuilder: .+"));
    QVERIFY(builder.generateMesh().indices.empty());
}

void TestMesh::borderBarsFollowTheMask_data()
{
    QTest::addColumn<int>("mask");
    // Mask bits: 1 left, 2 right, 4 bottom, 8 top.
    QTest::newRow("left") << 1;
    QTest::newRow("right") << 2;
    QTest::newRow("bottom") << 4;
    QTest::newRow("top") << 8;
    QTest::newRow("left + bottom, one corner") << 5;
    QTest::newRow("right + top, one corner") << 10;
    QTest::newRow("left + right, no corner") << 3;
    QTest::newRow("three sides") << 13;
    QTest::newRow("all four, a ring") << 15;
}

void TestMesh::borderBarsFollowTheMask()
{
    QFETCH(int, mask);
    // The footprint is 20 × 10 with its corner at (5, 7), framed by bars 3 wide and 1.5 high.
    const float w = 20, h = 10, bw = 3, bh = 1.5f, x0 = 5, y0 = 7;
    const libMesh::Mesh frame =
            libMesh::BorderMeshUtil::generateRectPartial(w, h, bw, bh, uint8_t(mask), x0, y0);
    QString why;
    QVERIFY2(isClosedSolid(frame, &why), qPrintable(why));
    QVERIFY2(facesPointOutward(frame, &why), qPrintable(why));

    const bool left = mask & 1, right = mask & 2, bottom = mask & 4, top = mask & 8;
    const Box b = bounds(frame);
    const float tol = 0.01f;
    QCOMPARE(b.min[2], 0.0f);
    QCOMPARE(b.max[2], bh);
    // Each masked side reaches out by the bar width, each other side stays inside.
    QCOMPARE(b.min[0] < x0 - bw + tol, left);
    QCOMPARE(b.max[0] > x0 + w + bw - tol, right);
    QCOMPARE(b.min[1] < y0 - bw + tol, bottom);
    QCOMPARE(b.max[1] > y0 + h + bw - tol, top);

    // Volume: the bars plus one corner square where two masked sides meet.
    const double bars = (left + right) * double(bw) * h + (bottom + top) * double(bw) * w;
    const int corners = (left && bottom) + (left && top) + (right && bottom) + (right && top);
    const double expected = (bars + corners * double(bw) * bw) * bh;
    QVERIFY2(std::fabs(signedVolume(frame) - expected) < 0.01 * expected,
             qPrintable(QStringLiteral("%1 vs %2").arg(signedVolume(frame)).arg(expected)));

    // Nothing of the frame lies on the footprint.
    for (size_t v = 0; v < frame.vertexCount(); ++v) {
        const float x = frame.vertices[3 * v], y = frame.vertices[3 * v + 1];
        // The strict comparisons allow vertices on the footprint's outline but not inside it.
        QVERIFY(!(x > x0 && x < x0 + w && y > y0 && y < y0 + h));
    }
}

void TestMesh::borderWithReliefStaysManifold()
{
    // An empty mask, or a bar width of zero, gives an empty mesh.
    QVERIFY(libMesh::BorderMeshUtil::generateRectPartial(10, 10, 2, 1, 0, 0, 0).indices.empty());
    QVERIFY(libMesh::BorderMeshUtil::generateRectPartial(10, 10, 0, 1, 15, 0, 0).indices.empty());

    // Relief and frame in one mesh: as the STL sees it, still closed everywhere. The relief's
    // edge height equals the frame height here, the case where touching solids would share
    // edges.
    MeshBuilder::Options o;
    o.optionsScalar = 1.0f;
    // One pixel at level 1 with a 1.0 mm base stands exactly 1 mm high, the same as the frame.
    // With pixel size 4 at (2, 3) it covers the frame's 4 × 4 footprint.
    const auto dual = dualOf(1, 1, Levels{1});
    libMesh::Mesh mesh = build(dual, o, 2, 3, 4);
    const size_t reliefVertices = mesh.vertexCount();
    // Capacity is recorded before appending, to check the next assertion.
    const auto capacity = mesh.vertices.capacity();
    mesh.append(libMesh::BorderMeshUtil::generateRectPartial(4, 4, 2, 1, 15, 2, 3));
    // The relief mesh comes with enough spare capacity for a full frame, so appending copies into
    // it without reallocating.
    QCOMPARE(mesh.vertices.capacity(), capacity); // appending a frame does not reallocate
    QVERIFY(mesh.vertexCount() > reliefVertices);
    QString why;
    // The position-based check would see any edge shared by relief and frame as a directed edge
    // used twice.
    QVERIFY2(isClosedSolid(mesh, &why), qPrintable(why));
}

void TestMesh::stlRoundTrip_data()
{
    QTest::addColumn<int>("side");
    // Six pixels square is written in one chunk, four hundred in chunks made on several threads.
    QTest::newRow("small mesh, one chunk") << 6;
    QTest::newRow("large mesh, chunks made on several threads") << 400;
}

void TestMesh::stlRoundTrip()
{
    QFETCH(int, side);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const libMesh::Mesh mesh =
            build(dualOf(side, side, randomLevels(side, side, 0.7, 5)), {}, 1, 2, 0.3f);
    const QString path = dir.filePath("tile.stl");
    QString error;
    QVERIFY2(writeBinarySTL(path, mesh.vertices, mesh.indices, &error), qPrintable(error));

    const StlFile stl = readStl(path);
    // Binary STL is an 80-byte header, a 4-byte facet count and 50 bytes per facet: 12 floats plus
    // a 2-byte attribute. Example: 1000 facets make 50 084 bytes.
    QCOMPARE(stl.size, qint64(84 + 50 * mesh.triangleCount()));
    QCOMPARE(size_t(stl.count), mesh.triangleCount());
    // A header starting with "solid" could make a reader take the binary file for ASCII STL.
    QVERIFY(!stl.header.startsWith("solid"));
    QCOMPARE(stl.facets.size(), mesh.triangleCount());
    for (size_t t = 0; t < mesh.triangleCount(); ++t) {
        const auto &f = stl.facets[t];
        bool same = true;
        for (int c = 0; c < 3; ++c) {
            // Each facet holds its normal in f[0..2], then its three corners in f[3..11]. Corners
            // must equal the mesh's floats exactly.
            const auto v = vertexAt(mesh, mesh.indices[3 * t + size_t(c)]);
            for (int k = 0; k < 3; ++k)
                same = same && f[size_t(3 + 3 * c + k)] == v[size_t(k)];
        }
        const auto n = normalOf(mesh, t);
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // The stored normal is the unit normal of the facet's winding, within 1e-5.
        for (int k = 0; k < 3; ++k)
            same = same && std::fabs(f[size_t(k)] - n[size_t(k)] / len) < 1e-5;
        if (!same)
            QFAIL(qPrintable(QStringLiteral("facet %1 differs from the mesh").arg(t)));
    }
    // Only the target file is left in the folder; any temporary file used for the write is gone.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"tile.stl"});
}

void TestMesh::stlRefusesBadInput_data()
{
    QTest::addColumn<std::vector<float>>("vertices");
    QTest::addColumn<std::vector<uint32_t>>("indices");
    QTest::addColumn<QString>("reason");
    // One valid triangle's vertices, shared by the rows that spoil only the indices.
    const std::vector<float> tri{0, 0, 0, 1, 0, 0, 0, 1, 0};
    QTest::newRow("no triangles") << tri << std::vector<uint32_t>{} << "no triangles";
    // Index 3 is one past the last of the three vertices.
    QTest::newRow("index out of range") << tri << std::vector<uint32_t>{0, 1, 3} << "vertex 3";
    // Two indices do not make a whole triangle.
    QTest::newRow("ragged indices") << tri << std::vector<uint32_t>{0, 1} << "whole";
    QTest::newRow("NaN coordinate") << std::vector<float>{0, 0, NAN, 1, 0, 0, 0, 1, 0}
                                    << std::vector<uint32_t>{0, 1, 2} << "not a number";
}

// Each refused input must leave the earlier file as it was and no other file in the folder.
void TestMesh::stlRefusesBadInput()
{
    QFETCH(std::vector<float>, vertices);
    QFETCH(std::vector<uint32_t>, indices);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath("old.stl");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("earlier print");
    }
    QString error;
    QVERIFY(!writeBinarySTL(path, vertices, indices, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QCOMPARE(readAll(path), QByteArray("earlier print"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"old.stl"});
}

// Writes `mesh` to `path` in a child process running as "nobody"; true when the write
// failed there as it must, with the child's error text in `error`.
static bool writesAsNobody(const QString &path, const libMesh::Mesh &mesh, QString *error)
{
    // The pipe carries the child's error text back to the parent.
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return false;
    // After fork, the child writes the file and the parent collects its text and exit status.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        // Exit status 3 means the ids could not be dropped or the text could not be sent, 1 means
        // the write unexpectedly succeeded, and 0 means it failed.
        int status = 3;
        // The group is dropped before the user, since after setuid the process may no longer
        // change its group.
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            QString text;
            status = writeBinarySTL(path, mesh.vertices, mesh.indices, &text) ? 1 : 0;
            const QByteArray bytes = text.toUtf8();
            if (::write(pipeEnds[1], bytes.constData(), size_t(bytes.size())) < 0)
                status = 3;
        }
        ::_exit(status);
    }
    ::close(pipeEnds[1]);
    QByteArray text;
    char buffer[512];
    ssize_t got = 0;
    // Reads until end of file (0) or an error (−1).
    while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, int(got));
    ::close(pipeEnds[0]);
    int status = -1;
    // A failed fork or wait counts as not shown, as does any exit status other than 0.
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return false;
    *error = QString::fromUtf8(text);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void TestMesh::stlFailedWriteLeavesNoFile_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<bool>("readOnlyFolder");
    // The folder does not exist.
    QTest::newRow("missing folder") << "missing/tile.stl" << false;
    // The target path is an existing directory.
    QTest::newRow("path is a folder") << "folder" << false;
    // The folder exists but has no write permission.
    QTest::newRow("read-only folder") << "locked/tile.stl" << true;
}

void TestMesh::stlFailedWriteLeavesNoFile()
{
    QFETCH(QString, relativePath);
    QFETCH(bool, readOnlyFolder);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    QVERIFY(QDir(dir.path()).mkdir("locked"));
    // The locked folder keeps read and execute but loses all write permission.
    QFile::setPermissions(dir.filePath("locked"), QFile::ReadOwner | QFile::ExeOwner
                                                      | QFile::ReadOther | QFile::ExeOther);
    const libMesh::Mesh mesh = build(dualOf(2, 2, Levels(4, 1)));
    const QString path = dir.filePath(relativePath);
    QString error;
    // Root ignores directory permissions, so only then does the write move to a child under
    // another user id.
    if (readOnlyFolder && ::geteuid() == 0) {
        // Permissions do not stop root: the write runs in a child that has given up root.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner
                                              | QFile::ExeOwner | QFile::ReadOther
                                              | QFile::ExeOther);
        QVERIFY(writesAsNobody(path, mesh, &error));
    } else {
        QVERIFY(!writeBinarySTL(path, mesh.vertices, mesh.indices, &error));
    }
    // The error text must name the path that failed.
    QVERIFY2(error.contains(path), qPrintable(error));
    // Nothing may be left at the target path or in the locked folder, including any temporary
    // file.
    QVERIFY(!QFileInfo(path).isFile());
    QVERIFY(QDir(dir.filePath("locked")).isEmpty());
    // Write permission is restored so that QTemporaryDir can remove the tree.
    QFile::setPermissions(dir.filePath("locked"), QFile::ReadOwner | QFile::WriteOwner
                                                          | QFile::ExeOwner);
}

namespace {

// Levels as the grid mesher reads them, one cell per pixel.
struct LevelSource
{
    // The map's size, and a pointer to its row-major levels; the levels are not owned.
    int w = 0, h = 0;
    const Levels *levels = nullptr;
    int width() const { return w; }
    int height() const { return h; }
    // Fills one row from index 1, leaving index 0 to the caller. Filled is 1 for opaque pixels,
    // and height is 0.5 + 0.25 · level, so level 1 is 0.75.
    void row(int y, uint8_t *filled, float *height) const
    {
        for (int x = 0; x < w; ++x) {
            const uint16_t l = (*levels)[size_t(y) * size_t(w) + size_t(x)];
            filled[x + 1] = l != 0;
            height[x + 1] = 0.5f + 0.25f * float(l);
        }
    }
    // Corner columns are 0.5 apart.
    float x(int i) const { return 0.5f * float(i); }
    // Corner row 0 lies at the top, y = 0.5 · h, and y decreases as rows go down.
    float y(int j) const { return 0.5f * float(h - j); }
    // Heights pass through unchanged, so this source has no bevels.
    float adjust(int, int, float height) const { return height; }
};

using Corners = std::vector<std::array<float, 9>>;

// Copies each triangle's three corners (12 bytes each) into 9 floats. Meshes can then be compared
// by position, whatever their vertex numbering.
Corners cornersOf(const float *v, const uint32_t *idx, size_t triangles)
{
    Corners all(triangles);
    for (size_t t = 0; t < triangles; ++t)
        for (int c = 0; c < 3; ++c)
            std::memcpy(all[t].data() + 3 * c, v + size_t(idx[3 * t + size_t(c)]) * 3, 12);
    return all;
}

} // namespace

void TestMesh::bandsGiveTheWholeMeshsTriangles_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<Levels>("levels");
    QTest::addColumn<bool>("merge");
    // Level areas many bands tall, holes, pinches and bands of a single row.
    QTest::newRow("noise with holes and pinches") << 23 << 41 << randomLevels(23, 41, 0.6, 4)
                                                  << true;
    QTest::newRow("level areas across many bands") << 30 << 60
                                                   << blockLevels(30, 60, 13, 0.85, 9) << true;
    // A uniform map, which merges into one rectangle.
    QTest::newRow("one level, one rectangle") << 9 << 25 << Levels(225, 3) << true;
    // Merging off, so the bands give two triangles per pixel.
    QTest::newRow("full resolution") << 17 << 19 << blockLevels(17, 19, 5, 0.8, 2) << false;
}

namespace {

// The whole mesh of `source` in one go: what streamed bands and ranges must add up to.
struct WholeMesh
{
    // The vertex and triangle totals used to size the arrays.
    libMesh::detail::GridCounts counts;
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
};

WholeMesh wholeMesh(const LevelSource &source, const libMesh::detail::GridParts &parts)
{
    // The tests use this same constructor argument everywhere, so the whole mesh and the streamed
    // pieces are built alike.
    libMesh::detail::GridMesher<LevelSource> mesher(source, parts, 0.01f);
    WholeMesh whole;
    // Counting comes first, so the arrays can be sized exactly before fill writes them.
    whole.counts = mesher.count(3);
    whole.vertices.resize(whole.counts.vertices * 3);
    whole.indices.resize(whole.counts.triangles * 3);
    mesher.fill(whole.vertices.data(), whole.indices.data(), 0);
    return whole;
}

} // namespace

// Streamed bands carry their own copies of the corners they share; one after the other
// they give the triangles of the whole mesh, in its order, at the same positions, however
// the rows are cut into bands.
void TestMesh::bandsGiveTheWholeMeshsTriangles()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(Levels, levels);
    QFETCH(bool, merge);
    const LevelSource source{w, h, &levels};
    libMesh::detail::GridParts parts;
    parts.mergeFlat = merge;
    const WholeMesh whole = wholeMesh(source, parts);
    const Corners expected =
        cornersOf(whole.vertices.data(), whole.indices.data(), whole.counts.triangles);

    // From one row per band up to more rows than the map has, so a single band holds everything.
    for (int rows : {1, 2, 3, 7, h + 5}) {
        libMesh::detail::GridMesher<LevelSource> mesher(source, parts, 0.01f);
        const size_t bands = mesher.planBands(rows, 4);
        // Bands cover the h + 1 corner lines, rounded up. Example: h = 41 with 7 rows gives 48 / 7
        // = 6 bands, and with 46 rows gives 1.
        QCOMPARE(bands, size_t(std::min(h + 1, (h + rows) / rows)));
        Corners streamed;
        // One BandMesh is reused, so each meshBand call must leave only that band's data in it.
        libMesh::detail::BandMesh band;
        for (size_t k = 0; k < bands; ++k) {
            mesher.meshBand(k, band);
            const Corners part = cornersOf(band.positions.data(), band.triangles.data(),
                                           band.triangles.size() / 3);
            streamed.insert(streamed.end(), part.begin(), part.end());
        }
        // The concatenated bands must match the whole mesh in the same order, not merely as a set.
        QVERIFY2(streamed == expected, qPrintable(QStringLiteral("%1 rows a band").arg(rows)));
    }
}

void TestMesh::lineRangesGiveTheWholeMeshsArrays_data()
{
    // The same rows as the band test, plus two maps tall enough to scan in several bands.
    bandsGiveTheWholeMeshsTriangles_data();
    // Tall enough for the first pass to run in several bands.
    QTest::newRow("tall noise") << 11 << 700 << randomLevels(11, 700, 0.6, 4) << true;
    QTest::newRow("tall level areas") << 20 << 500 << blockLevels(20, 500, 9, 0.85, 5) << true;
}

// After one pass over the lines, any range of the top vertices or of the triangles is made
// from the lines that hold it: exactly the numbers of the whole mesh's arrays, wherever the
// range starts and ends, and the pinch and bottom vertices and the bounds are kept.
void TestMesh::lineRangesGiveTheWholeMeshsArrays()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(Levels, levels);
    QFETCH(bool, merge);
    const LevelSource source{w, h, &levels};
    libMesh::detail::GridParts parts;
    parts.mergeFlat = merge;
    const WholeMesh whole = wholeMesh(source, parts);
    const libMesh::detail::GridCounts &counts = whole.counts;
    const std::vector<float> &v = whole.vertices;
    const std::vector<uint32_t> &idx = whole.indices;
    // Laid out as min x, y, z and then max x, y, z, starting from the first vertex.
    float expectedBox[6] = {v[0], v[1], v[2], v[0], v[1], v[2]};
    for (size_t i = 0; i < v.size(); ++i) {
        expectedBox[i % 3] = std::min(expectedBox[i % 3], v[i]);
        expectedBox[i % 3 + 3] = std::max(expectedBox[i % 3 + 3], v[i]);
    }

    for (int threads : {1, 4}) {
        libMesh::detail::GridMesher<LevelSource> mesher(source, parts, 0.01f);
        std::vector<float> pinch, bottom;
        float box[6];
        // One pass over the lines yields the totals, the pinch and bottom vertices' positions, and
        // the bounds.
        const libMesh::detail::GridCounts scanned = mesher.scanLines(threads, pinch, bottom, box);
        QCOMPARE(scanned.vertices, counts.vertices);
        QCOMPARE(scanned.triangles, counts.triangles);
        QVERIFY(std::equal(box, box + 6, expectedBox));
        // The whole mesh holds the top vertices first, then the pinch vertices, then the bottom
        // vertices. The next lines check that the scanned tails match that layout.
        const uint64_t top = counts.vertices - (pinch.size() + bottom.size()) / 3;
        pinch.insert(pinch.end(), bottom.begin(), bottom.end());
        QVERIFY(std::equal(pinch.begin(), pinch.end(), v.begin() + std::ptrdiff_t(top * 3)));
        // Ranges of one record, of a few, across lines, and the whole.
        for (uint64_t step : {uint64_t(1), uint64_t(5), uint64_t(3 * w + 7), counts.triangles}) {
            // The −1 and 0xFFFFFFFF fill values reveal any slot a range failed to write.
            std::vector<float> vertices(top * 3, -1.0f);
            for (uint64_t first = 0; first < top; first += step)
                mesher.topVertices(first, std::min(step, top - first), vertices.data() + first * 3);
            QVERIFY2(std::equal(vertices.begin(), vertices.end(), v.begin()),
                     qPrintable(QStringLiteral("vertices, %1 a range").arg(step)));
            std::vector<uint32_t> triangles(idx.size(), 0xFFFFFFFFu);
            for (uint64_t first = 0; first < counts.triangles; first += step)
                mesher.triangles(first, std::min(step, counts.triangles - first),
                                 triangles.data() + first * 3);
            QVERIFY2(triangles == idx,
                     qPrintable(QStringLiteral("triangles, %1 a range").arg(step)));
        }
    }
}

void TestMesh::streamedStlIsTheWrittenOne_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<Levels>("levels");
    QTest::addColumn<MeshBuilder::Options>("options");
    QTest::addColumn<bool>("frame");
    const MeshBuilder::Options plain;
    MeshBuilder::Options bevelled;
    // A left bevel, a bottom bevel and inverted y together.
    bevelled.insetLeft = 3;
    bevelled.insetBelow = -4;
    bevelled.invertY = true;
    MeshBuilder::Options full;
    full.fullResolution = true;
    // 300 pixels wide: bands of about 100 rows, so these maps stream in 5 to 9.
    QTest::newRow("noise") << 300 << 700 << randomLevels(300, 700, 0.7, 5) << plain << false;
    QTest::newRow("level areas, framed") << 300 << 900 << blockLevels(300, 900, 41, 0.9, 6)
                                         << plain << true;
    QTest::newRow("bevelled and inverted") << 300 << 500 << blockLevels(300, 500, 7, 0.8, 7)
                                           << bevelled << false;
    QTest::newRow("full resolution") << 300 << 450 << blockLevels(300, 450, 9, 0.8, 8) << full
                                     << true;
    // A 12 × 9 map is small enough for a single band.
    QTest::newRow("one band") << 12 << 9 << blockLevels(12, 9, 3, 0.8, 9) << plain << true;
}

// The streamed file is byte for byte the file of the whole mesh, on any number of threads.
void TestMesh::streamedStlIsTheWrittenOne()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(Levels, levels);
    QFETCH(MeshBuilder::Options, options);
    QFETCH(bool, frame);
    const auto dual = dualOf(w, h, levels);
    // Mask 5 frames the left and bottom with bars 5 wide and 2 high, placed at (10, 20) to match
    // the builder's offsets.
    const libMesh::Mesh border = frame
            ? libMesh::BorderMeshUtil::generateRectPartial(float(w), float(h), 5, 2, 5, 10, 20)
            : libMesh::Mesh();
    QTemporaryDir dir;
    // The reference is the whole mesh built in one go, with the frame appended.
    libMesh::Mesh mesh = MeshBuilder(dual, 10, 20, 1, 1, 0, options).generateMesh();
    mesh.append(border);
    QVERIFY(writeBinarySTL(dir.filePath("whole.stl"), mesh.vertices, mesh.indices));
    const QByteArray expected = readAll(dir.filePath("whole.stl"));
    for (int threads : {1, 3, 8}) {
        MeshBuilder::Options o = options;
        o.threads = threads;
        const QString path = dir.filePath(QStringLiteral("streamed%1.stl").arg(threads));
        QString error;
        QVERIFY2(MeshBuilder(dual, 10, 20, 1, 1, 0, o).streamBinarySTL(path, border, &error),
                 qPrintable(error));
        // Byte-for-byte equality, so header, count, normals and facet order must all agree.
        QVERIFY2(readAll(path) == expected, qPrintable(QStringLiteral("%1 threads").arg(threads)));
    }
    // The whole file plus three streamed ones. Hidden files are counted too, so a leftover
    // temporary file would show.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 4);
}

// The records entry point, with C linkage. The test owns the returned object, and null with
// `error` set means failure.
extern "C" libMesh::MeshRecords *tintavor_mesh_records_v1(const MeshBuilder *builder,
                                                          int threads, QString *error);

void TestMesh::buildersRecordsAreItsArrays_data()
{
    // The streaming rows, plus one bevelled on every edge.
    streamedStlIsTheWrittenOne_data();
    // Noisy, so nothing is merged, and bevelled on every edge.
    MeshBuilder::Options bevelled;
    bevelled.insetLeft = 6;
    bevelled.insetRight = 5;
    bevelled.insetAbove = -4;
    bevelled.insetBelow = 3;
    // A fill of 0.97 leaves few holes, yet random levels give almost no level areas to merge.
    QTest::newRow("bevelled noise") << 40 << 30 << randomLevels(40, 30, 0.97, 12) << bevelled
                                    << false;
}

// The mesh library's records of a builder's relief (bevelled, inverted, merged or not) hold
// exactly its whole mesh's arrays and bounds, in ranges of any size, on any number of threads.
void TestMesh::buildersRecordsAreItsArrays()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(Levels, levels);
    QFETCH(MeshBuilder::Options, options);
    const auto dual = dualOf(w, h, levels);
    const libMesh::Mesh mesh = MeshBuilder(dual, 10, 20, 1, 1, 0, options).generateMesh();
    const Box expected = bounds(mesh);
    for (int threads : {1, 3}) {
        const MeshBuilder builder(dual, 10, 20, 1, 1, 0, options);
        QString error;
        const std::unique_ptr<libMesh::MeshRecords> records(
                tintavor_mesh_records_v1(&builder, threads, &error));
        QVERIFY2(records, qPrintable(error));
        QCOMPARE(records->vertexCount(), uint64_t(mesh.vertexCount()));
        QCOMPARE(records->triangleCount(), uint64_t(mesh.triangleCount()));
        float box[6];
        // The bounds come in the same order as Box: min x, y, z and then max x, y, z.
        records->bounds(box);
        QVERIFY(std::equal(box, box + 3, expected.min));
        QVERIFY(std::equal(box + 3, box + 6, expected.max));
        for (uint64_t step : {uint64_t(3), uint64_t(w + 5), uint64_t(1) << 15}) {
            // A range walks at least a line of the map, so ranges of 3 all over a large map
            // would take very long (under the thread sanitizer, minutes): they cover its first
            // and last lines and every tenth stretch of a few lines, larger ranges the rest.
            const uint64_t stretch = uint64_t(w + 1) * 8;
            const auto sizeAt = [&](uint64_t first, uint64_t total) {
                // Small ranges are used only for the first and last stretch and for every tenth
                // stretch between. Elsewhere a whole stretch is read at once, while a step larger
                // than a stretch is used as given.
                const bool fine = step >= stretch || first < stretch || first + stretch >= total
                    || (first / stretch) % 10 == 0;
                // Never reads past the total.
                return std::min(fine ? step : stretch, total - first);
            };
            std::vector<float> vertices(mesh.vertices.size(), -1.0f);
            // Each range's size depends on where it starts, so n is computed before the loop
            // advances by it.
            for (uint64_t first = 0, n = 0; first < records->vertexCount(); first += n) {
                n = sizeAt(first, records->vertexCount());
                QVERIFY(records->vertices(first, n, vertices.data() + first * 3));
            }
            QVERIFY2(std::equal(vertices.begin(), vertices.end(), mesh.vertices.begin(),
                                mesh.vertices.end()),
                     qPrintable(QStringLiteral("vertices, %1 a range").arg(step)));
            std::vector<uint32_t> indices(mesh.indices.size(), 0xFFFFFFFFu);
            for (uint64_t first = 0, n = 0; first < records->triangleCount(); first += n) {
                n = sizeAt(first, records->triangleCount());
                QVERIFY(records->triangles(first, n, indices.data() + first * 3));
            }
            QVERIFY2(std::equal(indices.begin(), indices.end(), mesh.indices.begin(),
                                mesh.indices.end()),
                     qPrintable(QStringLiteral("triangles, %1 a range").arg(step)));
        }
    }
}

void TestMesh::stlFullDiskKeepsEarlierFile_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<bool>("streamed");
    // Sixty pixels square is written in one piece; four hundred is written in threaded chunks or
    // streamed in bands.
    QTest::newRow("small mesh") << 60 << false;
    QTest::newRow("large mesh, chunks made on several threads") << 400 << false;
    QTest::newRow("streamed, bands written on several threads") << 400 << true;
}

void TestMesh::stlFullDiskKeepsEarlierFile()
{
    QFETCH(int, side);
    QFETCH(bool, streamed);
    // A file size limit makes the write fail half-way, as a full disk would.
    QTemporaryDir dir;
    const QString path = dir.filePath("tile.stl");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("earlier print");
    }
    const auto dual = dualOf(side, side, randomLevels(side, side, 0.8, 1));
    const libMesh::Mesh mesh = build(dual);
    // The file must be larger than the 100 000-byte limit, or the write would succeed.
    QVERIFY(84 + 50 * mesh.triangleCount() > 100000);
    MeshBuilder::Options options;
    options.threads = 8;
    const MeshBuilder builder(dual, 0, 0, 1, 1, 0, options);

    rlimit old{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit is lowered; an unprivileged process may always do that.
    small.rlim_cur = 100000;
    // The default action of SIGXFSZ ends the process. Ignoring it makes the write that passes the
    // limit fail with an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    const bool ok = streamed ? builder.streamBinarySTL(path, libMesh::Mesh(), &error)
                             : writeBinarySTL(path, mesh.vertices, mesh.indices, &error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!ok);
    QVERIFY(!error.isEmpty());
    // The earlier file is untouched, and no partial or temporary file is left.
    QCOMPARE(readAll(path), QByteArray("earlier print"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"tile.stl"});
}

void TestMesh::admeshFindsNothingToRepair()
{
    // Declares `admesh`, the path of the tool that the process below runs.
    GRANDLOOM_REQUIRE_TOOL(admesh, "admesh");
    QTemporaryDir dir;
    // Holes, pinches, bevels and a full frame, written as a user's tile would be.
    Levels levels = randomLevels(40, 30, 0.75, 99);
    MeshBuilder::Options o;
    o.insetLeft = 3;
    o.insetBelow = -3;
    // Forty by thirty pixels at 0.2 mm cover 8 × 6 mm from (100, 50), the footprint of the frame
    // appended next.
    libMesh::Mesh mesh = build(dualOf(40, 30, levels), o, 100, 50, 0.2f);
    // Mask 15 puts bars on all four sides around the relief.
    mesh.append(libMesh::BorderMeshUtil::generateRectPartial(8, 6, 2, 1, 15, 100, 50));
    const QString path = dir.filePath("tile.stl");
    QString error;
    QVERIFY2(writeBinarySTL(path, mesh.vertices, mesh.indices, &error), qPrintable(error));

    QProcess p;
    // Run without options, admesh checks and repairs everything.
    p.start(admesh, {path}); // all checks and repairs, none of which may find work
    QVERIFY(p.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    QCOMPARE(p.exitCode(), 0);
    // Reads the number after "label :" in the report. A label that is missing gives −1, which
    // fails the checks below.
    const auto number = [&out](const QString &label) {
        const QRegularExpression re(QRegularExpression::escape(label) + R"(\s*:\s*(\d+))");
        const auto m = re.match(out);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    // A facet count that differs would mean admesh read something other than the mesh written.
    QCOMPARE(number("Number of facets"), int(mesh.triangleCount()));
    for (const char *label : {"Total disconnected facets", "Degenerate facets", "Edges fixed",
                              "Facets removed", "Facets added", "Facets reversed",
                              "Backwards edges", "Normals fixed"}) {
        QVERIFY2(number(label) == 0, qPrintable(QString(label) + "\n" + out));
    }
}

// Written through a private temporary file, the STL still ends up readable by others (a
// slicer on a shared folder), and a replaced file keeps the permissions it had.
void TestMesh::stlPermissionsAreTheUsualOnes()
{
    QTemporaryDir dir;
    const libMesh::Mesh mesh = build(dualOf(2, 2, Levels(4, 1)));
    const QString fresh = dir.filePath("fresh.stl");
    QVERIFY(writeBinarySTL(fresh, mesh.vertices, mesh.indices));
    // A newly written file must be readable by others.
    QVERIFY(QFileInfo(fresh).permissions().testFlag(QFileDevice::ReadOther));

    const QString kept = dir.filePath("kept.stl");
    {
        QFile f(kept);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("earlier print");
    }
    // Permissions deliberately different from the defaults, so that keeping them can be seen.
    const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
            | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::WriteGroup;
    QVERIFY(QFile::setPermissions(kept, mode));
    QVERIFY(writeBinarySTL(kept, mesh.vertices, mesh.indices));
    // Replacing the file keeps exactly the permissions it had before.
    QCOMPARE(QFileInfo(kept).permissions(), mode);
    // The replaced file is a valid STL with the mesh's facet count.
    QCOMPARE(readStl(kept).count, quint32(mesh.triangleCount()));
}

// Runs the tests with a non-GUI application object. The moc output is included because TestMesh is
// declared with Q_OBJECT in this file.
QTEST_GUILESS_MAIN(TestMesh)
#include "tst_mesh.moc"
