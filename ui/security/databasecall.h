#pragma once

// Calls on the project database from the views. The database object lives
// in its own thread; the views never touch it directly.

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace SecurityViews {

// Runs work() in the thread of database and hands its result to done() in
// the main thread, provided receiver still exists then. Nothing runs when
// database is gone first. The result is routed through the application
// object, which outlives both, so that no thread ever posts to a receiver
// that may just have been deleted.
template<typename Work, typename Done>
void callInDatabaseThread(QObject *database, QObject *receiver, Work work, Done done)
{
    if (!database)
        return;
    QPointer<QObject> guard(receiver);
    QMetaObject::invokeMethod(
        database,
        [work, done, guard] {
            auto result = work();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [result, done, guard] {
                    if (guard)
                        done(result);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

} // namespace SecurityViews
