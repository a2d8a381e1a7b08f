#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>

#include "host/HeightMap.h"
#include "host/PluginHostInterface.h"
#include "printfiles/Filaments.h"

class QWidget;
class JsonStateSerializable;
class OptionsSession;

/// The stand-in Tintavor host: one project (image, size, detail, border), its height map and
/// mesh readiness, the option sessions, planning and plan runs, project files, and the
/// progress centre. Used headless (tests, the command-line exporter) and by the desktop app.
///
/// Thread rules: every PluginHostInterface operation may be called from a pool thread while
/// the GUI thread runs its event loop; loadImage() rebuilds the height map on the thread pool
/// and publishes the result (new mesh id, readiness, events) on this object's thread.
class TintavorHost final : public QObject, public PluginHostInterface
{
    Q_OBJECT
public:
    explicit TintavorHost(QObject *parent = nullptr);
    ~TintavorHost() override;

    // --- Host settings (GUI thread) ---------------------------------------------------
    void setMainWindow(QWidget *window);
    void setProjectName(const QString &name);
    void setOutputFolder(const QString &folder);
    void setProjectSizeMm(const QSizeF &sizeMm);
    void setBorder(bool enabled, float widthMm, float heightMm);
    void setReliefSettings(const ReliefSettings &settings);
    ReliefSettings reliefSettings() const;
    void setPixmendAdjustments(bool on);
    bool exportRunning() const;
    bool batchRunning() const;
    /// Replaces the project's filaments (checked by the caller with Filaments::validate); they
    /// no longer follow the image afterwards.
    void setFilaments(const QList<Filament> &filaments);
    /// True while the filaments are the defaults made from the project image's levels; they
    /// are made again whenever the project image or its levels change.
    bool filamentsAreDefault() const;
    /// Back to the defaults for the current image.
    void resetFilaments();
    /// Planned jobs are empty while false (every tile then takes the plug-in's fallback).
    void setPlanningEnabled(bool on);
    bool planningEnabled() const;

    /// Tells the host that `png` (a PNG file's bytes) encodes `image` exactly, so that a project
    /// file holding that image stores these bytes instead of compressing the image again.
    void setImageEncoding(const QImage &image, const QByteArray &png);
    /// Loads an image file as the project image; size from `sizeMm` or, when invalid, from the
    /// current detail. False with a reason for an unreadable file.
    bool openImage(const QString &path, const QSizeF &sizeMm = QSizeF(), QString *error = nullptr);
    /// saveProject() with the reason of a failure in `error` (may be null).
    ///
    /// A project file (.tvp) is one JSON object: "tintavorProject" (format version 1),
    /// "project" (name, sizeMm, detailMm, border, relief, and the image as base64 PNG, so the
    /// file is complete on its own), one key per registered block under its jsonBlockName(),
    /// and the extra keys (which never replace the keys before them).
    bool saveProjectFile(const QString &path, const QJsonObject &extra, QString *error);
    /// Reads a project file written by saveProject(); restores the registered blocks.
    bool openProject(const QString &path, QString *error = nullptr);
    /// Blocks (processing events) until the mesh of the last loadImage() is ready.
    bool waitForMesh(int timeoutMs = 30000);
    /// Blocks until the background work of earlier loads (height maps, the project image's
    /// encoding for the project file) has ended.
    void waitForBackgroundWork();

    /// Registered persistent blocks (by the plug-ins).
    QList<QObject *> registeredStates() const;
    /// The plug-ins' menu actions with their groups, in the order they were added.
    QList<QPair<QAction *, QString>> menuActions() const;
    /// The host's two option sessions: "mesh.relief" (baseMm, layerMm, levels; edits the
    /// relief settings) and "output.stl" (outputFolder, projectName, saveProjectInFolder).
    /// discoverSessions() hands out these objects; they stay the host's.
    IOptionsSession *reliefSession() const;
    IOptionsSession *outputSession() const;

    // --- PluginHostInterface ------------------------------------------------------------
    void logMessage(const QString &message) override;
    void addMenuAction(QAction *action, const QString &group) override;
    std::vector<std::vector<int>> heightGrid() const override;
    std::shared_ptr<HeightMap> heightMap() const override;
    bool isMeshReady() const override;
    quint64 currentMeshId() const override;
    QWidget *mainWindow() const override;
    float detailMm() const override;
    float meshOptionsScalar() const override;
    float meshBuilderScalar() const override;
    QImage currentImage() const override;
    void loadImage(const QSizeF &sizeMm, const QImage &image) override;
    double projectHeightMm() const override;
    void setDetailMm(double mm) override;
    double projectWidthMm() const override;
    QString projectName() const override;
    QString outputFolder() const override;
    void setExportRunning(bool running) override;
    bool eventSeen(const QString &event) const override;
    void resetEvent(const QString &event) override;
    bool saveProject(const QString &path, const QJsonObject &extra) override;
    PluginCore::PluginContext *pluginContext() const override;
    PluginCore::JobRegistry *jobRegistry() const override;
    ProgressCenter *progressCenter() const override;
    QList<IOptionsSession *> discoverSessions(const QStringList &capabilityPatterns,
                                              QObject *owner, QObject *parent,
                                              PipelineContext *context,
                                              const QJsonObject &defaults,
                                              const SessionDiscoveryPolicy &policy) override;
    QList<LooseJob> planJobs(const QList<IOptionsSession *> &sessions, PipelineContext *context,
                             const QString &requester, QString *error) override;
    bool runPlan(const QList<LooseJob> &jobs, PipelineContext *context,
                 QString *error) override;
    bool borderEnabled() const override;
    float borderWidthMm() const override;
    float borderHeightMm() const override;
    bool tileModeEnabled() const override;
    void setTileModeEnabled(bool enabled) override;
    bool hasPixmendAdjustments() const override;
    void setBatchRunning(bool running) override;

    /// The project's filaments, bottom to top.
    QList<Filament> filaments() const;
    /// Invokable by name: the project's filaments for plug-ins, bottom to top, one map per
    /// filament with "name", "color" ("#RRGGBB") and "startLevel" (int).
    Q_INVOKABLE QVariantList projectFilaments() const;

    /// Invokable by name: the plug-ins hand their JsonStateSerializable blocks here.
    Q_INVOKABLE void registerProjectJsonState(QObject *state);

    /// Invokable by name: a plug-in tells what became of an export it ran, so the app can
    /// report it. Keys: "status" ("finished" or "cancelled"), "tiles" (planned count),
    /// "written", "skipped", "failed" (counts), "outputFolder" (text) and "problems" (one
    /// "tile: reason" text per skipped or failed tile). Emits exportReported().
    Q_INVOKABLE void reportExport(const QVariantMap &summary);

signals:
    void logged(const QString &message);
    void menuActionAdded(QAction *action, const QString &group);
    void imageLoaded();
    void meshReady(quint64 meshId);
    void projectChanged();
    /// The filament list changed (edited, reset, or new defaults for a new image).
    void filamentsChanged();
    /// The export mode changed (may be emitted from a pool thread).
    void exportRunningChanged(bool running);
    /// A plug-in reported the outcome of its export (see reportExport()).
    void exportReported(const QVariantMap &summary);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
