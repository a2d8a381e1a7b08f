#pragma once

#include <QList>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include "geometry/GridLayout.h"

/// The one owner of the cut: what the preview draws, what the dialog's texts say, what the
/// diagram labels and what the export writes all come from planCut().
namespace GridLayout {

/// Most tiles any export writes: a 50 x 50 grid, already more pieces than a printer farm would
/// print for one picture. A cut beyond it is refused before anything is written.
constexpr int kMaxTiles = 2500;

/// The cutting modes, numbered as the settings store them.
enum class CutMode { ByPieceSize = 0, ByGridCount = 1, Checkerboard = 2 };

/// Which of the three cuts a plan makes.
enum class CutKind { Grid, ManualSplits, Checkerboard };

/// A plain snapshot of everything the cut depends on (taken from the tiling settings, plus
/// the host's border for the final size). Copyable, safe to hand to another thread.
struct CutSettings
{
    QSize imageSizePx;                ///< the source image; empty: nothing to cut
    CutMode mode = CutMode::ByPieceSize;
    QSizeF overallSizeMm{600.0, 300.0}; ///< whole print; one tile in checkerboard mode
    QSizeF pieceSizeMm{200.0, 200.0}; ///< largest tile in piece-size mode
    int rows = 1;                     ///< grid-count mode
    int cols = 1;
    double detailMm = 0.2;            ///< millimetres per pixel
    double tileSpacingXmm = 0.0;
    double tileSpacingYmm = 0.0;
    bool destructiveSpacing = false;  ///< crop the spacing out of the image instead of adding it
    /// Hand-placed lines; they are cut along only in the grid modes, while useManualSplits is
    /// on and a list is not empty.
    bool useManualSplits = false;
    QList<int> verticalSplitsPx;
    QList<int> horizontalSplitsPx;
    int checkerMaxPerRow = 4;         ///< tiles per row of the assembled checkerboard
    int checkerTotalTiles = 32;
    bool checkerSkipFirst = false;
    bool checkerRotate90 = false;
    int checkerImageOffset = 0;
    bool checkerBordersEnabled = true; ///< every checkerboard tile gets the host border
    double borderMm = 0.0;            ///< width of the host's border when it is on, else 0
};

/// The cut for one CutSettings: the tiles (geometry only) and what follows from them.
struct CutPlan
{
    bool ok = false;        ///< false: the cut must not be exported; `error` says why
    QString error;
    CutKind kind = CutKind::Grid;
    /// In cut order, with null images. Filled whenever the tile count is within kMaxTiles,
    /// also for an unusable cut, so that a preview can show what is wrong.
    QList<TileInfo> tiles;
    int cols = 0;           ///< column and row counts of the cut (the checkerboard's cells)
    int rows = 0;
    /// Tiles per row and rows of the assembled print: the cut's columns and rows in the grid
    /// modes; on a checkerboard rows of Max Per Row (fewer when fewer tiles are made).
    int assemblyPerRow = 0;
    int assemblyRows = 0;
    QSize cutImageSizePx;   ///< the image the rectangles refer to (rotated for a rotated board)
    bool rotated = false;
    QRectF assemblyMm;      ///< bounding box of the tiles' offsets and sizes (y up)
    QSizeF assemblySizeMm;  ///< its size: the layout the export writes
    double borderMm = 0.0;  ///< border included on each side of finalSizeMm
    QSizeF finalSizeMm;     ///< assembly plus the border around it
    QList<QRect> removedPx; ///< bands a destructive spacing cuts away, in cut-image pixels
    int maxImageOffsetPx = 0; ///< checkerboard: the largest offset that still moves the cells

    /// Widest tile width and tallest tile height.
    QSizeF largestTileMm() const;
};

/// Columns (width) and rows (height) of the grid the settings' mode asks for: rows x cols in
/// grid-count mode; the checkerboard's grid from its tile count and the image's proportions;
/// otherwise as many pieces as needed so that none exceeds the piece size. Each at least 1.
QSize effectiveGrid(const CutSettings &settings);

/// Plans the cut. Not ok (with a message naming the cause) when there is no image, when the
/// cut has more than kMaxTiles tiles, or when a tile would have no pixels of its own (a cell
/// without pixels, or a cropped spacing wider than a cell).
CutPlan planCut(const CutSettings &settings);

/// `cutRectPx` of a plan's tile in the pixels of the unrotated source image.
QRect rectInImage(const CutPlan &plan, const QRect &cutRectPx);

} // namespace GridLayout
