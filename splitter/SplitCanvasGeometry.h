#pragma once

#include <QList>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>

#include "splitter/SplitEditModel.h"

/// Where the split canvas shows the image, its two rulers and every line's handles, how a
/// canvas point maps to an image pixel and back, and which handle a point hits. A plain value
/// computed from the canvas size, the image size, the zoom and the lines; nothing is cached
/// between two computations.
///
/// Zoom 1 fits the whole image into the view area with its aspect kept. Zoomed in, the image
/// rectangle grows past the view area and only its visible part (the view rectangle) shows;
/// the rulers run along that visible part, and handles sit on it.
class SplitCanvasGeometry final
{
public:
    using Axis = SplitEditModel::Axis;

    static constexpr int kRulerPx = 22;      ///< both ruler bands; also the top margin
    static constexpr int kRightMarginPx = 8;
    static constexpr int kHandlePx = 12;     ///< side of a line handle
    static constexpr double kMaxScale = 32.0; ///< most canvas pixels per image pixel

    /// What part of the image the canvas shows: zoom relative to the fitted image (at least 1)
    /// and the image point at the middle of the view area (ignored while the image fits).
    struct View
    {
        double zoom = 1.0;
        QPointF centrePx;
    };

    /// A handle under a point: its line's axis and index; for a ruler handle also the half
    /// hit (-1 the left or upper half, +1 the other).
    struct Hit
    {
        Axis axis = SplitEditModel::Vertical;
        int index = -1;
        int dir = 0;
        bool operator==(const Hit &o) const
        {
            return axis == o.axis && index == o.index && dir == o.dir;
        }
    };

    SplitCanvasGeometry() = default;
    SplitCanvasGeometry(const QSize &canvas, const QSize &image, int leftMargin, int bottomMargin,
                        const View &view, const QList<int> &vertical,
                        const QList<int> &horizontal);

    /// No image: every rectangle is empty and nothing is hit.
    bool isNull() const { return m_image.isEmpty(); }
    QSize imageSize() const { return m_image; }
    int extent(Axis axis) const;
    const QList<int> &lines(Axis axis) const { return m_lines[axis]; }

    /// The room for the image inside the margins (at least 1 x 1).
    QRect area() const { return m_area; }
    /// The middle of the area, the point the view's centre is shown at.
    QPoint areaMiddle() const
    {
        return QPoint(m_area.left() + m_area.width() / 2, m_area.top() + m_area.height() / 2);
    }
    /// The whole image, scaled; larger than the area when zoomed in.
    QRect imageRect() const { return m_imageRect; }
    /// The part of the image rectangle on view.
    QRect viewRect() const { return m_viewRect; }
    QRect topRuler() const;
    QRect leftRuler() const;
    /// Canvas pixels per image pixel along x.
    double scale() const;
    /// Zoom at which one image pixel takes kMaxScale canvas pixels (at least 1).
    double maxZoom() const { return m_maxZoom; }
    /// The view actually shown: zoom limited, centre kept where the image covers the area.
    View view() const;

    QPoint imageToWidget(const QPoint &imagePx) const;
    QPointF widgetToImage(const QPoint &widgetPt) const;
    /// Whether a line at v lies on the visible part of the image.
    bool lineVisible(Axis axis, int v) const;

    /// The handle square of the line at index: on the middle of the visible line, moved along
    /// the line when it would cover another handle. Empty for a line out of view.
    QRect handleRect(Axis axis, int index) const;
    /// The nudge handle of the line at index in its ruler; empty for a line out of view.
    QRect rulerHandleRect(Axis axis, int index) const;

    /// Every line handle containing pos: vertical lines first, each axis in list order.
    QList<Hit> handlesAt(const QPoint &pos) const;
    /// Every ruler handle containing pos, with the half it hit.
    QList<Hit> rulerHandlesAt(const QPoint &pos) const;
    /// The line a click at pos would add and its position, by the nearer border relative to
    /// the visible image's size; position -1 (and Vertical) off the image.
    Axis pickAxis(const QPoint &pos, int *posOut) const;

private:
    void layoutHandles();

    QSize m_canvas;
    QSize m_image;
    QRect m_area;
    QRect m_imageRect;
    QRect m_viewRect;
    double m_zoom = 1.0;
    double m_maxZoom = 1.0;
    QList<int> m_lines[2];
    QList<QRect> m_handles[2];
};
