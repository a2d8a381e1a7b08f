#pragma once

#include <QJsonObject>
#include <QString>

/// Reading and writing the JSON documents of Tintavor project files (.tvp).
namespace ProjectFile {

/// Writes `document` as indented JSON to `path` through a temporary file that replaces `path`
/// only once it is complete, so a failed write never leaves a truncated project behind; a
/// link at `path` is replaced, not written through.
/// False with the reason in `error` (may be null).
bool writeJson(const QString &path, const QJsonObject &document, QString *error);

/// Writes `bytes` (a JSON document already serialised) to `path` the same way.
bool writeBytes(const QString &path, const QByteArray &bytes, QString *error);

/// writeBytes() of `bytes` with the `count` bytes at `at` replaced by `binary` in base64, made
/// piece by piece as it is written (an embedded image is never held as text in memory).
bool writeBytesWithBase64(const QString &path, const QByteArray &bytes, qsizetype at,
                          qsizetype count, const QByteArray &binary, QString *error);

/// Reads a JSON object from `path`. False with the reason in `error` (may be null) for a
/// missing, unreadable, oversized or malformed file, or one whose top level is not an object.
bool readJson(const QString &path, QJsonObject &document, QString *error);
/// readJson() that refuses more than `maxBytes` (also from a device or pipe of no known size).
bool readJson(const QString &path, QJsonObject &document, QString *error, qint64 maxBytes);

} // namespace ProjectFile
