#pragma once

// Plugs the subsystems into the engine: the project database set (CoreApp's
// project store), the live runtime (drivers, shared memory, update cycle,
// tag monitor rows), the log connections once the databases are open, the
// client service with its query and alarm services, the alarm subsystem and
// the monitoring endpoints. Made and owned by the engine.

#include <QObject>

class AlarmSystem;
class Comm;
class DatabaseStore;
class LiveRuntime;
class MqttExportWiring;
class QueryWiring;
class ServerEngine;
class ServerMonitor;
class WebWiring;

class ServerWiring : public QObject {
    Q_OBJECT
public:
    explicit ServerWiring(ServerEngine &engine);
    ~ServerWiring() override;

    DatabaseStore *store() const { return m_store; }
    LiveRuntime *runtime() const { return m_runtime; }
    Comm *clientService() const { return m_comm; }
    ServerMonitor *monitor() const { return m_monitor; }
    QueryWiring *queries() const { return m_queries; }
    AlarmSystem *alarms() const { return m_alarms; }

private:
    void onDatabasesOpened();
    void loadAlarmProject();
    // Threads stop before CoreApp goes: the update thread reads its cache.
    void shutdown();

    ServerEngine &m_engine;
    DatabaseStore *m_store;
    LiveRuntime *m_runtime;
    Comm *m_comm;
    ServerMonitor *m_monitor;
    QueryWiring *m_queries;
    AlarmSystem *m_alarms;
    MqttExportWiring *m_mqttExport;
    WebWiring *m_web;
};
