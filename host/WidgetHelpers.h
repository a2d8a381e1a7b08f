#pragma once

#include <QList>
#include <QString>

#include <functional>

class QDialog;
class QDialogButtonBox;
class QObject;

/// Small dialog helpers of the host's dialog library.
namespace WidgetHelpers {

/// Keeps OK of `buttons` disabled (with a tool tip saying why) while `projectName` returns an
/// empty text, and accepts `dialog` when OK is pressed with a name available.
void guardOkRequiresProjectName(QDialog *dialog, QDialogButtonBox *buttons,
                                std::function<QString()> projectName);

/// The first non-empty "projectName" property among the settings objects.
QString findOutputProjectNameIn(const QList<QObject *> &settingsObjects);

} // namespace WidgetHelpers
