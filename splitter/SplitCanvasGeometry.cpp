/*
 * Computes, in one pass in the constructor, where the split canvas puts the image, its rulers and
 * every line handle. The constructor fits the image into the margin-bounded area, applies the
 * clamped zoom, places the scaled image around the requested centre and then lays out the handles.
 * The other methods only read those stored rectangles: they convert between canvas and image
 * pixels through the scaled image rectangle and test points against handles and rulers. A
 * default-built or image-less value keeps empty rectangles, so hit tests find nothing.
 */
#include "splitter/SplitCanvasGeometry.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// The distance between tried handle centres is a handle side plus two pixels, so neighbouring
// tries leave a gap; with kHandlePx 12 it is 14.
constexpr int kHandleStepPx = SplitCanvasGeometry::kHandlePx + 2;
// Eight tries test 17 spots in all: the middle, then one to eight steps on either side.
constexpr int kHandleTries = 8; // steps each way along the line before giving up on apart

// std::lround rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3, the same on both
// sides of the origin.
int roundHalfAway(double v)
{
    return int(std::lround(v));
}

// Left edge of a span of length len placed on an area [areaStart, areaStart + areaLen): centred
// while it fits, else with the image point centre (at scale len / extentPx) in the middle,
// kept so that the span covers the area.
int placeSpan(int areaStart, int areaLen, int len, double centre, int extentPx)
{
    // Example: area 0..100 with len 300 and extent 150. Centre 75 gives left 50 - 150 = -100,
    // inside the clamp [-200, 0]. Centre 10 gives 30, clamped to 0, so no gap opens at the left
    // border.
    if (len <= areaLen)
        return areaStart + (areaLen - len) / 2;
    const int left = areaStart + areaLen / 2 - roundHalfAway(centre * len / extentPx);
    return std::clamp(left, areaStart + areaLen - len, areaStart);
}

} // namespace

SplitCanvasGeometry::SplitCanvasGeometry(const QSize &canvas, const QSize &image, int leftMargin,
                                         int bottomMargin, const View &view,
                                         const QList<int> &vertical,
                                         const QList<int> &horizontal)
    : m_canvas(canvas)
    , m_image(image.isEmpty() ? QSize() : image)
{
    // The area keeps the ruler height above it, the caller's margins at left and bottom, and a
    // fixed right margin. A tiny canvas still yields a 1 x 1 area, so the ratios below never
    // divide by zero.
    m_area = QRect(leftMargin, kRulerPx, std::max(1, canvas.width() - leftMargin - kRightMarginPx),
                   std::max(1, canvas.height() - bottomMargin - kRulerPx));
    // Without an image the lines are not kept and every rectangle stays empty, so later queries
    // return empty results.
    if (isNull())
        return;
    m_lines[SplitEditModel::Vertical] = vertical;
    m_lines[SplitEditModel::Horizontal] = horizontal;

    const int w = m_image.width();
    const int h = m_image.height();
    // fit is the scale at zoom 1: the smaller of the two ratios keeps the whole image inside.
    // Example: an 800 x 600 area and a 4000 x 3000 image give fit 0.2, so maxZoom is 32 / 0.2 =
    // 160.
    const double fit = std::min(double(m_area.height()) / h, double(m_area.width()) / w);
    m_maxZoom = std::max(1.0, kMaxScale / fit);
    // A NaN or infinite zoom falls back to the fitted view; any other zoom is kept within [1,
    // maxZoom].
    m_zoom = std::isfinite(view.zoom) ? std::clamp(view.zoom, 1.0, m_maxZoom) : 1.0;
    const double s = fit * m_zoom;
    // Sizes rounded to at least one pixel keep the image rectangle non-empty even for extreme
    // aspect ratios.
    const int rw = std::max(1, roundHalfAway(w * s));
    const int rh = std::max(1, roundHalfAway(h * s));
    // Without a centre the middle of the image is on view.
    const bool hasCentre = std::isfinite(view.centrePx.x()) && std::isfinite(view.centrePx.y())
        && !view.centrePx.isNull();
    // A centre of exactly (0, 0), which a default View carries, also counts as no centre.
    const QPointF centre = hasCentre ? view.centrePx : QPointF(w / 2.0, h / 2.0);
    m_imageRect = QRect(placeSpan(m_area.left(), m_area.width(), rw, centre.x(), w),
                        placeSpan(m_area.top(), m_area.height(), rh, centre.y(), h), rw, rh);
    // When zoomed in, the image rectangle overhangs the area; only this intersection is drawn,
    // ruled and given handles.
    m_viewRect = m_imageRect.intersected(m_area);
    layoutHandles();
}

int SplitCanvasGeometry::extent(Axis axis) const
{
    return axis == SplitEditModel::Vertical ? m_image.width() : m_image.height();
}

QRect SplitCanvasGeometry::topRuler() const
{
    if (isNull())
        return {};
    // The band sits directly above the visible image rather than above the area, so it follows a
    // fitted image that leaves space around it.
    return QRect(m_viewRect.left(), m_viewRect.top() - kRulerPx, m_viewRect.width(), kRulerPx);
}

QRect SplitCanvasGeometry::leftRuler() const
{
    if (isNull())
        return {};
    return QRect(m_viewRect.left() - kRulerPx, m_viewRect.top(), kRulerPx, m_viewRect.height());
}

double SplitCanvasGeometry::scale() const
{
    // Only the width ratio is used; rounding the scaled height can make the vertical ratio differ
    // slightly.
    return isNull() ? 0.0 : double(m_imageRect.width()) / m_image.width();
}

SplitCanvasGeometry::View SplitCanvasGeometry::view() const
{
    View v;
    v.zoom = m_zoom;
    // The centre is read back from the placed rectangle, so a centre that placeSpan's clamp moved
    // shows up here. Feeding this view back in gives the same layout.
    if (!isNull())
        v.centrePx = widgetToImage(areaMiddle());
    return v;
}

QPoint SplitCanvasGeometry::imageToWidget(const QPoint &imagePx) const
{
    const QRect &r = m_imageRect;
    if (r.isEmpty())
        return {};
    const double w = m_image.width();
    const double h = m_image.height();
    // Mapping the image width w gives r.left() + r.width(), one past right(), which is where the
    // far border line is drawn.
    return QPoint(roundHalfAway(r.width() / w * imagePx.x()) + r.left(),
                  roundHalfAway(imagePx.y() * (r.height() / h)) + r.top());
}

QPointF SplitCanvasGeometry::widgetToImage(const QPoint &widgetPt) const
{
    const QRect &r = m_imageRect;
    if (r.isEmpty())
        return {};
    // The result is left unrounded so callers can floor or round as they need; it inverts
    // imageToWidget up to that method's rounding.
    return QPointF(m_image.width() / double(r.width()) * (widgetPt.x() - r.left()),
                   m_image.height() / double(r.height()) * (widgetPt.y() - r.top()));
}

bool SplitCanvasGeometry::lineVisible(Axis axis, int v) const
{
    if (isNull())
        return false;
    const QRect &vr = m_viewRect;
    // A line on the far border is drawn at right() + 1 (bottom() + 1).
    if (axis == SplitEditModel::Vertical) {
        const int x = imageToWidget(QPoint(v, 0)).x();
        return x >= vr.left() && x <= vr.left() + vr.width();
    }
    const int y = imageToWidget(QPoint(0, v)).y();
    return y >= vr.top() && y <= vr.top() + vr.height();
}

void SplitCanvasGeometry::layoutHandles()
{
    const QRect &vr = m_viewRect;
    const int half = kHandlePx / 2;
    // Centres on the middle of the visible part of each line.
    const int midY = (vr.top() + vr.top() + vr.height()) / 2;
    const int midX = (vr.left() + vr.left() + vr.width()) / 2;
    // placed collects the handles of both axes, so horizontal handles also step aside from
    // vertical ones.
    QList<QRect> placed;

    for (Axis axis : {SplitEditModel::Vertical, SplitEditModel::Horizontal}) {
        const QList<int> &lines = m_lines[axis];
        QList<QRect> &handles = m_handles[axis];
        // Each slot starts as an empty rectangle, so a line skipped below because it is out of
        // view keeps an empty handle.
        handles = QList<QRect>(lines.size());
        // Left to right (top to bottom), so neighbouring lines step aside in turn.
        QList<int> order(lines.size());
        std::iota(order.begin(), order.end(), 0);
        // stable_sort keeps list order for equal positions, so duplicate lines are placed in index
        // order.
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return lines[a] < lines[b]; });
        for (int i : order) {
            const int v = lines[i];
            if (!lineVisible(axis, v))
                continue;
            const bool vertical = axis == SplitEditModel::Vertical;
            const QPoint on = vertical ? QPoint(imageToWidget(QPoint(v, 0)).x(), midY)
                                       : QPoint(midX, imageToWidget(QPoint(0, v)).y());
            const auto at = [&](int step) {
                const QPoint c = vertical ? on + QPoint(0, step * kHandleStepPx)
                                          : on + QPoint(step * kHandleStepPx, 0);
                return QRect(c.x() - half, c.y() - half, kHandlePx, kHandlePx);
            };
            // If no free spot turns up within the tries, the handle stays on the middle and
            // overlaps another; handlesAt then reports both.
            QRect chosen = at(0);
            // Another handle there: the nearest free spot along the line, on the image.
            for (int k = 0; k <= 2 * kHandleTries; ++k) {
                // k = 0, 1, 2, 3, 4 ... gives steps 0, +1, -1, +2, -2 ..., ending at -8 for k =
                // 16. The nearest free spot therefore wins, and down or right is tried before up
                // or left.
                const int step = (k + 1) / 2 * (k % 2 ? 1 : -1);
                const QRect r = at(step);
                const QPoint c = r.center();
                // Shifted tries whose centre would leave the visible image are skipped; the middle
                // try at k = 0 is always tested.
                if (k > 0 && !(vertical ? c.y() >= vr.top() && c.y() <= vr.bottom()
                                        : c.x() >= vr.left() && c.x() <= vr.right()))
                    continue;
                const bool free = std::none_of(placed.cbegin(), placed.cend(),
                                               [&](const QRect &o) { return o.intersects(r); });
                if (free) {
                    chosen = r;
                    break;
                }
            }
            handles[i] = chosen;
            placed.append(chosen);
        }
    }
}

QRect SplitCanvasGeometry::handleRect(Axis axis, int index) const
{
    const QList<QRect> &handles = m_handles[axis];
    if (index < 0 || index >= handles.size())
        return {};
    return handles[index];
}

QRect SplitCanvasGeometry::rulerHandleRect(Axis axis, int index) const
{
    const QList<int> &lines = m_lines[axis];
    if (index < 0 || index >= lines.size() || !lineVisible(axis, lines[index]))
        return {};
    const int v = lines[index];
    if (axis == SplitEditModel::Vertical)
        return QRect(imageToWidget(QPoint(v, 0)).x() - 7, topRuler().center().y() - 8, 14, 16);
    return QRect(leftRuler().center().x() - 7, imageToWidget(QPoint(0, v)).y() - 8, 14, 16);
}

QList<SplitCanvasGeometry::Hit> SplitCanvasGeometry::handlesAt(const QPoint &pos) const
{
    QList<Hit> hits;
    for (Axis axis : {SplitEditModel::Vertical, SplitEditModel::Horizontal}) {
        const QList<QRect> &handles = m_handles[axis];
        for (int i = 0; i < handles.size(); ++i) {
            // Handles can overlap when no free spot was found, so every hit is collected rather
            // than only the first.
            if (!handles[i].isEmpty() && handles[i].contains(pos))
                hits.append(Hit{axis, i, 0});
        }
    }
    return hits;
}

QList<SplitCanvasGeometry::Hit> SplitCanvasGeometry::rulerHandlesAt(const QPoint &pos) const
{
    QList<Hit> hits;
    if (isNull())
        return hits;
    Axis axis;
    // Only the ruler that contains pos is searched, and the top ruler is tested first.
    if (topRuler().contains(pos))
        axis = SplitEditModel::Vertical;
    else if (leftRuler().contains(pos))
        axis = SplitEditModel::Horizontal;
    else
        return hits;
    for (int i = 0; i < m_lines[axis].size(); ++i) {
        const QRect q = rulerHandleRect(axis, i);
        if (q.isEmpty() || !q.contains(pos))
            continue;
        // dir is -1 for the left or upper half and +1 from the centre pixel onwards.
        const bool before = axis == SplitEditModel::Vertical ? pos.x() < q.center().x()
                                                             : pos.y() < q.center().y();
        hits.append(Hit{axis, i, before ? -1 : 1});
    }
    return hits;
}

SplitCanvasGeometry::Axis SplitCanvasGeometry::pickAxis(const QPoint &pos, int *posOut) const
{
    const QRect &r = m_viewRect;
    if (isNull() || !r.contains(pos)) {
        if (posOut)
            *posOut = -1;
        return SplitEditModel::Vertical;
    }
    // dx and dy are the distances to the nearer vertical border and the nearer horizontal border
    // of the visible image.
    const int dx = std::min(pos.x() - r.left(), r.right() - pos.x());
    const int dy = std::min(pos.y() - r.top(), r.bottom() - pos.y());
    const QPointF img = widgetToImage(pos);
    // The distances are compared relative to the view's size. Example: a 400 x 200 view with pos
    // 10 px from the left and 100 px from the top gives 0.025 against about 0.5. That picks a
    // Horizontal line at the pointer's image y; near the top or bottom, a Vertical line at its x
    // is picked instead.
    if (double(dx) / std::max(1, r.width()) < double(dy) / std::max(1, r.height())) {
        if (posOut)
            *posOut = std::clamp(roundHalfAway(img.y()), 0, m_image.height());
        return SplitEditModel::Horizontal;
    }
    if (posOut)
        *posOut = std::clamp(roundHalfAway(img.x()), 0, m_image.width());
    return SplitEditModel::Vertical;
}
