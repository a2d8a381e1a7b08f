/*
 * Keeps a dialog's OK button enabled only while a caller-supplied provider returns a project name
 * with a non-blank character, and finds such a name among settings objects. The guard polls the
 * provider every 150 ms on a timer owned by the dialog, switching the button's enabled state and
 * tooltip. Its accepted handler accepts the dialog only when a name is present; otherwise it shows
 * the missing-name tip at the button.
 */
#include "host/WidgetHelpers.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>
#include <QVariant>

namespace WidgetHelpers {

namespace {

QString missingNameTip()
{
    return QDialogButtonBox::tr("Enter a project name in the output settings to continue.");
}

bool hasName(const QString &name)
{
    return !name.trimmed().isEmpty();
}

} // namespace

void guardOkRequiresProjectName(QDialog *dialog, QDialogButtonBox *buttons,
                                std::function<QString()> projectName)
{
    if (!dialog || !buttons)
        return;
    QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
    if (!ok)
        return;
    // Shared so the polling lambda and the accepted handler use one stored provider.
    auto provider = std::make_shared<std::function<QString()>>(std::move(projectName));
    // Kept so the button's own tooltip comes back once a name is entered.
    const QString originalTip = ok->toolTip();

    auto refresh = [ok, provider, originalTip] {
        // An empty provider counts as having no name.
        const bool named = *provider && hasName((*provider)());
        // Changes are made only on a difference, so the 150 ms ticks leave an unchanged button
        // alone.
        if (ok->isEnabled() != named)
            ok->setEnabled(named);
        const QString tip = named ? originalTip : missingNameTip();
        if (ok->toolTip() != tip)
            ok->setToolTip(tip);
    };
    refresh();

    // The name lives in controls the helper does not know, so it looks again a few times a
    // second while the dialog is open.
    auto *timer = new QTimer(dialog);
    timer->setObjectName(QStringLiteral("projectNameGuardTimer"));
    timer->setInterval(150);
    // With the button as context, ticks stop reaching refresh once the button is destroyed.
    QObject::connect(timer, &QTimer::timeout, ok, refresh);
    timer->start();

    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog,
                     [dialog, ok, provider, refresh] {
                         if (*provider && hasName((*provider)())) {
                             dialog->accept();
                             return;
                         }
                         refresh();
                         QToolTip::showText(ok->mapToGlobal(ok->rect().center()),
                                            missingNameTip(), ok);
                     });
}

// Null objects are skipped and the first non-blank projectName wins, returned untrimmed: with "  "
// then " Tile", the result is " Tile". If none is found, the result is an empty string.
QString findOutputProjectNameIn(const QList<QObject *> &settingsObjects)
{
    for (const QObject *object : settingsObjects) {
        if (!object)
            continue;
        const QString name = object->property("projectName").toString();
        if (hasName(name))
            return name;
    }
    return QString();
}

} // namespace WidgetHelpers
