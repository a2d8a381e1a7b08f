/*
 * Tests the assembly-diagram renderer and the filament legend by drawing real images and reading
 * their pixels back. renderFromTiles scales the picture so its short side meets a requested
 * length, or leaves it at its own size when that length is zero or negative. It paints the picture
 * or plain white under dashed cut lines on the tile edges and puts a label in each tile, and
 * fitLabel picks the label's text and font size. The helpers build solid images and TileInfo lists
 * from bare rectangles, and they find where non-white ink landed, so each check can compare it
 * with the expected line or label position, allowing a pixel or two for antialiasing.
 */
#include "geometry/GridLayout.h"
#include "export/FilamentLegend.h"
#include "geometry/GridLayoutRenderer.h"

#include <QtTest>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>

#include <set>

using GridLayout::TileInfo;

namespace {

// The 250 threshold lets nearly white antialiased pixels count as background. Any pixel that is
// not fully opaque counts as ink.
bool isWhite(QRgb p)
{
    return qRed(p) >= 250 && qGreen(p) >= 250 && qBlue(p) >= 250 && qAlpha(p) == 255;
}

// Each rectangle becomes a tile with a null image, a size of 10 × 10 mm and its list position in
// the fourth field, with the last three fields zero. Tests that only look at lines or label
// placement need nothing more.
QList<TileInfo> tilesFor(const QList<QRect> &rects)
{
    QList<TileInfo> tiles;
    for (qsizetype i = 0; i < rects.size(); ++i)
        tiles.append(TileInfo{QImage(), rects[i], QSizeF(10, 10), int(i), 0, 0, 0});
    return tiles;
}

// The image is ARGB32, not premultiplied, so the renderer's conversion to its premultiplied output
// is exercised too.
QImage solid(int w, int h, QColor colour)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(colour);
    return img;
}

/// Columns with any non-white pixel in rows [y0, y1).
std::set<int> touchedColumns(const QImage &d, int y0, int y1)
{
    std::set<int> cols;
    // A std::set gives sorted, unique columns, so the result compares directly with lineFootprint.
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < d.width(); ++x)
            if (!isWhite(d.pixel(x, y)))
                cols.insert(x);
    return cols;
}

/// Rows with any non-white pixel in columns [x0, x1).
std::set<int> touchedRows(const QImage &d, int x0, int x1)
{
    std::set<int> rows;
    for (int y = 0; y < d.height(); ++y)
        for (int x = x0; x < x1; ++x)
            if (!isWhite(d.pixel(x, y)))
                rows.insert(y);
    return rows;
}

/// A 1-pixel line centred on the pixel boundary v darkens the pixels v - 1 and v.
std::set<int> lineFootprint(const QList<int> &lines)
{
    std::set<int> px;
    // For example, lines {496, 504} give the pixels {495, 496, 503, 504}.
    for (int v : lines) {
        px.insert(v - 1);
        px.insert(v);
    }
    return px;
}

/// Bounding box of the non-white pixels inside `area`.
QRect inkBox(const QImage &d, const QRect &area)
{
    // A default QRect is null, and uniting it with the first ink pixel gives that pixel's
    // rectangle. With no ink the box stays empty, which callers test with isEmpty.
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (!isWhite(d.pixel(x, y)))
                box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

/// The assembly diagram: size, cut lines, labels.
class TestLayoutRenderer final : public QObject
{
    Q_OBJECT

private slots:
    // The legend keeps the diagram's width and is appended below it. An empty filament list
    // returns the diagram unchanged, and a null diagram gives a null result.
    void legendListsTheFilaments()
    {
        QImage diagram(400, 300, QImage::Format_ARGB32_Premultiplied);
        diagram.fill(Qt::darkGreen);
        const QList<Filament> filaments{{"Black", "#101010", 1}, {"Red", "#E01010", 7},
                                        {"White", "#F0F0F0", 13}};
        const QImage out = PrintFiles::withFilamentLegend(diagram, filaments, 0.6, 0.08);
        // The diagram untouched on top, the legend below it.
        QCOMPARE(out.width(), 400);
        QVERIFY(out.height() > 300);
        QCOMPARE(out.copy(0, 0, 400, 300), diagram);
        // Each filament's chip shows its colour: count the pixels of each below the diagram.
        const QImage strip = out.copy(0, 300, 400, out.height() - 300);
        // Only pixels of exactly the filament's colour are counted, so antialiased text edges
        // barely add to the count. More than 20 of them means a solid chip was drawn.
        for (const Filament &f : filaments) {
            int found = 0;
            for (int y = 0; y < strip.height(); ++y)
                for (int x = 0; x < strip.width(); ++x)
                    found += strip.pixelColor(x, y) == QColor(f.color);
            QVERIFY2(found > 20, qPrintable(f.name));
        }
        // Nothing to list, nothing added.
        QCOMPARE(PrintFiles::withFilamentLegend(diagram, {}, 0.6, 0.08), diagram);
        QVERIFY(PrintFiles::withFilamentLegend(QImage(), filaments, 0.6, 0.08).isNull());
    }

    void canvasSize_data();
    void canvasSize();
    void shrunkPictureIsQtsSmoothScaling();
    void nullResults();
    void oversizedDiagramIsDrawnSmaller_data();
    void oversizedDiagramIsDrawnSmaller();
    void fontPixelSize_data();
    void fontPixelSize();
    void labelBoxFollowsFontSize_data();
    void labelBoxFollowsFontSize();
    void cutLinesSitOnTileEdges_data();
    void cutLinesSitOnTileEdges();
    void linesHaveAWhiteHalo();
    void backgroundIsImageOrWhite();
    void labelsCentredInTheirTiles();
    void narrowTileClipsItsLabel();
    void labelsFitTheirTiles_data();
    void labelsFitTheirTiles();
    void labelsShrinkStepByStep();
    void labelsTakeTheLargestSizeThatFits();
};

// Each row gives the picture size, the requested short side and the expected canvas size.
void TestLayoutRenderer::canvasSize_data()
{
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<int>("shortSide");
    QTest::addColumn<QSize>("canvasSize");
    // 4000 × 3000 with a short side of 800 scales by 800 / 3000, so the width is 4000 × 0.2667 =
    // 1066.67, which rounds to 1067.
    QTest::newRow("reduced, 1066.7 rounds up") << QSize(4000, 3000) << 800 << QSize(1067, 800);
    QTest::newRow("enlarged") << QSize(600, 400) << 800 << QSize(1200, 800);
    // A short side of zero or less means no scaling, so the canvas keeps the picture's own size.
    QTest::newRow("zero keeps size") << QSize(600, 400) << 0 << QSize(600, 400);
    QTest::newRow("negative keeps size") << QSize(600, 400) << -3 << QSize(600, 400);
    QTest::newRow("portrait") << QSize(400, 600) << 200 << QSize(200, 300);
    QTest::newRow("thin strip keeps 1 pixel") << QSize(1000, 1) << 0 << QSize(1000, 1);
    QTest::newRow("strip reduced below a pixel") << QSize(1, 1000) << 1 << QSize(1, 1000);
}

void TestLayoutRenderer::canvasSize()
{
    QFETCH(QSize, imageSize);
    QFETCH(int, shortSide);
    QFETCH(QSize, canvasSize);
    const QImage img = solid(imageSize.width(), imageSize.height(), Qt::darkCyan);
    // With no tiles only the scaled picture is drawn. The result is premultiplied whatever the
    // input format is.
    const QImage d = GridLayoutRenderer::renderFromTiles(img, {}, shortSide, true);
    QCOMPARE(d.size(), canvasSize);
    QCOMPARE(d.format(), QImage::Format_ARGB32_Premultiplied);
}

// The picture is shrunk row by row without a full-size premultiplied copy; it comes out as
// Qt's own smooth scaling does, transparent and half-transparent pixels included.
void TestLayoutRenderer::shrunkPictureIsQtsSmoothScaling()
{
    // The picture is built in three 300-pixel bands: opaque on the left, alpha growing from top to
    // bottom in the middle, and alternating 7-pixel stripes of fully transparent and opaque on the
    // right.
    QImage img(900, 600, QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            // In the right band, x = 602 gives 602 / 7 = 86, an even number, so alpha 0, while x =
            // 609 gives 87 and alpha 255.
            const int alpha = x < 300 ? 255 : x < 600 ? (y * 255) / 599 : (x / 7 % 2) * 255;
            img.setPixel(x, y, qRgba((x * 3 + y) % 256, (x * y / 17) % 256, (y * 5) % 256,
                                     alpha));
        }
    // A short side of 600 brought to 200 scales by 1/3, giving 300 × 200.
    const QImage d = GridLayoutRenderer::renderFromTiles(img, {}, 200, true);
    QCOMPARE(d.size(), QSize(300, 200));
    // The reference composites Qt's smoothly scaled picture over white. Both images are then
    // opaque, so only RGB is compared, within 3 levels per channel for rounding.
    QImage expected(d.size(), QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::white);
    QPainter painter(&expected);
    painter.drawImage(QPoint(0, 0), img.scaled(d.size(), Qt::IgnoreAspectRatio,
                                               Qt::SmoothTransformation));
    painter.end();
    int worst = 0;
    for (int y = 0; y < d.height(); ++y)
        for (int x = 0; x < d.width(); ++x) {
            const QRgb a = d.pixel(x, y), b = expected.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)),
                              std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        }
    QVERIFY2(worst <= 3, qPrintable(QString::number(worst)));
}

void TestLayoutRenderer::nullResults()
{
    // A null picture gives a null diagram, even with a short side to scale to.
    QVERIFY(GridLayoutRenderer::renderFromTiles(QImage(), {}, 800, true).isNull());
}

void TestLayoutRenderer::oversizedDiagramIsDrawnSmaller_data()
{
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<int>("shortSide");
    // 42 : 1 at a short side of 800 would be 33600 pixels long.
    QTest::newRow("very wide image") << QSize(2100, 50) << 800;
    QTest::newRow("very tall image") << QSize(50, 2100) << 800;
}

// Past the painter's limits the diagram keeps its proportions at the largest size allowed,
// with the cut lines where they belong.
void TestLayoutRenderer::oversizedDiagramIsDrawnSmaller()
{
    QFETCH(QSize, imageSize);
    QFETCH(int, shortSide);
    const QImage img = solid(imageSize.width(), imageSize.height(), Qt::white);
    // The size in millimetres is the pixel size divided by 10. The test relies on this split
    // giving a single vertical cut at the middle of the width.
    const QList<GridLayout::TileInfo> tiles = GridLayout::splitImageForOutput(
        img, 1, 2, QSizeF(imageSize) / 10.0, true, 0, 0, false, 0.1);
    // The renderer reports that it drew the diagram smaller as an info message, which this test
    // expects.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Grandloom: assembly diagram drawn"));
    const QImage d = GridLayoutRenderer::renderFromTiles(img, tiles, shortSide, true);
    QVERIFY(!d.isNull());
    QVERIFY(d.width() <= GridLayoutRenderer::MaxCanvasSidePx);
    QVERIFY(d.height() <= GridLayoutRenderer::MaxCanvasSidePx);
    QVERIFY(qint64(d.width()) * d.height() <= GridLayoutRenderer::MaxCanvasPixels);
    // At least one limit, the side length or the pixel count, must be reached to within 1%. This
    // shows the diagram took the largest allowed size and was not shrunk further.
    QVERIFY(std::max(d.width(), d.height()) >= GridLayoutRenderer::MaxCanvasSidePx * 0.99
            || qint64(d.width()) * d.height() >= GridLayoutRenderer::MaxCanvasPixels * 0.99);
    const double aspect = double(imageSize.width()) / imageSize.height();
    QVERIFY(std::abs(double(d.width()) / d.height() / aspect - 1.0) < 0.01);
    // The one vertical cut, at the middle of the width, is drawn (dashed) on the white image.
    const int x = qRound(d.width() * (imageSize.width() / 2) / double(imageSize.width()));
    bool dark = false;
    // Twenty rows are sampled from a quarter of the way down, because the dashed line has gaps.
    // Three columns are checked because the antialiased line straddles a pixel boundary.
    for (int y = d.height() / 4; y < d.height() / 4 + 20; ++y) {
        for (int dx = -1; dx <= 1; ++dx)
            dark = dark || qGray(d.pixel(x + dx, y)) < 160; // antialiased: grey pairs
    }
    QVERIFY(dark);
}

void TestLayoutRenderer::fontPixelSize_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("pixelSize");
    // The rows expect 12 × scale, rounded half up, but never below 11. So 0.9 gives 10.8 and then
    // 11, 2.0 gives 24, and 800 / 3000 gives 3.2, which is raised to 11.
    QTest::newRow("reduced to 0.2667") << 800.0 / 3000 << 11;
    QTest::newRow("10.8 rounds to 11") << 0.9 << 11;
    QTest::newRow("11.5 rounds up to 12") << 11.5 / 12 << 12;
    QTest::newRow("unscaled") << 1.0 << 12;
    QTest::newRow("doubled") << 2.0 << 24;
}

void TestLayoutRenderer::fontPixelSize()
{
    QFETCH(double, scale);
    QFETCH(int, pixelSize);
    QCOMPARE(GridLayoutRenderer::labelFontPixelSize(scale), pixelSize);
}

void TestLayoutRenderer::labelBoxFollowsFontSize_data()
{
    QTest::addColumn<int>("shortSide");
    QTest::addColumn<int>("pixelSize");
    // The image is 1000 × 500, so a short side of 250 means scale 0.5 and font 11, while 1000
    // means scale 2 and font 24.
    QTest::newRow("reduced") << 250 << 11;
    QTest::newRow("doubled") << 1000 << 24;
}

void TestLayoutRenderer::labelBoxFollowsFontSize()
{
    QFETCH(int, shortSide);
    QFETCH(int, pixelSize);
    // One tile over the whole image: no cut line, one label box in the middle.
    const QImage img = solid(1000, 500, Qt::red);
    QList<TileInfo> tiles = tilesFor({QRect(0, 0, 1000, 500)});
    tiles[0].sizeMm = QSizeF(200.44, 150);
    const QImage d = GridLayoutRenderer::renderFromTiles(img, tiles, shortSide, false);

    QFont font = QGuiApplication::font();
    font.setPixelSize(pixelSize);
    const QFontMetrics fm(font, &d);
    const int boxW = std::max(fm.horizontalAdvance(QStringLiteral("Row 1, Col 1")),
                              fm.horizontalAdvance(QStringLiteral("200.4 x 150.0 mm")))
        + 12;
    const int boxH = 2 * fm.lineSpacing() + 12;

    const QRect ink = inkBox(d, d.rect());
    QVERIFY(!ink.isEmpty());
    // The antialiased outline may add a pixel on each side.
    QVERIFY2(ink.width() >= boxW && ink.width() <= boxW + 2,
             qPrintable(QStringLiteral("%1 vs %2").arg(ink.width()).arg(boxW)));
    QVERIFY2(ink.height() >= boxH && ink.height() <= boxH + 2,
             qPrintable(QStringLiteral("%1 vs %2").arg(ink.height()).arg(boxH)));
    // A single tile covering the whole image puts its label at the canvas centre, to within 2
    // pixels.
    QVERIFY(std::abs(ink.center().x() - d.width() / 2) <= 2);
    QVERIFY(std::abs(ink.center().y() - d.height() / 2) <= 2);
}

void TestLayoutRenderer::cutLinesSitOnTileEdges_data()
{
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<QList<QRect>>("rects");
    QTest::addColumn<int>("shortSide");
    QTest::addColumn<QList<int>>("xLines");
    QTest::addColumn<QList<int>>("yLines");

    // Each row lists the tile rectangles and the cut positions expected on the canvas. Two tiles
    // sharing an edge give one line, and a gap between tiles gives one line on each tile's own
    // edge.
    QTest::newRow("shared edge gives one line")
        << QSize(1000, 500) << QList<QRect>{{0, 0, 500, 500}, {500, 0, 500, 500}} << 0
        << QList<int>{500} << QList<int>{};
    QTest::newRow("cropped seam gives two lines")
        << QSize(1000, 500) << QList<QRect>{{0, 0, 496, 500}, {504, 0, 496, 500}} << 0
        << QList<int>{496, 504} << QList<int>{};
    // Halving 1000 × 500 to a short side of 250 moves the cut at 500 to 250.
    QTest::newRow("reduced by half")
        << QSize(1000, 500) << QList<QRect>{{0, 0, 500, 500}, {500, 0, 500, 500}} << 250
        << QList<int>{250} << QList<int>{};
    // 300 × 150 brought to a short side of 300 is scaled by 2, so the cuts at 150 and 75 land at
    // 300 and 150.
    QTest::newRow("enlarged twice")
        << QSize(300, 150)
        << QList<QRect>{{0, 0, 150, 75}, {150, 0, 150, 75}, {0, 75, 150, 75}, {150, 75, 150, 75}}
        << 300 << QList<int>{300} << QList<int>{150};
    QTest::newRow("single tile, border only")
        << QSize(1000, 500) << QList<QRect>{{0, 0, 1000, 500}} << 0 << QList<int>{}
        << QList<int>{};
    // Edges that lie on or beyond the image border must draw nothing in the checked bands, even
    // for coordinates near the int limits.
    QTest::newRow("edges outside the image")
        << QSize(1000, 500)
        << QList<QRect>{{0, 0, 1000, 500}, {1000, 0, 1, 500}, {0, 500, 1000, 1},
                        {-40, -40, 20, 20}, {2000000000, 0, 1000, 500},
                        {-2000000000, -2000000000, 1000, 1000}}
        << 0 << QList<int>{} << QList<int>{};
}

void TestLayoutRenderer::cutLinesSitOnTileEdges()
{
    QFETCH(QSize, imageSize);
    QFETCH(QList<QRect>, rects);
    QFETCH(int, shortSide);
    QFETCH(QList<int>, xLines);
    QFETCH(QList<int>, yLines);
    const QImage img = solid(imageSize.width(), imageSize.height(), Qt::blue);
    const QImage d = GridLayoutRenderer::renderFromTiles(img, tilesFor(rects), shortSide, false);
    QVERIFY(!d.isNull());
    // Bands along the top and left edges hold no label, only the line ends.
    QCOMPARE(touchedColumns(d, 0, 3), lineFootprint(xLines));
    QCOMPARE(touchedRows(d, 0, 3), lineFootprint(yLines));
}

void TestLayoutRenderer::linesHaveAWhiteHalo()
{
    // The cut at 500 darkens pixels 499 and 500. Pixels 497 and 502 must stay pure red, so line
    // and halo stay within 499–501. Over 40 rows pixel 499 must be both near white somewhere and
    // dark somewhere.
    const QImage img = solid(1000, 500, Qt::red);
    const QImage d = GridLayoutRenderer::renderFromTiles(
        img, tilesFor({QRect(0, 0, 500, 500), QRect(500, 0, 500, 500)}), 0, true);
    const QRgb red = qRgb(255, 0, 0);
    bool sawHalo = false;
    bool sawDash = false;
    for (int y = 0; y < 40; ++y) {
        QCOMPARE(d.pixel(497, y), red);
        QCOMPARE(d.pixel(502, y), red);
        const QRgb p = d.pixel(499, y);
        sawHalo |= isWhite(p);
        sawDash |= qRed(p) < 150 && qGreen(p) < 150;
    }
    QVERIFY(sawHalo);
    QVERIFY(sawDash);
}

void TestLayoutRenderer::backgroundIsImageOrWhite()
{
    const QImage img = solid(1000, 500, Qt::red);
    // A 2 × 2 split drawn at a short side of 250 gives a 500 × 250 canvas. The sampled points lie
    // inside tiles, away from cuts and labels.
    const QList<TileInfo> tiles =
        GridLayout::splitImageForOutput(img, 2, 2, QSizeF(100, 50), true, 0, 0, false, 0.1);
    const QImage plain = GridLayoutRenderer::renderFromTiles(img, tiles, 250, false);
    const QImage pictured = GridLayoutRenderer::renderFromTiles(img, tiles, 250, true);
    QCOMPARE(plain.size(), QSize(500, 250));
    for (const QPoint p : {QPoint(20, 20), QPoint(480, 230), QPoint(200, 110)}) {
        QCOMPARE(plain.pixel(p), qRgb(255, 255, 255));
        QCOMPARE(pictured.pixel(p), qRgb(255, 0, 0));
    }
}

void TestLayoutRenderer::labelsCentredInTheirTiles()
{
    const QImage img = solid(900, 600, Qt::red);
    const QList<TileInfo> tiles =
        GridLayout::splitImageForOutput(img, 2, 3, QSizeF(90, 60), true, 0, 0, false, 0.1);
    const QImage d = GridLayoutRenderer::renderFromTiles(img, tiles, 0, false);
    for (const TileInfo &t : tiles) {
        // Leave out the line footprint along the tile's edges.
        const QRect interior = t.sourceRectPx.adjusted(2, 2, -2, -2);
        const QRect ink = inkBox(d, interior);
        QVERIFY(!ink.isEmpty());
        QVERIFY(std::abs(ink.center().x() - t.sourceRectPx.center().x()) <= 2);
        QVERIFY(std::abs(ink.center().y() - t.sourceRectPx.center().y()) <= 2);
        // The label must also take less than half the tile's interior width.
        QVERIFY(ink.width() < interior.width() / 2);
    }
}

void TestLayoutRenderer::narrowTileClipsItsLabel()
{
    // A 40-pixel tile between two wide ones: its label stays inside the tile and must not
    // reach into the empty middle parts of its neighbours.
    const QImage img = solid(1000, 500, Qt::red);
    // Cuts at 480 and 520 give the tiles 0–480, 480–520 and 520–1000, so the middle tile is 40
    // pixels wide.
    const QList<TileInfo> tiles = GridLayout::splitImageForOutput(
        img, QList<int>{480, 520}, QList<int>{}, QSizeF(100, 50), true, 0, 0, false, 0.1);
    QCOMPARE(tiles.size(), 3);
    const QImage d = GridLayoutRenderer::renderFromTiles(img, tiles, 0, false);
    // These strips lie between the middle tile's edges and the labels of the wide tiles, which are
    // centred near 240 and 760, so any ink there would be spill from the narrow tile.
    QVERIFY(inkBox(d, QRect(300, 0, 177, 500)).isEmpty());
    QVERIFY(inkBox(d, QRect(524, 0, 177, 500)).isEmpty());
    const QRect middle = inkBox(d, QRect(481, 2, 38, 496));
    QVERIFY(!middle.isEmpty());
    QVERIFY(middle.left() >= 481 && middle.right() <= 518);
}

void TestLayoutRenderer::labelsFitTheirTiles_data()
{
    QTest::addColumn<QSize>("tileSize");
    QTest::addColumn<bool>("byIndex");
    QTest::addColumn<QStringList>("lines");

    using L = QStringList;
    // Each row gives the tile's size on the image, whether labels use the tile index (17 here),
    // and the lines expected. As the tile gets smaller the label takes shorter forms, and a 6 × 6
    // tile gets none.
    QTest::newRow("large grid tile: full label")
        << QSize(400, 300) << false << L{"Row 2, Col 3", "200.4 x 150.0 mm"};
    QTest::newRow("large checkerboard tile: its number too")
        << QSize(400, 300) << true << L{"Tile 17, R2C3", "200.4 x 150.0 mm"};
    QTest::newRow("small grid tile: row and column") << QSize(34, 20) << false << L{"R2C3"};
    QTest::newRow("small checkerboard tile: its number") << QSize(24, 20) << true << L{"17"};
    QTest::newRow("tile too small for any label") << QSize(6, 6) << false << L{};
}

void TestLayoutRenderer::labelsFitTheirTiles()
{
    QFETCH(QSize, tileSize);
    QFETCH(bool, byIndex);
    QFETCH(QStringList, lines);
    const TileInfo tile{QImage(), QRect(QPoint(100, 50), tileSize), QSizeF(200.4, 150), 2, 1, 0,
                        0};
    const auto labels = byIndex ? GridLayoutRenderer::TileLabels::TileIndex
                                : GridLayoutRenderer::TileLabels::RowColumn;
    const GridLayoutRenderer::TileLabel label =
        GridLayoutRenderer::fitLabel(tile, 17, 1.0, labels, QFont());
    QCOMPARE(label.lines, lines);
    if (lines.isEmpty())
        return;
    // The box must lie inside the tile less a 2-pixel margin, and its font must sit between the
    // minimum size and the normal size at scale 1.
    QVERIFY(tile.sourceRectPx.adjusted(2, 2, -2, -2).contains(label.box));
    QVERIFY(label.fontPx >= GridLayoutRenderer::MinLabelFontPx);
    QVERIFY(label.fontPx <= GridLayoutRenderer::labelFontPixelSize(1.0));
}

void TestLayoutRenderer::labelsShrinkStepByStep()
{
    // From a wide tile down to a sliver: every label stays inside its tile and only ever
    // takes a shorter form; at the end there is none.
    int lastForm = 0;
    // The forms are ranked 0 for the full "Row…" label, 1 for a shorter two-line label, 2 for one
    // line and 99 for none. As the width drops the rank may only grow, and at 2 pixels no label
    // fits.
    for (int w = 300; w >= 2; --w) {
        const TileInfo tile{QImage(), QRect(0, 0, w, 60), QSizeF(w, 60), 0, 0, 0, 0};
        const GridLayoutRenderer::TileLabel label = GridLayoutRenderer::fitLabel(
            tile, 1, 1.0, GridLayoutRenderer::TileLabels::RowColumn, QFont());
        const int form = label.lines.isEmpty() ? 99
                         : label.lines.first().startsWith("Row") ? 0
                         : label.lines.size() == 2                ? 1
                                                                  : 2;
        QVERIFY2(form >= lastForm, qPrintable(QString::number(w)));
        if (!label.lines.isEmpty()) {
            QVERIFY2(tile.sourceRectPx.adjusted(2, 2, -2, -2).contains(label.box),
                     qPrintable(QString::number(w)));
        }
        lastForm = form;
    }
    QCOMPARE(lastForm, 99);
}

void TestLayoutRenderer::labelsTakeTheLargestSizeThatFits()
{
    // On a diagram drawn 8 times the image size the normal label font is 96 px: a label
    // between that and the smallest size is the largest one whose box fits its tile.
    const double scale = 8.0;
    const int normal = GridLayoutRenderer::labelFontPixelSize(scale);
    // The normal size is 12 × 8 = 96 pixels.
    QCOMPARE(normal, 96);
    int sizes = 0;
    for (int w = 2; w <= 80; w += 2) {
        // A 12-pixel-high tile is 96 pixels on the diagram. Less the 2-pixel margins, the label
        // box may be 92 pixels high and w × 8 − 4 wide.
        const TileInfo tile{QImage(), QRect(0, 0, w, 12), QSizeF(w, 12), 0, 0, 0, 0};
        const GridLayoutRenderer::TileLabel label = GridLayoutRenderer::fitLabel(
            tile, 1, scale, GridLayoutRenderer::TileLabels::RowColumn, QFont());
        const QString at = QString::number(w);
        if (label.lines.isEmpty())
            continue;
        QVERIFY2(QRect(2, 2, w * 8 - 4, 92).contains(label.box), qPrintable(at));
        // The test expects 6 pixels of padding for the full form and 2 for the short forms.
        const int pad = label.lines.first().startsWith("Row") ? 6 : 2;
        const auto fits = [&](int px) {
            QFont font;
            font.setPixelSize(px);
            const QFontMetrics m(font);
            int textW = 0;
            for (const QString &line : label.lines)
                textW = std::max(textW, m.horizontalAdvance(line));
            return textW + 2 * pad <= w * 8 - 4
                    && int(label.lines.size()) * m.lineSpacing() + 2 * pad <= 92;
        };
        QVERIFY2(fits(label.fontPx), qPrintable(at));
        // A label smaller than normal must be the largest size that fits, so one pixel more must
        // no longer fit.
        if (label.fontPx < normal)
            QVERIFY2(!fits(label.fontPx + 1), qPrintable(at));
        // One bit is set per 8-pixel band of font size, capped at band 12.
        sizes |= 1 << std::min(label.fontPx / 8, 12);
    }
    // Bits 0–1 show a label under 16 pixels, and any bit from 3 upward shows one of 24 pixels or
    // more.
    QVERIFY(sizes & 3); // small labels
    QVERIFY(sizes & ~7); // and large ones
}

QTEST_MAIN(TestLayoutRenderer)
#include "tst_layoutrenderer.moc"
