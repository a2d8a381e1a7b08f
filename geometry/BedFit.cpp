#include "geometry/BedFit.h"

#include "geometry/Rounding.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace BedFit {

namespace {

using GeometryRounding::ceilSteps;
using GeometryRounding::clampToInt;

bool positiveFinite(double v)
{
    return std::isfinite(v) && v > 0.0;
}

double usableSpacing(double mm)
{
    return std::isfinite(mm) && mm > 0 ? mm : 0.0;
}

double usableBorder(double mm)
{
    return std::isfinite(mm) && mm > 0 ? mm : 0.0;
}

bool fitsAsIs(double w, double h, double u, double v)
{
    return w <= u + FitToleranceMm && h <= v + FitToleranceMm;
}

/// The widest tile along one axis of a grid cut into `count` cells, and the widest with the
/// border bars: the first and last cells carry one bar each on their outer side.
struct AxisExtent
{
    bool valid = false;
    double tileMm = 0.0;
    double footprintMm = 0.0;
};

/// Mirrors the grid cut: `count` cells over `extentPx` pixels, the first extentPx % count one
/// pixel wider; with destructive spacing each inner seam loses half the gap, rounded up to
/// whole detail steps and then to whole pixels, on both of its sides. Cells that such a crop
/// would use up make the grid invalid instead of shrinking to the cut's 1-pixel tiles.
AxisExtent widestAlong(int extentPx, double extentMm, int count, double spacingMm,
                       bool destructive, double detailMm, double borderMm)
{
    AxisExtent result;
    if (count < 1 || !positiveFinite(extentMm))
        return result;
    const double s = usableSpacing(spacingMm);
    double halfGapMm = 0.0;
    if (destructive && positiveFinite(detailMm))
        halfGapMm = ceilSteps(s * 0.5, detailMm) * detailMm;

    // The classes of cells: the two outer ones, an inner one with the extra pixel, an inner
    // one without. One representative of each covers every cell.
    const int base = extentPx > 0 ? extentPx / count : 0;
    const int extra = extentPx > 0 ? extentPx % count : 0;
    const int candidates[] = {0, 1, extra - 1, extra, count - 2, count - 1};

    double mmPerPx = 0.0;
    qint64 cropPx = 0;
    if (extentPx > 0) {
        if (count > extentPx)
            return result;
        mmPerPx = extentMm / extentPx;
        cropPx = clampToInt(std::round(halfGapMm / mmPerPx), 0, 1 << 30);
    }

    bool any = false;
    for (int j : candidates) {
        if (j < 0 || j >= count)
            continue;
        const int cropSides = (j > 0 ? 1 : 0) + (j < count - 1 ? 1 : 0);
        const int outerSides = (j == 0 ? 1 : 0) + (j == count - 1 ? 1 : 0);
        double tileMm = 0.0;
        if (extentPx > 0) {
            const qint64 px = qint64(base) + (j < extra ? 1 : 0) - cropSides * cropPx;
            if (px < 1)
                return result;
            tileMm = double(px) * mmPerPx;
        } else {
            tileMm = extentMm / count - cropSides * halfGapMm;
            if (!(tileMm > 0))
                return result;
        }
        result.tileMm = std::max(result.tileMm, tileMm);
        result.footprintMm = std::max(result.footprintMm, tileMm + outerSides * borderMm);
        any = true;
    }
    result.valid = any;
    return result;
}

double squareness(const QSizeF &size)
{
    const double lo = std::min(size.width(), size.height());
    const double hi = std::max(size.width(), size.height());
    return hi > 0 ? lo / hi : 0.0;
}

QString mmText(double v)
{
    return QString::number(v, 'f', 1);
}

} // namespace

QSizeF usableAreaMm(const QSizeF &bedMm, double marginMm)
{
    if (!positiveFinite(bedMm.width()) || !positiveFinite(bedMm.height())
        || !std::isfinite(marginMm) || marginMm < 0)
        return QSizeF();
    return QSizeF(std::max(bedMm.width() - 2.0 * marginMm, 0.0),
                  std::max(bedMm.height() - 2.0 * marginMm, 0.0));
}

bool fitsEitherWay(const QSizeF &footprintMm, const QSizeF &usableMm)
{
    const double w = footprintMm.width();
    const double h = footprintMm.height();
    const double u = usableMm.width();
    const double v = usableMm.height();
    if (!std::isfinite(w) || !std::isfinite(h))
        return false;
    return fitsAsIs(w, h, u, v) || fitsAsIs(w, h, v, u);
}

QSizeF excessMm(const QSizeF &footprintMm, const QSizeF &usableMm, bool *rotated)
{
    const double w = footprintMm.width();
    const double h = footprintMm.height();
    const double u = usableMm.width();
    const double v = usableMm.height();
    const auto over = [](double a, double limit) {
        return a > limit + FitToleranceMm ? a - limit : 0.0;
    };
    const QSizeF asIs(over(w, u), over(h, v));
    const QSizeF turned(over(w, v), over(h, u));
    // The orientation that needs less taken off; a tie keeps the tile as it is.
    const bool turn = turned.width() + turned.height() < asIs.width() + asIs.height();
    if (rotated)
        *rotated = turn;
    return turn ? turned : asIs;
}

QSizeF tileFootprintMm(const GridLayout::TileInfo &tile, int lastCol, int lastRow,
                       double borderMm, BorderEdges edges)
{
    const double b = usableBorder(borderMm);
    QSizeF size = tile.sizeMm;
    switch (edges) {
    case BorderEdges::None:
        break;
    case BorderEdges::EveryTile:
        size += QSizeF(2 * b, 2 * b);
        break;
    case BorderEdges::OuterEdges: {
        const int sidesX = (tile.col == 0 ? 1 : 0) + (tile.col == lastCol ? 1 : 0);
        const int sidesY = (tile.row == 0 ? 1 : 0) + (tile.row == lastRow ? 1 : 0);
        size += QSizeF(sidesX * b, sidesY * b);
        break;
    }
    }
    return size;
}

GridTiles gridTiles(const GridInput &input, int rows, int cols)
{
    GridTiles result;
    const double b = usableBorder(input.borderMm);
    const AxisExtent x =
        widestAlong(input.imagePx.width(), input.overallSizeMm.width(), cols,
                    input.tileSpacingXmm, input.destructiveSpacing, input.detailMm, b);
    const AxisExtent y =
        widestAlong(input.imagePx.height(), input.overallSizeMm.height(), rows,
                    input.tileSpacingYmm, input.destructiveSpacing, input.detailMm, b);
    if (!x.valid || !y.valid)
        return result;
    result.valid = true;
    result.largestTileMm = QSizeF(x.tileMm, y.tileMm);
    result.largestFootprintMm = QSizeF(x.footprintMm, y.footprintMm);
    return result;
}

GridFit fitGrid(const GridInput &input, const QSizeF &usableMm, int maxTiles)
{
    GridFit fit;
    if (!usableMm.isValid()) {
        fit.error = QStringLiteral("No printer bed is chosen.");
        return fit;
    }
    if (!(usableMm.width() > 0) || !(usableMm.height() > 0)) {
        fit.error = QStringLiteral("The margin leaves no room on the bed.");
        return fit;
    }
    if (!positiveFinite(input.overallSizeMm.width())
        || !positiveFinite(input.overallSizeMm.height())) {
        fit.error = QStringLiteral("The print has no size.");
        return fit;
    }
    maxTiles = std::max(maxTiles, 1);
    const double b = usableBorder(input.borderMm);

    // Each axis depends only on its own count, so both are worked out once per count.
    const auto axis = [&](int extentPx, double extentMm, double spacing, int limit) {
        if (extentPx > 0)
            limit = std::min(limit, extentPx);
        std::vector<AxisExtent> extents(size_t(limit) + 1);
        for (int n = 1; n <= limit; ++n)
            extents[size_t(n)] = widestAlong(extentPx, extentMm, n, spacing,
                                             input.destructiveSpacing, input.detailMm, b);
        return extents;
    };
    const std::vector<AxisExtent> colsX = axis(input.imagePx.width(), input.overallSizeMm.width(),
                                               input.tileSpacingXmm, maxTiles);
    const std::vector<AxisExtent> rowsY =
        axis(input.imagePx.height(), input.overallSizeMm.height(), input.tileSpacingYmm,
             maxTiles);

    // The widest column and the tallest row meet in one tile, and every other tile is no larger
    // in either direction: when that one fits (either way round), all do.
    qint64 bestCount = 0;
    double bestSquare = -1.0;
    for (int c = 1; c < int(colsX.size()); ++c) {
        if (!colsX[size_t(c)].valid)
            continue;
        for (int r = 1; r < int(rowsY.size()) && qint64(r) * c <= maxTiles; ++r) {
            const qint64 count = qint64(r) * c;
            if (bestCount > 0 && count > bestCount)
                break;
            const AxisExtent &y = rowsY[size_t(r)];
            if (!y.valid)
                continue;
            const QSizeF footprint(colsX[size_t(c)].footprintMm, y.footprintMm);
            if (!fitsEitherWay(footprint, usableMm))
                continue;
            const QSizeF tile(colsX[size_t(c)].tileMm, y.tileMm);
            const double square = squareness(tile);
            // Fewest tiles, then the squarest tile, then fewer rows. A larger count never
            // gets here (the loop stops), so the later tests compare equal counts.
            const bool better = bestCount == 0 || count < bestCount
                || (square > bestSquare + 1e-9)
                || (std::abs(square - bestSquare) <= 1e-9 && r < fit.rows);
            if (!better)
                continue;
            bestCount = count;
            bestSquare = square;
            fit.rows = r;
            fit.cols = c;
            fit.largestTileMm = tile;
            fit.largestFootprintMm = footprint;
            fit.rotated = !fitsAsIs(footprint.width(), footprint.height(), usableMm.width(),
                                    usableMm.height());
        }
    }
    if (bestCount == 0) {
        fit.error = QStringLiteral("No grid of at most %1 tiles fits the usable %2 x %3 mm.")
                        .arg(maxTiles)
                        .arg(mmText(usableMm.width()), mmText(usableMm.height()));
        return fit;
    }
    fit.ok = true;
    return fit;
}

QList<Oversize> oversizeTiles(const QList<GridLayout::TileInfo> &tiles, const QSizeF &usableMm,
                              double borderMm, BorderEdges edges)
{
    QList<Oversize> result;
    if (!usableMm.isValid() || tiles.isEmpty())
        return result;
    int lastCol = 0;
    int lastRow = 0;
    for (const GridLayout::TileInfo &tile : tiles) {
        lastCol = std::max(lastCol, tile.col);
        lastRow = std::max(lastRow, tile.row);
    }
    for (int i = 0; i < tiles.size(); ++i) {
        const GridLayout::TileInfo &tile = tiles.at(i);
        const QSizeF footprint = tileFootprintMm(tile, lastCol, lastRow, borderMm, edges);
        if (fitsEitherWay(footprint, usableMm))
            continue;
        result.append(Oversize{i, tile.row, tile.col, footprint, excessMm(footprint, usableMm)});
    }
    return result;
}

} // namespace BedFit
