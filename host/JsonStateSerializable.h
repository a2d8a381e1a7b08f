#pragma once

#include <QJsonObject>
#include <QString>

/// A named block of state that the host saves into and restores from its project file.
/// The block is {"version": jsonVersion(), "data": {...}}.
class JsonStateSerializable
{
public:
    virtual ~JsonStateSerializable() = default;

    virtual QString jsonBlockName() const = 0;
    virtual void restoreDefaults() = 0;
    virtual int jsonVersion() const = 0;
    virtual QJsonObject toJson() const = 0;
    virtual bool fromJson(const QJsonObject &obj, QString *errorMsg) = 0;

    /// Reads a project of an older format; the default reads nothing.
    virtual bool fromLegacyProject(const QJsonObject &) { return false; }

    /// The block's "data" object alone.
    virtual QJsonObject toEmbeddedJson() const
    {
        return toJson().value(QStringLiteral("data")).toObject();
    }

    /// Reads a bare "data" object by wrapping it into a block.
    virtual bool fromEmbeddedJson(const QJsonObject &obj, QString *errorMsg)
    {
        QJsonObject block;
        block.insert(QStringLiteral("version"), jsonVersion());
        block.insert(QStringLiteral("data"), obj);
        return fromJson(block, errorMsg);
    }
};
