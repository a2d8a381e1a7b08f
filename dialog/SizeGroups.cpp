/*
 * Builds three group boxes side by side: the overall size, the piece size and the grid count.
 * Their spin boxes write straight into ImageTilerState and then emit edited. Keyboard tracking is
 * off on every box, so a value is applied once typing is finished, not on each keystroke. Values
 * the code puts back into boxes go through setSilently, so a box's own handler does not run again.
 * setMode decides which groups show and which boxes take input; in checkerboard mode the overall
 * group is the tile size, and "Square Tile" ties the height to the width. Only the model's overall
 * size is mirrored back when the state changes it.
 */
#include "dialog/SizeGroups.h"

#include "dialog/DialogControls.h"
#include "state/ImageTilerState.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>

#include <cmath>

using namespace DialogControls;
using Mode = ImageTilerState::SplitMode;

namespace {

// For example, 50.004 x 50.000 counts as square, but 50.01 x 50.00 does not.
bool isSquare(const QSizeF &size)
{
    // Square as far as the size boxes (2 decimals) can tell.
    return std::abs(size.width() - size.height()) < 0.005;
}

} // namespace

SizeGroups::SizeGroups(ImageTilerState *tilerState, QWidget *parent)
    : QWidget(parent)
    , state(tilerState)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    overallGroup = named(new QGroupBox(QStringLiteral("Overall Output Size"), this),
                         "overallGroup");
    auto *overallForm = new QFormLayout(overallGroup);
    overallWidthSpin = mmSpin(overallGroup, "overallWidthSpin");
    overallHeightSpin = mmSpin(overallGroup, "overallHeightSpin");
    overallWidthSpin->setKeyboardTracking(false);
    overallHeightSpin->setKeyboardTracking(false);
    squareTileCheck = named(new QCheckBox(QStringLiteral("Square Tile"), overallGroup),
                            "squareTileCheck");
    // Ticked from the start but hidden until setMode shows it for the checkerboard.
    squareTileCheck->setChecked(true);
    squareTileCheck->hide();
    overallHeightLabel = named(new QLabel(QStringLiteral("Height"), overallGroup),
                               "overallHeightLabel");
    overallForm->addRow(QStringLiteral("Width"), overallWidthSpin);
    overallForm->addRow(overallHeightLabel, overallHeightSpin);
    overallForm->addRow(QString(), squareTileCheck);

    pieceGroup = named(new QGroupBox(QStringLiteral("Piece Size"), this), "pieceGroup");
    auto *pieceForm = new QFormLayout(pieceGroup);
    pieceWidthSpin = mmSpin(pieceGroup, "pieceWidthSpin");
    pieceHeightSpin = mmSpin(pieceGroup, "pieceHeightSpin");
    pieceWidthSpin->setKeyboardTracking(false);
    pieceHeightSpin->setKeyboardTracking(false);
    pieceForm->addRow(QStringLiteral("Width"), pieceWidthSpin);
    pieceForm->addRow(QStringLiteral("Height"), pieceHeightSpin);

    gridGroup = named(new QGroupBox(QStringLiteral("Grid Count"), this), "gridGroup");
    auto *gridForm = new QFormLayout(gridGroup);
    // Rows and columns go up to 1000 each.
    rowsSpin = countSpin(gridGroup, "rowsSpin", 1000);
    colsSpin = countSpin(gridGroup, "colsSpin", 1000);
    rowsSpin->setKeyboardTracking(false);
    colsSpin->setKeyboardTracking(false);
    gridForm->addRow(QStringLiteral("Rows"), rowsSpin);
    gridForm->addRow(QStringLiteral("Cols"), colsSpin);

    layout->addWidget(overallGroup, 1);
    layout->addWidget(pieceGroup, 1);
    layout->addWidget(gridGroup, 1);

    connect(squareTileCheck, &QCheckBox::toggled, this, &SizeGroups::onSquareTile);
    connect(overallWidthSpin, &QDoubleSpinBox::valueChanged, this,
            &SizeGroups::applyOverallWidth);
    connect(overallHeightSpin, &QDoubleSpinBox::valueChanged, this,
            &SizeGroups::applyOverallHeight);
    connect(pieceWidthSpin, &QDoubleSpinBox::valueChanged, this,
            [this](double v) { applyPieceSize(v, true); });
    connect(pieceHeightSpin, &QDoubleSpinBox::valueChanged, this,
            [this](double v) { applyPieceSize(v, false); });
    // A grid edit goes to the state as typed; no proportion or other box is adjusted.
    connect(rowsSpin, &QSpinBox::valueChanged, this, [this](int v) {
        if (!state)
            return;
        state->setRows(v);
        emit edited();
    });
    connect(colsSpin, &QSpinBox::valueChanged, this, [this](int v) {
        if (!state)
            return;
        state->setCols(v);
        emit edited();
    });
    if (state)
        connect(state, &ImageTilerState::overallSizeMmChanged, this,
                &SizeGroups::onModelOverallSize);
}

void SizeGroups::setMode(bool piece, bool checker)
{
    checkerMode = checker;
    pieceWidthSpin->setEnabled(piece);
    pieceHeightSpin->setEnabled(piece);
    // The grid boxes accept input only in grid-count mode; in piece mode they show the grid
    // derived from the piece size.
    rowsSpin->setEnabled(!piece && !checker);
    colsSpin->setEnabled(!piece && !checker);
    pieceGroup->setVisible(!checker);
    gridGroup->setVisible(!checker);
    overallGroup->setTitle(checker ? QStringLiteral("Tile Size")
                                   : QStringLiteral("Overall Output Size"));
    squareTileCheck->setVisible(checker);
    // The height is hidden only when a checkerboard tile is held square; ticking the box outside
    // checkerboard mode changes nothing visible here.
    const bool hideHeight = checker && squareTileCheck->isChecked();
    overallHeightSpin->setVisible(!hideHeight);
    overallHeightLabel->setVisible(!hideHeight);
}

void SizeGroups::showOverallSize()
{
    if (!state)
        return;
    setSilently(overallWidthSpin, state->overallSizeMm().width());
    setSilently(overallHeightSpin, state->overallSizeMm().height());
}

void SizeGroups::showGrid(int rows, int cols)
{
    setSilently(rowsSpin, rows);
    setSilently(colsSpin, cols);
}

void SizeGroups::onSquareTile(bool on)
{
    overallHeightSpin->setVisible(!on);
    overallHeightLabel->setVisible(!on);
    // Ticking squares the tile from its width, so 40 x 30 becomes 40 x 40. Unticking leaves the
    // size as it is.
    if (on && state) {
        QSizeF size = state->overallSizeMm();
        size.setHeight(size.width());
        state->setOverallSizeMm(size);
        setSilently(overallHeightSpin, size.height());
    }
    emit edited();
}

void SizeGroups::onModelOverallSize()
{
    // The box being typed into keeps what the user types.
    const QSizeF size = state->overallSizeMm();
    // A box with focus is skipped, so a change coming back from the state does not overwrite a
    // value being typed.
    if (!overallWidthSpin->hasFocus())
        setSilently(overallWidthSpin, size.width());
    if (!overallHeightSpin->hasFocus())
        setSilently(overallHeightSpin, size.height());
    // Nothing more happens while the tile is still square or the box is already unticked.
    if (!squareTileCheck->isChecked() || isSquare(size))
        return;
    // Unticked silently, so onSquareTile does not run and square the size again.
    setSilently(squareTileCheck, false);
    overallHeightSpin->setVisible(true);
    overallHeightLabel->setVisible(true);
    // Keeps the check shown only in checkerboard mode, as setMode does.
    squareTileCheck->setVisible(checkerMode);
}

void SizeGroups::applyOverallWidth(double v)
{
    if (!state)
        return;
    QSizeF size = state->overallSizeMm();
    v = unlessOnlyRounded(overallWidthSpin, v, size.width());
    size.setWidth(v);
    if (state->splitMode() != Mode::Checkerboard) {
        // The overall size keeps the image's proportions.
        const QSize p = state->imagePixelSize();
        // Keeps the image's aspect ratio: for a 2000 x 1000 px image, a width of 300 makes the
        // height 150. An image with a zero side leaves the height alone.
        if (p.width() > 0 && p.height() > 0)
            size.setHeight(v / (double(p.width()) / double(p.height())));
    } else if (squareTileCheck->isChecked()) {
        size.setHeight(v);
    }
    state->setOverallSizeMm(size);
    // Only the other box needs updating; this box already shows v.
    setSilently(overallHeightSpin, size.height());
    emit edited();
}

void SizeGroups::applyOverallHeight(double v)
{
    if (!state)
        return;
    QSizeF size = state->overallSizeMm();
    v = unlessOnlyRounded(overallHeightSpin, v, size.height());
    size.setHeight(v);
    const QSize p = state->imagePixelSize();
    // The width follows from the height with the same ratio: 2000 x 1000 px and a height of 150
    // make a width of 300. On a checkerboard only the height changes.
    if (state->splitMode() != Mode::Checkerboard && p.width() > 0 && p.height() > 0)
        size.setWidth(double(p.width()) / double(p.height()) * v);
    state->setOverallSizeMm(size);
    setSilently(overallWidthSpin, size.width());
    emit edited();
}

void SizeGroups::applyPieceSize(double v, bool width)
{
    if (!state)
        return;
    QSizeF size = state->pieceSizeMm();
    if (width)
        size.setWidth(v);
    else
        size.setHeight(v);
    state->setPieceSizeMm(size);
    // Only piece-size mode derives the grid from the piece size, so only then do the grid boxes
    // follow.
    if (state->splitMode() == Mode::ByPieceSize)
        showGrid(state->effectiveRows(), state->effectiveCols());
    emit edited();
}
