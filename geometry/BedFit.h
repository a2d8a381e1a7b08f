#pragma once

#include <QList>
#include <QSize>
#include <QSizeF>
#include <QString>

#include "geometry/CutPlan.h"
#include "geometry/GridLayout.h"

/// Does a tile fit the printer's bed? The fewest equal grid tiles that do, and the tiles of any
/// cut that do not. Plain values in, plain values out; a tile may lie on the bed either way
/// round, and the host's border bars count as part of the tile they are printed with.
namespace BedFit {

/// Largest grid the fit considers, the most tiles an export writes; a grid needing more tiles is
/// reported as not fitting.
constexpr int DefaultMaxTiles = GridLayout::kMaxTiles;

/// Slack for sizes that are equal in decimal but not in binary (196.7 x 3 against 590).
constexpr double FitToleranceMm = 1e-6;

/// The bed less `marginMm` on every side, each side at least 0 (a margin too wide leaves a
/// valid but empty area that nothing fits). An invalid QSizeF when an input is unusable (not
/// finite, a side <= 0, a negative margin): no bed.
QSizeF usableAreaMm(const QSizeF &bedMm, double marginMm);

/// True when `footprintMm` fits `usableMm` as it is or turned by 90 degrees.
bool fitsEitherWay(const QSizeF &footprintMm, const QSizeF &usableMm);

/// By how much `footprintMm` is too big for `usableMm` in its better orientation (the one with
/// the smaller overhang); 0 x 0 when it fits. `rotated` tells which orientation that was.
QSizeF excessMm(const QSizeF &footprintMm, const QSizeF &usableMm, bool *rotated = nullptr);

/// Where the host's border bars are printed.
enum class BorderEdges {
    None,       ///< no border
    OuterEdges, ///< on the edges of the assembled print: outer rows and columns of a grid
    EveryTile,  ///< a frame around every tile (checkerboard tiles)
};

/// A tile with the border bars it is printed with: `borderMm` added on each bordered side.
/// `lastCol` and `lastRow` are the highest column and row of the cut.
QSizeF tileFootprintMm(const GridLayout::TileInfo &tile, int lastCol, int lastRow,
                       double borderMm, BorderEdges edges);

/// What a regular grid cut of the image needs to know, the same values the cut takes.
struct GridInput
{
    QSize imagePx;               ///< cells are whole pixels; empty: sizes as exact fractions
    QSizeF overallSizeMm;
    double tileSpacingXmm = 0.0;
    double tileSpacingYmm = 0.0;
    bool destructiveSpacing = false;
    double detailMm = 0.0;
    double borderMm = 0.0;       ///< host border bar on the assembly's outer edges; 0: none
};

/// The largest tile of a rows x cols grid cut, sized exactly as the cut sizes it.
struct GridTiles
{
    bool valid = false;          ///< false: some tile would have no pixels of its own
    QSizeF largestTileMm;        ///< widest column x tallest row, without border
    QSizeF largestFootprintMm;   ///< the same with the border bars
};
GridTiles gridTiles(const GridInput &input, int rows, int cols);

/// Result of fitting a grid to a bed.
struct GridFit
{
    bool ok = false;
    QString error;               ///< why nothing fits, when !ok
    int rows = 0;
    int cols = 0;
    QSizeF largestTileMm;
    QSizeF largestFootprintMm;
    bool rotated = false;        ///< the largest tile lies turned by 90 degrees on the bed
};

/// The fewest equal tiles (rows x cols of one grid cut, at most `maxTiles`) whose every tile,
/// border bars included, fits `usableMm` either way round. Among grids with that count the one
/// with the most square largest tile wins, then the one with fewer rows.
GridFit fitGrid(const GridInput &input, const QSizeF &usableMm,
                int maxTiles = DefaultMaxTiles);

/// One tile of a cut that does not fit the bed.
struct Oversize
{
    int index = 0;               ///< position in the list of tiles
    int row = 0;
    int col = 0;
    QSizeF footprintMm;          ///< tile with its border bars
    QSizeF excessMm;             ///< overhang in the better orientation
};

/// Every tile of `tiles` that does not fit `usableMm` either way round, in list order. Nothing
/// when `usableMm` is invalid (no bed chosen).
QList<Oversize> oversizeTiles(const QList<GridLayout::TileInfo> &tiles, const QSizeF &usableMm,
                              double borderMm, BorderEdges edges);

} // namespace BedFit
