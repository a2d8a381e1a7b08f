#pragma once

#include <QJsonObject>
#include <QString>

class QObject;

/// One configured generator of the host (mesh settings, STL output, ...). Its settings object
/// carries the options as Qt properties.
class IOptionsSession
{
public:
    virtual ~IOptionsSession() = default;
    /// Capability id, e.g. "mesh.relief" or "output.stl".
    virtual QString id() const = 0;
    virtual QString displayName() const = 0;
    virtual QObject *settingsObject() const = 0;
    virtual QJsonObject toJson() const = 0;
};
