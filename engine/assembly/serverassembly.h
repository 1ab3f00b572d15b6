#pragma once

// The assembly site: the one place that creates the server's subsystems and
// makes every connection between them. It makes the console sink, CoreApp,
// the engine and the redundancy link; with Parts::All also the project
// database set, the live runtime (drivers, shared memory, update cycle,
// tag monitor rows), the client service with its query and alarm rooms,
// the MQTT export, the web API and the monitoring endpoints. Each room
// (AlarmSystem, QueryRoom, MqttExportRoom, WebRoom) connects its own objects; this class connects
// the rooms and the subsystems to each other. Nothing outside
// engine/assembly connects two subsystems; the window connects only itself
// to what it shows.
//
//   ServerAssembly server;                  // the whole server
//   MainWindow window(server.engine(), ...); // optional view
//   server.engine()->initialize();
//
// Lives in the main thread and owns everything it makes. At the end the
// threads stop in order (update cycle, queries, alarms, export, drivers),
// the database threads last, and the console sink after all of them.

#include <QObject>

#include <memory>

class AlarmSystem;
class BackupServer;
class Comm;
class ConsoleSink;
class CoreApp;
class DatabaseStore;
class IProjectStore;
class IServerRuntime;
class LiveRuntime;
class MqttExportRoom;
class WebRoom;
class WebRoom;
class ProjectDatabase;
class QueryRoom;
class RedundancyController;
class ServerEngine;
class ServerMonitor;
class TerminationSignals;

class ServerAssembly : public QObject {
    Q_OBJECT
public:
    enum class Parts {
        // The whole server.
        All,
        // The engine, CoreApp and the redundancy link only: the caller plugs
        // in stand-ins (setStandIns) to drive the sequences.
        EngineOnly,
    };

    explicit ServerAssembly(Parts parts = Parts::All, QObject *parent = nullptr);
    ~ServerAssembly() override;

    // EngineOnly: the project store and the runtime the engine drives (not
    // owned).
    void setStandIns(IProjectStore *store, IServerRuntime *runtime);
    // SIGTERM and SIGINT shut the server down as "Shutdown server" does.
    void handleTerminationSignals();

    ConsoleSink *console() const { return m_console.get(); }
    CoreApp *core() const { return m_core; }
    ServerEngine *engine() const { return m_engine; }
    RedundancyController *redundancy() const { return m_redundancy; }
    // Null with EngineOnly.
    DatabaseStore *store() const { return m_store; }
    LiveRuntime *runtime() const { return m_runtime; }
    Comm *clientService() const { return m_comm; }
    QueryRoom *queries() const { return m_queries; }
    AlarmSystem *alarms() const { return m_alarms; }
    ServerMonitor *monitor() const { return m_monitor; }

    // The client service's logins and address lists on the main project
    // database: login checks in the database's thread, its white- and
    // black-list models followed by the service's copies. database may live
    // in the calling thread (tests, benchmarks) or in its own.
    static void connectClientService(Comm *comm, ProjectDatabase *database);

private:
    void assembleEngine();
    void assembleSubsystems();
    void assembleLive();
    void assembleClientService();
    void onDatabasesOpened();
    void projectLoaded();
    void loadAlarmProject();
    // Threads stop before CoreApp goes: the update thread reads its cache.
    void shutdown();

    // Declared first: deleted last, after every thread that reports to it.
    std::unique_ptr<ConsoleSink> m_console;
    CoreApp *m_core = nullptr;
    ServerEngine *m_engine = nullptr;
    std::unique_ptr<BackupServer> m_backupServer;
    RedundancyController *m_redundancy = nullptr;
    DatabaseStore *m_store = nullptr;
    LiveRuntime *m_runtime = nullptr;
    Comm *m_comm = nullptr;
    QueryRoom *m_queries = nullptr;
    AlarmSystem *m_alarms = nullptr;
    MqttExportRoom *m_mqttExport = nullptr;
    WebRoom *m_web = nullptr; // the web API ([Web] Listen)
    ServerMonitor *m_monitor = nullptr;
    TerminationSignals *m_termination = nullptr;
};
