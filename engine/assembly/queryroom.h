#pragma once

// The query room of the assembly site: the query and file service on the
// client service, the query worker pool (main thread, five worker threads)
// and the report manager (its own thread), connected to each other. Made by
// ServerAssembly; start() once the databases are open.

#include "core/console/console.h"
#include "core/records/logindata.h"
#include "core/thread/objectthread.h"

#include <QObject>

class Comm;
class CoreApp;
class DatabaseThreadManager;
class ProjectDatabase;
class QueryService;
class ReportManager;

class QueryRoom : public QObject {
    Q_OBJECT
public:
    QueryRoom(CoreApp *core, Comm *comm, const Console &console, QObject *parent = nullptr);
    // Ends the report manager's thread and the workers' threads.
    ~QueryRoom() override;

    // logDatabase receives the request events (reports asked for).
    void start(const LoginData &login, ProjectDatabase *logDatabase);
    // Folders and sources follow the loaded project.
    void projectLoaded();

    QueryService *service() const { return m_service; }
    DatabaseThreadManager *pool() const { return m_pool; }
    // Null until start(); lives in its own thread (connect, never call).
    ReportManager *manager() const { return m_manager; }

private:
    CoreApp *m_core;
    Console m_console;
    QueryService *m_service;
    DatabaseThreadManager *m_pool;
    ObjectThread m_managerThread;
    ReportManager *m_manager = nullptr; // lives in m_managerThread
};
