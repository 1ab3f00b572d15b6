#include "core/thread/objectthread.h"

ObjectThread::ObjectThread(const QString &name)
    : m_anchor(new QObject)
{
    m_thread.setObjectName(name);
    m_anchor->moveToThread(&m_thread);
}

ObjectThread::~ObjectThread()
{
    stop();
    delete m_anchor; // only when the thread never ran
}

void ObjectThread::adopt(QObject *object)
{
    ZD_ASSERT(object && !object->parent() && !m_object, return );
    m_object = object;
    object->moveToThread(&m_thread);
}

void ObjectThread::start()
{
    if (!m_thread.isRunning())
        m_thread.start(QThread::InheritPriority);
}

void ObjectThread::stop(const std::function<void(QObject *)> &beforeDelete)
{
    QObject *object = m_object;
    m_object = nullptr;
    const auto finish = [object, &beforeDelete] {
        if (object && beforeDelete)
            beforeDelete(object);
        delete object;
    };
    if (m_thread.isRunning()) {
        // A long job running there (a log clean-up) stops at its next check
        // instead of holding the stop up.
        m_thread.requestInterruption();
        // The anchor goes in its thread as well, with the object.
        QObject *anchor = m_anchor;
        m_anchor = nullptr;
        ThreadCall::wait(anchor, [&finish, anchor] {
            finish();
            delete anchor;
        });
        m_thread.quit();
        m_thread.wait();
    } else {
        finish(); // never started: nothing ran in it
    }
}
