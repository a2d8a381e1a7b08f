#pragma once

#include <QLatin1String>
#include <QObject>
#include <QString>

#include "host/ICapabilityDescriptor.h"
#include "host/PluginInterface.h"

class ImageTilerState;
class PluginHostInterface;

namespace PluginCore {
class JobClient;
class PluginContext;
} // namespace PluginCore

/// Artefact kinds named in the capability answer.
namespace Artifacts {
inline constexpr QLatin1String kHeightmap{"heightmap"};
inline constexpr QLatin1String kMeshes{"meshes"};
} // namespace Artifacts

/// The object Tintavor loads from the plug-in library: registers the tiling settings with the
/// host project, adds the "Grandloom (Tiled Prints)" menu action and answers the capability
/// query for "mesh.tile".
class GrandloomPlugin final : public QObject, public PluginInterface, public ICapabilityDescriptor
{
    Q_OBJECT
#ifdef GRANDLOOM_PLUGIN_MODULE
    // Only the plug-in module carries the metadata and the library entry; the same class in
    // grandloom_core (tools, tests) has neither.
    Q_PLUGIN_METADATA(IID TINTAVOR_PLUGIN_INTERFACE_IID FILE "grandloom.json")
#endif
    Q_INTERFACES(PluginInterface ICapabilityDescriptor)

public:
    explicit GrandloomPlugin(QObject *parent = nullptr);
    ~GrandloomPlugin() override;

    void initialize(PluginHostInterface *host) override;
    QString name() override;
    CapabilityIO ioFor(const QString &capability) const override;

    /// The host given to initialize(); null before. Not owned.
    PluginHostInterface *host() const { return m_host; }
    /// The tiling settings; null before initialize(). Child of this object.
    ImageTilerState *state() const { return m_state; }

private slots:
    void exportMultiPart_Print();

private:
    void registerPersistentState();

    PluginHostInterface *m_host = nullptr;
    ImageTilerState *m_state = nullptr;
    PluginCore::PluginContext *m_context = nullptr;
    PluginCore::JobClient *m_jobClient = nullptr;
};
