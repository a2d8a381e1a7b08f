#include "host/ProgressCenter.h"

#include "host/MultiWaitDialog.h"

#include <QApplication>
#include <QThread>
#include <QWidget>

ProgressCenter::ProgressCenter(QWidget *dialogParent, QObject *parent)
    : QObject(parent)
    , m_dialogParent(dialogParent)
{
}

ProgressCenter::~ProgressCenter()
{
    // A dialog without a parent window is ours alone.
    if (dialog && !dialog->parent())
        delete dialog.data();
}

void ProgressCenter::ensureDialog()
{
    if (dialog)
        return;
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app)
        return; // headless: no widgets possible
    if (QThread::currentThread() != app->thread()) {
        // Widgets belong to the application's thread; the caller waits until it exists.
        QMetaObject::invokeMethod(
            this, [this] { ensureDialog(); }, Qt::BlockingQueuedConnection);
        return;
    }
    dialog = new MultiWaitDialog(m_dialogParent);
}

void ProgressCenter::setRowDetail(const QString &key, const QString &text)
{
    // `dialog` is read on the GUI thread only, where ensureDialog() sets it: the worker that
    // calls this never touches it. Queued also on the GUI thread: the worker's calls arrive
    // in order after the row exists.
    QMetaObject::invokeMethod(
        this,
        [this, key, text] {
            if (dialog)
                dialog->setRowDetail(key, text);
        },
        Qt::QueuedConnection);
}

MultiWaitDialog *ProgressCenter::waitDialog() const
{
    return dialog;
}

void ProgressCenter::setDialogParent(QWidget *parent)
{
    m_dialogParent = parent;
    if (dialog && dialog->parentWidget() != parent)
        dialog->setParent(parent, dialog->windowFlags());
}
