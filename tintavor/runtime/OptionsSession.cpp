/*
 * Turns a settings object's own Qt properties into JSON for an options session, and makes the
 * session the settings object's parent so both share one lifetime.
 */
#include "OptionsSession.h"

#include <QJsonValue>
#include <QMetaProperty>

OptionsSession::OptionsSession(const QString &id, const QString &displayName,
                               QObject *settings, QObject *parent)
    : QObject(parent)
    , m_id(id)
    , m_displayName(displayName)
    , m_settings(settings)
{
    setObjectName(id);
    if (settings)
        settings->setParent(this);
}

OptionsSession::~OptionsSession() = default;

QJsonObject OptionsSession::toJson() const
{
    QJsonObject json;
    if (!m_settings)
        return json;
    const QMetaObject *meta = m_settings->metaObject();
    // Starting at QObject's property count skips inherited properties such as objectName, so only
    // the subclass's options are written.
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        const QJsonValue value = QJsonValue::fromVariant(property.read(m_settings));
        if (!value.isUndefined())
            json.insert(QString::fromLatin1(property.name()), value);
    }
    return json;
}
