#include "printfiles/OutputFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QtDebug>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// The whole-name pattern of a project's tile outputs. The project name is matched literally
// (it may hold '*', '.' or brackets); numbers are ASCII digits only, so another project whose
// name merely starts with this one ("P_Row_9", "P_Tile_set") never matches.
QRegularExpression tilePattern(const QString &projectName)
{
    const QString name = QRegularExpression::escape(projectName);
    return QRegularExpression(
        QStringLiteral("\\A%1_(?:(?:Row_[0-9]+_Col_[0-9]+|Tile_[0-9]+_R[0-9]+C[0-9]+)"
                       "(?:_[0-9]+x[0-9]+\\.(?:stl|3mf)|\\.png)"
                       "|SeamKey_(?:straight|butterfly)_[0-9]+(?:\\.[0-9])?"
                       "(?:x[0-9]+(?:\\.[0-9])?){2}\\.(?:stl|3mf))\\z")
            .arg(name));
}

// Room the temporary name ".<name>.XXXXXX.part" takes beyond the file name itself.
constexpr int kTemporaryNameOverhead = 13;

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

bool isProjectTileFile(const QString &fileName, const QString &projectName)
{
    return !projectName.isEmpty() && tilePattern(projectName).match(fileName).hasMatch();
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error)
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
    // Straight to the descriptor, so a full disk reports its own reason.
    const int fd = file.handle();
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            setError(error, QStringLiteral("Cannot write %1: %2")
                                .arg(shown, QString::fromLocal8Bit(std::strerror(errno))));
            return false;
        }
        data += written;
        left -= written;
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

int maxOutputFileNameBytes(const QString &folder)
{
    QFileInfo existing(QDir::cleanPath(QDir(folder).absolutePath()));
    while (!existing.exists() && !existing.isRoot())
        existing.setFile(existing.absolutePath());
    long limit = ::pathconf(QFile::encodeName(existing.absoluteFilePath()).constData(),
                            _PC_NAME_MAX);
    if (limit <= 0)
        limit = 255;
    return int(limit) - kTemporaryNameOverhead;
}
