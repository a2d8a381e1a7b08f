#pragma once

#include <QImage>
#include <QList>

#include "geometry/GridLayout.h"

/// Draws the assembly diagram of a cut.
namespace GridLayoutRenderer {

/// Largest diagram side; the raster painter's fixed-point coordinates stop being exact above it.
constexpr int MaxCanvasSidePx = 32767;
/// Largest diagram area in pixels (1 GiB of 32-bit pixels).
constexpr qint64 MaxCanvasPixels = qint64(1) << 28;

/// The image scaled so its short side is `shortSidePx` (< 1 keeps its size), with every cut
/// line and a row/column/size label on each tile. A null image gives a null result. A diagram
/// that would exceed MaxCanvasSidePx or MaxCanvasPixels is drawn smaller, at the largest
/// scale within both limits.
QImage renderFromTiles(const QImage &image, const QList<GridLayout::TileInfo> &tiles,
                       int shortSidePx, bool drawSourceImage);

/// Pixel size of the label font for a diagram drawn at `scale` times the image size.
int labelFontPixelSize(double scale);

} // namespace GridLayoutRenderer
