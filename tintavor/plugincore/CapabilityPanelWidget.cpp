#include "host/CapabilityPanelWidget.h"

#include "host/IOptionsSession.h"

#include <QCheckBox>
#include <QVBoxLayout>

// One row per session: a check box that makes the session active.
struct CapabilityPanelWidget::Entry
{
    IOptionsSession *session = nullptr;
    QCheckBox *check = nullptr;
};

CapabilityPanelWidget::CapabilityPanelWidget(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
}

CapabilityPanelWidget::~CapabilityPanelWidget()
{
    qDeleteAll(m_entries);
}

void CapabilityPanelWidget::setSessions(const QList<IOptionsSession *> &sessions)
{
    m_sessions = sessions;
    rebuild();
    emit activeSessionsChanged();
}

QList<IOptionsSession *> CapabilityPanelWidget::sessions() const
{
    return m_sessions;
}

QList<IOptionsSession *> CapabilityPanelWidget::activeSessions() const
{
    QList<IOptionsSession *> active;
    for (const Entry *e : m_entries) {
        if (e->check && e->check->isChecked())
            active.append(e->session);
    }
    return active;
}

void CapabilityPanelWidget::setSessionActive(IOptionsSession *session, bool active)
{
    for (Entry *e : m_entries) {
        if (e->session == session && e->check)
            e->check->setChecked(active);
    }
}

void CapabilityPanelWidget::rebuild()
{
    for (Entry *e : m_entries)
        delete e->check;
    qDeleteAll(m_entries);
    m_entries.clear();
    for (IOptionsSession *s : m_sessions) {
        if (!s)
            continue;
        auto *e = new Entry;
        e->session = s;
        const QString label = s->displayName().isEmpty() ? s->id() : s->displayName();
        e->check = new QCheckBox(label, this);
        e->check->setObjectName(QStringLiteral("session_") + s->id());
        e->check->setChecked(true);
        connect(e->check, &QCheckBox::toggled, this,
                &CapabilityPanelWidget::activeSessionsChanged);
        m_layout->addWidget(e->check);
        m_entries.append(e);
    }
}
