/*
 * Draws the split canvas from a Scene whose geometry says where everything lies. The order is:
 * rulers, the visible image clipped to the view, cell shading and labels, the lines, their handles
 * on the image, their ruler handles, and last any preview line, each painted over the one before.
 * ImageCache supplies the image part and the canvas rectangle it goes to. It rescales only when
 * the source image, the source pixels on view or the target size in device pixels change, and
 * otherwise returns its stored copy.
 */
#include "splitter/SplitCanvasPainter.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace {

using Axis = SplitCanvasGeometry::Axis;
constexpr Axis Vertical = SplitEditModel::Vertical;
const QColor kHotColour(0, 120, 215);
const QColor kSmallColour(210, 30, 30);

// A cosmetic pen keeps its width in device pixels whatever transform the painter has.
QPen cosmeticPen(const QColor &color, int width, Qt::PenStyle style)
{
    QPen pen(color, width, style, Qt::SquareCap, Qt::BevelJoin);
    pen.setCosmetic(true);
    return pen;
}

QPen outlinePen()
{
    return QPen(Qt::black, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

// The stretch of a line at v that lies on view.
QLine visibleLine(const SplitCanvasGeometry &g, Axis axis, int v)
{
    const QRect vr = g.viewRect();
    if (axis == Vertical) {
        const int x = g.imageToWidget(QPoint(v, 0)).x();
        // The line ends at top + height, one past bottom(), matching the far border position that
        // lineVisible accepts.
        return QLine(x, vr.top(), x, vr.top() + vr.height());
    }
    const int y = g.imageToWidget(QPoint(0, v)).y();
    return QLine(vr.left(), y, vr.left() + vr.width(), y);
}

// A wide white stroke under a thin dashed black one keeps the line readable on both dark and light
// images.
void strokeLine(QPainter &p, const QLine &line, const QPen &outer, const QPen &inner)
{
    p.setPen(outer);
    p.drawLine(line);
    p.setPen(inner);
    p.drawLine(line);
}

void drawHandle(QPainter &p, const QRect &s, bool hot)
{
    // The point the square was built around; QRect::center() would sit one pixel off.
    const QPoint c = s.topLeft() + QPoint(s.width() / 2, s.height() / 2);
    p.fillRect(s, Qt::white);
    // An 8 x 8 core is centred on c inside the white square; it turns blue when the handle is hot.
    p.fillRect(QRect(c.x() - 4, c.y() - 4, 8, 8), hot ? kHotColour : QColor(Qt::black));
    p.setPen(outlinePen());
    p.setBrush(Qt::NoBrush);
    p.drawRect(s);
}

void drawRulerHandle(QPainter &p, const QRect &q, Axis axis, bool hot)
{
    p.setPen(outlinePen());
    p.setBrush(Qt::white);
    p.drawRect(q);

    const double cx = q.x() + q.width() * 0.5;
    const double cy = q.y() + q.height() * 0.5;
    p.setBrush(QBrush(hot ? kHotColour : QColor(Qt::black), Qt::SolidPattern));
    p.setPen(Qt::NoPen);
    if (axis == Vertical) {
        // Two triangles point left and right (up and down for a horizontal line), matching the two
        // halves that rulerHandlesAt tells apart.
        p.drawPolygon(QPolygonF({{cx - 5, cy}, {cx - 1, cy - 4}, {cx - 1, cy + 4}}),
                      Qt::OddEvenFill);
        p.drawPolygon(QPolygonF({{cx + 5, cy}, {cx + 1, cy - 4}, {cx + 1, cy + 4}}),
                      Qt::OddEvenFill);
    } else {
        p.drawPolygon(QPolygonF({{cx, cy - 4}, {cx - 5, cy - 1}, {cx + 5, cy - 1}}),
                      Qt::OddEvenFill);
        p.drawPolygon(QPolygonF({{cx, cy + 4}, {cx - 5, cy + 1}, {cx + 5, cy + 1}}),
                      Qt::OddEvenFill);
    }
    // This puts the outline pen back after the NoPen triangle fills.
    p.setPen(outlinePen());
}

// The widest label that fits a cell with its box, as lines of text: the name above the full
// size, the full size, the name above the size in whole millimetres, that size, the name;
// nothing when not even the name fits (the cell is too small to read, its shading and the
// warning under the canvas then say which it is).
QStringList fittingLabel(const QFontMetrics &fm, const QRect &cell, const SplitCells::Cell &c)
{
    // The label area is inset by two pixels on each side; a cell 4 px or less across gives an
    // invalid rectangle and no label.
    const QRect inner = cell.adjusted(2, 2, -2, -2);
    if (!inner.isValid())
        return {};
    const QString name = SplitCells::cellName(c.row, c.col);
    const QString full = QString::number(c.sizeMm.width(), 'f', 1) + QStringLiteral(" x ")
        + QString::number(c.sizeMm.height(), 'f', 1) + QStringLiteral(" mm");
    const QString shortSize = QString::number(std::lround(c.sizeMm.width()))
        + QStringLiteral(" x ") + QString::number(std::lround(c.sizeMm.height()));
    const QList<QStringList> forms = {
        {name, full}, {full}, {name, shortSize}, {shortSize}, {name},
    };
    // Forms are tried widest first, so the first one that fits is the most informative. Example
    // with a 15 px font height: two lines need 30 + 4 = 34 px of inner height, so a cell with 30
    // px falls back to a one-line form.
    for (const QStringList &lines : forms) {
        int width = 0;
        for (const QString &line : lines)
            width = std::max(width, fm.horizontalAdvance(line));
        const int height = int(lines.size()) * fm.height();
        if (width + 8 <= inner.width() && height + 4 <= inner.height())
            return lines;
    }
    return {};
}

void drawCells(QPainter &p, const SplitCanvasPainter::Scene &scene)
{
    const SplitCanvasGeometry &g = scene.geometry;
    const QRect vr = g.viewRect();
    // Each cell spans from its top-left pixel to one past its bottom-right pixel. It is clipped to
    // the view grown by one pixel, so the far border of the last cell is kept.
    const auto cellRect = [&](const SplitCells::Cell &c) {
        return QRect(g.imageToWidget(c.px.topLeft()),
                     g.imageToWidget(c.px.bottomRight() + QPoint(1, 1)))
            .intersected(vr.adjusted(0, 0, 1, 1));
    };

    // Cells below the minimum: a red tint and hatching, so they stand out at any zoom.
    for (const SplitCells::Cell &c : scene.smallCells) {
        QRect r = cellRect(c);
        // A sliver narrower than a few pixels is widened so the shading still shows.
        if (r.width() < 6)
            r = QRect(r.center().x() - 3, r.top(), 6, r.height());
        if (r.height() < 6)
            r = QRect(r.left(), r.center().y() - 3, r.width(), 6);
        // A second clip keeps the widened shading from spilling outside the visible image.
        r = r.intersected(vr);
        QColor tint = kSmallColour;
        tint.setAlpha(70);
        p.fillRect(r, tint);
        QColor hatch = kSmallColour;
        hatch.setAlpha(150);
        p.fillRect(r, QBrush(hatch, Qt::BDiagPattern));
    }

    QFont font = p.font();
    font.setPointSize(10);
    p.setFont(font);
    const QFontMetrics fm(font);
    for (const SplitCells::Cell &c : scene.cells) {
        const QRect cell = cellRect(c);
        const QStringList lines = fittingLabel(fm, cell, c);
        if (lines.isEmpty())
            continue;
        int width = 0;
        for (const QString &line : lines)
            width = std::max(width, fm.horizontalAdvance(line));
        // The box is the text plus 12 px of padding, but no larger than the cell less 4.
        // fittingLabel has already made sure the text itself fits within that.
        const QSize size(std::min(width + 12, cell.width() - 4),
                         std::min(int(lines.size()) * fm.height() + 12, cell.height() - 4));
        const QPoint centre = cell.center();
        const QRect box = QRect(centre.x() - size.width() / 2, centre.y() - size.height() / 2,
                                size.width(), size.height())
                              .intersected(cell.adjusted(2, 2, -2, -2));
        if (box.isEmpty())
            continue;
        // A cell counts as small when its row and column match a small cell, which gives its box a
        // red border and red text.
        const bool small = std::any_of(
            scene.smallCells.cbegin(), scene.smallCells.cend(),
            [&](const SplitCells::Cell &s) { return s.row == c.row && s.col == c.col; });
        p.setPen(small ? QPen(kSmallColour, 2) : outlinePen());
        p.setBrush(Qt::white);
        p.drawRoundedRect(box, 4, 4, Qt::AbsoluteSize);
        p.setPen(small ? kSmallColour : QColor(Qt::black));
        p.drawText(box, Qt::AlignCenter, lines.join(QLatin1Char('\n')));
    }
}

} // namespace

namespace SplitCanvasPainter {

void paint(QPainter &p, const Scene &scene)
{
    const SplitCanvasGeometry &g = scene.geometry;
    if (g.isNull())
        return;
    const QRect vr = g.viewRect();
    const QColor rulerFill(245, 245, 245, 255);
    p.fillRect(g.topRuler(), rulerFill);
    p.fillRect(g.leftRuler(), rulerFill);

    // save and restore confine the clip to the image, so it cannot cut off the rulers, labels or
    // handles drawn later.
    p.save();
    p.setClipRect(vr);
    p.drawImage(scene.imageTarget, scene.image);
    p.restore();

    drawCells(p, scene);

    const QList<Axis> axes = {Vertical, SplitEditModel::Horizontal};
    const QPen lineOuter = cosmeticPen(Qt::white, 3, Qt::SolidLine);
    const QPen lineInner = cosmeticPen(Qt::black, 1, Qt::DashLine);
    for (Axis axis : axes) {
        for (int v : g.lines(axis)) {
            if (g.lineVisible(axis, v))
                strokeLine(p, visibleLine(g, axis, v), lineOuter, lineInner);
        }
    }

    // A handle is hot only when the scene's hot index, axis and ruler flag all match, so a line's
    // image handle and ruler handle highlight separately.
    const auto isHot = [&](Axis axis, int i, bool ruler) {
        return scene.hot.index == i && scene.hot.axis == axis && scene.hotIsRuler == ruler;
    };
    for (Axis axis : axes) {
        for (int i = 0; i < g.lines(axis).size(); ++i) {
            const QRect handle = g.handleRect(axis, i);
            if (!handle.isEmpty())
                drawHandle(p, handle, isHot(axis, i, false));
        }
    }
    for (Axis axis : axes) {
        for (int i = 0; i < g.lines(axis).size(); ++i) {
            const QRect handle = g.rulerHandleRect(axis, i);
            if (!handle.isEmpty())
                drawRulerHandle(p, handle, axis, isHot(axis, i, true));
        }
    }

    // A negative previewPx means there is no preview. The mirror position is drawn as well unless
    // it is negative.
    if (scene.preview && scene.previewPx >= 0) {
        const QPen previewOuter = cosmeticPen(Qt::white, 2, Qt::DotLine);
        // The preview line turns red when the scene marks it as too small.
        const QPen previewInner = cosmeticPen(
            scene.previewTooSmall ? kSmallColour : QColor(0, 120, 215, 255), 1, Qt::DashDotLine);
        for (int v : {scene.previewPx, scene.previewMirrorPx}) {
            if (v >= 0 && g.lineVisible(scene.previewAxis, v))
                strokeLine(p, visibleLine(g, scene.previewAxis, v), previewOuter, previewInner);
        }
    }
}

const QImage &ImageCache::visiblePart(const QImage &source, const SplitCanvasGeometry &g,
                                      qreal dpr, QRect *target)
{
    // The image pixels under the view, whole pixels, and the canvas rectangle they cover.
    const QRect vr = g.viewRect();
    // a is the image point under the view's top-left corner, and b is the point just past its
    // bottom-right corner.
    const QPointF a = g.widgetToImage(vr.topLeft());
    const QPointF b = g.widgetToImage(vr.topLeft() + QPoint(vr.width(), vr.height()));
    const QRect bounds(QPoint(0, 0), source.size());
    // floor and ceil take in partly visible pixels. Example: at scale 4, a view starting at image
    // x 10.25 starts the source at pixel 10, whose canvas rectangle begins one pixel left of the
    // view; paint's clip cuts off that overhang.
    const QRect sourceRect =
        QRect(QPoint(int(std::floor(a.x())), int(std::floor(a.y()))),
              QPoint(int(std::ceil(b.x())) - 1, int(std::ceil(b.y())) - 1))
            .intersected(bounds);
    const QRect onCanvas(g.imageToWidget(sourceRect.topLeft()),
                         g.imageToWidget(sourceRect.bottomRight() + QPoint(1, 1)));
    // A QRect built from two points is inclusive, so its size is one too large for an exclusive
    // far corner; subtracting one gives the exact span.
    const QRect tgt(onCanvas.topLeft(), onCanvas.size() - QSize(1, 1));
    // The target is measured in device pixels, at least 1 x 1, so the scaled copy matches the
    // screen on high-DPI displays.
    const QSize targetSize(std::max(1, int(std::lround(tgt.width() * dpr))),
                           std::max(1, int(std::lround(tgt.height() * dpr))));
    // A pan that stays within the same whole source pixels keeps the scaled copy and only moves
    // the target.
    if (m_scaled.isNull() || m_key != source.cacheKey() || m_sourceRect != sourceRect
        || m_targetSize != targetSize) {
        // Zoomed in far enough, every image pixel becomes a crisp block, so a line can be put
        // on the pixel it cuts at; fitted (a small image scaled up) or below that, smooth.
        const bool blocks = g.view().zoom > 1.0 && g.scale() * dpr >= 2.0;
        // The whole image needs no copy first (a large one would cost a full copy).
        const QImage part = sourceRect == bounds ? source : source.copy(sourceRect);
        m_scaled = part.scaled(targetSize, Qt::IgnoreAspectRatio,
                               blocks ? Qt::FastTransformation : Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // With the ratio set, the copy's logical size equals tgt, so drawImage lays one copy pixel
        // on each device pixel.
        m_scaled.setDevicePixelRatio(dpr);
        m_key = source.cacheKey();
        m_sourceRect = sourceRect;
        m_targetSize = targetSize;
    }
    // The target is refreshed on every call, even on a cache hit, because panning moves it without
    // changing the scaled pixels.
    m_target = tgt;
    if (target)
        *target = m_target;
    // The reference points to the cache's own copy and stays valid until a later call rebuilds it.
    return m_scaled;
}

} // namespace SplitCanvasPainter
