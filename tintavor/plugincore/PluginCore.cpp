/*
 * Holds shared state for plug-ins: PipelineContext keeps a shared height map, PluginContext a host
 * name, and JobRegistry a list of JobClient objects. A JobClient adds itself to its registry when
 * constructed and removes itself when destroyed. The registry keeps QPointer guards, so a client
 * deleted without unregistering drops out of clients().
 */
#include "host/JobClient.h"
#include "host/JobRegistry.h"
#include "host/PipelineContext.h"
#include "host/PluginContext.h"

#include "host/HeightMap.h"

PipelineContext::PipelineContext(QObject *parent)
    : QObject(parent)
{
}

PipelineContext::~PipelineContext() = default;

void PipelineContext::setHeightmap(std::shared_ptr<HeightMap> heightMap)
{
    // Ownership is shared with the caller; passing null clears the height map.
    m_heightMap = std::move(heightMap);
}

std::shared_ptr<HeightMap> PipelineContext::heightmap() const
{
    return m_heightMap;
}

namespace PluginCore {

PluginContext::PluginContext(QObject *parent)
    : QObject(parent)
{
}

PluginContext::~PluginContext() = default;

QString PluginContext::hostName() const
{
    return m_hostName;
}

void PluginContext::setHostName(const QString &name)
{
    m_hostName = name;
}

JobRegistry::JobRegistry(QObject *parent)
    : QObject(parent)
{
}

JobRegistry::~JobRegistry() = default;

void JobRegistry::registerClient(JobClient *client)
{
    // The duplicate check uses clients(), which skips dead guards, so a client is added at most
    // once.
    if (client && !clients().contains(client))
        m_clients.append(client);
}

void JobRegistry::unregisterClient(JobClient *client)
{
    // Also purges every guard whose client is already gone.
    m_clients.removeIf([client](const QPointer<JobClient> &c) { return c.isNull() || c == client; });
}

QList<JobClient *> JobRegistry::clients() const
{
    QList<JobClient *> live;
    for (const QPointer<JobClient> &c : m_clients) {
        if (c)
            live.append(c);
    }
    return live;
}

JobClient::JobClient(PluginContext *context, JobRegistry *registry, QObject *parent)
    : QObject(parent)
    , m_context(context)
    , m_registry(registry)
{
    // A client built without a registry is simply not tracked.
    if (m_registry)
        m_registry->registerClient(this);
}

JobClient::~JobClient()
{
    if (m_registry)
        m_registry->unregisterClient(this);
}

PluginContext *JobClient::context() const
{
    return m_context;
}

JobRegistry *JobClient::registry() const
{
    return m_registry;
}

} // namespace PluginCore
