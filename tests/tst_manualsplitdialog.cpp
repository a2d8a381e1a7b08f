// The manual split dialog: its first-show sizing, its parts, the mirror boxes kept in step
// with the state, and what OK and Cancel leave behind.

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

#include "dialog/ImageTilerDialog.h"

#include "splitter/ManualSplitDialog.h"
#include "splitter/SplitCanvasWidget.h"
#include "geometry/CountText.h"
#include "state/ImageTilerState.h"

using IntList = QList<int>;

namespace {

void giveGrayImage(ImageTilerState &state, int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::gray);
    state.setImage(img, false);
}

} // namespace

class TestManualSplitDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void sizing_data();
    void sizing();
    void parts();
    void firstShowFitsCanvasToImage();
    void laterShowKeepsSize();
    void withoutState();
    void mirrorBoxTouchesOnlyItsOwnAxis();
    void undoPastMirrorLeavesNoStaleFlag();
    void flagChangedElsewhereMovesBoxes();
    void mirrorSlots();
    void okAndCancel_data();
    void okAndCancel();
    void tilingDialogOpensEditor_data();
    void tilingDialogOpensEditor();
};

void TestManualSplitDialog::sizing_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QRect>("expected");

    QTest::addColumn<QRect>("available");

    // Boxes 200 x 24 and 210 x 24 in one row below the image: bottom reserve 24 + 16.
    const QRect desktop(0, 0, 1920, 1040);
    QTest::newRow("large image scaled down")
        << QSize(4000, 2000) << QRect(96, 39, 1726, 960) << desktop;
    QTest::newRow("small image never above 1:1")
        << QSize(100, 50) << QRect(730, 432, 458, 174) << desktop;
    QTest::newRow("no image sizes as 1920x1080")
        << QSize() << QRect(189, 39, 1540, 960) << desktop;
    // A 1600 x 1000 screen at a scale factor of 2: the canvas stays as wide as the row of
    // boxes, the image is centred in it, and everything fits the screen.
    QTest::newRow("tall portrait image, half-size screen")
        << QSize(1000, 3000) << QRect(170, 39, 458, 420) << QRect(0, 0, 800, 500);
}

void TestManualSplitDialog::sizing()
{
    QFETCH(QSize, image);
    QFETCH(QRect, expected);
    QFETCH(QRect, available);
    ManualSplitDialog::SizingMetrics m;
    m.availableGeometry = available;
    m.imageSize = image;
    m.topBottomHint = QSize(200, 24);
    m.leftRightHint = QSize(210, 24);
    m.buttonHeight = 30;
    m.margins = QMargins(12, 12, 12, 12);
    m.spacing = 8;
    QCOMPARE(ManualSplitDialog::geometryForImage(m), expected);

    const QRect g = available.adjusted(40, 40, -40, -40);
    QVERIFY(expected.width() <= g.width() && expected.height() <= g.height());

    // A tiny screen still gives a usable, positive size.
    m.availableGeometry = QRect(0, 0, 100, 80);
    const QRect tiny = ManualSplitDialog::geometryForImage(m);
    QVERIFY(tiny.width() > 0 && tiny.height() > 0);
}

void TestManualSplitDialog::parts()
{
    ImageTilerState state;
    ManualSplitDialog dialog(&state);
    QCOMPARE(dialog.objectName(), QStringLiteral("ManualSplitDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Manual Split"));
    QVERIFY(dialog.isModal());
    QVERIFY(dialog.isSizeGripEnabled());

    auto *canvas = dialog.findChild<SplitCanvasWidget *>("canvas");
    auto *topBottom = dialog.findChild<QCheckBox *>("topBottomBox");
    auto *leftRight = dialog.findChild<QCheckBox *>("leftRightBox");
    auto *buttons = dialog.findChild<QDialogButtonBox *>("buttons");
    QVERIFY(canvas && topBottom && leftRight && buttons);
    QCOMPARE(topBottom->text(), QStringLiteral("Vertical Mirror (top-bottom)"));
    QCOMPARE(leftRight->text(), QStringLiteral("Horizontal Mirror (left-right)"));
    QCOMPARE(topBottom->toolTip(),
             QStringLiteral("Mirror across the X-axis (affects horizontal lines)"));
    QCOMPARE(leftRight->toolTip(),
             QStringLiteral("Mirror across the Y-axis (affects vertical lines)"));
    QCOMPARE(topBottom->parentWidget(), canvas);
    QCOMPARE(leftRight->parentWidget(), canvas);
    QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
}

void TestManualSplitDialog::firstShowFitsCanvasToImage()
{
    // The offscreen screen is 800 x 600: a 1000 x 500 image is scaled down to fit.
    ImageTilerState state;
    giveGrayImage(state, 1000, 500);
    ManualSplitDialog dialog(&state);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    const QRect avail = dialog.screen()->availableGeometry().adjusted(40, 40, -40, -40);
    QVERIFY(dialog.width() <= avail.width() && dialog.height() <= avail.height());
    QVERIFY(qAbs(dialog.geometry().center().x() - avail.center().x()) <= 1);

    // The canvas holds the image area plus its margins and rulers, in the image's aspect.
    auto *canvas = dialog.findChild<SplitCanvasWidget *>("canvas");
    auto *topBottom = dialog.findChild<QCheckBox *>("topBottomBox");
    auto *leftRight = dialog.findChild<QCheckBox *>("leftRightBox");
    const int w = canvas->width() - 22 - 8;
    const int h = canvas->height()
        - SplitCanvasWidget::bottomReserve(canvas->width(), topBottom->sizeHint(),
                                           leftRight->sizeHint())
        - 22;
    QVERIFY2(qAbs(w - 2 * h) <= 2, qPrintable(QStringLiteral("%1 x %2").arg(w).arg(h)));
}

void TestManualSplitDialog::laterShowKeepsSize()
{
    ImageTilerState state;
    ManualSplitDialog dialog(&state);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.hide();
    dialog.resize(500, 400);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.size(), QSize(500, 400));
}

void TestManualSplitDialog::withoutState()
{
    ManualSplitDialog dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *topBottom = dialog.findChild<QCheckBox *>("topBottomBox");
    auto *leftRight = dialog.findChild<QCheckBox *>("leftRightBox");
    QVERIFY(topBottom->isChecked() && leftRight->isChecked());
    dialog.findChild<SplitCanvasWidget *>("canvas")->grab();
    QVERIFY(!topBottom->isVisible() && !leftRight->isVisible());
    QTest::mouseClick(topBottom, Qt::LeftButton); // hidden and unconnected: nothing breaks
}

void TestManualSplitDialog::mirrorBoxTouchesOnlyItsOwnAxis()
{
    ImageTilerState state;
    giveGrayImage(state, 1000, 1000);
    state.setManualHorizontalSplitsPx({100});
    state.setManualVerticalSplitsPx({100, 900}); // a hand-placed pair, mirror off
    ManualSplitDialog dialog(&state);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *canvas = dialog.findChild<SplitCanvasWidget *>("canvas");
    auto *topBottom = dialog.findChild<QCheckBox *>("topBottomBox");
    auto *leftRight = dialog.findChild<QCheckBox *>("leftRightBox");
    QVERIFY(!topBottom->isChecked());
    canvas->grab(); // places and shows the floating boxes

    QTest::mouseClick(topBottom, Qt::LeftButton);
    QVERIFY(state.manualMirrorHorizontal());
    QVERIFY(topBottom->isChecked());
    QCOMPARE(state.manualHorizontalSplitsPx(), IntList({100, 900}));
    QCOMPARE(state.manualVerticalSplitsPx(), IntList({100, 900}));
    QVERIFY(!state.manualMirrorVertical() && !leftRight->isChecked());

    // Undo brings back the lines and the box with its flag; redo both again.
    canvas->setFocus();
    QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(state.manualHorizontalSplitsPx(), IntList({100}));
    QCOMPARE(state.manualVerticalSplitsPx(), IntList({100, 900}));
    QVERIFY(!state.manualMirrorHorizontal());
    QVERIFY(!topBottom->isChecked());
    QTest::keyClick(canvas, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(state.manualHorizontalSplitsPx(), IntList({100, 900}));
    QVERIFY(state.manualMirrorHorizontal());
    QVERIFY(topBottom->isChecked());
}

// Undoing past a mirror and then adding a line: the state keeps no mirror flag that the lines
// do not follow (a project saved then reads back as it looked).
void TestManualSplitDialog::undoPastMirrorLeavesNoStaleFlag()
{
    ImageTilerState state;
    giveGrayImage(state, 360, 240);
    state.setManualVerticalSplitsPx({150});
    ManualSplitDialog dialog(&state);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *canvas = dialog.findChild<SplitCanvasWidget *>("canvas");
    auto *leftRight = dialog.findChild<QCheckBox *>("leftRightBox");
    canvas->grab();

    QTest::mouseClick(leftRight, Qt::LeftButton);
    QCOMPARE(state.manualVerticalSplitsPx(), IntList({150, 210}));
    canvas->setFocus();
    QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(state.manualVerticalSplitsPx(), IntList({150}));
    QVERIFY(!state.manualMirrorVertical());
    QVERIFY(!leftRight->isChecked());
    const QJsonObject data = state.toJson().value("data").toObject();
    QCOMPARE(data.value("manualMirrorVertical"), QJsonValue(false));
}

void TestManualSplitDialog::flagChangedElsewhereMovesBoxes()
{
    ImageTilerState state;
    giveGrayImage(state, 1000, 1000);
    state.setManualVerticalSplitsPx({100});
    ManualSplitDialog dialog(&state);
    auto *leftRight = dialog.findChild<QCheckBox *>("leftRightBox");
    QSignalSpy toggled(leftRight, &QCheckBox::toggled);

    state.setManualMirrorVertical(true);
    QVERIFY(leftRight->isChecked());
    QCOMPARE(toggled.count(), 0); // moved silently, no handler ran
    QCOMPARE(state.manualVerticalSplitsPx(), IntList({100, 900}));

    state.setManualMirrorVertical(false);
    QVERIFY(!leftRight->isChecked());
    QCOMPARE(state.manualVerticalSplitsPx(), IntList({100}));

    // The other axis is left alone.
    state.setManualHorizontalSplitsPx({100, 900});
    state.setManualMirrorVertical(true);
    QCOMPARE(state.manualHorizontalSplitsPx(), IntList({100, 900}));
}

void TestManualSplitDialog::mirrorSlots()
{
    ImageTilerState state;
    giveGrayImage(state, 1000, 1000);
    state.setManualHorizontalSplitsPx({200});
    ManualSplitDialog dialog(&state);

    QVERIFY(QMetaObject::invokeMethod(&dialog, "onMirrorH", Q_ARG(bool, true)));
    QVERIFY(state.manualMirrorHorizontal());
    QCOMPARE(state.manualHorizontalSplitsPx(), IntList({200, 800}));
    QVERIFY(QMetaObject::invokeMethod(&dialog, "onMirrorV", Q_ARG(bool, true)));
    QVERIFY(state.manualMirrorVertical());
}

void TestManualSplitDialog::okAndCancel_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("result");
    QTest::addColumn<IntList>("vertical");
    QTest::addColumn<bool>("mirror");

    QTest::newRow("OK keeps the edits")
        << int(QDialogButtonBox::Ok) << int(QDialog::Accepted) << IntList{300, 700} << true;
    QTest::newRow("Cancel puts everything back")
        << int(QDialogButtonBox::Cancel) << int(QDialog::Rejected) << IntList{300} << false;
    QTest::newRow("Escape is Cancel") << -1 << int(QDialog::Rejected) << IntList{300} << false;
}

void TestManualSplitDialog::okAndCancel()
{
    QFETCH(int, button);
    QFETCH(int, result);
    QFETCH(IntList, vertical);
    QFETCH(bool, mirror);
    ImageTilerState state;
    giveGrayImage(state, 1000, 500);
    state.setManualVerticalSplitsPx({300});
    state.setManualHorizontalSplitsPx({100, 400});
    ManualSplitDialog dialog(&state);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // Mirror the vertical lines, delete the horizontal ones, then close.
    auto *canvas = dialog.findChild<SplitCanvasWidget *>("canvas");
    canvas->grab();
    QTest::mouseClick(dialog.findChild<QCheckBox *>("leftRightBox"), Qt::LeftButton);
    QCOMPARE(state.manualVerticalSplitsPx(), IntList({300, 700}));
    state.setManualHorizontalSplitsPx({});

    auto *buttons = dialog.findChild<QDialogButtonBox *>("buttons");
    if (button < 0)
        QTest::keyClick(&dialog, Qt::Key_Escape);
    else
        QTest::mouseClick(buttons->button(QDialogButtonBox::StandardButton(button)),
                          Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), result);
    QCOMPARE(state.manualVerticalSplitsPx(), vertical);
    QCOMPARE(state.manualHorizontalSplitsPx(), mirror ? IntList() : IntList({100, 400}));
    QCOMPARE(state.manualMirrorVertical(), mirror);
}

void TestManualSplitDialog::tilingDialogOpensEditor_data()
{
    QTest::addColumn<bool>("manualBefore");
    QTest::addColumn<IntList>("linesBefore");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("manualAfter");

    QTest::newRow("OK turns manual splits on")
        << false << IntList() << int(QDialogButtonBox::Ok) << true;
    QTest::newRow("OK keeps them on") << true << IntList{250} << int(QDialogButtonBox::Ok) << true;
    QTest::newRow("Cancel keeps them on with the lines they had")
        << true << IntList{250} << int(QDialogButtonBox::Cancel) << true;
    QTest::newRow("Cancel keeps them off")
        << false << IntList{250} << int(QDialogButtonBox::Cancel) << false;
}

void TestManualSplitDialog::tilingDialogOpensEditor()
{
    QFETCH(bool, manualBefore);
    QFETCH(IntList, linesBefore);
    QFETCH(int, button);
    QFETCH(bool, manualAfter);
    ImageTilerState state;
    giveGrayImage(state, 1000, 500);
    state.setUseManualSplits(manualBefore);
    state.setManualVerticalSplitsPx(linesBefore);
    ImageTilerDialog tiling(&state);
    tiling.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tiling));
    auto *open = tiling.findChild<QPushButton *>("manualSplitButton");
    QVERIFY(open && open->isEnabled());

    // Once the editor runs: draw a line in it, then close it with the row's button.
    bool seen = false;
    auto *timer = new QTimer(&tiling);
    timer->setInterval(10);
    connect(timer, &QTimer::timeout, timer, [&, timer] {
        auto *editor = qobject_cast<ManualSplitDialog *>(QApplication::activeModalWidget());
        if (!editor || !editor->isVisible())
            return;
        timer->stop();
        seen = true;
        QCOMPARE(editor->parentWidget(), &tiling);
        auto *canvas = editor->findChild<SplitCanvasWidget *>("canvas");
        const QPoint centre = canvas->rect().center();
        QTest::mouseMove(canvas, centre);
        QTest::mouseClick(canvas, Qt::LeftButton, {}, centre);
        auto *buttons = editor->findChild<QDialogButtonBox *>("buttons");
        QTest::mouseClick(buttons->button(QDialogButtonBox::StandardButton(button)),
                          Qt::LeftButton);
    });
    timer->start();
    QTest::mouseClick(open, Qt::LeftButton);

    QVERIFY(seen);
    const bool accepted = button == int(QDialogButtonBox::Ok);
    QCOMPARE(state.manualVerticalSplitsPx().size() + state.manualHorizontalSplitsPx().size(),
             linesBefore.size() + (accepted ? 1 : 0));
    if (!accepted)
        QCOMPARE(state.manualVerticalSplitsPx(), linesBefore);
    QCOMPARE(state.useManualSplits(), manualAfter);
    QCOMPARE(state.hasManualSplits(), manualAfter);

    // The tiling dialog says plainly whether the lines make the cut, at once.
    auto *cutLabel = tiling.findChild<QLabel *>("manualCutLabel");
    auto *clear = tiling.findChild<QPushButton *>("clearManualButton");
    QVERIFY(cutLabel && clear);
    QCOMPARE(cutLabel->isVisible(), manualAfter);
    QCOMPARE(clear->isVisible(), manualAfter);
    if (!manualAfter)
        return;
    // Rows first, as every count in the dialog.
    QCOMPARE(cutLabel->text(),
             QStringLiteral("Manual split: ")
                 + CountText::rowsColumns(int(state.manualHorizontalSplitsPx().size()) + 1,
                                          int(state.manualVerticalSplitsPx().size()) + 1));

    // Clear goes back to the settings' own cut: no lines, manual cutting off.
    QTest::mouseClick(clear, Qt::LeftButton);
    QVERIFY(!state.useManualSplits());
    QVERIFY(state.manualVerticalSplitsPx().isEmpty());
    QVERIFY(state.manualHorizontalSplitsPx().isEmpty());
    QVERIFY(!cutLabel->isVisible() && !clear->isVisible());
}

QTEST_MAIN(TestManualSplitDialog)
#include "tst_manualsplitdialog.moc"
