#pragma once

// Bodies of the future-typed operations of the host's progress dialogs. Include this header
// (instead of only host/ProgressCenter.h) wherever attachRow, addFuture or waitGuiSafe is used.

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFuture>
#include <QFutureInterface>
#include <QFutureWatcher>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>
#include <type_traits>

#include "host/MultiWaitDialog.h"
#include "host/ProgressCenter.h"

namespace ProgressDetail {

/// The row's watcher for a future of any result type. Rows keep a QFutureWatcher<bool>; for
/// another type it watches a stand-in future that follows the real one (progress, finish) and
/// passes a cancel request back to it, so the row code and its Cancel button do not care
/// about the type. `bind` gives the watcher its future once the caller has connected it.
template<typename T>
QFutureWatcher<bool> *makeRowWatcher(const QFuture<T> &future, QObject *parent,
                                     std::function<void()> *bind)
{
    auto *watcher = new QFutureWatcher<bool>(parent);
    if constexpr (std::is_same_v<T, bool>) {
        *bind = [watcher, future] { watcher->setFuture(future); };
    } else {
        auto proxy = std::make_shared<QFutureInterface<bool>>();
        proxy->reportStarted();
        auto *typed = new QFutureWatcher<T>(watcher);
        QObject::connect(typed, &QFutureWatcherBase::progressRangeChanged, watcher,
                         [proxy](int minimum, int maximum) {
                             proxy->setProgressRange(minimum, maximum);
                         });
        QObject::connect(typed, &QFutureWatcherBase::progressValueChanged, watcher,
                         [proxy](int value) { proxy->setProgressValue(value); });
        QObject::connect(typed, &QFutureWatcherBase::finished, watcher,
                         [proxy] { proxy->reportFinished(); });
        QObject::connect(watcher, &QFutureWatcherBase::canceled, typed,
                         [typed] { typed->cancel(); });
        *bind = [watcher, typed, proxy, future] {
            watcher->setFuture(proxy->future());
            typed->setFuture(future);
        };
    }
    return watcher;
}

/// Waits for `future`; on the application's thread the event loop keeps running (so the host
/// can rebuild meshes and repaint while a worker polls it) and the wait ends as soon as the
/// future finishes, woken by its watcher rather than found by a periodic look; elsewhere it
/// simply blocks.
template<typename T>
void waitKeepingGuiAlive(QFuture<T> &future)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        future.waitForFinished();
        return;
    }
    if (future.isFinished())
        return;
    QEventLoop loop;
    QFutureWatcher<T> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    // The watcher reports a future that finished before setFuture() as finished, too.
    if (!future.isFinished())
        loop.exec();
}

/// Shows `text` under the progress row `key` through the host's invokable
/// "setRowDetail(QString,QString)"; a progress centre without it keeps the row's plain title.
/// Callable from any thread, as the host's operation is.
inline void showRowDetail(ProgressCenter *progress, const QString &key, const QString &text)
{
    if (!progress
        || progress->metaObject()->indexOfMethod("setRowDetail(QString,QString)") < 0)
        return;
    QMetaObject::invokeMethod(progress, "setRowDetail", Qt::DirectConnection,
                              Q_ARG(QString, key), Q_ARG(QString, text));
}

} // namespace ProgressDetail

template<typename T>
void MultiWaitDialog::addFuture(const QString &key, const QString &title,
                                const QFuture<T> &future)
{
    ensureRowWidgets(key, title);
    Row &row = rows[key];
    removeWatcher(row);
    resetRowVisuals(row);

    std::function<void()> bindFuture;
    QFutureWatcher<bool> *watcher = ProgressDetail::makeRowWatcher(future, this, &bindFuture);
    row.watcher = watcher;

    if (QProgressBar *bar = row.bar) {
        connect(watcher, &QFutureWatcherBase::progressRangeChanged, bar, &QProgressBar::setRange);
        connect(watcher, &QFutureWatcherBase::progressValueChanged, bar, &QProgressBar::setValue);
    }
    connect(watcher, &QFutureWatcherBase::finished, this, [this, key] {
        const auto it = rows.find(key);
        if (it == rows.end())
            return;
        // Full bar whatever the last reported progress was.
        if (it->bar) {
            it->bar->setRange(0, 1);
            it->bar->setValue(1);
        }
        it->runState = 0;
        tryCloseIfDone();
    });

    // After the connections, so progress already made and an already finished future arrive.
    bindFuture();

    QTimer::singleShot(0, this, [this] { relayoutAndResize(); });
}

template<typename T>
void ProgressCenter::attachRow(const QString &key, const QString &title, const QFuture<T> &future)
{
    ensureDialog();

    QPointer<ProgressCenter> self(this);
    auto task = [self, key, title, future] {
        if (!self || !self->dialog)
            return; // headless, or the dialog went away: nothing to show
        MultiWaitDialog *dlg = self->dialog;
        dlg->addFuture(key, title, future);
        if (!dlg->isVisible()) {
            dlg->show();
            dlg->raise();
            dlg->activateWindow();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        QCoreApplication::processEvents();
    };

    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        task();
    else
        QMetaObject::invokeMethod(app, task, Qt::BlockingQueuedConnection);
}

template<typename T>
T ProgressCenter::waitGuiSafe(QFuture<T> &future)
{
    ProgressDetail::waitKeepingGuiAlive(future);
    if constexpr (std::is_void_v<T>) {
        return;
    } else {
        // A future cancelled before its work reported anything has no result.
        if (future.resultCount() == 0)
            return T{};
        return future.result();
    }
}
