#pragma once

#include <QDialog>
#include <QFuture>
#include <QFutureWatcher>
#include <QMap>
#include <QString>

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

    /// True while at least one row runs.
    bool anyRunning() const;

    QMap<QString, Row> rows;

private:
    QVBoxLayout *m_rowsLayout = nullptr;
};
