#pragma once

// Wires the history queries and downloads: the query and file service on
// the client service, the query worker pool (main thread, five worker
// threads) and the report manager (its own thread). Made by ServerWiring;
// start() once the databases are open.

#include "core/records/logindata.h"

#include <QObject>

class Comm;
class CoreApp;
class DatabaseThreadManager;
class ProjectDatabase;
class QThread;
class QueryService;
class ReportManager;
class ServerEngine;

class QueryWiring : public QObject {
    Q_OBJECT
public:
    QueryWiring(ServerEngine &engine, Comm *comm, QObject *parent = nullptr);
    // Ends the report manager's thread and the workers' threads.
    ~QueryWiring() override;

    // logDatabase receives the request events (reports asked for).
    void start(const LoginData &login, ProjectDatabase *logDatabase);
    // Folders and sources follow the loaded project.
    void projectLoaded();

    QueryService *service() const { return m_service; }
    DatabaseThreadManager *pool() const { return m_pool; }
    // Null until start(); lives in its own thread (connect, never call).
    ReportManager *manager() const { return m_manager; }

private:
    ServerEngine &m_engine;
    QueryService *m_service;
    DatabaseThreadManager *m_pool;
    ReportManager *m_manager = nullptr; // lives in m_managerThread
    QThread *m_managerThread = nullptr;
};
