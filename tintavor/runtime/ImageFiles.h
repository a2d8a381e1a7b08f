#pragma once

#include <QImage>
#include <QString>

/// Reading image files as Tintavor projects use them: large camera images included, and a
/// plain reason when a file cannot be used.
namespace ImageFiles {

/// Most bytes of 32-bit pixels an image may take when loaded: half of this machine's memory,
/// and never less than 256 MB.
qint64 maxImageBytes();

/// Lets Qt's image readers allocate up to maxImageBytes() (Qt's own limit is 128 MB). Called
/// by read() and by the host, so images embedded in project files load alike.
void allowLargeImages();

/// The checks of read() that need no pixels: false with the reason for a missing file, a
/// folder, or an image too large for this machine (by the size in its header).
bool check(const QString &path, QString *error);

/// Reads the image at `path` (turned as its metadata says). False with a reason fit to follow
/// "cannot read image 'path': " in `error`: no such file, a folder, too large (with the
/// largest size that can be loaded), or the reader's own reason.
bool read(const QString &path, QImage *image, QString *error);

} // namespace ImageFiles
