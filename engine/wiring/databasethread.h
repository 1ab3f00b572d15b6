#pragma once

// One ProjectDatabase in a thread of its own. QtSql ties a connection to the
// thread that added it, so the object is constructed, connected and deleted
// inside that thread; every other thread reaches it through queued calls or
// run(), which blocks until the thread has done the work. Calls made through
// run() are therefore serialised with the object's own queued slots.

#include "core/records/logindata.h"

#include <QObject>
#include <QString>

#include <functional>

class ProjectDatabase;
class QThread;

class DatabaseThread {
public:
    explicit DatabaseThread(const QString &name);
    // Deletes the database in its thread, then ends the thread.
    ~DatabaseThread();
    DatabaseThread(const DatabaseThread &) = delete;
    DatabaseThread &operator=(const DatabaseThread &) = delete;

    // Creates the database object in the thread; false when the SQL driver
    // of the type is not usable.
    bool create(DatabaseType type, const QString &name);
    // Applies the login and connects; the compatibility check (schema
    // creation and migration) runs only where asked for.
    bool connect(const LoginData &login, bool runCompatibilityCheck);

    // Runs work in the database's thread and waits for it.
    void run(const std::function<void()> &work);

    ProjectDatabase *database() const { return m_db; }
    QThread *thread() const { return m_thread; }

private:
    QThread *m_thread;
    QObject *m_context; // lives in m_thread; target of run()
    ProjectDatabase *m_db = nullptr;
};
