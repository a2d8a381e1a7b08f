#include "runtime/TintavorHostPrivate.h"

using namespace TintavorHostDetail;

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

QVariantList TintavorHost::projectFilaments() const
{
    return Filaments::toJson(filaments()).toVariantList();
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
