#pragma once

#include <QList>
#include <QRect>
#include <QSizeF>
#include <QString>

#include "state/ImageTilerState.h"

/// The cells of the hand-placed cut as the user sees them: their names, their sizes in
/// millimetres, the ones below the minimum tile size, and the wording that counts them. The
/// split editor and the tiling dialog both read them from here, so they say the same thing.
namespace SplitCells {

/// One cell between the lines, 0-based row and column.
struct Cell
{
    int row = 0;
    int col = 0;
    QRect px;      ///< in image pixels, before any cropped spacing
    QSizeF sizeMm; ///< as the export cuts it (cropped spacing included)
};

/// "2 rows × 3 columns", rows first; "1 row", "1 column" in the singular.
QString rowsColumnsText(int rows, int cols);
/// "R2C3": row and column from 1, as the tiles are named.
QString cellName(int row, int col);
/// "8.9 x 150.0 mm": width x height with one decimal, as the cells are labelled.
QString sizeText(const QSizeF &sizeMm);

/// The cells the state's lines make, row by row, left to right, whatever the cutting mode
/// (no lines is one cell). Empty without an image.
QList<Cell> cells(const ImageTilerState &state);
/// The cells whose width or height is below minMm; none when minMm is not above 0.
QList<Cell> smallCells(const QList<Cell> &cells, double minMm);
/// The warning for small cells, naming them: "1 cell under 20 mm: R1C2 (8.9 x 150.0 mm)"
/// (without the sizes: "1 cell under 20 mm: R1C2"). Empty when there are none.
QString smallCellsWarning(const QList<Cell> &small, double minMm, bool withSizes = true);

/// The lines of the grid the state's mode cuts while there are no hand-placed lines (what the
/// tiling dialog shows), as vertical x and horizontal y positions; both empty for a single
/// tile, the checkerboard, or a grid the image cannot hold.
struct Lines
{
    QList<int> vertical;
    QList<int> horizontal;
};
Lines gridLines(const ImageTilerState &state);

} // namespace SplitCells
