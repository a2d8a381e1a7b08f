/*
 * Builds the two message boxes the export command shows about an unfinished tile set, and reads
 * back the user's choice. Each button gets an object name. choiceOf() maps the clicked button's
 * name to an IncompleteChoice, and a caller can also find a button by name with findChild. The
 * boxes are returned unexecuted and owned by the caller, who runs exec() before reading the
 * choice.
 */
#include "plugin/ExportQuestions.h"

#include <QCoreApplication>
#include <QDir>
#include <QPushButton>

namespace ExportQuestions {

namespace {

// Translates in the "GrandloomPlugin" context, the same one GrandloomPlugin's own tr() uses, so
// these texts share its translations.
QString tr(const char *text)
{
    return QCoreApplication::translate("GrandloomPlugin", text);
}

} // namespace

std::unique_ptr<QMessageBox> incompleteBox(QWidget *parent,
                                           const ExportRoutine::IncompleteExport &what)
{
    auto box = std::make_unique<QMessageBox>(
        QMessageBox::Warning, what.cancelled ? tr("Export Cancelled") : tr("Export Failed"),
        what.what + QLatin1Char(' ')
            + tr("Nothing in %1 was changed.").arg(QDir::toNativeSeparators(what.outputFolder)),
        QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("incompleteExportBox"));
    box->setInformativeText(
        tr("Keep the finished tiles to replace the folder's set with them (the diagram marks "
           "the missing ones), or resume to keep them and make the missing tiles now."));
    // Keep and resume both take AcceptRole, so choiceOf() tells them apart by object name rather
    // than by role.
    QPushButton *keep = box->addButton(tr("&Keep the %1 finished tiles").arg(what.finished),
                                       QMessageBox::AcceptRole);
    keep->setObjectName(QStringLiteral("keepPartialButton"));
    QPushButton *resume = box->addButton(tr("&Resume"), QMessageBox::AcceptRole);
    resume->setObjectName(QStringLiteral("resumeButton"));
    QPushButton *discard =
        box->addButton(tr("&Leave the folder as it was"), QMessageBox::RejectRole);
    discard->setObjectName(QStringLiteral("discardButton"));
    // Enter and Escape both pick the choice that leaves the folder unchanged.
    box->setDefaultButton(discard);
    box->setEscapeButton(discard);
    return box;
}

ExportRoutine::IncompleteChoice choiceOf(const QMessageBox &box)
{
    // A box closed without a button (clickedButton() null), or with any unnamed button, falls
    // through to Discard.
    const QAbstractButton *clicked = box.clickedButton();
    const QString name = clicked ? clicked->objectName() : QString();
    if (name == QLatin1String("keepPartialButton"))
        return ExportRoutine::IncompleteChoice::Keep;
    if (name == QLatin1String("resumeButton"))
        return ExportRoutine::IncompleteChoice::KeepAndResume;
    return ExportRoutine::IncompleteChoice::Discard;
}

std::unique_ptr<QMessageBox> resumeBox(QWidget *parent, int finished, int total)
{
    auto box = std::make_unique<QMessageBox>(
        QMessageBox::Question, tr("Resume the Export?"),
        tr("The output folder holds %1 of the %2 tiles of an earlier export with these "
           "settings.")
            .arg(finished)
            .arg(total),
        QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("resumeQuestionBox"));
    // For example, 12 finished of 20 total labels the button "Resume: Make the 8 Missing Tiles".
    QPushButton *resume = box->addButton(
        tr("&Resume: Make the %1 Missing Tiles").arg(total - finished), QMessageBox::AcceptRole);
    resume->setObjectName(QStringLiteral("resumeButton"));
    QPushButton *over = box->addButton(tr("&Start Over"), QMessageBox::RejectRole);
    over->setObjectName(QStringLiteral("startOverButton"));
    box->setDefaultButton(resume);
    box->setEscapeButton(over);
    return box;
}

} // namespace ExportQuestions
