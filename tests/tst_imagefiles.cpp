// Reading image files: whole files give the pixels Qt's reader gives, damaged and truncated
// files of every format Qt reads here are refused, and decoding is budgeted from each format's own cost before any pixel is decoded.

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtTest>

#include "runtime/ImageFiles.h"
#include "TestImages.h"

namespace {

QImage pattern(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba((x * 7 + y) % 256, (y * 3) % 256, (x ^ y) % 256, 255));
    }
    return image;
}

QByteArray encoded(const QImage &image, const char *format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    return writer.write(image) ? bytes : QByteArray();
}

// A 256-colour GIF of `w` x `h` pixels whose LZW codes are all literals (a clear code every
// 254 of them keeps the codes 9 bits wide); Qt reads GIF but cannot write it.
QByteArray gif(int w, int h)
{
    QByteArray out("GIF89a");
    const auto le16 = [&out](int v) { out.append(char(v & 0xFF)).append(char(v >> 8)); };
    le16(w);
    le16(h);
    out.append(char(0xF7)).append('\0').append('\0');
    for (int i = 0; i < 256; ++i)
        out.append(char(i)).append(char(i * 7)).append(char(255 - i));
    out.append(',');
    le16(0);
    le16(0);
    le16(w);
    le16(h);
    out.append('\0').append(char(8));
    QByteArray data;
    quint32 bits = 0;
    int count = 0;
    const auto code = [&](int c) {
        bits |= quint32(c) << count;
        count += 9;
        while (count >= 8) {
            data.append(char(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    };
    for (int i = 0; i < w * h; ++i) {
        if (i % 254 == 0)
            code(256);
        code((i * 3) % 256);
    }
    code(257);
    if (count > 0)
        data.append(char(bits & 0xFF));
    for (int i = 0; i < data.size(); i += 255) {
        const QByteArray block = data.mid(i, 255);
        out.append(char(block.size())).append(block);
    }
    return out.append('\0').append(';');
}

// `image` (8-bit RGBA) as an interlaced PNG, which Qt cannot write: the seven Adam7 passes,
// each row unfiltered, deflated by zlib.
QByteArray interlacedPng(const QImage &image)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    static const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    QByteArray raw;
    for (const auto &p : passes) {
        for (int y = p[1]; y < rgba.height(); y += p[3]) {
            if (p[0] >= rgba.width())
                break;
            raw.append('\0');
            for (int x = p[0]; x < rgba.width(); x += p[2])
                raw.append(reinterpret_cast<const char *>(rgba.constScanLine(y)) + 4 * x, 4);
        }
    }
    const QByteArray ihdr = pngBe32(quint32(rgba.width())) + pngBe32(quint32(rgba.height()))
        + QByteArray("\x08\x06\x00\x00\x01", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr)
        + pngChunk("IDAT", qCompress(raw).mid(4)) + pngChunk("IEND", {});
}

QByteArray truncated(const QByteArray &bytes)
{
    return bytes.left(bytes.size() * 6 / 10);
}

// 64 bytes in the middle of the data flipped.
QByteArray flipped(QByteArray bytes)
{
    for (int i = bytes.size() / 2; i < bytes.size() / 2 + 64 && i < bytes.size(); ++i)
        bytes[i] = char(bytes[i] ^ 0x5A);
    return bytes;
}

} // namespace

class TestImageFiles : public QObject
{
    Q_OBJECT

private slots:
    void wholeFilesDecode_data();
    void wholeFilesDecode();
    void damagedFilesAreRefused_data();
    void damagedFilesAreRefused();
    void costPerPixelFollowsTheDecoder_data();
    void costPerPixelFollowsTheDecoder();
    void tooLargeIsRefusedBeforeDecoding_data();
    void tooLargeIsRefusedBeforeDecoding();
    void readRefusesWhatIsNoImageFile();
    void filteredDecoderWarningsStayFiltered();
};

void TestImageFiles::wholeFilesDecode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("format");
    const QImage image = pattern(120, 80);
    for (const char *format : {"png", "jpeg", "bmp", "ppm", "pgm", "pbm", "xbm", "xpm"})
        QTest::newRow(format) << encoded(image, format) << QByteArray(format);
    QTest::newRow("progressive jpeg") << encoded(image, "jpeg", true) << QByteArray("jpeg");
    QTest::newRow("gif") << gif(120, 80) << QByteArray("gif");
    // PNG pixels are decoded into memory allocated beforehand: every kind must fill it.
    QImage translucent = image;
    for (int y = 0; y < translucent.height(); ++y)
        for (int x = 0; x < translucent.width(); ++x)
            translucent.setPixel(x, y, (translucent.pixel(x, y) & 0xFFFFFF) | ((x * 2u) << 24));
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    QTest::newRow("png translucent") << encoded(translucent, "png") << QByteArray("png");
    QTest::newRow("png rgb") << encoded(rgb, "png") << QByteArray("png");
    QTest::newRow("png grey") << encoded(rgb.convertToFormat(QImage::Format_Grayscale8), "png")
                              << QByteArray("png");
    QTest::newRow("png 16-bit")
        << encoded(translucent.convertToFormat(QImage::Format_RGBA64), "png")
        << QByteArray("png");
    QTest::newRow("png palette") << encoded(rgb.convertToFormat(QImage::Format_Indexed8), "png")
                                 << QByteArray("png");
    QTest::newRow("png 1-bit") << encoded(rgb.convertToFormat(QImage::Format_Mono), "png")
                               << QByteArray("png");
    QTest::newRow("png interlaced") << interlacedPng(translucent) << QByteArray("png");
}

void TestImageFiles::wholeFilesDecode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, format);
    QVERIFY(!bytes.isEmpty());
    QImage image;
    QString error;
    QByteArray decodedFormat;
    QVERIFY2(ImageFiles::decode(bytes, QByteArray(), &image, &error, &decodedFormat),
             qPrintable(error));
    QCOMPARE(image.size(), QSize(120, 80));
    QCOMPARE(decodedFormat, format);
    // The pixels Qt's reader gives.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QImage expected = reader.read();
    QCOMPARE(image.format(), expected.format());
    QCOMPARE(image, expected);
}

void TestImageFiles::damagedFilesAreRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    const QImage image = pattern(120, 80);
    // Formats whose decoder gives up by itself, and those that would hand back what they got.
    for (const char *format : {"png", "jpeg", "bmp", "ppm", "pgm", "pbm", "xbm", "xpm"})
        QTest::addRow("%s truncated", format) << truncated(encoded(image, format)) << QString();
    QTest::newRow("progressive jpeg truncated") << truncated(encoded(image, "jpeg", true))
                                                << "JPEG";
    QTest::newRow("gif truncated") << truncated(gif(120, 80)) << "ends early";
    QTest::newRow("jpeg damaged") << flipped(encoded(image, "jpeg")) << "Corrupt JPEG data";
    QTest::newRow("png damaged") << flipped(encoded(image, "png")) << QString();
    QTest::newRow("bmp without its last rows") << encoded(image, "bmp").chopped(100)
                                               << "shorter than its rows";
}

void TestImageFiles::damagedFilesAreRefused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QImage image;
    QString error;
    QVERIFY(!ImageFiles::decode(bytes, QByteArray(), &image, &error));
    QVERIFY(image.isNull());
    QVERIFY(!error.isEmpty());
    QVERIFY2(error.contains(reason), qPrintable(error));
}

void TestImageFiles::costPerPixelFollowsTheDecoder_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<double>("perPixel");
    const QImage image = pattern(64, 48);
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    // What bench_imagedecode measures: the decoded pixels, plus libjpeg's coefficients of a
    // progressive JPEG (2 bytes each; 4:2:0 colour has 1.5 per pixel).
    QTest::newRow("png 8-bit RGBA") << encoded(image, "png") << 4.0;
    QTest::newRow("png 16-bit RGBA")
        << encoded(image.convertToFormat(QImage::Format_RGBA64), "png") << 8.0;
    QTest::newRow("png grey") << encoded(rgb.convertToFormat(QImage::Format_Grayscale8), "png")
                              << 1.0;
    QTest::newRow("jpeg baseline") << encoded(rgb, "jpeg") << 4.0;
    QTest::newRow("jpeg progressive") << encoded(rgb, "jpeg", true) << 7.0;
    QTest::newRow("bmp") << encoded(rgb, "bmp") << 4.0;
    QTest::newRow("gif") << gif(64, 48) << 4.0;
}

void TestImageFiles::costPerPixelFollowsTheDecoder()
{
    QFETCH(QByteArray, bytes);
    QFETCH(double, perPixel);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QCOMPARE(ImageFiles::decodeBytesPerPixel(reader, bytes), perPixel);
}

void TestImageFiles::tooLargeIsRefusedBeforeDecoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    // Sizes no machine holds: the header alone must stop them, or the test would run out of
    // memory instead of failing.
    QTest::newRow("png bomb") << pngHeaderOnly(900000, 900000)
                              << "900000 x 900000 pixels (PNG) need about";
    // At the same size a 16-bit image takes twice the memory, and the message says so.
    const double megapixels8 = double(ImageFiles::maxImageBytes()) / 4 / 1e6;
    const quint32 side = quint32(std::sqrt(megapixels8 * 1e6 * 0.75)); // fits at 8 bits
    QTest::newRow("16-bit png that would fit at 8 bits") << pngHeaderOnly(side, side, 16)
                                                         << "megapixels of this kind";
}

void TestImageFiles::tooLargeIsRefusedBeforeDecoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QImage image;
    QString error;
    QVERIFY(!ImageFiles::decode(bytes, QByteArray(), &image, &error));
    QVERIFY2(error.startsWith("the image is too large: ") && error.contains(reason),
             qPrintable(error));
    QVERIFY(error.contains(QString::number(ImageFiles::maxImageBytes() >> 20) + " MB"));

    QTemporaryDir dir;
    QFile file(dir.filePath("big.png"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    QString checked;
    QVERIFY(!ImageFiles::check(file.fileName(), &checked));
    QCOMPARE(checked, error);
}

void TestImageFiles::readRefusesWhatIsNoImageFile()
{
    QTemporaryDir dir;
    QImage image;
    QString error;
    QVERIFY(!ImageFiles::read(dir.path(), &image, &error));
    QVERIFY2(error.contains("folder"), qPrintable(error));
    QVERIFY(!ImageFiles::read(dir.filePath("none.png"), &image, &error));
    QVERIFY2(error.contains("no such file"), qPrintable(error));
    QVERIFY(!ImageFiles::read(QStringLiteral("/dev/zero"), &image, &error));
    QVERIFY2(error.contains("device"), qPrintable(error));
    QVERIFY(image.isNull());
}

// Decoding switches the decoders' warnings on to hear of damage; what the logging rules
// switched off stays unsaid, and the rules are as they were afterwards.
void TestImageFiles::filteredDecoderWarningsStayFiltered()
{
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio*=false"));
    QImage image;
    QString error;
    QVERIFY(!ImageFiles::decode(flipped(encoded(pattern(120, 80), "jpeg")), QByteArray(),
                                &image, &error));
    QVERIFY2(error.contains("Corrupt JPEG data"), qPrintable(error));
    QVERIFY(!QLoggingCategory("qt.gui.imageio.jpeg").isWarningEnabled());
    QLoggingCategory::setFilterRules(QString());
}

QTEST_GUILESS_MAIN(TestImageFiles)
#include "tst_imagefiles.moc"
