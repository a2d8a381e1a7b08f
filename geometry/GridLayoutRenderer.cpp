#include "geometry/GridLayoutRenderer.h"

#include "geometry/Rounding.h"
#include "geometry/GeometryLogging.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QtDebug>

#include <algorithm>
#include <vector>

namespace GridLayoutRenderer {

namespace {

using GeometryRounding::roundToInt;

/// Sorted, distinct edge positions strictly inside (0, extent), scaled to the canvas. The image
/// border is never a cut, so it gets no line.
std::vector<int> innerCutLines(std::vector<qint64> edges, int extent, double scale)
{
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::vector<int> lines;
    for (qint64 v : edges) {
        if (v > 0 && v < extent)
            lines.push_back(roundToInt(double(v) * scale));
    }
    return lines;
}

void drawCutLines(QPainter &painter, const std::vector<int> &xs, const std::vector<int> &ys,
                  int canvasW, int canvasH)
{
    // A white halo under a black dashed line keeps the cuts readable on any picture.
    const QPen halo(Qt::white, 3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    const QPen dashes(Qt::black, 1, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin);
    for (const QPen &pen : {halo, dashes}) {
        painter.setPen(pen);
        for (int x : xs)
            painter.drawLine(QPoint(x, 0), QPoint(x, canvasH - 1));
        for (int y : ys)
            painter.drawLine(QPoint(0, y), QPoint(canvasW - 1, y));
    }
}

qint64 roundScaled(qint64 v, double scale)
{
    return qint64(std::round(double(v) * scale));
}

void drawLabel(QPainter &painter, const QFontMetrics &metrics, const GridLayout::TileInfo &tile,
               double scale)
{
    // 64-bit edges: a rectangle far outside the image must not overflow on its way here.
    const QRect &src = tile.sourceRectPx;
    const qint64 left = roundScaled(src.x(), scale);
    const qint64 top = roundScaled(src.y(), scale);
    const qint64 right = roundScaled(qint64(src.x()) + src.width(), scale);
    const qint64 bottom = roundScaled(qint64(src.y()) + src.height(), scale);

    // The label never spills out of its tile; a tile too small for its margin gets no label.
    const qint64 innerLeft = left + 2;
    const qint64 innerTop = top + 2;
    const qint64 innerRight = right - 2; // exclusive
    const qint64 innerBottom = bottom - 2;
    if (innerLeft >= innerRight || innerTop >= innerBottom)
        return;

    const QString line1 = QStringLiteral("Row %1, Col %2").arg(tile.row + 1).arg(tile.col + 1);
    const QString line2 = QStringLiteral("%1 x %2 mm")
                              .arg(tile.sizeMm.width(), 0, 'f', 1)
                              .arg(tile.sizeMm.height(), 0, 'f', 1);
    const int lineSpacing = metrics.lineSpacing();
    const int boxW = std::max(metrics.horizontalAdvance(line1),
                              metrics.horizontalAdvance(line2)) + 12;
    const int boxH = 2 * lineSpacing + 12;
    const qint64 centreX = (left + right) / 2;
    const qint64 centreY = (top + bottom) / 2;

    const qint64 boxLeft = std::max(centreX - boxW / 2, innerLeft);
    const qint64 boxTop = std::max(centreY - boxH / 2, innerTop);
    const qint64 boxRight = std::min(centreX - boxW / 2 + boxW, innerRight);
    const qint64 boxBottom = std::min(centreY - boxH / 2 + boxH, innerBottom);
    // Nothing to draw for an empty box or one wholly off the canvas.
    const QPaintDevice *canvas = painter.device();
    if (boxLeft >= boxRight || boxTop >= boxBottom || boxRight <= 0 || boxBottom <= 0
        || boxLeft >= canvas->width() || boxTop >= canvas->height())
        return;
    const QRect box(int(boxLeft), int(boxTop), int(boxRight - boxLeft), int(boxBottom - boxTop));

    painter.setPen(QPen(Qt::black, 1, Qt::SolidLine));
    painter.setBrush(QColor(255, 255, 255, 0xAF));
    painter.drawRoundedRect(box, 4, 4);

    const QRect first(box.left(), box.top() + 6, box.width(), lineSpacing);
    const QRect second(box.left(), first.top() + lineSpacing - 1, box.width(), lineSpacing);
    painter.drawText(first, Qt::AlignCenter, line1);
    painter.drawText(second, Qt::AlignCenter, line2);
}

} // namespace

int labelFontPixelSize(double scale)
{
    return std::max(11, roundToInt(12.0 * scale));
}

QImage renderFromTiles(const QImage &image, const QList<GridLayout::TileInfo> &tiles,
                       int shortSidePx, bool drawSourceImage)
{
    if (image.isNull() || image.width() < 1 || image.height() < 1)
        return {};
    const int imageW = image.width();
    const int imageH = image.height();
    const int shortSide = std::min(imageW, imageH);
    const double scale =
        shortSidePx >= 1 && shortSidePx != shortSide ? double(shortSidePx) / shortSide : 1.0;

    const double scaledW = std::max(std::round(imageW * scale), 1.0);
    const double scaledH = std::max(std::round(imageH * scale), 1.0);
    if (scaledW > MaxCanvasSidePx || scaledH > MaxCanvasSidePx
        || scaledW * scaledH > double(MaxCanvasPixels)) {
        qCWarning(lcGeometry,
                  "Grandloom: assembly diagram of %.0f x %.0f pixels is too large; not drawn",
                  scaledW, scaledH);
        return {};
    }
    const int canvasW = int(scaledW);
    const int canvasH = int(scaledH);

    QImage canvas(canvasW, canvasH, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) {
        qCWarning(lcGeometry, "Grandloom: no memory for an assembly diagram of %d x %d pixels",
                  canvasW, canvasH);
        return {};
    }
    canvas.fill(Qt::white);

    std::vector<qint64> xEdges;
    std::vector<qint64> yEdges;
    xEdges.reserve(size_t(tiles.size()) * 2);
    yEdges.reserve(size_t(tiles.size()) * 2);
    for (const GridLayout::TileInfo &tile : tiles) {
        const QRect &r = tile.sourceRectPx;
        xEdges.push_back(r.x());
        xEdges.push_back(qint64(r.x()) + r.width());
        yEdges.push_back(r.y());
        yEdges.push_back(qint64(r.y()) + r.height());
    }
    const std::vector<int> xs = innerCutLines(std::move(xEdges), imageW, scale);
    const std::vector<int> ys = innerCutLines(std::move(yEdges), imageH, scale);

    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (drawSourceImage) {
        // Scale the full-size picture once, with area averaging, and paint the result 1:1;
        // asking the painter to scale would resample a large image with plain bilinear taps.
        if (canvasW == imageW && canvasH == imageH)
            painter.drawImage(QPoint(0, 0), image);
        else
            painter.drawImage(QPoint(0, 0), image.scaled(canvasW, canvasH, Qt::IgnoreAspectRatio,
                                                         Qt::SmoothTransformation));
    }

    drawCutLines(painter, xs, ys, canvasW, canvasH);

    QFont font = painter.font();
    font.setPixelSize(labelFontPixelSize(scale));
    painter.setFont(font);
    const QFontMetrics metrics = painter.fontMetrics();
    for (const GridLayout::TileInfo &tile : tiles)
        drawLabel(painter, metrics, tile, scale);

    painter.end();
    return canvas;
}

} // namespace GridLayoutRenderer
