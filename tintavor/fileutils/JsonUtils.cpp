/*
 * Converts a QSizeF to and from a JSON object with numeric width and height. fromJson returns
 * false and leaves `size` untouched unless both values are finite doubles.
 */
#include "host/JsonUtils.h"

#include <cmath>

namespace JsonUtils {

QJsonValue toJson(const QSizeF &size)
{
    QJsonObject o;
    o.insert(QStringLiteral("width"), size.width());
    o.insert(QStringLiteral("height"), size.height());
    return o;
}

// Returns the name exactly as given.
QString keyFor(const QString &name)
{
    return name;
}

bool fromJson(const QJsonValue &value, QSizeF &size)
{
    if (!value.isObject())
        return false;
    const QJsonObject o = value.toObject();
    const QJsonValue w = o.value(QStringLiteral("width"));
    const QJsonValue h = o.value(QStringLiteral("height"));
    if (!w.isDouble() || !h.isDouble())
        return false;
    const double wd = w.toDouble();
    const double hd = h.toDouble();
    // NaN or infinite values are refused, so `size` keeps its earlier value.
    if (!std::isfinite(wd) || !std::isfinite(hd))
        return false;
    size = QSizeF(wd, hd);
    return true;
}

} // namespace JsonUtils
