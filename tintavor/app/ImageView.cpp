/*
 * Paints a captioned picture box. setImage and setHint store what to show and ask for a repaint.
 * paintEvent draws the bold caption strip, then one of two things below it: an outlined empty area
 * with the hint, or the image scaled to fit and centred over a checkerboard.
 */
#include "ImageView.h"

#include <QPainter>

ImageView::ImageView(const QString &caption, QWidget *parent)
    : QWidget(parent)
    , m_caption(caption)
{
    setMinimumSize(200, 160);
}

void ImageView::setImage(const QImage &image)
{
    m_image = image;
    update();
}

void ImageView::setHint(const QString &hint)
{
    // Skips the repaint when the hint is unchanged, while setImage repaints on every call.
    if (hint == m_hint)
        return;
    m_hint = hint;
    update();
}

void ImageView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    const int captionHeight = fontMetrics().height() + 8;
    p.setPen(palette().windowText().color());
    QFont bold = font();
    bold.setBold(true);
    p.setFont(bold);
    p.drawText(QRect(8, 0, width() - 16, captionHeight), Qt::AlignLeft | Qt::AlignVCenter,
               m_caption);
    p.setFont(font());

    const QRect area = rect().adjusted(8, captionHeight, -8, -8);
    if (m_image.isNull() || area.isEmpty()) {
        p.setPen(palette().placeholderText().color());
        p.drawRect(area.adjusted(0, 0, -1, -1));
        p.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, m_hint);
        return;
    }
    // Keeps the image's proportions. A 400 x 200 image in a 300 x 300 area becomes 300 x 150,
    // centred with 75 px free above and below.
    QSize fitted = m_image.size().scaled(area.size(), Qt::KeepAspectRatio);
    const QRect target(area.x() + (area.width() - fitted.width()) / 2,
                       area.y() + (area.height() - fitted.height()) / 2, fitted.width(),
                       fitted.height());
    // Checkerboard behind transparent pixels.
    const int cell = 8;
    p.save();
    p.setClipRect(target);
    for (int y = target.top(); y < target.bottom(); y += cell) {
        for (int x = target.left(); x < target.right(); x += cell) {
            const bool dark = (((x - target.left()) / cell) + ((y - target.top()) / cell)) % 2;
            p.fillRect(QRect(x, y, cell, cell), dark ? QColor(200, 200, 200) : QColor(235, 235, 235));
        }
    }
    p.restore();
    // Smooth scaling is used only when the image is shrunk, so an enlarged image keeps sharp pixel
    // edges.
    p.setRenderHint(QPainter::SmoothPixmapTransform, fitted.width() < m_image.width());
    p.drawImage(target, m_image);
    p.setPen(QColor(0, 0, 0, 60));
    p.drawRect(target.adjusted(0, 0, -1, -1));
}
