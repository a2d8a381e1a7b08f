/*
 * Draws seam-key marks onto an assembly diagram and can add a legend strip below it. markSeamKeys
 * maps each key outline from image pixels to diagram pixels by the ratio of the two widths,
 * enlarges marks smaller than MinKeyMarkPx about their centre, and paints them through drawKey.
 * withKeyLegend returns a taller copy: the diagram on top and, under it, a white strip with one
 * text line per entry and the key symbol fitted beside the first line.
 */
#include "geometry/GridLayoutRenderer.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace GridLayoutRenderer {

namespace {

const QColor KeyFill(232, 120, 16);
const QColor KeyEdge(70, 35, 0);

// The 3-pixel white stroke goes first and the fill and thin edge go over it, so only the halo's
// outer part stays visible around the mark.
void drawKey(QPainter &painter, const QPolygonF &outline)
{
    QPainterPath path;
    path.addPolygon(outline);
    path.closeSubpath();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
    painter.setBrush(KeyFill);
    painter.setPen(QPen(KeyEdge, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
}

// `outline` scaled about its middle so that its longer side is at least `minimum` long.
QPolygonF atLeast(const QPolygonF &outline, double minimum)
{
    const QRectF box = outline.boundingRect();
    const double longer = std::max(box.width(), box.height());
    // An outline with no extent (longer side 0 or NaN) is returned as it is, and so is one that is
    // already long enough.
    if (!(longer > 0) || longer >= minimum)
        return outline;
    // Example: a longer side of 4 and a minimum of 12 give f = 3, tripling the mark about its
    // centre.
    const double f = minimum / longer;
    const QPointF c = box.center();
    return QTransform().translate(c.x(), c.y()).scale(f, f).translate(-c.x(), -c.y()).map(outline);
}

} // namespace

void markSeamKeys(QImage &diagram, const QSize &imageSizePx, const QList<QPolygonF> &keysPx)
{
    if (diagram.isNull() || imageSizePx.width() < 1 || keysPx.isEmpty())
        return;
    // The diagram keeps the image's proportions across its width; a legend only adds rows.
    const double scale = double(diagram.width()) / imageSizePx.width();
    const QTransform toDiagram = QTransform::fromScale(scale, scale);
    QPainter painter(&diagram);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const QPolygonF &key : keysPx) {
        // Fewer than three points enclose no area, so such keys are skipped.
        if (key.size() >= 3)
            drawKey(painter, atLeast(toDiagram.map(key), MinKeyMarkPx));
    }
}

QImage withKeyLegend(const QImage &diagram, const QPolygonF &symbol, const QStringList &lines)
{
    if (diagram.isNull() || lines.isEmpty())
        return diagram;
    QFont font;
    // The font grows with the diagram: an 800-pixel-high diagram gives 20 px, and it is never
    // below 11 px.
    font.setPixelSize(std::max(11, diagram.height() / 40));
    const QFontMetrics metrics(font);
    const int pad = metrics.height() / 2;
    const int lineHeight = metrics.lineSpacing();
    const int symbolW = 2 * metrics.height();
    // One pad above the lines, one line spacing per line, and one pad below.
    const int strip = pad + int(lines.size()) * lineHeight + pad;

    QImage canvas(diagram.width(), diagram.height() + strip, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.drawImage(0, 0, diagram);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The mark as on the diagram, fitted to the first line.
    const QRectF box = symbol.boundingRect();
    if (symbol.size() >= 3 && box.width() > 0 && box.height() > 0) {
        const QRectF slot(pad, diagram.height() + pad, symbolW, lineHeight);
        // One factor for both axes keeps the symbol's proportions, leaving 2 pixels free on each
        // side of the slot.
        const double f = std::min((slot.width() - 4) / box.width(),
                                  (slot.height() - 4) / box.height());
        drawKey(painter, QTransform()
                             .translate(slot.center().x(), slot.center().y())
                             .scale(f, f)
                             .translate(-box.center().x(), -box.center().y())
                             .map(symbol));
    }
    painter.setFont(font);
    painter.setPen(Qt::black);
    int y = diagram.height() + pad;
    for (const QString &line : lines) {
        // Text starts to the right of the symbol slot, with a pad on either side of the slot, and
        // its width leaves a pad at the right edge.
        painter.drawText(QRect(pad + symbolW + pad, y, canvas.width() - symbolW - 3 * pad,
                               lineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineHeight;
    }
    painter.end();
    return canvas;
}

} // namespace GridLayoutRenderer
