#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QSizeF>

/// Stateless cuts of a source image into printable tiles.
namespace GridLayout {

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

/// Regular grid of rows x cols cells.
QList<TileInfo> splitImageForOutput(const QImage &image, int rows, int cols,
                                    const QSizeF &overallSizeMm, bool yFromBottom,
                                    double tileSpacingXmm, double tileSpacingYmm,
                                    bool destructiveSpacing, double detailMm);

/// Cut along hand-placed split lines (pixel positions, any order).
QList<TileInfo> splitImageForOutput(const QImage &image, const QList<int> &verticalSplitsPx,
                                    const QList<int> &horizontalSplitsPx,
                                    const QSizeF &overallSizeMm, bool yFromBottom,
                                    double tileSpacingXmm, double tileSpacingYmm,
                                    bool destructiveSpacing, double detailMm);

/// Identical tiles placed in a staggered checkerboard pattern.
QList<TileInfo> checkerboardTiles(const QImage &image, const QSizeF &tileSizeMm, int tilesPerRow,
                                  int totalTiles, bool skipFirst, bool rotate90,
                                  double tileSpacingXmm, double tileSpacingYmm, double detailMm,
                                  bool yFromBottom, int imageOffsetPx);

} // namespace GridLayout
