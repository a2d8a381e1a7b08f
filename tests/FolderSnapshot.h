#pragma once

// What a folder holds, byte for byte, for tests that check an export left it as it was; and a
// small tmpfs to fill up.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

// Every entry below `folder` with its content (links and folders named as such).
inline QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QByteArray content = "folder";
        if (info.isSymLink()) {
            content = "link to " + info.symLinkTarget().toUtf8();
        } else if (info.isFile()) {
            QFile file(path);
            content = file.open(QIODevice::ReadOnly) ? file.readAll() : "unreadable";
        }
        files.insert(QDir(folder).relativeFilePath(path), content);
    }
    return files;
}

// The names in which two snapshots differ, for a readable failure.
inline QString difference(const QMap<QString, QByteArray> &a, const QMap<QString, QByteArray> &b)
{
    QStringList lines;
    for (auto it = a.cbegin(); it != a.cend(); ++it) {
        if (!b.contains(it.key()))
            lines << "gone: " + it.key();
        else if (b.value(it.key()) != it.value())
            lines << "changed: " + it.key();
    }
    for (auto it = b.cbegin(); it != b.cend(); ++it) {
        if (!a.contains(it.key()))
            lines << "new: " + it.key();
    }
    return lines.join('\n');
}

// A tmpfs of `sizeKb` mounted on `dir` (made if missing); unmounted when it goes. Mounted by
// the system call rather than mount(8): no child process in a test that runs threads (which
// ThreadSanitizer cannot follow through a fork).
struct SmallDisk
{
    QString path;
    bool mounted = false;
    QString why;

    SmallDisk(const QString &dir, int sizeKb) : path(dir)
    {
        QDir().mkpath(dir);
        const QByteArray options = "size=" + QByteArray::number(sizeKb) + "k";
        mounted = ::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0,
                          options.constData())
            == 0;
        if (!mounted)
            why = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;
};
