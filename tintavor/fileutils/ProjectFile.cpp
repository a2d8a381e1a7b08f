#include "tintavor/fileutils/ProjectFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <algorithm>

#include <functional>

namespace ProjectFile {

namespace {

// Projects embed their image, so they can be large; anything beyond this is not ours.
constexpr qint64 kMaxProjectBytes = qint64(1) << 30;

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Through a temporary file beside `path` renamed over it once complete: a failed write keeps
// the old file, and a link at `path` is replaced rather than written through.
// Writes all of `size` bytes to `fd`; false with errno telling why.
bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// `write` fills the temporary file through its descriptor (straight to it, so that a full
// disk reports its own reason in errno) and returns false on a failed write.
bool writeAtomically(const QString &path, const std::function<bool(int)> &write,
                     QString *error)
{
    const QFileInfo target(path);
    const QString shown = QDir::toNativeSeparators(path);
    if (target.isDir() && !target.isSymLink()) {
        setError(error, QStringLiteral("Cannot write %1: it is a folder.").arg(shown));
        return false;
    }
    // The permissions of a file being replaced stay; a link is replaced, so its target's
    // permissions do not count.
    const QFileDevice::Permissions previous = target.exists() && !target.isSymLink()
        ? target.permissions()
        : QFileDevice::Permissions();
    QTemporaryFile file(target.absoluteDir().filePath(
        QStringLiteral(".%1.XXXXXX.part").arg(target.fileName())));
    if (!file.open()) {
        setError(error, QStringLiteral("Cannot write %1: %2").arg(shown, file.errorString()));
        return false;
    }
    if (!write(file.handle())) {
        setError(error, QStringLiteral("Cannot write %1: %2")
                            .arg(shown, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    const QString temporary = file.fileName();
    file.close();
    if (file.error() != QFileDevice::NoError) {
        setError(error, QStringLiteral("Cannot write %1: %2").arg(shown, file.errorString()));
        return false;
    }
    // rename(2) replaces an existing file, or a link, in one step; QFile::rename would refuse.
    if (std::rename(QFile::encodeName(temporary).constData(),
                    QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        setError(error, QStringLiteral("Cannot write %1: %2")
                            .arg(shown, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    file.setAutoRemove(false); // it has become `path`
    QFile::setPermissions(target.absoluteFilePath(),
                          previous ? previous
                                   : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
                                         | QFile::WriteUser | QFile::ReadGroup
                                         | QFile::ReadOther);
    return true;
}

} // namespace

bool writeJson(const QString &path, const QJsonObject &document, QString *error)
{
    return writeBytes(path, QJsonDocument(document).toJson(QJsonDocument::Indented), error);
}

// A project file can be written at `path`: a name, in a folder that exists.
static bool checkTarget(const QString &path, QString *error)
{
    if (path.isEmpty()) {
        setError(error, QStringLiteral("No project file name given."));
        return false;
    }
    const QFileInfo info(path);
    if (!info.absoluteDir().exists()) {
        setError(error, QStringLiteral("The folder %1 does not exist.")
                            .arg(QDir::toNativeSeparators(info.absolutePath())));
        return false;
    }
    return true;
}

bool writeBytes(const QString &path, const QByteArray &bytes, QString *error)
{
    if (!checkTarget(path, error))
        return false;
    // Through a temporary file renamed into place: a failed write keeps the old file, and a
    // link at `path` is replaced rather than written through.
    return writeAtomically(
        path, [&bytes](int fd) { return writeAll(fd, bytes.constData(), bytes.size()); },
        error);
}

bool writeBytesWithBase64(const QString &path, const QByteArray &bytes, qsizetype at,
                          qsizetype count, const QByteArray &binary, QString *error)
{
    if (at < 0 || count < 0 || at + count > bytes.size()) {
        setError(error, QStringLiteral("Cannot write %1: nothing to replace there.")
                            .arg(QDir::toNativeSeparators(path)));
        return false;
    }
    // The base64 text is made a piece at a time as it is written: an embedded image of tens
    // of megabytes is never held as text, nor copied into the document.
    const auto write = [&](int fd) {
        if (!writeAll(fd, bytes.constData(), at))
            return false;
        constexpr qsizetype kPiece = 3 << 16; // a multiple of 3: no padding inside
        for (qsizetype from = 0; from < binary.size(); from += kPiece) {
            const QByteArray text = QByteArray::fromRawData(binary.constData() + from,
                                                            std::min(kPiece,
                                                                     binary.size() - from))
                                        .toBase64();
            if (!writeAll(fd, text.constData(), text.size()))
                return false;
        }
        return writeAll(fd, bytes.constData() + at + count, bytes.size() - at - count);
    };
    return checkTarget(path, error) && writeAtomically(path, write, error);
}

bool readJson(const QString &path, QJsonObject &document, QString *error)
{
    return readJson(path, document, error, kMaxProjectBytes);
}

bool readJson(const QString &path, QJsonObject &document, QString *error, qint64 maxBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        setError(error, QStringLiteral("Cannot open %1: %2")
                            .arg(QDir::toNativeSeparators(path), file.errorString()));
        return false;
    }
    // Read in pieces up to the limit: a device or a pipe reports no size and may never end.
    const auto tooLarge = [&] {
        setError(error, QStringLiteral("%1 is too large to be a project file (more than %2 MB).")
                            .arg(QDir::toNativeSeparators(path))
                            .arg(maxBytes >> 20));
        return false;
    };
    if (file.size() > maxBytes)
        return tooLarge();
    QByteArray bytes;
    constexpr qint64 kChunk = qint64(4) << 20;
    for (;;) {
        const qint64 used = bytes.size();
        if (used > maxBytes)
            return tooLarge();
        bytes.resize(used + kChunk);
        const qint64 got = file.read(bytes.data() + used, kChunk);
        bytes.resize(used + std::max<qint64>(got, 0));
        if (got <= 0)
            break;
    }
    if (bytes.size() > maxBytes)
        return tooLarge();
    if (file.error() != QFileDevice::NoError) {
        setError(error, QStringLiteral("Cannot read %1: %2")
                            .arg(QDir::toNativeSeparators(path), file.errorString()));
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        setError(error, QStringLiteral("%1 is not a valid project file (%2 at byte %3).")
                            .arg(QDir::toNativeSeparators(path), parseError.errorString())
                            .arg(parseError.offset));
        return false;
    }
    if (!doc.isObject()) {
        setError(error, QStringLiteral("%1 is not a valid project file (no JSON object).")
                            .arg(QDir::toNativeSeparators(path)));
        return false;
    }
    document = doc.object();
    return true;
}

} // namespace ProjectFile
