#pragma once

#include <QMessageBox>

#include <memory>

#include "export/ExportRoutine.h"

class QWidget;

/// The questions the export command asks about an unfinished set.
namespace ExportQuestions {

/// After an export that was cancelled or failed (the folder is unchanged): keep the finished
/// tiles ("keepPartialButton"), keep them and make the missing ones now ("resumeButton"), or
/// leave the folder as it was ("discardButton", the default and Escape).
std::unique_ptr<QMessageBox> incompleteBox(QWidget *parent,
                                           const ExportRoutine::IncompleteExport &what);

/// The choice the user made in an incompleteBox() that has been closed.
ExportRoutine::IncompleteChoice choiceOf(const QMessageBox &box);

/// Before an export into a folder that holds `finished` of the `total` tiles of the same
/// settings: make only the missing ones ("resumeButton", the default) or start over.
std::unique_ptr<QMessageBox> resumeBox(QWidget *parent, int finished, int total);

} // namespace ExportQuestions
