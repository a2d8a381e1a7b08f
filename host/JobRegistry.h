#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

namespace PluginCore {

class JobClient;

/// Knows the job clients of the loaded plug-ins, so the host's job system can reach them.
class JobRegistry : public QObject
{
    Q_OBJECT
public:
    explicit JobRegistry(QObject *parent = nullptr);
    ~JobRegistry() override;

    void registerClient(JobClient *client);
    void unregisterClient(JobClient *client);
    QList<JobClient *> clients() const;

private:
    QList<QPointer<JobClient>> m_clients;
};

} // namespace PluginCore
