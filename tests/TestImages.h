#pragma once

#include <QImage>

/// Opaque colour field, bright enough everywhere to give printable heights.
inline QImage colourField(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba(80 + (x * 170) / w, 200 - (y * 100) / h, 150, 255));
    return image;
}
