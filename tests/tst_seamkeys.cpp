// Seam keys: their size, where they go along the seams, the slots they leave in the tiles'
// meshes and the key pieces.
#include "MeshChecks.h"
#include "export/FilamentEstimate.h"
#include "export/TileExportSettings.h"
#include "export/TileLabelStep.h"
#include "export/TileMeshStep.h"
#include "geometry/CutPlan.h"
#include "host/DualHeightMap.h"
#include "host/HeightMap.h"
#include "host/Mesh.h"
#include "host/MeshBuilder.h"
#include "host/StlWriter.h"
#include "printfiles/SeamKeys.h"
#include "state/ImageTilerState.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <cmath>
#include <functional>
#include <map>

using Levels = std::vector<uint16_t>;
using LevelAt = std::function<uint16_t(int x, int y)>;

namespace {

using MeshChecks::at;
using MeshChecks::edgeProblems;
using MeshChecks::signedVolume;

// Whether two facets of the mesh cross each other (CGAL's exact test).
bool selfIntersects(const libMesh::Mesh &m)
{
    using K = CGAL::Exact_predicates_inexact_constructions_kernel;
    using SurfaceMesh = CGAL::Surface_mesh<K::Point_3>;
    // The libMesh vertices are stored flat, three floats (x, y, z) per vertex. Each one is copied
    // into a CGAL Surface_mesh, and `v` maps each libMesh index to its CGAL handle so the faces
    // below can be added by the same indices.
    SurfaceMesh s;
    std::vector<SurfaceMesh::Vertex_index> v;
    for (size_t i = 0; i < m.vertexCount(); ++i)
        v.push_back(s.add_vertex(K::Point_3(m.vertices[3 * i], m.vertices[3 * i + 1],
                                            m.vertices[3 * i + 2])));
    // Each triangle takes three consecutive entries of the flat index array. add_face gives
    // null_face when the face cannot join the surface as a manifold, and then the mesh fails at
    // once, before the intersection test is ever run.
    for (size_t t = 0; t < m.triangleCount(); ++t) {
        if (s.add_face(v[m.indices[3 * t]], v[m.indices[3 * t + 1]], v[m.indices[3 * t + 2]])
            == SurfaceMesh::null_face())
            return true; // not even a manifold surface
    }
    // This is reached only once every triangle has been added. The exact-predicates kernel makes
    // the crossing test exact even though the coordinates are floats.
    return CGAL::Polygon_mesh_processing::does_self_intersect(s);
}

// Area of the facets facing down at height z.
double downAreaAt(const libMesh::Mesh &m, float z)
{
    // The sum covers only triangles lying wholly at height z. The test is an exact float
    // comparison, so z must be the same float the mesh stores.
    double area = 0;
    for (size_t t = 0; t < m.triangleCount(); ++t) {
        const auto a = at(m, m.indices[3 * t]), b = at(m, m.indices[3 * t + 1]),
                   c = at(m, m.indices[3 * t + 2]);
        if (float(a[2]) != z || float(b[2]) != z || float(c[2]) != z)
            continue;
        // The bracket is twice the signed xy area, positive when the triangle runs
        // counter-clockwise seen from above. Subtracting it counts down-facing facets as positive.
        // For example a=(0,0), b=(0,1), c=(1,0) gives 0·0 − 1·1 = −1, which adds +0.5. Up-facing
        // facets at the same height reduce the total.
        area -= ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])) / 2;
    }
    return area;
}

// A whole image's relief and its cut; each tile meshed as the export meshes it.
struct Project
{
    // The image size in pixels. Each pixel is 0.5 mm, so 400 x 240 px makes 200 x 120 mm.
    int w = 0, h = 0;
    // Row-major pixel levels, w·h entries, indexed y·w + x.
    Levels levels;
    // Only baseMm is set here; layerMm and the rest keep their defaults.
    ReliefSettings relief;
    TileExportSettings settings;
    GridLayout::CutPlan plan;

    // The grid defaults are set first and `cut` is called afterwards, so a row can override the
    // mode, the overall size or the splits. The plan is made last, from the final settings.
    Project(int width, int height, const LevelAt &level, double baseMm,
            const std::function<void(GridLayout::CutSettings &)> &cut)
        : w(width), h(height)
    {
        // The sizes are multiplied as size_t so that w·h is computed in that type rather than in
        // int.
        levels.resize(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                levels[size_t(y) * size_t(w) + size_t(x)] = level(x, y);
        relief.baseMm = baseMm;
        settings.valid = true;
        settings.cut.imageSizePx = QSize(w, h);
        settings.cut.mode = GridLayout::CutMode::ByGridCount;
        settings.cut.detailMm = 0.5;
        settings.cut.overallSizeMm = QSizeF(w * 0.5, h * 0.5);
        cut(settings.cut);
        // This is copied after `cut` runs, so a detail a row changes also reaches the mesh scale
        // that mesh() computes.
        settings.detailMm = settings.cut.detailMm;
        plan = GridLayout::planCut(settings.cut);
    }

    // Returns a view holding a pointer into `levels`. It is usable only while this Project lives
    // and `levels` is not resized.
    SeamKeys::ImageRelief image() const
    {
        return {w, h, levels.data(), relief.baseMm, relief.layerMm};
    }

    // Places the keys on this plan at the project's base and hands place the image relief. The
    // hole rows of placement_data depend on place seeing that relief.
    SeamKeys::Layout keys(SeamKeys::Shape shape) const
    {
        const SeamKeys::ImageRelief r = image();
        return SeamKeys::place(shape, plan, relief.baseMm, &r);
    }

    // Meshes one tile the way the export does. The tile's pixels are copied out of the whole
    // image, made into a height map, and layer 0's dual map is built with TileMeshStep's options
    // and scale at the tile's offset. `index` must be a valid index into plan.tiles.
    libMesh::Mesh mesh(int index, int threads, bool fullResolution = false) const
    {
        const GridLayout::TileInfo &tile = plan.tiles[index];
        const QRect px = tile.sourceRectPx;
        // `own` is px.width() wide. Source pixels are offset by the rectangle's top-left corner:
        // for a rectangle at (200, 0), own's pixel (3, 2) reads levels[2·w + 203].
        Levels own(size_t(px.width()) * size_t(px.height()));
        for (int y = 0; y < px.height(); ++y)
            for (int x = 0; x < px.width(); ++x)
                own[size_t(y) * size_t(px.width()) + size_t(x)] =
                    levels[size_t(px.top() + y) * size_t(w) + size_t(px.left() + x)];
        // The settings are copied, so fullResolution changes only this mesh and the method stays
        // const.
        ReliefSettings r = relief;
        r.fullResolution = fullResolution;
        const auto dual = HeightMap(px.width(), px.height(), own, r).getDualHeightMapForLayer(0);
        MeshBuilder::Options options =
            TileMeshStep::meshOptions(settings, tile, plan.cols, plan.rows, 0);
        // The thread count overrides the export's options. keyedMeshIsSound meshes each tile with
        // 8 threads and again with 1, and compares the results.
        options.threads = threads;
        const QSizeF scale = TileMeshStep::meshScaleMm(tile, dual->xCount, dual->yCount,
                                                       settings.detailMm);
        return MeshBuilder(dual, float(tile.xOffsetMm), float(tile.yOffsetMm),
                           float(scale.width()), float(scale.height()), 0, options)
            .generateMesh();
    }
};

// The level steps every 6 px in x and every 9 px in y and cycles through 1..25, so it is never 0.
// For example (12, 18) gives 1 + (2 + 2) % 25 = 5.
const LevelAt Ramp = [](int x, int y) { return uint16_t(1 + (x / 6 + y / 9) % 25); };

// Sets only the counts; the mode stays ByGridCount, as Project set it.
void grid(GridLayout::CutSettings &c, int rows, int cols)
{
    c.rows = rows;
    c.cols = cols;
}

// The outline mirrored across the seam line of `seam`.
UndersideCut::Outline mirrored(const UndersideCut::Outline &o, const SeamKeys::Seam &seam)
{
    // Reflects each corner across the line x = x0 for a vertical seam, or y = y0 for a horizontal
    // one. With x0 = 100, a corner at x 97 maps to 103.
    UndersideCut::Outline out;
    for (const auto &p : o)
        out.push_back(seam.vertical ? std::array<double, 2>{2 * seam.x0 - p[0], p[1]}
                                    : std::array<double, 2>{p[0], 2 * seam.y0 - p[1]});
    return out;
}

// Compares the outlines as sets of corners, ignoring start point and winding, which a mirror
// reverses. Both copies, taken by value, are sorted by x and then y, and corners match within
// 1e-9.
bool sameCorners(UndersideCut::Outline a, UndersideCut::Outline b)
{
    if (a.size() != b.size())
        return false;
    const auto less = [](const auto &p, const auto &q) {
        // Points whose x values lie within 1e-9 of each other are ordered by y, so tiny x rounding
        // cannot reorder them.
        return p[0] < q[0] - 1e-9 || (std::abs(p[0] - q[0]) <= 1e-9 && p[1] < q[1]);
    };
    std::sort(a.begin(), a.end(), less);
    std::sort(b.begin(), b.end(), less);
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::abs(a[i][0] - b[i][0]) > 1e-9 || std::abs(a[i][1] - b[i][1]) > 1e-9)
            return false;
    }
    return true;
}

} // namespace

// Registers these types with the meta-type system so QTest data columns and QFETCH can carry them.
Q_DECLARE_METATYPE(LevelAt)
Q_DECLARE_METATYPE(SeamKeys::Shape)
using CutSetup = std::function<void(GridLayout::CutSettings &)>;
Q_DECLARE_METATYPE(CutSetup)

class TestSeamKeys : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs these private slots in declaration order, each `_data` slot feeding the rows of
    // the slot after it.
    void settingsProperty();
    void sizes_data();
    void sizes();
    void placement_data();
    void placement();
    void slotsMirrorAcrossTheSeam();
    void keyedMeshIsSound_data();
    void keyedMeshIsSound();
    void slotOverAHoleIsRefused();
    void labelAndPocketsKeepClearOfSlots();
    void keyPieceFitsItsSlots_data();
    void keyPieceFitsItsSlots();
    void admeshAndSlicerAccept();
    void filamentEstimateLeavesSlotsOut();
};

// Shape names round-trip through shapeFromName. An unknown name gives None and clears `ok`. The
// state starts at None and signals printFilesChanged only on a real change.
void TestSeamKeys::settingsProperty()
{
    QCOMPARE(SeamKeys::shapeName(SeamKeys::Shape::None), QStringLiteral("off"));
    for (const auto shape : {SeamKeys::Shape::None, SeamKeys::Shape::Straight,
                             SeamKeys::Shape::Butterfly}) {
        bool ok = false;
        QCOMPARE(SeamKeys::shapeFromName(SeamKeys::shapeName(shape), &ok), shape);
        QVERIFY(ok);
    }
    // `ok` starts true, so the check below shows that shapeFromName writes false for an unknown
    // name.
    bool ok = true;
    QCOMPARE(SeamKeys::shapeFromName(QStringLiteral("dovetail"), &ok), SeamKeys::Shape::None);
    QVERIFY(!ok);

    ImageTilerState state;
    QCOMPARE(state.seamKeys(), SeamKeys::Shape::None);
    QSignalSpy spy(&state, &ImageTilerState::printFilesChanged);
    state.setSeamKeys(SeamKeys::Shape::Butterfly);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(state.seamKeys(), SeamKeys::Shape::Butterfly);
    // Settings built from the state carry the shape on to the export.
    QCOMPARE(TileExportSettings(state).seamKeys, SeamKeys::Shape::Butterfly);
    // Setting the same shape again leaves the signal count at 1.
    state.setSeamKeys(SeamKeys::Shape::Butterfly);
    QCOMPARE(spy.count(), 1);
}

void TestSeamKeys::sizes_data()
{
    // A depth of 0 marks a refused row, and its width and stem are not checked.
    QTest::addColumn<double>("baseMm");
    QTest::addColumn<double>("depth"); // 0: refused
    QTest::addColumn<double>("width");
    QTest::addColumn<QString>("stem");
    // Bases below 1.6 mm are refused. Depth is half the base in the 2 and 4 mm rows, and the stem
    // reads length x width x depth, the length being twice the width in every row. The 10 mm row
    // stops at depth 3 and width 16.
    QTest::newRow("default base: refused") << 0.6 << 0.0 << 0.0 << "";
    QTest::newRow("just under the least") << 1.59 << 0.0 << 0.0 << "";
    QTest::newRow("the least base") << 1.6 << 0.8 << 5.0 << "SeamKey_butterfly_10x5x0.8";
    QTest::newRow("2 mm") << 2.0 << 1.0 << 6.0 << "SeamKey_butterfly_12x6x1";
    QTest::newRow("4 mm") << 4.0 << 2.0 << 12.0 << "SeamKey_butterfly_24x12x2";
    QTest::newRow("thick base: capped") << 10.0 << 3.0 << 16.0 << "SeamKey_butterfly_32x16x3";
}

void TestSeamKeys::sizes()
{
    QFETCH(double, baseMm);
    QFETCH(double, depth);
    QFETCH(double, width);
    QFETCH(QString, stem);
    const SeamKeys::Sizing s = SeamKeys::sizeFor(SeamKeys::Shape::Butterfly, baseMm);
    // Sizing succeeds exactly when the row expects a depth.
    QCOMPARE(s.ok, depth > 0);
    if (!s.ok) {
        // The refusal has to name the 1.6 mm least base.
        QVERIFY(s.refusal.contains(QStringLiteral("1.6 mm")));
        return;
    }
    QCOMPARE(s.size.depthMm, depth);
    QCOMPARE(s.size.widthMm, width);
    QCOMPARE(s.size.fileStem(), stem);
    // The key lies in the slots without standing proud of the tiles' bottoms, and the relief
    // over the slots keeps at least the roof.
    QVERIFY(s.size.thicknessMm < s.size.depthMm);
    // The tolerance absorbs rounding in base minus depth. At the least base, 1.6 − 0.8 leaves a
    // 0.8 mm roof.
    QVERIFY(baseMm - s.size.depthMm >= SeamKeys::kMinRoofMm - 1e-9);
    // The waist is always half the width, as butterfly rows 5 → 2.5 and 12 → 6 show.
    QCOMPARE(s.size.waistMm, width / 2);
}

void TestSeamKeys::placement_data()
{
    // `seams` of 0 marks a refused row, and then `note` is text the refusal must contain.
    QTest::addColumn<LevelAt>("level");
    QTest::addColumn<CutSetup>("cut");
    QTest::addColumn<double>("baseMm");
    QTest::addColumn<int>("seams");
    QTest::addColumn<int>("keys");
    QTest::addColumn<QString>("note"); // a note, or the refusal when no keys

    // Captures rows and cols by value, since the CutSetup outlives this call.
    const auto g = [](int rows, int cols) {
        return CutSetup([=](GridLayout::CutSettings &c) { grid(c, rows, cols); });
    };
    // 400 x 240 px at 0.5 mm: 200 x 120 mm.
    QTest::newRow("2 x 2 grid") << Ramp << g(2, 2) << 2.0 << 4 << 4 << "";
    // Seams of 200 mm take two keys each.
    QTest::newRow("2 x 1 grid, long seam") << Ramp << g(2, 1) << 2.0 << 1 << 2 << "";
    // Vertical splits at 100 and 300 px give three columns and one row: two 120 mm seams with one
    // key each.
    QTest::newRow("manual splits")
        << Ramp
        << CutSetup([](GridLayout::CutSettings &c) {
               c.useManualSplits = true;
               c.verticalSplitsPx = {100, 300};
               c.horizontalSplitsPx = {};
           })
        << 2.0 << 2 << 2 << "";
    // About 14 x 60 mm tiles: the short seams between the rows take no key.
    QTest::newRow("short seams left without")
        << Ramp << g(2, 14) << 4.0 << 40 << 26 << "too short for a key";
    QTest::newRow("checkerboard refused")
        << Ramp
        << CutSetup([](GridLayout::CutSettings &c) {
               c.mode = GridLayout::CutMode::Checkerboard;
               c.overallSizeMm = QSizeF(50, 50);
               c.checkerTotalTiles = 4;
           })
        << 2.0 << 0 << 0 << "checkerboard tiles stand alone";
    QTest::newRow("thin base refused") << Ramp << g(2, 2) << 1.2 << 0 << 0 << "at least 1.6 mm";
    // A hole where the vertical seam's key would go: the key moves along the seam.
    QTest::newRow("hole at the key: moved")
        << LevelAt([](int x, int y) {
               // Level 0 marks the hole. The patch spans x 171..229 and y 109..131 px and sits on
               // the 1 x 2 grid's only seam, at x 200 px.
               return uint16_t(std::abs(x - 200) < 30 && std::abs(y - 120) < 12 ? 0 : 5);
           })
        << g(1, 2) << 2.0 << 1 << 1 << "moved along the seam";
    // A transparent band along the whole seam: no key there.
    QTest::newRow("hole along the seam: left off")
        << LevelAt([](int x, int) { return uint16_t(std::abs(x - 200) < 3 ? 0 : 5); })
        << g(1, 2) << 2.0 << 1 << 0 << "1 of 1 keys left off";
}

// How many keys each seam gets and which seams are named for keys left off.
void TestSeamKeys::placement()
{
    QFETCH(LevelAt, level);
    QFETCH(CutSetup, cut);
    QFETCH(double, baseMm);
    QFETCH(int, seams);
    QFETCH(int, keys);
    QFETCH(QString, note);

    // Every row uses a 400 x 240 px image, so 200 x 120 mm at 0.5 mm per pixel.
    const Project project(400, 240, level, baseMm, cut);
    QVERIFY(!project.plan.tiles.isEmpty());
    const SeamKeys::Layout layout = project.keys(SeamKeys::Shape::Butterfly);
    // On a refused layout, both the refusal and the summary must carry the row's note.
    if (seams == 0) {
        QVERIFY(!layout.ok);
        QVERIFY2(layout.refusal.contains(note), qPrintable(layout.refusal));
        QVERIFY(layout.summaryLines().join('\n').contains(note));
        return;
    }
    QVERIFY2(layout.ok, qPrintable(layout.refusal));
    QCOMPARE(int(layout.seams.size()), seams);
    QCOMPARE(int(layout.keys.size()), keys);
    // With no note expected, the layout must produce no notes at all.
    const QString notes = layout.notes().join('\n');
    if (note.isEmpty())
        QVERIFY2(notes.isEmpty(), qPrintable(notes));
    else
        QVERIFY2(notes.contains(note), qPrintable(notes));
    // Every key sits on its seam, clear of the seam's ends by the slots' reach.
    for (const SeamKeys::Key &k : layout.keys) {
        const SeamKeys::Seam &s = layout.seams[size_t(k.seam)];
        const SeamKeys::Size &size = layout.sizes[size_t(k.size)];
        // `along` is the key centre's distance from the seam's start, measured in y on vertical
        // seams and in x on horizontal ones.
        const double along = s.vertical ? k.cy - s.y0 : k.cx - s.x0;
        // An exact comparison: the key centre must lie on the seam line itself.
        QVERIFY(s.vertical ? k.cx == s.x0 : k.cy == s.y0);
        // Both ends keep the slot's reach plus half the key's width clear, so no slot runs past
        // the end of its seam.
        QVERIFY(along >= size.reachMm + size.widthMm / 2);
        QVERIFY(along <= s.lengthMm() - size.reachMm - size.widthMm / 2);
    }
    // The summary names a dozen seams at most.
    const QStringList summary = layout.summaryLines();
    // The summary may have two lines besides one per size and twelve seam notes. Beyond twelve
    // notes, its last line counts the rest; for example, 26 notes give "14 more seams".
    QVERIFY(summary.size() <= 2 + int(layout.sizes.size()) + 12);
    if (layout.notes().size() > 12)
        QVERIFY(summary.last().contains(
            QStringLiteral("%1 more seams").arg(layout.notes().size() - 12)));
    // The counts the summary gives add up to the keys.
    int counted = 0;
    // The per-size counts must add up to the number of keys, so each key is counted under exactly
    // one size.
    for (const int n : layout.countBySize())
        counted += n;
    QCOMPARE(counted, keys);
}

// The two halves of every key are mirror images across its seam, also across a gap, and
// each opens on its own tile's edge.
void TestSeamKeys::slotsMirrorAcrossTheSeam()
{
    // Gaps of 2 mm between columns and 3 mm between rows give the vertical and horizontal seams
    // different gaps, hence two sizes.
    const Project project(400, 240, Ramp, 2.0, [](GridLayout::CutSettings &c) {
        grid(c, 2, 3);
        c.tileSpacingXmm = 2;
        c.tileSpacingYmm = 3;
    });
    const SeamKeys::Layout layout = project.keys(SeamKeys::Shape::Butterfly);
    QVERIFY(layout.ok);
    QCOMPARE(int(layout.sizes.size()), 2); // one per gap
    QVERIFY(!layout.keys.empty());
    std::map<int, std::vector<SeamKeys::Slot>> byKey;
    for (int i = 0; i < project.plan.tiles.size(); ++i) {
        for (const SeamKeys::Slot &slot : layout.slotsOf(i)) {
            const GridLayout::TileInfo &t = project.plan.tiles[i];
            using Edge = SeamKeys::Slot::Edge;
            // The coordinate of the edge the slot opens on, taken from the tile's offset and size.
            // Below is the tile's lower y, and the final branch covers the remaining, upper edge.
            const double edge = slot.edge == Edge::Left ? t.xOffsetMm
                : slot.edge == Edge::Right              ? t.xOffsetMm + t.sizeMm.width()
                : slot.edge == Edge::Below              ? t.yOffsetMm
                                                        : t.yOffsetMm + t.sizeMm.height();
            QCOMPARE(slot.edgeMm, edge);
            // Each slot outline must enclose positive area as floatArea measures it.
            QVERIFY(UndersideCut::floatArea(slot.outline) > 0);
            byKey[slot.key].push_back(slot);
        }
    }
    // Every key must leave slots somewhere, one map entry per key.
    QCOMPARE(byKey.size(), layout.keys.size());
    for (const auto &[key, pair] : byKey) {
        // Each key has exactly one slot in each of the two tiles beside it.
        QCOMPARE(int(pair.size()), 2);
        const SeamKeys::Seam &seam = layout.seams[size_t(layout.keys[size_t(key)].seam)];
        // pair[0] comes from the lower-numbered tile because tiles are visited in order. Mirroring
        // it across the seam must land on pair[1]'s corners.
        QVERIFY(sameCorners(mirrored(pair[0].outline, seam), pair[1].outline));
    }
}

void TestSeamKeys::keyedMeshIsSound_data()
{
    QTest::addColumn<SeamKeys::Shape>("shape");
    QTest::addColumn<CutSetup>("cut");
    QTest::addColumn<bool>("bevel");
    QTest::addColumn<bool>("fullResolution");

    // Each grid's CutSetup captures its counts by value.
    const auto g = [](int rows, int cols) {
        return CutSetup([=](GridLayout::CutSettings &c) { grid(c, rows, cols); });
    };
    QTest::newRow("butterfly, 2 x 2, bevel") << SeamKeys::Shape::Butterfly << g(2, 2) << true
                                             << false;
    QTest::newRow("straight, 3 x 3, no bevel") << SeamKeys::Shape::Straight << g(3, 3) << false
                                               << false;
    QTest::newRow("butterfly, full resolution") << SeamKeys::Shape::Butterfly << g(2, 2)
                                                << true << true;
    // A single vertical and a single horizontal split, with a 1.5 mm gap between the columns only.
    QTest::newRow("butterfly, manual splits with gaps")
        << SeamKeys::Shape::Butterfly
        << CutSetup([](GridLayout::CutSettings &c) {
               c.useManualSplits = true;
               c.verticalSplitsPx = {150};
               c.horizontalSplitsPx = {100};
               c.tileSpacingXmm = 1.5;
           })
        << true << false;
}

// Every keyed tile is a closed, oriented 2-manifold without crossing facets that loses exactly
// its slots' volume; the roofs face down at the slots' depth; the same at any thread count.
void TestSeamKeys::keyedMeshIsSound()
{
    QFETCH(SeamKeys::Shape, shape);
    QFETCH(CutSetup, cut);
    QFETCH(bool, bevel);
    QFETCH(bool, fullResolution);

    // mesh() reads project.settings on every call, so the bevel set here reaches each tile's mesh.
    Project project(300, 200, Ramp, 2.4, cut);
    project.settings.bevelEnabled = bevel;
    project.settings.bevelUnits = 2;
    const SeamKeys::Layout layout = project.keys(shape);
    QVERIFY2(layout.ok, qPrintable(layout.refusal));
    QVERIFY(!layout.keys.empty());
    for (int i = 0; i < project.plan.tiles.size(); ++i) {
        const std::vector<SeamKeys::Slot> keySlots = layout.slotsOf(i);
        // In each of these grids every tile borders a seam, so each must have at least one slot.
        QVERIFY(!keySlots.empty());
        libMesh::Mesh mesh = project.mesh(i, 8, fullResolution);
        const double before = signedVolume(mesh);
        SeamKeys::CutResult result;
        QString error;
        // The cut works in place on the 8-thread mesh. `result` reports the slots cut and the
        // volume removed.
        QVERIFY2(SeamKeys::cut(mesh, keySlots, &result, &error), qPrintable(error));
        QCOMPARE(result.cutSlots, int(keySlots.size()));
        QCOMPARE(edgeProblems(mesh), QString());
        QVERIFY(!selfIntersects(mesh));
        // The signed volume before minus after is what the slots took out.
        const double taken = before - signedVolume(mesh);
        // The tolerance is relative to the tile: a 10000 mm³ tile allows 0.01 mm³.
        QVERIFY2(std::abs(taken - result.volumeMm3) < 1e-6 * before,
                 qPrintable(QStringLiteral("%1 taken, %2 expected").arg(taken)
                                .arg(result.volumeMm3)));
        // The layout predicts the same volume without cutting. The filament estimate test relies
        // on slotVolumeMm3.
        QVERIFY(std::abs(result.volumeMm3 - layout.slotVolumeMm3(i)) < 1e-3);
        // The roofs: the slots' area, facing down at their depth.
        const float depth = float(keySlots.front().depthMm);
        double area = 0;
        for (const SeamKeys::Slot &s : keySlots)
            area += UndersideCut::floatArea(s.outline);
        // The down-facing facets at that height must add up to the slots' outline area: the roofs.
        QVERIFY(std::abs(downAreaAt(mesh, depth) - area) < 1e-3);

        // Meshing and cutting with one thread must give the same vertices and indices, element for
        // element.
        libMesh::Mesh single = project.mesh(i, 1, fullResolution);
        QVERIFY(SeamKeys::cut(single, keySlots));
        QVERIFY(single.vertices == mesh.vertices);
        QVERIFY(single.indices == mesh.indices);
    }
}

// A slot over a hole in the relief, or one that does not open on the tile's edge, is refused
// and the mesh kept.
void TestSeamKeys::slotOverAHoleIsRefused()
{
    // Pixels with x > 170 and |y − 50| < 6 are 0: x 171..199 and y 45..55, so 85.5..100 mm by
    // 22.5..27.5 mm. That band is centred at y 25 mm whichever way y runs.
    const Project project(200, 100, [](int x, int y) {
        return uint16_t(x > 170 && std::abs(y - 50) < 6 ? 0 : 5);
    }, 2.0, [](GridLayout::CutSettings &c) { grid(c, 1, 1); });
    libMesh::Mesh mesh = project.mesh(0, 1);
    // A copy of the mesh, to show that a refused cut leaves it untouched.
    const libMesh::Mesh original = mesh;
    const double right = project.plan.tiles[0].sizeMm.width();
    SeamKeys::Slot slot;
    slot.edge = SeamKeys::Slot::Edge::Right;
    slot.edgeMm = right;
    slot.depthMm = 1;
    // The slot opens 6 mm wide on the right edge, widens to 10 mm 8 mm inside, and covers y 20..30
    // mm, right over the hole.
    slot.outline = {{right, 22}, {right, 28}, {right - 8, 30}, {right - 8, 20}};
    QString error;
    // `result` may be null. The refusal must still fill `error`.
    QVERIFY(!SeamKeys::cut(mesh, {slot}, nullptr, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(mesh.vertices == original.vertices && mesh.indices == original.indices);

    // This outline starts 1 mm inside the right edge and lies at y 2..8 mm, away from the hole.
    // The refusal can only be about the edge, as the next check requires.
    slot.outline = {{right - 1, 2}, {right - 1, 8}, {right - 8, 8}, {right - 8, 2}};
    QVERIFY(!SeamKeys::cut(mesh, {slot}, nullptr, &error));
    QVERIFY2(error.contains(QStringLiteral("edge")), qPrintable(error));
    QVERIFY(mesh.vertices == original.vertices && mesh.indices == original.indices);
}

// With labels, pockets and keys together, the label and the pockets keep clear of the slots,
// and the tile is still sound with all three cut.
void TestSeamKeys::labelAndPocketsKeepClearOfSlots()
{
    // Small tiles: the pockets and label have to move out of the slots' way.
    const Project project(160, 120, Ramp, 6.0,
                          [](GridLayout::CutSettings &c) { grid(c, 2, 2); });
    // 160 x 120 px makes 80 x 60 mm, so a 2 x 2 grid gives 40 x 30 mm tiles.
    const SeamKeys::Layout layout = project.keys(SeamKeys::Shape::Butterfly);
    QVERIFY(layout.ok);
    TileExportSettings settings = project.settings;
    settings.undersideLabels = true;
    settings.pockets.kind = UndersidePocket::Kind::Magnet;
    settings.seamKeys = SeamKeys::Shape::Butterfly;
    QVERIFY(TileLabelStep::wanted(settings));
    for (int i = 0; i < project.plan.tiles.size(); ++i) {
        const GridLayout::TileInfo &tile = project.plan.tiles[i];
        const QRect px = tile.sourceRectPx;
        // The same pixel copy as Project::mesh, here feeding the label step's relief.
        Levels own(size_t(px.width()) * size_t(px.height()));
        for (int y = 0; y < px.height(); ++y)
            for (int x = 0; x < px.width(); ++x)
                own[size_t(y) * size_t(px.width()) + size_t(x)] = project.levels
                    [size_t(px.top() + y) * size_t(project.w) + size_t(px.left() + x)];
        UndersideLabel::Relief relief;
        relief.width = px.width();
        relief.height = px.height();
        relief.levels = own.data();
        relief.baseMm = project.relief.baseMm;
        relief.layerMm = project.relief.layerMm;
        relief.xOffsetMm = tile.xOffsetMm;
        relief.yOffsetMm = tile.yOffsetMm;
        // The pitch matches the project's 0.5 mm per pixel.
        relief.pitchXmm = relief.pitchYmm = 0.5;
        const std::vector<SeamKeys::Slot> keySlots = layout.slotsOf(i);
        // Every tile uses the same label text; only the slots differ between tiles.
        const TileLabelStep::Plan plan =
            TileLabelStep::plan(settings, QStringLiteral("R1C1"), relief, keySlots);
        QVERIFY2(plan.pockets.placed, qPrintable(plan.pockets.reason));
        QVERIFY2(plan.label.placed, qPrintable(plan.label.reason));
        // keepOut turns the slots into boxes. Every pocket and the label must lie wholly to one
        // side of each box.
        for (const UndersideLabel::KeepOut &box : SeamKeys::keepOut(keySlots)) {
            for (const UndersidePocket::Pocket &p : plan.pockets.pockets)
                QVERIFY(p.x1 <= box.x0 || p.x0 >= box.x1 || p.y1 <= box.y0 || p.y0 >= box.y1);
            const UndersideLabel::Label &l = plan.label;
            // The label's box runs right from leftMm and down from topMm, cols·dotMm wide and
            // rows·dotMm tall.
            const double right = l.leftMm + l.cols * l.dotMm, bottom = l.topMm - l.rows * l.dotMm;
            QVERIFY(right <= box.x0 || l.leftMm >= box.x1 || l.topMm <= box.y0
                    || bottom >= box.y1);
        }

        libMesh::Mesh mesh = project.mesh(i, 4);
        const double before = signedVolume(mesh);
        // apply cuts the slots, label and pockets together. `done` reports each part and the
        // volume removed.
        const TileLabelStep::Outcome done =
            TileLabelStep::apply(mesh, settings, QStringLiteral("R1C1"), relief, keySlots);
        // An empty slotNote together with a full slotCount means no slot was refused.
        QVERIFY2(done.slotNote.isEmpty(), qPrintable(done.slotNote));
        QCOMPARE(done.slotCount, int(keySlots.size()));
        QVERIFY(done.labelled);
        QCOMPARE(done.pockets, 4);
        QCOMPARE(edgeProblems(mesh), QString());
        // The same relative volume check as for slots alone, now over all three cuts.
        QVERIFY(std::abs(before - signedVolume(mesh) - done.volumeMm3) < 1e-6 * before);
    }
}

void TestSeamKeys::keyPieceFitsItsSlots_data()
{
    QTest::addColumn<SeamKeys::Shape>("shape");
    QTest::addColumn<double>("gapMm");
    // The gap is 0 for touching tiles and 2.5 mm for a piece that spans a gap.
    QTest::newRow("straight") << SeamKeys::Shape::Straight << 0.0;
    QTest::newRow("butterfly") << SeamKeys::Shape::Butterfly << 0.0;
    QTest::newRow("butterfly across a gap") << SeamKeys::Shape::Butterfly << 2.5;
}

// The key piece is a closed solid, thinner than the slots are deep, that lies inside the two
// slots with the clearance all round.
void TestSeamKeys::keyPieceFitsItsSlots()
{
    QFETCH(SeamKeys::Shape, shape);
    QFETCH(double, gapMm);
    // The size comes from a 3 mm base. The gap is then set by hand so the piece bridges it.
    SeamKeys::Size size = SeamKeys::sizeFor(shape, 3.0).size;
    size.gapMm = gapMm;
    const libMesh::Mesh piece = SeamKeys::pieceMesh(size);
    QCOMPARE(edgeProblems(piece), QString());
    QVERIFY(!selfIntersects(piece));
    const UndersideCut::Outline outline = SeamKeys::pieceOutline(size);
    double area = 0;
    for (size_t i = 0; i < outline.size(); ++i) {
        const auto &p = outline[i], &q = outline[(i + 1) % outline.size()];
        // The shoelace formula: consecutive corners' cross products over two, the modulo joining
        // the last corner to the first. Comparing the signed area with the signed volume also ties
        // the outline's winding to the mesh's orientation.
        area += (p[0] * q[1] - q[0] * p[1]) / 2;
    }
    // The piece must be a prism of its outline, its volume the outline area times its thickness.
    QVERIFY(std::abs(signedVolume(piece) - area * size.thicknessMm) < 1e-3);
    // The piece must be at least 0.1 mm thinner than the slot is deep.
    QVERIFY(size.thicknessMm <= size.depthMm - 0.1);

    // Every corner lies inside the slots (the gap between them included), the clearance in.
    const double half = gapMm / 2, w = size.widthMm / 2, n = size.waistMm / 2;
    for (const auto &p : outline) {
        const double x = std::abs(p[0]), y = std::abs(p[1]);
        QVERIFY(x <= half + size.reachMm - size.clearanceMm + 1e-9);
        // The slot's half-width at x: the waist at the edge, the width at the end.
        const double s = x <= half ? 0 : (x - half) / size.reachMm;
        const double allowed = n + (w - n) * s;
        // The 0.99 lets a corner placed exactly at the clearance pass despite rounding.
        QVERIFY2(y <= allowed - size.clearanceMm * 0.99,
                 qPrintable(QStringLiteral("(%1, %2) beyond %3").arg(p[0]).arg(p[1]).arg(allowed)));
    }
    // And it does not rattle: no more than twice the clearance narrower anywhere.
    double widest = 0;
    for (const auto &p : outline)
        widest = std::max(widest, std::abs(p[1]));
    // The widest corner must come within two clearances of the slot's full half-width.
    QVERIFY(widest >= w - 2 * size.clearanceMm);
}

// admesh finds nothing to repair in a keyed tile or a key piece, and PrusaSlicer slices both
// without a word about the mesh.
void TestSeamKeys::admeshAndSlicerAccept()
{
    // Only tile 0 and a piece of the first size are written and checked.
    const Project project(240, 160, Ramp, 3.0, [](GridLayout::CutSettings &c) { grid(c, 1, 2); });
    const SeamKeys::Layout layout = project.keys(SeamKeys::Shape::Butterfly);
    QVERIFY(layout.ok && !layout.keys.empty());
    libMesh::Mesh tile = project.mesh(0, 4);
    QVERIFY(SeamKeys::cut(tile, layout.slotsOf(0)));
    const libMesh::Mesh piece = SeamKeys::pieceMesh(layout.sizes.front());

    QTemporaryDir dir;
    using Named = std::pair<QString, const libMesh::Mesh *>;
    for (const auto &[name, mesh] : {Named{QStringLiteral("tile"), &tile},
                                     Named{QStringLiteral("key"), &piece}}) {
        const QString path = dir.filePath(name + ".stl");
        // Both meshes go out as binary STL files in a temporary directory, removed with `dir`.
        QVERIFY(writeBinarySTL(path, mesh->vertices, mesh->indices));
        const QString admesh = QStandardPaths::findExecutable("admesh");
        // admesh is checked only where it is installed.
        if (!admesh.isEmpty()) {
            QProcess p;
            p.start(admesh, {path});
            QVERIFY(p.waitForFinished(60000));
            const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
            QCOMPARE(p.exitCode(), 0);
            for (const char *what : {"Total disconnected facets", "Degenerate facets",
                                     "Edges fixed", "Facets removed", "Facets added",
                                     "Facets reversed", "Backwards edges", "Normals fixed"}) {
                // Each report line is its literal label, optional spaces, a colon and a captured
                // count. A missing line also fails the check.
                const QRegularExpression re(QRegularExpression::escape(what) + R"(\s*:\s*(\d+))");
                const auto m = re.match(out);
                QVERIFY2(m.hasMatch() && m.captured(1).toInt() == 0,
                         qPrintable(name + ": " + what + "\n" + out));
            }
        }
        const QString slicer = QStandardPaths::findExecutable("prusa-slicer");
        if (slicer.isEmpty())
            QSKIP("prusa-slicer is not installed");
        QProcess slice;
        // Channels are merged so that anything the slicer writes to stderr also lands in the log.
        slice.setProcessChannelMode(QProcess::MergedChannels);
        const QString gcode = dir.filePath(name + ".gcode");
        slice.start(slicer, {"--export-gcode", "--output", gcode, path});
        QVERIFY(slice.waitForFinished(300000));
        const QString log = QString::fromLocal8Bit(slice.readAll());
        QVERIFY2(slice.exitCode() == 0, qPrintable(log));
        // Any case-insensitive "warning", "repair" or "error" in the log fails the check.
        QVERIFY2(!log.contains(QStringLiteral("warning"), Qt::CaseInsensitive)
                     && !log.contains(QStringLiteral("repair"), Qt::CaseInsensitive)
                     && !log.contains(QStringLiteral("error"), Qt::CaseInsensitive),
                 qPrintable(log));
        QVERIFY(QFileInfo(gcode).size() > 0);
    }
}

// The filament estimate, for the export and for the dialog's live figures alike, leaves each
// tile's slots out of the bottom filament and nothing else.
void TestSeamKeys::filamentEstimateLeavesSlotsOut()
{
    ImageTilerState state;
    // A flat grey 160 x 100 px image, set to 320 x 200 mm and cut 2 x 2 below.
    QImage image(160, 100, QImage::Format_RGB32);
    image.fill(Qt::gray);
    state.setImage(image, false);
    state.setOverallSizeMm(QSizeF(320, 200));
    state.setSplitMode(ImageTilerState::SplitMode::ByGridCount);
    state.setRows(2);
    state.setCols(2);
    const GridLayout::CutPlan plan = state.cutPlan();
    QVERIFY(plan.ok);
    PrintFiles::Colours colours;
    colours.baseMm = 2.0;
    colours.layerMm = 0.2;
    colours.levels = 25;
    colours.filaments = {{"Black", "#101010", 1, 1.24}, {"White", "#F0F0F0", 10, 1.24}};
    // The same plan is estimated with keys off and then on, so only the slots can differ.
    const FilamentUsage::Usage plain =
        FilamentEstimate::estimate(TileExportSettings(state), plan, colours, {});
    state.setSeamKeys(SeamKeys::Shape::Butterfly);
    const FilamentUsage::Usage keyed =
        FilamentEstimate::estimate(TileExportSettings(state), plan, colours, {});
    // Placed without an image relief. These slot volumes are what the estimate must have taken
    // out.
    const SeamKeys::Layout layout = SeamKeys::place(state.seamKeys(), plan, colours.baseMm);
    QVERIFY(layout.ok);
    QCOMPARE(keyed.tiles.size(), size_t(plan.tiles.size()));
    for (size_t i = 0; i < keyed.tiles.size(); ++i) {
        const double taken = layout.slotVolumeMm3(int(i));
        QVERIFY(taken > 0);
        // Filament 0, the bottom one, must lose exactly the tile's slot volume, within a relative
        // 1e-6.
        QVERIFY(std::abs(plain.tiles[i].volumeMm3[0] - keyed.tiles[i].volumeMm3[0] - taken)
                < 1e-6 * taken);
        // Filament 1 must be unchanged, exactly.
        QCOMPARE(keyed.tiles[i].volumeMm3[1], plain.tiles[i].volumeMm3[1]);
    }

    // The live estimate takes the same out, with the options as the model holds them.
    const FilamentVolume::Relief relief = FilamentEstimate::reliefOf(image, colours);
    // The live figures start from the keyless estimate. liveRecesses, built from the state, now
    // with keys on, changes `live` in place.
    FilamentUsage::Usage live = plain;
    const FilamentVolume::Table table(
        relief, FilamentUsage::bandFloors(plain.spools, colours.baseMm, colours.layerMm), 1);
    FilamentEstimate::liveRecesses(&state)(live, plan, relief, table.floors());
    for (size_t i = 0; i < live.tiles.size(); ++i)
        QCOMPARE(live.tiles[i].volumeMm3[0], keyed.tiles[i].volumeMm3[0]);
    // Checkerboard tiles get no keys, whatever the setting.
    state.setSplitMode(ImageTilerState::SplitMode::Checkerboard);
    const GridLayout::CutPlan board = state.cutPlan();
    QVERIFY(!TileLabelStep::wanted(TileExportSettings(state)));
    QVERIFY(!SeamKeys::place(state.seamKeys(), board, colours.baseMm).ok);
}

// Runs the slots above without a GUI application. The moc include supplies the Q_OBJECT code of
// the class declared in this file.
QTEST_GUILESS_MAIN(TestSeamKeys)
#include "tst_seamkeys.moc"
