/*
 * Answers the host calls the export uses from in-memory state behind one mutex, with atomic poll
 * counters that const queries bump without it. loadImage drives the mesh cycle: it zeroes the
 * counters, clears readiness and, when a new id is scripted, rebuilds the height map, bumps the id
 * and sets readiness and MeshFullyLoaded from the script flags. runPlan captures the context's
 * level and inset properties before choosing success, then may write a scripted level back. Tests
 * read the recorded operation names and plan calls through copying accessors.
 */
#pragma once

// A scriptable host for the export tests: answers synchronously, records what the plug-in
// asked of it, and can be told to stall (no new mesh id, never ready) or to fail plans.

#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <functional>

#include "host/HeightMap.h"
#include "host/PipelineContext.h"
#include "host/PluginHostInterface.h"

#include "StubHost.h"

class FakeHost final : public StubHost
{
public:
    /// One runPlan call as the host saw it.
    struct PlanCall
    {
        QList<LooseJob> jobs;
        QVariant globalMaxLevel;
        QVariant globalMaxLevelAdjusted;
        QVariant bevelInsets;
        // Whether the context handed to runPlan carried a height map.
        bool hadHeightMap = false;
    };

    // Script.
    bool changeMeshId = true;      ///< false: loadImage never produces a new mesh id
    bool becomeReady = true;       ///< false: the mesh never gets ready
    bool fireFullyLoaded = true;   ///< false: "MeshFullyLoaded" never fires
    bool border = false;
    float borderWidth = 2;
    float borderHeight = 1;
    bool planSucceeds = true;
    // Written to runPlan's error output when planSucceeds is false.
    QString planError = QStringLiteral("disk full");
    /// Level each plan run reports in the context's "globalMaxLevel"; invalid: none.
    std::function<QVariant(int call)> reportedLevel;
    // Used by both setHeightMapFrom and loadImage to turn an image into a height map.
    ReliefSettings relief;

    // Polls counted since the last loadImage().
    mutable std::atomic<int> meshIdPolls{0};
    mutable std::atomic<int> readyPolls{0};
    mutable std::atomic<int> eventPolls{0};

    // Replaces the height map alone; the mesh id, readiness and events stay as they were.
    void setHeightMapFrom(const QImage &image)
    {
        QMutexLocker lock(&m_mutex);
        m_heightMap = HeightMap::fromImage(image, relief);
    }
    void clearHeightMap()
    {
        QMutexLocker lock(&m_mutex);
        m_heightMap.reset();
    }
    QStringList calls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }
    QList<PlanCall> planCalls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_planCalls;
    }
    bool tileMode() const
    {
        QMutexLocker lock(&m_mutex);
        return m_tileMode;
    }
    // Unlike setTileModeEnabled, leaves no entry in calls().
    void setTileModeQuietly(bool on)
    {
        QMutexLocker lock(&m_mutex);
        m_tileMode = on;
    }
    quint64 meshId() const
    {
        QMutexLocker lock(&m_mutex);
        return m_meshId;
    }

    // The host operations the export uses.
    std::vector<std::vector<int>> heightGrid() const override
    {
        QMutexLocker lock(&m_mutex);
        std::vector<std::vector<int>> grid;
        // Empty without a height map; otherwise one row per y, each holding the level at every x.
        if (!m_heightMap)
            return grid;
        for (int y = 0; y < m_heightMap->height(); ++y) {
            std::vector<int> row;
            for (int x = 0; x < m_heightMap->width(); ++x)
                row.push_back(m_heightMap->level(x, y));
            grid.push_back(row);
        }
        return grid;
    }
    std::shared_ptr<HeightMap> heightMap() const override
    {
        QMutexLocker lock(&m_mutex);
        return m_heightMap;
    }
    bool isMeshReady() const override
    {
        // Counted on every call, so tests see polling go on while readiness stays false.
        ++readyPolls;
        QMutexLocker lock(&m_mutex);
        return m_ready;
    }
    quint64 currentMeshId() const override
    {
        ++meshIdPolls;
        QMutexLocker lock(&m_mutex);
        return m_meshId;
    }
    float detailMm() const override { return m_detail; }
    float meshOptionsScalar() const override { return 0.6f; }
    float meshBuilderScalar() const override { return 0.08f; }
    void loadImage(const QSizeF &, const QImage &image) override
    {
        record(QStringLiteral("loadImage"));
        // Zeroed first so a test counts only the polls made after this load.
        meshIdPolls = readyPolls = eventPolls = 0;
        QMutexLocker lock(&m_mutex);
        // Readiness drops before the early return, so with changeMeshId off the id stays put and
        // the mesh stays unready.
        m_ready = false;
        if (!changeMeshId)
            return;
        m_heightMap = HeightMap::fromImage(image, relief);
        ++m_meshId;
        m_ready = becomeReady;
        // fireFullyLoaded alone withholds only the event; with becomeReady off neither readiness
        // nor the event appears.
        if (becomeReady && fireFullyLoaded)
            m_events.insert(QStringLiteral("MeshFullyLoaded"));
    }
    double projectHeightMm() const override { return 100; }
    void setDetailMm(double mm) override
    {
        record(QStringLiteral("setDetailMm"));
        m_detail = float(mm);
    }
    double projectWidthMm() const override { return 100; }
    QString projectName() const override { return QStringLiteral("Fake"); }
    bool eventSeen(const QString &event) const override
    {
        ++eventPolls;
        QMutexLocker lock(&m_mutex);
        return m_events.contains(event);
    }
    void resetEvent(const QString &event) override
    {
        record(QStringLiteral("resetEvent"));
        QMutexLocker lock(&m_mutex);
        m_events.remove(event);
    }
    bool saveProject(const QString &, const QJsonObject &) override { return true; }
    bool runPlan(const QList<LooseJob> &jobs, PipelineContext *context, QString *error) override
    {
        PlanCall call;
        call.jobs = jobs;
        // Read before reportedLevel runs, so these show what the caller set.
        call.globalMaxLevel = context->property("globalMaxLevel");
        call.globalMaxLevelAdjusted = context->property("globalMaxLevelAdjusted");
        call.bevelInsets = context->property("bevelInsets");
        call.hadHeightMap = context->heightmap() != nullptr;
        int index = 0;
        {
            QMutexLocker lock(&m_mutex);
            // The record's position in planCalls, 0 for the first run, is the index reportedLevel
            // receives.
            index = int(m_planCalls.size());
            m_planCalls.append(call);
        }
        // Already recorded, so a failed run still shows in planCalls.
        if (!planSucceeds) {
            *error = planError;
            return false;
        }
        if (reportedLevel) {
            const QVariant level = reportedLevel(index);
            // An invalid answer leaves globalMaxLevel as the caller set it.
            if (level.isValid())
                context->setProperty("globalMaxLevel", level);
        }
        return true;
    }
    bool borderEnabled() const override { return border; }
    float borderWidthMm() const override { return borderWidth; }
    float borderHeightMm() const override { return borderHeight; }
    bool tileModeEnabled() const override { return tileMode(); }
    void setTileModeEnabled(bool enabled) override
    {
        record(QStringLiteral("setTileModeEnabled"));
        setTileModeQuietly(enabled);
    }

private:
    // Appends under the mutex; calls() hands back a copy of the list.
    void record(const QString &call)
    {
        QMutexLocker lock(&m_mutex);
        m_calls.append(call);
    }

    mutable QMutex m_mutex;
    std::shared_ptr<HeightMap> m_heightMap;
    // Starts at 1 and rises by one for each loadImage that produces a new id.
    quint64 m_meshId = 1;
    bool m_ready = true;
    bool m_tileMode = false;
    float m_detail = 0.2f;
    // Filled by loadImage, emptied name by name by resetEvent, checked by eventSeen.
    QSet<QString> m_events;
    QStringList m_calls;
    QList<PlanCall> m_planCalls;
};
