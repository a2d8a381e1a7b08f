// What decoding an image costs per pixel, format by format: the peak memory a fresh process
// gains while Qt decodes a 4000 x 3000 image, against what ImageFiles budgets for it before
// decoding. The budget must not be below the measured figure.

#include <QBuffer>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryFile>

#include <cstdio>

#include "runtime/ImageFiles.h"

namespace {

QByteArray encode(const QImage &image, const char *format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

// Peak memory gained while decoding, per pixel, measured in a fresh process (this program
// run with --decode FILE), whose memory holds nothing else. (The process's own peak, not
// getrusage's: Linux carries ru_maxrss over from the parent through fork and exec.)
double measuredPerPixel(const QByteArray &bytes, double pixels)
{
    QTemporaryFile file;
    if (!file.open() || file.write(bytes) != bytes.size())
        return -1;
    file.close();
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--decode"), file.fileName()});
    if (!child.waitForFinished(120000) || child.exitCode() != 0)
        return -1;
    return child.readAllStandardOutput().trimmed().toDouble() / pixels;
}

// A figure of /proc/self/status in kB ("VmRSS:", "VmHWM:"), -1 if missing.
long long statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The child's part: decode the file, print the peak bytes gained.
int decodeOnly(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    QByteArray data = file.readAll();
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The peak starts again from what the process holds now.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (!clearRefs.open(QIODevice::WriteOnly) || clearRefs.write("5") != 1)
        return 1;
    clearRefs.close();
    const long long before = statusKb("VmRSS:");
    const QImage image = reader.read();
    const long long peak = statusKb("VmHWM:");
    if (before < 0 || peak < 0)
        return 1;
    std::printf("%lld\n", (peak - before) * 1024);
    return image.isNull() ? 1 : 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QImageReader::setAllocationLimit(0);
    if (argc == 3 && QByteArray(argv[1]) == "--decode")
        return decodeOnly(QString::fromLocal8Bit(argv[2]));
    const int w = 4000;
    const int h = 3000;
    QImage rgba(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(rgba.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qRgba((x * 7 + y) % 256, (y * 3) % 256, (x ^ y) % 256, 200 + x % 50);
    }
    const QImage rgb = rgba.convertToFormat(QImage::Format_RGB32);
    const struct
    {
        const char *name;
        QByteArray bytes;
    } kinds[] = {
        {"PNG 8-bit RGB", encode(rgb, "png")},
        {"PNG 8-bit RGBA", encode(rgba, "png")},
        {"PNG 16-bit RGBA", encode(rgba.convertToFormat(QImage::Format_RGBA64), "png")},
        {"PNG grey", encode(rgb.convertToFormat(QImage::Format_Grayscale8), "png")},
        {"PNG palette", encode(rgb.convertToFormat(QImage::Format_Indexed8), "png")},
        {"JPEG baseline", encode(rgb, "jpeg")},
        {"JPEG progressive", encode(rgb, "jpeg", true)},
        {"JPEG grey", encode(rgb.convertToFormat(QImage::Format_Grayscale8), "jpeg")},
        {"BMP", encode(rgb, "bmp")},
        {"PPM", encode(rgb, "ppm")},
    };
    std::printf("%-18s %12s %12s\n", "format", "measured B/px", "budget B/px");
    for (const auto &kind : kinds) {
        QByteArray data = kind.bytes;
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setAutoTransform(true);
        const double budget = ImageFiles::decodeBytesPerPixel(reader, data);
        const double measured = measuredPerPixel(kind.bytes, double(w) * h);
        std::printf("%-18s %12.2f %12.2f%s\n", kind.name, measured, budget,
                    measured > budget + 0.1 ? "  BUDGET TOO LOW" : "");
    }
    std::printf("Decoding budget on this machine: %lld MB (machine memory %lld MB)\n",
                ImageFiles::maxImageBytes() >> 20, ImageFiles::machineMemoryBytes() >> 20);
    return 0;
}
