#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class PluginHostInterface;

/// Finds Tintavor plug-ins in a folder, loads them and hands them the host.
class PluginManager final : public QObject
{
    Q_OBJECT
public:
    explicit PluginManager(QObject *parent = nullptr);
    ~PluginManager() override;

    /// Loads every plug-in in `folder` whose metadata names the Tintavor plug-in interface
    /// and calls initialize(host) on it. Problems are listed in errors().
    int loadFrom(const QString &folder, PluginHostInterface *host);

    QStringList loadedNames() const { return m_names; }
    QStringList errors() const { return m_errors; }

private:
    QStringList m_names;
    QStringList m_errors;
};
