#pragma once

#include <QImage>
#include <QList>

#include "geometry/GridLayout.h"

/// Draws the assembly diagram of a cut.
namespace GridLayoutRenderer {

/// The image scaled so its short side is `shortSidePx` (< 1 keeps its size), with every cut
/// line and a row/column/size label on each tile.
QImage renderFromTiles(const QImage &image, const QList<GridLayout::TileInfo> &tiles,
                       int shortSidePx, bool drawSourceImage);

} // namespace GridLayoutRenderer
