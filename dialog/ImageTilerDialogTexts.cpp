// Texts of the tiling dialog computed from the model: the piece summary, the thresholds at
// which the grid changes, the bevel in millimetres and the final assembled size. Every size
// shown comes from the cut plan, the same numbers the export writes.

#include "dialog/ImageTilerDialog.h"

#include "dialog/CheckerboardGroup.h"
#include "dialog/DetailBevelPanel.h"
#include "dialog/ModeGroup.h"
#include "dialog/PrintFilesGroup.h"
#include "dialog/SizeGroups.h"
#include "dialog/SpacingGroup.h"
#include "state/ImageTilerState.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

namespace {

using Mode = ImageTilerState::SplitMode;

QString fixed(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

/// "Cols 3 -> 2 when Piece Width at least 300.00 mm" or "Cols is 1; cannot reduce further".
QString thresholdLine(const QString &what, const QString &side, int count, double overall)
{
    if (count > 1) {
        return QStringLiteral("%1 %2 -> %3 when Piece %4 at least %5 mm")
            .arg(what)
            .arg(count)
            .arg(count - 1)
            .arg(side, fixed(overall / (count - 1), 2));
    }
    return QStringLiteral("%1 is 1; cannot reduce further").arg(what);
}

} // namespace

GridLayout::CutPlan ImageTilerDialog::currentPlan() const
{
    GridLayout::CutSettings settings = state->cutSettings();
    settings.borderMm = (hasBorder && borderWidthMm > 0) ? double(borderWidthMm) : 0.0;
    return GridLayout::planCut(settings);
}

void ImageTilerDialog::updateDerivedUi()
{
    if (!state)
        return;
    // The bevel in millimetres, and the detail box as the model has it.
    detailBevel->showModel();
    if (modeGroup->pieceSizeRadio()->isChecked())
        sizeGroups->showGrid(state->effectiveRows(), state->effectiveCols());

    const GridLayout::CutPlan plan = currentPlan();
    const bool cut = !plan.tiles.isEmpty();
    printFiles->showPlatePackages(int(plan.tiles.size()));
    // Without a cut (no image, too many tiles) the counts and the nominal sizes stand in.
    const int rows = std::max(cut ? plan.rows : state->effectiveRows(), 1);
    const int cols = std::max(cut ? plan.cols : state->effectiveCols(), 1);
    const QSizeF o = state->overallSizeMm();
    const Mode mode = state->splitMode();
    const QSizeF assembly = plan.assemblySizeMm;
    const int tileCount = cut ? int(plan.tiles.size()) : state->checkerTotalTiles();

    if (mode == Mode::Checkerboard) {
        const QSizeF tile = cut ? plan.tiles.first().sizeMm : o;
        piecesLabel->setText(
            QStringLiteral("Tile: %1 x %2 mm | Grid: %3x%4 (%5 tiles) | Assembly: %6 x %7 mm")
                .arg(fixed(tile.width(), 2), fixed(tile.height(), 2))
                .arg(cols)
                .arg(rows)
                .arg(tileCount)
                .arg(fixed(assembly.width(), 1), fixed(assembly.height(), 1)));
        updateOffsetSliderRange(plan);
    } else {
        const QSizeF piece = cut ? plan.largestTileMm() : QSizeF(o.width() / cols,
                                                                 o.height() / rows);
        piecesLabel->setText(QStringLiteral("Pieces: %1 x %2 | Actual per-piece: %3 x %4 mm")
                                 .arg(rows)
                                 .arg(cols)
                                 .arg(fixed(piece.width(), 2), fixed(piece.height(), 2)));
    }

    if (thresholdLabel) {
        if (mode == Mode::Checkerboard) {
            // The assembled board: rows of Max Per Row, not the cut's columns.
            const int perRow = cut ? plan.assemblyPerRow
                                   : std::min(std::max(state->checkerMaxPerRow(), 1), tileCount);
            const int boardRows = cut ? plan.assemblyRows
                                      : (tileCount + perRow - 1) / std::max(perRow, 1);
            thresholdLabel->setText(
                QStringLiteral(
                    "Checkerboard: %1 tiles, %2 per row, %3 rows | Assembly: %4 x %5 mm%6")
                    .arg(tileCount)
                    .arg(std::max(perRow, 1))
                    .arg(std::max(boardRows, 1))
                    .arg(fixed(assembly.width(), 1), fixed(assembly.height(), 1),
                         state->checkerSkipFirst() ? QStringLiteral(" (skip first)")
                                                   : QString()));
        } else if (mode == Mode::ByPieceSize) {
            // Thresholds of the piece size the user types, not sizes of the cut.
            const int pieceCols = std::max(state->effectiveCols(), 1);
            const int pieceRows = std::max(state->effectiveRows(), 1);
            thresholdLabel->setText(
                thresholdLine(QStringLiteral("Cols"), QStringLiteral("Width"), pieceCols,
                              o.width())
                + QLatin1Char('\n')
                + thresholdLine(QStringLiteral("Rows"), QStringLiteral("Height"), pieceRows,
                                o.height()));
        } else {
            thresholdLabel->setText(QStringLiteral(
                "By Grid Count: thresholds are defined by piece size, not overall size."));
        }
    }
    refreshCutProblem();
}

void ImageTilerDialog::updateOffsetSliderRange(const GridLayout::CutPlan &plan)
{
    // The slider moves the crop window over the part of the image the cells leave out; the
    // cut says how far that is.
    if (plan.tiles.isEmpty())
        return;
    const int maximum = plan.maxImageOffsetPx;
    const QSignalBlocker blocker(offsetSlider);
    offsetSlider->setRange(0, maximum);
    offsetSlider->setEnabled(maximum > 0);
    offsetSlider->setVisible(maximum > 0);
    offsetLabel->setVisible(maximum > 0);
    if (offsetSlider->value() > maximum)
        offsetSlider->setValue(maximum);
}

void ImageTilerDialog::updateFinalSizeLabel()
{
    if (!state || !spacing)
        return;
    QLabel *finalLabel = spacing->finalSizeLabel;
    QLabel *tileLabel = spacing->borderInfoLabel;

    // In checkerboard mode the boxes are the source of the spacing the assembly uses.
    if (state->splitMode() == Mode::Checkerboard)
        spacing->writeToModel();
    const GridLayout::CutPlan plan = currentPlan();
    const double border = plan.borderMm;
    const QSizeF final = plan.finalSizeMm;
    const QString w = fixed(final.width(), 1);
    const QString h = fixed(final.height(), 1);

    if (state->splitMode() == Mode::Checkerboard) {
        const int tiles = int(plan.tiles.size());
        if (border > 0) {
            finalLabel->setText(
                QStringLiteral("%1 x %2 mm (%3 tiles, incl. %4 mm border)")
                    .arg(w, h)
                    .arg(tiles)
                    .arg(fixed(border, 1)));
        } else {
            finalLabel->setText(
                QStringLiteral("%1 x %2 mm (%3 tiles)").arg(w, h).arg(tiles));
        }
        if (border <= 0 || plan.tiles.isEmpty()) {
            tileLabel->hide();
        } else {
            const QSizeF t = plan.tiles.first().sizeMm;
            tileLabel->setText(tr("Each tile: %1 x %2 mm (with border)")
                                   .arg(fixed(t.width() + 2 * border, 1),
                                        fixed(t.height() + 2 * border, 1)));
            tileLabel->show();
        }
        refreshCutProblem();
        return;
    }

    if (border > 0) {
        finalLabel->setText(
            QStringLiteral("%1 x %2 mm (incl. %3 mm border)").arg(w, h, fixed(border, 1)));
    } else {
        finalLabel->setText(QStringLiteral("%1 x %2 mm").arg(w, h));
    }

    if ((border <= 0 && !state->destructiveSpacing()) || plan.tiles.isEmpty()) {
        tileLabel->hide();
    } else {
        // The largest tile, and the largest once the border is added on its outer edges
        // (both sides for a tile alone in its row or column).
        double withW = 0.0;
        double withH = 0.0;
        for (const GridLayout::TileInfo &t : plan.tiles) {
            const int outerX = (t.col == 0 ? 1 : 0) + (t.col == plan.cols - 1 ? 1 : 0);
            const int outerY = (t.row == 0 ? 1 : 0) + (t.row == plan.rows - 1 ? 1 : 0);
            withW = std::max(withW, t.sizeMm.width() + outerX * border);
            withH = std::max(withH, t.sizeMm.height() + outerY * border);
        }
        const QSizeF largest = plan.largestTileMm();
        tileLabel->setText(
            tr("Tile: %1 x %2 mm | Largest tile (with border): %3 x %4 mm")
                .arg(fixed(largest.width(), 1), fixed(largest.height(), 1),
                     fixed(withW, 1), fixed(withH, 1)));
        tileLabel->show();
    }
    refreshCutProblem();
}

void ImageTilerDialog::refreshCutProblem()
{
    if (!state || !cutProblemLabel)
        return;
    const GridLayout::CutPlan plan = currentPlan();
    cutProblemLabel->setText(plan.error);
    cutProblemLabel->setVisible(!plan.ok);
    refreshOk();
}

void ImageTilerDialog::refreshOk()
{
    if (!okButton)
        return;
    // The same rule as the host's guard (a name), and a cut the export accepts.
    const bool named = !outputProjectName().trimmed().isEmpty();
    const GridLayout::CutPlan plan = state ? currentPlan() : GridLayout::CutPlan();
    const bool cutOk = !state || plan.ok;
    okButton->setEnabled(named && cutOk);
    if (!cutOk)
        okButton->setToolTip(plan.error);
    else if (!named)
        okButton->setToolTip(tr("Enter a project name in the output settings to continue."));
    else
        okButton->setToolTip(QString());
}
