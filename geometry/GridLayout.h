#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QSizeF>

/// Stateless cuts of a source image into printable tiles.
///
/// Every cut takes plain values, returns a new list and never touches its inputs. Bad input gives
/// an empty list (or degenerate 1-pixel tiles where a cut defines them), never a crash.
namespace GridLayout {

/// Most tiles one of the raw cuts below produces: a guard against exhausting memory for direct
/// callers. A request for more gives an empty list and a "Grandloom: " warning in the log.
/// What an export may write is the far smaller kMaxTiles (geometry/CutPlan.h).
constexpr int MaxTileCount = 1000000;

/// One output tile: its pixels, where they came from and where it goes in the layout.
struct TileInfo
{
    QImage image;          ///< deep copy of sourceRectPx of the (possibly rotated) source
    QRect sourceRectPx;    ///< rectangle in source-image pixels
    QSizeF sizeMm;         ///< physical size
    int col = 0;           ///< 0-based column in its cut
    int row = 0;           ///< 0-based row in its cut
    double xOffsetMm = 0;  ///< left edge in the assembled layout
    double yOffsetMm = 0;  ///< bottom edge from the layout's bottom (yFromBottom) or top edge
};

/// Regular grid of rows x cols cells. Millimetres per pixel come from overallSizeMm and the image
/// size; detailMm only rounds a destructive crop to whole detail steps. Negative or non-finite
/// spacings count as 0.
QList<TileInfo> splitImageForOutput(const QImage &image, int rows, int cols,
                                    const QSizeF &overallSizeMm, bool yFromBottom,
                                    double tileSpacingXmm, double tileSpacingYmm,
                                    bool destructiveSpacing, double detailMm);

/// Cut along hand-placed split lines (pixel positions, any order, duplicates allowed). Positions
/// outside the image count as the nearest image edge, so they give 1-pixel tiles there.
QList<TileInfo> splitImageForOutput(const QImage &image, const QList<int> &verticalSplitsPx,
                                    const QList<int> &horizontalSplitsPx,
                                    const QSizeF &overallSizeMm, bool yFromBottom,
                                    double tileSpacingXmm, double tileSpacingYmm,
                                    bool destructiveSpacing, double detailMm);

/// Identical tiles cut from contiguous cells of the (optionally rotated) image and placed in a
/// staggered checkerboard pattern of rows of tilesPerRow (see layoutCheckerboard); every tile
/// gets tileSizeMm snapped down to whole pixels.
QList<TileInfo> checkerboardTiles(const QImage &image, const QSizeF &tileSizeMm, int tilesPerRow,
                                  int totalTiles, bool skipFirst, bool rotate90,
                                  double tileSpacingXmm, double tileSpacingYmm, double detailMm,
                                  bool yFromBottom, int imageOffsetPx);

/// Geometry only: the tiles the grid cut gives for an image of `imageSizePx`, without pixels
/// (null tile images). The cut plan and the previews work from these.
QList<TileInfo> layoutGrid(const QSize &imageSizePx, int rows, int cols,
                           const QSizeF &overallSizeMm, bool yFromBottom, double tileSpacingXmm,
                           double tileSpacingYmm, bool destructiveSpacing, double detailMm);

/// Geometry only: the tiles of the manual-split cut, without pixels.
QList<TileInfo> layoutSplits(const QSize &imageSizePx, const QList<int> &verticalSplitsPx,
                             const QList<int> &horizontalSplitsPx, const QSizeF &overallSizeMm,
                             bool yFromBottom, double tileSpacingXmm, double tileSpacingYmm,
                             bool destructiveSpacing, double detailMm);

/// Geometry only: the tiles of the checkerboard cut, without pixels. `imageSizePx` is the size
/// of the unrotated image; with `rotate90` the rectangles refer to the rotated one.
///
/// The image is cut into `tilesPerRow` columns of cells (as many rows as `totalTiles` need);
/// the tiles take the cells in reading order (from the second cell with `skipFirst`), and
/// `col` and `row` name a tile's cell. The offsets place the tiles in the assembled print in
/// rows of `layoutPerRow` (0: `tilesPerRow`), one empty position between neighbours, the odd
/// rows shifted by one position, or the even rows with `skipFirst`.
QList<TileInfo> layoutCheckerboard(const QSize &imageSizePx, const QSizeF &tileSizeMm,
                                   int tilesPerRow, int totalTiles, bool skipFirst,
                                   bool rotate90, double tileSpacingXmm, double tileSpacingYmm,
                                   double detailMm, bool yFromBottom, int imageOffsetPx,
                                   int layoutPerRow = 0);

/// Pixels that a destructive spacing crops from each side of an inner seam: across (width)
/// between columns and down (height) between rows. Half the spacing rounded up to whole
/// detail steps, at the scale of overallSizeMm over imageSizePx; 0 without a detail.
QSize destructiveCropPx(const QSize &imageSizePx, const QSizeF &overallSizeMm,
                        double tileSpacingXmm, double tileSpacingYmm, double detailMm);

/// The image whose pixels the checkerboard cut takes, `image` rotated by 90 degrees when
/// `rotate90` is set.
QImage checkerboardSource(const QImage &image, bool rotate90);

} // namespace GridLayout
