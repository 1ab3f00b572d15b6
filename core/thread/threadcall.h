#pragma once

// The one way to run work in the thread of an object that lives in another
// thread:
//
//   ThreadCall::post(target, work)             queued; nothing comes back
//   ThreadCall::then(target, work, ctx, done)  work in target's thread, then
//                                              done(result) in the main thread
//   ThreadCall::call(target, work, ctx, done)  as then, but at once when
//                                              target lives in this thread
//   ThreadCall::wait(target, work)             blocks until work has run
//
// post and then never block, and work queued to one target runs in the order
// it was queued. wait is for the few places where the result is needed at
// once and the target's thread never waits for the caller's (set-up and
// teardown of a thread); everything else continues in done.
//
// A null target has no thread of its own: work (and done) run at once, in
// the caller's thread. Otherwise done always comes later, from the event
// loop, even for a target in the caller's thread. Nothing runs when the
// target is deleted before its turn comes; done is dropped when ctx is gone
// by then.

#include "core/console/softassert.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <type_traits>
#include <utility>

namespace ThreadCall {

namespace detail {

// work, then done with its result, here and now.
template<typename Work, typename Done> void runNow(Work &work, Done &done)
{
    if constexpr (std::is_void_v<decltype(work())>) {
        work();
        done();
    } else {
        done(work());
    }
}

} // namespace detail

template<typename Work> void post(QObject *target, Work work)
{
    if (!target) {
        work();
        return;
    }
    QMetaObject::invokeMethod(target, std::move(work), Qt::QueuedConnection);
}

template<typename Work> auto wait(QObject *target, Work work) -> decltype(work())
{
    using Result = decltype(work());
    if (!target || target->thread() == QThread::currentThread())
        return work();
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(target, std::move(work), Qt::BlockingQueuedConnection);
    } else {
        Result result {};
        QMetaObject::invokeMethod(
            target, [&result, &work] { result = work(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}

// done takes work's result (or nothing for void work). ctx must live in the
// main thread: the result is handed over through the application object,
// which outlives every thread, so that no thread ever posts to a receiver
// that may just have been deleted.
template<typename Work, typename Done>
void then(QObject *target, Work work, QObject *ctx, Done done)
{
    using Result = decltype(work());
    QCoreApplication *app = QCoreApplication::instance();
    ZD_ASSERT(ctx && app && ctx->thread() == app->thread(), return );
    if (!target) {
        detail::runNow(work, done);
        return;
    }
    QPointer<QObject> guard(ctx);
    QMetaObject::invokeMethod(
        target,
        [work = std::move(work), done = std::move(done), guard, app]() mutable {
            if constexpr (std::is_void_v<Result>) {
                work();
                QMetaObject::invokeMethod(
                    app,
                    [done = std::move(done), guard]() mutable {
                        if (guard)
                            done();
                    },
                    Qt::QueuedConnection);
            } else {
                QMetaObject::invokeMethod(
                    app,
                    [result = work(), done = std::move(done), guard]() mutable {
                        if (guard)
                            done(std::move(result));
                    },
                    Qt::QueuedConnection);
            }
        },
        Qt::QueuedConnection);
}

// As then(), except that work and done run at once, like a direct call,
// when target lives in the caller's thread.
template<typename Work, typename Done>
void call(QObject *target, Work work, QObject *ctx, Done done)
{
    if (target && target->thread() == QThread::currentThread()) {
        detail::runNow(work, done);
        return;
    }
    then(target, std::move(work), ctx, std::move(done));
}

} // namespace ThreadCall
