/*
 * Loads and saves Tintavor projects. Opening a plain image starts a new project, while opening a
 * project file restores the host settings, filaments, STL output settings and plug-in blocks.
 * Saving writes all of these back as one JSON document. Settings are applied first and loadImage
 * is called last, so the image is loaded only after every setting is in place. Top-level keys that
 * nobody here knows are kept in keptProjectKeys and written again on save, but never over host or
 * plug-in keys.
 */
#include "runtime/TintavorHostPrivate.h"

using namespace TintavorHostDetail;

// Caches ready-made PNG bytes for an image, which the project file can use while encodedSource
// still equals the current image. A null image or empty bytes leave any earlier cache untouched.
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
    // The read also returns the file's raw bytes and format, so a PNG need not be encoded again
    // for a project file.
    if (!ImageFiles::read(path, &image, &reason, &bytes, &format, &turned)) {
        setError(error, tr("Cannot read the image %1: %2")
                            .arg(QDir::toNativeSeparators(path), reason));
        return false;
    }
    // Only PNG bytes read with turned unset are cached as the image's encoding; in any other case
    // the cache is left as it was.
    if (format == "png" && !turned)
        setImageEncoding(image, bytes);
    QSizeF size = sizeMm;
    // A size that is invalid or empty comes from the pixels at the current detail; for example,
    // 1000 x 500 px at 0.2 mm gives 200 x 100 mm.
    if (!size.isValid() || size.isEmpty())
        size = d->sizeForPixels(image.size());
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        // Clearing the kept keys stops unknown keys from a previously opened project being written
        // into the file of this new one.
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
    // The format key must be a number; a version above kFormatVersion is refused before anything
    // is changed.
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
    // The image is optional, and a project without one opens with a null image. A stored image
    // that fails to decode aborts the load before any setting is touched.
    if (project.contains(QStringLiteral("image"))
        && !imageFromJson(project.value(QStringLiteral("image")), image, &imageProblem)) {
        setError(error,
                 tr("The image stored in %1 cannot be read: %2.").arg(shown, imageProblem));
        return false;
    }

    // Host settings; a missing or broken value keeps the current one.
    const double detail = project.value(QStringLiteral("detailMm")).toDouble(-1);
    // A missing or non-numeric value reads as -1 and is skipped, as are NaN and infinity.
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
        // Each relief field read from the file overwrites the current settings, and a missing
        // field keeps its current value.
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
        // The filaments are checked against the levels that were just applied, so the relief must
        // be set before this step.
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
    // An empty name falls back to the file's complete base name; for example, "Garden.v2.tint"
    // gives "Garden.v2".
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
    // Only a stored bool changes this setting; a missing or mistyped value keeps the current one.
    if (ownFolder.isBool())
        stl->setSaveProjectInFolder(ownFolder.toBool());
    QSizeF size;
    // With no stored size and no image, the size comes from a null image and is therefore empty.
    if (!JsonUtils::fromJson(project.value(QStringLiteral("sizeMm")), size) || !size.isValid()
        || size.isEmpty()) {
        size = d->sizeForPixels(image.size());
    }

    // The plug-ins' blocks: each reads its own, or goes back to its defaults.
    QSet<QString> known = {kFormatKey, kProjectKey};
    // Every live plug-in's block name counts as known. A block that is missing or not an object
    // resets that plug-in to its defaults, so settings from the last project do not linger. A
    // block that fails to parse is only logged.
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
    // Any top-level key that is neither a host key nor a plug-in block is kept for the next save.
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        if (!known.contains(it.key()))
            kept.insert(it.key(), it.value());
    }
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->keptProjectKeys = kept;
    }

    if (image.isNull()) {
        // Without an image there are no pixels to size from, so the project size is set directly.
        setProjectSizeMm(size);
        loadImage(size, QImage());
    } else {
        loadImage(size, image);
    }
    return true;
}

bool TintavorHost::saveProjectFile(const QString &path, const QJsonObject &extra,
                                   QString *error)
{
    QJsonObject project;
    QJsonObject kept;
    QByteArray png;
    {
        // A unique_lock is needed because projectImagePng takes the lock by reference.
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
            // Without its image the project could not be reopened, so the save fails before any
            // bytes are written.
            if (png.isEmpty()) {
                // A project without its image could not be opened again: nothing is written.
                setError(error, tr("Cannot write %1: the image could not be encoded as PNG.")
                                    .arg(QDir::toNativeSeparators(path)));
                return false;
            }
            // The image entry carries only the marker text here; the base64 is put in place of it
            // after serialising.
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
        // The splice is used only when the marker occurs exactly once. The writer gets the
        // marker's offset and length together with the PNG bytes.
        if (at >= 0 && bytes.indexOf(kImageMarker, at + 1) < 0) {
            return ProjectFile::writeBytesWithBase64(path, bytes, at, kImageMarker.size(), png,
                                                     error);
        } else {
            // Some other block holds the marker's text too: the slow way, never a wrong file.
            project.insert(QStringLiteral("image"),
                           imageToJson(QString::fromLatin1(png.toBase64())));
            doc.insert(kProjectKey, project);
            bytes = QJsonDocument(doc).toJson(QJsonDocument::Indented);
        }
    }
    // Projects without an image, and the slow path above, are written as plain bytes.
    return ProjectFile::writeBytes(path, bytes, error);
}
