/*
 * Checks the state's tiles against the printer bed and words the outcome. fit() runs BedFit's grid
 * fit on inputs taken from the state, in the grid modes only. apply() writes a found fit back as
 * rows and columns or as piece sizes, and switches hand-placed lines off. cutSummary and
 * oversizeText describe an actual cut, while fitSummary describes a fit. Which tile edges carry
 * the host border is decided in one place, borderEdges, from the mode and the checkerboard
 * setting.
 */
#include "state/BedCheck.h"

#include "geometry/CountText.h"
#include "state/ImageTilerState.h"
#include "state/PrinterBeds.h"

#include <QSize>

#include <algorithm>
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
    // 0.04 reads "0.04" and 0.4 reads "0.4".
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
    // For overall 1000 and count 3, exact is 333.333…, shown is 333.34, and 1000 / 333.34 rounds
    // up to 3, so shown is used. The -1e-9 stops an exact 250 from rounding up to 250.01 through
    // binary error.
    const auto countFor = [overall](double piece) { return std::ceil(overall / piece); };
    const double exact = overall / count;
    const double shown = std::ceil(exact * 100.0 - 1e-9) / 100.0;
    if (countFor(shown) == count)
        return shown;
    if (countFor(exact) == count)
        return exact;
    // A value just above exact, moving toward overall, keeps the division from landing a hair over
    // count and rounding up to one cell more.
    return std::nextafter(exact, overall);
}

QString bedWithMargin(const ImageTilerState &state)
{
    QString text = PrinterBeds::sizeText(state.bedSizeMm());
    // The margin is mentioned only when it is positive.
    if (state.bedMarginMm() > 0)
        text += QStringLiteral(" with %1 mm margin")
                    .arg(PrinterBeds::lengthText(state.bedMarginMm()));
    return text;
}

// "6 tiles, 2 rows × 3 columns, each 196.7 x 140.0 mm (199.7 x 143.0 mm with border), fits
// 250 x 210 with 5 mm margin"; `grid` is cols x rows, left out when empty.
QString summaryText(const ImageTilerState &state, int count, const QSize &grid, bool equal,
                    const QSizeF &largest, const QSizeF &footprint, bool rotated)
{
    // A count of 1 takes the singular "tile".
    QString text = QStringLiteral("%1 %2").arg(count).arg(
        count == 1 ? QStringLiteral("tile") : QStringLiteral("tiles"));
    // grid is cols x rows, while rowsColumns takes rows first.
    if (!grid.isEmpty())
        text += QStringLiteral(", ") + CountText::rowsColumns(grid.height(), grid.width());
    text += (equal ? QStringLiteral(", each ") : QStringLiteral(", largest "))
        + sizeMm1(largest) + QStringLiteral(" mm");
    // The border size is shown only when the footprint differs from the tile size.
    if (footprint != largest)
        text += QStringLiteral(" (%1 mm with border)").arg(sizeMm1(footprint));
    text += QStringLiteral(", fits ") + bedWithMargin(state);
    if (rotated)
        text += QStringLiteral(" (tiles turned by 90\u00b0)");
    return text;
}

} // namespace

BedFit::BorderEdges borderEdges(const ImageTilerState &state, double hostBorderMm)
{
    // A border that is not above 0, including NaN, means no border edges. In the grid modes only
    // the outer edges get the border.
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
    // Zero, negative or NaN borders become 0.
    input.borderMm = hostBorderMm > 0 ? hostBorderMm : 0.0;
    return input;
}

BedFit::GridFit fit(const ImageTilerState &state, double hostBorderMm, int maxTiles)
{
    // In checkerboard mode only an error is returned, and no fit is run.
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
    // Failed fits, empty counts and checkerboard mode return false without touching the state.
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
    // The result is true only when the state's effective grid matches the fit. If the piece sizes
    // produce a different count, it is false.
    return state->effectiveRows() == fit.rows && state->effectiveCols() == fit.cols;
}

QString fitSummary(const ImageTilerState &state, const BedFit::GridFit &fit)
{
    if (!fit.ok)
        return fit.error;
    return summaryText(state, fit.rows * fit.cols, QSize(fit.cols, fit.rows), true,
                       fit.largestTileMm, fit.largestFootprintMm, fit.rotated);
}

QString cutSummary(const ImageTilerState &state, const QList<GridLayout::TileInfo> &tiles,
                   double hostBorderMm)
{
    // Without a bed or tiles the summary is empty.
    if (!state.hasBed() || tiles.isEmpty())
        return QString();
    const QList<BedFit::Oversize> over = oversize(state, tiles, hostBorderMm);
    const int count = int(tiles.size());
    // Any oversize tile replaces the whole summary, for example "2 of 6 tiles do not fit 250 x
    // 210".
    if (!over.isEmpty()) {
        return QStringLiteral("%1 of %2 tiles %3 not fit %4")
            .arg(over.size())
            .arg(count)
            .arg(over.size() == 1 ? QStringLiteral("does") : QStringLiteral("do"))
            .arg(bedWithMargin(state));
    }

    // The grid size is taken from the largest row and column indices, with 1 added when used.
    int lastCol = 0;
    int lastRow = 0;
    // boundedTo takes the minimum of each side separately, so the smallest width and the smallest
    // height can come from different tiles.
    QSizeF smallest = tiles.first().sizeMm;
    for (const GridLayout::TileInfo &tile : tiles) {
        lastCol = std::max(lastCol, tile.col);
        lastRow = std::max(lastRow, tile.row);
        smallest = smallest.boundedTo(tile.sizeMm);
    }
    // These start as invalid (-1 x -1) sizes. expandedTo takes the larger value per side, so the
    // first tile's size replaces them.
    QSizeF largest;
    QSizeF footprint;
    const BedFit::BorderEdges edges = borderEdges(state, hostBorderMm);
    for (const GridLayout::TileInfo &tile : tiles) {
        largest = largest.expandedTo(tile.sizeMm);
        footprint = footprint.expandedTo(
            BedFit::tileFootprintMm(tile, lastCol, lastRow, hostBorderMm, edges));
    }
    // Tiles of one grid differ by a pixel at most; that still reads as "each".
    const double pixel = std::max(state.detailMm(), 0.0) + 0.05;
    // With detail 0.2 mm the tolerance is 0.25 mm, so tiles of 140.0 and 140.2 mm still read
    // "each".
    const bool equal = largest.width() - smallest.width() <= pixel
        && largest.height() - smallest.height() <= pixel;
    const QSizeF usable = state.bedUsableAreaMm();
    // A footprint larger than the usable area on either side, beyond the tolerance, is reported as
    // turned.
    const bool rotated = footprint.width() > usable.width() + BedFit::FitToleranceMm
        || footprint.height() > usable.height() + BedFit::FitToleranceMm;
    // In checkerboard mode the rows-and-columns part is left out.
    const bool grid = state.splitMode() != ImageTilerState::SplitMode::Checkerboard;
    return summaryText(state, count, grid ? QSize(lastCol + 1, lastRow + 1) : QSize(), equal,
                       largest, footprint, rotated);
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
    // Checkerboard tiles are labelled with their 1-based index as well as their position.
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
    // Only the sides that exceed the bed are listed, joined by "and".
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
    // A known bed's name is used only when its size matches the state's, and the size is added
    // unless the name already contains it.
    if (known && known->sizeMm == state.bedSizeMm())
        return known->name.contains(size) ? known->name : known->name + QStringLiteral(", ") + size;
    // A custom name that differs from the size text is shown followed by the size.
    if (!state.bedName().isEmpty() && state.bedName() != size)
        return state.bedName() + QStringLiteral(", ") + size;
    return size;
}

} // namespace BedCheck
