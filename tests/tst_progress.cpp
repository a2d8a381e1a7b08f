#include <QApplication>
#include <QPointer>
#include <QProgressBar>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include "export/ProgressTemplates.h"

namespace {

// A future the test drives by hand.
template<typename T>
struct Manual
{
    QPromise<T> promise;
    QFuture<T> future = promise.future();
    Manual() { promise.start(); }
};

// Lets queued watcher signals arrive.
void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace

class TestProgress : public QObject
{
    Q_OBJECT

private slots:
    void attachFromPoolThreadFollowsProgress();
    void reattachReusesRow();
    void finishedFutureShowsFullBarAtOnce();
    void otherResultTypesShowAndCancel();
    void waitGuiSafeResults();
};

// The worker attaches its own row from the pool while the GUI thread waits; the row then
// follows the progress and shows a full bar once the work ends.
void TestProgress::attachFromPoolThreadFollowsProgress()
{
    ProgressCenter center;
    QMutex step;
    step.lock(); // held by the test until it has looked at the half-way state
    QFuture<bool> future = QtConcurrent::run([&center, &step](QPromise<bool> &promise) {
        center.attachRow(QStringLiteral("mesh.tile"), QStringLiteral("Generate Tiles"),
                         promise.future());
        promise.setProgressRange(0, 4);
        promise.setProgressValue(2);
        step.lock();
        step.unlock();
        promise.addResult(true);
    });

    QTRY_VERIFY(center.dialog && center.dialog->rows.contains("mesh.tile"));
    MultiWaitDialog *dialog = center.dialog;
    QVERIFY(dialog->isVisible());
    QProgressBar *bar = dialog->rows.value("mesh.tile").bar;
    QVERIFY(bar);
    QTRY_COMPARE(bar->maximum(), 4);
    QTRY_COMPARE(bar->value(), 2);
    QCOMPARE(dialog->rows.value("mesh.tile").runState, 1);

    step.unlock();
    QVERIFY(center.waitGuiSafe(future));
    settle();
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 1);
    QCOMPARE(bar->value(), 1);
    QCOMPARE(dialog->rows.value("mesh.tile").runState, 0);
    QVERIFY(!dialog->isVisible());
}

void TestProgress::reattachReusesRow()
{
    ProgressCenter center;
    Manual<bool> first;
    center.attachRow(QStringLiteral("k"), QStringLiteral("One"), first.future);
    QPointer<QFutureWatcher<bool>> oldWatcher = center.dialog->rows.value("k").watcher;
    QVERIFY(oldWatcher);

    Manual<bool> second;
    center.attachRow(QStringLiteral("k"), QStringLiteral("Two"), second.future);
    settle();
    QCOMPARE(center.dialog->rows.size(), 1);
    QVERIFY(!oldWatcher); // disposed of

    // The old future no longer reaches the row; the new one does.
    first.promise.setProgressRange(0, 10);
    first.promise.setProgressValue(9);
    first.promise.finish();
    second.promise.setProgressRange(0, 3);
    second.promise.setProgressValue(1);
    settle();
    QProgressBar *bar = center.dialog->rows.value("k").bar;
    QCOMPARE(bar->maximum(), 3);
    QCOMPARE(bar->value(), 1);
    QCOMPARE(center.dialog->rows.value("k").runState, 1);
    second.promise.finish();
    settle();
    QCOMPARE(center.dialog->rows.value("k").runState, 0);
}

void TestProgress::finishedFutureShowsFullBarAtOnce()
{
    ProgressCenter center;
    Manual<bool> done;
    done.promise.setProgressRange(0, 8);
    done.promise.setProgressValue(3);
    done.promise.addResult(true);
    done.promise.finish();

    center.attachRow(QStringLiteral("k"), QStringLiteral("Done"), done.future);
    settle();
    const MultiWaitDialog::Row row = center.dialog->rows.value("k");
    QCOMPARE(row.bar->maximum(), 1);
    QCOMPARE(row.bar->value(), 1);
    QCOMPARE(row.runState, 0);
    QVERIFY(!center.dialog->isVisible());
}

// A future of another result type drives the row the same way, and the row's Cancel reaches it.
void TestProgress::otherResultTypesShowAndCancel()
{
    ProgressCenter center;
    Manual<int> work;
    center.attachRow(QStringLiteral("k"), QStringLiteral("Numbers"), work.future);
    work.promise.setProgressRange(0, 5);
    work.promise.setProgressValue(4);
    settle();
    QProgressBar *bar = center.dialog->rows.value("k").bar;
    QCOMPARE(bar->maximum(), 5);
    QCOMPARE(bar->value(), 4);

    QVERIFY(center.dialog->cancelRow(QStringLiteral("k")));
    settle();
    QVERIFY(work.future.isCanceled());
    work.promise.finish();
    settle();
    QCOMPARE(center.dialog->rows.value("k").runState, 0);
    QCOMPARE(bar->value(), 1);
}

void TestProgress::waitGuiSafeResults()
{
    ProgressCenter center;

    // Already finished: the result, straight away.
    Manual<bool> done;
    done.promise.addResult(true);
    done.promise.finish();
    QVERIFY(center.waitGuiSafe(done.future));

    // Cancelled before it reported anything: no result, the type's default.
    Manual<bool> cancelled;
    cancelled.future.cancel();
    cancelled.promise.finish();
    QCOMPARE(center.waitGuiSafe(cancelled.future), false);

    // Other types and other threads.
    QFuture<int> answer = QtConcurrent::run([] { return 42; });
    QCOMPARE(center.waitGuiSafe(answer), 42);
    QFuture<int> fromPool = QtConcurrent::run([&center] {
        QFuture<int> inner = QtConcurrent::run([] {
            QThread::msleep(20);
            return 7;
        });
        return center.waitGuiSafe(inner);
    });
    QCOMPARE(center.waitGuiSafe(fromPool), 7);
}

QTEST_MAIN(TestProgress)
#include "tst_progress.moc"
