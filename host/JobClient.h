#pragma once

#include <QObject>
#include <QPointer>

namespace PluginCore {

class PluginContext;
class JobRegistry;

/// A plug-in's handle on the host's job system; registers itself with the registry.
class JobClient : public QObject
{
    Q_OBJECT
public:
    JobClient(PluginContext *context, JobRegistry *registry, QObject *parent = nullptr);
    ~JobClient() override;

    PluginContext *context() const;
    JobRegistry *registry() const;

private:
    QPointer<PluginContext> m_context;
    QPointer<JobRegistry> m_registry;
};

} // namespace PluginCore
