#pragma once

#include <QList>
#include <QVariant>
#include <QWidget>

class IOptionsSession;
class QFormLayout;
class QVBoxLayout;

/// Lists option sessions with a check box each and editors for their settings.
class CapabilityPanelWidget : public QWidget
{
    Q_OBJECT
public:
    explicit CapabilityPanelWidget(QWidget *parent = nullptr);
    ~CapabilityPanelWidget() override;

    void setSessions(const QList<IOptionsSession *> &sessions);
    QList<IOptionsSession *> sessions() const;
    /// The sessions whose check box is on, in list order.
    QList<IOptionsSession *> activeSessions() const;
    void setSessionActive(IOptionsSession *session, bool active);

signals:
    void activeSessionsChanged();
    /// A setting of one of the sessions was edited.
    void settingsEdited();

private:
    struct Entry;
    void rebuild();
    /// One editor per writable property of `settings`: text -> line edit ("outputFolder"
    /// with a Browse... button), bool -> check box, int/double -> spin box.
    void addEditors(QObject *settings, QFormLayout *form);
    /// Writes one setting and returns the value the settings object kept.
    QVariant writeSetting(QObject *settings, const char *name, const QVariant &value);

    QList<IOptionsSession *> m_sessions;
    QList<Entry *> m_entries;
    QVBoxLayout *m_layout = nullptr;
};
