#include "dialog/OutputGroup.h"

#include "host/CapabilityPanelWidget.h"
#include "host/IOptionsSession.h"
#include "state/ImageTilerState.h"

#include <QCheckBox>
#include <QVBoxLayout>

OutputGroup::OutputGroup(ImageTilerState *tilerState, CapabilityPanelWidget *sessionPanel,
                         QWidget *parent)
    : QGroupBox(parent)
    , state(tilerState)
    , panel(sessionPanel)
{
    setObjectName(QStringLiteral("outputGroup"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(panel);
    // Shown once the host has sessions to offer.
    hide();
    showTitle();
    if (state)
        connect(state, &ImageTilerState::printFilesChanged, this, &OutputGroup::showTitle);
}

void OutputGroup::setSessions(const QList<IOptionsSession *> &sessions)
{
    if (!panel)
        return;
    panel->setSessions(sessions);
    setVisible(!sessions.isEmpty());
    // A panel of the host's may name its session switches "session_<id>"; the output's is
    // not a choice here (without it the files would go elsewhere), so it stays on and hidden.
    for (IOptionsSession *session : sessions) {
        if (!session || !session->id().startsWith(QLatin1String("output")))
            continue;
        const QString name = QStringLiteral("session_") + session->id();
        if (auto *check = panel->findChild<QCheckBox *>(name)) {
            check->setChecked(true);
            check->hide();
        }
    }
}

QString OutputGroup::titleFor(bool stl, bool threeMf)
{
    if (stl && threeMf)
        return tr("Output: STL and 3MF files");
    return threeMf ? tr("Output: 3MF files") : tr("Output: STL files");
}

void OutputGroup::showTitle()
{
    setTitle(state ? titleFor(state->writesStl(), state->writesThreeMf()) : tr("Output"));
}
