/*
 * Marks the tiles listed as missing on an assembly diagram. Each entry in `missing` is a 1-based
 * index into `tiles`. The tile's source rectangle is scaled by the ratio of diagram width to image
 * width, then shaded, hatched and outlined in red, and the word "MISSING" is added when it fits.
 */
#include "geometry/GridLayoutRenderer.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace GridLayoutRenderer {

void markMissingTiles(QImage &diagram, const QSize &imageSizePx,
                      const QList<GridLayout::TileInfo> &tiles, const QList<int> &missing)
{
    if (diagram.isNull() || imageSizePx.width() < 1 || missing.isEmpty())
        return;
    // The diagram keeps the image's proportions across its width; a legend only adds rows.
    const double scale = double(diagram.width()) / imageSizePx.width();
    QPainter painter(&diagram);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor red(200, 20, 20);
    QFont font = painter.font();
    for (int number : missing) {
        // Numbers outside 1..tiles.size() are ignored, and number 1 is tiles[0].
        if (number < 1 || number > tiles.size())
            continue;
        const QRect &src = tiles.at(number - 1).sourceRectPx;
        const QRectF box(src.x() * scale, src.y() * scale, src.width() * scale,
                         src.height() * scale);
        painter.fillRect(box, QColor(200, 20, 20, 70));
        painter.fillRect(box, QBrush(red, Qt::BDiagPattern));
        painter.setPen(QPen(red, 3));
        // The 1.5-pixel inset keeps the 3-pixel pen inside the box.
        painter.drawRect(box.adjusted(1.5, 1.5, -1.5, -1.5));
        // Example: a box 120 pixels high gives a 20-pixel font, and any height gives a font from 8
        // to 28 pixels.
        const int px = std::clamp(int(std::lround(box.height() / 6)), 8, 28);
        font.setPixelSize(px);
        font.setBold(true);
        painter.setFont(font);
        const QString word = QStringLiteral("MISSING");
        if (QFontMetrics(font).horizontalAdvance(word) < box.width() - 4) {
            // The band is 1.6 font heights tall and ends 0.2 font heights above the tile's bottom
            // edge.
            const QRectF band(box.left(), box.bottom() - px * 1.8, box.width(), px * 1.6);
            painter.fillRect(band, QColor(255, 255, 255, 220));
            painter.setPen(red);
            painter.drawText(band, Qt::AlignCenter, word);
        }
    }
}

} // namespace GridLayoutRenderer
