// The split editor's parts: the editing model, the cells and their wording, the canvas
// geometry (mapping, zoom, handles kept apart), input handling and painting. Input is driven
// with real mouse and key events on an 800 x 600 canvas showing a 1000 x 500 image (image
// rectangle (22, 114, 770, 385), scale 0.77).

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QHelpEvent>
#include <QMenu>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTimer>
#include <QToolTip>
#include <QtTest>

#include <memory>

#include "splitter/LinePositionDialog.h"
#include "splitter/SplitCanvasGeometry.h"
#include "splitter/SplitCanvasWidget.h"
#include "splitter/SplitCells.h"
#include "splitter/SplitEditModel.h"
#include "state/ImageTilerState.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QUndoStack>
#include <QWheelEvent>

using Axis = SplitCanvasWidget::Axis;
using IntList = QList<int>;
// Drives the split editor through its layers: the wording and sizing of cells, edits and undo
// history in the editing model, the canvas geometry's mapping, and the canvas widget's input
// handling and painting. Each test builds an ImageTilerState holding a gray image, either with
// only a model on it (ModelFixture) or with a shown 800 x 600 canvas (Fixture). It then edits
// through the model or through synthetic mouse, wheel, key, help and menu events, and reads the
// result back from the state's manual split lists or from a grab of the canvas. The private
// helpers turn a line's value into its handle rectangles by looking it up in the current geometry,
// so tests aim at handles by image position. init parks the pointer before every test, because
// hover previews and the Delete key depend on where it is.
constexpr Axis Vertical = SplitEditModel::Vertical;
constexpr Axis Horizontal = SplitEditModel::Horizontal;

namespace {

// Fills every pixel with the gray (128, 128, 128) that the paint tests look for, so any pixel of
// another colour inside the image rectangle was drawn by the canvas.
QImage grayImage(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(128, 128, 128));
    return img;
}

// A state with an image and the editing model on it, without any widget.
struct ModelFixture
{
    // Only loads the image, with no widget. The model member is built after the state because it
    // is declared after it, so it gets a pointer to a state that is already constructed.
    explicit ModelFixture(int w = 1000, int h = 500)
    {
        state.setImage(grayImage(w, h), false);
    }
    // Return the state's manual lists as stored, so tests compare both the values and their order.
    IntList v() const { return state.manualVerticalSplitsPx(); }
    IntList h() const { return state.manualHorizontalSplitsPx(); }

    ImageTilerState state;
    SplitEditModel model{&state};
};

// A state with an image and a shown canvas of the example geometry.
struct Fixture
{
    // With show true the canvas is shown and the constructor waits for the window to be exposed.
    // Tests assert shown before relying on the 800 x 600 example geometry. With show false, shown
    // stays false.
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
    // Destroys the canvas explicitly, so the widget is gone before the state it was given.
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
    // Counts halo pixels (gray above 200) and dash pixels (gray under 170) in rows y0 to y1 - 1.
    // An exact (128, 128, 128) pixel ends the scan with false, because the bare image shows
    // through there.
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
    // True only for strong blue with little red: blue above 150, red under 120 and blue more than
    // 60 above red. White, black and the image's gray all fail.
    return qBlue(c) > 150 && qRed(c) < 120 && qBlue(c) - qRed(c) > 60;
}

} // namespace

// Qt Test runs each private slot as a test function and calls init before each one. A slot with a
// _data twin runs once per row of that table.
class TestSplitCanvas : public QObject
{
    Q_OBJECT

private:
    // Undoes through the canvas's own model, the history that the Ctrl+Z tests below also take
    // back.
    static void undo(SplitCanvasWidget &c) { c.model()->undo(); }
    // Reads the geometry at call time, so it reflects splits or a size set just before, without
    // waiting for a paint.
    static QRect imageRect(const SplitCanvasWidget &c) { return c.geometryNow().imageRect(); }
    // The handles of the line at v.
    static QRect handle(const SplitCanvasWidget &c, Axis a, int v)
    {
        // Looks the line up by value. The index passed on is its place in the geometry's list for
        // that axis. Callers pass only values they have just set.
        const SplitCanvasGeometry g = c.geometryNow();
        return g.handleRect(a, int(g.lines(a).indexOf(v)));
    }
    static QRect rulerHandle(const SplitCanvasWidget &c, Axis a, int v)
    {
        // Same as handle, but for the line's arrow in the ruler band beside the image.
        const SplitCanvasGeometry g = c.geometryNow();
        return g.rulerHandleRect(a, int(g.lines(a).indexOf(v)));
    }

private slots:
    // Test mode keeps any standard paths touched by the code under test apart from the user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init();

    // Cells and their wording
    void rowsColumnsText_data();
    void rowsColumnsText();
    void smallCells_data();
    void smallCells();
    void gridLines_data();
    void gridLines();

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
    void zoomMapping_data();
    void zoomMapping();
    void handlesStayApart_data();
    void handlesStayApart();
    void ctrlWheelZoomsAtPointer();
    void wheelScrollsOnlyWhenZoomed();
    void rulerHandleDrags_data();
    void rulerHandleDrags();
    void overlappingRulerHandlesTakeTurns();
    void pressOnImageAddsLine_data();
    void pressOnImageAddsLine();
    void rulerHandleNudges_data();
    void rulerHandleNudges();
    void dragSnapsOnRelease_data();
    void dragSnapsOnRelease();
    void dragMovesMirrorPartner();
    void dragOfLineRemovedByUndoMovesNothing();
    void contextMenuDeletes_data();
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
    void smallCellsShaded();
    void nullImagePaintsOnlyBackground();
};

void TestSplitCanvas::init()
{
    // Parks the pointer at the screen corner before each test. This stops a position left by an
    // earlier test from leaving the canvas in a hover state or aiming the Delete key at a handle.
    QCursor::setPos(0, 0);
}

// ---------------------------------------------------------------------------------------------
// Cells and their wording

void TestSplitCanvas::rowsColumnsText_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("cols");
    QTest::addColumn<QString>("text");
    // Rows come before columns, each count takes the singular only when it is 1, and the separator
    // is the multiplication sign U+00D7.
    QTest::newRow("one cell") << 1 << 1 << QStringLiteral("1 row \u00d7 1 column");
    QTest::newRow("rows first") << 2 << 3 << QStringLiteral("2 rows \u00d7 3 columns");
    QTest::newRow("one row") << 1 << 4 << QStringLiteral("1 row \u00d7 4 columns");
    QTest::newRow("one column") << 5 << 1 << QStringLiteral("5 rows \u00d7 1 column");
}

void TestSplitCanvas::rowsColumnsText()
{
    QFETCH(int, rows);
    QFETCH(int, cols);
    QFETCH(QString, text);
    QCOMPARE(SplitCells::rowsColumnsText(rows, cols), text);
}

void TestSplitCanvas::smallCells_data()
{
    QTest::addColumn<bool>("mirror");
    QTest::addColumn<IntList>("addVertical");
    QTest::addColumn<IntList>("horizontal");
    QTest::addColumn<double>("minMm");
    QTest::addColumn<QStringList>("names");

    // 1000 x 500 pixels printed 600 x 300 mm: 0.6 mm per pixel, 20 mm is 33.3 pixels.
    QTest::newRow("one big cell") << false << IntList{} << IntList{} << 20.0 << QStringList{};
    // With the mirror on, adding 490 also adds its partner 1000 - 490 = 510. That leaves a
    // 20-pixel column of 12 mm between them, so only R1C2 is under 20 mm.
    QTest::newRow("mirrored line near the middle leaves a sliver")
        << true << IntList{490} << IntList{} << 20.0 << QStringList{"R1C2"};
    QTest::newRow("same line without the mirror") << false << IntList{490} << IntList{} << 20.0
                                                   << QStringList{};
    // 33 pixels are 33 * 0.6 = 19.8 mm, just short of the minimum; the next row's 34 pixels are
    // 20.4 mm and pass.
    QTest::newRow("just under the minimum at the border")
        << false << IntList{33} << IntList{} << 20.0 << QStringList{"R1C1"};
    QTest::newRow("just over it") << false << IntList{34} << IntList{} << 20.0 << QStringList{};
    // The horizontal line at 480 leaves a bottom row 20 pixels (12 mm) high, and the vertical line
    // at 500 cuts it in two, so both cells of row 2 are named.
    QTest::newRow("a low row names each of its cells")
        << false << IntList{500} << IntList{480} << 20.0 << QStringList{"R2C1", "R2C2"};
    QTest::newRow("mirrored both ways")
        << true << IntList{10} << IntList{240, 260} << 20.0
        << QStringList{"R1C1", "R1C3", "R2C1", "R2C2", "R2C3", "R3C1", "R3C3"};
    // A zero minimum turns the check off, even with the 12 mm sliver present.
    QTest::newRow("minimum 0 warns about nothing") << true << IntList{490} << IntList{} << 0.0
                                                   << QStringList{};
}

void TestSplitCanvas::smallCells()
{
    QFETCH(bool, mirror);
    QFETCH(IntList, addVertical);
    QFETCH(IntList, horizontal);
    QFETCH(double, minMm);
    QFETCH(QStringList, names);
    // Only the vertical mirror is set. The horizontal lines of the last mirrored row are given
    // already as the symmetric pair 240 and 260 about 250.
    ModelFixture f;
    f.state.setManualMirrorVertical(mirror);
    f.state.setManualHorizontalSplitsPx(horizontal);
    for (int v : addVertical)
        f.model.addLine(Vertical, v);
    // cells builds the grid from the state's lines, and smallCells keeps those under minMm in
    // either width or height, in row-major order.
    const QList<SplitCells::Cell> small =
        SplitCells::smallCells(SplitCells::cells(f.state), minMm);
    QStringList got;
    for (const SplitCells::Cell &c : small)
        got.append(SplitCells::cellName(c.row, c.col));
    QCOMPARE(got, names);

    // The warning names them with their sizes, a few at most.
    const QString warning = SplitCells::smallCellsWarning(small, minMm);
    QCOMPARE(warning.isEmpty(), names.isEmpty());
    // The exact wording is checked only for the single mirrored sliver: 20 pixels at 0.6 mm are
    // 12.0 mm wide, and the full 500-pixel height is 300.0 mm.
    if (names.size() == 1 && mirror)
        QCOMPARE(warning, QStringLiteral("1 cell under 20 mm: R1C2 (12.0 x 300.0 mm)"));
    // With seven names, the warning starts with the count and the first cell and ends with the
    // number left after the first three, here "and 4 more".
    if (names.size() > 3)
        QVERIFY2(warning.startsWith(
                     QStringLiteral("%1 cells under 20 mm: R1C1 (").arg(names.size()))
                     && warning.endsWith(QStringLiteral(" and %1 more").arg(names.size() - 3)),
                 qPrintable(warning));
}

void TestSplitCanvas::gridLines_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QSize>("image");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("cols");
    QTest::addColumn<IntList>("vertical");
    QTest::addColumn<IntList>("horizontal");

    // Modes travel through the data table as ints and are cast back in gridLines.
    const int grid = int(ImageTilerState::SplitMode::ByGridCount);
    const int piece = int(ImageTilerState::SplitMode::ByPieceSize);
    const int checker = int(ImageTilerState::SplitMode::Checkerboard);
    // The grid cut gives the first extent % count cells one pixel more.
    QTest::newRow("2 rows x 3 columns") << grid << QSize(1000, 500) << 2 << 3
                                        << IntList{334, 667} << IntList{250};
    // The rows and cols of 1 are passed in this row, yet the expected lines are those of three
    // columns and two rows, worked out from 200 mm pieces on 600 x 300 mm.
    QTest::newRow("piece size 200 mm on 600 x 300 mm")
        << piece << QSize(1000, 500) << 1 << 1 << IntList{334, 667} << IntList{250};
    QTest::newRow("one tile has no lines") << grid << QSize(1000, 500) << 1 << 1 << IntList{}
                                           << IntList{};
    QTest::newRow("checkerboard has no lines") << checker << QSize(1000, 500) << 2 << 3
                                               << IntList{} << IntList{};
    // Fifty columns cannot fit into 30 pixels; the expected result is no lines at all.
    QTest::newRow("more columns than pixels") << grid << QSize(30, 500) << 1 << 50 << IntList{}
                                              << IntList{};
}

void TestSplitCanvas::gridLines()
{
    QFETCH(int, mode);
    QFETCH(QSize, image);
    QFETCH(int, rows);
    QFETCH(int, cols);
    QFETCH(IntList, vertical);
    QFETCH(IntList, horizontal);
    ImageTilerState state;
    state.setImage(grayImage(image.width(), image.height()), false);
    // The print size sets the millimetres per pixel, which the piece-size row needs to turn 200 mm
    // into pixels.
    state.setOverallSizeMm(QSizeF(600, 300));
    state.setSplitMode(ImageTilerState::SplitMode(mode));
    state.setRows(rows);
    state.setCols(cols);
    // Only the mode, counts, image and print size feed gridLines here; no manual lines are set.
    const SplitCells::Lines lines = SplitCells::gridLines(state);
    QCOMPARE(lines.vertical, vertical);
    QCOMPARE(lines.horizontal, horizontal);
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
    // The partner is 2 * (width / 2) - pos with integer halving. For 1001 the axis is 500, so 100
    // maps to 900, not 901.
    QTest::newRow("odd width, same axis") << 1001 << 100 << IntList{100, 900};
    // The line at 1001 maps to 2 * 500 - 1001 = -1, which is clamped to 0; the line itself stays
    // at the far edge 1001.
    QTest::newRow("odd width, far edge clamps to 0") << 1001 << 1001 << IntList{0, 1001};
    // A line on the axis is its own partner and is stored only once.
    QTest::newRow("on the axis itself") << 1000 << 500 << IntList{500};
    QTest::newRow("odd width, on the axis") << 1001 << 500 << IntList{500};
}

void TestSplitCanvas::mirrorPosition()
{
    QFETCH(int, width);
    QFETCH(int, pos);
    QFETCH(IntList, expected);
    // The height of 500 plays no part, since only the vertical axis is edited.
    ModelFixture f(width, 500);
    f.state.setManualMirrorVertical(true);
    f.model.addLine(Vertical, pos);
    QCOMPARE(f.v(), expected);
}

void TestSplitCanvas::addSplit_data()
{
    QTest::addColumn<bool>("mirror");
    QTest::addColumn<IntList>("before");
    QTest::addColumn<int>("pos");
    QTest::addColumn<IntList>("after");

    // The partner of 100 on the 1000-wide image is 900. The single undo below shows that both were
    // added as one step.
    QTest::newRow("mirror on, empty") << true << IntList{} << 100 << IntList{100, 900};
    // 500 is its own partner, so one line is added, sorted in between the existing pair.
    QTest::newRow("mirror on, own partner") << true << IntList{100, 900} << 500
                                            << IntList{100, 500, 900};
    // The unsorted list given comes back sorted after the add.
    QTest::newRow("mirror off, sorted in") << false << IntList{700, 100} << 300
                                           << IntList{100, 300, 700};
    // Positions are clamped to 0..width before being stored, with both ends allowed.
    QTest::newRow("below 0 clamps") << false << IntList{} << -20 << IntList{0};
    QTest::newRow("beyond width clamps") << false << IntList{} << 5000 << IntList{1000};
    // The two copies of 100 already in the list and the added one collapse into a single entry.
    QTest::newRow("duplicate collapses") << false << IntList{100, 100} << 100 << IntList{100};
}

void TestSplitCanvas::addSplit()
{
    QFETCH(bool, mirror);
    QFETCH(IntList, before);
    QFETCH(int, pos);
    QFETCH(IntList, after);
    ModelFixture f;
    f.state.setManualMirrorVertical(mirror);
    f.state.setManualVerticalSplitsPx(before);
    f.model.addLine(Vertical, pos);
    QCOMPARE(f.v(), after);
    QVERIFY(f.h().isEmpty());

    // One undo step per added line.
    f.model.undo();
    // Undo restores the list exactly as given, including its unsorted order and duplicates.
    QCOMPARE(f.v(), before);
}

void TestSplitCanvas::deleteSplit_data()
{
    QTest::addColumn<bool>("mirror");
    QTest::addColumn<IntList>("before");
    QTest::addColumn<int>("index");
    QTest::addColumn<IntList>("after");

    QTest::newRow("mirror on, pair goes together") << true << IntList{100, 900} << 0 << IntList{};
    // Index 2 is the line at 100. Its partner 900 sits at index 0 and goes with it, leaving 300.
    QTest::newRow("mirror on, partner before it") << true << IntList{900, 300, 100} << 2
                                                  << IntList{300};
    // 500 lies on the axis and is its own partner, so the pair around it remains.
    QTest::newRow("mirror on, line on the axis alone") << true << IntList{100, 500, 900} << 1
                                                       << IntList{100, 900};
    // With the mirror flag off, the expected list is still empty: deleting 100 removes 900 as
    // well.
    QTest::newRow("mirror off, partner goes too") << false << IntList{100, 900} << 0
                                                  << IntList{};
    // Removing index 1 (the line at 100) keeps 700 and 300 in their given order. Its partner 900
    // is not in the list, so nothing else goes.
    QTest::newRow("order of the rest is kept") << false << IntList{700, 100, 300} << 1
                                               << IntList{700, 300};
    // An out-of-range index on either side leaves the list untouched.
    QTest::newRow("index past the end") << true << IntList{100, 900} << 2 << IntList{100, 900};
    QTest::newRow("negative index") << true << IntList{100, 900} << -1 << IntList{100, 900};
}

void TestSplitCanvas::deleteSplit()
{
    QFETCH(bool, mirror);
    QFETCH(IntList, before);
    QFETCH(int, index);
    QFETCH(IntList, after);
    ModelFixture f;
    f.state.setManualVerticalSplitsPx(before);
    f.state.setManualMirrorVertical(mirror);
    f.model.deleteSplit(Vertical, index);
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

    // A nudge past either end of 0..500 leaves the line where it is and, as emits 0 shows, sends
    // no change signal.
    QTest::newRow("at 0, cannot go lower") << false << IntList{0} << 0 << -1 << IntList{0} << 0;
    QTest::newRow("at height, cannot go higher") << false << IntList{500} << 0 << 1 << IntList{500}
                                                 << 0;
    // Index 5 of a two-line list is ignored.
    QTest::newRow("index out of range") << false << IntList{10, 20} << 5 << 1 << IntList{10, 20}
                                        << 0;
    // Index 1 is the 100 in the unsorted list. It moves in place, and the list is not re-sorted.
    QTest::newRow("plain") << false << IntList{300, 100} << 1 << 1 << IntList{300, 101} << 1;
    // On the 500-high axis the partner of 100 is 400. It moves the opposite way so the pair stays
    // symmetric, and both moves send a single signal.
    QTest::newRow("mirror partner follows") << true << IntList{100, 400} << 0 << 1
                                            << IntList{101, 399} << 1;
    // The partner is found wherever it sits in the list: here the 100 is at index 1, and its
    // partner 400 at index 0 moves to 401.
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
    ModelFixture f;
    f.state.setManualHorizontalSplitsPx(before);
    f.state.setManualMirrorHorizontal(mirror);
    // Counts change signals, so a nudge that moves two lines must still emit exactly once.
    QSignalSpy spy(&f.state, &ImageTilerState::manualSplitsChanged);
    f.model.nudge(Horizontal, index, delta);
    QCOMPARE(f.h(), after);
    QCOMPARE(spy.count(), emits);
}

void TestSplitCanvas::snapToFreeGap_data()
{
    QTest::addColumn<int>("v");
    QTest::addColumn<IntList>("others");
    QTest::addColumn<int>("dir");
    QTest::addColumn<int>("expected");

    // With a gap of 4 and bounds 0..1000, 103 is 3 from 100 and is pushed to 104, the nearest spot
    // at least 4 away.
    QTest::newRow("too close above a line") << 103 << IntList{100, 200} << 1 << 104;
    QTest::newRow("free room") << 150 << IntList{100, 200} << 1 << 150;
    // 198 is 2 under 200, and the nearest clear spot below it is 196.
    QTest::newRow("too close below a line") << 198 << IntList{100, 200} << 1 << 196;
    // Between 100 and 106 no spot is 4 from both lines (104 > 102), so dir decides: forward keeps
    // clear of the line behind (104), backward keeps clear of the line ahead (102).
    QTest::newRow("no room, moving forward") << 103 << IntList{100, 106} << 1 << 104;
    QTest::newRow("no room, moving back") << 103 << IntList{100, 106} << -1 << 102;
    // The borders 0 and 1000 count like lines: 2 goes to 4, and 999 goes to 996.
    QTest::newRow("near the start border") << 2 << IntList{} << 1 << 4;
    QTest::newRow("near the end border") << 999 << IntList{} << 1 << 996;
    // Lines standing at 0 and 1000 are skipped as neighbours. The border rule alone moves 3 to 4,
    // even though dir is -1.
    QTest::newRow("a line on the border is not a neighbour") << 3 << IntList{0, 1000} << -1 << 4;
}

void TestSplitCanvas::snapToFreeGap()
{
    QFETCH(int, v);
    QFETCH(IntList, others);
    QFETCH(int, dir);
    QFETCH(int, expected);
    // Arguments after the list: the least gap 4, the range 0 to 1000, and dir, the direction of
    // travel that decides when no spot fits.
    QCOMPARE(SplitEditModel::snapToFreeGap(v, others, 4, 0, 1000, dir), expected);
}

void TestSplitCanvas::mirrorApplyRemove_data()
{
    QTest::addColumn<bool>("apply");
    QTest::addColumn<IntList>("before");
    QTest::addColumn<IntList>("after");

    QTest::newRow("apply adds partner") << true << IntList{100} << IntList{100, 900};
    QTest::newRow("apply on symmetric list") << true << IntList{100, 900} << IntList{100, 900};
    // Apply adds the partners 300 and 900, then sorts the list and drops the duplicate 100.
    QTest::newRow("apply sorts and dedups") << true << IntList{700, 100, 100}
                                            << IntList{100, 300, 700, 900};
    QTest::newRow("apply on empty") << true << IntList{} << IntList{};
    // Remove keeps the lower line of each pair, a line on the axis, and any line whose partner is
    // missing, whichever side it lies on.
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
    for (Axis axis : {Vertical, Horizontal}) {
        // Same extent on both axes so one table serves both.
        ModelFixture f(1000, 1000);
        if (axis == Vertical)
            f.state.setManualVerticalSplitsPx(before);
        else
            f.state.setManualHorizontalSplitsPx(before);
        // applyMirrorNow and removeMirrorsNow change only the list. The check below expects the
        // mirror flags of both axes to be off afterwards.
        if (apply)
            f.model.applyMirrorNow(axis);
        else
            f.model.removeMirrorsNow(axis);
        QCOMPARE(axis == Vertical ? f.v() : f.h(), after);
        QVERIFY(!f.state.manualMirrorVertical() && !f.state.manualMirrorHorizontal());
    }
}

void TestSplitCanvas::undoRedoHistory()
{
    ModelFixture f;
    SplitEditModel &m = f.model;

    // Empty stacks: nothing happens.
    QSignalSpy spy(&f.state, &ImageTilerState::manualSplitsChanged);
    m.undo();
    m.redo();
    QCOMPARE(spy.count(), 0);

    // Adds on both axes share one history, so undo walks back across axes in the order the edits
    // were made.
    m.addLine(Vertical, 100);
    m.addLine(Horizontal, 200);
    m.addLine(Vertical, 300);
    QCOMPARE(f.v(), IntList({100, 300}));

    // The first undo takes back only 300; the horizontal 200 stays.
    m.undo();
    QCOMPARE(f.v(), IntList({100}));
    QCOMPARE(f.h(), IntList({200}));
    m.undo();
    QCOMPARE(f.h(), IntList());
    m.redo();
    QCOMPARE(f.h(), IntList({200}));
    m.redo();
    QCOMPARE(f.v(), IntList({100, 300}));
    m.redo(); // nothing left to redo
    QCOMPARE(f.v(), IntList({100, 300}));

    // A new edit after undo drops the redo history.
    m.undo();
    // Adding 700 after an undo throws away the redo of 300, so the redo below leaves the list as
    // it is.
    m.addLine(Vertical, 700);
    m.redo();
    QCOMPARE(f.v(), IntList({100, 700}));

    // Clearing is one step too.
    m.clearLines();
    QCOMPARE(f.v(), IntList());
    QCOMPARE(f.h(), IntList());
    m.undo();
    QCOMPARE(f.v(), IntList({100, 700}));

    // Undo all the way back, then once more: nothing.
    for (int i = 0; i < 4; ++i)
        m.undo();
    // After the clear was undone, the history holds three steps: add 700, add 200 and add 100. The
    // fourth undo finds an empty stack.
    QCOMPARE(f.v(), IntList());
    QCOMPARE(f.h(), IntList());
}

void TestSplitCanvas::editsWithoutStateDoNothing()
{
    // The state is held by a unique_ptr so it can be destroyed while the canvas and its model live
    // on.
    auto state = std::make_unique<ImageTilerState>();
    state->setImage(grayImage(100, 100), false);
    SplitCanvasWidget canvas(state.get());
    SplitEditModel &m = *canvas.model();
    state.reset(); // the guarded pointers now read null
    // Every edit path, including the canvas's mirror calls and undo/redo, runs after the state is
    // gone; the stack count below expects none of them to record a step.
    m.addLine(Vertical, 10);
    m.deleteSplit(Vertical, 0);
    m.nudge(Vertical, 0, 1);
    m.clearLines();
    canvas.applyVerticalMirrorNow();
    canvas.removeHorizontalMirrorsNow();
    m.undo();
    m.redo();
    QCOMPARE(m.undoStack()->count(), 0);
    // Without a state the geometry has no image rectangle, yet a grab of the canvas still has a
    // valid size.
    QVERIFY(imageRect(canvas).isEmpty());
    QVERIFY(canvas.grab().size().isValid());
}

// ---------------------------------------------------------------------------------------------
// Geometry and input

void TestSplitCanvas::geometryOfExample()
{
    Fixture f;
    QVERIFY(f.shown);
    // A line is needed so that handle and rulerHandle find an index for 500.
    f.state.setManualVerticalSplitsPx({500});
    // 1000 x 500 at 0.77 is 770 x 385. The width fills the 770-wide view, and the image is centred
    // 92 pixels below the view's top at 22, which gives 114.
    QCOMPARE(imageRect(*f.canvas), QRect(22, 114, 770, 385));
    // 22 + 500 * 0.77 = 407, and 114 + 250 * 0.77 = 306.5, which rounds to 307.
    QCOMPARE(f.canvas->geometryNow().imageToWidget(QPoint(500, 250)), QPoint(407, 307));
    // The way back is not exact: (307 - 114) / 0.77 = 250.65, hence the 0.01 tolerance on y.
    const QPointF img = f.canvas->geometryNow().widgetToImage(QPoint(407, 307));
    QCOMPARE(img.x(), 500.0);
    QVERIFY(qAbs(img.y() - 250.65) < 0.01);
    // A 12 x 12 handle centred at (407, 306).
    QCOMPARE(handle(*f.canvas, Vertical, 500), QRect(401, 300, 12, 12));
    // The ruler arrow is 14 wide and spans x 400..413, with Qt centre 406. It stands in the band
    // above the image, rows 94..109.
    QCOMPARE(rulerHandle(*f.canvas, Vertical, 500), QRect(400, 94, 14, 16));

    // A canvas smaller than its margins still gets a 1 x 1 image area.
    f.canvas->resize(10, 10);
    QVERIFY(imageRect(*f.canvas).width() >= 1 && imageRect(*f.canvas).height() >= 1);
}

void TestSplitCanvas::zoomMapping_data()
{
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPoint>("anchor");
    QTest::addColumn<double>("expectedZoom");

    // The view area is (22, 22, 770, 570); fitted, the image takes 0.77 pixels per pixel.
    QTest::newRow("fit") << 1.0 << QPoint(407, 307) << 1.0;
    QTest::newRow("twice, at the centre") << 2.0 << QPoint(407, 307) << 2.0;
    // An anchor near a corner checks that the view shifts to keep the image point under it.
    QTest::newRow("four times, near a corner") << 4.0 << QPoint(60, 150) << 4.0;
    QTest::newRow("below fit stays fitted") << 0.5 << QPoint(407, 307) << 1.0;
    // 32 canvas pixels per image pixel is the limit. Zoom is relative to the fitted 0.77, so 1000
    // becomes 32 / 0.77, about 41.6.
    QTest::newRow("beyond 32 pixels per pixel is limited") << 1000.0 << QPoint(300, 300)
                                                           << 32 / 0.77;
}

void TestSplitCanvas::zoomMapping()
{
    QFETCH(double, zoom);
    QFETCH(QPoint, anchor);
    QFETCH(double, expectedZoom);
    Fixture f;
    QVERIFY(f.shown);
    // Taken before zooming, so the image point under the anchor can be compared afterwards.
    const QPointF before = f.canvas->geometryNow().widgetToImage(anchor);
    f.canvas->setZoom(zoom, anchor);
    const SplitCanvasGeometry g = f.canvas->geometryNow();
    // The tolerance covers the 32 / 0.77 row, which is not a round number.
    QVERIFY(qAbs(f.canvas->zoom() - expectedZoom) < 0.01);

    // The image point under the anchor stays under it (to within a canvas pixel).
    const QPointF after = g.widgetToImage(anchor);
    // 2 / scale image pixels are two canvas pixels at the new scale, enough for the rounding in
    // each mapping.
    QVERIFY2((after - before).manhattanLength() <= 2.0 / g.scale(),
             qPrintable(QStringLiteral("%1,%2 -> %3,%4")
                            .arg(before.x()).arg(before.y()).arg(after.x()).arg(after.y())));
    // Mapping there and back agrees, and the image covers the whole view once larger.
    const QPoint img(500, 250);
    QVERIFY((g.widgetToImage(g.imageToWidget(img)) - QPointF(img)).manhattanLength()
            <= 2.0 / g.scale());
    // At zoom 2 the image is 1540 x 770 canvas pixels, larger than the 770 x 570 area both ways,
    // so the view is the whole area. Fitted, it keeps the example rectangle.
    if (expectedZoom >= 2.0) {
        QCOMPARE(g.viewRect(), g.area());
        QVERIFY(g.imageRect().contains(g.area()));
    } else {
        QCOMPARE(g.imageRect(), QRect(22, 114, 770, 385));
    }
    // The rulers run along the part on view.
    QCOMPARE(g.topRuler(), QRect(g.viewRect().left(), g.viewRect().top() - 22,
                                 g.viewRect().width(), 22));
}

void TestSplitCanvas::handlesStayApart_data()
{
    QTest::addColumn<IntList>("vertical");
    QTest::addColumn<IntList>("horizontal");

    QTest::newRow("crossing in the middle") << IntList{500} << IntList{250};
    QTest::newRow("two close vertical lines") << IntList{500, 505} << IntList{};
    IntList v, h;
    for (int x = 490; x <= 510; x += 2)
        v.append(x);
    for (int y = 240; y <= 260; y += 4)
        h.append(y);
    QTest::newRow("a crowd crossing") << v << h;
}

void TestSplitCanvas::handlesStayApart()
{
    QFETCH(IntList, vertical);
    QFETCH(IntList, horizontal);
    Fixture f;
    QVERIFY(f.shown);
    f.state.setManualVerticalSplitsPx(vertical);
    f.state.setManualHorizontalSplitsPx(horizontal);
    const SplitCanvasGeometry g = f.canvas->geometryNow();

    QList<QRect> all;
    for (Axis axis : {Vertical, Horizontal}) {
        for (int i = 0; i < g.lines(axis).size(); ++i) {
            const QRect r = g.handleRect(axis, i);
            // Still on its own line, on the image.
            const QPoint c = r.topLeft() + QPoint(6, 6);
            // top-left plus (6, 6) is the handle's centre. It may slide along its line to stay
            // clear of the others, but it must stay on that line and inside the view.
            const QPoint on = g.imageToWidget(axis == Vertical ? QPoint(g.lines(axis)[i], 0)
                                                               : QPoint(0, g.lines(axis)[i]));
            // Checks the handle's centre against the line's own widget coordinate.
            QCOMPARE(axis == Vertical ? c.x() : c.y(), axis == Vertical ? on.x() : on.y());
            QVERIFY(g.viewRect().contains(c));
            // Each handle is checked against every earlier one on both axes, so no two rectangles
            // share a pixel.
            for (const QRect &other : all)
                QVERIFY2(!other.intersects(r), "two handles overlap");
            all.append(r);
        }
    }

    // A press on a handle takes its own line.
    if (horizontal.isEmpty())
        return;
    // The first horizontal handle, wherever the spreading placed it.
    const QRect r = g.handleRect(Horizontal, 0);
    const QPoint grip = r.topLeft() + QPoint(6, 6);
    QTest::mouseMove(f.canvas.get(), grip);
    QTest::mousePress(f.canvas.get(), Qt::LeftButton, {}, grip);
    QTest::mouseMove(f.canvas.get(), grip + QPoint(0, 10));
    QTest::mouseMove(f.canvas.get(), grip + QPoint(0, 77));
    QTest::mouseRelease(f.canvas.get(), Qt::LeftButton, {}, grip + QPoint(0, 77));
    // The vertical list is unchanged: even in the crowd, the press took the horizontal handle it
    // was aimed at.
    QCOMPARE(f.v(), vertical);
    // Allows one pixel for the rounding of the grip's position.
    QVERIFY(qAbs(f.h().first() - (horizontal.first() + 100)) <= 1);
}

namespace {

// Sends a wheel event at pos with the given angle delta, where 120 is one notch, so QPoint(0, 240)
// is two notches.
void sendWheel(QWidget *w, const QPoint &pos, const QPoint &angle, Qt::KeyboardModifiers mods,
               bool *accepted = nullptr)
{
    QWheelEvent e(QPointF(pos), QPointF(w->mapToGlobal(pos)), QPoint(), angle, Qt::NoButton,
                  mods, Qt::NoScrollPhase, false);
    // Cleared before sending, so isAccepted afterwards reports only what the canvas did with the
    // event.
    e.setAccepted(false);
    QApplication::sendEvent(w, &e);
    if (accepted)
        *accepted = e.isAccepted();
}

} // namespace

void TestSplitCanvas::ctrlWheelZoomsAtPointer()
{
    Fixture f;
    QVERIFY(f.shown);
    QSignalSpy zoomed(f.canvas.get(), &SplitCanvasWidget::zoomChanged);
    const QPoint at(300, 307); // a point that can stay put: no empty band is shown
    const QPointF before = f.canvas->geometryNow().widgetToImage(at);
    // Two notches, each multiplying the zoom by 1.25: 1.25 * 1.25 = 1.5625, announced by a single
    // zoomChanged.
    sendWheel(f.canvas.get(), at, QPoint(0, 240), Qt::ControlModifier);
    QVERIFY(qAbs(f.canvas->zoom() - 1.5625) < 1e-6); // two steps of 1.25
    QCOMPARE(zoomed.count(), 1);
    const SplitCanvasGeometry g = f.canvas->geometryNow();
    QVERIFY((g.widgetToImage(at) - before).manhattanLength() <= 2.0 / g.scale());

    // Ctrl+0 or the dialog's Fit button go back to the whole image.
    f.canvas->setFocus();
    // Ctrl+0 brings the zoom back to 1, restores the example rectangle and emits a second
    // zoomChanged.
    QTest::keyClick(f.canvas.get(), Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(f.canvas->zoom(), 1.0);
    QCOMPARE(imageRect(*f.canvas), QRect(22, 114, 770, 385));
    QCOMPARE(zoomed.count(), 2);
}

void TestSplitCanvas::wheelScrollsOnlyWhenZoomed()
{
    Fixture f;
    QVERIFY(f.shown);
    bool accepted = true;
    // One notch with negative y while fitted: the canvas leaves the event unaccepted and its view
    // does not move.
    sendWheel(f.canvas.get(), QPoint(300, 300), QPoint(0, -120), {}, &accepted);
    QVERIFY(!accepted); // fitted: the wheel is the dialog's
    QCOMPARE(imageRect(*f.canvas), QRect(22, 114, 770, 385));

    // At zoom 2 the image overflows the view, so the same notch is taken and pans the view
    // instead.
    f.canvas->setZoom(2.0, QPoint(407, 307));
    const QPointF centre = f.canvas->geometryNow().widgetToImage(QPoint(407, 307));
    sendWheel(f.canvas.get(), QPoint(300, 300), QPoint(0, -120), {}, &accepted);
    QVERIFY(accepted);
    // 60 canvas pixels are 60 / scale image pixels, so the point under the centre should move that
    // far down the image, give or take one.
    const SplitCanvasGeometry g = f.canvas->geometryNow();
    // One step scrolls 60 canvas pixels down the image.
    QVERIFY(qAbs(g.widgetToImage(QPoint(407, 307)).y() - centre.y() - 60 / g.scale()) < 1.0);
    // A plain wheel does not change the zoom.
    QCOMPARE(f.canvas->zoom(), 2.0);
}

void TestSplitCanvas::rulerHandleDrags_data()
{
    QTest::addColumn<int>("toX");
    QTest::addColumn<IntList>("expected");

    // The line at 500 by its arrow in the top ruler (pressed at x 404); image x is
    // (widget x - 22) / 0.77.
    QTest::newRow("to the right") << 484 << IntList{600};
    // (253 - 22) / 0.77 = 300.
    QTest::newRow("to the left") << 253 << IntList{300};
    // Moving from 404 to 406 stays short of a drag, so the release counts as a click on the
    // arrow's left half (centre 406) and nudges 500 to 499.
    QTest::newRow("a wobble is still a click") << 406 << IntList{499};
}

void TestSplitCanvas::rulerHandleDrags()
{
    QFETCH(int, toX);
    QFETCH(IntList, expected);
    Fixture f;
    QVERIFY(f.shown);
    f.state.setManualVerticalSplitsPx({500});
    // x 404 lies on the arrow of 500 (400..413), left of its centre; y 102 is in the middle of the
    // band 94..109.
    const QPoint grip(404, 102);
    QTest::mouseMove(f.canvas.get(), grip);
    QTest::mousePress(f.canvas.get(), Qt::LeftButton, {}, grip);
    // Moves go in steps of at most 10 pixels, so the canvas sees a gradual drag rather than one
    // jump.
    for (int x = grip.x(); x != toX;) {
        x += std::clamp(toX - x, -10, 10);
        QTest::mouseMove(f.canvas.get(), QPoint(x, 102));
    }
    QTest::mouseRelease(f.canvas.get(), Qt::LeftButton, {}, QPoint(toX, 102));
    QCOMPARE(f.v(), expected);
    // The drag, or the click it turned into, is exactly one undo step, and Ctrl+Z on the canvas
    // takes it back.
    QCOMPARE(f.canvas->model()->undoStack()->count(), 1);

    QTest::keyClick(f.canvas.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f.v(), IntList{500});
}

void TestSplitCanvas::overlappingRulerHandlesTakeTurns()
{
    Fixture f;
    QVERIFY(f.shown);
    // Ruler handles at widget x 400..413 and 405..418: x 409 is on both.
    f.state.setManualVerticalSplitsPx({500, 506});
    const QPoint at(409, 102);
    QTest::mouseMove(f.canvas.get(), at);
    // A click on a spot covered by two arrows acts on one of them and leaves the next click to the
    // other. Each arrow judges the half against its own centre.
    QTest::mouseClick(f.canvas.get(), Qt::LeftButton, {}, at);
    QCOMPARE(f.v(), IntList({501, 506})); // the first: right half, +1
    QTest::mouseClick(f.canvas.get(), Qt::LeftButton, {}, at);
    QCOMPARE(f.v(), IntList({501, 505})); // then the other one: its left half, -1
    // The first arrow has moved with its line to 501, about 401..414 with centre 407, yet 409 is
    // still on it and right of its centre.
    QTest::mouseClick(f.canvas.get(), Qt::LeftButton, {}, at);
    QCOMPARE(f.v(), IntList({502, 505})); // and round again
}

void TestSplitCanvas::pressOnImageAddsLine_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<int>("button");
    QTest::addColumn<IntList>("vertical");
    QTest::addColumn<IntList>("horizontal");

    // Each row presses and releases at one spot. A press at the image centre adds a vertical line
    // at (407 - 22) / 0.77 = 500.
    QTest::newRow("centre adds vertical") << QPoint(407, 307) << int(Qt::LeftButton)
                                          << IntList{500} << IntList{};
    // Close to the left edge, the press adds a horizontal line instead, at (307 - 114) / 0.77 =
    // 250.6, rounded to 251.
    QTest::newRow("near left adds horizontal") << QPoint(30, 307) << int(Qt::LeftButton)
                                               << IntList{} << IntList{251};
    // (100 - 22) / 0.77 = 101.3, rounded to 101.
    QTest::newRow("near top adds vertical") << QPoint(100, 120) << int(Qt::LeftButton)
                                            << IntList{101} << IntList{};
    QTest::newRow("right button adds too") << QPoint(407, 307) << int(Qt::RightButton)
                                           << IntList{500} << IntList{};
    // Neither the margin outside the image and rulers nor the ruler band away from any arrow takes
    // a press.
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
    // The centre pixel counts as the right half.
    QTest::newRow("centre") << QPoint(406, 102) << int(Qt::LeftButton) << 501;
    QTest::newRow("right half") << QPoint(407, 102) << int(Qt::LeftButton) << 501;
    // Only left clicks nudge; a middle click leaves 500 where it was.
    QTest::newRow("middle button does nothing") << QPoint(404, 102) << int(Qt::MiddleButton)
                                                << 500;
}

void TestSplitCanvas::rulerHandleNudges()
{
    QFETCH(QPoint, pos);
    QFETCH(int, button);
    QFETCH(int, expected);
    Fixture f;
    QVERIFY(f.shown);
    f.state.setManualVerticalSplitsPx({500});
    // mouseClick sends press and release at one spot, so no drag starts.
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
    // (255 - 22) / 0.77 = 302.6, rounded to 303. That is within 4 of 300, so the line snaps to
    // 304.
    QTest::newRow("next to another line") << int(Qt::LeftButton) << 255 << IntList{300, 304};
    // (790 - 22) / 0.77 = 997.4 is under 4 from the border at 1000, so the line ends at 996.
    QTest::newRow("onto the border") << int(Qt::LeftButton) << 790 << IntList{300, 996};
    // On the image the middle button drags, although on a ruler arrow it does not nudge.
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
    // The handle of 500 is centred at (407, 306).
    const QPoint grip(407, 306);
    const auto b = Qt::MouseButton(button);
    QTest::mouseMove(f.canvas.get(), grip);
    QTest::mousePress(f.canvas.get(), b, {}, grip);
    // Steps of at most 10 pixels, as in the ruler drag.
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
    // The first move of 21 pixels starts the drag. The next one brings the line to (176 - 22) /
    // 0.77 = 200.
    QTest::mouseMove(f.canvas.get(), QPoint(120, 306));
    QTest::mouseMove(f.canvas.get(), QPoint(176, 306)); // image x 200
    // During the drag the partner already follows: 1000 - 200 = 800.
    QCOMPARE(f.v(), IntList({200, 800}));
    QTest::mouseRelease(f.canvas.get(), Qt::LeftButton, {}, QPoint(176, 306));
    QCOMPARE(f.v(), IntList({200, 800}));

    // Released next to the border, the partner snaps away from the other border.
    QTest::mouseMove(f.canvas.get(), QPoint(176, 306));
    QTest::mousePress(f.canvas.get(), Qt::LeftButton, {}, QPoint(176, 306));
    QTest::mouseMove(f.canvas.get(), QPoint(100, 306));
    // (23 - 22) / 0.77 = 1.3, so 1, with partner 999. Neither is snapped while the button is held.
    QTest::mouseMove(f.canvas.get(), QPoint(23, 306)); // image x 1
    QCOMPARE(f.v(), IntList({1, 999}));
    QTest::mouseRelease(f.canvas.get(), Qt::LeftButton, {}, QPoint(23, 306));
    // On release, 1 snaps to 4 and the partner follows to 996, the mirror of 4, so the pair stays
    // symmetric.
    QCOMPARE(f.v(), IntList({4, 996}));
}

void TestSplitCanvas::dragOfLineRemovedByUndoMovesNothing()
{
    Fixture f;
    QVERIFY(f.shown);
    // Hovering, then clicking at the image centre adds the line at 500.
    QTest::mouseMove(f.canvas.get(), QPoint(407, 307));
    QTest::mouseClick(f.canvas.get(), Qt::LeftButton, {}, QPoint(407, 307));
    QCOMPARE(f.v(), IntList{500});

    // The press on the handle of 500 starts a drag that has already put a step on the stack, so
    // two undos are needed to remove the line.
    QTest::mousePress(f.canvas.get(), Qt::LeftButton, {}, QPoint(407, 306));
    undo(*f.canvas); // back to before the press
    undo(*f.canvas); // and before the add: the dragged line is gone
    QCOMPARE(f.v(), IntList());
    // With its line gone, the drag must neither bring the line back nor move any other.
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

// Acts on the context menu once it is open: chooses the action of that text, or dismisses
// the menu when there is none.
void actOnPopup(const QString &choice, bool *seen)
{
    // The timer has no parent and deletes itself once it has handled a menu. Callers check seen
    // right after the release with no wait, so the timer fires within the event processing that
    // runs while the menu is open.
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, choice, seen] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // No menu open yet: try again on the next tick.
        if (!menu)
            return;
        *seen = true;
        QAction *chosen = nullptr;
        // Matches the action text exactly, ellipsis included; if several match, the last one is
        // chosen.
        for (QAction *action : menu->actions()) {
            if (action->text() == choice)
                chosen = action;
        }
        if (chosen) {
            // Return triggers the action made current, as a keyboard user would choose it.
            menu->setActiveAction(chosen);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            QTest::keyClick(menu, Qt::Key_Escape);
        }
        timer->deleteLater();
    });
    timer->start();
}

} // namespace

void TestSplitCanvas::contextMenuDeletes_data()
{
    QTest::addColumn<QPoint>("grip");
    // The line at 500: its handle, and its arrow in the top ruler.
    QTest::newRow("line handle") << QPoint(407, 306);
    QTest::newRow("ruler handle") << QPoint(404, 102);
}

void TestSplitCanvas::contextMenuDeletes()
{
    QFETCH(QPoint, grip);
    Fixture f;
    QVERIFY(f.shown);
    f.state.setManualVerticalSplitsPx({100, 500});
    bool seen = false;
    // Armed before the right press, which opens the menu on a handle.
    actOnPopup(QStringLiteral("Delete Line"), &seen);
    QTest::mousePress(f.canvas.get(), Qt::RightButton, {}, grip);
    QTest::mouseRelease(f.canvas.get(), Qt::RightButton, {}, grip);
    // The menu must have opened; otherwise the list check below would prove nothing.
    QVERIFY(seen);
    // Delete Line removed only 500, and 100 stays.
    QCOMPARE(f.v(), IntList{100});

    // The deletion from the menu is an undoable step like any other edit.
    undo(*f.canvas);
    QCOMPARE(f.v(), IntList({100, 500}));
}

void TestSplitCanvas::contextMenuDismissedChangesNothing()
{
    Fixture f;
    QVERIFY(f.shown);
    // Added through the model, so the history holds exactly one step.
    f.canvas->model()->addLine(Vertical, 500);
    for (const QPoint &grip : {QPoint(407, 306), QPoint(404, 102)}) {
        bool seen = false;
        // Each grip opens its menu, which is closed without choosing anything; the list and the
        // history must stay as they were.
        actOnPopup(QString(), &seen);
        QTest::mousePress(f.canvas.get(), Qt::RightButton, {}, grip);
        QTest::mouseRelease(f.canvas.get(), Qt::RightButton, {}, grip);
        QVERIFY(seen);
        QCOMPARE(f.v(), IntList{500});
    }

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
    // The key event carries no position, so the canvas picks the line from the pointer set just
    // before. (600, 200) is on the image but on no handle.
    QTest::keyClick(f.canvas.get(), Qt::Key_Delete);
    QCOMPARE(f.v(), IntList({100, 500}));

    // The handle of the vertical line at 500.
    QCursor::setPos(f.canvas->mapToGlobal(QPoint(407, 306)));
    // Backspace deletes like Delete.
    QTest::keyClick(f.canvas.get(), Qt::Key_Backspace);
    QCOMPARE(f.v(), IntList{100});

    // Handle of the horizontal line at y 100: centre (407, 114 + 77).
    QCursor::setPos(f.canvas->mapToGlobal(QPoint(407, 191)));
    QTest::keyClick(f.canvas.get(), Qt::Key_Delete);
    QCOMPARE(f.h(), IntList());

    // A deletion by key can be taken back like any other edit.
    QTest::keyClick(f.canvas.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f.h(), IntList{100});
    // A second Ctrl+Z brings back 500, so each deletion by key was its own step.
    QTest::keyClick(f.canvas.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f.v(), IntList({100, 500}));
}

void TestSplitCanvas::undoRedoShortcuts()
{
    Fixture f;
    QVERIFY(f.shown);
    f.canvas->model()->addLine(Vertical, 100);
    f.canvas->model()->addLine(Vertical, 200);

    QTest::keyClick(f.canvas.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f.v(), IntList{100});
    QTest::keyClick(f.canvas.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f.v(), IntList());
    // Ctrl+Shift+Z is redo and brings back 100; Ctrl+Y below redoes 200.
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
    // Close to both edges the tooltip shows the cell instead. R1C1 spans 0..500 by 0..100 pixels,
    // which is 300 x 60 mm at 0.6 mm per pixel.
    QTest::newRow("near both") << QPoint(32, 124)
                               << "R1C1: 300.0 x 60.0 mm\n"
                                  "Move lines by dragging handles\nRight-click a handle for Delete";
    // (600, 400) maps to image point (751, 371): column 2 (500..1000) and row 2 (100..500), 300 x
    // 240 mm.
    QTest::newRow("inside, with the cell's name and size")
        << QPoint(600, 400)
        << "R2C2: 300.0 x 240.0 mm\n"
           "Move lines by dragging handles\nRight-click a handle for Delete";
    QTest::newRow("vertical handle")
        << QPoint(407, 306)
        << "Vertical line handle\nDrag to move\nRight-click for menu (Delete, Set Position)";
    // The horizontal line at 100 runs at widget y 114 + 77 = 191, with its handle at x 407.
    QTest::newRow("horizontal handle")
        << QPoint(407, 191)
        << "Horizontal line handle\nDrag to move\nRight-click for menu (Delete, Set Position)";
    QTest::newRow("top ruler handle")
        << QPoint(404, 102)
        << "Top ruler handle\nClick left/right half to nudge line by 1 px\n"
           "Drag to move, right-click for menu";
    // (11, 191) lies in the 22-wide band left of the image, on the arrow of the line at 100.
    QTest::newRow("left ruler handle")
        << QPoint(11, 191)
        << "Left ruler handle\nClick top/bottom half to nudge line by 1 px\n"
           "Drag to move, right-click for menu";
    // In the margin no tooltip may remain, not even the stale one put up first.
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
    // A stale tooltip is shown first, so the margin row shows that the canvas hides it, not merely
    // that nothing was shown.
    QToolTip::showText(f.canvas->mapToGlobal(QPoint(700, 500)), "stale", f.canvas.get());

    QHelpEvent help(QEvent::ToolTip, pos, f.canvas->mapToGlobal(pos));
    // The canvas must accept the help event in every row, including the row that hides the
    // tooltip.
    QVERIFY(QApplication::sendEvent(f.canvas.get(), &help));
    // Hiding is waited for with QTRY, since the tooltip may close on a later pass of the event
    // loop.
    if (text.isEmpty())
        QTRY_VERIFY(!QToolTip::isVisible());
    else
        QCOMPARE(QToolTip::text(), text);
    QToolTip::hideText();
}

void TestSplitCanvas::mirrorBoxToggleRecordsOneStep()
{
    // A square image gives a 1000-high axis, on which 900 is the partner of the horizontal line at
    // 100.
    Fixture f(1000, 1000);
    QVERIFY(f.shown);
    f.state.setManualHorizontalSplitsPx({100});
    auto *topBottom = new QCheckBox("Vertical Mirror (top-bottom)");
    auto *leftRight = new QCheckBox("Horizontal Mirror (left-right)");
    // The first box drives the top-bottom mirror, which the state reports as
    // manualMirrorHorizontal and which mirrors the horizontal lines.
    f.canvas->setMirrorCheckBoxes(topBottom, leftRight);

    // Adopted, and set from the state without recording a step.
    QCOMPARE(topBottom->parentWidget(), f.canvas.get());
    QCOMPARE(leftRight->parentWidget(), f.canvas.get());
    QVERIFY(!topBottom->isChecked());
    QVERIFY(!leftRight->isChecked());
    // The test expects black text in the inactive palette group.
    QCOMPARE(topBottom->palette().color(QPalette::Inactive, QPalette::WindowText),
             QColor(Qt::black));

    // The boxes stand below the image, laid out without a paint pass.
    QVERIFY(topBottom->isVisible() && leftRight->isVisible());
    QVERIFY(topBottom->geometry().top() > imageRect(*f.canvas).bottom());
    QVERIFY(leftRight->geometry().top() > imageRect(*f.canvas).bottom());

    // Checking the box turns the mirror on and adds 900, the partner of 100.
    QTest::mouseClick(topBottom, Qt::LeftButton);
    QVERIFY(f.state.manualMirrorHorizontal());
    QCOMPARE(f.h(), IntList({100, 900}));

    // One undo removes 900, while the box stays checked, as the next check shows.
    undo(*f.canvas);
    QCOMPARE(f.h(), IntList{100});
    QVERIFY(topBottom->isChecked());
    undo(*f.canvas); // nothing older
    QCOMPARE(f.h(), IntList{100});

    // Switching off removes the mirrored partners again.
    f.state.setManualHorizontalSplitsPx({100, 900});
    // Unchecking removes 900, the partner beyond the axis, and keeps 100.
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
    // Resized after the boxes are set, so their layout has to follow the resize.
    f.canvas->resize(canvasSize);

    // A line every 10 pixels on both axes: no handle, ruler handle or image pixel lies under
    // a box, the boxes do not overlap and stay whole inside the canvas.
    IntList v, h;
    // Lines at 0 and at the full width or height are included, so handles and ruler arrows reach
    // both image edges.
    for (int x = 0; x <= imageSize.width(); x += 10)
        v.append(x);
    for (int y = 0; y <= imageSize.height(); y += 10)
        h.append(y);
    f.state.setManualVerticalSplitsPx(v);
    f.state.setManualHorizontalSplitsPx(h);
    // Read after the lines are set, so it matches the geometry that the handles come from.
    const QRect r = imageRect(*f.canvas);
    const QRect boxes[] = {topBottom->geometry(), leftRight->geometry()};
    QVERIFY(!boxes[0].intersects(boxes[1]));
    for (const QRect &box : boxes) {
        QVERIFY(f.canvas->rect().contains(box));
        QVERIFY(!box.intersects(r));
        for (int x : v) {
            QVERIFY(!box.intersects(handle(*f.canvas, Vertical, x)));
            QVERIFY(!box.intersects(rulerHandle(*f.canvas, Vertical, x)));
        }
        for (int y : h) {
            QVERIFY(!box.intersects(handle(*f.canvas, Horizontal, y)));
            QVERIFY(!box.intersects(rulerHandle(*f.canvas, Horizontal, y)));
        }
    }
    // The canvas asks for no less room than that.
    QVERIFY(f.canvas->minimumSizeHint().width() <= canvasSize.width());
}

void TestSplitCanvas::typedPosition_data()
{
    QTest::addColumn<bool>("mirror");
    QTest::addColumn<bool>("fromRuler");
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<IntList>("after");

    // Lines [100, 900] on the 1000-wide image of 600 mm: 0.6 mm per pixel. The line at 100
    // is opened by a double-click on its handle, or from its ruler arrow's menu.
    const int mm = LinePositionDialog::Millimetres;
    const int px = LinePositionDialog::Pixels;
    QTest::newRow("pixels") << false << false << px << "250" << true << IntList({250, 900});
    // 150 mm / 0.6 = 250 pixels, the same line as in the pixel row.
    QTest::newRow("millimetres") << false << false << mm << "150" << true
                                 << IntList({250, 900});
    // 150.4 / 0.6 = 250.67, rounded to 251.
    QTest::newRow("millimetres between pixels round") << false << false << mm << "150.4" << true
                                                      << IntList({251, 900});
    // 90 / 0.6 = 150.
    QTest::newRow("from the ruler's menu") << false << true << mm << "90" << true
                                           << IntList({150, 900});
    // The partner of 250 on the 1000-wide image is 750.
    QTest::newRow("mirror partner follows") << true << false << px << "250" << true
                                            << IntList({250, 750});
    // 600 mm is the full 1000 pixels. The moved line keeps its place in the list, so 1000 is
    // listed before 900.
    QTest::newRow("onto the image edge") << false << false << mm << "600" << true
                                         << IntList({1000, 900});
    // Cancel after typing leaves both lines as they were.
    QTest::newRow("Cancel applies nothing") << false << false << px << "250" << false
                                            << IntList({100, 900});
}

void TestSplitCanvas::typedPosition()
{
    QFETCH(bool, mirror);
    QFETCH(bool, fromRuler);
    QFETCH(int, unit);
    QFETCH(QString, typed);
    QFETCH(bool, ok);
    QFETCH(IntList, after);
    Fixture f;
    QVERIFY(f.shown);
    f.state.setManualVerticalSplitsPx({100, 900});
    // The mirror is set after the lines, so [100, 900] is already a pair when the mirror is on.
    f.state.setManualMirrorVertical(mirror);

    if (fromRuler) {
        bool seen = false;
        actOnPopup(QStringLiteral("Set Position..."), &seen);
        // (99, 102) is the ruler arrow of 100: 22 + 100 * 0.77 = 99, in the middle of the band.
        QTest::mousePress(f.canvas.get(), Qt::RightButton, {}, QPoint(99, 102));
        QTest::mouseRelease(f.canvas.get(), Qt::RightButton, {}, QPoint(99, 102));
        QVERIFY(seen);
    } else {
        const QPoint grip(99, 306);
        QTest::mouseMove(f.canvas.get(), grip);
        // A double-click on the handle of 100, centred at (99, 306), opens the position dialog.
        QTest::mouseDClick(f.canvas.get(), Qt::LeftButton, {}, grip);
        QTest::mouseRelease(f.canvas.get(), Qt::LeftButton, {}, grip); // QTest leaves it held
    }
    // The dialog is a child of the canvas, found by type; QTRY waits until it shows.
    auto *dialog = f.canvas->findChild<LinePositionDialog *>();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    auto *spin = dialog->findChild<QDoubleSpinBox *>("positionSpin");
    auto *unitBox = dialog->findChild<QComboBox *>("unitBox");
    QVERIFY(spin && unitBox);
    // The dialog opens on the pixel position of the line it was opened for.
    QCOMPARE(dialog->positionPx(), 100);

    // Switching the unit converts the value shown.
    dialog->setUnit(LinePositionDialog::Pixels);
    QCOMPARE(spin->value(), 100.0);
    QCOMPARE(spin->maximum(), 1000.0);
    // 100 pixels are 60 mm, and the 1000-pixel maximum is 600 mm.
    dialog->setUnit(LinePositionDialog::Millimetres);
    QCOMPARE(spin->value(), 60.0);
    QCOMPARE(spin->maximum(), 600.0);
    // The row's unit is set last, and the combo box follows the change made in code.
    dialog->setUnit(LinePositionDialog::Unit(unit));
    QCOMPARE(unitBox->currentData().toInt(), unit);

    // Selecting all makes the typed text replace the value instead of adding to it.
    spin->selectAll();
    QTest::keyClicks(spin, typed);
    // The dialog may be deleted when it closes, so a QPointer is checked before reading its
    // visibility.
    QPointer<LinePositionDialog> guard(dialog);
    if (ok) {
        // Return in the spin box accepts the dialog.
        QTest::keyClick(spin, Qt::Key_Return);
    } else {
        auto *buttons = dialog->findChild<QDialogButtonBox *>("buttons");
        QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    }
    QTRY_VERIFY(!guard || !guard->isVisible());
    QCOMPARE(f.v(), after);

    // Typing is one step of its own: one undo takes it back, the lines stay as they were.
    if (after != IntList({100, 900})) {
        // Only rows that changed the lines have a step to undo, and focus goes back to the canvas
        // for the shortcut.
        f.canvas->setFocus();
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
    // A line at 0 sits on the left edge, and the line at 300 at widget x 22 + 231 = 253.
    f.state.setManualVerticalSplitsPx({0, 300});
    // grab renders the widget into a pixmap, so pixels can be read independently of the screen.
    const QImage img = f.canvas->grab().toImage();

    // Gray image inside R, a white halo along the line at 300 (widget x 253), ruler fill above.
    QCOMPARE(img.pixelColor(600, 200), QColor(128, 128, 128));
    // Rows 130..279 are on the image and clear of the handle around row 306.
    QVERIFY(lineAlongColumn(img, 253, 130, 280));
    // x 300 has no line: the gray shows through, and the scan stops there.
    QVERIFY(!lineAlongColumn(img, 300, 130, 280));
    // (600, 100) is in the top ruler band, filled with the light gray (245, 245, 245).
    QCOMPARE(img.pixelColor(600, 100), QColor(245, 245, 245));

    // Handle of the line at 300: white square with a black core.
    QCOMPARE(qGray(img.pixel(253, 306)), 0);
    // Five pixels left and four right of the core are the white border of the 12-pixel handle.
    QCOMPARE(qGray(img.pixel(248, 306)), 255);
    QCOMPARE(qGray(img.pixel(257, 306)), 255);

    // The line on the left edge still has its handle (centre x 22).
    QCOMPARE(qGray(img.pixel(22, 306)), 0);
    // The handle of the edge line is not pushed inward: its white border shows at x 17, left of
    // the image edge at 22.
    QCOMPARE(qGray(img.pixel(17, 306)), 255);
}

void TestSplitCanvas::hoverPreviewWithMirror()
{
    Fixture f;
    QVERIFY(f.shown);
    f.state.setManualMirrorVertical(true);
    // Widget x 99 is image x 100, and close to the top border: a vertical preview line.
    QTest::mouseMove(f.canvas.get(), QPoint(99, 130));

    // Counts blue pixels in rows 140..479 of one column, grabbing afresh each time so the current
    // state is painted.
    const auto blueRows = [&](int x) {
        const QImage img = f.canvas->grab().toImage();
        int n = 0;
        for (int y = 140; y < 480; ++y)
            n += isBlueish(img.pixel(x, y));
        return n;
    };
    QVERIFY(blueRows(99) > 30);
    QVERIFY(blueRows(715) > 30); // mirror at 900
    // x 400 lies between the two previews and shows no blue.
    QCOMPARE(blueRows(400), 0);

    // Over a handle, no preview; the handle a press would take shows a blue core.
    f.state.setManualHorizontalSplitsPx({250});
    // (407, 307) is over the handle of the horizontal line at 250, which runs at widget y 306.5.
    QTest::mouseMove(f.canvas.get(), QPoint(407, 307));
    // With the pointer on a handle, the add preview at 100 and 900 disappears.
    QCOMPARE(blueRows(99) + blueRows(715), 0);
    QVERIFY(isBlueish(f.canvas->grab().toImage().pixel(407, 307)));

    // A line whose mirrored partner would leave a cell under the minimum tile size (here
    // 470 and 530 on a 0.6 mm-per-pixel image: 36 mm against a 40 mm minimum) previews red.
    f.state.setManualHorizontalSplitsPx({});
    f.state.setMinTileSizeMm(40.0);
    // 470 * 0.77 = 361.9, so x = 22 + 362 = 384.
    const int x = 22 + qRound(470 * 0.77);
    // y 125 is 11 pixels below the top edge, so the preview is a vertical line.
    QTest::mouseMove(f.canvas.get(), QPoint(x, 125));
    const auto redRows = [&](int at) {
        const QImage img = f.canvas->grab().toImage();
        int n = 0;
        for (int y = 140; y < 480; ++y) {
            const QColor c = img.pixelColor(at, y);
            // Red here means red above 150 with green and blue both under 90.
            n += c.red() > 150 && c.green() < 90 && c.blue() < 90;
        }
        return n;
    };
    QVERIFY(redRows(x) > 30);
    QCOMPARE(blueRows(x), 0);
    // At 30 mm the 36 mm cell passes, so the preview turns blue.
    f.state.setMinTileSizeMm(30.0);
    // The pointer moves one row, so a fresh move event reaches the canvas and the preview is drawn
    // again with the new minimum.
    QTest::mouseMove(f.canvas.get(), QPoint(x, 126));
    QCOMPARE(redRows(x), 0);
    QVERIFY(blueRows(x) > 30);
}

void TestSplitCanvas::cellLabelsSitInEveryCell()
{
    Fixture f;
    QVERIFY(f.shown);
    // The line at 500 splits the image into halves centred at 22 + 250 * 0.77 = 214.5 and 22 + 750
    // * 0.77 = 599.5.
    f.state.setManualVerticalSplitsPx({500});
    const QImage img = f.canvas->grab().toImage();
    // Each half of the image carries a white label box at its centre; the old centre of the
    // whole image now holds the line, not a label.
    const auto whiteNear = [&](int x, int y) {
        // Counts white pixels along a 41-pixel row, 12 pixels above the given point.
        int n = 0;
        for (int dx = -20; dx <= 20; ++dx)
            n += img.pixelColor(x + dx, y - 12) == QColor(Qt::white);
        return n;
    };
    // More than 10 white pixels near the centre of each half means a label box is painted there.
    QVERIFY(whiteNear(215, 307) > 10);
    QVERIFY(whiteNear(600, 307) > 10);
}

void TestSplitCanvas::cellLabelsNeverCutOff_data()
{
    QTest::addColumn<int>("cellPx");
    QTest::addColumn<bool>("labelled");

    // Cells of the 1000 x 500 image between lines at 400 and 400 + cellPx (scale 0.77).
    QTest::newRow("too narrow for any label") << 16 << false;
    // 120 pixels are about 92 canvas pixels.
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
    // Cell edges in widget x at scale 0.77: 22 + 308 = 330 on the left for every row.
    const int left = 22 + qRound(400 * 0.77);
    const int right = 22 + qRound((400 + cellPx) * 0.77);
    // Along the row just above the cell's centre: a label box, when there is one, is white
    // and stands clear of both cell edges (a box cut to the cell would reach them).
    int white = 0;
    // Scans from three pixels inside one edge to three pixels inside the other.
    for (int x = left + 3; x <= right - 3; ++x)
        white += img.pixelColor(x, 300) == QColor(Qt::white);
    QCOMPARE(white > 0, labelled);
    // The pixels three in from each edge must not be white, so no label box reaches the cell's
    // sides.
    QVERIFY(img.pixelColor(left + 3, 300) != QColor(Qt::white));
    QVERIFY(img.pixelColor(right - 3, 300) != QColor(Qt::white));
}

void TestSplitCanvas::smallCellsShaded()
{
    Fixture f;
    QVERIFY(f.shown);
    // 0.6 mm per pixel: the 20-pixel cell between 490 and 510 is 12 mm wide.
    f.state.setManualVerticalSplitsPx({490, 510});
    // Reddish means red more than 25 above green, which the gray image, with equal channels, never
    // is.
    const auto reddish = [](const QColor &c) { return c.red() - c.green() > 25; };
    QImage img = f.canvas->grab().toImage();
    int red = 0;
    // x 403..411 lie inside the cell, whose edges are at 22 + 490 * 0.77 = 399.3 and 22 + 510 *
    // 0.77 = 414.7.
    for (int x = 403; x <= 411; ++x)
        red += reddish(img.pixelColor(x, 200));
    QVERIFY2(red >= 5, qPrintable(QString::number(red)));
    // A cell of normal size keeps the plain gray.
    QCOMPARE(img.pixelColor(300, 200), QColor(128, 128, 128));

    // Below the minimum no more: no shading.
    f.state.setMinTileSizeMm(10.0);
    // At 10 mm the 12 mm cell is no longer small, and every scanned pixel must lose its red tint.
    img = f.canvas->grab().toImage();
    for (int x = 403; x <= 411; ++x)
        QVERIFY(!reddish(img.pixelColor(x, 200)));
}

void TestSplitCanvas::nullImagePaintsOnlyBackground()
{
    ImageTilerState state;
    // The state has no image, so there are no lines, cells or rulers to draw.
    SplitCanvasWidget canvas(&state);
    auto *a = new QCheckBox("a");
    auto *b = new QCheckBox("b");
    // The boxes are handed over before the canvas is shown, yet with no image they must stay
    // hidden.
    canvas.setMirrorCheckBoxes(a, b);
    canvas.resize(300, 200);
    canvas.show();
    QVERIFY(QTest::qWaitForWindowExposed(&canvas));
    const QImage img = canvas.grab().toImage();
    // Each sampled point, from corner to corner, must be plain window background.
    const QColor bg = canvas.palette().color(QPalette::Window);
    for (const QPoint &pt : {QPoint(5, 5), QPoint(150, 100), QPoint(290, 190)})
        QCOMPARE(img.pixelColor(pt), bg);
    QVERIFY(!a->isVisible() && !b->isVisible());

    // Presses do nothing without an image.
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(150, 100));
    // The click in the middle, which on an image would add a line, leaves both lists empty.
    QVERIFY(state.manualVerticalSplitsPx().isEmpty());
    QVERIFY(state.manualHorizontalSplitsPx().isEmpty());
}

// QTEST_MAIN builds the QApplication that the widgets need and runs every test slot.
QTEST_MAIN(TestSplitCanvas)
#include "tst_splitcanvas.moc"
