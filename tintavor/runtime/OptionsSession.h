#pragma once

#include <QObject>
#include <QPointer>

#include "host/IOptionsSession.h"

/// One of the host's option sessions: a capability id, a display name and a settings object
/// (owned) whose Qt properties are the options.
class OptionsSession final : public QObject, public IOptionsSession
{
    Q_OBJECT
public:
    OptionsSession(const QString &id, const QString &displayName, QObject *settings,
                   QObject *parent = nullptr);
    ~OptionsSession() override;

    QString id() const override { return m_id; }
    QString displayName() const override { return m_displayName; }
    QObject *settingsObject() const override { return m_settings; }
    /// The settings' properties as {"<property name>": value}.
    QJsonObject toJson() const override;

    /// Whether the caller's defaults were applied once already (they are applied on the first
    /// discovery only, so that a user's later choice sticks).
    bool defaultsApplied = false;

private:
    QString m_id;
    QString m_displayName;
    QPointer<QObject> m_settings;
};
