/*
 * Adds a white legend strip below a layout diagram, one entry per filament, each with a colour
 * chip, its name, its colour, the height and level where it starts, and an optional amount. The
 * first loop builds each entry's text and measures the widest one, which sets a common column
 * width. The number of columns and rows then sets the strip's height. The second loop paints the
 * chips and texts into that grid, filling each row from left to right.
 */
#include "export/FilamentLegend.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace PrintFiles {

QImage withFilamentLegend(const QImage &diagram, const QList<Filament> &filaments,
                          double baseMm, double layerMm, const QStringList &amounts)
{
    if (diagram.isNull() || filaments.isEmpty())
        return diagram;

    QFont font;
    // The text grows with the diagram: an 800 px tall diagram gets 20 px text, and anything under
    // 440 px tall stays at the 11 px floor.
    font.setPixelSize(std::max(11, diagram.height() / 40));
    const QFontMetrics metrics(font);
    const int pad = metrics.height() / 2;
    const int chip = metrics.height();
    const int lineHeight = chip + pad;

    QStringList texts;
    int widest = 0;
    for (int i = 0; i < filaments.size(); ++i) {
        const Filament &f = filaments[i];
        // Levels 1 and below start on the bed at 0 mm; with a 0.6 mm base and 0.2 mm layers, level
        // 3 starts at 0.6 + 2 × 0.2 = 1.0 mm.
        const double z = f.startLevel <= 1 ? 0.0 : baseMm + (f.startLevel - 1) * layerMm;
        QString text = QStringLiteral("%1  %2  from %3 mm (level %4)")
                           .arg(f.name, f.color, Filaments::mmText(z))
                           .arg(f.startLevel);
        // Amounts pair with filaments by index, so a shorter amounts list leaves the last entries
        // without one.
        if (i < amounts.size())
            text += QStringLiteral("  %1").arg(amounts[i]);
        texts.append(text);
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    // Entries flow in columns as wide as the widest entry, as many as fit the diagram.
    const int entryWidth = chip + pad + widest + 2 * pad;
    // There is at least one column, even when one entry is wider than the diagram, and never more
    // columns than filaments; 5 entries in 3 columns make 2 rows by the ceiling division below.
    const int columns = std::max(1, std::min<int>(int(filaments.size()),
                                                  (diagram.width() - pad) / entryWidth));
    const int rows = int((filaments.size() + columns - 1) / columns);
    const int strip = pad + rows * lineHeight + pad;

    QImage canvas(diagram.width(), diagram.height() + strip, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.drawImage(0, 0, diagram);
    painter.setFont(font);
    painter.setRenderHint(QPainter::TextAntialiasing);
    for (int i = 0; i < filaments.size(); ++i) {
        const int x = pad + (i % columns) * entryWidth;
        const int y = diagram.height() + pad + (i / columns) * lineHeight;
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(QColor(filaments[i].color));
        painter.drawRect(x, y, chip, chip);
        painter.drawText(QRect(x + chip + pad, y, entryWidth - chip - pad, chip),
                         Qt::AlignLeft | Qt::AlignVCenter, texts[i]);
    }
    painter.end();
    return canvas;
}

} // namespace PrintFiles
