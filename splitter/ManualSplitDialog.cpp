/*
 * Modal editor for hand-placed split lines, built around a SplitCanvasWidget that works on the
 * shared ImageTilerState. On opening it records the state's lines, mirror flags and minimum tile
 * size so that reject() can restore them, and it seeds lines from the tiling grid when there are
 * none. It keeps its labels, mirror boxes and size spin box in step with the state's signals.
 * Escape and the close button ask before discarding once hasChanges() is true, and done() stores
 * the window geometry, which sizeToScreen() restores on the first show.
 */
#include "splitter/ManualSplitDialog.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalBlocker>
#include <QUndoStack>
#include <QWindow>

#include <algorithm>
#include <cmath>

#include "splitter/SplitCanvasWidget.h"
#include "splitter/SplitCells.h"

namespace {

const char kGeometryKey[] = "ManualSplitDialog/geom";

QSettings settingsStore()
{
    return QSettings(QStringLiteral("Brindlecote"), QStringLiteral("Grandloom"));
}

} // namespace

// buildUi must run before hookState, which fills the widgets it creates. The two refreshes then
// give the labels their first text.
ManualSplitDialog::ManualSplitDialog(ImageTilerState *state_, QWidget *parent)
    : QDialog(parent)
    , state(state_)
{
    setObjectName(QStringLiteral("ManualSplitDialog"));
    setWindowTitle(QStringLiteral("Manual Split"));
    setModal(true);
    setSizeGripEnabled(true);
    buildUi();
    hookState();
    refreshTexts();
    refreshZoom();
}

ManualSplitDialog::~ManualSplitDialog() = default;

void ManualSplitDialog::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    // How to work the canvas, in a label of its own: it wraps rather than being cut, and no
    // handle can sit on it.
    auto *top = new QHBoxLayout;
    hintLabel = new QLabel(
        tr("Click near top to add vertical; near left to add horizontal. Drag a line's handle "
           "or its ruler arrow to move it; right-click either to delete the line or type its "
           "position. Ctrl+wheel zooms."),
        this);
    hintLabel->setObjectName(QStringLiteral("hintLabel"));
    hintLabel->setWordWrap(true);
    top->addWidget(hintLabel, 1);
    zoomLabel = new QLabel(this);
    zoomLabel->setObjectName(QStringLiteral("zoomLabel"));
    top->addWidget(zoomLabel);
    fitButton = new QPushButton(tr("Fit"), this);
    fitButton->setObjectName(QStringLiteral("fitButton"));
    fitButton->setToolTip(tr("Show the whole image (Ctrl+0)"));
    // Not auto-default, so pressing Enter in the dialog does not click the button that last had
    // focus.
    fitButton->setAutoDefault(false);
    top->addWidget(fitButton);
    clearLinesButton = new QPushButton(tr("Clear Lines"), this);
    clearLinesButton->setObjectName(QStringLiteral("clearLinesButton"));
    clearLinesButton->setToolTip(tr("Remove every line (Ctrl+Z brings them back)"));
    clearLinesButton->setAutoDefault(false);
    top->addWidget(clearLinesButton);
    layout->addLayout(top);

    seedLabel = new QLabel(this);
    seedLabel->setObjectName(QStringLiteral("seedLabel"));
    seedLabel->setWordWrap(true);
    seedLabel->hide();
    layout->addWidget(seedLabel);

    canvas = new SplitCanvasWidget(state, this);
    canvas->setObjectName(QStringLiteral("canvas"));
    layout->addWidget(canvas, 1);

    // Both boxes are children of the canvas, so they are placed over it rather than in the layout.
    topBottomBox = new QCheckBox(QStringLiteral("Vertical Mirror (top-bottom)"), canvas);
    topBottomBox->setObjectName(QStringLiteral("topBottomBox"));
    leftRightBox = new QCheckBox(QStringLiteral("Horizontal Mirror (left-right)"), canvas);
    leftRightBox->setObjectName(QStringLiteral("leftRightBox"));
    canvas->setMirrorCheckBoxes(topBottomBox, leftRightBox);
    topBottomBox->setToolTip(QStringLiteral("Mirror across the X-axis (affects horizontal lines)"));
    leftRightBox->setToolTip(QStringLiteral("Mirror across the Y-axis (affects vertical lines)"));

    auto *counts = new QHBoxLayout;
    cellCountLabel = new QLabel(this);
    cellCountLabel->setObjectName(QStringLiteral("cellCountLabel"));
    counts->addWidget(cellCountLabel);
    smallCellsLabel = new QLabel(this);
    smallCellsLabel->setObjectName(QStringLiteral("smallCellsLabel"));
    smallCellsLabel->setWordWrap(true);
    smallCellsLabel->setStyleSheet(QStringLiteral("QLabel { color: #b00000; }"));
    smallCellsLabel->hide();
    counts->addWidget(smallCellsLabel, 1);
    layout->addLayout(counts);

    auto *bottom = new QHBoxLayout;
    auto *minLabel = new QLabel(tr("Minimum tile size:"), this);
    minTileSizeSpin = new QDoubleSpinBox(this);
    minTileSizeSpin->setObjectName(QStringLiteral("minTileSizeSpin"));
    minTileSizeSpin->setRange(0.0, ImageTilerState::kMaxMinTileSizeMm);
    minTileSizeSpin->setDecimals(1);
    minTileSizeSpin->setSuffix(QStringLiteral(" mm"));
    // At the range's minimum of 0 the box shows this text in place of "0.0 mm".
    minTileSizeSpin->setSpecialValueText(tr("no warning"));
    // With keyboard tracking off, valueChanged fires only when an entry is committed, so the state
    // is not set on every keystroke.
    minTileSizeSpin->setKeyboardTracking(false);
    minTileSizeSpin->setToolTip(
        tr("Cells narrower or shorter than this are shaded and named in a warning"));
    minLabel->setBuddy(minTileSizeSpin);
    bottom->addWidget(minLabel);
    bottom->addWidget(minTileSizeSpin);
    bottom->addStretch(1);
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    bottom->addWidget(buttons);
    layout->addLayout(bottom, 0);

    // The canvas's own handler has already brought the list in line; these find nothing left
    // to change, but keep each box tied to its axis even without the canvas handler.
    SplitCanvasWidget *c = canvas;
    connect(topBottomBox, &QCheckBox::toggled, c, [c](bool on) {
        if (on)
            c->applyHorizontalMirrorNow();
        else
            c->removeHorizontalMirrorsNow();
    });
    connect(leftRightBox, &QCheckBox::toggled, c, [c](bool on) {
        if (on)
            c->applyVerticalMirrorNow();
        else
            c->removeVerticalMirrorsNow();
    });
    connect(fitButton, &QPushButton::clicked, c, &SplitCanvasWidget::zoomToFit);
    connect(c, &SplitCanvasWidget::zoomChanged, this, &ManualSplitDialog::refreshZoom);
    // Also hides the seed note, because the seeded lines are gone.
    connect(clearLinesButton, &QPushButton::clicked, this, [this] {
        canvas->model()->clearLines();
        seedLabel->hide();
        canvas->setFocus();
    });
}

void ManualSplitDialog::hookState()
{
    // With no state, the widgets keep their defaults and opened keeps its default values.
    if (!state)
        return;
    // What Cancel puts back.
    opened = Opened{state->manualVerticalSplitsPx(), state->manualHorizontalSplitsPx(),
                    state->manualMirrorVertical(), state->manualMirrorHorizontal(),
                    state->minTileSizeMm()};
    // The top-bottom box follows the horizontal flag and the left-right box the vertical one,
    // matching the toggled handlers in buildUi.
    topBottomBox->setChecked(state->manualMirrorHorizontal());
    leftRightBox->setChecked(state->manualMirrorVertical());
    connect(state, &ImageTilerState::manualMirrorChanged, this, &ManualSplitDialog::resyncMirrors);

    minTileSizeSpin->setValue(state->minTileSizeMm());
    connect(minTileSizeSpin, &QDoubleSpinBox::valueChanged, state,
            &ImageTilerState::setMinTileSizeMm);
    // The blocker stops this echo from feeding back into setMinTileSizeMm through the spin box's
    // own connection.
    connect(state, &ImageTilerState::minTileSizeMmChanged, this, [this] {
        const QSignalBlocker block(minTileSizeSpin);
        minTileSizeSpin->setValue(state->minTileSizeMm());
    });
    // Each of these can change the tile count or which cells are too small.
    for (auto signal : {&ImageTilerState::manualSplitsChanged, &ImageTilerState::imageChanged,
                        &ImageTilerState::overallSizeMmChanged,
                        &ImageTilerState::minTileSizeMmChanged})
        connect(state, signal, this, &ManualSplitDialog::refreshTexts);
    // Runs after opened was recorded, so Cancel restores the empty lists rather than the seeded
    // grid.
    seedFromGrid();
}

void ManualSplitDialog::seedFromGrid()
{
    // No hand-placed lines yet: begin with the grid the tiling dialog shows, so that the user
    // adjusts it rather than drawing it again. Not an edit: the history starts after it, and
    // Cancel goes back to no lines.
    if (!state->manualVerticalSplitsPx().isEmpty() || !state->manualHorizontalSplitsPx().isEmpty())
        return;
    const SplitCells::Lines grid = SplitCells::gridLines(*state);
    if (grid.vertical.isEmpty() && grid.horizontal.isEmpty())
        return;
    state->setManualVerticalSplitsPx(grid.vertical);
    state->setManualHorizontalSplitsPx(grid.horizontal);
    // The seed note stays visible until Clear Lines hides it.
    seeded = true;
    seedLabel->setText(
        tr("Started from the tiling dialog's cut, %1: adjust the lines, or press Clear Lines "
           "to start from none.")
            .arg(SplitCells::rowsColumnsText(int(grid.horizontal.size()) + 1,
                                             int(grid.vertical.size()) + 1)));
    seedLabel->show();
}

void ManualSplitDialog::refreshTexts()
{
    if (!state || state->image().isNull()) {
        cellCountLabel->clear();
        smallCellsLabel->hide();
        clearLinesButton->setEnabled(false);
        return;
    }
    const int rows = int(state->manualHorizontalSplitsPx().size()) + 1;
    const int cols = int(state->manualVerticalSplitsPx().size()) + 1;
    // Multiplied in 64 bits so that large line counts cannot overflow; 3 rows by 4 columns give
    // "12 tiles".
    const qint64 tiles = qint64(rows) * cols;
    cellCountLabel->setText(
        (tiles == 1 ? tr("1 tile: %1") : tr("%1 tiles: %2").arg(tiles))
            .arg(SplitCells::rowsColumnsText(rows, cols)));
    const double minMm = state->minTileSizeMm();
    const QString warning =
        SplitCells::smallCellsWarning(SplitCells::smallCells(SplitCells::cells(*state), minMm),
                                      minMm);
    smallCellsLabel->setText(warning);
    smallCellsLabel->setVisible(!warning.isEmpty());
    // Clear Lines is enabled only when at least one line exists.
    clearLinesButton->setEnabled(tiles > 1);
}

void ManualSplitDialog::refreshZoom()
{
    const double z = canvas ? canvas->zoom() : 1.0;
    // A zoom of 1.5 shows "Zoom 150 %".
    zoomLabel->setText(tr("Zoom %1 %").arg(std::lround(z * 100)));
    // Fit is enabled only when the canvas is zoomed in past 1.
    fitButton->setEnabled(z > 1.0);
}

void ManualSplitDialog::resyncMirrors()
{
    if (!state)
        return;
    // A box that already shows its flag was the one clicked, and its edit has done the
    // mirroring. A flag changed elsewhere brings its box along and mirrors its own axis only:
    // the lines of the other axis are never touched.
    const bool horizontalChanged = topBottomBox->isChecked() != state->manualMirrorHorizontal();
    const bool verticalChanged = leftRightBox->isChecked() != state->manualMirrorVertical();
    // With both boxes blocked, the toggled handlers from buildUi do not run, so each axis is
    // mirrored only by the branches below.
    const QSignalBlocker blockTopBottom(topBottomBox);
    const QSignalBlocker blockLeftRight(leftRightBox);
    topBottomBox->setChecked(state->manualMirrorHorizontal());
    leftRightBox->setChecked(state->manualMirrorVertical());
    if (!canvas)
        return;
    if (horizontalChanged) {
        if (state->manualMirrorHorizontal())
            canvas->applyHorizontalMirrorNow();
        else
            canvas->removeHorizontalMirrorsNow();
    }
    if (verticalChanged) {
        if (state->manualMirrorVertical())
            canvas->applyVerticalMirrorNow();
        else
            canvas->removeVerticalMirrorsNow();
    }
}

bool ManualSplitDialog::hasChanges() const
{
    if (!state || !canvas)
        return false;
    // Line edits count when the canvas's undo stack has moved off its clean mark; the minimum size
    // counts when it differs from its value at opening.
    return !canvas->model()->undoStack()->isClean()
        || state->minTileSizeMm() != opened.minTileSizeMm;
}

bool ManualSplitDialog::confirmDiscard()
{
    if (!hasChanges())
        return true;
    QMessageBox box(QMessageBox::Question, tr("Discard Changes?"),
                    tr("Discard your changes to the split lines?\n\n"
                       "The lines go back to how they were when the editor opened."),
                    QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("discardChangesBox"));
    box.button(QMessageBox::Cancel)->setText(tr("Keep Editing"));
    // Enter and Escape in the question both keep the editor open; only Discard closes it.
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Discard;
}

void ManualSplitDialog::keyPressEvent(QKeyEvent *event)
{
    // Escape is easily hit by accident: with changes made, it asks first.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Accepted here so that the key is not handled a second time after this function returns.
        event->accept();
        if (confirmDiscard())
            reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ManualSplitDialog::closeEvent(QCloseEvent *event)
{
    // Ignoring the event keeps the window open.
    if (!confirmDiscard()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void ManualSplitDialog::reject()
{
    // Cancel (also Escape and the window's close button, once confirmed) leaves the lines,
    // the mirror settings and the minimum tile size as they were when the editor opened. The
    // flags go back first, so the lists end exactly as they were.
    if (state) {
        state->setManualMirrorVertical(opened.mirrorVertical);
        state->setManualMirrorHorizontal(opened.mirrorHorizontal);
        state->setManualVerticalSplitsPx(opened.vertical);
        state->setManualHorizontalSplitsPx(opened.horizontal);
        state->setMinTileSizeMm(opened.minTileSizeMm);
    }
    QDialog::reject();
}

void ManualSplitDialog::done(int result)
{
    // The size the user gave the editor is kept for its next opening.
    if (isVisible()) {
        QSettings store = settingsStore();
        store.setValue(QLatin1String(kGeometryKey), saveGeometry());
    }
    QDialog::done(result);
}

void ManualSplitDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Sized once, on the first show; later shows keep whatever size the user gave the window.
    if (!sized) {
        sizeToScreen();
        sized = true;
        if (canvas)
            canvas->setFocus();
    }
}

QRect ManualSplitDialog::initialGeometry(const QRect &available)
{
    // Takes 90% of each side, centred: for an available area of 1920x1080 at (0, 0) this gives
    // 1728x972 at (95, 53), since QRect's centre is (959, 539).
    const int w = std::max(1, int(std::lround(available.width() * 0.9)));
    const int h = std::max(1, int(std::lround(available.height() * 0.9)));
    const QPoint c = available.center();
    return QRect(c.x() - w / 2, c.y() - h / 2, w, h);
}

void ManualSplitDialog::sizeToScreen()
{
    const QSettings store = settingsStore();
    // If the stored geometry cannot be restored, the dialog falls back to sizing against a screen.
    if (store.contains(QLatin1String(kGeometryKey))
        && restoreGeometry(store.value(QLatin1String(kGeometryKey)).toByteArray()))
        return;

    // Prefers the screen of the parent's top window, so the editor opens on the same screen as the
    // window it came from, then falls back to its own screen, the one under the cursor and the
    // primary screen.
    QScreen *screen = nullptr;
    if (QWidget *p = parentWidget()) {
        if (QWindow *handle = p->window()->windowHandle())
            screen = handle->screen();
        if (!screen)
            screen = p->screen();
    }
    if (!screen)
        screen = this->screen();
    if (!screen)
        screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return; // nowhere to size against; keep the layout's own size
    setGeometry(initialGeometry(screen->availableGeometry()));
}

void ManualSplitDialog::onMirrorH(bool on)
{
    if (state)
        state->setManualMirrorHorizontal(on);
    // Only turning the flag on mirrors the lines; turning it off changes the flag alone.
    if (on && canvas)
        canvas->applyHorizontalMirrorNow();
}

void ManualSplitDialog::onMirrorV(bool on)
{
    // As with onMirrorH, only turning the flag on mirrors the lines now.
    if (state)
        state->setManualMirrorVertical(on);
    if (on && canvas)
        canvas->applyVerticalMirrorNow();
}
