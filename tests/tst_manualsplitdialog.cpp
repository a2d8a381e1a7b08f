// The manual split dialog: its first-show sizing and remembered size, its parts, the start
// from the tiling dialog's grid, the mirror boxes kept in step with the state, the warning for
// cells below the minimum tile size, what OK and Cancel leave behind, and Escape asking first.

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QJsonObject>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

#include "dialog/ImageTilerDialog.h"

#include "splitter/ManualSplitDialog.h"
#include "splitter/SplitCanvasWidget.h"
#include "state/ImageTilerState.h"

using IntList = QList<int>;

namespace {

// Gives the state a solid gray image of w x h pixels, so every split position and cell size in the
// tests follows from w and h alone.
void giveGrayImage(ImageTilerState &state, int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::gray);
    state.setImage(img, false);
}

// Answers the discard question once it shows: Discard or Keep Editing. *asked tells whether
// it showed at all.
QTimer *answerDiscardQuestion(QObject *owner, bool discard, bool *asked)
{
    // Polls every 10 ms rather than waiting on a signal: the question box runs its own modal loop,
    // and the timer still fires inside it.
    auto *timer = new QTimer(owner);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, discard, asked] {
        // The editor itself is modal too, so the cast and the object name together keep the timer
        // from clicking into anything but the discard question.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || box->objectName() != QLatin1String("discardChangesBox") || !box->isVisible())
            return;
        // Stopped before the click so the question is answered once only, even if a later tick
        // finds another box.
        timer->stop();
        *asked = true;
        // Keep Editing is reached through the box's Cancel standard button.
        QTest::mouseClick(box->button(discard ? QMessageBox::Discard : QMessageBox::Cancel),
                          Qt::LeftButton);
    });
    // The timer is parented to owner, so it is deleted with the dialog even if it never finds a
    // question.
    timer->start();
    return timer;
}

} // namespace

// Each private slot is a test. Qt runs initTestCase once, init before every test, and a slot's
// _data twin to give it one run per row.
class TestManualSplitDialog : public QObject
{
    Q_OBJECT

private slots:
    // Test mode points the standard locations at test directories, so the sizes and settings the
    // dialog saves stay away from the user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init();
    void sizing_data();
    void sizing();
    void parts();
    void firstShowFitsCanvasToImage();
    void sizeIsRemembered();
    void laterShowKeepsSize();
    void startsFromTheDialogsGrid();
    void smallCellsWarned();
    void withoutState();
    void mirrorBoxTouchesOnlyItsOwnAxis();
    void undoPastMirrorLeavesNoStaleFlag();
    void flagChangedElsewhereMovesBoxes();
    void mirrorSlots();
    void okAndCancel_data();
    void okAndCancel();
    void escapeAsksFirst_data();
    void escapeAsksFirst();
    void tilingDialogOpensEditor_data();
    void tilingDialogOpensEditor();
};

// Clearing the settings store drops any remembered editor size from an earlier test, so
// initialGeometry decides the first show again.
void TestManualSplitDialog::init()
{
    // Each test opens the editor as for the first time.
    QSettings(QStringLiteral("Brindlecote"), QStringLiteral("Grandloom")).clear();
}

// Each row gives an available screen area and the rectangle initialGeometry must return for it.
void TestManualSplitDialog::sizing_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("expected");

    // Nine tenths of each side, centred.
    QTest::newRow("1600 x 1000") << QRect(0, 0, 1600, 1000) << QRect(79, 49, 1440, 900);
    // 1024 x 0.9 is 921.6, which rounds to 922; 700 x 0.9 is 630. The origin sits one pixel left
    // of and above the exact centre, 50 rather than 51.
    QTest::newRow("1024 x 700") << QRect(0, 0, 1024, 700) << QRect(50, 34, 922, 630);
    // The offset is relative to the area's own origin, so x starts near 1920 and not near 0.
    QTest::newRow("second screen at half size") << QRect(1920, 0, 800, 500)
                                                << QRect(1959, 24, 720, 450);
    // With a panel taking the top 30 pixels, y counts from 30: the 945 height leaves 105, and the
    // top edge lands at 82.
    QTest::newRow("below a top panel") << QRect(0, 30, 1920, 1050) << QRect(95, 82, 1728, 945);
}

void TestManualSplitDialog::sizing()
{
    QFETCH(QRect, available);
    QFETCH(QRect, expected);
    QCOMPARE(ManualSplitDialog::initialGeometry(available), expected);
    // Whatever the rounding, the result must fit inside the available area.
    QVERIFY(available.contains(expected));
}

void TestManualSplitDialog::parts()
{
    ImageTilerState state;
    ManualSplitDialog dialog(&state);
    // Other code finds the dialog and its parts by these object names, so renaming one breaks the
    // lookups here and in the tiling dialog.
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
    // Both boxes are children of the canvas and float over it, not in a layout beside it.
    QCOMPARE(topBottom->parentWidget(), canvas);
    QCOMPARE(leftRight->parentWidget(), canvas);
    // Exactly these two buttons; OK accepts and Cancel rejects.
    QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
}

void TestManualSplitDialog::firstShowFitsCanvasToImage()
{
    // The offscreen screen is 800 x 600: the editor takes nine tenths of each side, and the
    // image is scaled to fill the canvas (up as well as down) with its aspect kept.
    ImageTilerState state;
    giveGrayImage(state, 360, 240);
    ManualSplitDialog dialog(&state);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    const QRect avail = dialog.screen()->availableGeometry();
    // On the first show the geometry comes from initialGeometry for the screen's available area;
    // 800 x 600 gives 720 x 540.
    QCOMPARE(dialog.geometry(), ManualSplitDialog::initialGeometry(avail));

    auto *canvas = dialog.findChild<SplitCanvasWidget *>("canvas");
    const SplitCanvasGeometry g = canvas->geometryNow();
    const QRect r = g.imageRect();
    // Wider than 360 shows the image was scaled up, not only down.
    QVERIFY2(r.width() > 360, qPrintable(QStringLiteral("%1 x %2").arg(r.width()).arg(r.height())));
    // A 3:2 aspect: 2w equals 3h, give or take 3 pixels of rounding.
    QVERIFY(qAbs(r.width() * 2 - r.height() * 3) <= 3);
    // The fit touches the canvas area on at least one side, so no larger scale would fit.
    QVERIFY(r.width() == g.area().width() || r.height() == g.area().height());
    // A zoom of 1.0 is the fitted view, not an enlargement of it.
    QCOMPARE(canvas->zoom(), 1.0);

    // The mirror boxes and the help stay whole.
    auto *hint = dialog.findChild<QLabel *>("hintLabel");
    QVERIFY(hint && hint->isVisible() && hint->wordWrap());
    // A wrapped label at least as tall as its text needs at that width shows every line uncut.
    QVERIFY(hint->height() >= hint->heightForWidth(hint->width()));
    for (const char *name : {"topBottomBox", "leftRightBox"}) {
        auto *box = dialog.findChild<QCheckBox *>(name);
        QVERIFY(canvas->rect().contains(box->geometry()));
        // The boxes sit beside the image, so they never hide a part the user must click on.
        QVERIFY(!box->geometry().intersects(r));
    }
}

void TestManualSplitDialog::sizeIsRemembered()
{
    ImageTilerState state;
    giveGrayImage(state, 360, 240);
    {
        ManualSplitDialog dialog(&state);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The resize comes after the first show, so it replaces initialGeometry's size before OK
        // closes.
        dialog.resize(620, 410);
        QTest::mouseClick(dialog.findChild<QDialogButtonBox *>("buttons")
                              ->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
    }
    // A fresh dialog in the same test, with the settings not cleared between, must open at the
    // size the last one closed with.
    ManualSplitDialog again(&state);
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QCOMPARE(again.size(), QSize(620, 410));
}

void TestManualSplitDialog::laterShowKeepsSize()
{
    ImageTilerState state;
    ManualSplitDialog dialog(&state);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.hide();
    // Resized while hidden: the first-show sizing must not run again and undo this.
    dialog.resize(500, 400);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.size(), QSize(500, 400));
}

void TestManualSplitDialog::startsFromTheDialogsGrid()
{
    ImageTilerState state;
    giveGrayImage(state, 1000, 500);
    state.setSplitMode(ImageTilerState::SplitMode::ByGridCount);
    state.setRows(2);
    state.setCols(3);
    // Cancel runs first on purpose. It leaves no lines, so the OK pass again starts from the grid,
    // and OK's lines then make the last dialog skip the grid.
    for (int button : {int(QDialogButtonBox::Cancel), int(QDialogButtonBox::Ok)}) {
        ManualSplitDialog dialog(&state);
        // The grid is turned into lines when the dialog is built, before it is shown.
        QVERIFY(dialog.startedFromGrid());
        // Three columns across 1000 pixels give lines near 1000/3 and 2000/3; two rows across 500
        // give one line at 250.
        QCOMPARE(state.manualVerticalSplitsPx(), IntList({334, 667}));
        QCOMPARE(state.manualHorizontalSplitsPx(), IntList({250}));
        // hasChanges is what Escape and the close button test before asking to discard.
        QVERIFY(!dialog.hasChanges()); // starting there is no edit of the user's
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        // Said in the editor, with the counts rows first.
        auto *seed = dialog.findChild<QLabel *>("seedLabel");
        QVERIFY(seed && seed->isVisible());
        QVERIFY2(seed->text().contains(QStringLiteral("2 rows \u00d7 3 columns")),
                 qPrintable(seed->text()));
        auto *count = dialog.findChild<QLabel *>("cellCountLabel");
        QCOMPARE(count->text(), QStringLiteral("6 tiles: 2 rows \u00d7 3 columns"));

        // One click clears, and is one step to take back.
        auto *clear = dialog.findChild<QPushButton *>("clearLinesButton");
        QTest::mouseClick(clear, Qt::LeftButton);
        QVERIFY(state.manualVerticalSplitsPx().isEmpty());
        QVERIFY(state.manualHorizontalSplitsPx().isEmpty());
        QVERIFY(!seed->isVisible());
        QCOMPARE(count->text(), QStringLiteral("1 tile: 1 row \u00d7 1 column"));
        // With no lines left there is nothing to clear, so the button is disabled.
        QVERIFY(!clear->isEnabled());
        QVERIFY(dialog.hasChanges());
        // Undo goes through the canvas's edit model and brings back all the seeded lines in one
        // step.
        dialog.findChild<SplitCanvasWidget *>("canvas")->model()->undo();
        QCOMPARE(state.manualVerticalSplitsPx(), IntList({334, 667}));

        QTest::mouseClick(dialog.findChild<QDialogButtonBox *>("buttons")
                              ->button(QDialogButtonBox::StandardButton(button)),
                          Qt::LeftButton);
        if (button == int(QDialogButtonBox::Cancel)) {
            // Cancel goes back to no lines, so the next opening starts from the grid again.
            QVERIFY(state.manualVerticalSplitsPx().isEmpty());
            QVERIFY(state.manualHorizontalSplitsPx().isEmpty());
        } else {
            // Only the horizontal line is checked here; the undo just before put the vertical
            // lines back to 334 and 667.
            QCOMPARE(state.manualHorizontalSplitsPx(), IntList({250}));
        }
    }

    // With lines of its own, the editor starts from them.
    ManualSplitDialog dialog(&state);
    // The lines kept by the OK pass count as the user's own, so no grid seeding happens.
    QVERIFY(!dialog.startedFromGrid());
    // isVisibleTo is used because the dialog is not shown; it tells whether the label would show
    // once the dialog is.
    QVERIFY(!dialog.findChild<QLabel *>("seedLabel")->isVisibleTo(&dialog));
}

void TestManualSplitDialog::smallCellsWarned()
{
    // 1000 x 500 pixels at 600 x 300 mm: 0.6 mm per pixel. A mirrored line at 490 leaves a
    // 20-pixel (12 mm) cell in the middle.
    ImageTilerState state;
    giveGrayImage(state, 1000, 500);
    // With no rows or columns set, grid mode gives a single tile, so the editor gets no grid lines
    // to start from.
    state.setSplitMode(ImageTilerState::SplitMode::ByGridCount);
    // Mirroring on before the editor opens makes one added line bring its mirror with it.
    state.setManualMirrorVertical(true);
    state.setUseManualSplits(true); // as after an earlier OK in the editor
    ImageTilerDialog tiling(&state);
    tiling.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tiling));

    ManualSplitDialog dialog(&state, &tiling);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *canvas = dialog.findChild<SplitCanvasWidget *>("canvas");
    auto *warning = dialog.findChild<QLabel *>("smallCellsLabel");
    auto *minSpin = dialog.findChild<QDoubleSpinBox *>("minTileSizeSpin");
    QVERIFY(canvas && warning && minSpin);
    QVERIFY(!warning->isVisible());
    // 20 mm is the minimum tile size the project starts with.
    QCOMPARE(minSpin->value(), 20.0);

    // Added through the model, as a drag on the canvas would do, so the mirror and the warning
    // react as to a user's edit.
    canvas->model()->addLine(SplitEditModel::Vertical, 490);
    // 510 is 1000 - 490, the mirror image of 490 across the image's width.
    QCOMPARE(state.manualVerticalSplitsPx(), IntList({490, 510}));
    QVERIFY(warning->isVisible());
    // R1C2 is row 1, column 2: 490 to 510 is 20 pixels, or 12 mm at 0.6 mm per pixel, and the full
    // height of 500 pixels is 300 mm.
    QCOMPARE(warning->text(), QStringLiteral("1 cell under 20 mm: R1C2 (12.0 x 300.0 mm)"));

    // The minimum is a setting of the project; below the cell's size the warning goes.
    minSpin->setValue(10.0);
    // The spin box writes straight into the state, not into a copy kept by the dialog.
    QCOMPARE(state.minTileSizeMm(), 10.0);
    // 12 mm is not under 10 mm, so no cell is warned about.
    QVERIFY(!warning->isVisible());
    minSpin->setValue(25.0);
    // 12 mm is under 25 mm, so the warning comes back.
    QVERIFY(warning->isVisible());

    // The tiling dialog's line says the same once the lines make the cut.
    QTest::mouseClick(dialog.findChild<QDialogButtonBox *>("buttons")
                          ->button(QDialogButtonBox::Ok),
                      Qt::LeftButton);
    auto *cutLabel = tiling.findChild<QLabel *>("manualCutLabel");
    QVERIFY(cutLabel);
    // QTRY_VERIFY keeps processing events until the label shows or the default timeout passes,
    // since the tiling dialog may update after OK returns.
    QTRY_VERIFY(cutLabel->isVisible());
    // The label names only the cell; its millimetre sizes go in the tooltip.
    QCOMPARE(cutLabel->text(), QStringLiteral("Manual split: 1 row \u00d7 3 columns\n"
                                              "1 cell under 25 mm: R1C2"));
    QCOMPARE(cutLabel->toolTip(), QStringLiteral("1 cell under 25 mm: R1C2 (12.0 x 300.0 mm)"));
    // It follows the print's size.
    state.setOverallSizeMm(QSizeF(1800, 900));
    // At 1800 mm over 1000 pixels, 1.8 mm per pixel, the 20-pixel cell is 36 mm, no longer under
    // 25 mm, so the warning line goes.
    QCOMPARE(cutLabel->text(), QStringLiteral("Manual split: 1 row \u00d7 3 columns"));
}

void TestManualSplitDialog::withoutState()
{
    // A null state is allowed: the dialog still builds and shows.
    ManualSplitDialog dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *topBottom = dialog.findChild<QCheckBox *>("topBottomBox");
    auto *leftRight = dialog.findChild<QCheckBox *>("leftRightBox");
    // Without a state both boxes read checked.
    QVERIFY(topBottom->isChecked() && leftRight->isChecked());
    dialog.findChild<SplitCanvasWidget *>("canvas")->grab();
    // Even after grab has laid the canvas out, both boxes stay hidden.
    QVERIFY(!topBottom->isVisible() && !leftRight->isVisible());
    QTest::mouseClick(topBottom, Qt::LeftButton); // hidden and unconnected: nothing breaks
}

void TestManualSplitDialog::mirrorBoxTouchesOnlyItsOwnAxis()
{
    ImageTilerState state;
    giveGrayImage(state, 1000, 1000);
    // One horizontal line at 100 and two vertical lines already placed by hand, with neither
    // mirror flag set.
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

    // The top-bottom box mirrors horizontal lines across the X-axis.
    QTest::mouseClick(topBottom, Qt::LeftButton);
    QVERIFY(state.manualMirrorHorizontal());
    QVERIFY(topBottom->isChecked());
    // 900 is 1000 - 100. The vertical pair stays exactly as it was, and the other box and flag
    // stay off.
    QCOMPARE(state.manualHorizontalSplitsPx(), IntList({100, 900}));
    QCOMPARE(state.manualVerticalSplitsPx(), IntList({100, 900}));
    QVERIFY(!state.manualMirrorVertical() && !leftRight->isChecked());

    // Undo brings back the lines and the box with its flag; redo both again.
    canvas->setFocus();
    // Ctrl+Z on the canvas undoes the line and the flag as one step, and the box follows the flag.
    QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(state.manualHorizontalSplitsPx(), IntList({100}));
    QCOMPARE(state.manualVerticalSplitsPx(), IntList({100, 900}));
    QVERIFY(!state.manualMirrorHorizontal());
    QVERIFY(!topBottom->isChecked());
    // Ctrl+Y redoes that same step, putting the line, the flag and the box back together.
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

    // A line at 150 on a 360-pixel-wide image mirrors to 360 - 150 = 210.
    QTest::mouseClick(leftRight, Qt::LeftButton);
    QCOMPARE(state.manualVerticalSplitsPx(), IntList({150, 210}));
    canvas->setFocus();
    QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(state.manualVerticalSplitsPx(), IntList({150}));
    // After undo the flag is off as well as the mirrored line gone.
    QVERIFY(!state.manualMirrorVertical());
    QVERIFY(!leftRight->isChecked());
    // The saved JSON must agree, with the flag false under the "data" object.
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
    // The spy counts toggled signals from the box while only the state is changed.
    QSignalSpy toggled(leftRight, &QCheckBox::toggled);

    state.setManualMirrorVertical(true);
    QVERIFY(leftRight->isChecked());
    // The box is set without emitting toggled, so its handler cannot mirror a second time or push
    // an undo step.
    QCOMPARE(toggled.count(), 0); // moved silently, no handler ran
    // Setting the flag on the state alone adds the mirrored line, 1000 - 100 = 900.
    QCOMPARE(state.manualVerticalSplitsPx(), IntList({100, 900}));

    state.setManualMirrorVertical(false);
    QVERIFY(!leftRight->isChecked());
    // Turning the flag off takes the mirrored line away again and keeps the original.
    QCOMPARE(state.manualVerticalSplitsPx(), IntList({100}));

    // The other axis is left alone.
    state.setManualHorizontalSplitsPx({100, 900});
    state.setManualMirrorVertical(true);
    // Only vertical lines follow the vertical flag; horizontal 100 and 900 stay as set.
    QCOMPARE(state.manualHorizontalSplitsPx(), IntList({100, 900}));
}

void TestManualSplitDialog::mirrorSlots()
{
    ImageTilerState state;
    giveGrayImage(state, 1000, 1000);
    state.setManualHorizontalSplitsPx({200});
    ManualSplitDialog dialog(&state);

    // invokeMethod by name finds only methods known to the meta-object and returns false
    // otherwise, so this checks the slots exist and work without their boxes.
    QVERIFY(QMetaObject::invokeMethod(&dialog, "onMirrorH", Q_ARG(bool, true)));
    QVERIFY(state.manualMirrorHorizontal());
    // 800 is 1000 - 200.
    QCOMPARE(state.manualHorizontalSplitsPx(), IntList({200, 800}));
    QVERIFY(QMetaObject::invokeMethod(&dialog, "onMirrorV", Q_ARG(bool, true)));
    QVERIFY(state.manualMirrorVertical());
}

void TestManualSplitDialog::okAndCancel_data()
{
    // Each row gives the button to press, the expected dialog result, the vertical lines and
    // mirror flag left in the state.
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("result");
    QTest::addColumn<IntList>("vertical");
    QTest::addColumn<bool>("mirror");

    QTest::newRow("OK keeps the edits")
        << int(QDialogButtonBox::Ok) << int(QDialog::Accepted) << IntList{300, 700} << true;
    // Cancel restores the lines, the horizontal ones too, and the flag as they were when the
    // dialog opened.
    QTest::newRow("Cancel puts everything back")
        << int(QDialogButtonBox::Cancel) << int(QDialog::Rejected) << IntList{300} << false;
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
    // Set on the state directly, outside the canvas: Cancel still has to restore 100 and 400, so
    // it puts back the whole opening state, not just the editor's own steps.
    state.setManualHorizontalSplitsPx({});

    auto *buttons = dialog.findChild<QDialogButtonBox *>("buttons");
    QTest::mouseClick(buttons->button(QDialogButtonBox::StandardButton(button)), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), result);
    QCOMPARE(state.manualVerticalSplitsPx(), vertical);
    // After OK the emptied horizontal lines stay empty; after Cancel they come back.
    QCOMPARE(state.manualHorizontalSplitsPx(), mirror ? IntList() : IntList({100, 400}));
    QCOMPARE(state.manualMirrorVertical(), mirror);
}

void TestManualSplitDialog::escapeAsksFirst_data()
{
    // Columns: whether to edit first, whether to close by the window's close button instead of
    // Escape, which answer to give, and whether a question and a close are expected.
    QTest::addColumn<bool>("edit");
    QTest::addColumn<bool>("byCloseButton");
    QTest::addColumn<bool>("discard");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("closed");

    // discard is true here but never used, since with no changes no question shows.
    QTest::newRow("nothing changed: closes at once") << false << false << true << false << true;
    QTest::newRow("changed, keep editing") << true << false << false << true << false;
    QTest::newRow("changed, discard") << true << false << true << true << true;
    QTest::newRow("window's close button asks too") << true << true << false << true << false;
}

void TestManualSplitDialog::escapeAsksFirst()
{
    QFETCH(bool, edit);
    QFETCH(bool, byCloseButton);
    QFETCH(bool, discard);
    QFETCH(bool, asked);
    QFETCH(bool, closed);
    ImageTilerState state;
    giveGrayImage(state, 1000, 500);
    state.setManualVerticalSplitsPx({300});
    ManualSplitDialog dialog(&state);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *canvas = dialog.findChild<SplitCanvasWidget *>("canvas");
    // The added line at 700 is what makes hasChanges true.
    if (edit)
        canvas->model()->addLine(SplitEditModel::Vertical, 700);
    QCOMPARE(dialog.hasChanges(), edit);

    bool wasAsked = false;
    // Started before the close attempt, because the question blocks in its own loop until
    // answered.
    QTimer *answer = answerDiscardQuestion(&dialog, discard, &wasAsked);
    if (byCloseButton)
        dialog.close();
    else
        QTest::keyClick(canvas, Qt::Key_Escape);
    // Stopped in every row, so in rows with no question it cannot answer anything later.
    answer->stop();
    QCOMPARE(wasAsked, asked);
    // closed is the opposite of visible: a rejected dialog hides.
    QCOMPARE(!dialog.isVisible(), closed);
    if (closed) {
        // Closing after a discard, or with nothing changed, rejects the dialog, and the state
        // keeps only the line at 300.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(state.manualVerticalSplitsPx(), IntList{300});
    } else {
        QCOMPARE(state.manualVerticalSplitsPx(), IntList({300, 700}));
    }
}

void TestManualSplitDialog::tilingDialogOpensEditor_data()
{
    // Each row gives whether manual splits are on before, the vertical lines before, the button
    // that closes the editor, and whether manual splits are on after.
    QTest::addColumn<bool>("manualBefore");
    QTest::addColumn<IntList>("linesBefore");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("manualAfter");

    QTest::newRow("OK turns manual splits on")
        << false << IntList() << int(QDialogButtonBox::Ok) << true;
    QTest::newRow("OK keeps them on") << true << IntList{250} << int(QDialogButtonBox::Ok) << true;
    QTest::newRow("Cancel keeps them on with the lines they had")
        << true << IntList{250} << int(QDialogButtonBox::Cancel) << true;
    // The line at 250 is there but the flag is off; Cancel must not turn it on.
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
    // One tile: the editor has no grid to start from.
    state.setSplitMode(ImageTilerState::SplitMode::ByGridCount);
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
    // The lambda captures locals by reference, which holds only because the click on the open
    // button returns after the editor has run, as the check of seen afterwards requires.
    connect(timer, &QTimer::timeout, timer, [&, timer] {
        // Polling finds the editor once it is the active modal widget and visible.
        auto *editor = qobject_cast<ManualSplitDialog *>(QApplication::activeModalWidget());
        if (!editor || !editor->isVisible())
            return;
        timer->stop();
        seen = true;
        // The tiling dialog passes itself as the editor's parent.
        QCOMPARE(editor->parentWidget(), &tiling);
        auto *canvas = editor->findChild<SplitCanvasWidget *>("canvas");
        const QPoint centre = canvas->rect().center();
        QTest::mouseMove(canvas, centre);
        // Moving first and then clicking at the canvas centre adds one line there; whether it is
        // vertical or horizontal is not fixed, so only the total count is checked.
        QTest::mouseClick(canvas, Qt::LeftButton, {}, centre);
        auto *buttons = editor->findChild<QDialogButtonBox *>("buttons");
        QTest::mouseClick(buttons->button(QDialogButtonBox::StandardButton(button)),
                          Qt::LeftButton);
    });
    timer->start();
    QTest::mouseClick(open, Qt::LeftButton);

    QVERIFY(seen);
    const bool accepted = button == int(QDialogButtonBox::Ok);
    // OK keeps the one added line; Cancel drops it.
    QCOMPARE(state.manualVerticalSplitsPx().size() + state.manualHorizontalSplitsPx().size(),
             linesBefore.size() + (accepted ? 1 : 0));
    // Cancel restores the vertical lines exactly, not just their count.
    if (!accepted)
        QCOMPARE(state.manualVerticalSplitsPx(), linesBefore);
    QCOMPARE(state.useManualSplits(), manualAfter);
    // hasManualSplits follows the flag: in the last row a line at 250 exists, yet it is false.
    QCOMPARE(state.hasManualSplits(), manualAfter);

    // The tiling dialog says plainly whether the lines make the cut, at once.
    auto *cutLabel = tiling.findChild<QLabel *>("manualCutLabel");
    auto *clear = tiling.findChild<QPushButton *>("clearManualButton");
    QVERIFY(cutLabel && clear);
    // The label and the Clear button show exactly when the lines make the cut.
    QCOMPARE(cutLabel->isVisible(), manualAfter);
    QCOMPARE(clear->isVisible(), manualAfter);
    if (!manualAfter)
        return;
    // Rows first, as everywhere: the one line added is vertical or horizontal.
    const int cols = int(state.manualVerticalSplitsPx().size()) + 1;
    const int rows = int(state.manualHorizontalSplitsPx().size()) + 1;
    QCOMPARE(cutLabel->text(),
             QStringLiteral("Manual split: %1 \u00d7 %2")
                 .arg(rows == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(rows),
                      cols == 1 ? QStringLiteral("1 column")
                                : QStringLiteral("%1 columns").arg(cols)));

    // Clear goes back to the settings' own cut: no lines, manual cutting off.
    QTest::mouseClick(clear, Qt::LeftButton);
    // Clear turns manual cutting off and empties both line lists.
    QVERIFY(!state.useManualSplits());
    QVERIFY(state.manualVerticalSplitsPx().isEmpty());
    QVERIFY(state.manualHorizontalSplitsPx().isEmpty());
    QVERIFY(!cutLabel->isVisible() && !clear->isVisible());
}

// QTEST_MAIN builds the application and runs the slots in the order they are declared.
QTEST_MAIN(TestManualSplitDialog)
#include "tst_manualsplitdialog.moc"
