#include "export/SeamKeyDiagram.h"
#include "geometry/CutPlan.h"
#include "geometry/GridLayoutRenderer.h"

#include <QtTest>

#include <vector>

using GridLayout::TileInfo;

namespace {

GridLayout::CutSettings grid(int rows, int cols)
{
    GridLayout::CutSettings s;
    s.imageSizePx = QSize(300, 200);
    s.mode = GridLayout::CutMode::ByGridCount;
    s.overallSizeMm = QSizeF(600, 400);
    s.rows = rows;
    s.cols = cols;
    s.detailMm = 2.0;
    return s;
}

QImage white(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

bool isKeyColour(QRgb p)
{
    return qRed(p) > 200 && qGreen(p) > 90 && qGreen(p) < 150 && qBlue(p) < 60;
}

} // namespace

Q_DECLARE_METATYPE(GridLayout::CutSettings)

/// Seam keys on the assembly diagram: a mark across each seam where its key goes, and a
/// legend that counts them; nothing added without keys.
class TestSeamKeyDiagram final : public QObject
{
    Q_OBJECT

private slots:
    // Each mark lies across its seam (between the two tiles' edges in the picture, also where
    // a crop takes a band out), along it inside both tiles, and turned with its seam.
    void marksLieAcrossTheirSeams_data()
    {
        QTest::addColumn<GridLayout::CutSettings>("settings");
        QTest::newRow("grid") << grid(2, 3);
        GridLayout::CutSettings gaps = grid(2, 3);
        gaps.tileSpacingXmm = gaps.tileSpacingYmm = 6;
        QTest::newRow("gaps between tiles") << gaps;
        GridLayout::CutSettings cropped = gaps;
        cropped.destructiveSpacing = true;
        QTest::newRow("spacing cropped from the image") << cropped;
        GridLayout::CutSettings manual = grid(1, 1);
        manual.mode = GridLayout::CutMode::ByPieceSize;
        manual.useManualSplits = true;
        manual.verticalSplitsPx = {70, 200};
        manual.horizontalSplitsPx = {120};
        QTest::newRow("hand-placed lines") << manual;
    }

    void marksLieAcrossTheirSeams()
    {
        QFETCH(GridLayout::CutSettings, settings);
        const GridLayout::CutPlan plan = GridLayout::planCut(settings);
        QVERIFY(plan.ok);
        const SeamKeys::Layout layout =
            SeamKeys::place(SeamKeys::Shape::Butterfly, plan, 4.0);
        QVERIFY(layout.ok && !layout.keys.empty());
        const QList<QPolygonF> marks = SeamKeyDiagram::outlinesPx(layout, plan.tiles);
        QCOMPARE(marks.size(), qsizetype(layout.keys.size()));
        for (size_t i = 0; i < layout.keys.size(); ++i) {
            const SeamKeys::Seam &seam = layout.seams[size_t(layout.keys[i].seam)];
            const QRectF a(plan.tiles[seam.first].sourceRectPx);
            const QRectF b(plan.tiles[seam.second].sourceRectPx);
            const QRectF box = marks[qsizetype(i)].boundingRect();
            const QPointF c = box.center();
            const QString where = QStringLiteral("key %1 on %2 at %3, %4")
                                      .arg(i)
                                      .arg(seam.name)
                                      .arg(c.x())
                                      .arg(c.y());
            if (seam.vertical) {
                QVERIFY2(c.x() >= a.left() + a.width() - 0.5 && c.x() <= b.left() + 0.5,
                         qPrintable(where));
                QVERIFY2(c.y() > std::max(a.top(), b.top())
                             && c.y() < std::min(a.bottom(), b.bottom()),
                         qPrintable(where));
                QVERIFY2(box.width() > box.height(), qPrintable(where)); // long across
            } else {
                QVERIFY2(c.y() >= a.top() + a.height() - 0.5 && c.y() <= b.top() + 0.5,
                         qPrintable(where));
                QVERIFY2(c.x() > std::max(a.left(), b.left())
                             && c.x() < std::min(a.right(), b.right()),
                         qPrintable(where));
                QVERIFY2(box.height() > box.width(), qPrintable(where));
            }
        }
    }

    // The keys are placed in millimetres up from the print's bottom and drawn on a picture
    // whose rows run down: a hole near the top of a seam keeps the keys, and so their marks,
    // away from it.
    void marksKeepClearOfAHoleTheKeysAvoid()
    {
        GridLayout::CutSettings settings = grid(1, 2);
        const GridLayout::CutPlan plan = GridLayout::planCut(settings);
        std::vector<uint16_t> levels(size_t(300 * 200), 1);
        const QRect hole(130, 15, 40, 45); // across the seam at x = 150, near the top
        for (int y = hole.top(); y <= hole.bottom(); ++y)
            for (int x = hole.left(); x <= hole.right(); ++x)
                levels[size_t(y) * 300 + size_t(x)] = 0;
        SeamKeys::ImageRelief relief;
        relief.width = 300;
        relief.height = 200;
        relief.levels = levels.data();
        relief.baseMm = 4.0;
        relief.layerMm = 0.1;
        const SeamKeys::Layout layout =
            SeamKeys::place(SeamKeys::Shape::Straight, plan, 4.0, &relief);
        QVERIFY(layout.ok && !layout.keys.empty());
        const QList<QPolygonF> marks = SeamKeyDiagram::outlinesPx(layout, plan.tiles);
        QCOMPARE(marks.size(), qsizetype(layout.keys.size()));
        for (const QPolygonF &mark : marks)
            QVERIFY(!mark.boundingRect().intersects(QRectF(hole)));
        // Without the relief a key sits where the hole is: the test can tell.
        const QList<QPolygonF> even = SeamKeyDiagram::outlinesPx(
            SeamKeys::place(SeamKeys::Shape::Straight, plan, 4.0), plan.tiles);
        QVERIFY(std::any_of(even.begin(), even.end(), [&](const QPolygonF &mark) {
            return mark.boundingRect().intersects(QRectF(hole));
        }));
    }

    // The diagram with keys: a mark at every key, over the cut lines and under the labels;
    // the legend below counts them and names the key piece; without keys nothing changes.
    void diagramShowsAndCountsTheKeys()
    {
        const GridLayout::CutPlan plan = GridLayout::planCut(grid(2, 3));
        const SeamKeys::Layout layout = SeamKeys::place(SeamKeys::Shape::Butterfly, plan, 4.0);
        const QList<QPolygonF> marks = SeamKeyDiagram::outlinesPx(layout, plan.tiles);
        const QImage image = white(QSize(300, 200));
        // Twice the image's size.
        const QImage plain = GridLayoutRenderer::renderFromTiles(image, plan.tiles, 400, true);
        const QImage marked = GridLayoutRenderer::renderFromTiles(
            image, plan.tiles, 400, true, GridLayoutRenderer::TileLabels::RowColumn, marks);
        QCOMPARE(marked.size(), plain.size());
        for (const QPolygonF &mark : marks) {
            const QPoint at = (mark.boundingRect().center() * 2).toPoint();
            QVERIFY2(isKeyColour(marked.pixel(at)),
                     qPrintable(QStringLiteral("%1, %2").arg(at.x()).arg(at.y())));
        }

        const QImage keyed = SeamKeyDiagram::withLegend(marked, layout, "cat");
        QCOMPARE(keyed.width(), marked.width());
        QVERIFY(keyed.height() > marked.height());
        QCOMPARE(keyed.copy(marked.rect()), marked);
        const QStringList legend = SeamKeyDiagram::legendLines(layout, "cat");
        QVERIFY2(legend.value(0).contains(QString::number(layout.keys.size())),
                 qPrintable(legend.join('\n')));
        QVERIFY2(legend.value(1).contains("cat_" + layout.sizes.front().fileStem()),
                 qPrintable(legend.join('\n')));
        // The legend's mark is drawn too.
        int legendMark = 0;
        for (int y = marked.height(); y < keyed.height(); ++y)
            for (int x = 0; x < 60; ++x)
                legendMark += isKeyColour(keyed.pixel(x, y));
        QVERIFY(legendMark > 10);
    }

    // On small tiles the keys reach under the labels: the labels' text stays on top.
    void labelsStayOverTheMarks()
    {
        GridLayout::CutSettings settings = grid(2, 3);
        settings.overallSizeMm = QSizeF(150, 100); // 50 mm tiles, 24 mm keys
        const GridLayout::CutPlan plan = GridLayout::planCut(settings);
        const SeamKeys::Layout layout = SeamKeys::place(SeamKeys::Shape::Butterfly, plan, 4.0);
        const QImage image = white(QSize(300, 200));
        const QImage plain = GridLayoutRenderer::renderFromTiles(image, plan.tiles, 400, true);
        const QImage marked = GridLayoutRenderer::renderFromTiles(
            image, plan.tiles, 400, true, GridLayoutRenderer::TileLabels::RowColumn,
            SeamKeyDiagram::outlinesPx(layout, plan.tiles));
        const auto nearCut = [&](int x, int y) {
            for (const TileInfo &t : plan.tiles) {
                const QRect r(t.sourceRectPx.topLeft() * 2, t.sourceRectPx.size() * 2);
                if (std::abs(x - r.left()) <= 2 || std::abs(y - r.top()) <= 2)
                    return true;
            }
            return false;
        };
        int text = 0, covered = 0;
        for (int y = 0; y < plain.height(); ++y) {
            for (int x = 0; x < plain.width(); ++x) {
                if (qGray(plain.pixel(x, y)) >= 60 || nearCut(x, y))
                    continue;
                // Anti-aliased text blends with what is under it; the strokes stay dark.
                ++text;
                covered += qGray(marked.pixel(x, y)) >= 100;
            }
        }
        QVERIFY(text > 500);
        QCOMPARE(covered, 0);
        // The keys do reach under the labels' boxes (pale, not white, there).
        int tinted = 0;
        for (int y = 0; y < plain.height(); ++y)
            for (int x = 0; x < plain.width(); ++x)
                tinted += plain.pixel(x, y) != marked.pixel(x, y)
                    && qGray(plain.pixel(x, y)) > 200 && qGray(plain.pixel(x, y)) < 255;
        QVERIFY(tinted > 0);
    }

    void noKeysLeaveTheDiagramAlone_data()
    {
        QTest::addColumn<int>("shape");
        QTest::addColumn<double>("baseMm");
        QTest::addColumn<bool>("checkerboard");
        QTest::newRow("off") << int(SeamKeys::Shape::None) << 4.0 << false;
        QTest::newRow("base too thin") << int(SeamKeys::Shape::Straight) << 0.6 << false;
        QTest::newRow("checkerboard") << int(SeamKeys::Shape::Butterfly) << 4.0 << true;
    }

    void noKeysLeaveTheDiagramAlone()
    {
        QFETCH(int, shape);
        QFETCH(double, baseMm);
        QFETCH(bool, checkerboard);
        GridLayout::CutSettings settings = grid(2, 3);
        if (checkerboard) {
            settings.mode = GridLayout::CutMode::Checkerboard;
            settings.overallSizeMm = QSizeF(50, 50);
            settings.checkerTotalTiles = 4;
        }
        const GridLayout::CutPlan plan = GridLayout::planCut(settings);
        const SeamKeys::Layout layout = SeamKeys::place(SeamKeys::Shape(shape), plan, baseMm);
        QVERIFY(layout.keys.empty());
        QVERIFY(SeamKeyDiagram::outlinesPx(layout, plan.tiles).isEmpty());
        QImage diagram = white(QSize(300, 200));
        diagram.setPixel(10, 10, qRgb(1, 2, 3));
        QCOMPARE(SeamKeyDiagram::withLegend(diagram, layout, "cat"), diagram);
        QVERIFY(SeamKeyDiagram::legendLines(layout, "cat").isEmpty());
    }

    // A key far smaller than a pixel of the diagram still shows its shape.
    void tinyKeysAreDrawnLegibly()
    {
        const QImage image = white(QSize(10000, 5000));
        const QPolygonF key{{1000, 500}, {1004, 500}, {1004, 502}, {1000, 502}};
        const QImage diagram =
            GridLayoutRenderer::renderFromTiles(image, {}, 100, false,
                                                GridLayoutRenderer::TileLabels::RowColumn, {key});
        int left = diagram.width(), right = -1;
        for (int y = 0; y < diagram.height(); ++y)
            for (int x = 0; x < diagram.width(); ++x)
                if (isKeyColour(diagram.pixel(x, y))) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        QVERIFY(right - left + 1 >= GridLayoutRenderer::MinKeyMarkPx - 3);
    }
};

QTEST_MAIN(TestSeamKeyDiagram)
#include "tst_seamkeydiagram.moc"
