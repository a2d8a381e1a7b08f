#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

class QImageReader;

/// Reading image files as Tintavor projects use them: large camera images included, and a
/// plain reason when a file cannot be used.
namespace ImageFiles {

/// Memory this process may count on: the machine's memory, or less where a control group or
/// an address-space limit caps the process.
qint64 machineMemoryBytes();

/// Most bytes decoding one image may take: half of machineMemoryBytes(), and never less than
/// 256 MB.
qint64 maxImageBytes();

/// Lets Qt's image readers allocate up to maxImageBytes() (Qt's own limit is 128 MB). Called
/// by the host too, so images embedded in project files load alike.
void allowLargeImages();

/// What decoding the image behind `reader` takes per pixel, in bytes, measured per format
/// (bench_imagedecode): the decoded pixels in the format Qt gives them, the decoder's own
/// buffers (a progressive JPEG keeps every coefficient), and a turned copy when the image's
/// metadata turns it. `data` is the file's first bytes where the format needs a look at them.
double decodeBytesPerPixel(QImageReader &reader, const QByteArray &data);

/// The checks of read() that need no pixels: false with the reason for a missing file, a
/// folder, or an image too large for this machine (by the size in its header).
bool check(const QString &path, QString *error);

/// Decodes an image file's bytes (turned as its metadata says). `format` may name the format
/// ("png") or be empty to detect it. Before any pixel is decoded, the image's size from its
/// header times what its format costs per pixel, with the file's bytes, is held against
/// maxImageBytes(). A truncated or corrupt image is refused, also when Qt would hand back the
/// part it could decode. False with a reason fit to follow "cannot read image 'path': ".
/// `decodedFormat` (may be null) receives the format read ("png", "jpeg", ...).
bool decode(const QByteArray &bytes, const QByteArray &format, QImage *image, QString *error,
            QByteArray *decodedFormat = nullptr, bool *turned = nullptr);

/// Reads the image at `path` with decode(). False with a reason fit to follow
/// "cannot read image 'path': " in `error`: no such file, a folder, too large (with the
/// largest size that can be loaded), truncated or corrupt, or the reader's own reason.
/// `bytes` (may be null) receives the file's bytes.
bool read(const QString &path, QImage *image, QString *error, QByteArray *bytes = nullptr,
          QByteArray *decodedFormat = nullptr, bool *turned = nullptr);

} // namespace ImageFiles
