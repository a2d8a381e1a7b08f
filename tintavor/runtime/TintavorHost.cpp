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
#include "host/ThreeMfWriter.h"
#include "runtime/HostLogging.h"

#include <QAction>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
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

namespace {

const QString kReliefSessionId = QStringLiteral("mesh.relief");
const QString kStlSessionId = QStringLiteral("output.stl");
const QString kStlJob = QStringLiteral("stl.write");

// Keys of the project file that belong to the host; plug-in extras never replace them.
const QString kFormatKey = QStringLiteral("tintavorProject");
const QString kProjectKey = QStringLiteral("project");
constexpr int kFormatVersion = 1;

const QStringList kMeshEvents = {QStringLiteral("MeshUpdated"),
                                 QStringLiteral("LuminanceUpdated"),
                                 QStringLiteral("MeshFullyLoaded")};

bool matchesPattern(const QString &id, const QString &pattern)
{
    // Capability patterns are globs ("mesh.*"); a dot is a dot.
    const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern));
    return re.match(id).hasMatch();
}

// A project name ends up as part of file and folder names.
bool isUsableFileName(const QString &name)
{
    return name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && !name.contains(QChar(0));
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QByteArray encodePng(const QImage &image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return QByteArray(); // the project file refuses to go without its image
    return png;
}

QJsonObject imageToJson(const QString &data)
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
const QByteArray kImageMarker = QByteArrayLiteral("@tintavor-image-data-0f3c9a1e@");

// The image a project file carries: a PNG in base64, decoded under the same checks as an
// image file (size against this machine's memory, truncated or damaged data refused).
bool imageFromJson(const QJsonValue &value, QImage &image, QString *reason)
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
float meshScale(double spanMm, quint64 samples, float fallback)
{
    if (samples < 2 || !(spanMm > 0) || !std::isfinite(spanMm))
        return fallback;
    return float(spanMm / double(samples - 1));
}

} // namespace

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

void TintavorHost::Private::startRebuild(quint64 request, const QImage &source,
                                         const ReliefSettings &settings)
{
    TintavorHost *host = q;
    QFuture<void> future = QtConcurrent::run(&rebuildPool, [this, host, request, source,
                                                            settings] {
        // A newer image may have arrived meanwhile: then this work is wasted, skip it.
        if (request != latestRequest.load())
            return;
        std::shared_ptr<HeightMap> map = buildMap(source, settings);
        if (request != latestRequest.load())
            return;
        // Publishing happens on the host's own thread, where its signals and events live.
        QMetaObject::invokeMethod(
            host, [this, request, map] { publish(request, map); }, Qt::QueuedConnection);
        // Tiles shown during an export are never saved as the project image, and an image
        // already replaced (or a host shutting down) needs no encoding.
        if (!tileMode.load() && request == latestRequest.load())
            encodeForProject(source);
    });
    std::lock_guard<std::mutex> lock(mutex);
    rebuilds.removeIf([](const QFuture<void> &f) { return f.isFinished(); });
    rebuilds.append(future);
}

// A load from another thread (the tile worker) is done before loadImage() returns: the
// caller finds the new mesh id, the readiness and the events at its first look, instead of
// polling until a rebuild on the pool has been published through this object's event loop.
void TintavorHost::Private::rebuildNow(quint64 request, const QImage &source,
                                       const ReliefSettings &settings)
{
    std::shared_ptr<HeightMap> map = buildMap(source, settings);
    publish(request, std::move(map));
    if (!tileMode.load() && request == latestRequest.load())
        startEncoding(request, source);
}

void TintavorHost::Private::startEncoding(quint64 request, const QImage &source)
{
    QFuture<void> future = QtConcurrent::run(&rebuildPool, [this, request, source] {
        if (request == latestRequest.load())
            encodeForProject(source);
    });
    std::lock_guard<std::mutex> lock(mutex);
    rebuilds.removeIf([](const QFuture<void> &f) { return f.isFinished(); });
    rebuilds.append(future);
}

std::shared_ptr<HeightMap> TintavorHost::Private::buildMap(const QImage &source,
                                                          const ReliefSettings &settings)
{
    std::shared_ptr<HeightMap> kept;
    QImage keptSource;
    {
        std::lock_guard<std::mutex> lock(mutex);
        kept = projectMap;
        keptSource = projectMapSource;
    }
    const auto sameSettings = [](const ReliefSettings &a, const ReliefSettings &b) {
        return a.baseMm == b.baseMm && a.layerMm == b.layerMm && a.levels == b.levels
                && a.fullResolution == b.fullResolution;
    };
    // Levels depend on the pixels and the relief settings alone. The same image data is
    // recognised by its key; equal pixels in another image (a tile that is the whole
    // image) by a comparison, far cheaper than a build.
    if (kept && sameSettings(kept->settings(), settings) && keptSource.size() == source.size()
        && (keptSource.cacheKey() == source.cacheKey() || keptSource == source))
        return kept;
    std::shared_ptr<HeightMap> map = HeightMap::fromImage(source, settings);
    if (!tileMode.load()) {
        std::lock_guard<std::mutex> lock(mutex);
        projectMap = map;
        projectMapSource = source;
    }
    return map;
}

void TintavorHost::Private::publish(quint64 request, std::shared_ptr<HeightMap> map)
{
    if (request != latestRequest.load())
        return; // superseded: only the latest image publishes
    quint64 id = 0;
    bool newFilaments = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Default filaments follow the project's own image, never a tile shown in an export.
        if (filamentsAreDefault && !tileMode.load() && map) {
            const QList<Filament> made = Filaments::defaults(map.get(), map->settings().levels);
            newFilaments = made != filaments;
            filaments = made;
        }
        heightMap = std::move(map);
        meshId = ++meshCounter;
        meshReady = true;
        for (const QString &event : kMeshEvents)
            events.insert(event);
        id = meshId;
    }
    publishedRequest.store(request);
    if (newFilaments)
        emit q->filamentsChanged();
    emit q->meshReady(id);
}

void TintavorHost::Private::encodeForProject(const QImage &source)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!encodedSource.isNull() && encodedSource == source)
            return; // same pixels as last time (e.g. the image given back after an export)
        encodingSource = source;
    }
    const QByteArray png = encodePng(source);
    {
        std::lock_guard<std::mutex> lock(mutex);
        encodedSource = source;
        encodedPng = png;
        encodingSource = QImage();
    }
    encoded.notify_all();
}

QByteArray TintavorHost::Private::projectImagePng(std::unique_lock<std::mutex> &lock)
{
    // A save right after a load waits for the background encoding instead of doing it twice.
    encoded.wait(lock, [this] { return encodingSource.isNull() || !(encodingSource == image); });
    if (!encodedSource.isNull() && encodedSource == image)
        return encodedPng;
    return encodePng(image);
}

QList<JsonStateSerializable *> TintavorHost::Private::liveStates()
{
    QList<JsonStateSerializable *> live;
    for (const QPointer<QObject> &p : std::as_const(states)) {
        if (auto *s = dynamic_cast<JsonStateSerializable *>(p.data()))
            live.append(s);
    }
    return live;
}

TintavorHost::TintavorHost(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this))
{
    d->outputFolder = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                          .filePath(QStringLiteral("Tintavor"));
    d->rebuildPool.setMaxThreadCount(2);
    ImageFiles::allowLargeImages();
    d->filaments = Filaments::defaults(nullptr, d->relief.levels);
    d->pluginContext = new PluginCore::PluginContext(this);
    d->jobRegistry = new PluginCore::JobRegistry(this);
    d->progress = new ProgressCenter(nullptr, this);

    auto *relief = new ReliefSessionSettings;
    d->reliefSession = new OptionsSession(kReliefSessionId, tr("Relief mesh"), relief, this);
    auto *stl = new StlOutputSettings;
    stl->setOutputFolder(d->outputFolder);
    stl->setProjectName(d->projectName);
    d->stlSession = new OptionsSession(kStlSessionId, tr("STL files"), stl, this);

    // The relief session edits the host's relief settings.
    connect(relief, &ReliefSessionSettings::changed, this, [this, relief] {
        ReliefSettings s = reliefSettings();
        s.baseMm = relief->baseMm();
        s.layerMm = relief->layerMm();
        s.levels = relief->levels();
        setReliefSettings(s);
    });
}

TintavorHost::~TintavorHost()
{
    // Rebuilds still running refer to this object; let them end first. What they posted is
    // discarded with the object.
    d->latestRequest.fetch_add(1);
    QList<QFuture<void>> pending;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        pending = d->rebuilds;
    }
    for (QFuture<void> &f : pending)
        f.waitForFinished();
}

// --- Host settings ------------------------------------------------------------------------

void TintavorHost::setMainWindow(QWidget *window)
{
    d->mainWindow = window;
    d->progress->setDialogParent(window);
}

void TintavorHost::setProjectName(const QString &name)
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->projectName == name)
            return;
        d->projectName = name;
    }
    d->stlSettingsObject()->setProjectName(name);
    emit projectChanged();
}

void TintavorHost::setOutputFolder(const QString &folder)
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->outputFolder == folder)
            return;
        d->outputFolder = folder;
    }
    d->stlSettingsObject()->setOutputFolder(folder);
    emit projectChanged();
}

void TintavorHost::setProjectSizeMm(const QSizeF &sizeMm)
{
    if (!sizeMm.isValid() || !std::isfinite(sizeMm.width()) || !std::isfinite(sizeMm.height()))
        return;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->sizeMm == sizeMm)
            return;
        d->sizeMm = sizeMm;
    }
    emit projectChanged();
}

void TintavorHost::setBorder(bool enabled, float widthMm, float heightMm)
{
    widthMm = std::isfinite(widthMm) ? std::max(0.0f, widthMm) : 0.0f;
    heightMm = std::isfinite(heightMm) ? std::max(0.0f, heightMm) : 0.0f;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->borderEnabled == enabled && d->borderWidthMm == widthMm
            && d->borderHeightMm == heightMm)
            return;
        d->borderEnabled = enabled;
        d->borderWidthMm = widthMm;
        d->borderHeightMm = heightMm;
    }
    emit projectChanged();
}

void TintavorHost::setReliefSettings(const ReliefSettings &settings)
{
    ReliefSettings s = settings;
    s.baseMm = std::isfinite(s.baseMm) ? qBound(0.01, s.baseMm, 1000.0) : 0.6;
    s.layerMm = std::isfinite(s.layerMm) ? qBound(0.01, s.layerMm, 1000.0) : 0.08;
    s.levels = qBound(1, s.levels, 255);
    QImage image;
    quint64 request = 0;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->relief.baseMm == s.baseMm && d->relief.layerMm == s.layerMm
            && d->relief.levels == s.levels && d->relief.fullResolution == s.fullResolution)
            return;
        d->relief = s;
        // The levels of the loaded image depend on these settings: rebuild them.
        if (!d->image.isNull()) {
            image = d->image;
            d->meshReady = false;
            request = d->latestRequest.fetch_add(1) + 1;
        }
    }
    ReliefSessionSettings *obj = d->reliefSettingsObject();
    obj->setBaseMm(s.baseMm);
    obj->setLayerMm(s.layerMm);
    obj->setLevels(s.levels);
    if (request)
        d->startRebuild(request, image, s);
    emit projectChanged();
}

ReliefSettings TintavorHost::reliefSettings() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->relief;
}

void TintavorHost::setFilaments(const QList<Filament> &filaments)
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->filamentsAreDefault = false;
        if (d->filaments == filaments)
            return;
        d->filaments = filaments;
    }
    emit filamentsChanged();
    emit projectChanged();
}

bool TintavorHost::filamentsAreDefault() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->filamentsAreDefault;
}

void TintavorHost::resetFilaments()
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->filamentsAreDefault = true;
        const QList<Filament> made = Filaments::defaults(
            d->heightMap.get(), d->heightMap ? d->heightMap->settings().levels : d->relief.levels);
        changed = made != d->filaments;
        d->filaments = made;
    }
    if (changed) {
        emit filamentsChanged();
        emit projectChanged();
    }
}

QList<Filament> TintavorHost::filaments() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->filaments;
}

void TintavorHost::setPixmendAdjustments(bool on)
{
    d->pixmend = on;
}

bool TintavorHost::exportRunning() const
{
    return d->exportRunning;
}

bool TintavorHost::batchRunning() const
{
    return d->batchRunning;
}

void TintavorHost::setPlanningEnabled(bool on)
{
    d->planningEnabled = on;
}

bool TintavorHost::planningEnabled() const
{
    return d->planningEnabled;
}

void TintavorHost::setImageEncoding(const QImage &image, const QByteArray &png)
{
    if (image.isNull() || png.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(d->mutex);
    d->encodedSource = image;
    d->encodedPng = png;
}

bool TintavorHost::openImage(const QString &path, const QSizeF &sizeMm, QString *error)
{
    // A folder, a missing file, an image too large for this machine, or a truncated or
    // damaged one is named plainly. Read once: the bytes of a PNG can go into a project file
    // as they are.
    QString reason;
    QImage image;
    QByteArray bytes;
    QByteArray format;
    bool turned = false;
    if (!ImageFiles::read(path, &image, &reason, &bytes, &format, &turned)) {
        setError(error, tr("Cannot read the image %1: %2")
                            .arg(QDir::toNativeSeparators(path), reason));
        return false;
    }
    if (format == "png" && !turned)
        setImageEncoding(image, bytes);
    QSizeF size = sizeMm;
    if (!size.isValid() || size.isEmpty())
        size = d->sizeForPixels(image.size());
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->keptProjectKeys = QJsonObject();
        d->filamentsAreDefault = true; // a new image starts a new project
    }
    setProjectName(QFileInfo(path).completeBaseName());
    loadImage(size, image);
    return true;
}

bool TintavorHost::openProject(const QString &path, QString *error)
{
    QJsonObject doc;
    if (!ProjectFile::readJson(path, doc, error))
        return false;
    const QString shown = QDir::toNativeSeparators(path);
    const QJsonValue format = doc.value(kFormatKey);
    if (!format.isDouble()) {
        setError(error, tr("%1 is not a Tintavor project.").arg(shown));
        return false;
    }
    if (format.toInt() > kFormatVersion) {
        setError(error, tr("%1 was written by a newer Tintavor (project format %2).")
                            .arg(shown)
                            .arg(format.toInt()));
        return false;
    }
    const QJsonObject project = doc.value(kProjectKey).toObject();
    QImage image;
    QString imageProblem;
    if (project.contains(QStringLiteral("image"))
        && !imageFromJson(project.value(QStringLiteral("image")), image, &imageProblem)) {
        setError(error, tr("The image stored in %1 cannot be read: %2.").arg(shown, imageProblem));
        return false;
    }

    // Host settings; a missing or broken value keeps the current one.
    const double detail = project.value(QStringLiteral("detailMm")).toDouble(-1);
    if (detail > 0 && std::isfinite(detail))
        setDetailMm(detail);
    const QJsonObject border = project.value(QStringLiteral("border")).toObject();
    if (!border.isEmpty()) {
        setBorder(border.value(QStringLiteral("enabled")).toBool(borderEnabled()),
                  float(border.value(QStringLiteral("widthMm")).toDouble(borderWidthMm())),
                  float(border.value(QStringLiteral("heightMm")).toDouble(borderHeightMm())));
    }
    const QJsonObject relief = project.value(QStringLiteral("relief")).toObject();
    if (!relief.isEmpty()) {
        ReliefSettings s = reliefSettings();
        s.baseMm = relief.value(QStringLiteral("baseMm")).toDouble(s.baseMm);
        s.layerMm = relief.value(QStringLiteral("layerMm")).toDouble(s.layerMm);
        s.levels = relief.value(QStringLiteral("levels")).toInt(s.levels);
        s.fullResolution =
            relief.value(QStringLiteral("fullResolution")).toBool(s.fullResolution);
        setReliefSettings(s);
    }
    // Filaments: a project from before they existed, or with a list that does not fit its
    // relief, gets the defaults of its image.
    {
        QList<Filament> filaments;
        QString filamentError;
        const bool stored = project.contains(QStringLiteral("filaments"));
        const bool usable = stored
            && Filaments::fromJson(project.value(QStringLiteral("filaments")),
                                   reliefSettings().levels, &filaments, &filamentError);
        if (stored && !usable)
            logMessage(tr("Tintavor: the filaments in %1 cannot be used (%2); using the "
                          "defaults.")
                           .arg(shown, filamentError));
        if (usable) {
            setFilaments(filaments);
        } else {
            std::lock_guard<std::mutex> lock(d->mutex);
            d->filamentsAreDefault = true;
        }
    }
    const QString name = project.value(QStringLiteral("name")).toString();
    setProjectName(name.isEmpty() ? QFileInfo(path).completeBaseName() : name);
    // The STL output settings; a project without them keeps the current ones.
    const QJsonObject output = project.value(QStringLiteral("output")).toObject();
    const QString folder = output.value(QStringLiteral("outputFolder")).toString();
    if (!folder.isEmpty())
        setOutputFolder(folder);
    StlOutputSettings *stl = d->stlSettingsObject();
    const QString outputName = output.value(QStringLiteral("projectName")).toString();
    if (!outputName.isEmpty())
        stl->setProjectName(outputName);
    const QJsonValue ownFolder = output.value(QStringLiteral("saveProjectInFolder"));
    if (ownFolder.isBool())
        stl->setSaveProjectInFolder(ownFolder.toBool());
    QSizeF size;
    if (!JsonUtils::fromJson(project.value(QStringLiteral("sizeMm")), size) || !size.isValid()
        || size.isEmpty()) {
        size = d->sizeForPixels(image.size());
    }

    // The plug-ins' blocks: each reads its own, or goes back to its defaults.
    QSet<QString> known = {kFormatKey, kProjectKey};
    for (JsonStateSerializable *state : d->liveStates()) {
        const QString blockName = state->jsonBlockName();
        known.insert(blockName);
        const QJsonValue block = doc.value(blockName);
        if (!block.isObject()) {
            state->restoreDefaults();
            continue;
        }
        QString blockError;
        if (!state->fromJson(block.toObject(), &blockError)) {
            logMessage(tr("Tintavor: the project block %1 could not be read: %2")
                           .arg(blockName, blockError));
        }
    }
    QJsonObject kept;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        if (!known.contains(it.key()))
            kept.insert(it.key(), it.value());
    }
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->keptProjectKeys = kept;
    }

    if (image.isNull()) {
        setProjectSizeMm(size);
        loadImage(size, QImage());
    } else {
        loadImage(size, image);
    }
    return true;
}

void TintavorHost::waitForBackgroundWork()
{
    QList<QFuture<void>> pending;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        pending = d->rebuilds;
    }
    for (QFuture<void> &f : pending)
        f.waitForFinished();
}

bool TintavorHost::waitForMesh(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    const bool ownThread = QThread::currentThread() == thread();
    for (;;) {
        if (currentImage().isNull())
            return false;
        if (isMeshReady() && d->publishedRequest.load() == d->latestRequest.load())
            return true;
        if (timer.elapsed() >= timeoutMs)
            return false;
        if (ownThread)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

QList<QObject *> TintavorHost::registeredStates() const
{
    QList<QObject *> list;
    for (const QPointer<QObject> &p : d->states) {
        if (p)
            list.append(p);
    }
    return list;
}

QList<QPair<QAction *, QString>> TintavorHost::menuActions() const
{
    QList<QPair<QAction *, QString>> list;
    for (const auto &entry : d->actions) {
        if (entry.first)
            list.append({entry.first.data(), entry.second});
    }
    return list;
}

IOptionsSession *TintavorHost::reliefSession() const
{
    return d->reliefSession;
}

IOptionsSession *TintavorHost::outputSession() const
{
    return d->stlSession;
}

// --- PluginHostInterface ----------------------------------------------------------------

void TintavorHost::logMessage(const QString &message)
{
    qCInfo(lcHost).noquote() << message;
    emit logged(message);
}

void TintavorHost::addMenuAction(QAction *action, const QString &group)
{
    if (!action)
        return;
    d->actions.append({action, group});
    emit menuActionAdded(action, group);
}

std::vector<std::vector<int>> TintavorHost::heightGrid() const
{
    const std::shared_ptr<HeightMap> map = heightMap();
    std::vector<std::vector<int>> grid;
    if (!map)
        return grid;
    grid.resize(size_t(map->height()));
    for (int y = 0; y < map->height(); ++y) {
        std::vector<int> &row = grid[size_t(y)];
        row.resize(size_t(map->width()));
        for (int x = 0; x < map->width(); ++x)
            row[size_t(x)] = map->level(x, y);
    }
    return grid;
}

std::shared_ptr<HeightMap> TintavorHost::heightMap() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->heightMap;
}

bool TintavorHost::isMeshReady() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->meshReady;
}

quint64 TintavorHost::currentMeshId() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->meshId;
}

QWidget *TintavorHost::mainWindow() const
{
    return d->mainWindow;
}

float TintavorHost::detailMm() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return float(d->detailMm);
}

float TintavorHost::meshOptionsScalar() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return float(d->relief.baseMm);
}

float TintavorHost::meshBuilderScalar() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return float(d->relief.layerMm);
}

QImage TintavorHost::currentImage() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->image;
}

void TintavorHost::loadImage(const QSizeF &sizeMm, const QImage &image)
{
    ReliefSettings relief;
    quint64 request = 0;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->image = image;
        if (sizeMm.isValid() && std::isfinite(sizeMm.width()) && std::isfinite(sizeMm.height()))
            d->sizeMm = sizeMm;
        d->meshReady = false;
        request = d->latestRequest.fetch_add(1) + 1;
        relief = d->relief;
        if (image.isNull()) {
            // No image, no mesh: the project is empty until the next image.
            d->heightMap.reset();
            d->projectMap.reset();
            d->projectMapSource = QImage();
            d->meshId = 0;
        }
    }
    emit imageLoaded();
    if (image.isNull())
        return;
    if (QThread::currentThread() != thread())
        d->rebuildNow(request, image, relief);
    else
        d->startRebuild(request, image, relief);
}

double TintavorHost::projectHeightMm() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->sizeMm.height();
}

void TintavorHost::setDetailMm(double mm)
{
    if (!(mm > 0) || !std::isfinite(mm))
        return;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->detailMm == mm)
            return;
        d->detailMm = mm;
    }
    emit projectChanged();
}

double TintavorHost::projectWidthMm() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->sizeMm.width();
}

QString TintavorHost::projectName() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->projectName;
}

QString TintavorHost::outputFolder() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->outputFolder;
}

void TintavorHost::setExportRunning(bool running)
{
    if (d->exportRunning.exchange(running) != running)
        emit exportRunningChanged(running);
}

bool TintavorHost::eventSeen(const QString &event) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->events.contains(event);
}

void TintavorHost::resetEvent(const QString &event)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->events.remove(event);
}

bool TintavorHost::saveProject(const QString &path, const QJsonObject &extra)
{
    QString error;
    if (saveProjectFile(path, extra, &error))
        return true;
    logMessage(tr("Tintavor: %1").arg(error));
    return false;
}

bool TintavorHost::saveProjectFile(const QString &path, const QJsonObject &extra,
                                   QString *error)
{
    QJsonObject project;
    QJsonObject kept;
    QByteArray png;
    {
        std::unique_lock<std::mutex> lock(d->mutex);
        project.insert(QStringLiteral("name"), d->projectName);
        project.insert(QStringLiteral("sizeMm"), JsonUtils::toJson(d->sizeMm));
        project.insert(QStringLiteral("detailMm"), d->detailMm);
        QJsonObject border;
        border.insert(QStringLiteral("enabled"), d->borderEnabled);
        border.insert(QStringLiteral("widthMm"), double(d->borderWidthMm));
        border.insert(QStringLiteral("heightMm"), double(d->borderHeightMm));
        project.insert(QStringLiteral("border"), border);
        QJsonObject relief;
        relief.insert(QStringLiteral("baseMm"), d->relief.baseMm);
        relief.insert(QStringLiteral("layerMm"), d->relief.layerMm);
        relief.insert(QStringLiteral("levels"), d->relief.levels);
        relief.insert(QStringLiteral("fullResolution"), d->relief.fullResolution);
        project.insert(QStringLiteral("relief"), relief);
        project.insert(QStringLiteral("filaments"), Filaments::toJson(d->filaments));
        if (!d->image.isNull()) {
            png = d->projectImagePng(lock);
            if (png.isEmpty()) {
                // A project without its image could not be opened again: nothing is written.
                setError(error, tr("Cannot write %1: the image could not be encoded as PNG.")
                                    .arg(QDir::toNativeSeparators(path)));
                return false;
            }
            project.insert(QStringLiteral("image"),
                           imageToJson(QString::fromLatin1(kImageMarker)));
        }
        kept = d->keptProjectKeys;
    }
    // Where the STL output goes, as the user set it for exports of this project.
    const StlOutputSettings *stl = d->stlSettingsObject();
    QJsonObject output;
    output.insert(QStringLiteral("outputFolder"), stl->outputFolder());
    output.insert(QStringLiteral("projectName"), stl->projectName());
    output.insert(QStringLiteral("saveProjectInFolder"), stl->saveProjectInFolder());
    project.insert(QStringLiteral("output"), output);

    QJsonObject doc;
    doc.insert(kFormatKey, kFormatVersion);
    doc.insert(kProjectKey, project);
    for (JsonStateSerializable *state : d->liveStates())
        doc.insert(state->jsonBlockName(), state->toJson());
    // Extras (and keys kept from the opened project) add to the document but never replace
    // the host's data or a plug-in's block.
    QJsonObject extras = kept;
    for (auto it = extra.begin(); it != extra.end(); ++it)
        extras.insert(it.key(), it.value());
    for (auto it = extras.begin(); it != extras.end(); ++it) {
        if (doc.contains(it.key())) {
            logMessage(tr("Tintavor: project key %1 is reserved; extra value ignored.")
                           .arg(it.key()));
            continue;
        }
        doc.insert(it.key(), it.value());
    }

    QByteArray bytes = QJsonDocument(doc).toJson(QJsonDocument::Indented);
    if (!png.isEmpty()) {
        const qsizetype at = bytes.indexOf(kImageMarker);
        if (at >= 0 && bytes.indexOf(kImageMarker, at + 1) < 0) {
            bytes.replace(at, kImageMarker.size(), png.toBase64());
        } else {
            // Some other block holds the marker's text too: the slow way, never a wrong file.
            project.insert(QStringLiteral("image"),
                           imageToJson(QString::fromLatin1(png.toBase64())));
            doc.insert(kProjectKey, project);
            bytes = QJsonDocument(doc).toJson(QJsonDocument::Indented);
        }
    }
    return ProjectFile::writeBytes(path, bytes, error);
}

PluginCore::PluginContext *TintavorHost::pluginContext() const
{
    return d->pluginContext;
}

PluginCore::JobRegistry *TintavorHost::jobRegistry() const
{
    return d->jobRegistry;
}

ProgressCenter *TintavorHost::progressCenter() const
{
    return d->progress;
}

QList<IOptionsSession *> TintavorHost::discoverSessions(const QStringList &capabilityPatterns,
                                                        QObject *owner, QObject *parent,
                                                        PipelineContext *context,
                                                        const QJsonObject &defaults,
                                                        const SessionDiscoveryPolicy &policy)
{
    // The sessions are the host's own and stay so; the caller's owner/parent/context do not
    // take them over.
    Q_UNUSED(owner);
    Q_UNUSED(parent);
    Q_UNUSED(context);

    QList<IOptionsSession *> found;
    for (OptionsSession *session : {d->reliefSession, d->stlSession}) {
        if (policy.excludedIds.contains(session->id()))
            continue;
        const bool matches = std::any_of(capabilityPatterns.begin(), capabilityPatterns.end(),
                                         [session](const QString &pattern) {
                                             return matchesPattern(session->id(), pattern);
                                         });
        if (!matches)
            continue;
        if (policy.applyDefaults && !session->defaultsApplied) {
            session->defaultsApplied = true;
            QObject *settings = session->settingsObject();
            if (settings && defaults.contains(QStringLiteral("save_in_folder"))
                && settings->property("saveProjectInFolder").isValid()) {
                settings->setProperty("saveProjectInFolder",
                                      defaults.value(QStringLiteral("save_in_folder")).toBool());
            }
        }
        if (!policy.preferredSessionId.isEmpty() && session->id() == policy.preferredSessionId)
            found.prepend(session);
        else
            found.append(session);
    }
    return found;
}

QList<LooseJob> TintavorHost::planJobs(const QList<IOptionsSession *> &sessions,
                                       PipelineContext *context, const QString &requester,
                                       QString *error)
{
    Q_UNUSED(context);
    Q_UNUSED(requester);
    if (error)
        error->clear();
    if (!d->planningEnabled)
        return {};

    // Settings of the relief session go into every job; without it the host's own apply.
    const ReliefSettings hostRelief = reliefSettings();
    QJsonObject meshParams;
    meshParams.insert(QStringLiteral("base_mm"), hostRelief.baseMm);
    meshParams.insert(QStringLiteral("layer_mm"), hostRelief.layerMm);
    meshParams.insert(QStringLiteral("levels"), hostRelief.levels);

    QList<IOptionsSession *> outputs;
    for (IOptionsSession *session : sessions) {
        if (!session)
            continue;
        if (session != d->reliefSession && session != d->stlSession) {
            setError(error, tr("Unknown session \"%1\".").arg(session->id()));
            return {};
        }
        if (session == d->reliefSession) {
            const QJsonObject r = session->toJson();
            meshParams.insert(QStringLiteral("base_mm"), r.value(QStringLiteral("baseMm")));
            meshParams.insert(QStringLiteral("layer_mm"), r.value(QStringLiteral("layerMm")));
            meshParams.insert(QStringLiteral("levels"), r.value(QStringLiteral("levels")));
        } else {
            outputs.append(session);
        }
    }

    QList<LooseJob> jobs;
    for (IOptionsSession *session : outputs) {
        const QObject *settings = session->settingsObject();
        const QString folder = settings->property("outputFolder").toString();
        const QString name = settings->property("projectName").toString();
        if (folder.trimmed().isEmpty()) {
            setError(error, tr("Output folder is empty."));
            return {};
        }
        if (name.trimmed().isEmpty()) {
            setError(error, tr("Project name is empty."));
            return {};
        }
        if (!isUsableFileName(name)) {
            setError(error, tr("Project name \"%1\" cannot be used as a file name "
                               "(no '/', '\\', \".\" or \"..\").")
                                .arg(name));
            return {};
        }
        LooseJob job;
        job.name = kStlJob;
        job.sessionId = session->id();
        job.capability = session->id();
        job.params = meshParams;
        job.params.insert(QStringLiteral("output_folder"), folder);
        job.params.insert(QStringLiteral("project_name"), name);
        jobs.append(job);
    }
    return jobs;
}

namespace {

// The 3MF of one mesh job: path from "output_file_3mf" (else beside the STL), bed, layer
// heights, pause and colour changes from the job's keys.
bool writeThreeMfJob(const QJsonObject &params, const QString &outputFile,
                     const libMesh::Mesh &mesh, QString *error)
{
    const QString base = params.value(QStringLiteral("output_file_3mf")).toString(outputFile);
    ThreeMf::PrintSetup setup;
    const QJsonArray bed = params.value(QStringLiteral("bed_mm")).toArray();
    if (bed.size() == 2 && bed[0].toDouble() > 0 && bed[1].toDouble() > 0)
        setup.bedMm = QSizeF(bed[0].toDouble(), bed[1].toDouble());
    setup.layerMm = std::max(0.0, params.value(QStringLiteral("layer_height")).toDouble());
    setup.firstLayerMm =
        std::max(0.0, params.value(QStringLiteral("first_layer_height")).toDouble());
    setup.pause = params.value(QStringLiteral("pause")).toBool();
    QList<ThreeMf::ColourChange> changes;
    for (const QJsonValue &v : params.value(QStringLiteral("colour_changes")).toArray()) {
        const QJsonObject o = v.toObject();
        const double z = o.value(QStringLiteral("z")).toDouble(-1);
        const QString color = o.value(QStringLiteral("color")).toString();
        if (!(z > 0) || !Filaments::isColor(color)) {
            setError(error, TintavorHost::tr("The job has an unusable colour change."));
            return false;
        }
        changes.append({z, color.toUpper(), o.value(QStringLiteral("name")).toString()});
    }
    const QString path = base + QStringLiteral(".3mf");
    QString writeError;
    if (!ThreeMf::writePart(path, {&mesh.vertices, &mesh.indices}, QFileInfo(base).fileName(),
                            changes, setup, &writeError)) {
        setError(error, TintavorHost::tr("Could not write %1: %2")
                            .arg(QDir::toNativeSeparators(path), writeError));
        return false;
    }
    return true;
}

} // namespace

bool TintavorHost::runPlan(const QList<LooseJob> &jobs, PipelineContext *context,
                           QString *error)
{
    for (const LooseJob &job : jobs) {
        if (job.name != kStlJob) {
            setError(error, tr("Unknown job \"%1\".").arg(job.name));
            return false;
        }
        PipelineContext *ctx = job.context ? job.context.get() : context;
        const std::shared_ptr<HeightMap> map = ctx ? ctx->heightmap() : nullptr;
        if (!map || map->width() <= 0 || map->height() <= 0) {
            setError(error, tr("No height map to build the mesh from."));
            return false;
        }
        const QString outputFile = job.params.value(QStringLiteral("output_file")).toString();
        if (outputFile.isEmpty()) {
            setError(error, tr("The job has no output file."));
            return false;
        }

        float detail = 0;
        QSizeF sizeMm;
        bool border = false;
        float borderWidth = 0;
        float borderHeight = 0;
        ReliefSettings relief;
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            detail = float(d->detailMm);
            sizeMm = d->sizeMm;
            border = d->borderEnabled;
            borderWidth = d->borderWidthMm;
            borderHeight = d->borderHeightMm;
            relief = d->relief;
        }
        const float baseMm = float(job.params.value(QStringLiteral("base_mm"))
                                       .toDouble(relief.baseMm));
        const float layerMm = float(job.params.value(QStringLiteral("layer_mm"))
                                        .toDouble(relief.layerMm));
        const float xOffset = float(job.params.value(QStringLiteral("x_offset")).toDouble(0));
        const float yOffset = float(job.params.value(QStringLiteral("y_offset")).toDouble(0));
        const int edges = job.params.value(QStringLiteral("border_edges")).toInt(0) & 15;

        MeshBuilder::Options options;
        options.optionsScalar = baseMm;
        // The host's own pipeline may use the whole machine (the mesh is the same on any
        // number of threads).
        options.threads = std::max<int64_t>(options.threads, QThread::idealThreadCount());
        // Bevels toward neighbouring tiles, when the plug-in put them on the context
        // (left, right, below, above, in pixels).
        const QVariantList insets = ctx ? ctx->property("bevelInsets").toList() : QVariantList();
        if (insets.size() == 4) {
            options.insetLeft = insets[0].toFloat();
            options.insetRight = insets[1].toFloat();
            options.insetBelow = insets[2].toFloat();
            options.insetAbove = insets[3].toFloat();
        }
        const std::shared_ptr<DualHeightMap> dual = map->getDualHeightMapForLayer(0);
        // The mesh spans the size the image was loaded at, whatever the detail says: a tile
        // loaded at 250 x 333 mm prints at 250 x 333 mm.
        const float scaleX = meshScale(sizeMm.width(), dual->xCount, detail);
        const float scaleY = meshScale(sizeMm.height(), dual->yCount, detail);
        const MeshBuilder builder(dual, xOffset, yOffset, scaleX, scaleY, layerMm, options);
        libMesh::Mesh mesh = builder.generateMesh();
        if (border && edges != 0) {
            mesh.append(libMesh::BorderMeshUtil::generateRectPartial(
                scaleX * float(dual->xCount - 1), scaleY * float(dual->yCount - 1), borderWidth,
                borderHeight, uint8_t(edges), xOffset, yOffset));
        }
        // Print files: the STL unless the plan asks only for others, and a 3MF package when
        // asked for, with the colour changes and slicer settings the plan gives.
        const QJsonArray formats = job.params.value(QStringLiteral("output_formats")).toArray();
        const bool stl = formats.isEmpty() || formats.contains(QStringLiteral("stl"));
        const bool threeMf = formats.contains(QStringLiteral("3mf"));
        if (stl) {
            const QString path = outputFile + QStringLiteral(".stl");
            QString writeError;
            if (!writeBinarySTL(path, mesh.vertices, mesh.indices, &writeError)) {
                setError(error, tr("Could not write %1: %2")
                                    .arg(QDir::toNativeSeparators(path), writeError));
                return false;
            }
        }
        if (threeMf && !writeThreeMfJob(job.params, outputFile, mesh, error))
            return false;

        // Levels are absolute here, so a tile never raises the level the run already has.
        if (ctx) {
            const QVariant incoming = ctx->property("globalMaxLevel");
            int level = map->maxLevel();
            if (incoming.isValid())
                level = std::max(level, incoming.toInt());
            ctx->setProperty("globalMaxLevel", level);
        }
    }
    return true;
}

bool TintavorHost::borderEnabled() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->borderEnabled;
}

float TintavorHost::borderWidthMm() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->borderWidthMm;
}

float TintavorHost::borderHeightMm() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->borderHeightMm;
}

bool TintavorHost::tileModeEnabled() const
{
    return d->tileMode;
}

void TintavorHost::setTileModeEnabled(bool enabled)
{
    d->tileMode = enabled;
}

bool TintavorHost::hasPixmendAdjustments() const
{
    return d->pixmend;
}

void TintavorHost::setBatchRunning(bool running)
{
    d->batchRunning = running;
}

void TintavorHost::reportExport(const QVariantMap &summary)
{
    logMessage(tr("Export %1: %2 of %3 tiles written, %4 skipped, %5 failed.")
                   .arg(summary.value(QStringLiteral("status")).toString())
                   .arg(summary.value(QStringLiteral("written")).toInt())
                   .arg(summary.value(QStringLiteral("tiles")).toInt())
                   .arg(summary.value(QStringLiteral("skipped")).toInt())
                   .arg(summary.value(QStringLiteral("failed")).toInt()));
    emit exportReported(summary);
}

void TintavorHost::registerProjectJsonState(QObject *state)
{
    if (!state)
        return;
    if (!dynamic_cast<JsonStateSerializable *>(state)) {
        logMessage(tr("Tintavor: %1 does not implement JsonStateSerializable; not registered.")
                       .arg(QString::fromLatin1(state->metaObject()->className())));
        return;
    }
    if (d->states.contains(state))
        return;
    d->states.append(state);
}
