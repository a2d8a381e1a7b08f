#pragma once

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>

class MultiWaitDialog;
class QWidget;

/// The host's one place for long-running work: a multi-row wait dialog, one row per job.
class ProgressCenter : public QObject
{
    Q_OBJECT
public:
    explicit ProgressCenter(QWidget *dialogParent = nullptr, QObject *parent = nullptr);
    ~ProgressCenter() override;

    /// Makes `dialog` point to a live dialog. Callable from any thread: the dialog is always
    /// created in the application's thread (a blocking hand-over from other threads). Without
    /// a QApplication (headless use) there is no dialog and `dialog` stays null.
    void ensureDialog();
    MultiWaitDialog *waitDialog() const;
    /// The window the dialog is created on (the host's main window); a dialog that exists
    /// already is moved there.
    void setDialogParent(QWidget *parent);

    /// Shows `future` as the row `key` titled `title`; callable from any thread.
    template<typename T>
    void attachRow(const QString &key, const QString &title, const QFuture<T> &future);

    /// Shows a line of detail under the row `key` (e.g. which item is being worked on); an
    /// empty text hides it. Callable from any thread; nothing without a dialog or that row.
    /// Invokable by name, for plug-ins that also run in hosts without it.
    Q_INVOKABLE void setRowDetail(const QString &key, const QString &text);

    /// Waits for `future` and returns its result; keeps the GUI responsive on the GUI thread.
    template<typename T>
    T waitGuiSafe(QFuture<T> &future);

    QPointer<MultiWaitDialog> dialog;

private:
    QPointer<QWidget> m_dialogParent;
};

// The template bodies are the plug-in's (export/ProgressTemplates.h); include that header to
// use them.
