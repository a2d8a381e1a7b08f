#pragma once

#include <QFont>
#include <QImage>
#include <QList>
#include <QPolygonF>
#include <QRect>
#include <QStringList>

#include "geometry/GridLayout.h"

/// Draws the assembly diagram of a cut.
namespace GridLayoutRenderer {

/// Largest diagram side; the raster painter's fixed-point coordinates stop being exact above it.
constexpr int MaxCanvasSidePx = 32767;
/// Largest diagram area in pixels (1 GiB of 32-bit pixels).
constexpr qint64 MaxCanvasPixels = qint64(1) << 28;

/// How tiles are named on the diagram: by row and column, or (checkerboard) by the tile number
/// of the file names, its place in the list counted from 1.
enum class TileLabels { RowColumn, TileIndex };

/// Smallest label font, in pixels, before a label takes its short form.
constexpr int MinLabelFontPx = 8;

/// Smallest length, in pixels, of a seam key's mark: a smaller key is drawn this long, so that
/// its shape still shows.
constexpr int MinKeyMarkPx = 14;

/// A label that fits its tile: its lines, its font size and its box on the diagram. No lines
/// when even the shortest form does not fit at the smallest font.
struct TileLabel
{
    QStringList lines;
    int fontPx = 0;
    QRect box;
};

/// The label of `tile` (number `index`, from 1) on a diagram drawn at `scale`: the full form
/// ("Row 2, Col 3" or "Tile 7, R2C3" over "200.4 x 150.0 mm") at the normal size, else at a
/// smaller size down to MinLabelFontPx, else a short form ("R2C3" or "Tile 7" over the size
/// in whole millimetres), else only "R2C3" or "7".
TileLabel fitLabel(const GridLayout::TileInfo &tile, int index, double scale, TileLabels labels,
                   const QFont &font);

/// The image scaled so its short side is `shortSidePx` (< 1 keeps its size), with every cut
/// line and a label on each tile that fits it (fitLabel). Seam keys (`keysPx`: each key's
/// outline in the image's pixels, lying across its seam) are marked over the lines and under
/// the labels, filled, with a white halo so they show on any picture, and never shorter than
/// MinKeyMarkPx. A null image gives a null result. A diagram that would exceed MaxCanvasSidePx
/// or MaxCanvasPixels is drawn smaller, at the largest scale within both limits.
QImage renderFromTiles(const QImage &image, const QList<GridLayout::TileInfo> &tiles,
                       int shortSidePx, bool drawSourceImage,
                       TileLabels labels = TileLabels::RowColumn,
                       const QList<QPolygonF> &keysPx = {});

/// Pixel size of the label font for a diagram drawn at `scale` times the image size.
int labelFontPixelSize(double scale);

/// Marks the tiles numbered `missing` (from 1, in `tiles` order) on `diagram`, a diagram that
/// renderFromTiles() drew of an image of `imageSizePx` (a legend may follow below it): each
/// gets a red hatch and frame and the word "MISSING", so a partial set shows what it lacks.
void markMissingTiles(QImage &diagram, const QSize &imageSizePx,
                      const QList<GridLayout::TileInfo> &tiles, const QList<int> &missing);

/// `diagram` with a strip below it that shows a seam key's mark (`symbol`, any size: it is
/// fitted to a line of text) and `lines` of text beside it. Empty lines give the diagram.
QImage withKeyLegend(const QImage &diagram, const QPolygonF &symbol, const QStringList &lines);

} // namespace GridLayoutRenderer
