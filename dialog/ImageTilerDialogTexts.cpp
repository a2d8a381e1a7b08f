// Texts of the tiling dialog computed from the model: the piece summary, the thresholds at
// which the grid changes, the bevel in millimetres and the final assembled size.

#include "dialog/ImageTilerDialog.h"

#include "state/ImageTilerState.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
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

/// The checkerboard tile snapped to whole image pixels (unchanged without a detail).
QSizeF snappedTile(const QSizeF &tile, double detail)
{
    if (detail <= 0)
        return tile;
    return QSizeF(std::round(tile.width() / detail) * detail,
                  std::round(tile.height() / detail) * detail);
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

void ImageTilerDialog::updateDerivedUi()
{
    if (!state)
        return;
    if (bevelMmLabel)
        bevelMmLabel->setText(
            QStringLiteral("~ %1 mm").arg(fixed(state->bevelUnits() * state->detailMm(), 2)));

    if (pieceSizeRadio->isChecked()) {
        const QSignalBlocker blockRows(rowsSpin);
        const QSignalBlocker blockCols(colsSpin);
        rowsSpin->setValue(state->effectiveRows());
        colsSpin->setValue(state->effectiveCols());
    }

    const int rows = std::max(state->effectiveRows(), 1);
    const int cols = std::max(state->effectiveCols(), 1);
    const QSizeF o = state->overallSizeMm();
    const Mode mode = state->splitMode();

    if (mode == Mode::Checkerboard) {
        const QSizeF tile = snappedTile(o, state->detailMm());
        const QSizeF assembly = state->checkerAssemblySizeMm();
        piecesLabel->setText(
            QStringLiteral("Tile: %1 x %2 mm | Grid: %3x%4 (%5 tiles) | Assembly: %6 x %7 mm")
                .arg(fixed(tile.width(), 2), fixed(tile.height(), 2))
                .arg(state->effectiveCols())
                .arg(state->effectiveRows())
                .arg(state->checkerTotalTiles())
                .arg(fixed(assembly.width(), 1), fixed(assembly.height(), 1)));
        updateOffsetSliderRange(state->effectiveCols(), state->effectiveRows(), tile.width(),
                                tile.height());
    } else {
        piecesLabel->setText(QStringLiteral("Pieces: %1 x %2 | Actual per-piece: %3 x %4 mm")
                                 .arg(rows)
                                 .arg(cols)
                                 .arg(fixed(o.width() / cols, 2), fixed(o.height() / rows, 2)));
    }

    const QSignalBlocker blockDetail(detailSpin);
    detailSpin->setValue(state->detailMm());

    if (!thresholdLabel)
        return;
    if (mode == Mode::Checkerboard) {
        const QSizeF assembly = state->checkerAssemblySizeMm();
        thresholdLabel->setText(
            QStringLiteral("Checkerboard: %1 tiles, %2 per row, %3 rows | Assembly: %4 x %5 mm%6")
                .arg(state->checkerTotalTiles())
                .arg(state->effectiveCols())
                .arg(state->effectiveRows())
                .arg(fixed(assembly.width(), 1), fixed(assembly.height(), 1),
                     state->checkerSkipFirst() ? QStringLiteral(" (skip first)") : QString()));
    } else if (mode == Mode::ByPieceSize) {
        thresholdLabel->setText(
            thresholdLine(QStringLiteral("Cols"), QStringLiteral("Width"), cols, o.width())
            + QLatin1Char('\n')
            + thresholdLine(QStringLiteral("Rows"), QStringLiteral("Height"), rows, o.height()));
    } else {
        thresholdLabel->setText(QStringLiteral(
            "By Grid Count: thresholds are defined by piece size, not overall size."));
    }
}

void ImageTilerDialog::updateOffsetSliderRange(int cols, int rows, double tileW, double tileH)
{
    // The slider moves the crop window over the part of the image the tile grid leaves out.
    const QSize p = state->imagePixelSize();
    if (p.width() <= 0 || p.height() <= 0 || tileW <= 0 || tileH <= 0)
        return;
    cols = std::max(cols, 1);
    rows = std::max(rows, 1);
    const double aspect = tileW / tileH;
    double tw = double(p.width()) / cols;
    double th = tw / aspect;
    if (double(p.height()) / rows < th) {
        th = double(p.height()) / rows;
        tw = th * aspect;
    }
    const int spareX = std::max(p.width() - int(tw * cols), 0);
    const int spareY = std::max(p.height() - int(th * rows), 0);
    const int maximum = std::max(spareX, spareY);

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
    if (!state || !finalSizeLabel)
        return;

    if (state->splitMode() == Mode::Checkerboard) {
        const double border =
            (hasBorder && state->checkerBordersEnabled() && borderWidthMm > 0) ? borderWidthMm
                                                                                : 0.0;
        // In this mode the boxes are the source of the spacing the assembly uses.
        state->setTileSpacingXmm(spacingXSpin->value());
        state->setTileSpacingYmm(spacingLinkedCheck->isChecked() ? spacingXSpin->value()
                                                                 : spacingYSpin->value());
        const QSizeF assembly = state->checkerAssemblySizeMm();
        const double w = assembly.width() + 2 * border;
        const double h = assembly.height() + 2 * border;
        const int tiles = state->checkerTotalTiles();
        if (border > 0) {
            finalSizeLabel->setText(QStringLiteral("%1 x %2 mm (%3 tiles, incl. %4 mm border)")
                                        .arg(fixed(w, 1), fixed(h, 1))
                                        .arg(tiles)
                                        .arg(fixed(border, 1)));
        } else {
            finalSizeLabel->setText(QStringLiteral("%1 x %2 mm (%3 tiles)")
                                        .arg(fixed(w, 1), fixed(h, 1))
                                        .arg(tiles));
        }
        if (!borderInfoLabel)
            return;
        if (border <= 0) {
            borderInfoLabel->hide();
            return;
        }
        const QSizeF t = state->overallSizeMm();
        const double d = state->detailMm();
        const double tw = d > 0 ? std::trunc(t.width() / d) * d : t.width();
        const double th = d > 0 ? std::trunc(t.height() / d) * d : t.height();
        borderInfoLabel->setText(tr("Each tile: %1 x %2 mm (with border)")
                                     .arg(fixed(tw + 2 * border, 1), fixed(th + 2 * border, 1)));
        borderInfoLabel->show();
        return;
    }

    const QSizeF o = state->overallSizeMm();
    int cols = std::max(state->effectiveCols(), 1);
    int rows = std::max(state->effectiveRows(), 1);
    // Count the cells of the split lines only when the export will cut along them.
    if (state->hasManualSplits()) {
        cols = int(state->manualVerticalSplitsPx().size()) + 1;
        rows = int(state->manualHorizontalSplitsPx().size()) + 1;
    }
    const double sx = state->tileSpacingXmm();
    const double sy = state->tileSpacingYmm();
    const bool crop = state->destructiveSpacing();
    const double border = (hasBorder && borderWidthMm > 0) ? borderWidthMm : 0.0;

    double cutX = 0.0;
    double cutY = 0.0;
    double addX = 0.0;
    double addY = 0.0;
    if (crop) {
        // The gap is cut out of the image, rounded up to whole pixels on each side.
        const double d = state->detailMm();
        if (d > 0) {
            cutX = 2 * d * std::ceil(sx * 0.5 / d);
            cutY = 2 * d * std::ceil(sy * 0.5 / d);
        }
    } else {
        addX = (cols - 1) * sx;
        addY = (rows - 1) * sy;
    }
    const double w = o.width() + addX + 2 * border;
    const double h = o.height() + addY + 2 * border;
    if (border > 0) {
        finalSizeLabel->setText(QStringLiteral("%1 x %2 mm (incl. %3 mm border)")
                                    .arg(fixed(w, 1), fixed(h, 1), fixed(border, 1)));
    } else {
        finalSizeLabel->setText(QStringLiteral("%1 x %2 mm").arg(fixed(w, 1), fixed(h, 1)));
    }

    if (!borderInfoLabel)
        return;
    if (border <= 0 && !crop) {
        borderInfoLabel->hide();
        return;
    }
    // An edge tile loses half a cut on its inner side and carries the border on its outer one.
    const double tw = o.width() / cols - cutX / 2;
    const double th = o.height() / rows - cutY / 2;
    const double lw = tw + border * (cols <= 1 ? 2 : 1);
    const double lh = th + border * (rows <= 1 ? 2 : 1);
    borderInfoLabel->setText(tr("Tile: %1 x %2 mm | Largest tile (with border): %3 x %4 mm")
                                 .arg(fixed(tw, 1), fixed(th, 1), fixed(lw, 1), fixed(lh, 1)));
    borderInfoLabel->show();
}
