#include "runtime/ImageFiles.h"

#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <climits>
#include <unistd.h>

namespace ImageFiles {

qint64 maxImageBytes()
{
    constexpr qint64 kFloor = qint64(256) << 20;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return kFloor;
    return std::max(kFloor, qint64(pages) * qint64(pageSize) / 2);
}

void allowLargeImages()
{
    QImageReader::setAllocationLimit(int(std::min<qint64>(maxImageBytes() >> 20, INT_MAX)));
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

    // Qt refuses images above 128 MB by default, which a 48-megapixel photo exceeds. Allow
    // what this machine can hold, and say so plainly past it.
    const qint64 limit = maxImageBytes();
    allowLargeImages();
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    const qint64 needed = size.isValid() ? qint64(size.width()) * size.height() * 4 : 0;
    if (needed > limit) {
        *error = QStringLiteral("the image is too large: %1 x %2 pixels need %3 MB, and this "
                                "machine can load images of up to %4 MB (about %5 megapixels)")
                     .arg(size.width())
                     .arg(size.height())
                     .arg(needed >> 20)
                     .arg(limit >> 20)
                     .arg(limit / 4 / 1000000);
        return false;
    }
    return true;
}

bool read(const QString &path, QImage *image, QString *error)
{
    if (!check(path, error))
        return false;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    *image = reader.read();
    if (image->isNull()) {
        *error = reader.errorString();
        return false;
    }
    return true;
}

} // namespace ImageFiles
