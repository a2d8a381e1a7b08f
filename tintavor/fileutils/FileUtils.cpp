#include "host/FileUtils.h"
#include "tintavor/fileutils/FileUtilsLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

namespace {

// An earlier tile output of `projectName`: the exact name, then "_Row_" or "_Tile_", and an
// .stl, .3mf or .png suffix. Plain string comparison, so a name holding '*', '?' or regex
// characters only ever matches itself.
bool isTileOutputOf(const QString &fileName, const QString &projectName)
{
    const bool tilePrefix = fileName.startsWith(projectName + QLatin1String("_Row_"))
                            || fileName.startsWith(projectName + QLatin1String("_Tile_"));
    if (!tilePrefix)
        return false;
    return fileName.endsWith(QLatin1String(".stl"), Qt::CaseInsensitive)
           || fileName.endsWith(QLatin1String(".3mf"), Qt::CaseInsensitive)
           || fileName.endsWith(QLatin1String(".png"), Qt::CaseInsensitive);
}

} // namespace

int cleanProjectFolder(const QString &folder, const QString &projectName, QStringList *removed)
{
    if (folder.isEmpty() || projectName.isEmpty())
        return 0;
    const QDir dir(folder);
    if (!dir.exists())
        return 0;

    // Regular files directly in the folder only: no sub-folders, and no symbolic links (our
    // outputs are never links, and a link may point anywhere).
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                                                    QDir::Name);
    int count = 0;
    for (const QFileInfo &info : entries) {
        if (info.isSymLink() || !info.isFile())
            continue;
        const QString name = info.fileName();
        if (!isTileOutputOf(name, projectName))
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
