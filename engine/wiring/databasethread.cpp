/*
 * Holds one ProjectDatabase in a dedicated thread. Every access goes through run(), which executes
 * work in that thread and waits for it to finish. The destructor frees the database there before
 * stopping the thread.
 */
#include "engine/wiring/databasethread.h"

#include "db/projectdatabase.h"

#include <QThread>

DatabaseThread::DatabaseThread(const QString &name)
    : m_thread(new QThread)
    , m_context(new QObject)
{
    m_thread->setObjectName(name);
    m_context->moveToThread(m_thread);
    m_thread->start(QThread::InheritPriority);
}

DatabaseThread::~DatabaseThread()
{
    // A long clean-up running there stops at its next slice.
    m_thread->requestInterruption();
    // This must come before quit(): a blocking call needs the thread's event loop still running.
    run([this] {
        // Writes what its log queue still holds before the connection goes.
        if (m_db)
            m_db->disconnectDataBase();
        delete m_db;
        m_db = nullptr;
        // With m_context null, any later run() does nothing.
        delete m_context;
        m_context = nullptr;
    });
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

void DatabaseThread::run(const std::function<void()> &work)
{
    if (!m_context)
        return;
    // Called from its own thread, a blocking queued call would wait on itself, so the work runs
    // directly instead.
    if (QThread::currentThread() == m_thread) {
        work();
        return;
    }
    QMetaObject::invokeMethod(m_context, work, Qt::BlockingQueuedConnection);
}

bool DatabaseThread::create(DatabaseType type, const QString &name)
{
    bool valid = false;
    run([&] {
        // A second create() replaces the earlier object.
        delete m_db;
        m_db = new ProjectDatabase(type, name);
        valid = m_db->dbIsValid();
    });
    return valid;
}

bool DatabaseThread::connect(const LoginData &login, bool runCompatibilityCheck)
{
    bool ok = false;
    run([&] {
        // Without a successful create() there is no object, and connect() reports false.
        if (!m_db)
            return;
        m_db->setLoginInfo(login);
        ok = m_db->connectDataBase(false, runCompatibilityCheck);
    });
    return ok;
}
