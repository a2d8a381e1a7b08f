// Linked into the tests of a ThreadSanitizer build only (GRANDLOOM_TSAN).
//
// Qt's libraries are not instrumented: the locks and atomics with which Qt hands work and
// values from one thread to another (a task given to the thread pool, a future's state and
// results, a call queued to the GUI thread's event loop) are invisible to the checker, so
// every value handed over that way would be reported as raced. The Qt functions our code
// calls at those hand-overs are wrapped here: each tells ThreadSanitizer about the ordering
// Qt guarantees and then calls Qt's own function. Nothing else changes, so a race between two
// of our threads that Qt does not order is still reported.
//
//  - A future's state: whatever a thread did before it started, reported progress on,
//    finished or cancelled a future is seen by any thread that then asks the future anything
//    (started, running, finished, cancelled, results, waiting for it). QtConcurrent's tasks
//    report their start before the pool gets them and ask whether they are cancelled first
//    thing, so a task sees what its starter wrote. Whoever frees a future's results last has
//    seen what every other owner did with them.
//  - A function handed to another thread (QMetaObject::invokeMethod) sees what its sender did
//    before; the sender of a blocking call, and whoever destroys the function, see what it
//    did. Events posted and signals sent to the GUI thread (queued signals, a future's
//    watcher) see what the sender did before.

#include <QCoreApplication>
#include <QEvent>
#include <QFutureInterfaceBase>
#include <QMutex>
#include <QObject>

#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

#include <cstdio>
#include <cstdlib>

namespace {

// What was done before an event was posted or a signal sent to the GUI thread.
char toGuiThread;

void *futureState(const void *future)
{
    return &static_cast<const QFutureInterfaceBase *>(future)->mutex();
}

void handOver(const void *future)
{
    __tsan_release(futureState(future));
    __tsan_release(&toGuiThread);
}

void takeOver(const void *future)
{
    __tsan_acquire(futureState(future));
}

template<typename Fn>
Fn qtFunction(const char *symbol)
{
    void *address = dlsym(RTLD_NEXT, symbol);
    if (!address) {
        std::fprintf(stderr, "TSan hand-offs: %s not found in Qt\n", symbol);
        std::abort();
    }
    return reinterpret_cast<Fn>(address);
}

#define QT_REAL(type, symbol) static const auto real = qtFunction<type>(symbol)

// Whatever a thread did before it queued or posted something to the GUI thread is seen there.
class GuiThreadEvents : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *, QEvent *) override
    {
        __tsan_acquire(&toGuiThread);
        return false;
    }
};

// A call handed to another thread (QMetaObject::invokeMethod with a function): wraps the
// caller's call, so that the call sees what the caller did before, and whoever destroys it
// or waits for it (a blocking caller) sees what the call did.
class HandedOverCall : public QtPrivate::QSlotObjectBase
{
public:
    explicit HandedOverCall(QtPrivate::QSlotObjectBase *inner)
        : QSlotObjectBase(&impl)
        , m_inner(inner)
    {
        __tsan_release(this);
    }

private:
    static void impl(int which, QSlotObjectBase *base, QObject *receiver, void **args, bool *ret)
    {
        auto *self = static_cast<HandedOverCall *>(base);
        __tsan_acquire(self);
        switch (which) {
        case Destroy:
            self->m_inner->destroyIfLastRef();
            delete self;
            return;
        case Call:
            self->m_inner->call(receiver, args);
            break;
        case Compare:
            *ret = self->m_inner->compare(args);
            break;
        }
        __tsan_release(self);
    }

    QtPrivate::QSlotObjectBase *m_inner;
};

void installGuiThreadEvents()
{
    QCoreApplication *app = QCoreApplication::instance();
    app->installEventFilter(new GuiThreadEvents(app));
}
Q_COREAPP_STARTUP_FUNCTION(installGuiThreadEvents)

} // namespace

// The wrapped functions, under the names our code links against.
#define HANDOFF(ret, name, symbol, params) extern "C" ret name params __asm__(symbol); \
    extern "C" ret name params

// --- a future's state ---
HANDOFF(void, tsanReportStarted, "_ZN20QFutureInterfaceBase13reportStartedEv", (void *self))
{
    QT_REAL(void (*)(void *), "_ZN20QFutureInterfaceBase13reportStartedEv");
    handOver(self);
    real(self);
}
HANDOFF(void, tsanReportFinished, "_ZN20QFutureInterfaceBase14reportFinishedEv", (void *self))
{
    QT_REAL(void (*)(void *), "_ZN20QFutureInterfaceBase14reportFinishedEv");
    handOver(self);
    real(self);
}
HANDOFF(void, tsanReportCanceled, "_ZN20QFutureInterfaceBase14reportCanceledEv", (void *self))
{
    QT_REAL(void (*)(void *), "_ZN20QFutureInterfaceBase14reportCanceledEv");
    handOver(self);
    real(self);
}
HANDOFF(void, tsanCancel, "_ZN20QFutureInterfaceBase6cancelEv", (void *self))
{
    QT_REAL(void (*)(void *), "_ZN20QFutureInterfaceBase6cancelEv");
    handOver(self);
    real(self);
}
HANDOFF(void, tsanCancelMode, "_ZN20QFutureInterfaceBase6cancelENS_10CancelModeE",
        (void *self, int mode))
{
    QT_REAL(void (*)(void *, int), "_ZN20QFutureInterfaceBase6cancelENS_10CancelModeE");
    handOver(self);
    real(self, mode);
}
HANDOFF(void, tsanResultsReady, "_ZN20QFutureInterfaceBase18reportResultsReadyEii",
        (void *self, int begin, int end))
{
    QT_REAL(void (*)(void *, int, int), "_ZN20QFutureInterfaceBase18reportResultsReadyEii");
    handOver(self);
    real(self, begin, end);
}
HANDOFF(void, tsanProgressValue, "_ZN20QFutureInterfaceBase16setProgressValueEi",
        (void *self, int value))
{
    QT_REAL(void (*)(void *, int), "_ZN20QFutureInterfaceBase16setProgressValueEi");
    handOver(self);
    real(self, value);
}

HANDOFF(bool, tsanIsCanceled, "_ZNK20QFutureInterfaceBase10isCanceledEv", (const void *self))
{
    QT_REAL(bool (*)(const void *), "_ZNK20QFutureInterfaceBase10isCanceledEv");
    const bool result = real(self);
    takeOver(self);
    return result;
}
HANDOFF(bool, tsanIsFinished, "_ZNK20QFutureInterfaceBase10isFinishedEv", (const void *self))
{
    QT_REAL(bool (*)(const void *), "_ZNK20QFutureInterfaceBase10isFinishedEv");
    const bool result = real(self);
    takeOver(self);
    return result;
}
HANDOFF(bool, tsanIsRunning, "_ZNK20QFutureInterfaceBase9isRunningEv", (const void *self))
{
    QT_REAL(bool (*)(const void *), "_ZNK20QFutureInterfaceBase9isRunningEv");
    const bool result = real(self);
    takeOver(self);
    return result;
}
HANDOFF(bool, tsanIsStarted, "_ZNK20QFutureInterfaceBase9isStartedEv", (const void *self))
{
    QT_REAL(bool (*)(const void *), "_ZNK20QFutureInterfaceBase9isStartedEv");
    const bool result = real(self);
    takeOver(self);
    return result;
}
HANDOFF(int, tsanResultCount, "_ZNK20QFutureInterfaceBase11resultCountEv", (const void *self))
{
    QT_REAL(int (*)(const void *), "_ZNK20QFutureInterfaceBase11resultCountEv");
    const int result = real(self);
    takeOver(self);
    return result;
}
HANDOFF(bool, tsanResultReadyAt, "_ZNK20QFutureInterfaceBase15isResultReadyAtEi",
        (const void *self, int index))
{
    QT_REAL(bool (*)(const void *, int), "_ZNK20QFutureInterfaceBase15isResultReadyAtEi");
    const bool result = real(self, index);
    takeOver(self);
    return result;
}
HANDOFF(void, tsanWaitForFinished, "_ZN20QFutureInterfaceBase15waitForFinishedEv", (void *self))
{
    QT_REAL(void (*)(void *), "_ZN20QFutureInterfaceBase15waitForFinishedEv");
    real(self);
    takeOver(self);
}
HANDOFF(void, tsanWaitForResult, "_ZN20QFutureInterfaceBase13waitForResultEi",
        (void *self, int index))
{
    QT_REAL(void (*)(void *, int), "_ZN20QFutureInterfaceBase13waitForResultEi");
    real(self, index);
    takeOver(self);
}
HANDOFF(bool, tsanWaitForNextResult, "_ZN20QFutureInterfaceBase17waitForNextResultEv",
        (void *self))
{
    QT_REAL(bool (*)(void *), "_ZN20QFutureInterfaceBase17waitForNextResultEv");
    const bool result = real(self);
    takeOver(self);
    return result;
}

// The last owner of a future's results frees them: after every other owner let go.
HANDOFF(bool, tsanDerefT, "_ZNK20QFutureInterfaceBase6derefTEv", (const void *self))
{
    QT_REAL(bool (*)(const void *), "_ZNK20QFutureInterfaceBase6derefTEv");
    // An address of its own: letting go of a future orders nothing else.
    char *results = static_cast<char *>(futureState(self)) + 1;
    __tsan_release(results);
    const bool stillOwned = real(self);
    if (!stillOwned)
        __tsan_acquire(results);
    return stillOwned;
}

// --- calls queued to the GUI thread ---
HANDOFF(bool, tsanInvokeMethodImpl,
        "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv",
        (QObject * object, void *slot, int type, void *ret))
{
    QT_REAL(bool (*)(QObject *, void *, int, void *),
            "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    auto *call = new HandedOverCall(static_cast<QtPrivate::QSlotObjectBase *>(slot));
    call->ref(); // Qt drops its own reference before returning
    const bool result = real(object, call, type, ret);
    __tsan_acquire(call);
    call->destroyIfLastRef();
    return result;
}
HANDOFF(void, tsanPostEvent, "_ZN16QCoreApplication9postEventEP7QObjectP6QEventi",
        (QObject * receiver, QEvent *event, int priority))
{
    QT_REAL(void (*)(QObject *, QEvent *, int), "_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    __tsan_release(&toGuiThread);
    real(receiver, event, priority);
}
HANDOFF(void, tsanActivate, "_ZN11QMetaObject8activateEP7QObjectPKS_iPPv",
        (QObject * sender, const void *meta, int index, void **argv))
{
    QT_REAL(void (*)(QObject *, const void *, int, void **),
            "_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
    __tsan_release(&toGuiThread);
    real(sender, meta, index, argv);
}
HANDOFF(void, tsanActivateOffset, "_ZN11QMetaObject8activateEP7QObjectiiPPv",
        (QObject * sender, int offset, int index, void **argv))
{
    QT_REAL(void (*)(QObject *, int, int, void **), "_ZN11QMetaObject8activateEP7QObjectiiPPv");
    __tsan_release(&toGuiThread);
    real(sender, offset, index, argv);
}
