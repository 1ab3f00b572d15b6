#pragma once

// The server's life cycle in one place: construction (configuration,
// settings, database set-up, autostart), start with its checks, post-start,
// the stop tasks, restart, project reload, the gap marker, saving the
// settings and shutdown; the ServerState machine; and the console sink that
// every subsystem reports to. The main window is a view and a remote
// control of it; a headless server runs it without any window.
//
// Lives in the main thread with CoreApp, the driver manager, the
// shared-memory accessor and the client service.

#include "core/records/logrecords.h"
#include "core/records/records.h"
#include "engine/serverstate.h"

#include <QObject>
#include <QTimer>

#include <memory>

class BackupServer;
class CoreApp;
class RedundancyController;
class IServerRuntime;
class QStandardItemModel;
class ServerOperator;
class ServerWiring;
struct LoginData;

class ServerEngine : public QObject {
    Q_OBJECT
public:
    explicit ServerEngine(QObject *parent = nullptr);
    ~ServerEngine() override;

    // Creates and plugs in the real subsystems (database threads, live
    // runtime, client service). Tests of the sequences plug in stand-ins
    // through setServerRuntime() and CoreApp::setProjectStore() instead.
    ServerWiring *wireSubsystems();
    ServerWiring *wiring() const { return m_wiring; }

    // Not owned; null: nobody to ask. The login dialog then fails and the
    // boxes become console lines.
    void setOperator(ServerOperator *op) { m_operator = op; }
    ServerOperator *serverOperator() const { return m_operator; }
    // Every console line also on standard output (a server without screen).
    void setConsoleToStdout(bool on) { m_consoleToStdout = on; }

    // Not owned; null until the subsystems are wired. Without it a start is
    // refused.
    void setServerRuntime(IServerRuntime *runtime) { m_runtime = runtime; }
    IServerRuntime *serverRuntime() const { return m_runtime; }

    // Construction in two steps so that a window can show itself between
    // them: the configuration and the settings (false: NoProject), then the
    // database set-up and the autostart.
    bool initConfiguration();
    void initDatabase();
    void initialize();

    CoreApp *core() const { return m_core; }
    // The backup side of a primary/backup pair; runs only in backup mode.
    RedundancyController *redundancy() const { return m_redundancy; }
    ServerState state() const { return m_state; }
    // Also used by the redundancy link for its backup states.
    void setState(ServerState state);
    bool isVerbose() const { return m_verbose; }
    // The tray's tooltip: the last "running on port" or "stopped" text.
    QString statusText() const { return m_statusText; }
    int activeConnections() const { return m_activeConnections; }
    // Rows of the tag monitor (one per listed tag); null until wired.
    QStandardItemModel *tagMonitorModel() const { return m_tagMonitorModel; }
    void setTagMonitorModel(QStandardItemModel *model) { m_tagMonitorModel = model; }

    // The safe default of a box when nobody is there: a console line.
    void information(const QString &title, const QString &text);
    void warning(const QString &title, const QString &text);
    void critical(const QString &title, const QString &text);
    // The database settings dialog; false without an operator.
    bool editLogin(LoginData &login);

    // The login edited in "Database Settings": host, user name and password
    // are taken over (type, port and TNS name are not) and saved.
    void takeOverLogin(const LoginData &edited);
    // Starts the report viewer detached; false with the error number.
    bool launchReportViewer(QString *program, int *error);

public slots:
    void print_debug_message(const QString &s, DebugType t);
    void print_debug_message(const QString &s);
    void setVerbose(bool on);

    // Start, Stop and Restart of the buttons, menu, tray and autostart.
    void start();
    void stop();
    void restart();

    void postStartServer();
    void runStopTasks();
    void reloadProject();
    bool loadModels(bool reloading);
    void server_update_tables();
    void writeGapMarker();
    bool saveSettings();
    // "Shutdown server", SIGTERM and SIGINT: gap marker, watchdog text,
    // log database closed, settings saved, exit 0.
    void shutdown();

    void setActiveConnections(int count);
    // The tag monitor is shown (true) or hidden: its rows are fed only
    // while shown.
    void setTagMonitorActive(bool active);

signals:
    // A console line as shown, after the verbose filter.
    void consoleLine(const QString &line, DebugType type);
    void stateChanged(ServerState state);
    void statusTextChanged(const QString &text);
    void windowTitleChanged(const QString &title);
    void verboseChanged(bool on);
    void activeConnectionsChanged(int count);
    void tagMonitorActiveChanged(bool active);
    // The gap marker, and at shutdown the log writer's flush of everything
    // queued (its connection closes with the database threads, last).
    void logTagData(const TagLog &tlog);
    void shutdownDB();
    // A shutdown has begun (before the gap marker).
    void shuttingDown();

private:
    void setRunningLook();
    void setStoppedLook();
    QString runningText() const;
    void setStatusText(const QString &text);

    CoreApp *m_core;
    std::unique_ptr<BackupServer> m_backupServer;
    RedundancyController *m_redundancy;
    ServerOperator *m_operator = nullptr;
    IServerRuntime *m_runtime = nullptr;
    ServerWiring *m_wiring = nullptr;
    QStandardItemModel *m_tagMonitorModel = nullptr;
    ServerState m_state = ServerState::Starting;
    bool m_consoleToStdout = false;
    bool m_verbose = false;
    bool m_shuttingDown = false;
    int m_clientPort = -1; // as the last start reported it
    int m_activeConnections = 0;
    QString m_statusText;
    QTimer m_autostartTimer;
};
