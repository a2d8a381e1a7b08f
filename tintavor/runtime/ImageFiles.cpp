#include "runtime/ImageFiles.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLoggingCategory>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tintavor/mesh/HugePages.h"

namespace ImageFiles {

namespace {

// --- Memory ---------------------------------------------------------------------------------

// A control group's limit in bytes, or 0 when the file is missing or says "max".
qint64 limitFromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const qint64 value = file.read(64).trimmed().toLongLong(&ok);
    return ok && value > 0 ? value : 0;
}

qint64 controlGroupLimit()
{
    qint64 limit = 0;
    const auto take = [&limit](qint64 value) {
        if (value > 0 && (limit == 0 || value < limit))
            limit = value;
    };
    // cgroup v2: the process's own group ("0::/path"), and the root as a container sees it.
    QFile groups(QStringLiteral("/proc/self/cgroup"));
    if (groups.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : groups.readAll().split('\n')) {
            if (line.startsWith("0::/"))
                take(limitFromFile(QStringLiteral("/sys/fs/cgroup")
                                   + QString::fromUtf8(line.mid(3)).trimmed()
                                   + QStringLiteral("/memory.max")));
        }
    }
    take(limitFromFile(QStringLiteral("/sys/fs/cgroup/memory.max")));
    // cgroup v1 says "no limit" with a huge number, which the physical memory undercuts.
    take(limitFromFile(QStringLiteral("/sys/fs/cgroup/memory/memory.limit_in_bytes")));
    return limit;
}

// --- What the decoders cost -----------------------------------------------------------------

quint16 be16(const QByteArray &data, int at)
{
    return quint16((quint8(data[at]) << 8) | quint8(data[at + 1]));
}

quint32 le32(const QByteArray &data, int at)
{
    return quint32(quint8(data[at])) | quint32(quint8(data[at + 1])) << 8
        | quint32(quint8(data[at + 2])) << 16 | quint32(quint8(data[at + 3])) << 24;
}

// Bytes per pixel a progressive JPEG keeps besides its pixels: libjpeg holds every DCT
// coefficient of the whole image (2 bytes each) until the last scan, per component in the
// share of the pixels its sampling gives it. 0 for a baseline JPEG, read row by row.
double progressiveJpegBuffers(const QByteArray &data)
{
    int at = 2; // after SOI
    while (at + 4 <= data.size()) {
        if (quint8(data[at]) != 0xFF)
            return 0;
        const quint8 marker = quint8(data[at + 1]);
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        const int length = be16(data, at + 2);
        // Progressive frames: SOF2 (Huffman), SOF6, SOF10, SOF14 (arithmetic).
        const bool progressive =
            marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4
            && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (!progressive)
                return 0;
            const int count = at + 9 < data.size() ? quint8(data[at + 9]) : 0;
            if (count == 0 || at + 10 + 3 * count > data.size())
                return 2.0 * 3; // unreadable here: as for three full components
            int hMax = 1;
            int vMax = 1;
            for (int c = 0; c < count; ++c) {
                const quint8 hv = quint8(data[at + 11 + 3 * c]);
                hMax = std::max(hMax, hv >> 4);
                vMax = std::max(vMax, hv & 0x0F);
            }
            double share = 0;
            for (int c = 0; c < count; ++c) {
                const quint8 hv = quint8(data[at + 11 + 3 * c]);
                share += double(std::max(1, hv >> 4) * std::max(1, hv & 0x0F)) / (hMax * vMax);
            }
            return 2.0 * share;
        }
        if (marker == 0xDA || length < 2)
            return 0; // scans began before a frame header: nothing more to learn
        at += 2 + length;
    }
    return 0;
}

// Formats whose decoders were measured; anything else is budgeted generously.
bool measured(const QByteArray &format)
{
    static const char *const kFormats[] = {"png", "jpeg", "jpg", "gif", "bmp", "ppm",
                                           "pgm", "pbm", "ico", "cur", "xbm", "xpm",
                                           "svg", "svgz"};
    return std::any_of(std::begin(kFormats), std::end(kFormats),
                       [&format](const char *f) { return format == f; });
}

// --- Truncation that the decoders pass over -------------------------------------------------

// A GIF whose first image's data ends before its terminator: Qt draws what it got.
bool gifComplete(const QByteArray &data)
{
    if (data.size() < 13)
        return false;
    const quint8 flags = quint8(data[10]);
    qint64 at = 13;
    if (flags & 0x80)
        at += 3 * (qint64(1) << ((flags & 0x07) + 1));
    const auto skipSubBlocks = [&data, &at] {
        while (at < data.size()) {
            const quint8 length = quint8(data[int(at)]);
            ++at;
            if (length == 0)
                return true;
            at += length;
        }
        return false;
    };
    while (at < data.size()) {
        const quint8 block = quint8(data[int(at)]);
        if (block == 0x21) { // extension: label, then sub-blocks
            at += 2;
            if (!skipSubBlocks())
                return false;
        } else if (block == 0x2C) { // image descriptor, local colours, LZW size, data
            if (at + 10 > data.size())
                return false;
            const quint8 local = quint8(data[int(at) + 9]);
            at += 10;
            if (local & 0x80)
                at += 3 * (qint64(1) << ((local & 0x07) + 1));
            at += 1;
            return skipSubBlocks();
        } else {
            return false; // the trailer or anything else before an image
        }
    }
    return false;
}

// An uncompressed BMP shorter than its rows: Qt leaves the missing rows blank.
bool bmpComplete(const QByteArray &data)
{
    if (data.size() < 30)
        return false;
    const qint64 offset = le32(data, 10);
    const quint32 headerSize = le32(data, 14);
    if (headerSize < 40 || data.size() < 34)
        return true; // an old OS/2 header: not checked
    const qint64 width = qint32(le32(data, 18));
    const qint64 height = std::abs(qint64(qint32(le32(data, 22))));
    const int bits = quint8(data[28]) | quint8(data[29]) << 8;
    const quint32 compression = le32(data, 30);
    if (compression != 0 && compression != 3)
        return true; // run-length data has no fixed size
    const qint64 stride = (width * bits + 31) / 32 * 4;
    return data.size() >= offset + stride * height;
}

// XBM is C source: its data ends with "};".
bool xbmComplete(const QByteArray &data)
{
    return data.contains('}');
}

// --- Warnings of the decoders ---------------------------------------------------------------

// Qt's JPEG reader hands back an image even when libjpeg met damaged or missing data; it says
// so only in a warning of its log category. Those warnings are caught while decoding, with
// the category switched on for them whatever the logging rules say.
std::mutex g_decodeMutex;
QtMessageHandler g_previousHandler = nullptr;
QLoggingCategory::CategoryFilter g_previousFilter = nullptr;
QSet<QByteArray> g_forcedOn; // decoder categories that the logging rules had switched off
thread_local QStringList *t_damage = nullptr;

bool isDecoderCategory(const char *category)
{
    return category && qstrncmp(category, "qt.gui.imageio", 14) == 0;
}

bool isDamageReport(const QMessageLogContext &context, const QString &message)
{
    if (!isDecoderCategory(context.category))
        return false;
    return message.startsWith(QLatin1String("Corrupt JPEG data"))
        || message.startsWith(QLatin1String("Premature end of JPEG file"))
        || message.contains(QLatin1String("must resync"));
}

void damageCatcher(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (t_damage && (type == QtWarningMsg || type == QtCriticalMsg)
        && isDamageReport(context, message)) {
        t_damage->append(message);
        return; // becomes the reason the image is refused
    }
    // What the rules had switched off stays unsaid.
    if (isDecoderCategory(context.category) && g_forcedOn.contains(context.category))
        return;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
    else
        qt_message_output(type, context, message);
}

void decoderWarningsOn(QLoggingCategory *category)
{
    if (g_previousFilter)
        g_previousFilter(category);
    if (!isDecoderCategory(category->categoryName()) || category->isWarningEnabled())
        return;
    g_forcedOn.insert(category->categoryName());
    category->setEnabled(QtWarningMsg, true);
}

/// Catches the damage reports of decodes on this thread while it lives.
class DamageWatch
{
public:
    explicit DamageWatch(QStringList *damage) : m_lock(g_decodeMutex)
    {
        t_damage = damage;
        g_previousHandler = qInstallMessageHandler(damageCatcher);
        g_previousFilter = QLoggingCategory::installFilter(decoderWarningsOn);
    }
    ~DamageWatch()
    {
        QLoggingCategory::installFilter(g_previousFilter);
        qInstallMessageHandler(g_previousHandler);
        g_previousFilter = nullptr;
        g_previousHandler = nullptr;
        g_forcedOn.clear();
        t_damage = nullptr;
    }
    DamageWatch(const DamageWatch &) = delete;
    DamageWatch &operator=(const DamageWatch &) = delete;

private:
    std::lock_guard<std::mutex> m_lock;
};

QString megabytes(double bytes)
{
    return QString::number(qint64(std::ceil(bytes / (1 << 20))));
}

// The size check of decode() and check(): `fileBytes` are held besides the decode.
bool withinBudget(QImageReader &reader, const QByteArray &head, qint64 fileBytes,
                  QString *error)
{
    const QSize size = reader.size();
    if (!size.isValid())
        return true; // no size to go by: Qt's allocation limit still applies
    const double perPixel = decodeBytesPerPixel(reader, head);
    const double pixels = double(size.width()) * double(size.height());
    const double needed = pixels * perPixel + double(fileBytes);
    const qint64 limit = maxImageBytes();
    if (needed <= double(limit))
        return true;
    const double room = std::max(0.0, double(limit - fileBytes));
    const QByteArray format = reader.format();
    *error = QStringLiteral("the image is too large: %1 x %2 pixels%3 need about %4 MB to "
                            "decode, and this machine can decode images of up to %5 MB: about "
                            "%6 megapixels of this kind")
                 .arg(size.width())
                 .arg(size.height())
                 .arg(format.isEmpty() ? QString()
                                       : QStringLiteral(" (%1)").arg(
                                             QString::fromLatin1(format.toUpper())))
                 .arg(megabytes(needed))
                 .arg(limit >> 20)
                 .arg(std::floor(room / perPixel / 1e6 * 10) / 10);
    return false;
}

} // namespace

qint64 machineMemoryBytes()
{
    qint64 memory = 0;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && pageSize > 0)
        memory = qint64(pages) * qint64(pageSize);
    const qint64 group = controlGroupLimit();
    if (group > 0 && (memory == 0 || group < memory))
        memory = group;
    struct rlimit address;
    if (::getrlimit(RLIMIT_AS, &address) == 0 && address.rlim_cur != RLIM_INFINITY
        && (memory == 0 || qint64(address.rlim_cur) < memory))
        memory = qint64(address.rlim_cur);
    return memory;
}

qint64 maxImageBytes()
{
    constexpr qint64 kFloor = qint64(256) << 20;
    return std::max(kFloor, machineMemoryBytes() / 2);
}

void allowLargeImages()
{
    QImageReader::setAllocationLimit(int(std::min<qint64>(maxImageBytes() >> 20, INT_MAX)));
}

double decodeBytesPerPixel(QImageReader &reader, const QByteArray &data)
{
    const QByteArray format = reader.format();
    const QImage::Format produced = reader.imageFormat();
    // The decoded pixels; a format Qt does not name before decoding comes out as 32 bits
    // (GIF frames are drawn into ARGB32).
    double perPixel = produced == QImage::Format_Invalid
        ? 4.0
        : QImage::toPixelFormat(produced).bitsPerPixel() / 8.0;
    if (format == "jpeg" || format == "jpg")
        perPixel += progressiveJpegBuffers(data);
    if (!measured(format))
        perPixel = std::max(perPixel, 4.0) * 2; // unmeasured: room for a buffer as large
    // Turning the image makes a turned copy beside it.
    if (reader.autoTransform() && reader.transformation() != QImageIOHandler::TransformationNone)
        perPixel += produced == QImage::Format_Invalid
            ? 4.0
            : QImage::toPixelFormat(produced).bitsPerPixel() / 8.0;
    return perPixel;
}

bool check(const QString &path, QString *error)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        *error = QStringLiteral("it is a folder, not an image file");
        return false;
    }
    if (!info.exists()) {
        *error = QStringLiteral("no such file");
        return false;
    }
    // A pipe is read (an image handed over by another program); a device is no image file.
    struct stat entry;
    if (::stat(QFile::encodeName(path).constData(), &entry) == 0 && !S_ISREG(entry.st_mode)
        && !S_ISFIFO(entry.st_mode)) {
        *error = QStringLiteral("it is a device, not an image file");
        return false;
    }
    // Qt refuses images above 128 MB by default, which a 48-megapixel photo exceeds. Allow
    // what this machine can hold, and say so plainly past it.
    allowLargeImages();
    QFile file(path);
    QByteArray head;
    if (info.isFile() && file.open(QIODevice::ReadOnly))
        head = file.read(64 * 1024);
    file.close();
    if (!info.isFile())
        return true; // a pipe is read once, by read(), which checks it then
    QBuffer buffer(&head);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return withinBudget(reader, head, info.size(), error);
}

bool decode(const QByteArray &bytes, const QByteArray &format, QImage *image, QString *error,
            QByteArray *decodedFormat, bool *turned)
{
    allowLargeImages();
    *image = QImage();
    QByteArray data = bytes; // shared, not copied
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoTransform(true);
    const QByteArray detected = reader.format(); // known before the read, not after
    if (!withinBudget(reader, bytes, bytes.size(), error))
        return false;
    const bool turning = reader.transformation() != QImageIOHandler::TransformationNone;

    // A PNG is decoded into pixels allocated here, of the size and format the reader names:
    // libpng writes every one of them, and memory asked for huge pages takes a large image's
    // pixels in a few page faults instead of thousands (about a third of the decode). Other
    // formats, and a PNG the reader would give another format, get the reader's own image.
    QImage decoded;
    if (detected == "png") {
        const QSize size = reader.size();
        const QImage::Format pixels = reader.imageFormat();
        if (size.isValid() && pixels != QImage::Format_Invalid) {
            decoded = QImage(size, pixels);
            if (!decoded.isNull())
                libMesh::detail::adviseHugePages(decoded.constBits(),
                                                 size_t(decoded.sizeInBytes()));
        }
    }
    QStringList damage;
    bool readOk = false;
    {
        const DamageWatch watch(&damage);
        readOk = reader.read(&decoded);
    }
    if (!readOk)
        decoded = QImage(); // what a failed read left behind is not an image
    if (decoded.isNull()) {
        *error = damage.isEmpty() ? reader.errorString()
                                  : QStringLiteral("the image is damaged: %1").arg(damage.first());
        return false;
    }
    if (reader.error() != QImageReader::UnknownError) {
        *error = QStringLiteral("the image is damaged: %1").arg(reader.errorString());
        return false;
    }
    QString cut;
    if (!damage.isEmpty())
        cut = damage.first();
    else if (detected == "gif" && !gifComplete(bytes))
        cut = QStringLiteral("its image data ends early");
    else if (detected == "bmp" && !bmpComplete(bytes))
        cut = QStringLiteral("it is shorter than its rows");
    else if (detected == "xbm" && !xbmComplete(bytes))
        cut = QStringLiteral("its data ends early");
    if (!cut.isEmpty()) {
        *error = QStringLiteral("the image is truncated or damaged: %1").arg(cut);
        return false;
    }
    *image = decoded;
    if (decodedFormat)
        *decodedFormat = detected;
    if (turned)
        *turned = turning;
    return true;
}

bool read(const QString &path, QImage *image, QString *error, QByteArray *bytes,
          QByteArray *decodedFormat, bool *turned)
{
    if (!check(path, error))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    // A pipe or a device has no size to check first: read no more than could be decoded.
    const qint64 limit = maxImageBytes();
    QByteArray data;
    if (!file.isSequential() && file.size() <= limit) {
        // Read into memory asked for huge pages first, as the decoded pixels are.
        data = QByteArray(file.size(), Qt::Uninitialized);
        libMesh::detail::adviseHugePages(data.constData(), size_t(data.size()));
        qint64 got = 0;
        while (got < data.size()) {
            const qint64 n = file.read(data.data() + got, data.size() - got);
            if (n <= 0)
                break;
            got += n;
        }
        data.truncate(got); // a file that shrank while being read is decoded as it was read
    } else {
        while (data.size() <= limit) {
            const QByteArray chunk = file.read(1 << 20);
            if (chunk.isEmpty())
                break;
            data += chunk;
        }
    }
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return false;
    }
    if (data.size() > limit) {
        *error = QStringLiteral("the file is larger than the %1 MB this machine can decode")
                     .arg(limit >> 20);
        return false;
    }
    if (!decode(data, QByteArray(), image, error, decodedFormat, turned))
        return false;
    if (bytes)
        *bytes = data;
    return true;
}

} // namespace ImageFiles
