#pragma once

#include <QDialog>
#include <QFuture>
#include <QFutureWatcher>
#include <QMap>
#include <QString>

class QCloseEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

/// A wait dialog with one row (title, progress bar, Cancel) per running job.
class MultiWaitDialog : public QDialog
{
    Q_OBJECT
public:
    struct Row
    {
        QLabel *label = nullptr;
        QPushButton *cancelButton = nullptr;
        QProgressBar *bar = nullptr;
        QFutureWatcher<bool> *watcher = nullptr;
        int runState = 1;  ///< 1 while the row's work runs, 0 once finished
        int reserved1 = 0;
        int reserved2 = 0;
        qint64 startedMs = 0;
        bool cancelRequested = false;
    };

    explicit MultiWaitDialog(QWidget *parent = nullptr);
    ~MultiWaitDialog() override;

    /// (Re)binds the row `key` to `future` (GUI thread).
    template<typename T>
    void addFuture(const QString &key, const QString &title, const QFuture<T> &future);

    void ensureRowWidgets(const QString &key, const QString &title);
    void removeWatcher(Row &row);
    void resetRowVisuals(Row &row);
    void relayoutAndResize();
    void tryCloseIfDone();

    /// A line of detail under the row's bar (hidden while empty); nothing for an unknown key.
    void setRowDetail(const QString &key, const QString &text);
    /// The row's detail text; empty for an unknown key.
    QString rowDetail(const QString &key) const;

    /// True while at least one row runs.
    bool anyRunning() const;
    /// Asks the work of row `key` to stop by cancelling its future (what the row's Cancel
    /// button does); false when there is no such running row.
    bool cancelRow(const QString &key);

    QMap<QString, Row> rows;

protected:
    /// Cancels the running rows, then closes.
    void closeEvent(QCloseEvent *event) override;

public slots:
    /// Ignored while work runs (Escape must not stop a long job by accident).
    void reject() override;

private:
    void dropFinishedRows(const QString &keep);

    QVBoxLayout *m_rowsLayout = nullptr;
};
