#include "plugin/GrandloomPlugin.h"

#include "host/JobClient.h"
#include "host/PluginHostInterface.h"
#include "state/ImageTilerState.h"

#include <QAction>
#include <QMetaObject>

namespace {
const QString kTileCapability = QStringLiteral("mesh.tile");
}

GrandloomPlugin::GrandloomPlugin(QObject *parent)
    : QObject(parent)
{
}

GrandloomPlugin::~GrandloomPlugin() = default;

void GrandloomPlugin::initialize(PluginHostInterface *host)
{
    m_host = host;
    // A second call keeps the settings the user already has.
    if (!m_state)
        m_state = new ImageTilerState(this);
    registerPersistentState();

    if (!m_host)
        return;

    // The plug-in owns its action; the host shows it in its menu while the plug-in lives.
    auto *action = new QAction(tr("Grandloom (Tiled Prints)"), this);
    connect(action, &QAction::triggered, this, &GrandloomPlugin::exportMultiPart_Print);
    m_host->logMessage(QStringLiteral("GrandloomPlugin initialized."));
    m_host->addMenuAction(action, QStringLiteral("Grandloom"));

    m_context = m_host->pluginContext();
    m_jobClient = new PluginCore::JobClient(m_context, m_host->jobRegistry(), this);
}

QString GrandloomPlugin::name()
{
    return QStringLiteral("GrandloomPlugin");
}

CapabilityIO GrandloomPlugin::ioFor(const QString &capability) const
{
    CapabilityIO io;
    if (capability != kTileCapability)
        return io;
    io.inputs = QStringList{QString(Artifacts::kHeightmap)};
    io.outputGroups = {QStringList{QString(Artifacts::kMeshes)},
                       QStringList{QString(Artifacts::kHeightmap)}};
    io.flag = false;
    return io;
}

void GrandloomPlugin::registerPersistentState()
{
    // The host saves the block with its project; only a QObject host offers the invokable.
    auto *hostObject = dynamic_cast<QObject *>(m_host);
    if (!hostObject || !m_state)
        return;
    QMetaObject::invokeMethod(hostObject, "registerProjectJsonState", Qt::DirectConnection,
                              Q_ARG(QObject *, m_state));
}
