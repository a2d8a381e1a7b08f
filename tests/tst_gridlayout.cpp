/*
 * Tests GridLayout's three ways of cutting an image into printable tiles: an even grid of rows and
 * columns, cuts at given pixel positions, and a checkerboard placement. It also tests
 * layoutCheckerboard, which computes the same placement from an image size alone. The fixture
 * images come from patterned, whose pixels encode their own coordinates, so holdsSourcePixels can
 * prove that each tile's image is exactly the source rectangle's content. Each TileInfo is checked
 * for its cell row and column, its pixel rectangle, its size in mm and its x and y offsets in mm
 * in the assembly. Millimetre values are compared through near because they come from products of
 * pixel counts and mm per pixel.
 */
#include "geometry/GridLayout.h"

#include <QtTest>

#include <cmath>
#include <limits>

using GridLayout::TileInfo;

namespace {

// Every pixel of the fixture encodes its own coordinates, so a tile's pixels prove where they
// were copied from.
QRgb patternAt(int x, int y)
{
    // Red holds x's low byte, green y's low byte, and blue bits 8 to 11 of x (low nibble) and of y
    // (high nibble), so coordinates below 4096 give distinct colours. Alpha is always 0xff, so no
    // fixture pixel equals the 0 expected outside the image.
    return qRgba(x & 0xff, y & 0xff, ((x >> 8) & 0x0f) | ((y >> 8) & 0x0f) << 4, 0xff);
}

QImage patterned(int w, int h)
{
    // Format_ARGB32 stores one QRgb per pixel, which lets each scan line be written as a QRgb
    // array.
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = patternAt(x, y);
    }
    return img;
}

// Uses an absolute tolerance of 1e-9, enough for mm values up to thousands built from a few
// multiplications.
bool near(double a, double b)
{
    return std::abs(a - b) < 1e-9;
}

// The tile's image has its rectangle's size and, pixel for pixel, the fixture's content there
// (zero where the rectangle leaves the image).
bool holdsSourcePixels(const TileInfo &t, const QSize &imageSize, QString *why)
{
    // Returns false and sets *why on the first mismatch; the tile image must have exactly the
    // rectangle's size, even where the rectangle runs past the image.
    const QRect &r = t.sourceRectPx;
    if (t.image.size() != r.size()) {
        *why = QStringLiteral("image size differs from rectangle");
        return false;
    }
    const QRect inside(QPoint(0, 0), imageSize);
    for (int y = 0; y < r.height(); ++y) {
        for (int x = 0; x < r.width(); ++x) {
            const QPoint p(r.x() + x, r.y() + y);
            // Pixels of the rectangle that lie outside the source image must read as 0, fully
            // transparent black.
            const QRgb want = inside.contains(p) ? patternAt(p.x(), p.y()) : 0u;
            if (t.image.pixel(x, y) != want) {
                *why = QStringLiteral("pixel %1,%2 of tile %3,%4 differs")
                           .arg(x).arg(y).arg(t.row).arg(t.col);
                return false;
            }
        }
    }
    return true;
}

// One expected cut along the split axis: start pixel and length in pixels.
struct Span
{
    int pos;
    int size;
};

} // namespace

// Registers the list type so a QTest data column can hold Span lists.
Q_DECLARE_METATYPE(QList<Span>)

/// The three cuts of the tile geometry: grid, manual splits and checkerboard.
class TestGridLayout final : public QObject
{
    Q_OBJECT

private slots:
    void gridWorkedExample_data();
    void gridWorkedExample();
    void gridSingleCellIsWholeImage_data();
    void gridSingleCellIsWholeImage();
    void gridCropLargerThanCellGivesOnePixelTiles();
    void gridRejectsBadInput_data();
    void gridRejectsBadInput();
    void gridMoreRowsThanPixels();
    void gridRefusesHugeTileCounts();
    void gridUnusableSpacingCountsAsZero_data();
    void gridUnusableSpacingCountsAsZero();

    void manualWorkedExample();
    void manualSplitPositions_data();
    void manualSplitPositions();
    void manualDestructiveCropsInnerSeams();
    void manualThousandsOfSplits();

    void checkerWorkedExamples_data();
    void checkerWorkedExamples();
    void checkerPositions_data();
    void checkerPositions();
    void checkerAssemblyFillsTheOtherPositions_data();
    void checkerAssemblyFillsTheOtherPositions();
    void checkerRotate90CutsTheRotatedImage();
    void checkerOffsetStopsAtLeftover_data();
    void checkerOffsetStopsAtLeftover();
    void checkerSnapsTileSizeToPixels_data();
    void checkerSnapsTileSizeToPixels();
    void checkerEmptyCellsStayEmpty();
    void checkerRejectsBadInput_data();
    void checkerRejectsBadInput();
    void checkerExtremeCounts();
};

// ---- grid cut ---------------------------------------------------------------------------

void TestGridLayout::gridWorkedExample_data()
{
    // Fixture: 1000 x 500 pixels printed at 600 x 300 mm, so one pixel is 0.6 mm, cut into 2 rows
    // and 3 columns. Columns x, widths, mm widths and x offsets are per column; rows y, heights
    // and the two y-offset lists are per row, for cutting from the bottom and from the top.
    QTest::addColumn<double>("spacing");
    QTest::addColumn<bool>("destructive");
    QTest::addColumn<double>("detail");
    QTest::addColumn<QList<int>>("colX");
    QTest::addColumn<QList<int>>("colW");
    QTest::addColumn<QList<double>>("widthsMm");
    QTest::addColumn<QList<double>>("xOffsets");
    QTest::addColumn<QList<int>>("rowY");
    QTest::addColumn<QList<int>>("rowH");
    QTest::addColumn<double>("heightMm");
    QTest::addColumn<QList<double>>("yFromBottom");
    QTest::addColumn<QList<double>>("yFromTop");

    // 1000 pixels over 3 columns gives 333 with 1 left over, and the first column takes the extra
    // pixel: 334, 333, 333 at x 0, 334, 667. At 0.6 mm that is 200.4, 199.8 and 199.8 mm.
    const QList<int> cellX{0, 334, 667};
    const QList<int> cellW{334, 333, 333};
    const QList<double> cellMm{200.4, 199.8, 199.8};
    const QList<int> cellY{0, 250};
    const QList<int> cellH{250, 250};

    QTest::newRow("no spacing") << 0.0 << false << 0.2 << cellX << cellW << cellMm
                                << QList<double>{0, 200.4, 400.2} << cellY << cellH << 150.0
                                << QList<double>{150, 0} << QList<double>{0, 150};
    // Without cropping, spacing opens gaps in the assembly: each offset grows by 5 mm per seam
    // passed, 200.4 + 5 = 205.4 and 205.4 + 199.8 + 5 = 410.2, while the pixels are unchanged.
    QTest::newRow("gaps 5 x 5") << 5.0 << false << 0.2 << cellX << cellW << cellMm
                                << QList<double>{0, 205.4, 410.2} << cellY << cellH << 150.0
                                << QList<double>{155, 0} << QList<double>{0, 155};
    // With cropping, pixels are removed on both sides of each inner seam instead of gaps being
    // added. 4 mm / 2 / 0.6 is 3.33 detail steps, and the expected rectangles lose 4 pixels per
    // side: column 0 is 334 - 4 = 330 wide, column 1 starts at 334 + 4 = 338 and is 333 - 8 = 325
    // wide. Offsets are then the plain sums of the cropped widths, 198 and 198 + 195 = 393.
    QTest::newRow("crop 4 x 4 at detail 0.6")
        << 4.0 << true << 0.6 << QList<int>{0, 338, 671} << QList<int>{330, 325, 329}
        << QList<double>{198, 195, 197.4} << QList<double>{0, 198, 393} << QList<int>{0, 254}
        << QList<int>{246, 246} << 147.6 << QList<double>{147.6, 0}
        << QList<double>{0, 147.6};
    // 8.4 / 2 / 0.6 is 7.000000000000001 in binary: still 7 whole steps, a 7-pixel crop.
    QTest::newRow("crop 8.4 x 8.4 at detail 0.6")
        << 8.4 << true << 0.6 << QList<int>{0, 341, 674} << QList<int>{327, 319, 326}
        << QList<double>{196.2, 191.4, 195.6} << QList<double>{0, 196.2, 387.6}
        << QList<int>{0, 257} << QList<int>{243, 243} << 145.8 << QList<double>{145.8, 0}
        << QList<double>{0, 145.8};
    // With a detail of 0 the crop has no pixel size, and the rows expect the plain uncropped cut.
    QTest::newRow("crop without detail is no crop")
        << 4.0 << true << 0.0 << cellX << cellW << cellMm << QList<double>{0, 200.4, 400.2}
        << cellY << cellH << 150.0 << QList<double>{150, 0} << QList<double>{0, 150};
}

void TestGridLayout::gridWorkedExample()
{
    QFETCH(double, spacing);
    QFETCH(bool, destructive);
    QFETCH(double, detail);
    QFETCH(QList<int>, colX);
    QFETCH(QList<int>, colW);
    QFETCH(QList<double>, widthsMm);
    QFETCH(QList<double>, xOffsets);
    QFETCH(QList<int>, rowY);
    QFETCH(QList<int>, rowH);
    QFETCH(double, heightMm);
    QFETCH(QList<double>, yFromBottom);
    QFETCH(QList<double>, yFromTop);

    const QImage img = patterned(1000, 500);
    // Both stacking directions must give the same rectangles and x offsets; only the y offsets
    // swap, because from the bottom the top row stands one row height above 0.
    for (bool fromBottom : {true, false}) {
        const QList<TileInfo> tiles = GridLayout::splitImageForOutput(
            img, 2, 3, QSizeF(600, 300), fromBottom, spacing, spacing, destructive, detail);
        QCOMPARE(tiles.size(), 6);
        const QList<double> &yOffsets = fromBottom ? yFromBottom : yFromTop;
        for (int i = 0; i < 2; ++i) {
            for (int j = 0; j < 3; ++j) {
                // Tiles come in row-major order, so tile index = row * 3 + column.
                const TileInfo &t = tiles[i * 3 + j];
                QCOMPARE(t.row, i);
                QCOMPARE(t.col, j);
                QCOMPARE(t.sourceRectPx, QRect(colX[j], rowY[i], colW[j], rowH[i]));
                QVERIFY2(near(t.sizeMm.width(), widthsMm[j]), qPrintable(QString::number(
                                                                  t.sizeMm.width(), 'g', 17)));
                QVERIFY(near(t.sizeMm.height(), heightMm));
                QVERIFY2(near(t.xOffsetMm, xOffsets[j]),
                         qPrintable(QString::number(t.xOffsetMm, 'g', 17)));
                QVERIFY2(near(t.yOffsetMm, yOffsets[i]),
                         qPrintable(QString::number(t.yOffsetMm, 'g', 17)));
            }
        }
        QString why;
        for (const TileInfo &t : tiles)
            QVERIFY2(holdsSourcePixels(t, img.size(), &why), qPrintable(why));
    }
}

void TestGridLayout::gridSingleCellIsWholeImage_data()
{
    QTest::addColumn<double>("spacing");
    QTest::addColumn<bool>("destructive");
    QTest::newRow("no spacing") << 0.0 << false;
    QTest::newRow("gaps") << 7.0 << false;
    QTest::newRow("crop") << 7.0 << true;
}

// With one cell there is no inner seam, so neither gaps nor a crop may change anything: the tile
// is the whole image at the full mm size and at offset 0.
void TestGridLayout::gridSingleCellIsWholeImage()
{
    QFETCH(double, spacing);
    QFETCH(bool, destructive);
    const QImage img = patterned(120, 80);
    const QList<TileInfo> tiles = GridLayout::splitImageForOutput(
        img, 1, 1, QSizeF(60, 40), true, spacing, spacing, destructive, 0.5);
    QCOMPARE(tiles.size(), 1);
    const TileInfo &t = tiles.first();
    QCOMPARE(t.sourceRectPx, QRect(0, 0, 120, 80));
    QCOMPARE(t.image, img);
    QCOMPARE(t.sizeMm, QSizeF(60, 40));
    QCOMPARE(t.xOffsetMm, 0.0);
    QCOMPARE(t.yOffsetMm, 0.0);
}

void TestGridLayout::gridCropLargerThanCellGivesOnePixelTiles()
{
    // 1 mm per pixel; a 200 mm spacing crops 100 pixels from each side of every inner seam.
    const QImage img = patterned(100, 100);
    // Column widths are 34, 33, 33 pixels, so a 100-pixel crop would eat every cell; each tile
    // instead keeps a minimum of 1 pixel, which is 1 mm here.
    const QList<TileInfo> tiles =
        GridLayout::splitImageForOutput(img, 3, 3, QSizeF(100, 100), false, 200, 200, true, 1.0);
    QCOMPARE(tiles.size(), 9);
    QString why;
    for (const TileInfo &t : tiles) {
        QCOMPARE(t.sourceRectPx.size(), QSize(1, 1));
        QCOMPARE(t.sizeMm, QSizeF(1, 1));
        QVERIFY2(holdsSourcePixels(t, img.size(), &why), qPrintable(why));
    }
    // The middle tile starts past its cell's crop, outside the image: its pixel is zero.
    QCOMPARE(tiles[4].sourceRectPx.topLeft(), QPoint(34 + 100, 34 + 100));
    QCOMPARE(tiles[4].image.pixel(0, 0), 0u);
}

// Each row has a null image or a row or column count of 0 or less, and each must give an empty
// result; the INT_MIN row checks that a negative count is refused rather than wrapped.
void TestGridLayout::gridRejectsBadInput_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("cols");
    const QImage img = patterned(10, 10);
    QTest::newRow("null image") << QImage() << 2 << 2;
    QTest::newRow("zero rows") << img << 0 << 2;
    QTest::newRow("zero cols") << img << 2 << 0;
    QTest::newRow("negative rows") << img << -3 << 2;
    QTest::newRow("minimum int cols") << img << 1 << std::numeric_limits<int>::min();
}

void TestGridLayout::gridRejectsBadInput()
{
    QFETCH(QImage, image);
    QFETCH(int, rows);
    QFETCH(int, cols);
    QVERIFY(GridLayout::splitImageForOutput(image, rows, cols, QSizeF(10, 10), true, 0, 0, false,
                                            0.2)
                .isEmpty());
}

// 100000 rows over 100 pixels gives 0-pixel rows apart from the first 100, which get 1 pixel each.
void TestGridLayout::gridMoreRowsThanPixels()
{
    // Rows beyond the image's 100 pixels are empty cells: 1-pixel tiles below the image.
    const QImage img = patterned(100, 100);
    const QList<TileInfo> tiles = GridLayout::splitImageForOutput(img, 100000, 1, QSizeF(50, 50),
                                                                  true, 0, 0, false, 0.5);
    QCOMPARE(tiles.size(), 100000);
    QCOMPARE(tiles[99].sourceRectPx, QRect(0, 99, 100, 1));
    QCOMPARE(tiles[99].image.pixel(5, 0), patternAt(5, 99));
    // Every empty row is given a 1-pixel rectangle at y 100, just past the last image row, so its
    // pixels are the zero fill.
    QCOMPARE(tiles[100].sourceRectPx, QRect(0, 100, 100, 1));
    QCOMPARE(tiles.last().sourceRectPx, QRect(0, 100, 100, 1));
    QCOMPARE(tiles.last().image.pixel(5, 0), 0u);
}

// Too many tiles are refused with a warning, which QTest::ignoreMessage expects so it does not
// count as an unexpected message. 100000 x 100000 is 10^10 tiles, beyond the int range, so the
// count in the message shows the product is formed in a wider type.
void TestGridLayout::gridRefusesHugeTileCounts()
{
    const QImage img = patterned(100, 100);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Grandloom: .*10000000000 tiles"));
    QVERIFY(GridLayout::splitImageForOutput(img, 100000, 100000, QSizeF(50, 50), true, 0, 0,
                                            false, 0.5)
                .isEmpty());
    // INT_MAX x INT_MAX must also be refused, with a warning of the same prefix and no overflow.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Grandloom: "));
    const int big = std::numeric_limits<int>::max();
    QVERIFY(GridLayout::splitImageForOutput(img, big, big, QSizeF(50, 50), true, 0, 0, false, 0.5)
                .isEmpty());
}

// Each row has a spacing or detail that cannot be used: negative, infinite or NaN. Each must give
// exactly the plain cut with no gaps and no crop, compared field by field against a reference
// call.
void TestGridLayout::gridUnusableSpacingCountsAsZero_data()
{
    QTest::addColumn<double>("spacing");
    QTest::addColumn<bool>("destructive");
    QTest::addColumn<double>("detail");
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("negative gaps") << -5.0 << false << 0.6;
    QTest::newRow("negative crop") << -5.0 << true << 0.6;
    QTest::newRow("huge negative crop") << -1e12 << true << 0.6;
    QTest::newRow("infinite gaps") << inf << false << 0.6;
    QTest::newRow("NaN crop") << nan << true << 0.6;
    QTest::newRow("crop with NaN detail") << 4.0 << true << nan;
    QTest::newRow("crop with infinite detail") << 4.0 << true << inf;
}

void TestGridLayout::gridUnusableSpacingCountsAsZero()
{
    QFETCH(double, spacing);
    QFETCH(bool, destructive);
    QFETCH(double, detail);
    const QImage img = patterned(1000, 500);
    const QList<TileInfo> got = GridLayout::splitImageForOutput(
        img, 2, 3, QSizeF(600, 300), true, spacing, spacing, destructive, detail);
    const QList<TileInfo> plain =
        GridLayout::splitImageForOutput(img, 2, 3, QSizeF(600, 300), true, 0, 0, false, 0.6);
    QCOMPARE(got.size(), plain.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        QCOMPARE(got[i].sourceRectPx, plain[i].sourceRectPx);
        QCOMPARE(got[i].sizeMm, plain[i].sizeMm);
        QCOMPARE(got[i].xOffsetMm, plain[i].xOffsetMm);
        QCOMPARE(got[i].yOffsetMm, plain[i].yOffsetMm);
    }
}

// ---- manual-split cut -------------------------------------------------------------------

void TestGridLayout::manualWorkedExample()
{
    // A single column split at 400 and no row splits: two tiles of 400 and 600 pixels, which at
    // 0.6 mm per pixel are 240 and 360 mm, and one row, so both y offsets are 0.
    const QImage img = patterned(1000, 500);
    const QList<TileInfo> tiles = GridLayout::splitImageForOutput(
        img, QList<int>{400}, QList<int>{}, QSizeF(600, 300), true, 0, 0, false, 0.6);
    QCOMPARE(tiles.size(), 2);
    QCOMPARE(tiles[0].sourceRectPx, QRect(0, 0, 400, 500));
    QCOMPARE(tiles[1].sourceRectPx, QRect(400, 0, 600, 500));
    QCOMPARE(tiles[0].sizeMm, QSizeF(240, 300));
    QCOMPARE(tiles[1].sizeMm, QSizeF(360, 300));
    QCOMPARE(tiles[0].xOffsetMm, 0.0);
    QCOMPARE(tiles[1].xOffsetMm, 240.0);
    QCOMPARE(tiles[0].yOffsetMm, 0.0);
    QCOMPARE(tiles[1].yOffsetMm, 0.0);
    QCOMPARE(tiles[1].col, 1);
    QString why;
    for (const TileInfo &t : tiles)
        QVERIFY2(holdsSourcePixels(t, img.size(), &why), qPrintable(why));
}

// The image is 1000 pixels along the split axis and printed at 1 mm per pixel, so pixel spans and
// mm offsets share their numbers. Splits are sorted and clamped into 0..1000. Each split makes a
// new tile even when it adds no pixels: such an empty cell still gets a 1-pixel rectangle, as in
// "duplicate", where the middle tile is {400, 1}.
void TestGridLayout::manualSplitPositions_data()
{
    QTest::addColumn<QList<int>>("splits");
    QTest::addColumn<QList<Span>>("spans");
    const int minInt = std::numeric_limits<int>::min();
    const int maxInt = std::numeric_limits<int>::max();
    QTest::newRow("no splits") << QList<int>{} << QList<Span>{{0, 1000}};
    QTest::newRow("out of order")
        << QList<int>{700, 200} << QList<Span>{{0, 200}, {200, 500}, {700, 300}};
    QTest::newRow("duplicate") << QList<int>{400, 400}
                               << QList<Span>{{0, 400}, {400, 1}, {400, 600}};
    QTest::newRow("at zero") << QList<int>{0} << QList<Span>{{0, 1}, {0, 1000}};
    QTest::newRow("at the far edge") << QList<int>{1000} << QList<Span>{{0, 1000}, {1000, 1}};
    QTest::newRow("before the image") << QList<int>{-50} << QList<Span>{{0, 1}, {0, 1000}};
    QTest::newRow("past the image") << QList<int>{1500} << QList<Span>{{0, 1000}, {1000, 1}};
    // INT_MAX clamps to 1000 and INT_MIN to 0, giving a 1-pixel tile at each edge around the whole
    // image.
    QTest::newRow("int extremes")
        << QList<int>{maxInt, minInt} << QList<Span>{{0, 1}, {0, 1000}, {1000, 1}};
}

// Splits passed as column splits cut the wide image's columns and, passed as row splits, the tall
// image's rows; with fromBottom false both offsets run from 0 along the cut.
void TestGridLayout::manualSplitPositions()
{
    QFETCH(QList<int>, splits);
    QFETCH(QList<Span>, spans);
    // The same splits cut columns of a wide image and rows of a tall one.
    const QImage wide = patterned(1000, 300);
    const QImage tall = patterned(300, 1000);
    const QList<TileInfo> cols = GridLayout::splitImageForOutput(
        wide, splits, QList<int>{}, QSizeF(1000, 300), false, 0, 0, false, 1.0);
    const QList<TileInfo> rows = GridLayout::splitImageForOutput(
        tall, QList<int>{}, splits, QSizeF(300, 1000), false, 0, 0, false, 1.0);
    QCOMPARE(cols.size(), spans.size());
    QCOMPARE(rows.size(), spans.size());
    QString why;
    double offset = 0;
    for (qsizetype i = 0; i < spans.size(); ++i) {
        QCOMPARE(cols[i].sourceRectPx, QRect(spans[i].pos, 0, spans[i].size, 300));
        QCOMPARE(rows[i].sourceRectPx, QRect(0, spans[i].pos, 300, spans[i].size));
        QCOMPARE(cols[i].col, int(i));
        QCOMPARE(rows[i].row, int(i));
        QVERIFY(near(cols[i].xOffsetMm, offset));
        QVERIFY(near(rows[i].yOffsetMm, offset));
        // Offsets grow by each span's pixel size, so a 1-pixel empty cell also shifts the
        // following tiles by 1 mm.
        offset += spans[i].size;
        QVERIFY2(holdsSourcePixels(cols[i], wide.size(), &why), qPrintable(why));
        QVERIFY2(holdsSourcePixels(rows[i], tall.size(), &why), qPrintable(why));
    }
}

// The seams lie at x 400 and y 250, and 4 pixels go from each side: widths 396 and 600 - 4 = 596,
// heights 246 each.
void TestGridLayout::manualDestructiveCropsInnerSeams()
{
    // Same crop as the grid example: 4 pixels off each side of the seams at x 400 and y 250.
    const QImage img = patterned(1000, 500);
    const QList<TileInfo> tiles = GridLayout::splitImageForOutput(
        img, QList<int>{400}, QList<int>{250}, QSizeF(600, 300), true, 4, 4, true, 0.6);
    QCOMPARE(tiles.size(), 4);
    QCOMPARE(tiles[0].sourceRectPx, QRect(0, 0, 396, 246));
    QCOMPARE(tiles[1].sourceRectPx, QRect(404, 0, 596, 246));
    QCOMPARE(tiles[2].sourceRectPx, QRect(0, 254, 396, 246));
    QCOMPARE(tiles[3].sourceRectPx, QRect(404, 254, 596, 246));
    // 396 pixels at 0.6 mm give 237.6 mm; the top row, built from the bottom, stands on the
    // 246-pixel bottom row: 147.6 mm.
    QVERIFY(near(tiles[1].xOffsetMm, 237.6));
    QVERIFY(near(tiles[0].yOffsetMm, 147.6));
    QVERIFY(near(tiles[3].yOffsetMm, 0));
}

// (i * 7919) % 1400 - 200 spreads 5000 values over -200..1199, with repeats, so clamping, sorting
// and duplicates are all exercised at once.
void TestGridLayout::manualThousandsOfSplits()
{
    const QImage img = patterned(1000, 500);
    QList<int> many;
    for (int i = 0; i < 5000; ++i)
        many.append((i * 7919) % 1400 - 200); // unordered, duplicated, partly outside
    const QList<TileInfo> tiles = GridLayout::splitImageForOutput(
        img, many, QList<int>{}, QSizeF(600, 300), true, 0, 0, false, 0.6);
    // One more tile than splits, whatever the splits' values.
    QCOMPARE(tiles.size(), 5001);
    int lastRight = 0;
    for (const TileInfo &t : tiles) {
        QVERIFY(t.sourceRectPx.width() >= 1);
        QVERIFY(t.sourceRectPx.x() >= lastRight - 1); // left to right, zero cells overlap by 1
        lastRight = t.sourceRectPx.x() + t.sourceRectPx.width();
    }
    QCOMPARE(lastRight, 1001); // the last split sits at the edge: a 1-pixel tile there

    // 5001 columns by 5001 rows is 25010001 tiles, which must be refused with a warning naming
    // that count.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Grandloom: .*25010001 tiles"));
    QVERIFY(GridLayout::splitImageForOutput(img, many, many, QSizeF(600, 300), true, 0, 0, false,
                                            0.6)
                .isEmpty());
}

// ---- checkerboard cut -------------------------------------------------------------------

void TestGridLayout::checkerWorkedExamples_data()
{
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<int>("perRow");
    QTest::addColumn<bool>("skipFirst");
    QTest::addColumn<double>("spacing");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("count");
    QTest::addColumn<QRect>("firstRect");
    QTest::addColumn<QPointF>("firstOffsets");
    QTest::addColumn<QPoint>("lastRowCol");
    QTest::addColumn<QRect>("lastRect");
    QTest::addColumn<QPointF>("lastOffsets");

    // Cells are square and are taken in row-major order, one tile per cell. 1000 pixels over 6
    // columns gives 166-pixel cells; 32 tiles over 6 per row need 6 rows. Tile 31 is cell (5, 1)
    // at (166, 830). In the assembly a tile stands on every second position of a 50 mm pitch, odd
    // rows shifted by one: x = 2 * 50 * 1 + 50 = 150, and the first row stands 5 * 50 = 250 mm
    // above the last.
    QTest::newRow("square image, 6 per row")
        << QSize(1000, 1000) << 6 << false << 0.0 << 0 << 32 << QRect(0, 0, 166, 166)
        << QPointF(0, 250) << QPoint(5, 1) << QRect(166, 830, 166, 166) << QPointF(150, 0);
    // The cells move one on; in the assembly the even rows are the shifted ones.
    QTest::newRow("square image, skip first")
        << QSize(1000, 1000) << 6 << true << 0.0 << 0 << 32 << QRect(166, 0, 166, 166)
        << QPointF(50, 250) << QPoint(5, 2) << QRect(332, 830, 166, 166) << QPointF(100, 0);
    // Cells are 250 pixels: 2000 / 8 across and 1000 / 4 rows down. The pitch is 50 + 5 = 55 mm,
    // so the first row stands 3 * 55 = 165 mm up and tile 31, position 7 of odd row 3, sits at 2 *
    // 55 * 7 + 55 = 825. No pixels are left over, so the offset of 30 moves nothing.
    QTest::newRow("wide image, spacing 5, offset 30")
        << QSize(2000, 1000) << 8 << false << 5.0 << 30 << 32 << QRect(0, 0, 250, 250)
        << QPointF(0, 165) << QPoint(3, 7) << QRect(1750, 750, 250, 250) << QPointF(825, 0);
}

void TestGridLayout::checkerWorkedExamples()
{
    QFETCH(QSize, imageSize);
    QFETCH(int, perRow);
    QFETCH(bool, skipFirst);
    QFETCH(double, spacing);
    QFETCH(int, offset);
    QFETCH(int, count);
    QFETCH(QRect, firstRect);
    QFETCH(QPointF, firstOffsets);
    QFETCH(QPoint, lastRowCol);
    QFETCH(QRect, lastRect);
    QFETCH(QPointF, lastOffsets);

    const QImage img = patterned(imageSize.width(), imageSize.height());
    // The third argument is the number of tiles per row; the last bool, true here, makes the y
    // offsets count from the bottom row, as the expected 250 for the first tile shows.
    const QList<TileInfo> tiles = GridLayout::checkerboardTiles(
        img, QSizeF(50, 50), perRow, 32, skipFirst, false, spacing, spacing, 0.2, true, offset);
    QCOMPARE(tiles.size(), count);
    const TileInfo &first = tiles.first();
    const TileInfo &last = tiles.last();
    QCOMPARE(first.sourceRectPx, firstRect);
    QVERIFY(near(first.xOffsetMm, firstOffsets.x()));
    QVERIFY(near(first.yOffsetMm, firstOffsets.y()));
    QCOMPARE(QPoint(last.row, last.col), lastRowCol);
    QCOMPARE(last.sourceRectPx, lastRect);
    QVERIFY(near(last.xOffsetMm, lastOffsets.x()));
    QVERIFY(near(last.yOffsetMm, lastOffsets.y()));
    QString why;
    for (const TileInfo &t : tiles) {
        QVERIFY(near(t.sizeMm.width(), 50) && near(t.sizeMm.height(), 50));
        QVERIFY2(holdsSourcePixels(t, img.size(), &why), qPrintable(why));
    }
}

// The image is 600 x 600 with tiles 10 mm across, spacing 1 mm across and 2 mm down, and y offsets
// counted from the top.
void TestGridLayout::checkerPositions_data()
{
    QTest::addColumn<int>("perRow");
    QTest::addColumn<int>("total");
    QTest::addColumn<bool>("skipFirst");
    QTest::addColumn<QList<QPoint>>("rowCols");

    // With skipFirst the tiles start at the second cell, so a single tile takes cell (0, 1).
    QTest::newRow("one tile") << 6 << 1 << false << QList<QPoint>{{0, 0}};
    QTest::newRow("one tile, skip first") << 6 << 1 << true << QList<QPoint>{{0, 1}};
    QTest::newRow("full grid") << 2 << 4 << false
                               << QList<QPoint>{{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    // The last position would need a third row, so one tile fewer than asked.
    QTest::newRow("full grid, skip first")
        << 2 << 4 << true << QList<QPoint>{{0, 1}, {1, 0}, {1, 1}};
    QTest::newRow("part of the last row") << 3 << 4 << false
                                          << QList<QPoint>{{0, 0}, {0, 1}, {0, 2}, {1, 0}};
}

void TestGridLayout::checkerPositions()
{
    QFETCH(int, perRow);
    QFETCH(int, total);
    QFETCH(bool, skipFirst);
    QFETCH(QList<QPoint>, rowCols);
    const QImage img = patterned(600, 600);
    // The cell grid here has only as many rows as the tile count needs, which is why the skipFirst
    // grid row loses its fourth tile.
    const QList<TileInfo> tiles = GridLayout::checkerboardTiles(
        img, QSizeF(10, 10), perRow, total, skipFirst, false, 1, 2, 0.5, false, 0);
    QCOMPARE(tiles.size(), rowCols.size());
    for (qsizetype i = 0; i < tiles.size(); ++i) {
        const TileInfo &t = tiles[i];
        QCOMPARE(QPoint(t.row, t.col), rowCols[i]); // the cell
        // Assembled in rows of perRow, tile after tile: pitch 11 mm, every second position,
        // odd rows shifted by one (even rows with skipFirst); rows 12 mm apart.
        const qsizetype row = i / perRow;
        // Odd rows are shifted normally; skipFirst swaps this so the even rows are shifted.
        const bool shifted = (row % 2 == 1) != skipFirst;
        QVERIFY(near(t.xOffsetMm, 22.0 * double(i % perRow) + (shifted ? 11.0 : 0.0)));
        QVERIFY(near(t.yOffsetMm, 12.0 * double(row)));
    }
}

// imageSize and cellCols set up the cells, perRow the assembly row length and total the tile
// count.
void TestGridLayout::checkerAssemblyFillsTheOtherPositions_data()
{
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<int>("cellCols");
    QTest::addColumn<int>("perRow");
    QTest::addColumn<int>("total");
    QTest::addColumn<double>("spacing");

    // The chess board: 6 x 6 cells of a square picture, 8 rows of 4 tiles.
    QTest::newRow("chess board") << QSize(600, 600) << 6 << 4 << 32 << 0.0;
    QTest::newRow("chess board with gaps") << QSize(600, 600) << 6 << 4 << 32 << 2.5;
    // 7 tiles in rows of 3 leave one tile in the third row of each export, so that row stays
    // partly empty.
    QTest::newRow("short last row") << QSize(300, 200) << 4 << 3 << 7 << 0.0;
    QTest::newRow("one row") << QSize(500, 100) << 5 << 5 << 3 << 0.0;
}

// Exported once as set and once with skipFirst, the tiles stand on every position of rows of
// 2 x perRow positions exactly once: the second set fills the positions the first leaves.
void TestGridLayout::checkerAssemblyFillsTheOtherPositions()
{
    QFETCH(QSize, imageSize);
    QFETCH(int, cellCols);
    QFETCH(int, perRow);
    QFETCH(int, total);
    QFETCH(double, spacing);
    // The pitch is the tile size plus the spacing, so offsets divided by it must land on whole
    // positions.
    const double tile = 10.0;
    const double pitch = tile + spacing;
    QMap<QPair<int, int>, int> taken; // (row from the top, position) -> tiles there
    QSet<int> rowsSeen;
    for (bool skipFirst : {false, true}) {
        const QList<TileInfo> tiles = GridLayout::layoutCheckerboard(
            imageSize, QSizeF(tile, tile), cellCols, total, skipFirst, false, spacing, spacing,
            0.5, false, 0, perRow);
        QCOMPARE(tiles.size(), total);
        for (const TileInfo &t : tiles) {
            // k is the position along the row and row the row index; both must be whole numbers
            // within the assembly.
            const double k = t.xOffsetMm / pitch;
            const double row = t.yOffsetMm / pitch;
            QVERIFY2(near(k, std::round(k)) && near(row, std::round(row)),
                     qPrintable(QStringLiteral("%1, %2").arg(t.xOffsetMm).arg(t.yOffsetMm)));
            QVERIFY(k >= 0 && k < 2 * perRow);
            ++taken[qMakePair(int(std::lround(row)), int(std::lround(k)))];
            rowsSeen.insert(int(std::lround(row)));
        }
    }
    // Both exports together must use ceil(total / perRow) rows, and 2 * total distinct positions,
    // each taken by exactly one tile.
    QCOMPARE(rowsSeen.size(), (total + perRow - 1) / perRow);
    QCOMPARE(taken.size(), 2 * total);
    for (auto it = taken.cbegin(); it != taken.cend(); ++it)
        QCOMPARE(it.value(), 1);
    // Full rows leave no position empty.
    for (int row = 0; row < total / perRow; ++row)
        for (int k = 0; k < 2 * perRow; ++k)
            QVERIFY2(taken.contains(qMakePair(row, k)),
                     qPrintable(QStringLiteral("row %1 position %2 empty").arg(row).arg(k)));
}

// perRow 2 and 4 tiles on the turned image of 500 x 1000: cells are 250 pixels, as 500 / 2 and
// 1000 / 4 agree.
void TestGridLayout::checkerRotate90CutsTheRotatedImage()
{
    const QImage img = patterned(1000, 500);
    const QList<TileInfo> tiles = GridLayout::checkerboardTiles(
        img, QSizeF(50, 50), 2, 4, false, true, 0, 0, 0.2, true, 0);
    QCOMPARE(tiles.size(), 4);
    // The rotated image is 500 x 1000: cells of 250 x 250 from its top.
    QCOMPARE(tiles[0].sourceRectPx, QRect(0, 0, 250, 250));
    QCOMPARE(tiles[3].sourceRectPx, QRect(250, 250, 250, 250));
    // Turned clockwise: the rotated image's top-left pixel is the original's bottom-left.
    QCOMPARE(tiles[0].image.pixel(0, 0), patternAt(0, 499));
    // Pixel (10, 20) of cell (250, 250) is rotated pixel (260, 270); a clockwise turn maps rotated
    // (x, y) to original (y, 499 - x), giving (270, 239).
    QCOMPARE(tiles[3].image.pixel(10, 20), patternAt(250 + 20, 499 - (250 + 10)));
}

// Cells that do not fill the image leave spare pixels, and the offset slides the whole grid into
// them, clamped to 0..leftover. In these rows the slide goes along the axis with more leftover,
// down when both are equal.
void TestGridLayout::checkerOffsetStopsAtLeftover_data()
{
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QPoint>("origin");
    // 1000 x 1000, 6 x 6 cells of 166: 4 pixels left over both ways, taken vertically.
    QTest::newRow("square, within leftover") << QSize(1000, 1000) << 3 << QPoint(0, 3);
    QTest::newRow("square, past leftover") << QSize(1000, 1000) << 1000 << QPoint(0, 4);
    // 1010 x 1000: 14 pixels left over across, 4 down, so the cells slide right.
    QTest::newRow("wide, within leftover") << QSize(1010, 1000) << 10 << QPoint(10, 0);
    // 1010 - 6 * 166 = 14 pixels across, so an offset of 500 stops at 14.
    QTest::newRow("wide, past leftover") << QSize(1010, 1000) << 500 << QPoint(14, 0);
    // A negative offset is clamped to 0.
    QTest::newRow("negative offset") << QSize(1010, 1000) << -20 << QPoint(0, 0);
}

void TestGridLayout::checkerOffsetStopsAtLeftover()
{
    QFETCH(QSize, imageSize);
    QFETCH(int, offset);
    QFETCH(QPoint, origin);
    const QImage img = patterned(imageSize.width(), imageSize.height());
    const QList<TileInfo> tiles = GridLayout::checkerboardTiles(
        img, QSizeF(50, 50), 6, 36, false, false, 0, 0, 0.2, true, offset);
    QCOMPARE(tiles.size(), 36);
    // 6 per row and 36 tiles give 6 x 6 cells of 166 pixels; the last cell lies 5 * 166 = 830
    // pixels from the first in each direction.
    QCOMPARE(tiles.first().sourceRectPx, QRect(origin, QSize(166, 166)));
    QCOMPARE(tiles.last().sourceRectPx, QRect(origin + QPoint(830, 830), QSize(166, 166)));
    QVERIFY(tiles.last().sourceRectPx.right() < imageSize.width());
    QVERIFY(tiles.last().sourceRectPx.bottom() < imageSize.height());
}

// The tile size is snapped to a whole number of detail steps: 50.1 is 250.5 steps of 0.2 and the
// expected size is 250 steps, 50.0 mm.
void TestGridLayout::checkerSnapsTileSizeToPixels_data()
{
    QTest::addColumn<double>("tileMm");
    QTest::addColumn<double>("detail");
    QTest::addColumn<double>("snappedMm");
    QTest::newRow("50.1 at 0.2") << 50.1 << 0.2 << 50.0;
    // 50.3 / 0.1 is not exactly 503 in binary, yet the size must stay 50.3, so the snapping
    // tolerates that rounding noise.
    QTest::newRow("50.3 at 0.1 stays whole") << 50.3 << 0.1 << 50.3;
    // A size under one step is raised to one step, 0.2 mm.
    QTest::newRow("below one pixel") << 0.05 << 0.2 << 0.2;
    QTest::newRow("no detail keeps size") << 50.1 << 0.0 << 50.1;
}

void TestGridLayout::checkerSnapsTileSizeToPixels()
{
    QFETCH(double, tileMm);
    QFETCH(double, detail);
    QFETCH(double, snappedMm);
    const QList<TileInfo> tiles = GridLayout::checkerboardTiles(
        patterned(100, 100), QSizeF(tileMm, tileMm), 2, 2, false, false, 0, 0, detail, true, 0);
    QCOMPARE(tiles.size(), 2);
    QVERIFY2(near(tiles[0].sizeMm.width(), snappedMm),
             qPrintable(QString::number(tiles[0].sizeMm.width(), 'g', 17)));
    QVERIFY(near(tiles[0].sizeMm.height(), snappedMm));
}

// 100 pixels over 200 cells per row gives 0-pixel cells.
void TestGridLayout::checkerEmptyCellsStayEmpty()
{
    // More positions per row than pixels across: cells 0 pixels wide, and no image at all
    // (copying an empty rectangle must not fall back to the whole image).
    const QImage img = patterned(100, 100);
    const QList<TileInfo> tiles = GridLayout::checkerboardTiles(
        img, QSizeF(50, 50), 200, 3, false, false, 0, 0, 0.2, true, 0);
    QCOMPARE(tiles.size(), 3);
    for (const TileInfo &t : tiles) {
        QVERIFY(t.sourceRectPx.isEmpty());
        QVERIFY(t.image.isNull());
    }

    // A tile with 0 mm width gives an empty source rectangle as well, for every tile.
    const QList<TileInfo> flat = GridLayout::checkerboardTiles(
        img, QSizeF(0, 50), 2, 4, false, false, 0, 0, 0.2, true, 0);
    QCOMPARE(flat.size(), 4);
    QVERIFY(flat.first().sourceRectPx.isEmpty());
    QVERIFY(flat.first().image.isNull());
}

// Each row has a null image or a per-row or tile count of 0 or less, and each must give an empty
// list.
void TestGridLayout::checkerRejectsBadInput_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("perRow");
    QTest::addColumn<int>("total");
    const QImage img = patterned(10, 10);
    QTest::newRow("null image") << QImage() << 2 << 2;
    QTest::newRow("zero per row") << img << 0 << 2;
    QTest::newRow("zero tiles") << img << 2 << 0;
    QTest::newRow("negative tiles") << img << 2 << -7;
}

void TestGridLayout::checkerRejectsBadInput()
{
    QFETCH(QImage, image);
    QFETCH(int, perRow);
    QFETCH(int, total);
    QVERIFY(GridLayout::checkerboardTiles(image, QSizeF(50, 50), perRow, total, false, false, 0,
                                          0, 0.2, true, 0)
                .isEmpty());
}

void TestGridLayout::checkerExtremeCounts()
{
    const QImage img = patterned(100, 100);
    const int big = std::numeric_limits<int>::max();

    // INT_MAX tiles in rows of 1 would need INT_MAX rows of cells, and the call must be refused
    // with a warning.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Grandloom: .*tiles"));
    QVERIFY(GridLayout::checkerboardTiles(img, QSizeF(50, 50), 1, big, false, false, 0, 0, 0.2,
                                          true, 0)
                .isEmpty());

    // One row of INT_MAX positions: no overflow, empty cells, offsets along the row.
    const QList<TileInfo> row = GridLayout::checkerboardTiles(
        img, QSizeF(50, 50), big, 5, true, false, 0, 0, 0.2, true, big);
    // With skipFirst the five tiles take cells 1 to 5, and the offset of INT_MAX only clamps to
    // the leftover.
    QCOMPARE(row.size(), 5);
    QCOMPARE(row.last().col, 5);
    // Position 4 of the first row at a 100 mm step plus one 50 mm shift for skipFirst: 2 * 50 * 4
    // + 50 = 450.
    QVERIFY(near(row.last().xOffsetMm, 450)); // fifth in its row, the row shifted by one
    QVERIFY(row.last().image.isNull());
}

// QTEST_GUILESS_MAIN runs the tests without a GUI application; the moc include is needed because
// the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestGridLayout)
#include "tst_gridlayout.moc"
