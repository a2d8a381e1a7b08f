/*
 * Checks made before an export writes anything. One works out how many bytes a writer's further
 * temporary suffix adds to a file name. The other looks at what sits at the lock path without
 * following links and, when it is not a regular file, returns a translated message that names what
 * it is.
 */
#include "export/OutputGuards.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace OutputGuards {

int extraTemporaryNameBytes(const QString &fileName)
{
    // The match ignores case, so "Tile.3MF" counts too; 7 is the length of the ".XXXXXX" that the
    // zip library adds.
    return fileName.endsWith(QLatin1String(".3mf"), Qt::CaseInsensitive) ? 7 : 0;
}

QString lockEntryProblem(const QString &path)
{
    struct stat entry;
    // lstat rather than stat, so that a symbolic link is reported as a link instead of as whatever
    // it points to.
    if (::lstat(QFile::encodeName(path).constData(), &entry) != 0)
        return QString(); // nothing there (or nothing we may look at: the lock says why)
    const char *what = nullptr;
    if (S_ISREG(entry.st_mode))
        return QString();
    // QT_TRANSLATE_NOOP only marks each kind for extraction; the translation itself happens when
    // the kind is put into the message below.
    if (S_ISLNK(entry.st_mode))
        what = QT_TRANSLATE_NOOP("GrandloomPlugin", "a symbolic link");
    else if (S_ISDIR(entry.st_mode))
        what = QT_TRANSLATE_NOOP("GrandloomPlugin", "a folder");
    else if (S_ISFIFO(entry.st_mode))
        what = QT_TRANSLATE_NOOP("GrandloomPlugin", "a named pipe");
    else if (S_ISSOCK(entry.st_mode))
        what = QT_TRANSLATE_NOOP("GrandloomPlugin", "a socket");
    else
        what = QT_TRANSLATE_NOOP("GrandloomPlugin", "a device");
    return QCoreApplication::translate("GrandloomPlugin",
                                       "%1 is %2, not a lock file. Grandloom keeps its lock "
                                       "there while an export runs; remove it, or choose "
                                       "another output folder.")
        .arg(QDir::toNativeSeparators(path),
             QCoreApplication::translate("GrandloomPlugin", what));
}

} // namespace OutputGuards
