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
        // Away from any line the image shows through.
        QCOMPARE(shot.pixelColor(100, 60), imageColor);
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

        // Along a row clear of the horizontal line: the two outline edges and two grid lines.
        const QList<int> vertical = lineCentres(markedColumns(shot, 50, 4, 412, Qt::white));
        QCOMPARE(vertical.size(), 4);
        QVERIFY(qAbs(vertical[1] - (8 + 400 / 3)) <= 2);
        QVERIFY(qAbs(vertical[2] - (8 + 800 / 3)) <= 2);
        // One horizontal line at half height.
        QVERIFY(hasColorNear(shot, 60, 108, Qt::black, 2));
        QCOMPARE(shot.pixelColor(60, 60), QColor(Qt::white));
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

    void followsModelImage()
    {
        ImageTilerState state;
        ImagePreviewWidget w;
        w.setState(&state);
        QCOMPARE(render(w).pixelColor(208, 108), kBase);
        state.setImage(filled(1000, 500, QColor(0, 128, 0)), false);
        QCOMPARE(render(w).pixelColor(60, 60), QColor(0, 128, 0));
        // A new image of the same size replaces the cached picture.
        state.setImage(filled(1000, 500, QColor(0, 0, 128)), false);
        QCOMPARE(render(w).pixelColor(60, 60), QColor(0, 0, 128));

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
