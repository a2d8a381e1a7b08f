// The split canvas: its editing model, its geometry and input handling, and its painting.
// Input is driven with real mouse and key events on an 800 x 600 canvas showing a
// 1000 x 500 image (image rectangle (22, 114, 770, 385), scale 0.77).

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QHelpEvent>
#include <QMenu>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTimer>
#include <QToolTip>
#include <QtTest>

#include <memory>

#include "splitter/SplitCanvasWidget.h"
#include "state/ImageTilerState.h"

using Axis = SplitCanvasWidget::Axis;
using IntList = QList<int>;

namespace {

QImage grayImage(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(128, 128, 128));
    return img;
}

// A state with an image and a shown canvas of the example geometry.
struct Fixture
{
    explicit Fixture(int w = 1000, int h = 500, bool show = true)
    {
        state.setImage(grayImage(w, h), false);
        canvas = std::make_unique<SplitCanvasWidget>(&state);
        canvas->resize(800, 600);
        if (show) {
            canvas->show();
            shown = QTest::qWaitForWindowExposed(canvas.get());
        }
    }
    ~Fixture() { canvas.reset(); }

    IntList v() const { return state.manualVerticalSplitsPx(); }
    IntList h() const { return state.manualHorizontalSplitsPx(); }

    ImageTilerState state;
    std::unique_ptr<SplitCanvasWidget> canvas;
    bool shown = false;
};

// A split line runs along column x: no pixel shows the gray image, the white halo and the
// dark dashes both show.
bool lineAlongColumn(const QImage &img, int x, int y0, int y1)
{
    int bright = 0;
    int dark = 0;
    for (int y = y0; y < y1; ++y) {
        const int g = qGray(img.pixel(x, y));
        if (img.pixelColor(x, y) == QColor(128, 128, 128))
            return false;
        bright += g > 200;
        dark += g < 170;
    }
    return bright > 0 && dark > 0;
}

bool isBlueish(QRgb c)
{
    return qBlue(c) > 150 && qRed(c) < 120 && qBlue(c) - qRed(c) > 60;
}

} // namespace

class TestSplitCanvas : public QObject
{
    Q_OBJECT

private:
    // Private operations reached through friendship.
    static void add(SplitCanvasWidget &c, Axis a, int v) { c.addSplit(a, v); }
    static void del(SplitCanvasWidget &c, Axis a, int i) { c.deleteSplit(a, i); }
    static void undo(SplitCanvasWidget &c) { c.undo(); }
    static void redo(SplitCanvasWidget &c) { c.redo(); }
    static QRect imageRect(const SplitCanvasWidget &c) { return c.imageRectOnWidget(); }
    static QRect handle(const SplitCanvasWidget &c, Axis a, int v) { return c.handleRect(a, v); }
    static QRect rulerHandle(const SplitCanvasWidget &c, Axis a, int v)
    {
        return c.rulerHandleRect(a, v);
    }

private slots:
    void init();

    // Editing model
    void mirrorPosition_data();
    void mirrorPosition();
    void addSplit_data();
    void addSplit();
    void deleteSplit_data();
    void deleteSplit();
    void nudge_data();
    void nudge();
    void snapToFreeGap_data();
    void snapToFreeGap();
    void mirrorApplyRemove_data();
    void mirrorApplyRemove();
    void undoRedoHistory();
    void editsWithoutStateDoNothing();

    // Geometry and input
    void geometryOfExample();
    void pressOnImageAddsLine_data();
    void pressOnImageAddsLine();
    void rulerHandleNudges_data();
    void rulerHandleNudges();
    void dragSnapsOnRelease_data();
    void dragSnapsOnRelease();
    void dragMovesMirrorPartner();
    void dragOfLineRemovedByUndoMovesNothing();
    void contextMenuDeletes();
    void contextMenuDismissedChangesNothing();
    void deleteKeyRemovesLineUnderCursor();
    void undoRedoShortcuts();
    void tooltips_data();
    void tooltips();
    void mirrorBoxToggleRecordsOneStep();
    void mirrorBoxesCoverNoHandle_data();
    void mirrorBoxesCoverNoHandle();
    void typedPosition_data();
    void typedPosition();

    // Painting
    void paintsLinesAndHandles();
    void hoverPreviewWithMirror();
    void cellLabelsSitInEveryCell();
    void cellLabelsNeverCutOff_data();
    void cellLabelsNeverCutOff();
    void nullImagePaintsOnlyBackground();
    void gridLayoutImage();
};

void TestSplitCanvas::init()
{
    QCursor::setPos(0, 0);
}

// ---------------------------------------------------------------------------------------------
// Editing model

void TestSplitCanvas::mirrorPosition_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("pos");
    QTest::addColumn<IntList>("expected");

    // Adding with the mirror on shows the clamped mirror position.
    QTest::newRow("even width") << 1000 << 100 << IntList{100, 900};
    QTest::newRow("odd width, same axis") << 1001 << 100 << IntList{100, 900};
    QTest::newRow("odd width, far edge clamps to 0") << 1001 << 1001 << IntList{0, 1001};
    QTest::newRow("on the axis itself") << 1000 << 500 << IntList{500};
    QTest::newRow("odd width, on the axis") << 1001 << 500 << IntList{500};
}

void TestSplitCanvas::mirrorPosition()
{
    QFETCH(int, width);
    QFETCH(int, pos);
    QFETCH(IntList, expected);
    Fixture f(width, 500, false);
    f.state.setManualMirrorVertical(true);
    add(*f.canvas, SplitCanvasWidget::Vertical, pos);
    QCOMPARE(f.v(), expected);
}

void TestSplitCanvas::addSplit_data()
{
    QTest::addColumn<bool>("mirror");
    QTest::addColumn<IntList>("before");
    QTest::addColumn<int>("pos");
    QTest::addColumn<IntList>("after");

    QTest::newRow("mirror on, empty") << true << IntList{} << 100 << IntList{100, 900};
    QTest::newRow("mirror on, own partner") << true << IntList{100, 900} << 500
                                            << IntList{100, 500, 900};
    QTest::newRow("mirror off, sorted in") << false << IntList{700, 100} << 300
                                           << IntList{100, 300, 700};
    QTest::newRow("below 0 clamps") << false << IntList{} << -20 << IntList{0};
    QTest::newRow("beyond width clamps") << false << IntList{} << 5000 << IntList{1000};
    QTest::newRow("duplicate collapses") << false << IntList{100, 100} << 100 << IntList{100};
}

void TestSplitCanvas::addSplit()
{
    QFETCH(bool, mirror);
    QFETCH(IntList, before);
    QFETCH(int, pos);
    QFETCH(IntList, after);
    Fixture f(1000, 500, false);
    f.state.setManualMirrorVertical(mirror);
    f.state.setManualVerticalSplitsPx(before);
    add(*f.canvas, SplitCanvasWidget::Vertical, pos);
    QCOMPARE(f.v(), after);
    QVERIFY(f.h().isEmpty());

    // One undo step per added line.
    undo(*f.canvas);
    QCOMPARE(f.v(), before);
}

void TestSplitCanvas::deleteSplit_data()
{
    QTest::addColumn<bool>("mirror");
    QTest::addColumn<IntList>("before");
    QTest::addColumn<int>("index");
    QTest::addColumn<IntList>("after");

    QTest::newRow("mirror on, pair goes together") << true << IntList{100, 900} << 0 << IntList{};
    QTest::newRow("mirror on, partner before it") << true << IntList{900, 300, 100} << 2
                                                  << IntList{300};
    QTest::newRow("mirror on, line on the axis alone") << true << IntList{100, 500, 900} << 1
                                                       << IntList{100, 900};
    QTest::newRow("mirror off, partner goes too") << false << IntList{100, 900} << 0
                                                  << IntList{};
    QTest::newRow("order of the rest is kept") << false << IntList{700, 100, 300} << 1
                                               << IntList{700, 300};
    QTest::newRow("index past the end") << true << IntList{100, 900} << 2 << IntList{100, 900};
    QTest::newRow("negative index") << true << IntList{100, 900} << -1 << IntList{100, 900};
}

void TestSplitCanvas::deleteSplit()
{
    QFETCH(bool, mirror);
    QFETCH(IntList, before);
    QFETCH(int, index);
    QFETCH(IntList, after);
    Fixture f(1000, 500, false);
    f.state.setManualVerticalSplitsPx(before);
    f.state.setManualMirrorVertical(mirror);
    del(*f.canvas, SplitCanvasWidget::Vertical, index);
    QCOMPARE(f.v(), after);
}

void TestSplitCanvas::nudge_data()
{
    QTest::addColumn<bool>("mirror");
    QTest::addColumn<IntList>("before");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("delta");
    QTest::addColumn<IntList>("after");
    QTest::addColumn<int>("emits");

    QTest::newRow("at 0, cannot go lower") << false << IntList{0} << 0 << -1 << IntList{0} << 0;
    QTest::newRow("at height, cannot go higher") << false << IntList{500} << 0 << 1 << IntList{500}
                                                 << 0;
    QTest::newRow("index out of range") << false << IntList{10, 20} << 5 << 1 << IntList{10, 20}
                                        << 0;
    QTest::newRow("plain") << false << IntList{300, 100} << 1 << 1 << IntList{300, 101} << 1;
    QTest::newRow("mirror partner follows") << true << IntList{100, 400} << 0 << 1
                                            << IntList{101, 399} << 1;
    QTest::newRow("mirror partner listed first") << true << IntList{400, 100} << 1 << -1
                                                 << IntList{401, 99} << 1;
    QTest::newRow("mirror off, partner stays") << false << IntList{100, 400} << 0 << 1
                                               << IntList{101, 400} << 1;
}

void TestSplitCanvas::nudge()
{
    QFETCH(bool, mirror);
    QFETCH(IntList, before);
    QFETCH(int, index);
    QFETCH(int, delta);
    QFETCH(IntList, after);
    QFETCH(int, emits);
    // The horizontal axis of a 500-pixel-high image: mirror axis at 250.
    Fixture f(1000, 500, false);
    f.state.setManualHorizontalSplitsPx(before);
    f.state.setManualMirrorHorizontal(mirror);
    QSignalSpy spy(&f.state, &ImageTilerState::manualSplitsChanged);
    f.canvas->nudgeHorizontal(index, delta);
    QCOMPARE(f.h(), after);
    QCOMPARE(spy.count(), emits);
}

void TestSplitCanvas::snapToFreeGap_data()
{
    QTest::addColumn<int>("v");
    QTest::addColumn<IntList>("others");
    QTest::addColumn<int>("dir");
    QTest::addColumn<int>("expected");

    QTest::newRow("too close above a line") << 103 << IntList{100, 200} << 1 << 104;
    QTest::newRow("free room") << 150 << IntList{100, 200} << 1 << 150;
    QTest::newRow("too close below a line") << 198 << IntList{100, 200} << 1 << 196;
    QTest::newRow("no room, moving forward") << 103 << IntList{100, 106} << 1 << 104;
    QTest::newRow("no room, moving back") << 103 << IntList{100, 106} << -1 << 102;
    QTest::newRow("near the start border") << 2 << IntList{} << 1 << 4;
    QTest::newRow("near the end border") << 999 << IntList{} << 1 << 996;
    QTest::newRow("a line on the border is not a neighbour") << 3 << IntList{0, 1000} << -1 << 4;
}

void TestSplitCanvas::snapToFreeGap()
{
    QFETCH(int, v);
    QFETCH(IntList, others);
    QFETCH(int, dir);
    QFETCH(int, expected);
    QCOMPARE(SplitCanvasWidget::snapToFreeGap(v, others, 4, 0, 1000, dir), expected);
}

void TestSplitCanvas::mirrorApplyRemove_data()
{
    QTest::addColumn<bool>("apply");
    QTest::addColumn<IntList>("before");
    QTest::addColumn<IntList>("after");

    QTest::newRow("apply adds partner") << true << IntList{100} << IntList{100, 900};
    QTest::newRow("apply on symmetric list") << true << IntList{100, 900} << IntList{100, 900};
    QTest::newRow("apply sorts and dedups") << true << IntList{700, 100, 100}
                                            << IntList{100, 300, 700, 900};
    QTest::newRow("apply on empty") << true << IntList{} << IntList{};
    QTest::newRow("remove keeps left of pair") << false << IntList{100, 900} << IntList{100};
    QTest::newRow("remove keeps axis line") << false << IntList{100, 500, 900}
                                            << IntList{100, 500};
    QTest::newRow("remove keeps lone right line") << false << IntList{900} << IntList{900};
}

void TestSplitCanvas::mirrorApplyRemove()
{
    QFETCH(bool, apply);
    QFETCH(IntList, before);
    QFETCH(IntList, after);
    for (Axis axis : {SplitCanvasWidget::Vertical, SplitCanvasWidget::Horizontal}) {
        // Same extent on both axes so one table serves both.
        Fixture f(1000, 1000, false);
        if (axis == SplitCanvasWidget::Vertical)
            f.state.setManualVerticalSplitsPx(before);
        else
            f.state.setManualHorizontalSplitsPx(before);
        if (apply && axis == SplitCanvasWidget::Vertical)
            f.canvas->applyVerticalMirrorNow();
        else if (apply)
            f.canvas->applyHorizontalMirrorNow();
        else if (axis == SplitCanvasWidget::Vertical)
            f.canvas->removeVerticalMirrorsNow();
        else
            f.canvas->removeHorizontalMirrorsNow();
        QCOMPARE(axis == SplitCanvasWidget::Vertical ? f.v() : f.h(), after);
        QVERIFY(!f.state.manualMirrorVertical() && !f.state.manualMirrorHorizontal());
    }
}

void TestSplitCanvas::undoRedoHistory()
{
    Fixture f(1000, 500, false);
    SplitCanvasWidget &c = *f.canvas;

    // Empty stacks: nothing happens.
    QSignalSpy spy(&f.state, &ImageTilerState::manualSplitsChanged);
    undo(c);
    redo(c);
    QCOMPARE(spy.count(), 0);

    add(c, SplitCanvasWidget::Vertical, 100);
    add(c, SplitCanvasWidget::Horizontal, 200);
    add(c, SplitCanvasWidget::Vertical, 300);
    QCOMPARE(f.v(), IntList({100, 300}));

    undo(c);
    QCOMPARE(f.v(), IntList({100}));
    QCOMPARE(f.h(), IntList({200}));
    undo(c);
    QCOMPARE(f.h(), IntList());
    redo(c);
    QCOMPARE(f.h(), IntList({200}));
    redo(c);
    QCOMPARE(f.v(), IntList({100, 300}));
    redo(c); // nothing left to redo
    QCOMPARE(f.v(), IntList({100, 300}));

    // A new edit after undo drops the redo history.
    undo(c);
    add(c, SplitCanvasWidget::Vertical, 700);
    redo(c);
    QCOMPARE(f.v(), IntList({100, 700}));

    // Undo all the way back, then once more: nothing.
    for (int i = 0; i < 4; ++i)
        undo(c);
    QCOMPARE(f.v(), IntList());
    QCOMPARE(f.h(), IntList());
}

void TestSplitCanvas::editsWithoutStateDoNothing()
{
    auto state = std::make_unique<ImageTilerState>();
    state->setImage(grayImage(100, 100), false);
    SplitCanvasWidget canvas(state.get());
    state.reset(); // the guarded pointer now reads null
    add(canvas, SplitCanvasWidget::Vertical, 10);
    del(canvas, SplitCanvasWidget::Vertical, 0);
    canvas.nudgeVertical(0, 1);
    canvas.applyVerticalMirrorNow();
    canvas.removeHorizontalMirrorsNow();
    undo(canvas);
    redo(canvas);
    QVERIFY(imageRect(canvas).isEmpty());
    QVERIFY(canvas.grab().size().isValid());
}

// ---------------------------------------------------------------------------------------------
// Geometry and input

void TestSplitCanvas::geometryOfExample()
{
    Fixture f;
    QVERIFY(f.shown);
    QCOMPARE(imageRect(*f.canvas), QRect(22, 114, 770, 385));
    QCOMPARE(f.canvas->imageToWidget(QPoint(500, 250)), QPoint(407, 307));
    const QPointF img = f.canvas->widgetToImage(QPoint(407, 307));
    QCOMPARE(img.x(), 500.0);
    QVERIFY(qAbs(img.y() - 250.65) < 0.01);
    QCOMPARE(handle(*f.canvas, SplitCanvasWidget::Vertical, 500), QRect(401, 300, 12, 12));
    QCOMPARE(rulerHandle(*f.canvas, SplitCanvasWidget::Vertical, 500), QRect(400, 94, 14, 16));

    // A canvas smaller than its margins still gets a 1 x 1 image area.
    f.canvas->resize(10, 10);
    QVERIFY(imageRect(*f.canvas).width() >= 1 && imageRect(*f.canvas).height() >= 1);
}

void TestSplitCanvas::pressOnImageAddsLine_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<int>("button");
    QTest::addColumn<IntList>("vertical");
    QTest::addColumn<IntList>("horizontal");

    QTest::newRow("centre adds vertical") << QPoint(407, 307) << int(Qt::LeftButton)
                                          << IntList{500} << IntList{};
    QTest::newRow("near left adds horizontal") << QPoint(30, 307) << int(Qt::LeftButton)
                                               << IntList{} << IntList{251};
    QTest::newRow("near top adds vertical") << QPoint(100, 120) << int(Qt::LeftButton)
                                            << IntList{101} << IntList{};
    QTest::newRow("right button adds too") << QPoint(407, 307) << int(Qt::RightButton)
                                           << IntList{500} << IntList{};
    QTest::newRow("margin adds nothing") << QPoint(5, 5) << int(Qt::LeftButton) << IntList{}
                                         << IntList{};
    QTest::newRow("ruler band away from handles") << QPoint(300, 100) << int(Qt::LeftButton)
                                                  << IntList{} << IntList{};
}

void TestSplitCanvas::pressOnImageAddsLine()
{
    QFETCH(QPoint, pos);
    QFETCH(int, button);
    QFETCH(IntList, vertical);
    QFETCH(IntList, horizontal);
    Fixture f;
    QVERIFY(f.shown);
    QTest::mouseMove(f.canvas.get(), pos);
    QTest::mousePress(f.canvas.get(), Qt::MouseButton(button), {}, pos);
    QTest::mouseRelease(f.canvas.get(), Qt::MouseButton(button), {}, pos);
    QCOMPARE(f.v(), vertical);
    QCOMPARE(f.h(), horizontal);
}

void TestSplitCanvas::rulerHandleNudges_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("expected");

    // The ruler handle of the line at 500 is QRect(400, 94, 14, 16), centre x 406.
    QTest::newRow("left half") << QPoint(404, 102) << int(Qt::LeftButton) << 499;
    QTest::newRow("centre") << QPoint(406, 102) << int(Qt::LeftButton) << 501;
    QTest::newRow("right half") << QPoint(407, 102) << int(Qt::LeftButton) << 501;
    QTest::newRow("right button does nothing") << QPoint(404, 102) << int(Qt::RightButton) << 500;
}

void TestSplitCanvas::rulerHandleNudges()
{
    QFETCH(QPoint, pos);
    QFETCH(int, button);
    QFETCH(int, expected);
    Fixture f;
    QVERIFY(f.shown);
    f.state.setManualVerticalSplitsPx({500});
    QTest::mouseClick(f.canvas.get(), Qt::MouseButton(button), {}, pos);
    QCOMPARE(f.v(), IntList{expected});

    // Each nudge is one undo step.
    QTest::keyClick(f.canvas.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f.v(), IntList{500});
}

void TestSplitCanvas::dragSnapsOnRelease_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("toX");
    QTest::addColumn<IntList>("expected");

    // Lines [300, 500]; the line at 500 (widget x 407) is dragged. Image x = widget x / 0.77.
    QTest::newRow("free spot") << int(Qt::LeftButton) << 330 << IntList{300, 400};
    QTest::newRow("next to another line") << int(Qt::LeftButton) << 255 << IntList{300, 304};
    QTest::newRow("onto the border") << int(Qt::LeftButton) << 790 << IntList{300, 996};
    QTest::newRow("middle button drags too") << int(Qt::MiddleButton) << 330
                                             << IntList{300, 400};
}

void TestSplitCanvas::dragSnapsOnRelease()
{
    QFETCH(int, button);
    QFETCH(int, toX);
    QFETCH(IntList, expected);
    Fixture f;
    QVERIFY(f.shown);
    f.state.setManualVerticalSplitsPx({300, 500});
    const QPoint grip(407, 306);
    const auto b = Qt::MouseButton(button);
    QTest::mouseMove(f.canvas.get(), grip);
    QTest::mousePress(f.canvas.get(), b, {}, grip);
    for (int x = 407; x != toX;) {
        x += std::clamp(toX - x, -10, 10);
        QTest::mouseMove(f.canvas.get(), QPoint(x, 306));
    }
    QTest::mouseRelease(f.canvas.get(), b, {}, QPoint(toX, 306));
    QCOMPARE(f.v(), expected);

    // The whole drag is one undo step.
    QTest::keyClick(f.canvas.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f.v(), IntList({300, 500}));
}

void TestSplitCanvas::dragMovesMirrorPartner()
{
    Fixture f;
    QVERIFY(f.shown);
    f.state.setManualMirrorVertical(true);
    f.state.setManualVerticalSplitsPx({100, 900});
    // Handle of the line at 100: centre (22 + 77, 306).
    const QPoint grip(99, 306);
    QTest::mouseMove(f.canvas.get(), grip);
    QTest::mousePress(f.canvas.get(), Qt::LeftButton, {}, grip);
    QTest::mouseMove(f.canvas.get(), QPoint(120, 306));
    QTest::mouseMove(f.canvas.get(), QPoint(176, 306)); // image x 200
    QCOMPARE(f.v(), IntList({200, 800}));
    QTest::mouseRelease(f.canvas.get(), Qt::LeftButton, {}, QPoint(176, 306));
    QCOMPARE(f.v(), IntList({200, 800}));

    // Released next to the border, the partner snaps away from the other border.
    QTest::mouseMove(f.canvas.get(), QPoint(176, 306));
    QTest::mousePress(f.canvas.get(), Qt::LeftButton, {}, QPoint(176, 306));
    QTest::mouseMove(f.canvas.get(), QPoint(100, 306));
    QTest::mouseMove(f.canvas.get(), QPoint(23, 306)); // image x 1
    QCOMPARE(f.v(), IntList({1, 999}));
    QTest::mouseRelease(f.canvas.get(), Qt::LeftButton, {}, QPoint(23, 306));
    QCOMPARE(f.v(), IntList({4, 996}));
}

void TestSplitCanvas::dragOfLineRemovedByUndoMovesNothing()
{
    Fixture f;
    QVERIFY(f.shown);
    QTest::mouseMove(f.canvas.get(), QPoint(407, 307));
    QTest::mouseClick(f.canvas.get(), Qt::LeftButton, {}, QPoint(407, 307));
    QCOMPARE(f.v(), IntList{500});

    QTest::mousePress(f.canvas.get(), Qt::LeftButton, {}, QPoint(407, 306));
    undo(*f.canvas); // back to before the press
    undo(*f.canvas); // and before the add: the dragged line is gone
    QCOMPARE(f.v(), IntList());
    QTest::mouseMove(f.canvas.get(), QPoint(500, 306));
    QTest::mouseRelease(f.canvas.get(), Qt::LeftButton, {}, QPoint(500, 306));
    QCOMPARE(f.v(), IntList());

    // The drag has ended: the next press adds a line again. (The pointer goes by a
    // neighbouring point so that the platform does not drop the move as a repeat.)
    QTest::mouseMove(f.canvas.get(), QPoint(406, 307));
    QTest::mouseMove(f.canvas.get(), QPoint(407, 307));
    QTest::mouseClick(f.canvas.get(), Qt::LeftButton, {}, QPoint(407, 307));
    QCOMPARE(f.v(), IntList{500});
}

namespace {

// Acts on the context menu once it is open: chooses "Delete Line" or dismisses it.
void actOnPopup(bool choose, bool *seen)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, choose, seen] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        *seen = true;
        QAction *deleteAction = nullptr;
        for (QAction *action : menu->actions()) {
            if (action->text() == "Delete Line")
                deleteAction = action;
        }
        if (choose && deleteAction) {
            menu->setActiveAction(deleteAction);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            QTest::keyClick(menu, Qt::Key_Escape);
        }
        timer->deleteLater();
    });
    timer->start();
}

} // namespace

void TestSplitCanvas::contextMenuDeletes()
{
    Fixture f;
    QVERIFY(f.shown);
    f.state.setManualVerticalSplitsPx({100, 500});
    bool seen = false;
    actOnPopup(true, &seen);
    QTest::mousePress(f.canvas.get(), Qt::RightButton, {}, QPoint(407, 306));
    QTest::mouseRelease(f.canvas.get(), Qt::RightButton, {}, QPoint(407, 306));
    QVERIFY(seen);
    QCOMPARE(f.v(), IntList{100});

    undo(*f.canvas);
    QCOMPARE(f.v(), IntList({100, 500}));
}

void TestSplitCanvas::contextMenuDismissedChangesNothing()
{
    Fixture f;
    QVERIFY(f.shown);
    add(*f.canvas, SplitCanvasWidget::Vertical, 500);
    bool seen = false;
    actOnPopup(false, &seen);
    QTest::mousePress(f.canvas.get(), Qt::RightButton, {}, QPoint(407, 306));
    QTest::mouseRelease(f.canvas.get(), Qt::RightButton, {}, QPoint(407, 306));
    QVERIFY(seen);
    QCOMPARE(f.v(), IntList{500});

    // No step was recorded: one undo takes back the add.
    undo(*f.canvas);
    QCOMPARE(f.v(), IntList());
}

void TestSplitCanvas::deleteKeyRemovesLineUnderCursor()
{
    Fixture f;
    QVERIFY(f.shown);
    f.state.setManualVerticalSplitsPx({100, 500});
    f.state.setManualHorizontalSplitsPx({100});

    // Cursor away from every handle: nothing.
    QCursor::setPos(f.canvas->mapToGlobal(QPoint(600, 200)));
    QTest::keyClick(f.canvas.get(), Qt::Key_Delete);
    QCOMPARE(f.v(), IntList({100, 500}));

    QCursor::setPos(f.canvas->mapToGlobal(QPoint(407, 306)));
    QTest::keyClick(f.canvas.get(), Qt::Key_Backspace);
    QCOMPARE(f.v(), IntList{100});

    // Handle of the horizontal line at y 100: centre (407, 114 + 77).
    QCursor::setPos(f.canvas->mapToGlobal(QPoint(407, 191)));
    QTest::keyClick(f.canvas.get(), Qt::Key_Delete);
    QCOMPARE(f.h(), IntList());

    // A deletion by key can be taken back like any other edit.
    QTest::keyClick(f.canvas.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f.h(), IntList{100});
    QTest::keyClick(f.canvas.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f.v(), IntList({100, 500}));
}

void TestSplitCanvas::undoRedoShortcuts()
{
    Fixture f;
    QVERIFY(f.shown);
    add(*f.canvas, SplitCanvasWidget::Vertical, 100);
    add(*f.canvas, SplitCanvasWidget::Vertical, 200);

    QTest::keyClick(f.canvas.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f.v(), IntList{100});
    QTest::keyClick(f.canvas.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f.v(), IntList());
    QTest::keyClick(f.canvas.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(f.v(), IntList{100});
    QTest::keyClick(f.canvas.get(), Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(f.v(), IntList({100, 200}));
    // With Shift, Z never undoes.
    QTest::keyClick(f.canvas.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(f.v(), IntList({100, 200}));
    // Without Control, Z is just a key.
    QTest::keyClick(f.canvas.get(), Qt::Key_Z);
    QCOMPARE(f.v(), IntList({100, 200}));
}

void TestSplitCanvas::tooltips_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<QString>("text");

    // Image rectangle (22, 114, 770, 385); a vertical line at 500 and a horizontal one at 100.
    QTest::newRow("near top") << QPoint(122, 124) << "Click to add a vertical split line";
    QTest::newRow("near left") << QPoint(32, 250) << "Click to add a horizontal split line";
    QTest::newRow("near both")
        << QPoint(32, 124) << "Move lines by dragging handles\nRight-click a handle for Delete";
    QTest::newRow("inside") << QPoint(600, 400)
                            << "Move lines by dragging handles\nRight-click a handle for Delete";
    QTest::newRow("vertical handle")
        << QPoint(407, 306) << "Vertical line handle\nDrag to move\nRight-click for menu (Delete)";
    QTest::newRow("horizontal handle")
        << QPoint(407, 191)
        << "Horizontal line handle\nDrag to move\nRight-click for menu (Delete)";
    QTest::newRow("top ruler handle")
        << QPoint(404, 102) << "Top ruler handle\nClick left/right half to nudge line by 1 px";
    QTest::newRow("left ruler handle")
        << QPoint(11, 191) << "Left ruler handle\nClick top/bottom half to nudge line by 1 px";
    QTest::newRow("margin hides") << QPoint(5, 5) << QString();
}

void TestSplitCanvas::tooltips()
{
    QFETCH(QPoint, pos);
    QFETCH(QString, text);
    Fixture f;
    QVERIFY(f.shown);
    f.state.setManualVerticalSplitsPx({500});
    f.state.setManualHorizontalSplitsPx({100});
    QToolTip::showText(f.canvas->mapToGlobal(QPoint(700, 500)), "stale", f.canvas.get());

    QHelpEvent help(QEvent::ToolTip, pos, f.canvas->mapToGlobal(pos));
    QVERIFY(QApplication::sendEvent(f.canvas.get(), &help));
    if (text.isEmpty())
        QTRY_VERIFY(!QToolTip::isVisible());
    else
        QCOMPARE(QToolTip::text(), text);
    QToolTip::hideText();
}

void TestSplitCanvas::mirrorBoxToggleRecordsOneStep()
{
    Fixture f(1000, 1000);
    QVERIFY(f.shown);
    f.state.setManualHorizontalSplitsPx({100});
    auto *topBottom = new QCheckBox("Vertical Mirror (top-bottom)");
    auto *leftRight = new QCheckBox("Horizontal Mirror (left-right)");
    f.canvas->setMirrorCheckBoxes(topBottom, leftRight);

    // Adopted, and set from the state without recording a step.
    QCOMPARE(topBottom->parentWidget(), f.canvas.get());
    QCOMPARE(leftRight->parentWidget(), f.canvas.get());
    QVERIFY(!topBottom->isChecked());
    QVERIFY(!leftRight->isChecked());
    QCOMPARE(topBottom->palette().color(QPalette::Inactive, QPalette::WindowText),
             QColor(Qt::black));

    // The boxes stand below the image, laid out without a paint pass.
    QVERIFY(topBottom->isVisible() && leftRight->isVisible());
    QVERIFY(topBottom->geometry().top() > imageRect(*f.canvas).bottom());
    QVERIFY(leftRight->geometry().top() > imageRect(*f.canvas).bottom());

    QTest::mouseClick(topBottom, Qt::LeftButton);
    QVERIFY(f.state.manualMirrorHorizontal());
    QCOMPARE(f.h(), IntList({100, 900}));

    undo(*f.canvas);
    QCOMPARE(f.h(), IntList{100});
    QVERIFY(topBottom->isChecked());
    undo(*f.canvas); // nothing older
    QCOMPARE(f.h(), IntList{100});

    // Switching off removes the mirrored partners again.
    f.state.setManualHorizontalSplitsPx({100, 900});
    QTest::mouseClick(topBottom, Qt::LeftButton);
    QVERIFY(!f.state.manualMirrorHorizontal());
    QCOMPARE(f.h(), IntList{100});
}

void TestSplitCanvas::mirrorBoxesCoverNoHandle_data()
{
    QTest::addColumn<QSize>("canvasSize");
    QTest::addColumn<QSize>("imageSize");

    QTest::newRow("landscape, wide canvas") << QSize(800, 600) << QSize(1000, 500);
    QTest::newRow("tall portrait, wide canvas") << QSize(800, 600) << QSize(300, 1200);
    QTest::newRow("narrow canvas, boxes stacked") << QSize(260, 500) << QSize(300, 1200);
}

void TestSplitCanvas::mirrorBoxesCoverNoHandle()
{
    QFETCH(QSize, canvasSize);
    QFETCH(QSize, imageSize);
    Fixture f(imageSize.width(), imageSize.height());
    QVERIFY(f.shown);
    auto *topBottom = new QCheckBox("Vertical Mirror (top-bottom)");
    auto *leftRight = new QCheckBox("Horizontal Mirror (left-right)");
    f.canvas->setMirrorCheckBoxes(topBottom, leftRight);
    f.canvas->resize(canvasSize);

    // A line every 10 pixels on both axes: no handle, ruler handle or image pixel lies under
    // a box, the boxes do not overlap and stay whole inside the canvas.
    IntList v, h;
    for (int x = 0; x <= imageSize.width(); x += 10)
        v.append(x);
    for (int y = 0; y <= imageSize.height(); y += 10)
        h.append(y);
    f.state.setManualVerticalSplitsPx(v);
    f.state.setManualHorizontalSplitsPx(h);
    const QRect r = imageRect(*f.canvas);
    const QRect boxes[] = {topBottom->geometry(), leftRight->geometry()};
    QVERIFY(!boxes[0].intersects(boxes[1]));
    for (const QRect &box : boxes) {
        QVERIFY(f.canvas->rect().contains(box));
        QVERIFY(!box.intersects(r));
        for (int x : v) {
            QVERIFY(!box.intersects(handle(*f.canvas, SplitCanvasWidget::Vertical, x)));
            QVERIFY(!box.intersects(rulerHandle(*f.canvas, SplitCanvasWidget::Vertical, x)));
        }
        for (int y : h) {
            QVERIFY(!box.intersects(handle(*f.canvas, SplitCanvasWidget::Horizontal, y)));
            QVERIFY(!box.intersects(rulerHandle(*f.canvas, SplitCanvasWidget::Horizontal, y)));
        }
    }
    // The canvas asks for no less room than that.
    QVERIFY(f.canvas->minimumSizeHint().width() <= canvasSize.width());
}

void TestSplitCanvas::typedPosition_data()
{
    QTest::addColumn<bool>("mirror");
    QTest::addColumn<QPoint>("grip");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("finish");
    QTest::addColumn<IntList>("after");

    // Lines [100, 900] on the 1000-wide image; the handle of 100 is at (99, 306), its ruler
    // handle at (99, 102).
    QTest::newRow("handle, Enter") << false << QPoint(99, 306) << "250" << int(Qt::Key_Return)
                                   << IntList({250, 900});
    QTest::newRow("ruler handle, Enter") << false << QPoint(99, 102) << "250"
                                         << int(Qt::Key_Enter) << IntList({250, 900});
    QTest::newRow("mirror partner follows") << true << QPoint(99, 306) << "250"
                                            << int(Qt::Key_Return) << IntList({250, 750});
    QTest::newRow("onto the image edge") << false << QPoint(99, 306) << "1000"
                                             << int(Qt::Key_Return) << IntList({1000, 900});
    QTest::newRow("Escape applies nothing") << false << QPoint(99, 306) << "250"
                                            << int(Qt::Key_Escape) << IntList({100, 900});
}

void TestSplitCanvas::typedPosition()
{
    QFETCH(bool, mirror);
    QFETCH(QPoint, grip);
    QFETCH(QString, typed);
    QFETCH(int, finish);
    QFETCH(IntList, after);
    Fixture f;
    QVERIFY(f.shown);
    f.state.setManualVerticalSplitsPx({100, 900});
    f.state.setManualMirrorVertical(mirror);

    QTest::mouseMove(f.canvas.get(), grip);
    QTest::mouseDClick(f.canvas.get(), Qt::LeftButton, {}, grip);
    QTest::mouseRelease(f.canvas.get(), Qt::LeftButton, {}, grip); // QTest leaves it held
    auto *edit = f.canvas->findChild<QSpinBox *>("positionEdit");
    QVERIFY(edit && edit->isVisible());
    QCOMPARE(edit->value(), 100);
    QCOMPARE(edit->maximum(), 1000);
    QVERIFY(!edit->geometry().intersects(handle(*f.canvas, SplitCanvasWidget::Vertical, 100)));
    edit->selectAll();
    QTest::keyClicks(edit, typed);
    QTest::keyClick(edit, Qt::Key(finish));
    QVERIFY(!edit->isVisible());
    QCOMPARE(f.v(), after);

    // Typing is one step of its own: one undo takes it back, the lines stay as they were.
    if (after != IntList({100, 900})) {
        QTest::keyClick(f.canvas.get(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(f.v(), IntList({100, 900}));
    }
}

// ---------------------------------------------------------------------------------------------
// Painting

void TestSplitCanvas::paintsLinesAndHandles()
{
    Fixture f;
    QVERIFY(f.shown);
    f.state.setManualVerticalSplitsPx({0, 300});
    const QImage img = f.canvas->grab().toImage();

    // Gray image inside R, a white halo along the line at 300 (widget x 253), ruler fill above.
    QCOMPARE(img.pixelColor(600, 200), QColor(128, 128, 128));
    QVERIFY(lineAlongColumn(img, 253, 130, 280));
    QVERIFY(!lineAlongColumn(img, 300, 130, 280));
    QCOMPARE(img.pixelColor(600, 100), QColor(245, 245, 245));

    // Handle of the line at 300: white square with a black core.
    QCOMPARE(qGray(img.pixel(253, 306)), 0);
    QCOMPARE(qGray(img.pixel(248, 306)), 255);
    QCOMPARE(qGray(img.pixel(257, 306)), 255);

    // The line on the left edge still has its handle (centre x 22).
    QCOMPARE(qGray(img.pixel(22, 306)), 0);
    QCOMPARE(qGray(img.pixel(17, 306)), 255);
}

void TestSplitCanvas::hoverPreviewWithMirror()
{
    Fixture f;
    QVERIFY(f.shown);
    f.state.setManualMirrorVertical(true);
    // Widget x 99 is image x 100, and close to the top border: a vertical preview line.
    QTest::mouseMove(f.canvas.get(), QPoint(99, 130));

    const auto blueRows = [&](int x) {
        const QImage img = f.canvas->grab().toImage();
        int n = 0;
        for (int y = 140; y < 480; ++y)
            n += isBlueish(img.pixel(x, y));
        return n;
    };
    QVERIFY(blueRows(99) > 30);
    QVERIFY(blueRows(715) > 30); // mirror at 900
    QCOMPARE(blueRows(400), 0);

    // Over a handle, no preview.
    f.state.setManualHorizontalSplitsPx({250});
    QTest::mouseMove(f.canvas.get(), QPoint(407, 307));
    QCOMPARE(blueRows(99) + blueRows(715) + blueRows(407), 0);
}

void TestSplitCanvas::cellLabelsSitInEveryCell()
{
    Fixture f;
    QVERIFY(f.shown);
    f.state.setManualVerticalSplitsPx({500});
    const QImage img = f.canvas->grab().toImage();
    // Each half of the image carries a white label box at its centre; the old centre of the
    // whole image now holds the line, not a label.
    const auto whiteNear = [&](int x, int y) {
        int n = 0;
        for (int dx = -20; dx <= 20; ++dx)
            n += img.pixelColor(x + dx, y - 12) == QColor(Qt::white);
        return n;
    };
    QVERIFY(whiteNear(215, 307) > 10);
    QVERIFY(whiteNear(600, 307) > 10);
}

void TestSplitCanvas::cellLabelsNeverCutOff_data()
{
    QTest::addColumn<int>("cellPx");
    QTest::addColumn<bool>("labelled");

    // Cells of the 1000 x 500 image between lines at 400 and 400 + cellPx (scale 0.77).
    QTest::newRow("too narrow for any label") << 16 << false;
    QTest::newRow("medium") << 120 << true;
    QTest::newRow("wide") << 300 << true;
}

void TestSplitCanvas::cellLabelsNeverCutOff()
{
    QFETCH(int, cellPx);
    QFETCH(bool, labelled);
    Fixture f;
    QVERIFY(f.shown);
    f.state.setManualVerticalSplitsPx({400, 400 + cellPx});
    const QImage img = f.canvas->grab().toImage();
    const int left = 22 + qRound(400 * 0.77);
    const int right = 22 + qRound((400 + cellPx) * 0.77);
    // Along the row just above the cell's centre: a label box, when there is one, is white
    // and stands clear of both cell edges (a box cut to the cell would reach them).
    int white = 0;
    for (int x = left + 3; x <= right - 3; ++x)
        white += img.pixelColor(x, 300) == QColor(Qt::white);
    QCOMPARE(white > 0, labelled);
    QVERIFY(img.pixelColor(left + 3, 300) != QColor(Qt::white));
    QVERIFY(img.pixelColor(right - 3, 300) != QColor(Qt::white));
}

void TestSplitCanvas::nullImagePaintsOnlyBackground()
{
    ImageTilerState state;
    SplitCanvasWidget canvas(&state);
    auto *a = new QCheckBox("a");
    auto *b = new QCheckBox("b");
    canvas.setMirrorCheckBoxes(a, b);
    canvas.resize(300, 200);
    canvas.show();
    QVERIFY(QTest::qWaitForWindowExposed(&canvas));
    const QImage img = canvas.grab().toImage();
    const QColor bg = canvas.palette().color(QPalette::Window);
    for (const QPoint &pt : {QPoint(5, 5), QPoint(150, 100), QPoint(290, 190)})
        QCOMPARE(img.pixelColor(pt), bg);
    QVERIFY(!a->isVisible() && !b->isVisible());

    // Presses do nothing without an image.
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(150, 100));
    QVERIFY(state.manualVerticalSplitsPx().isEmpty());
    QVERIFY(state.manualHorizontalSplitsPx().isEmpty());
}

void TestSplitCanvas::gridLayoutImage()
{
    Fixture f(1000, 500, false);
    f.state.setManualVerticalSplitsPx({500});
    const QImage img = f.canvas->renderGridLayoutImage(250);
    QCOMPARE(img.size(), QSize(500, 250));
    QVERIFY(lineAlongColumn(img, 250, 5, 90));
    QCOMPARE(img.pixelColor(100, 20), QColor(128, 128, 128));

    QCOMPARE(f.canvas->renderGridLayoutImage(0).size(), QSize(1000, 500));

    ImageTilerState empty;
    SplitCanvasWidget canvas(&empty);
    QVERIFY(canvas.renderGridLayoutImage(100).isNull());
}

QTEST_MAIN(TestSplitCanvas)
#include "tst_splitcanvas.moc"
