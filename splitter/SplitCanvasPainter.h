#pragma once

#include <QImage>
#include <QList>
#include <QRect>

#include "splitter/SplitCanvasGeometry.h"
#include "splitter/SplitCells.h"

class QPainter;

/// Draws the split canvas: the visible part of the image, the rulers, every line with its
/// handle and ruler handle, a label in every cell, the shading of cells below the minimum tile
/// size and the preview of the line a click would add. Painting changes nothing.
namespace SplitCanvasPainter {

/// Everything one paint pass shows, gathered by the canvas.
struct Scene
{
    SplitCanvasGeometry geometry;
    /// The visible part of the image, scaled for the screen, and where it goes.
    QImage image;
    QRect imageTarget;
    QList<SplitCells::Cell> cells;
    QList<SplitCells::Cell> smallCells;
    /// The handle a press would take (or the one being dragged); index -1 for none.
    SplitCanvasGeometry::Hit hot;
    bool hotIsRuler = false;
    /// The dotted line a click would add, and its mirrored partner (-1: none).
    bool preview = false;
    SplitCanvasGeometry::Axis previewAxis = SplitEditModel::Vertical;
    int previewPx = -1;
    int previewMirrorPx = -1;
    /// The previewed line would leave a cell below the minimum tile size.
    bool previewTooSmall = false;
};

void paint(QPainter &p, const Scene &scene);

/// Caches the visible part of a source image scaled for the screen, so that a repaint during
/// a drag rescales nothing, and a zoomed-in view never scales the whole image up.
class ImageCache final
{
public:
    /// The scaled pixels of the part of source on view in geometry, and in *target where
    /// they go on the canvas. Pixels are kept sharp once one image pixel spans several
    /// device pixels.
    const QImage &visiblePart(const QImage &source, const SplitCanvasGeometry &geometry,
                              qreal devicePixelRatio, QRect *target);

private:
    QImage m_scaled;
    qint64 m_key = 0;
    QRect m_sourceRect;
    QSize m_targetSize;
    QRect m_target;
};

} // namespace SplitCanvasPainter
