#pragma once

#include <QObject>
#include <QString>

namespace PluginCore {

/// The host's per-plug-in context: who is loaded, and the host's log.
class PluginContext : public QObject
{
    Q_OBJECT
public:
    explicit PluginContext(QObject *parent = nullptr);
    ~PluginContext() override;

    QString hostName() const;
    void setHostName(const QString &name);

private:
    QString m_hostName = QStringLiteral("Tintavor");
};

} // namespace PluginCore
