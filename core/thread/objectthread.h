#pragma once

// A thread that holds one object. The object is made in the thread (create:
// QtSql ties a connection to the thread that opened it) or moved into it
// (adopt), lives there, and is deleted there when the thread stops; other
// threads reach it through ThreadCall or queued connections only.
//
// The ObjectThread itself lives in the thread that made it (the main
// thread) and is not shared.

#include "core/thread/threadcall.h"

#include <QString>
#include <QThread>

#include <functional>

class ObjectThread {
public:
    explicit ObjectThread(const QString &name);
    // stop()
    ~ObjectThread();
    ObjectThread(const ObjectThread &) = delete;
    ObjectThread &operator=(const ObjectThread &) = delete;

    // Starts the thread (with the inherited priority) and makes the object
    // in it; waits for the construction. Call once.
    template<typename T, typename Make> T *create(Make make)
    {
        start();
        T *object = ThreadCall::wait(m_anchor, [&make] { return static_cast<T *>(make()); });
        m_object = object;
        return object;
    }
    // Moves object (without parent) into the thread; the thread starts with
    // start().
    void adopt(QObject *object);
    void start();

    // Runs beforeDelete on the object in its thread, deletes the object
    // there, ends the thread and waits for it. A stopped thread is not
    // started again; later calls do nothing.
    void stop(const std::function<void(QObject *)> &beforeDelete = {});

    QObject *object() const { return m_object; }
    template<typename T> T *object() const { return static_cast<T *>(m_object); }
    QThread *thread() { return &m_thread; }
    bool isRunning() const { return m_thread.isRunning(); }

private:
    QThread m_thread;
    QObject *m_anchor; // lives in m_thread: where create() runs; null once stopped
    QObject *m_object = nullptr;
};
