#pragma once

// The stand-in host's inner state and the helpers its parts share. The host is split by
// concern: TintavorHost.cpp (settings and the plug-in interface), TintavorHostMesh.cpp (height
// maps rebuilt in the background), TintavorHostProject.cpp (images and project files) and
// TintavorHostJobs.cpp (sessions, planning and the mesh jobs).

#include "runtime/TintavorHost.h"

#include "runtime/ImageFiles.h"
#include "runtime/OptionsSession.h"
#include "runtime/SessionSettings.h"
#include "tintavor/fileutils/ProjectFile.h"
#include "host/BorderMeshUtil.h"
#include "host/DualHeightMap.h"
#include "host/JobRegistry.h"
#include "host/JsonStateSerializable.h"
#include "host/JsonUtils.h"
#include "host/MeshBuilder.h"
#include "host/PipelineContext.h"
#include "host/PluginContext.h"
#include "host/ProgressCenter.h"
#include "host/StlWriter.h"
#include "runtime/HostLogging.h"

#include <QAction>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPair>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <condition_variable>
#include <cmath>

namespace TintavorHostDetail {

inline const QString kReliefSessionId = QStringLiteral("mesh.relief");
inline const QString kStlSessionId = QStringLiteral("output.stl");
inline const QString kStlJob = QStringLiteral("stl.write");

// Keys of the project file that belong to the host; plug-in extras never replace them.
inline const QString kFormatKey = QStringLiteral("tintavorProject");
inline const QString kProjectKey = QStringLiteral("project");
inline constexpr int kFormatVersion = 1;

inline const QStringList kMeshEvents = {QStringLiteral("MeshUpdated"),
                                 QStringLiteral("LuminanceUpdated"),
                                 QStringLiteral("MeshFullyLoaded")};

inline bool matchesPattern(const QString &id, const QString &pattern)
{
    // Capability patterns are globs ("mesh.*"); a dot is a dot.
    const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern));
    return re.match(id).hasMatch();
}

// A project name ends up as part of file and folder names.
inline bool isUsableFileName(const QString &name)
{
    return name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && !name.contains(QChar(0));
}

inline void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

inline QByteArray encodePng(const QImage &image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return QByteArray(); // the project file refuses to go without its image
    return png;
}

inline QJsonObject imageToJson(const QString &data)
{
    QJsonObject o;
    o.insert(QStringLiteral("format"), QStringLiteral("png"));
    o.insert(QStringLiteral("encoding"), QStringLiteral("base64"));
    o.insert(QStringLiteral("data"), data);
    return o;
}

// Stands for the image data in the document until it is serialised: tens of megabytes of
// base64 are pasted into the bytes once instead of passing through QString and the JSON
// classes (several seconds of copying for a large photo). Base64 needs no JSON escaping.
inline const QByteArray kImageMarker = QByteArrayLiteral("@tintavor-image-data-0f3c9a1e@");

// The image a project file carries: a PNG in base64, decoded under the same checks as an
// image file (size against this machine's memory, truncated or damaged data refused).
inline bool imageFromJson(const QJsonValue &value, QImage &image, QString *reason)
{
    const QJsonObject o = value.toObject();
    if (o.value(QStringLiteral("format")).toString() != QLatin1String("png")
        || o.value(QStringLiteral("encoding")).toString() != QLatin1String("base64")) {
        *reason = QStringLiteral("it is not a base64 PNG");
        return false;
    }
    const QByteArray png = QByteArray::fromBase64(
        o.value(QStringLiteral("data")).toString().toLatin1(),
        QByteArray::AbortOnBase64DecodingErrors);
    if (png.isEmpty()) {
        *reason = QStringLiteral("its data is not base64");
        return false;
    }
    return ImageFiles::decode(png, QByteArrayLiteral("png"), &image, reason);
}

/// Millimetres per pixel along one axis for a mesh of `samples` corner samples that spans
/// `spanMm`; `fallback` (the detail) when the span or the count is unusable.
inline float meshScale(double spanMm, quint64 samples, float fallback)
{
    if (samples < 2 || !(spanMm > 0) || !std::isfinite(spanMm))
        return fallback;
    return float(spanMm / double(samples - 1));
}

} // namespace TintavorHostDetail

struct TintavorHost::Private
{
    explicit Private(TintavorHost *host) : q(host) {}

    TintavorHost *q;

    // Everything below that a pool thread may read or write is guarded by `mutex`.
    mutable std::mutex mutex;
    QImage image;
    QSizeF sizeMm;
    double detailMm = 0.2;
    bool borderEnabled = false;
    float borderWidthMm = 5.0f;
    float borderHeightMm = 2.0f;
    ReliefSettings relief;
    QList<Filament> filaments;
    bool filamentsAreDefault = true;
    QString projectName = QStringLiteral("Untitled");
    QString outputFolder;
    std::shared_ptr<HeightMap> heightMap;
    // The height map of the last project image (not a tile), kept so that the image given
    // back after an export, or a tile that is the whole image, needs no second build.
    std::shared_ptr<HeightMap> projectMap;
    QImage projectMapSource;
    quint64 meshId = 0;
    quint64 meshCounter = 0;       // ids are never reused, also after a project is closed
    bool meshReady = false;
    QSet<QString> events;
    QList<QFuture<void>> rebuilds;
    // Rebuilds get threads of their own: the tile worker that waits for them runs on the
    // global pool and may hold its only thread on a small machine.
    QThreadPool rebuildPool;
    QJsonObject keptProjectKeys;   // keys of an opened project that no one here knows
    // The project image encoded for the project file, made in the background after a load so
    // that saving a large project does not stop to compress it. Valid while equal to `image`.
    QImage encodedSource;
    QByteArray encodedPng;
    QImage encodingSource;           // being encoded right now, null when idle
    std::condition_variable encoded; // signalled when an encoding ends

    std::atomic<quint64> latestRequest{0};
    std::atomic<quint64> publishedRequest{0};
    std::atomic<bool> exportRunning{false};
    std::atomic<bool> batchRunning{false};
    std::atomic<bool> tileMode{false};
    std::atomic<bool> pixmend{false};
    std::atomic<bool> planningEnabled{true};

    // GUI thread only.
    QPointer<QWidget> mainWindow;
    PluginCore::PluginContext *pluginContext = nullptr;
    PluginCore::JobRegistry *jobRegistry = nullptr;
    ProgressCenter *progress = nullptr;
    OptionsSession *reliefSession = nullptr;
    OptionsSession *stlSession = nullptr;
    QList<QPointer<QObject>> states;
    QList<QPair<QPointer<QAction>, QString>> actions;

    ReliefSessionSettings *reliefSettingsObject() const
    {
        return static_cast<ReliefSessionSettings *>(reliefSession->settingsObject());
    }
    StlOutputSettings *stlSettingsObject() const
    {
        return static_cast<StlOutputSettings *>(stlSession->settingsObject());
    }

    /// Millimetres of `pixels` at the current detail (kept as double: no float noise in sizes).
    QSizeF sizeForPixels(const QSize &pixels) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return QSizeF(pixels.width() * detailMm, pixels.height() * detailMm);
    }
    void startRebuild(quint64 request, const QImage &source, const ReliefSettings &settings);
    void rebuildNow(quint64 request, const QImage &source, const ReliefSettings &settings);
    std::shared_ptr<HeightMap> buildMap(const QImage &source, const ReliefSettings &settings);
    void publish(quint64 request, std::shared_ptr<HeightMap> map);
    void startEncoding(quint64 request, const QImage &source);
    void encodeForProject(const QImage &source);
    QByteArray projectImagePng(std::unique_lock<std::mutex> &lock);
    QList<JsonStateSerializable *> liveStates();
};
