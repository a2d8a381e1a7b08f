// Fitting tiles to a printer's bed: the chosen grid against a brute-force search that cuts the
// image for real, and the oversize check on cuts of every kind.
#include "geometry/BedFit.h"
#include "geometry/GridLayout.h"
#include "state/BedCheck.h"
#include "state/ImageTilerState.h"

#include <QStandardPaths>
#include <QtTest>

#include <cmath>
#include <optional>

using BedFit::BorderEdges;
using GridLayout::TileInfo;

namespace {

// Tolerance in millimetres: a tile of 240.0000001 still fits a 240 mm side.
constexpr double kEps = 1e-6;
// The same limit goes to fitGrid, so both searches cover the same tile counts.
constexpr int kMaxTiles = 64;

// The inputs shared by fitGrid and the real cut, so both see the same print.
struct Scene
{
    QSize imagePx;
    QSizeF overallMm;
    double spacingX = 0;
    double spacingY = 0;
    // Passed to the cut as its destructive flag; the "crop" scenes set it.
    bool destructive = false;
    double detail = 0.2;
};

struct BruteResult
{
    int rows = 0;
    int cols = 0;
    // Widest and tallest tile sizes in millimetres without border bars, taken separately, so they
    // may come from different tiles.
    QSizeF largestTile;
};

// No turning here; callers try both orders of the bed sides.
bool fitsOneWay(double w, double h, double u, double v)
{
    return w <= u + kEps && h <= v + kEps;
}

// A cut is usable when every tile keeps pixels of its own: the pixels left out between
// neighbours (the crop) are the same at every seam and never negative. A cell that the crop
// uses up shows as a 1-pixel tile with a narrower gap behind it.
bool evenSeams(const QList<TileInfo> &tiles, int rows, int cols)
{
    std::optional<int> gapX;
    std::optional<int> gapY;
    for (const TileInfo &t : tiles) {
        if (t.col + 1 < cols) {
            // Tiles are looked up row-major: tile (r, c) is at r * cols + c.
            const TileInfo &next = tiles.at(t.row * cols + t.col + 1);
            // QRect::right() is the last pixel, so a tile ending at x 49 and a neighbour starting
            // at 55 leave a gap of 5.
            const int gap = next.sourceRectPx.left() - (t.sourceRectPx.right() + 1);
            if (gap < 0 || (gapX && *gapX != gap))
                return false;
            gapX = gap;
        }
        if (t.row + 1 < rows) {
            const TileInfo &below = tiles.at((t.row + 1) * cols + t.col);
            const int gap = below.sourceRectPx.top() - (t.sourceRectPx.bottom() + 1);
            if (gap < 0 || (gapY && *gapY != gap))
                return false;
            gapY = gap;
        }
    }
    return true;
}

// Counts from 1 upward; for each count every rows x cols split is cut and every tile, with the
// border bars the mesh step would give it, is tried on the bed both ways round.
std::optional<BruteResult> bruteForce(const Scene &scene, double border, const QSizeF &usable)
{
    // The pixels are never set; the cut is given only this image and the scene.
    const QImage image(scene.imagePx, QImage::Format_ARGB32);
    // The first count with any fitting grid returns, so fewer tiles always beats squarer tiles.
    for (int count = 1; count <= kMaxTiles; ++count) {
        std::optional<BruteResult> best;
        double bestSquare = -1;
        for (int rows = count; rows >= 1; --rows) {
            // Only exact factorisations of count are tried.
            if (count % rows != 0)
                continue;
            const int cols = count / rows;
            const QList<TileInfo> tiles = GridLayout::splitImageForOutput(
                image, rows, cols, scene.overallMm, true, scene.spacingX, scene.spacingY,
                scene.destructive, scene.detail);
            // A cut that yields another number of tiles, or crop-eaten cells, is not a candidate.
            if (tiles.size() != count || !evenSeams(tiles, rows, cols))
                continue;
            bool all = true;
            double maxW = 0;
            double maxH = 0;
            for (const TileInfo &t : tiles) {
                // Outer columns carry a bar on their outer side; a single column carries both,
                // e.g. width 200 with border 3 gives 206.
                const double w = t.sizeMm.width() + border * ((t.col == 0) + (t.col == cols - 1));
                const double h = t.sizeMm.height() + border * ((t.row == 0) + (t.row == rows - 1));
                all = all
                    && (fitsOneWay(w, h, usable.width(), usable.height())
                        || fitsOneWay(w, h, usable.height(), usable.width()));
                // The maxima are taken without bars, matching what fitGrid reports as
                // largestTileMm.
                maxW = std::max(maxW, t.sizeMm.width());
                maxH = std::max(maxH, t.sizeMm.height());
            }
            if (!all)
                continue;
            // 1 for square tiles, less for long ones: 200 x 100 gives 0.5.
            const double square = std::min(maxW, maxH) / std::max(maxW, maxH);
            // Rows fall as the loop goes on, so an equally square later grid has fewer rows.
            if (square >= bestSquare - 1e-9) {
                // Keeps the larger ratio so a near-tie within 1e-9 does not lower the bar for
                // later grids.
                bestSquare = std::max(square, bestSquare);
                best = BruteResult{rows, cols, QSizeF(maxW, maxH)};
            }
        }
        if (best)
            return best;
    }
    // No grid of up to kMaxTiles tiles fits.
    return std::nullopt;
}

} // namespace

// Lets Scene be a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(Scene)

class TestBedFit : public QObject
{
    Q_OBJECT

private slots:
    // Keeps any settings the state classes read or write in Qt's test locations instead of the
    // user's.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void usableArea_data();
    void usableArea();
    void excess_data();
    void excess();
    void fitMatchesBruteForce_data();
    void fitMatchesBruteForce();
    void fitPrefersSquareTiles();
    void fitReportsWhyNothingFits_data();
    void fitReportsWhyNothingFits();
    void gridTilesMatchTheCut_data();
    void gridTilesMatchTheCut();
    void oversizeOnManualLines_data();
    void oversizeOnManualLines();
    void oversizeOnCheckerboard_data();
    void oversizeOnCheckerboard();
    void applyGivesTheFittedGrid_data();
    void applyGivesTheFittedGrid();
    void settingsTexts();
};

void TestBedFit::usableArea_data()
{
    QTest::addColumn<QSizeF>("bed");
    QTest::addColumn<double>("margin");
    QTest::addColumn<QSizeF>("expected");
    // The margin is taken off each side: 250 - 2 x 5 = 240.
    QTest::newRow("5 mm per side") << QSizeF(250, 210) << 5.0 << QSizeF(240, 200);
    QTest::newRow("no margin") << QSizeF(180, 180) << 0.0 << QSizeF(180, 180);
    // 20 - 2 x 10 leaves a zero side, which is a valid empty area, not an invalid size.
    QTest::newRow("margin eats one side") << QSizeF(250, 20) << 10.0 << QSizeF(230, 0);
    // 20 - 30 would be negative and is clamped to 0.
    QTest::newRow("margin eats all") << QSizeF(20, 20) << 15.0 << QSizeF(0, 0);
    // Bad inputs give a default, invalid QSizeF rather than a zero area.
    QTest::newRow("negative margin") << QSizeF(250, 210) << -1.0 << QSizeF();
    QTest::newRow("NaN margin") << QSizeF(250, 210) << std::nan("") << QSizeF();
    QTest::newRow("no bed") << QSizeF() << 5.0 << QSizeF();
    // A zero bed side is invalid input, unlike a zero usable side produced by the margin.
    QTest::newRow("zero side") << QSizeF(250, 0) << 0.0 << QSizeF();
    QTest::newRow("infinite side") << QSizeF(qInf(), 200) << 5.0 << QSizeF();
}

void TestBedFit::usableArea()
{
    QFETCH(QSizeF, bed);
    QFETCH(double, margin);
    QFETCH(QSizeF, expected);
    QCOMPARE(BedFit::usableAreaMm(bed, margin), expected);
}

void TestBedFit::excess_data()
{
    QTest::addColumn<QSizeF>("footprint");
    QTest::addColumn<QSizeF>("usable");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<QSizeF>("excess");
    QTest::addColumn<bool>("rotated");
    const QSizeF bed(240, 200);
    QTest::newRow("fits as is") << QSizeF(240, 200) << bed << true << QSizeF(0, 0) << false;
    QTest::newRow("fits only turned") << QSizeF(200, 240) << bed << true << QSizeF(0, 0) << true;
    // 0.1 * 3 * 100 is 30.000000000000004 in doubles, which must still fit 30.
    QTest::newRow("decimal noise") << QSizeF(80.0 * 3, 0.1 * 3 * 100) << QSizeF(240, 30) << true
                                   << QSizeF(0, 0) << false;
    QTest::newRow("too wide either way") << QSizeF(250, 100) << bed << false << QSizeF(10, 0)
                                         << false;
    // As is it overhangs 0 x 60; turned it overhangs 20 along the footprint's own height, so the
    // excess is given in the footprint's axes.
    QTest::newRow("turning overhangs less") << QSizeF(190, 260) << bed << false << QSizeF(0, 20)
                                            << true;
    // Turned it would overhang 100 x 10 in the footprint's axes; the unturned 60 x 50 is expected.
    QTest::newRow("both sides too big") << QSizeF(300, 250) << bed << false << QSizeF(60, 50)
                                        << false;
    // With no area at all, the whole footprint overhangs.
    QTest::newRow("empty area") << QSizeF(1, 1) << QSizeF(0, 0) << false << QSizeF(1, 1)
                                << false;
}

void TestBedFit::excess()
{
    QFETCH(QSizeF, footprint);
    QFETCH(QSizeF, usable);
    QFETCH(bool, fits);
    QFETCH(QSizeF, excess);
    QFETCH(bool, rotated);
    QCOMPARE(BedFit::fitsEitherWay(footprint, usable), fits);
    // Starts opposite to the expected answer, so a match proves excessMm wrote it.
    bool turned = !rotated;
    const QSizeF over = BedFit::excessMm(footprint, usable, &turned);
    QVERIFY2(std::abs(over.width() - excess.width()) < 1e-9
                 && std::abs(over.height() - excess.height()) < 1e-9,
             qPrintable(QStringLiteral("%1 x %2").arg(over.width()).arg(over.height())));
    // The orientation is checked only for footprints that overhang.
    if (!fits)
        QCOMPARE(turned, rotated);
}

void TestBedFit::fitMatchesBruteForce_data()
{
    QTest::addColumn<Scene>("scene");
    QTest::addColumn<QSizeF>("bed");
    QTest::addColumn<double>("margin");
    QTest::addColumn<double>("border");

    struct NamedScene
    {
        const char *name;
        Scene scene;
    };
    // Small images keep the real cuts cheap; their millimetre sizes are those of real prints.
    const NamedScene scenes[] = {
        {"landscape 590x371", {QSize(97, 61), QSizeF(590, 371)}},
        {"square lock off 500x250", {QSize(120, 120), QSizeF(500, 250)}},
        {"banner 1200x300", {QSize(200, 50), QSizeF(1200, 300)}},
        {"portrait 300x477 gaps", {QSize(61, 97), QSizeF(300, 477), 5, 5}},
        {"crop 30 mm", {QSize(150, 90), QSizeF(750, 450), 30, 30, true, 0.5}},
        {"tiny 40x30", {QSize(40, 30), QSizeF(40, 30)}},
    };
    struct NamedBed
    {
        const char *name;
        QSizeF size;
    };
    // The 60 mm bed forces many tiles, or no grid within kMaxTiles.
    const NamedBed beds[] = {{"180", {180, 180}},     {"220", {220, 220}},
                             {"250x210", {250, 210}}, {"256", {256, 256}},
                             {"350", {350, 350}},     {"360", {360, 360}},
                             {"toy 60", {60, 60}}}; // many tiles, or none within the limit
    const double margins[] = {0.0, 5.0, 12.5};
    const double borders[] = {0.0, 3.0, 20.0};

    // Every combination: 6 scenes x 7 beds x 3 margins x 3 borders gives 378 rows.
    for (const NamedScene &s : scenes) {
        for (const NamedBed &b : beds) {
            for (double margin : margins) {
                for (double border : borders) {
                    QTest::addRow("%s on %s, margin %g, border %g", s.name, b.name, margin,
                                  border)
                        << s.scene << b.size << margin << border;
                }
            }
        }
    }
}

void TestBedFit::fitMatchesBruteForce()
{
    QFETCH(Scene, scene);
    QFETCH(QSizeF, bed);
    QFETCH(double, margin);
    QFETCH(double, border);

    const QSizeF usable = BedFit::usableAreaMm(bed, margin);
    const BedFit::GridInput input{scene.imagePx, scene.overallMm, scene.spacingX,
                                  scene.spacingY, scene.destructive, scene.detail, border};
    // Same tile limit as the brute force, so "nothing fits" means the same in both.
    const BedFit::GridFit fit = BedFit::fitGrid(input, usable, kMaxTiles);
    const std::optional<BruteResult> brute = bruteForce(scene, border, usable);

    QCOMPARE(fit.ok, brute.has_value());
    if (!brute) {
        // A failure must carry a reason text.
        QVERIFY(!fit.error.isEmpty());
        return;
    }
    QVERIFY(fit.error.isEmpty());
    // The tile count is compared first, so a wrong count is reported before a wrong shape.
    QCOMPARE(fit.rows * fit.cols, brute->rows * brute->cols);
    QCOMPARE(fit.rows, brute->rows);
    QCOMPARE(fit.cols, brute->cols);
    QVERIFY(std::abs(fit.largestTileMm.width() - brute->largestTile.width()) < 1e-9);
    QVERIFY(std::abs(fit.largestTileMm.height() - brute->largestTile.height()) < 1e-9);
    // The fitted footprint, bars included, must itself fit the usable area one way or the other.
    QVERIFY(BedFit::fitsEitherWay(fit.largestFootprintMm, usable));
}

void TestBedFit::fitPrefersSquareTiles()
{
    // 400 x 100 mm: 2 columns fit a 200 bed; on a 120 bed 4 columns of 100 x 100 do.
    const BedFit::GridInput input{QSize(400, 100), QSizeF(400, 100), 0, 0, false, 1.0, 0};
    // 1 x 2 gives 200 x 100 tiles, the fewest that fit a 200 mm bed.
    BedFit::GridFit fit = BedFit::fitGrid(input, QSizeF(200, 200));
    QVERIFY(fit.ok);
    QCOMPARE(fit.rows, 1);
    QCOMPARE(fit.cols, 2);

    // 1 x 4 gives 100 x 100 tiles, which fit 120 x 120.
    fit = BedFit::fitGrid(input, QSizeF(120, 120));
    QVERIFY(fit.ok);
    QCOMPARE(fit.rows, 1);
    QCOMPARE(fit.cols, 4);
    QCOMPARE(fit.largestTileMm, QSizeF(100, 100));

    // A square print: 1 x 2 and 2 x 1 are equally square, and fewer rows wins, whichever way
    // the tiles then lie on the bed.
    const BedFit::GridInput square{QSize(300, 300), QSizeF(300, 300), 0, 0, false, 1.0, 0};
    // The 150 x 300 tiles only fit this bed turned, as 300 x 150.
    fit = BedFit::fitGrid(square, QSizeF(300, 150));
    QVERIFY(fit.ok);
    QCOMPARE(fit.rows, 1);
    QCOMPARE(fit.cols, 2);
    QVERIFY(fit.rotated); // 150 wide, 300 deep on a bed 300 wide and 150 deep
    // Here 150 x 300 tiles fit as they are.
    fit = BedFit::fitGrid(square, QSizeF(150, 300));
    QVERIFY(fit.ok);
    QCOMPARE(fit.rows, 1);
    QCOMPARE(fit.cols, 2);
    QVERIFY(!fit.rotated);
}

void TestBedFit::fitReportsWhyNothingFits_data()
{
    QTest::addColumn<QSizeF>("usable");
    QTest::addColumn<double>("border");
    QTest::addColumn<QString>("error");
    // A default, invalid size stands for no bed.
    QTest::newRow("no bed") << QSizeF() << 0.0 << "No printer bed is chosen.";
    // A zero side means the margin used the whole bed.
    QTest::newRow("margin leaves nothing") << QSizeF(0, 200) << 0.0
                                           << "The margin leaves no room on the bed.";
    // Every grid has outer tiles, and their bar alone fills the area.
    QTest::newRow("border as wide as the bed")
        << QSizeF(100, 100) << 100.0
        << QStringLiteral("No grid of at most %1 tiles fits the usable 100.0 x 100.0 mm.")
               .arg(GridLayout::kMaxTiles);
}

void TestBedFit::fitReportsWhyNothingFits()
{
    QFETCH(QSizeF, usable);
    QFETCH(double, border);
    QFETCH(QString, error);
    // A 600 x 300 mm print at 1 mm per pixel, used for every row.
    const BedFit::GridInput input{QSize(600, 300), QSizeF(600, 300), 0, 0, false, 1.0, border};
    const BedFit::GridFit fit = BedFit::fitGrid(input, usable);
    QVERIFY(!fit.ok);
    QCOMPARE(fit.error, error);
}

void TestBedFit::gridTilesMatchTheCut_data()
{
    QTest::addColumn<Scene>("scene");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("cols");
    QTest::addColumn<bool>("valid");
    QTest::newRow("remainder columns") << Scene{QSize(1000, 500), QSizeF(600, 300)} << 2 << 3
                                       << true;
    QTest::newRow("gaps do not shrink tiles")
        << Scene{QSize(1000, 500), QSizeF(600, 300), 5, 5} << 2 << 3 << true;
    QTest::newRow("destructive crop")
        << Scene{QSize(1000, 500), QSizeF(600, 300), 4, 4, true, 0.6} << 2 << 3 << true;
    // Ten columns of 10 px each with a 10 mm crop at 1 mm detail leave inner cells without pixels
    // of their own.
    QTest::newRow("crop eats inner cells")
        << Scene{QSize(100, 100), QSizeF(100, 100), 10, 10, true, 1.0} << 1 << 10 << false;
    // Nine columns cannot be cut from 8 px.
    QTest::newRow("more columns than pixels") << Scene{QSize(8, 8), QSizeF(80, 80)} << 1 << 9
                                              << false;
}

void TestBedFit::gridTilesMatchTheCut()
{
    QFETCH(Scene, scene);
    QFETCH(int, rows);
    QFETCH(int, cols);
    QFETCH(bool, valid);
    // Fixed border, so the footprint includes bars on the outer tiles.
    const double border = 2.5;
    const BedFit::GridInput input{scene.imagePx, scene.overallMm, scene.spacingX,
                                  scene.spacingY, scene.destructive, scene.detail, border};
    const BedFit::GridTiles grid = BedFit::gridTiles(input, rows, cols);
    QCOMPARE(grid.valid, valid);
    if (!valid)
        return;

    // The real cut, whose tiles the computed grid must reproduce.
    const QList<TileInfo> tiles = GridLayout::splitImageForOutput(
        QImage(scene.imagePx, QImage::Format_ARGB32), rows, cols, scene.overallMm, true,
        scene.spacingX, scene.spacingY, scene.destructive, scene.detail);
    QSizeF largest;
    QSizeF largestFootprint;
    for (const TileInfo &t : tiles) {
        // expandedTo takes the larger width and the larger height separately.
        largest = largest.expandedTo(t.sizeMm);
        // cols - 1 and rows - 1 are the indices of the last column and row, whose tiles get the
        // outer bars.
        largestFootprint = largestFootprint.expandedTo(
            BedFit::tileFootprintMm(t, cols - 1, rows - 1, border, BorderEdges::OuterEdges));
    }
    // Compared exactly, not within a tolerance.
    QCOMPARE(grid.largestTileMm, largest);
    QCOMPARE(grid.largestFootprintMm, largestFootprint);
}

void TestBedFit::oversizeOnManualLines_data()
{
    // Split positions in pixels along x and y.
    QTest::addColumn<QList<int>>("splitsX");
    QTest::addColumn<QList<int>>("splitsY");
    QTest::addColumn<QSizeF>("usable");
    QTest::addColumn<double>("border");
    QTest::addColumn<QList<int>>("oversize"); // indices of the tiles that do not fit
    QTest::addColumn<QList<QSizeF>>("excess");

    // 100 x 50 px at 500 x 250 mm: 5 mm per pixel.
    const QSizeF square(256, 256);
    // The 60 px line makes a 300 mm tile, 44 over 256; the 200 mm tile fits.
    QTest::newRow("one column too wide")
        << QList<int>{60} << QList<int>{} << square << 0.0 << QList<int>{0}
        << QList<QSizeF>{{44, 0}};
    // One row: both carry the top and bottom bars, 250 + 2 x 3 = 256 still fits.
    QTest::newRow("bars on the outer sides")
        << QList<int>{60} << QList<int>{} << square << 3.0 << QList<int>{0}
        << QList<QSizeF>{{47, 0}};
    // 300 + 3.5 is 47.5 over, and 250 + 2 x 3.5 = 257 is 1 too tall for both tiles.
    QTest::newRow("bars push both over")
        << QList<int>{60} << QList<int>{} << square << 3.5 << QList<int>{0, 1}
        << QList<QSizeF>{{47.5, 1}, {0, 1}};
    // 200 x 250 lies turned on a 260 x 210 area; 300 x 250 overhangs less as it is.
    QTest::newRow("fits only turned")
        << QList<int>{40} << QList<int>{} << QSizeF(260, 210) << 0.0 << QList<int>{1}
        << QList<QSizeF>{{40, 40}};
    // Rows of 50 and 200 mm; only the lower row carries the bottom bar.
    QTest::newRow("unequal rows, the bordered one too deep")
        << QList<int>{50} << QList<int>{10} << QSizeF(256, 200) << 1.0 << QList<int>{2, 3}
        << QList<QSizeF>{{0, 1}, {0, 1}};
    // Lines are used sorted, 40 then 90 px, giving 200, 250 and 50 mm columns; only the 250 mm one
    // overhangs the 240 side.
    QTest::newRow("lines out of order")
        << QList<int>{90, 40} << QList<int>{} << QSizeF(240, 256) << 0.0 << QList<int>{1}
        << QList<QSizeF>{{10, 0}};
    // Columns of 100 mm and rows of 125 mm stay within 256 even with 3 mm bars.
    QTest::newRow("everything fits") << QList<int>{20, 40, 60, 80} << QList<int>{25} << square
                                     << 3.0 << QList<int>{} << QList<QSizeF>{};
}

void TestBedFit::oversizeOnManualLines()
{
    QFETCH(QList<int>, splitsX);
    QFETCH(QList<int>, splitsY);
    QFETCH(QSizeF, usable);
    QFETCH(double, border);
    QFETCH(QList<int>, oversize);
    QFETCH(QList<QSizeF>, excess);

    // 100 x 50 px at 500 x 250 mm, 5 mm per pixel, no gaps.
    const QList<TileInfo> tiles = GridLayout::splitImageForOutput(
        QImage(100, 50, QImage::Format_ARGB32), splitsX, splitsY, QSizeF(500, 250), true, 0, 0,
        false, 0.2);
    const QList<BedFit::Oversize> found =
        BedFit::oversizeTiles(tiles, usable, border, BorderEdges::OuterEdges);
    QCOMPARE(found.size(), oversize.size());
    for (int i = 0; i < found.size(); ++i) {
        const BedFit::Oversize &o = found.at(i);
        // Tiles are reported in index order.
        QCOMPARE(o.index, oversize.at(i));
        QCOMPARE(o.row, tiles.at(o.index).row);
        QCOMPARE(o.col, tiles.at(o.index).col);
        QVERIFY2(std::abs(o.excessMm.width() - excess.at(i).width()) < 1e-9
                     && std::abs(o.excessMm.height() - excess.at(i).height()) < 1e-9,
                 qPrintable(QStringLiteral("tile %1: %2 x %3")
                                .arg(o.index)
                                .arg(o.excessMm.width())
                                .arg(o.excessMm.height())));
    }

    // No bed chosen: nothing to warn about.
    QVERIFY(BedFit::oversizeTiles(tiles, QSizeF(), border, BorderEdges::OuterEdges).isEmpty());
}

void TestBedFit::oversizeOnCheckerboard_data()
{
    QTest::addColumn<QSizeF>("tileMm");
    QTest::addColumn<double>("detail");
    QTest::addColumn<double>("border");
    QTest::addColumn<int>("edges");
    QTest::addColumn<QSizeF>("usable");
    QTest::addColumn<QSizeF>("excess"); // of every tile; invalid: all fit

    // A frame of the border width on every side of every tile.
    const int every = int(BorderEdges::EveryTile);
    // 210 x 110 with the frame fits 120 x 220 only turned.
    QTest::newRow("framed tile fits only turned")
        << QSizeF(200, 100) << 0.5 << 5.0 << every << QSizeF(120, 220) << QSizeF();
    // 230 x 130 overhangs 110 x 0 as is, but only 10 x 10 turned, so the turned excess is
    // expected.
    QTest::newRow("wider frame overhangs both ways")
        << QSizeF(200, 100) << 0.5 << 15.0 << every << QSizeF(120, 220) << QSizeF(10, 10);
    // Without frames, 200 x 100 fits 120 x 220 turned.
    QTest::newRow("frame switched off")
        << QSizeF(200, 100) << 0.5 << 15.0 << int(BorderEdges::None) << QSizeF(120, 220)
        << QSizeF();
    // The cut snaps 50.1 down to whole 0.2 mm pixels: exactly 50 fits a 50 mm area.
    QTest::newRow("snapped size decides")
        << QSizeF(50.1, 50.1) << 0.2 << 0.0 << every << QSizeF(50, 50) << QSizeF();
    // A detail of 0 leaves 50.1 unsnapped: 0.1 over on each side.
    QTest::newRow("unsnapped size is too big")
        << QSizeF(50.1, 50.1) << 0.0 << 0.0 << every << QSizeF(50, 50) << QSizeF(0.1, 0.1);
}

void TestBedFit::oversizeOnCheckerboard()
{
    QFETCH(QSizeF, tileMm);
    QFETCH(double, detail);
    QFETCH(double, border);
    QFETCH(int, edges);
    QFETCH(QSizeF, usable);
    QFETCH(QSizeF, excess);

    const QList<TileInfo> tiles = GridLayout::checkerboardTiles(
        QImage(300, 200, QImage::Format_ARGB32), tileMm, 3, 5, true, false, 2, 2, detail, true,
        0);
    // This checkerboard layout gives 5 tiles, all of the same size, so each has the same excess.
    QCOMPARE(tiles.size(), 5);
    const QList<BedFit::Oversize> found =
        BedFit::oversizeTiles(tiles, usable, border, BorderEdges(edges));
    if (!excess.isValid()) {
        QVERIFY(found.isEmpty());
        return;
    }
    QCOMPARE(found.size(), tiles.size());
    for (const BedFit::Oversize &o : found) {
        QVERIFY(std::abs(o.excessMm.width() - excess.width()) < 1e-9);
        QVERIFY(std::abs(o.excessMm.height() - excess.height()) < 1e-9);
    }
}

void TestBedFit::applyGivesTheFittedGrid_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QSize>("imagePx");
    QTest::addColumn<QSizeF>("overall");
    QTest::addColumn<QSizeF>("bed");
    QTest::addColumn<QString>("summary");

    const int piece = int(ImageTilerState::SplitMode::ByPieceSize);
    const int grid = int(ImageTilerState::SplitMode::ByGridCount);
    // Usable 240 x 200: 590 / 3 = 196.7 and 280 / 2 = 140 fit, with the margin of 5 mm that setBed
    // gives when none is set.
    QTest::newRow("piece size, thirds")
        << piece << QSize(1770, 840) << QSizeF(590, 280) << QSizeF(250, 210)
        << "6 tiles, 2 rows × 3 columns, each 196.7 x 140.0 mm, fits 250 x 210 with 5 mm margin";
    QTest::newRow("grid count, thirds")
        << grid << QSize(1770, 840) << QSizeF(590, 280) << QSizeF(250, 210)
        << "6 tiles, 2 rows × 3 columns, each 196.7 x 140.0 mm, fits 250 x 210 with 5 mm margin";
    // 700 / 7 = 100 exactly: a piece of exactly 100 must still give 7 columns, not 8.
    QTest::newRow("piece size, whole division")
        << piece << QSize(700, 100) << QSizeF(700, 100) << QSizeF(110, 110)
        << "7 tiles, 1 row × 7 columns, each 100.0 x 100.0 mm, fits 110 x 110 with 5 mm margin";
    // Seventh parts that do not end in two decimals.
    QTest::newRow("piece size, sevenths")
        << piece << QSize(1400, 1400) << QSizeF(1000, 1000) << QSizeF(160, 160)
        << "49 tiles, 7 rows × 7 columns, each 142.9 x 142.9 mm, fits 160 x 160 with 5 mm margin";
    // One 200 x 100 tile fits the usable 210 x 210.
    QTest::newRow("one tile") << piece << QSize(100, 50) << QSizeF(200, 100) << QSizeF(220, 220)
                              << "1 tile, 1 row × 1 column, each 200.0 x 100.0 mm, fits "
                                 "220 x 220 with 5 mm margin";
    // Usable 300 x 150: the 150 x 300 tiles fit only turned, and the summary says so.
    QTest::newRow("turned tiles") << grid << QSize(300, 300) << QSizeF(300, 300)
                                  << QSizeF(310, 160)
                                  << "2 tiles, 1 row × 2 columns, each 150.0 x 300.0 mm, fits "
                                     "310 x 160 with 5 mm margin (tiles turned by 90\u00b0)";
}

void TestBedFit::applyGivesTheFittedGrid()
{
    QFETCH(int, mode);
    QFETCH(QSize, imagePx);
    QFETCH(QSizeF, overall);
    QFETCH(QSizeF, bed);
    QFETCH(QString, summary);

    ImageTilerState state;
    state.setImage(QImage(imagePx, QImage::Format_ARGB32), false);
    state.setDetailLocked(false);
    state.setOverallSizeMm(overall);
    state.setSplitMode(ImageTilerState::SplitMode(mode));
    // A manual line is set first, to check what apply does with it.
    state.setUseManualSplits(true);
    state.setManualVerticalSplitsPx({imagePx.width() / 2});
    // An empty name stands for a size typed in.
    state.setBed(QString(), bed);

    const BedFit::GridFit fit = BedCheck::fit(state, 0);
    QVERIFY2(fit.ok, qPrintable(fit.error));
    QCOMPARE(BedCheck::fitSummary(state, fit), summary);
    // Writes the fitted rows and columns into the state.
    QVERIFY(BedCheck::apply(&state, fit));
    QCOMPARE(state.effectiveRows(), fit.rows);
    QCOMPARE(state.effectiveCols(), fit.cols);
    // The even grid is cut now; the lines stay for the split editor.
    QVERIFY(!state.hasManualSplits());
    QCOMPARE(state.manualVerticalSplitsPx().size(), 1);
    QCOMPARE(state.overallSizeMm(), overall);

    // Checkerboard tiles are not fitted.
    state.setSplitMode(ImageTilerState::SplitMode::Checkerboard);
    const BedFit::GridFit none = BedCheck::fit(state, 0);
    QVERIFY(!none.ok);
    // Refused in checkerboard mode even with a fit computed before.
    QVERIFY(!BedCheck::apply(&state, fit));
}

void TestBedFit::settingsTexts()
{
    ImageTilerState state;
    state.setImage(QImage(100, 50, QImage::Format_ARGB32), false);
    state.setDetailLocked(false);
    state.setOverallSizeMm({500, 250});
    state.setSplitMode(ImageTilerState::SplitMode::ByGridCount);
    state.setCols(2);
    // No bed chosen yet gives no text.
    QVERIFY(BedCheck::bedText(state).isEmpty());

    state.setBed(QStringLiteral("i3-250x210"), {250, 210});
    // 2.5 mm per side: usable 245 x 205.
    state.setBedMarginMm(2.5);
    QCOMPARE(BedCheck::bedText(state), QStringLiteral("Mid-size i3, 250 x 210"));

    // Two columns of 250 x 250 mm tiles.
    const QList<TileInfo> tiles = GridLayout::splitImageForOutput(
        state.image(), 1, 2, state.overallSizeMm(), true, 0, 0, false, 0.2);
    // With border 3, the left tile is 250 + 3 wide and 250 + 6 tall: 253 - 245 = 8 too wide and
    // 256 - 205 = 51 too tall.
    QList<BedFit::Oversize> over = BedCheck::oversize(state, tiles, 3);
    QCOMPARE(over.size(), 2);
    QCOMPARE(BedCheck::oversizeText(state, over.first(), 3),
             QStringLiteral("Row 1, Col 1: 253.0 x 256.0 mm with border, 8.0 mm too wide and "
                            "51.0 mm too tall for the usable 245 x 205 mm"));
    // Without a border each tile is 250 x 250: 5 too wide and 45 too tall.
    over = BedCheck::oversize(state, tiles, 0);
    QCOMPARE(BedCheck::oversizeText(state, over.last(), 0),
             QStringLiteral("Row 1, Col 2: 250.0 x 250.0 mm, 5.0 mm too wide and 45.0 mm too "
                            "tall for the usable 245 x 205 mm"));

    // A size typed in has no name; checkerboard tiles are named by number.
    state.setBed(QString(), {200, 70});
    // Usable 195 x 65 after the 2.5 mm margin.
    QCOMPARE(BedCheck::bedText(state), QStringLiteral("200 x 70"));
    state.setSplitMode(ImageTilerState::SplitMode::Checkerboard);
    state.setOverallSizeMm({120, 60});
    const QList<TileInfo> board = GridLayout::checkerboardTiles(
        state.image(), state.overallSizeMm(), 2, 3, false, false, 0, 0, 0.2, true, 0);
    over = BedCheck::oversize(state, board, 3);
    // Each framed tile is 126 x 66: 1 mm too tall for 65.
    QCOMPARE(over.size(), 3);
    QCOMPARE(BedCheck::oversizeText(state, over.at(2), 3),
             QStringLiteral("Tile 3 (row 2, col 1): 126.0 x 66.0 mm with border, 1.0 mm too "
                            "tall for the usable 195 x 65 mm"));
    // Without the frame on each tile they fit.
    state.setCheckerBordersEnabled(false);
    // 120 x 60 without the frame fits 195 x 65.
    QVERIFY(BedCheck::oversize(state, board, 3).isEmpty());
}

QTEST_GUILESS_MAIN(TestBedFit)
#include "tst_bedfit.moc"
