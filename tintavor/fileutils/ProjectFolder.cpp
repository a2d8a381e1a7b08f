#include "host/FileUtils.h"
#include "tintavor/fileutils/FileUtilsLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtDebug>

namespace {

// The whole-name pattern of a project's tile outputs. The project name is matched literally
// (it may hold '*', '.' or brackets); numbers are ASCII digits only, so another project whose
// name merely starts with this one ("P_Row_9", "P_Tile_set") never matches.
QRegularExpression tilePattern(const QString &projectName)
{
    const QString name = QRegularExpression::escape(projectName);
    return QRegularExpression(
        QStringLiteral("\\A%1_(?:Row_[0-9]+_Col_[0-9]+|Tile_[0-9]+_R[0-9]+C[0-9]+)"
                       "(?:_[0-9]+x[0-9]+\\.(?:stl|3mf)|\\.png)\\z")
            .arg(name));
}

} // namespace

int cleanProjectFolder(const QString &folder, const QString &projectName, QStringList *removed)
{
    if (folder.isEmpty() || projectName.isEmpty())
        return 0;
    const QFileInfo folderInfo(folder);
    // Cleaning runs only on a real folder: a link may point anywhere.
    if (folderInfo.isSymLink() || !folderInfo.isDir())
        return 0;
    const QDir dir(folder);

    // Regular files directly in the folder only: no sub-folders, and no symbolic links (our
    // outputs are never links, and a link may point anywhere).
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                                                    QDir::Name);
    const QRegularExpression pattern = tilePattern(projectName);
    int count = 0;
    for (const QFileInfo &info : entries) {
        if (info.isSymLink() || !info.isFile())
            continue;
        const QString name = info.fileName();
        if (!pattern.match(name).hasMatch())
            continue;
        QFile file(info.absoluteFilePath());
        if (!file.remove()) {
            qCWarning(lcFileUtils).noquote() << "Tintavor: could not remove"
                                             << info.absoluteFilePath() << ":"
                                             << file.errorString();
            continue;
        }
        ++count;
        if (removed)
            removed->append(name);
    }
    return count;
}
