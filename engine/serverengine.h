#pragma once

// The server's life cycle in one place: construction (configuration,
// settings, database set-up, autostart), start with its checks, the stop
// tasks, restart, project reload, the gap marker, saving the settings and
// shutdown; and the ServerState machine. The main window is a view and a
// remote control of it; a headless server runs it without any window.
//
// Start, stop, reload and shutdown are Sequences: where a step waits for
// another thread (the update cycle stopping, the database answering) the
// engine returns to the event loop and goes on when the answer arrives,
// without a nested event loop. One sequence runs at a time; a request that
// arrives meanwhile runs after it (a shutdown cancels it instead). The
// state says where the server is meanwhile (Starting, Stopping).
//
// Lives in the main thread with CoreApp, the driver manager, the
// shared-memory accessor and the client service. The assembly site
// (engine/assembly) makes it and plugs in the runtime, the redundancy link
// and the console.

#include "core/console/console.h"
#include "core/records/logrecords.h"
#include "core/records/records.h"
#include "engine/sequence.h"
#include "engine/serverstate.h"

#include <QObject>
#include <QTimer>

#include <functional>

class CoreApp;
class IServerRuntime;
class QStandardItemModel;
class RedundancyController;
class ServerOperator;
struct LoginData;
struct ProjectLists;

class ServerEngine : public QObject {
    Q_OBJECT
public:
    explicit ServerEngine(CoreApp *core, QObject *parent = nullptr);
    ~ServerEngine() override;

    void setConsole(const Console &console) { m_console = console; }
    const Console &console() const { return m_console; }

    // Not owned; null: nobody to ask. The login dialog then fails and the
    // boxes become console lines.
    void setOperator(ServerOperator *op) { m_operator = op; }
    ServerOperator *serverOperator() const { return m_operator; }

    // Not owned; null until the subsystems are plugged in. Without it a
    // start is refused.
    void setServerRuntime(IServerRuntime *runtime) { m_runtime = runtime; }
    IServerRuntime *serverRuntime() const { return m_runtime; }
    // The backup side of a primary/backup pair (not owned); runs only in
    // backup mode.
    void setRedundancy(RedundancyController *redundancy) { m_redundancy = redundancy; }
    RedundancyController *redundancy() const { return m_redundancy; }

    // Construction in two steps so that a window can show itself between
    // them: the configuration and the settings (false: NoProject), then the
    // database set-up and the autostart.
    bool initConfiguration();
    void initDatabase();
    void initialize();

    CoreApp *core() const { return m_core; }
    ServerState state() const { return m_state; }
    // Also used by the redundancy link for its backup states.
    void setState(ServerState state);
    // A start, stop, reload or shutdown is in progress.
    bool isBusy() const { return m_sequences.isBusy(); }
    // The tray's tooltip: the last "running on port" or "stopped" text.
    QString statusText() const { return m_statusText; }
    int activeConnections() const { return m_activeConnections; }
    // Rows of the tag monitor (one per listed tag); null until plugged in.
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

    // The start sequence; done(true) once the server runs. A start that
    // cannot listen for clients stops again before done(false).
    void postStartServer(std::function<void(bool started)> done);
    void runStopTasks(std::function<void()> done);

public slots:
    void print_debug_message(const QString &s, DebugType t);
    void print_debug_message(const QString &s);

    // Start, Stop and Restart of the buttons, menu, tray and autostart.
    void start();
    void stop();
    void restart();

    void postStartServer();
    void runStopTasks();
    void reloadProject();
    // A project load on its own (start and reload run one as their step).
    void loadModels(bool reloading);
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
    void stateChanged(ServerState state);
    void statusTextChanged(const QString &text);
    void activeConnectionsChanged(int count);
    void tagMonitorActiveChanged(bool active);
    // The gap marker, and at shutdown the log writer's flush of everything
    // queued (its connection closes with the database threads, last).
    void logTagData(const TagLog &tlog);
    void shutdownDB();
    // A shutdown has begun (before the gap marker).
    void shuttingDown();

private:
    // The steps of a project load, of a start and of a reload; the lists are
    // read in them unless the reload has read them before.
    void addLoadSteps(
        Sequence &seq, bool reloading, std::shared_ptr<ProjectLists> lists, bool readLists);
    void applyProject(bool reloading, const ProjectLists &lists);
    // The stop tasks, of a stop, a restart and a failed start.
    void addStopSteps(Sequence &seq);
    // The update cycle stopped, then next.
    void stopUpdate(const Sequence::Next &next);
    void setRunningLook();
    void setStoppedLook();
    QString runningText() const;
    void setStatusText(const QString &text);

    CoreApp *m_core;
    Console m_console;
    RedundancyController *m_redundancy = nullptr;
    ServerOperator *m_operator = nullptr;
    IServerRuntime *m_runtime = nullptr;
    QStandardItemModel *m_tagMonitorModel = nullptr;
    ServerState m_state = ServerState::Starting;
    bool m_shuttingDown = false;
    // Values were logged since the last gap marker (a start or a takeover
    // that reached Running): a stop or a shutdown owes one.
    bool m_logging = false;
    int m_clientPort = -1; // as the last start reported it
    int m_activeConnections = 0;
    QString m_statusText;
    QTimer m_autostartTimer;
    SequenceQueue m_sequences; // start, stop, reload, shutdown: one at a time
};
