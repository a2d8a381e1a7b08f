#include "PluginManager.h"

#include "host/PluginHostInterface.h"
#include "host/PluginInterface.h"

#include <QDir>
#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>

PluginManager::PluginManager(QObject *parent)
    : QObject(parent)
{
}

PluginManager::~PluginManager() = default;

int PluginManager::loadFrom(const QString &folder, PluginHostInterface *host)
{
    const QDir dir(folder);
    if (!dir.exists()) {
        m_errors.append(tr("Plug-in folder %1 does not exist.")
                            .arg(QDir::toNativeSeparators(folder)));
        return 0;
    }
    int loaded = 0;
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    for (const QString &file : files) {
        if (!QLibrary::isLibrary(file))
            continue;
        const QString path = dir.absoluteFilePath(file);
        // Plug-ins stay loaded for the life of the application (a loader going out of scope
        // does not unload): their objects own actions in our menus.
        QPluginLoader loader(path);
        // The metadata is read without loading the library: foreign Qt plug-ins are skipped.
        const QString iid = loader.metaData().value(QStringLiteral("IID")).toString();
        if (iid != QLatin1String(TINTAVOR_PLUGIN_INTERFACE_IID))
            continue;
        auto *plugin = qobject_cast<PluginInterface *>(loader.instance());
        if (!plugin) {
            m_errors.append(tr("Cannot load plug-in %1: %2").arg(file, loader.errorString()));
            continue;
        }
        plugin->initialize(host);
        m_names.append(plugin->name());
        ++loaded;
    }
    return loaded;
}
