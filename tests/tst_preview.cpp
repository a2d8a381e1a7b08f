// The tile preview: what it draws for each kind of layout, sampled at known pixels.

#include "dialog/ImagePreviewWidget.h"
#include "state/ImageTilerState.h"

#include <QtTest>

namespace {

const QColor kBase(255, 0, 255); // magenta: neither an image colour nor a pen colour

// The widget is 416 x 216; the image area is 400 x 200 at (8, 8), so a 2:1 image fills it.
constexpr int kWidth = 416;
constexpr int kHeight = 216;

QImage filled(int w, int h, const QColor &c)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

bool hasColorNear(const QImage &img, int x, int y, const QColor &c, int radius = 2)
{
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            const QPoint p(x + dx, y + dy);
            if (img.rect().contains(p) && img.pixelColor(p) == c)
                return true;
        }
    }
    return false;
}

/// Columns in [x0, x1) at row y that are not the image colour.
QList<int> markedColumns(const QImage &img, int y, int x0, int x1, const QColor &imageColor)
{
    QList<int> xs;
    for (int x = x0; x < x1; ++x) {
        if (img.pixelColor(x, y) != imageColor)
            xs << x;
    }
    return xs;
}

/// Groups neighbouring columns into lines and returns their centres; the thin inner line of
/// the image colour splits nothing.
QList<int> lineCentres(const QList<int> &columns)
{
    QList<int> centres;
    int start = -10;
    int last = -10;
    for (int x : columns) {
        if (x > last + 2) {
            if (last >= 0)
                centres << (start + last) / 2;
            start = x;
        }
        last = x;
    }
    if (last >= 0)
        centres << (start + last) / 2;
    return centres;
}

} // namespace

class TestPreview : public QObject
{
    Q_OBJECT

private:
    QImage render(ImagePreviewWidget &w)
    {
        QPalette pal = w.palette();
        pal.setColor(QPalette::Base, kBase);
        w.setPalette(pal);
        w.resize(kWidth, kHeight);
        return w.grab().toImage();
    }

private slots:
    void nullImageShowsOnlyBackground()
    {
        ImagePreviewWidget w;
        const QImage shot = render(w);
        QCOMPARE(shot.pixelColor(kWidth / 2, kHeight / 2), kBase);
        QCOMPARE(shot.pixelColor(8, 8), kBase);
        QCOMPARE(w.sizeHint(), QSize(480, 360));
        QCOMPARE(w.minimumSize(), QSize(200, 150));
    }

    void imageWithoutModelHasNoOverlay()
    {
        ImagePreviewWidget w;
        w.setImage(filled(1000, 500, Qt::white));
        const QImage shot = render(w);
        // Fitted into the inner area, no outline or lines anywhere.
        QCOMPARE(shot.pixelColor(3, kHeight / 2), kBase);
        for (int x = 8; x < 408; ++x)
            QCOMPARE(shot.pixelColor(x, kHeight / 2), QColor(Qt::white));
    }

    void fitsTallImageCentred()
    {
        ImagePreviewWidget w;
        w.setImage(filled(100, 200, Qt::white));
        const QImage shot = render(w);
        // 200 high in a 400 x 200 area: 100 wide, centred at x = 208.
        QCOMPARE(shot.pixelColor(208, 100), QColor(Qt::white));
        QCOMPARE(shot.pixelColor(150, 100), kBase);
        QCOMPARE(shot.pixelColor(266, 100), kBase);
    }

    void outlineColoursFollowBrightness_data()
    {
        QTest::addColumn<QColor>("imageColor");
        QTest::addColumn<QColor>("mainColor");
        QTest::addColumn<QColor>("accentColor");
        QTest::newRow("white image: black outline, white inner line")
            << QColor(Qt::white) << QColor(Qt::black) << QColor(Qt::white);
        QTest::newRow("black image: white outline, black inner line")
            << QColor(Qt::black) << QColor(Qt::white) << QColor(Qt::black);
        QTest::newRow("light grey counts as bright")
            << QColor(200, 200, 200) << QColor(Qt::black) << QColor(Qt::white);
    }

    void outlineColoursFollowBrightness()
    {
        QFETCH(QColor, imageColor);
        QFETCH(QColor, mainColor);
        QFETCH(QColor, accentColor);
        ImageTilerState state;
        state.setImage(filled(1000, 500, imageColor), false);
        ImagePreviewWidget w;
        w.setState(&state);
        const QImage shot = render(w);
        // The outline of the image rectangle runs along x = 8: wide main pen, thin accent.
        QVERIFY(hasColorNear(shot, 8, 100, mainColor, 1));
        QVERIFY(hasColorNear(shot, 8, 100, accentColor, 1));
        // Away from any line and label the image shows through.
        QCOMPARE(shot.pixelColor(24, 24), imageColor);
    }

    void pieceGridLines()
    {
        ImageTilerState state;
        state.setImage(filled(1000, 500, Qt::white), false);
        state.setDetailLocked(false);
        state.setOverallSizeMm(QSizeF(600, 300));
        state.setPieceSizeMm(QSizeF(200, 200)); // 3 columns, 2 rows
        QCOMPARE(state.effectiveCols(), 3);
        QCOMPARE(state.effectiveRows(), 2);
        ImagePreviewWidget w;
        w.setState(&state);
        const QImage shot = render(w);

        // Along a row clear of the horizontal line and of the tiles' labels (in their middle):
        // the two outline edges and two grid lines.
        const QList<int> vertical = lineCentres(markedColumns(shot, 20, 4, 412, Qt::white));
        QCOMPARE(vertical.size(), 4);
        QVERIFY(qAbs(vertical[1] - (8 + 400 / 3)) <= 2);
        QVERIFY(qAbs(vertical[2] - (8 + 800 / 3)) <= 2);
        // One horizontal line at half height.
        QVERIFY(hasColorNear(shot, 60, 108, Qt::black, 2));
        QCOMPARE(shot.pixelColor(24, 24), QColor(Qt::white));
    }

    void checkerGridOutlineAndOffset_data()
    {
        QTest::addColumn<int>("offsetPx");
        QTest::addColumn<int>("gridLeft");
        // 9 tiles on a 2:1 image give 4 x 3 square tiles: 4:3 in a 2:1 target, so the grid is
        // as high as the target (266.7 px wide) and 133.3 px are left over horizontally. The
        // offset moves it right by offset x 400 / 1000, at most by the leftover.
        QTest::newRow("no offset") << 0 << 8;
        QTest::newRow("offset 100 px moves 40") << 100 << 48;
        QTest::newRow("offset beyond the leftover stops at it") << 900 << 141;
    }

    void checkerGridOutlineAndOffset()
    {
        QFETCH(int, offsetPx);
        QFETCH(int, gridLeft);
        ImageTilerState state;
        state.setImage(filled(1000, 500, Qt::white), false);
        state.setSplitMode(ImageTilerState::SplitMode::Checkerboard);
        state.setCheckerTotalTiles(9);
        state.setOverallSizeMm(QSizeF(50, 50));
        state.setCheckerImageOffset(offsetPx);
        QCOMPARE(state.effectiveCols(), 4);
        QCOMPARE(state.effectiveRows(), 3);
        ImagePreviewWidget w;
        w.setState(&state);
        const QImage shot = render(w);

        const int gridRight = gridLeft + 267;
        // The grid's own outline (it differs from the image rectangle) and its first inner line.
        QVERIFY(hasColorNear(shot, gridLeft, 30, Qt::black, 2));
        QVERIFY(hasColorNear(shot, gridRight, 30, Qt::black, 2));
        QVERIFY(hasColorNear(shot, gridLeft + 67, 30, Qt::black, 2));
        // Horizontal grid lines stay inside the grid.
        QVERIFY(hasColorNear(shot, gridLeft + 30, 8 + 67, Qt::black, 2));
        if (gridLeft > 20)
            QCOMPARE(shot.pixelColor(gridLeft - 6, 8 + 67), QColor(Qt::white));
    }

    void manualSplitsDrawDashedLines()
    {
        ImageTilerState state;
        state.setImage(filled(1000, 500, Qt::white), false);
        state.setDetailLocked(false);
        state.setOverallSizeMm(QSizeF(600, 300));
        state.setManualVerticalSplitsPx({400});
        state.setUseManualSplits(true);
        ImagePreviewWidget w;
        w.setState(&state);
        const QImage shot = render(w);

        // A dashed line at 40 % of the width: black along parts of it, white in its gaps.
        const int x = 8 + 160;
        int dark = 0;
        int light = 0;
        for (int y = 20; y < 60; ++y)
            (shot.pixelColor(x, y) == QColor(Qt::black) ? dark : light)++;
        QVERIFY(dark > 5);
        QVERIFY(light > 5);
        // No grid line of the piece mode (which would be at a third of the width).
        QCOMPARE(shot.pixelColor(8 + 133, 30), QColor(Qt::white));
        // The two cell labels are drawn in the middle of each cell.
        QVERIFY(!markedColumns(shot, 108, 60, 120, Qt::white).isEmpty()
                || !markedColumns(shot, 104, 60, 120, Qt::white).isEmpty());
    }

    void narrowCellLabelsStayInTheirCell()
    {
        ImageTilerState state;
        state.setImage(filled(1000, 500, Qt::white), false);
        state.setDetailLocked(false);
        state.setOverallSizeMm(QSizeF(600, 300));
        // A 40-pixel cell between lines at 400 and 440: 16 pixels wide on the preview.
        state.setManualVerticalSplitsPx({400, 440});
        state.setUseManualSplits(true);
        ImagePreviewWidget w;
        w.setState(&state);
        const QImage shot = render(w);
        // Its label does not fit and is left out; nothing of the wide cells' labels runs in.
        for (int y = 90; y < 130; ++y)
            QVERIFY2(markedColumns(shot, y, 8 + 163, 8 + 174, Qt::white).isEmpty(),
                     qPrintable(QString::number(y)));
        // The wide cell beside it keeps its label.
        bool labelled = false;
        for (int y = 90; y < 130 && !labelled; ++y)
            labelled = !markedColumns(shot, y, 8 + 50, 8 + 110, Qt::white).isEmpty();
        QVERIFY(labelled);
    }

    void manualSplitsUnusedShowGrid()
    {
        ImageTilerState state;
        state.setImage(filled(1000, 500, Qt::white), false);
        state.setDetailLocked(false);
        state.setOverallSizeMm(QSizeF(600, 300));
        state.setManualVerticalSplitsPx({400});
        state.setUseManualSplits(false);
        ImagePreviewWidget w;
        w.setState(&state);
        const QImage shot = render(w);
        QVERIFY(hasColorNear(shot, 8 + 133, 50, Qt::black, 2));
        QCOMPARE(shot.pixelColor(8 + 160, 30), QColor(Qt::white));
    }

    // The plate view: a 2 x 3 grid of 200 x 150 mm tiles on a white 2:1 image, against beds.
    void plateShowsWhatFitsTheBed_data()
    {
        QTest::addColumn<QSizeF>("bed");          // invalid: no bed chosen
        QTest::addColumn<double>("margin");
        QTest::addColumn<QString>("over");        // every tile's overhang text, "" when it fits
        QTest::addColumn<QSizeF>("bedOnTileMm");  // the bed outline's size in tile millimetres
        QTest::newRow("no bed: nothing tinted, no outline")
            << QSizeF() << 5.0 << QString() << QSizeF();
        QTest::newRow("large bed: every tile fits")
            << QSizeF(250, 210) << 5.0 << QString() << QSizeF(240, 200);
        QTest::newRow("small bed: each tile too wide")
            << QSizeF(180, 180) << 5.0 << QStringLiteral("30.0 mm too wide") << QSizeF(170, 170);
        QTest::newRow("too wide and too tall")
            << QSizeF(120, 100) << 0.0 << QStringLiteral("80.0 mm too wide, 50.0 mm too tall")
            << QSizeF(120, 100);
        QTest::newRow("a bed that fits turned is drawn turned")
            << QSizeF(160, 220) << 0.0 << QString() << QSizeF(220, 160);
    }

    void plateShowsWhatFitsTheBed()
    {
        QFETCH(QSizeF, bed);
        QFETCH(double, margin);
        QFETCH(QString, over);
        QFETCH(QSizeF, bedOnTileMm);
        ImageTilerState state;
        state.setImage(filled(1200, 600, Qt::white), false);
        state.setDetailLocked(false);
        state.setOverallSizeMm(QSizeF(600, 300));
        state.setSplitMode(ImageTilerState::SplitMode::ByGridCount);
        state.setRows(2);
        state.setCols(3);
        state.setBedMarginMm(margin);
        if (bed.isValid())
            state.setBed(QString(), bed);
        ImagePreviewWidget w;
        w.setState(&state);
        const QImage shot = render(w);
        const ImagePreviewWidget::Plate plate = w.plate();

        QCOMPARE(plate.tiles.size(), 6);
        QCOMPARE(plate.tiles.first().name, QStringLiteral("R1C1"));
        QCOMPARE(plate.tiles.last().name, QStringLiteral("R2C3"));
        QCOMPARE(plate.tiles.first().size, QStringLiteral("200.0x150.0 mm"));
        for (const ImagePreviewWidget::PlateTile &t : plate.tiles) {
            QCOMPARE(t.over, over);
            QCOMPARE(t.tooBig, !over.isEmpty());
            // Near the tile's corner, clear of lines and label: red tint only when too big.
            const QColor c = shot.pixelColor((t.rect.topLeft() + QPointF(5, 5)).toPoint());
            QCOMPARE(c.red() - c.green() > 40, t.tooBig);
        }
        // The bed is drawn to the tiles' scale (400 px for 600 mm), centred on a tile.
        QCOMPARE(plate.bedRect.isNull(), !bedOnTileMm.isValid());
        if (bedOnTileMm.isValid()) {
            const double k = 400.0 / 600.0;
            QVERIFY(qAbs(plate.bedRect.width() - bedOnTileMm.width() * k) < 0.5);
            QVERIFY(qAbs(plate.bedRect.height() - bedOnTileMm.height() * k) < 0.5);
            QVERIFY(qAbs(plate.bedRect.center().x() - plate.tiles.first().rect.center().x())
                    < 0.5);
        }
    }

    void labelsReadOnAnyImage_data()
    {
        QTest::addColumn<QColor>("imageColor");
        QTest::newRow("white") << QColor(Qt::white);
        QTest::newRow("black") << QColor(Qt::black);
        QTest::newRow("mid grey") << QColor(128, 128, 128);
    }

    void labelsReadOnAnyImage()
    {
        // Text sits on a dark box of its own: white text on near-black, whatever is below.
        QFETCH(QColor, imageColor);
        ImageTilerState state;
        state.setImage(filled(1000, 500, imageColor), false);
        state.setDetailLocked(false);
        state.setOverallSizeMm(QSizeF(600, 300));
        state.setManualVerticalSplitsPx({400});
        state.setUseManualSplits(true);
        ImagePreviewWidget w;
        w.setState(&state);
        const QImage shot = render(w);
        const QRectF cell = w.plate().tiles.first().rect;
        int dark = 0;
        int light = 0;
        for (int y = int(cell.center().y()) - 12; y <= int(cell.center().y()) + 12; ++y) {
            for (int x = int(cell.center().x()) - 30; x <= int(cell.center().x()) + 30; ++x) {
                const int grey = qGray(shot.pixel(x, y));
                dark += grey < 100 ? 1 : 0;
                light += grey > 200 ? 1 : 0;
            }
        }
        QVERIFY2(dark > 200, qPrintable(QString::number(dark)));
        QVERIFY2(light > 20, qPrintable(QString::number(light)));
    }

    void followsModelImage()
    {
        ImageTilerState state;
        ImagePreviewWidget w;
        w.setState(&state);
        QCOMPARE(render(w).pixelColor(208, 108), kBase);
        state.setImage(filled(1000, 500, QColor(0, 128, 0)), false);
        QCOMPARE(render(w).pixelColor(24, 24), QColor(0, 128, 0));
        // A new image of the same size replaces the cached picture.
        state.setImage(filled(1000, 500, QColor(0, 0, 128)), false);
        QCOMPARE(render(w).pixelColor(24, 24), QColor(0, 0, 128));

        // Given another model, the first one no longer changes the picture.
        ImageTilerState other;
        w.setState(&other);
        QCOMPARE(render(w).pixelColor(208, 108), kBase);
        state.setImage(filled(1000, 500, Qt::red), false);
        QCOMPARE(render(w).pixelColor(208, 108), kBase);
    }
};

QTEST_MAIN(TestPreview)
#include "tst_preview.moc"
