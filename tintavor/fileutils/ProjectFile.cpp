#include "tintavor/fileutils/ProjectFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

namespace ProjectFile {

namespace {

// Projects embed their image, so they can be large; anything beyond this is not ours.
constexpr qint64 kMaxProjectBytes = qint64(1) << 30;

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

bool writeJson(const QString &path, const QJsonObject &document, QString *error)
{
    return writeBytes(path, QJsonDocument(document).toJson(QJsonDocument::Indented), error);
}

bool writeBytes(const QString &path, const QByteArray &bytes, QString *error)
{
    if (path.isEmpty()) {
        setError(error, QStringLiteral("No project file name given."));
        return false;
    }
    const QFileInfo info(path);
    if (!info.absoluteDir().exists()) {
        setError(error, QStringLiteral("The folder %1 does not exist.")
                            .arg(QDir::toNativeSeparators(info.absolutePath())));
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, QStringLiteral("Cannot write %1: %2")
                            .arg(QDir::toNativeSeparators(path), file.errorString()));
        return false;
    }
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        setError(error, QStringLiteral("Cannot write %1: %2")
                            .arg(QDir::toNativeSeparators(path), file.errorString()));
        file.cancelWriting();
        return false;
    }
    return true;
}

bool readJson(const QString &path, QJsonObject &document, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("Cannot open %1: %2")
                            .arg(QDir::toNativeSeparators(path), file.errorString()));
        return false;
    }
    if (file.size() > kMaxProjectBytes) {
        setError(error, QStringLiteral("%1 is too large to be a project file.")
                            .arg(QDir::toNativeSeparators(path)));
        return false;
    }
    const QByteArray bytes = file.readAll();
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        setError(error, QStringLiteral("%1 is not a valid project file (%2 at byte %3).")
                            .arg(QDir::toNativeSeparators(path), parseError.errorString())
                            .arg(parseError.offset));
        return false;
    }
    if (!doc.isObject()) {
        setError(error, QStringLiteral("%1 is not a valid project file (no JSON object).")
                            .arg(QDir::toNativeSeparators(path)));
        return false;
    }
    document = doc.object();
    return true;
}

} // namespace ProjectFile
