#include "runtime/TintavorHostPrivate.h"

using namespace TintavorHostDetail;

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
    const auto ready = [this] {
        return !currentImage().isNull() && isMeshReady()
            && d->publishedRequest.load() == d->latestRequest.load();
    };
    if (currentImage().isNull())
        return false;
    if (ready())
        return true;
    // The mesh is published with meshReady(), from the pool or through this object's thread;
    // a local event loop keeps this thread's events (and with them the publishing) going
    // until then, without polling.
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &TintavorHost::meshReady, &loop, [&loop, ready] {
        if (ready())
            loop.quit();
    });
    connect(this, &TintavorHost::projectChanged, &loop, [this, &loop] {
        if (currentImage().isNull())
            loop.quit();
    });
    // Published between the first look and the connections: nothing more to wait for.
    if (ready())
        return true;
    timeout.start(std::max(0, timeoutMs));
    loop.exec();
    return ready();
}
