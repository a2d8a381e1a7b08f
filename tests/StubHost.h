/*
 * Implements every PluginHostInterface method with an inline body that keeps no state: setters,
 * actions and log calls drop their arguments, and getters return null pointers, empty containers,
 * false or zero. The exceptions are detailMm at 0.2 and the two scalars at 1.0. Code under test
 * that dereferences pluginContext, jobRegistry, progressCenter, heightMap or mainWindow needs a
 * derived host that overrides them.
 */
#pragma once

// A host that does nothing: every operation answers with an empty or neutral value. Test
// hosts derive from it and override only what their test watches.

#include <QImage>
#include <QJsonObject>

#include "host/PluginHostInterface.h"

class StubHost : public PluginHostInterface
{
public:
    void logMessage(const QString &) override {}
    void addMenuAction(QAction *, const QString &) override {}
    std::vector<std::vector<int>> heightGrid() const override { return {}; }
    std::shared_ptr<HeightMap> heightMap() const override { return nullptr; }
    bool isMeshReady() const override { return false; }
    quint64 currentMeshId() const override { return 0; }
    QWidget *mainWindow() const override { return nullptr; }
    // The only size-like getter that is non-zero; the setter setDetailMm does not change it.
    float detailMm() const override { return 0.2f; }
    // 1.0 rather than 0, unlike the other numeric getters, and fixed whatever the caller sets
    // elsewhere.
    float meshOptionsScalar() const override { return 1.0f; }
    float meshBuilderScalar() const override { return 1.0f; }
    QImage currentImage() const override { return {}; }
    void loadImage(const QSizeF &, const QImage &) override {}
    double projectHeightMm() const override { return 0; }
    void setDetailMm(double) override {}
    double projectWidthMm() const override { return 0; }
    QString projectName() const override { return {}; }
    QString outputFolder() const override { return {}; }
    void setExportRunning(bool) override {}
    // Every event reads as unseen, and resetEvent has nothing to clear, so repeated checks always
    // see false.
    bool eventSeen(const QString &) const override { return false; }
    void resetEvent(const QString &) override {}
    // Reports a failed save without touching any file.
    bool saveProject(const QString &, const QJsonObject &) override { return false; }
    PluginCore::PluginContext *pluginContext() const override { return nullptr; }
    PluginCore::JobRegistry *jobRegistry() const override { return nullptr; }
    ProgressCenter *progressCenter() const override { return nullptr; }
    QList<IOptionsSession *> discoverSessions(const QStringList &, QObject *, QObject *,
                                              PipelineContext *, const QJsonObject &,
                                              const SessionDiscoveryPolicy &) override
    {
        // With no sessions found, a caller that feeds them to planJobs gets an empty plan from
        // that too.
        return {};
    }
    QList<LooseJob> planJobs(const QList<IOptionsSession *> &, PipelineContext *,
                             const QString &, QString *) override
    {
        // The QString pointer is never written, so any error text the caller passed in stays as it
        // was.
        return {};
    }
    bool runPlan(const QList<LooseJob> &, PipelineContext *, QString *) override
    {
        // Reports failure without writing the error pointer.
        return false;
    }
    bool borderEnabled() const override { return false; }
    float borderWidthMm() const override { return 0; }
    float borderHeightMm() const override { return 0; }
    bool tileModeEnabled() const override { return false; }
    void setTileModeEnabled(bool) override {}
    bool hasPixmendAdjustments() const override { return false; }
    void setBatchRunning(bool) override {}
};
