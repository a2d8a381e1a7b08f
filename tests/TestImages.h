#pragma once

#include <QBuffer>
#include <QByteArray>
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

/// `v` as 4 bytes, most significant first, as PNG stores numbers.
inline QByteArray pngBe32(quint32 v)
{
    const char bytes[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(bytes, 4);
}

/// A PNG chunk: length, type, data and CRC.
inline QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    const auto crc32 = [](const QByteArray &bytes) {
        quint32 crc = 0xffffffffu;
        for (char c : bytes) {
            crc ^= quint8(c);
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    };
    return pngBe32(quint32(data.size())) + type + data + pngBe32(crc32(type + data));
}

/// A PNG that is only a header: `w` x `h` RGBA pixels of `depth` bits per channel claimed, no
/// image data. Decoding budgets must stop it before any pixel.
inline QByteArray pngHeaderOnly(quint32 w, quint32 h, char depth = 8)
{
    const QByteArray ihdr = pngBe32(w) + pngBe32(h) + depth + QByteArray("\x06\x00\x00\x00", 4);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", {})
        + pngChunk("IEND", {});
}

/// `image` encoded in `format`, cut to `keepPercent` of its bytes.
inline QByteArray truncatedImage(const QImage &image, const char *format, int keepPercent = 60)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    bytes.truncate(bytes.size() * keepPercent / 100);
    return bytes;
}
