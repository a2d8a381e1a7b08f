#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QSizeF>
#include <QString>

/// JSON helpers of the host's file library. A size is stored as {"width": w, "height": h}.
namespace JsonUtils {

QJsonValue toJson(const QSizeF &size);
/// Key under which a named value is looked up (the name itself).
QString keyFor(const QString &name);
/// Reads a size written by toJson(); false (and `size` untouched) for anything else,
/// including non-finite numbers.
bool fromJson(const QJsonValue &value, QSizeF &size);

/// Looks up keyFor(name) in `object`; false when absent, else the result of fromJson().
template<typename T>
bool get(const QJsonObject &object, const QString &name, T &value)
{
    const QString key = keyFor(name);
    if (!object.contains(key))
        return false;
    return fromJson(object.value(key), value);
}

} // namespace JsonUtils
