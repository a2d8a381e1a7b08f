#pragma once

#include <QList>
#include <QWidget>

class IOptionsSession;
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

    QList<IOptionsSession *> m_sessions;
    QList<Entry *> m_entries;
    QVBoxLayout *m_layout = nullptr;
};
