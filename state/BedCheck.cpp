#include "state/BedCheck.h"

#include "state/ImageTilerState.h"
#include "state/PrinterBeds.h"

#include <cmath>
#include <optional>

namespace BedCheck {

namespace {

using Mode = ImageTilerState::SplitMode;

QString mm1(double v)
{
    return QString::number(v, 'f', 1);
}

// An overhang: a tenth of a millimetre is the usual step, but a hair too big must not read 0.0.
QString excessText(double v)
{
    return QString::number(v, 'f', v < 0.1 ? 2 : 1);
}

QString sizeMm1(const QSizeF &size)
{
    return mm1(size.width()) + QStringLiteral(" x ") + mm1(size.height());
}

// A piece side that makes the piece-size grid give exactly `count` cells over `overall`: the
// cell rounded up to the 2 decimals the piece boxes show, unless that rounding or the binary
// division would give another count.
double pieceSideFor(double overall, int count)
{
    const auto countFor = [overall](double piece) { return std::ceil(overall / piece); };
    const double exact = overall / count;
    const double shown = std::ceil(exact * 100.0 - 1e-9) / 100.0;
    if (countFor(shown) == count)
        return shown;
    if (countFor(exact) == count)
        return exact;
    return std::nextafter(exact, overall);
}

} // namespace

BedFit::BorderEdges borderEdges(const ImageTilerState &state, double hostBorderMm)
{
    if (!(hostBorderMm > 0))
        return BedFit::BorderEdges::None;
    if (state.splitMode() == Mode::Checkerboard)
        return state.checkerBordersEnabled() ? BedFit::BorderEdges::EveryTile
                                             : BedFit::BorderEdges::None;
    return BedFit::BorderEdges::OuterEdges;
}

BedFit::GridInput gridInput(const ImageTilerState &state, double hostBorderMm)
{
    BedFit::GridInput input;
    input.imagePx = state.imagePixelSize();
    input.overallSizeMm = state.overallSizeMm();
    input.tileSpacingXmm = state.tileSpacingXmm();
    input.tileSpacingYmm = state.tileSpacingYmm();
    input.destructiveSpacing = state.destructiveSpacing();
    input.detailMm = state.detailMm();
    input.borderMm = hostBorderMm > 0 ? hostBorderMm : 0.0;
    return input;
}

BedFit::GridFit fit(const ImageTilerState &state, double hostBorderMm, int maxTiles)
{
    if (state.splitMode() == Mode::Checkerboard) {
        BedFit::GridFit none;
        none.error = QStringLiteral("Checkerboard tiles have the size you give them; fitting "
                                    "to the bed works in the two grid modes.");
        return none;
    }
    return BedFit::fitGrid(gridInput(state, hostBorderMm), state.bedUsableAreaMm(), maxTiles);
}

bool apply(ImageTilerState *state, const BedFit::GridFit &fit)
{
    if (!state || !fit.ok || fit.rows < 1 || fit.cols < 1
        || state->splitMode() == Mode::Checkerboard)
        return false;
    // The fit is for the even grid; lines placed by hand would cut something else.
    state->setUseManualSplits(false);
    if (state->splitMode() == Mode::ByGridCount) {
        state->setRows(fit.rows);
        state->setCols(fit.cols);
    } else {
        const QSizeF overall = state->overallSizeMm();
        state->setPieceSizeMm(QSizeF(pieceSideFor(overall.width(), fit.cols),
                                     pieceSideFor(overall.height(), fit.rows)));
        // Keep the grid boxes' values in step for a later switch to grid-count mode.
        state->setRows(fit.rows);
        state->setCols(fit.cols);
    }
    return state->effectiveRows() == fit.rows && state->effectiveCols() == fit.cols;
}

QString fitSummary(const ImageTilerState &state, const BedFit::GridFit &fit)
{
    if (!fit.ok)
        return fit.error;
    const int count = fit.rows * fit.cols;
    QString text = QStringLiteral("%1 %2, %3 x %4, each %5 mm")
                       .arg(count)
                       .arg(count == 1 ? QStringLiteral("tile") : QStringLiteral("tiles"))
                       .arg(fit.rows)
                       .arg(fit.cols)
                       .arg(sizeMm1(fit.largestTileMm));
    if (fit.largestFootprintMm != fit.largestTileMm)
        text += QStringLiteral(" (%1 mm with border)").arg(sizeMm1(fit.largestFootprintMm));
    text += QStringLiteral(", fits ") + PrinterBeds::sizeText(state.bedSizeMm());
    if (state.bedMarginMm() > 0)
        text += QStringLiteral(" with %1 mm margin")
                    .arg(PrinterBeds::lengthText(state.bedMarginMm()));
    if (fit.rotated)
        text += QStringLiteral(" (tiles turned by 90\u00b0)");
    return text;
}

QList<BedFit::Oversize> oversize(const ImageTilerState &state,
                                 const QList<GridLayout::TileInfo> &tiles, double hostBorderMm)
{
    return BedFit::oversizeTiles(tiles, state.bedUsableAreaMm(),
                                 hostBorderMm > 0 ? hostBorderMm : 0.0,
                                 borderEdges(state, hostBorderMm));
}

QString tileLabel(const ImageTilerState &state, const BedFit::Oversize &tile)
{
    if (state.splitMode() == Mode::Checkerboard)
        return QStringLiteral("Tile %1 (row %2, col %3)")
            .arg(tile.index + 1)
            .arg(tile.row + 1)
            .arg(tile.col + 1);
    return QStringLiteral("Row %1, Col %2").arg(tile.row + 1).arg(tile.col + 1);
}

QString oversizeText(const ImageTilerState &state, const BedFit::Oversize &tile,
                     double hostBorderMm)
{
    QStringList over;
    if (tile.excessMm.width() > 0)
        over.append(QStringLiteral("%1 mm too wide").arg(excessText(tile.excessMm.width())));
    if (tile.excessMm.height() > 0)
        over.append(QStringLiteral("%1 mm too tall").arg(excessText(tile.excessMm.height())));
    const bool bordered = borderEdges(state, hostBorderMm) != BedFit::BorderEdges::None;
    return QStringLiteral("%1: %2 mm%3, %4 for the usable %5 mm")
        .arg(tileLabel(state, tile), sizeMm1(tile.footprintMm),
             bordered ? QStringLiteral(" with border") : QString(),
             over.join(QLatin1String(" and ")),
             PrinterBeds::sizeText(state.bedUsableAreaMm()));
}

QString bedText(const ImageTilerState &state)
{
    if (!state.hasBed())
        return QString();
    const QString size = PrinterBeds::sizeText(state.bedSizeMm());
    const std::optional<PrinterBed> known = PrinterBeds::find(state.bedName());
    if (known && known->sizeMm == state.bedSizeMm())
        return known->name.contains(size) ? known->name : known->name + QStringLiteral(", ") + size;
    if (!state.bedName().isEmpty() && state.bedName() != size)
        return state.bedName() + QStringLiteral(", ") + size;
    return size;
}

} // namespace BedCheck
