#pragma once

#include <QImage>
#include <QList>
#include <QPolygonF>
#include <QStringList>

#include "geometry/GridLayout.h"
#include "printfiles/SeamKeys.h"

/// Seam keys on the assembly diagram: where each key goes (for GridLayoutRenderer to mark),
/// and a legend that counts them and names the key pieces to print.
namespace SeamKeyDiagram {

/// Each key of `layout` as its piece lies across its seam, in the pixels of the image that
/// `tiles` (the plan's tiles the layout was placed on) were cut from.
QList<QPolygonF> outlinesPx(const SeamKeys::Layout &layout,
                            const QList<GridLayout::TileInfo> &tiles);

/// The legend: how many keys there are, then per size how many and the key piece's file
/// (named after `projectName`) to print them from, then the seams that lost keys. Empty when
/// the layout has no keys.
QStringList legendLines(const SeamKeys::Layout &layout, const QString &projectName);

/// `diagram` with the legend of `layout`'s keys below it (GridLayoutRenderer::withKeyLegend);
/// `diagram` itself when the layout has no keys.
QImage withLegend(const QImage &diagram, const SeamKeys::Layout &layout,
                  const QString &projectName);

} // namespace SeamKeyDiagram
