#pragma once

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "host/LooseJob.h"
#include "host/SessionDiscoveryPolicy.h"

class QAction;
class QWidget;
class HeightMap;
class IOptionsSession;
class PipelineContext;
class ProgressCenter;

namespace PluginCore {
class PluginContext;
class JobRegistry;
} // namespace PluginCore

/// What the Tintavor host offers a loaded plug-in. The host object usually is a QObject too and
/// then also offers the invokable registerProjectJsonState(QObject*) for persistent blocks.
///
/// Every operation may be called from a pool thread while the GUI thread runs its event loop
/// (the tile worker drives the host that way), except mainWindow(), addMenuAction() and
/// progressCenter(), which belong to the GUI thread.
class PluginHostInterface
{
public:
    virtual ~PluginHostInterface() = default;

    virtual void logMessage(const QString &message) = 0;
    virtual void addMenuAction(QAction *action, const QString &group) = 0;

    /// Height level per pixel of the loaded image, row 0 at the top; > 0 is printable.
    virtual std::vector<std::vector<int>> heightGrid() const = 0;
    /// Height map of the loaded image; null while none is built.
    virtual std::shared_ptr<HeightMap> heightMap() const = 0;
    virtual bool isMeshReady() const = 0;
    /// 0 = no mesh; a new value after every rebuild.
    virtual quint64 currentMeshId() const = 0;
    virtual QWidget *mainWindow() const = 0;
    /// Millimetres per image pixel.
    virtual float detailMm() const = 0;
    /// Base thickness in millimetres (MeshBuilder::Options::optionsScalar).
    virtual float meshOptionsScalar() const = 0;
    /// Height of one level in millimetres (the MeshBuilder's scalar).
    virtual float meshBuilderScalar() const = 0;
    virtual QImage currentImage() const = 0;
    /// Replaces the project image; the mesh is rebuilt asynchronously.
    virtual void loadImage(const QSizeF &sizeMm, const QImage &image) = 0;
    virtual double projectHeightMm() const = 0;
    virtual void setDetailMm(double mm) = 0;
    virtual double projectWidthMm() const = 0;
    virtual QString projectName() const = 0;
    virtual QString outputFolder() const = 0;
    virtual void setExportRunning(bool running) = 0;
    /// True when the named event fired since its last reset.
    virtual bool eventSeen(const QString &event) const = 0;
    virtual void resetEvent(const QString &event) = 0;
    /// Writes a project file that also carries the keys of `extra`.
    virtual bool saveProject(const QString &path, const QJsonObject &extra) = 0;
    virtual PluginCore::PluginContext *pluginContext() const = 0;
    virtual PluginCore::JobRegistry *jobRegistry() const = 0;
    virtual ProgressCenter *progressCenter() const = 0;
    /// Option sessions of the capabilities matching `capabilityPatterns` ("mesh.*", ...).
    virtual QList<IOptionsSession *> discoverSessions(const QStringList &capabilityPatterns,
                                                      QObject *owner, QObject *parent,
                                                      PipelineContext *context,
                                                      const QJsonObject &defaults,
                                                      const SessionDiscoveryPolicy &policy) = 0;
    /// Jobs for the sessions; an empty list with a non-empty `error` is a failure.
    virtual QList<LooseJob> planJobs(const QList<IOptionsSession *> &sessions,
                                     PipelineContext *context, const QString &requester,
                                     QString *error) = 0;
    /// Runs the jobs; false fills `error`.
    virtual bool runPlan(const QList<LooseJob> &jobs, PipelineContext *context,
                         QString *error) = 0;
    virtual bool borderEnabled() const = 0;
    virtual float borderWidthMm() const = 0;
    virtual float borderHeightMm() const = 0;
    virtual bool tileModeEnabled() const = 0;
    virtual void setTileModeEnabled(bool enabled) = 0;
    virtual bool hasPixmendAdjustments() const = 0;
    virtual void setBatchRunning(bool running) = 0;
};
