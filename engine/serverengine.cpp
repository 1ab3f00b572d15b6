/*
 * Runs the server's life cycle as Sequences on m_sequences, so only one start, stop, reload or
 * shutdown runs at a time, and a step that needs another thread returns to the event loop until
 * its answer comes. start() chooses between backup watching and postStartServer(), whose steps
 * come partly from addLoadSteps(), which loadModels() and reloadProject() also use. stop(),
 * restart() and a start that cannot listen share addStopSteps(). Database work goes through
 * askStore(), which runs it in the store's thread and resumes in the main thread. The steps pass
 * m_state, m_clientPort and m_logging to each other; m_logging, set by setRunningLook(), decides
 * whether a stop or shutdown writes a gap marker.
 */
#include "engine/serverengine.h"

#include "core/app/cleanupclock.h"
#include "core/settings/serversettings.h"
#include "core/thread/threadcall.h"
#include "engine/coreapp.h"
#include "engine/lastvaluecache.h"
#include "engine/projectlists.h"
#include "engine/projectstore.h"
#include "engine/sequence.h"
#include "engine/serveroperator.h"
#include "engine/serverruntime.h"
#include "redundancy/redundancycontroller.h"
#include "reports/reportviewerlauncher.h"

#include <QCoreApplication>
#include <QDir>

#include <memory>
#include <optional>

namespace {

// Runs work in the store's thread and hands its answer to done in the main
// thread; a server without a store answers with a default value.
template<typename Work, typename Done>
void askStore(IProjectStore *store, QObject *context, Work work, Done done)
{
    using Result = decltype(work(*store));
    // Result {} is value-initialised: false for a bool answer, an empty hash or set, a default
    // ProjectLists, std::nullopt for an optional, so each done callback must also accept this as
    // the answer of a server without a store.
    if (!store) {
        done(Result {});
        return;
    }
    // work captures store as a raw pointer and runs in the store's thread, so the store has to
    // stay alive until work has run; done gets its return value in context's thread.
    ThreadCall::then(
        store->context(), [store, work] { return work(*store); }, context, std::move(done));
}

} // namespace

// The two registrations let ServerState and DebugType travel through queued signal connections;
// the single-shot timer calls start() once, 1000 ms after initDatabase() starts it.
ServerEngine::ServerEngine(CoreApp *core, QObject *parent)
    : QObject(parent)
    , m_core(core)
{
    qRegisterMetaType<ServerState>("ServerState");
    qRegisterMetaType<DebugType>("DebugType");
    m_autostartTimer.setSingleShot(true);
    m_autostartTimer.setInterval(1000);
    connect(&m_autostartTimer, &QTimer::timeout, this, &ServerEngine::start);
}

// cancelAll drops the running sequence and every waiting request; a cancelled sequence gives no
// result, so no done callback of theirs runs while the engine is destroyed.
ServerEngine::~ServerEngine()
{
    // No takeover or step-back while the subsystems go.
    if (m_redundancy)
        m_redundancy->pauseRedundant();
    m_sequences.cancelAll();
}

// The settings are loaded for the project and database type of the configuration just read and
// made current before anything reads ServerSettings::current(); Starting lasts until
// initDatabase() decides the state.
bool ServerEngine::initConfiguration()
{
    if (!m_core->loadConfiguration()) {
        setState(ServerState::NoProject);
        return false;
    }
    ServerSettings::setCurrent(ServerSettings::load(m_core->projectName(), m_core->databaseType()));
    const ServerSettings settings = ServerSettings::current();
    if (settings.isBackup())
        print_debug_message(tr("Redundant Backup Mode: once started, this server watches its "
                               "primary server %1 and takes over when it stops answering")
                                .arg(settings.primaryIp),
            DebugInfo);
    setState(ServerState::Starting);
    return true;
}

// Only a working database set-up reaches Stopped, the one state from which start() proceeds; after
// DatabaseError every start() prints the error and returns.
void ServerEngine::initDatabase()
{
    if (m_core->initDBServer()) {
        print_debug_message(tr("DB Server Init OK"), DebugOk);
        setState(ServerState::Stopped);
        if (m_core->autoStart())
            m_autostartTimer.start();
        print_debug_message(tr("All Init Done"), DebugOk);
    } else {
        print_debug_message(tr("Cannot connect database. Server will not start!"), DebugError);
        setState(ServerState::DatabaseError);
    }
}

void ServerEngine::initialize()
{
    if (initConfiguration())
        initDatabase();
}

// stateChanged is emitted on every call, also when the state does not change.
void ServerEngine::setState(ServerState state)
{
    m_state = state;
    emit stateChanged(state);
}

void ServerEngine::print_debug_message(const QString &s, DebugType t)
{
    m_console.print(s, t);
}

void ServerEngine::print_debug_message(const QString &s)
{
    print_debug_message(s, DebugInfo);
}

// Without an operator the box becomes a console line; warning and critical both print as
// DebugError.
void ServerEngine::information(const QString &title, const QString &text)
{
    if (m_operator)
        m_operator->information(title, text);
    else
        print_debug_message(text, DebugInfo);
}

void ServerEngine::warning(const QString &title, const QString &text)
{
    if (m_operator)
        m_operator->warning(title, text);
    else
        print_debug_message(text, DebugError);
}

void ServerEngine::critical(const QString &title, const QString &text)
{
    if (m_operator)
        m_operator->critical(title, text);
    else
        print_debug_message(text, DebugError);
}

// false without an operator, otherwise whatever the operator's dialog answers.
bool ServerEngine::editLogin(LoginData &login)
{
    return m_operator && m_operator->editLogin(login);
}

// A start asked for while a sequence runs re-enters start() once the queue is idle, so it is
// judged by the state that sequence leaves: a start during a stop runs after the stop and finds
// Stopped.
void ServerEngine::start()
{
    if (m_sequences.isBusy()) {
        m_sequences.whenIdle([this] { start(); });
        return;
    }
    if (m_state == ServerState::DatabaseError || m_state == ServerState::NoProject) {
        print_debug_message(m_state == ServerState::DatabaseError
                ? tr("Cannot connect database. Server will not start!")
                : tr("No project selected. Server will not start!"),
            DebugError);
        return;
    }
    if (m_state != ServerState::Stopped)
        return; // already starting or running
    const ServerSettings settings = ServerSettings::current();
    if (settings.isBackup() && m_redundancy) {
        // Watches the primary (BackupWatching); the start sequence runs when
        // the primary stops answering. A refused configuration stays Stopped.
        m_redundancy->startWatching(RedundancyConfig::fromSettings(settings));
        return;
    }
    postStartServer();
}

// The check runs as the first step, not at the call, so stopRestartEnabled sees the state left by
// any sequence queued before; false ends the sequence before any stop step.
void ServerEngine::stop()
{
    auto *seq = new Sequence;
    seq->check([this] { return stopRestartEnabled(m_state); });
    addStopSteps(*seq);
    m_sequences.run(seq, {});
}

void ServerEngine::restart()
{
    auto *seq = new Sequence;
    seq->check([this] { return stopRestartEnabled(m_state); });
    addStopSteps(*seq);
    // start() runs only after done(true), that is after every stop step; a refused check gives
    // done(false) and no start.
    m_sequences.run(seq, [this](bool stopped) {
        if (stopped)
            start();
    });
}

void ServerEngine::postStartServer()
{
    postStartServer({});
}

// lists is filled by the read step of addLoadSteps and consumed by its apply step; cannotListen
// marks the one failure that comes after the drivers were started, so only then are the stop tasks
// run before done(false).
void ServerEngine::postStartServer(std::function<void(bool)> done)
{
    auto lists = std::make_shared<ProjectLists>();
    auto cannotListen = std::make_shared<bool>(false);
    auto *seq = new Sequence;
    // Without a runtime the state goes back to Stopped before Starting is ever set, so a later
    // start() is accepted again.
    seq->check([this] {
           if (m_runtime)
               return true;
           print_debug_message(tr("Drivers and client service are not available. Server will "
                                  "not start!"),
               DebugError);
           setState(ServerState::Stopped);
           return false;
       })
        .then([this] {
            // The modified flags are cleared in the store's thread without waiting for it; the
            // drivers are killed before Starting is announced.
            if (IProjectStore *store = m_core->projectStore())
                ThreadCall::post(store->context(), [store] { store->clearModifiedFlags(); });
            m_runtime->killAllDrivers();
            setState(ServerState::Starting);
            print_debug_message(
                QStringLiteral("---------------------------------------------------------->>>"
                               "\u00bb\u00bb\u00bb"),
                DebugInfo);
            print_debug_message(
                tr("Starting Scada Server : %1 ")
                    .arg(QDir::toNativeSeparators(QCoreApplication::applicationFilePath())),
                DebugInfo);
        })
        .check([this] {
            if (m_runtime->createSegments())
                return true;
            // The start ends here, and the state stays Starting.
            print_debug_message(tr("Shared memory init error.Close other server instances and "
                                   "kill all ModbusLink.exe instances from Task Manager.Then "
                                   "restart application."),
                DebugError);
            // Since start() proceeds only from Stopped, later starts return at once until
            // something sets Stopped again.
            return false;
        });
    // reloading is false here: the latest tag values are fetched, and the lists are read within
    // this sequence.
    addLoadSteps(*seq, false, lists, true);
    seq->check([this, cannotListen] {
           // Any port not below zero is accepted and kept for runningText(); a negative one means
           // the client service could not listen.
           const int port = m_runtime->startAllDrivers();
           if (port >= 0) {
               m_clientPort = port;
               return true;
           }
           print_debug_message(
               tr("Client service cannot listen. Server will not start!"), DebugError);
           *cannotListen = true;
           return false;
       })
        .then([this] {
            // Tag tables are refreshed and the cycle started before setRunningLook sets m_logging,
            // so from here on a stop owes a gap marker.
            server_update_tables();
            m_runtime->startUpdate();
            setRunningLook();
            m_core->cleanupClock()->start();
            m_core->setSessionHeaders();
        });
    m_sequences.run(seq, [this, done, cannotListen](bool ok) {
        if (!ok && *cannotListen) {
            runStopTasks([done] {
                if (done)
                    done(false);
            });
            return;
        }
        if (done)
            done(ok);
    });
}

// The store's answer to the model reload is ignored: the load steps run whether it succeeded,
// failed or there was no store.
void ServerEngine::loadModels(bool reloading)
{
    auto *seq = new Sequence;
    if (reloading) {
        seq->wait([this](Sequence::Next next) {
            askStore(
                m_core->projectStore(), this,
                [](IProjectStore &store) { return store.reloadProjectModel(); },
                [next](bool) { next(); });
        });
    }
    addLoadSteps(*seq, reloading, std::make_shared<ProjectLists>(), true);
    m_sequences.run(seq, {});
}

// Order: project file prepared, latest tag values (fresh load only), configuration loaded, lists
// read unless readLists is false (the caller has filled lists), then applied. A failed
// configuration load sets NoProject and ends the sequence before any list is read.
void ServerEngine::addLoadSteps(
    Sequence &seq, bool reloading, std::shared_ptr<ProjectLists> lists, bool readLists)
{
    seq.then([this] { m_core->prepareProjectFile(); });
    if (!reloading) {
        seq.wait([this](Sequence::Next next) {
            askStore(
                m_core->projectStore(), this,
                [](IProjectStore &store) { return store.latestTagValues(); },
                [this, next](const QHash<int, TagLog> &values) {
                    // The whole cache is replaced by the answer, an empty hash when there is no
                    // store.
                    m_core->lastValues().replaceAll(values);
                    next();
                });
        });
    }
    seq.check([this] {
        if (m_core->loadConfiguration())
            return true;
        print_debug_message(tr("Cannot load project info "), DebugError);
        setState(ServerState::NoProject);
        return false;
    });
    if (readLists) {
        // The read lists are copied into *lists in the main thread; the apply step sees them
        // through the same shared pointer.
        seq.wait([this, lists](Sequence::Next next) {
            askStore(
                m_core->projectStore(), this,
                [](IProjectStore &store) { return ProjectLists::read(store); },
                [lists, next](const ProjectLists &read) {
                    *lists = read;
                    next();
                });
        });
    }
    seq.then([this, reloading, lists] { applyProject(reloading, *lists); });
}

// The lists go to CoreApp in this order; the runtime's tag records are then rebuilt from the tag
// list just loaded, with reloading passed on.
void ServerEngine::applyProject(bool reloading, const ProjectLists &lists)
{
    m_core->loadAlarmList(lists);
    print_debug_message(tr("Loading components"), DebugInfo);
    print_debug_message(tr("Loading components done"), DebugOk);
    m_core->loadChannelList(lists);
    m_core->loadTagList(lists);
    m_core->loadUserList(lists);
    m_core->applyLoginPolicy(lists.loginPolicy);
    if (m_runtime)
        m_runtime->initTagRecords(m_core->tagList(), reloading);
}

QString ServerEngine::runningText() const
{
    // Without a client service no port is listening, so none is named.
    if (m_clientPort == IServerRuntime::NoClientService)
        return tr("%1 Scada Server is running without client service: clients cannot connect")
            .arg(QStringLiteral("Quorvane"));
    return tr("%2 Scada Server is running on port: %1 ")
        .arg(m_clientPort)
        .arg(QStringLiteral("Quorvane"));
}

void ServerEngine::setStatusText(const QString &text)
{
    m_statusText = text;
    emit statusTextChanged(text);
}

// Only a start or reload that reaches this step sets m_logging, so one that failed earlier leaves
// no gap marker owed.
void ServerEngine::setRunningLook()
{
    m_logging = true;
    const QString text = runningText();
    print_debug_message(text, DebugInfo);
    setStatusText(text);
    // A backup that has taken over stays BackupRunning through a reload.
    if (m_state != ServerState::BackupRunning)
        setState(ServerState::Running);
}

void ServerEngine::setStoppedLook()
{
    print_debug_message(tr("Scada Server Stopped"), DebugInfo);
    print_debug_message(
        QStringLiteral("\u00ab\u00ab\u00ab\u00ab\u00ab\u00ab"
                       "----------------------------------------------------------"),
        DebugInfo);
    setState(ServerState::Stopped);
    setStatusText(tr("Scada Server Stopped"));
}

void ServerEngine::server_update_tables()
{
    if (m_runtime)
        m_runtime->refreshTagMonitor();
}

void ServerEngine::runStopTasks()
{
    runStopTasks({});
}

// The sequence's result is dropped: done runs whether the stop steps all ran or one failed, but
// not if the sequence is cancelled.
void ServerEngine::runStopTasks(std::function<void()> done)
{
    auto *seq = new Sequence;
    addStopSteps(*seq);
    m_sequences.run(seq, [done](bool) {
        if (done)
            done();
    });
}

// wasLogging is taken when the stop begins, because the last step clears m_logging; a server that
// ran writes the gap marker, a second stop right after finds false and writes none.
void ServerEngine::addStopSteps(Sequence &seq)
{
    auto wasLogging = std::make_shared<bool>(false);
    seq.then([this, wasLogging] {
           // A stop from outside the backup's own takeover and step-back ends
           // its watching too: only a watching backup may take over.
           if (m_redundancy) {
               const BackupState backup = m_redundancy->state();
               if (backup == BackupState::Watching || backup == BackupState::Serving)
                   m_redundancy->pauseRedundant();
           }
           print_debug_message(tr("Server Stopping"), DebugInfo);
           *wasLogging = m_logging;
           setState(ServerState::Stopping);
       })
        .wait([this](Sequence::Next next) {
            // stopClientService is handed next and ends the step by calling it; without a runtime
            // the step is done at once.
            if (m_runtime)
                m_runtime->stopClientService(next);
            else
                next();
        })
        .then([this] {
            // Sessions are cleared and the connection count reset to 0 only after the client
            // service step has ended.
            m_core->clearSessions();
            setActiveConnections(0);
            if (m_runtime)
                m_runtime->killStartedDrivers();
        })
        // The cycle stops before the gap marker: no value may be logged
        // after it.
        .wait([this](Sequence::Next next) { stopUpdate(next); })
        .then([this, wasLogging] {
            // A server that never logged (a backup that only watched, a start
            // that failed) leaves no gap to mark.
            if (*wasLogging && ServerSettings::current().isLoggingDisconnections)
                writeGapMarker();
            m_logging = false;
            setStoppedLook();
            m_core->cleanupClock()->stop();
            if (m_runtime)
                m_runtime->detachSegments();
        });
}

// Runs only from Running or BackupRunning with a runtime: the cycle is stopped, the model reloaded
// and lists read in one store call, modified drivers killed, then addLoadSteps with readLists
// false applies the lists, and the last step syncs drivers and restarts the cycle.
void ServerEngine::reloadProject()
{
    auto lists = std::make_shared<ProjectLists>();
    auto *seq = new Sequence;
    // Backup watching, stopped, or starting: no reload.
    seq->check([this] {
           return (m_state == ServerState::Running || m_state == ServerState::BackupRunning)
               && m_runtime;
       })
        .wait([this](Sequence::Next next) { m_runtime->stopUpdate(next); })
        // The lists are read before any driver is touched: a reload whose
        // lists cannot be read keeps the running project as it is.
        .wait([this, lists](Sequence::Next next) {
            askStore(
                m_core->projectStore(), this,
                [](IProjectStore &store) -> std::optional<ProjectLists> {
                    if (!store.reloadProjectModel())
                        return std::nullopt;
                    return ProjectLists::read(store);
                },
                [this, lists, next](const std::optional<ProjectLists> &read) {
                    // With no store askStore answers std::nullopt, which counts as empty lists and
                    // goes on; only a store that answered nullopt keeps the running project.
                    if (read || !m_core->projectStore()) {
                        *lists = read.value_or(ProjectLists());
                        next();
                        return;
                    }
                    print_debug_message(
                        tr("Cannot read the project from the database: the running project "
                           "is kept and the reload is tried again at the next version check"),
                        DebugError);
                    // Forgetting the version makes the next version check see a change again; the
                    // cycle is restarted here because a failed sequence runs no further step.
                    m_core->forgetProjectVersion();
                    m_runtime->startUpdate();
                    next.fail();
                });
        })
        .wait([this](Sequence::Next next) {
            // Read before the reload, whose end clears the flags.
            askStore(
                m_core->projectStore(), this,
                [](IProjectStore &store) { return store.modifiedChannelIds(); },
                [this, next](const QSet<int> &modified) {
                    m_runtime->killModifiedDrivers(modified);
                    next();
                });
        });
    addLoadSteps(*seq, true, lists, false);
    // The modified flags are cleared last, in the store's thread, after the drivers are synced and
    // the cycle runs again.
    seq->then([this] {
        m_runtime->syncDrivers();
        setRunningLook();
        m_core->cleanupClock()->start();
        server_update_tables();
        m_runtime->startUpdate();
        if (IProjectStore *store = m_core->projectStore())
            ThreadCall::post(store->context(), [store] { store->clearModifiedFlags(); });
    });
    m_sequences.run(seq, {});
}

// Emits one TagLog per logging tag, all with the same timestamp and only tag and channel ids set.
// Progress prints every 1000 tags: with 2500 tags, at 40 and 80 per cent.
void ServerEngine::writeGapMarker()
{
    const QList<pEtiketDef_t> tags = m_core->tagList();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < tags.size(); ++i) {
        if (tags.at(i).islogging) {
            TagLog log;
            log.tagId = tags.at(i).tag_id;
            log.logtime = now;
            log.kanalId = tags.at(i).kanal_id;
            emit logTagData(log);
        }
        if ((i + 1) % 1000 == 0)
            print_debug_message(
                tr("Shutting Down Server... % %1").arg((i + 1) * 100 / tags.size()), DebugInfo);
    }
}

// The current settings are written under the project's name, database type and database name; a
// failed save prints the error text.
bool ServerEngine::saveSettings()
{
    if (!m_core->hasProject())
        return false; // no project, no per-project file to write
    QString error;
    if (!ServerSettings::current().save(
            m_core->projectName(), m_core->databaseType(), m_core->databaseName(), &error)) {
        print_debug_message(tr("Cannot save settings: %1").arg(error), DebugError);
        return false;
    }
    return true;
}

void ServerEngine::shutdown()
{
    // Ctrl+C signals the whole process group and a supervisor may send its
    // own SIGTERM as well: a second request while this one runs must not
    // write a second gap marker behind the log writer's flush.
    if (m_shuttingDown)
        return;
    m_shuttingDown = true;
    // What was in progress or asked for is dropped: the shutdown ends it.
    m_sequences.cancelAll();

    emit shuttingDown();
    if (m_redundancy)
        m_redundancy->pauseRedundant();
    // m_logging is read once, when the shutdown is asked; unlike the stop steps, this sequence
    // neither clears it nor stops the drivers before exiting.
    const bool wasLogging = m_logging;
    auto *seq = new Sequence;
    seq->then([this] { setState(ServerState::Stopping); })
        // The cycle stops first: a tick after the gap marker would log
        // values behind it, and records queued after the log writer closed
        // are lost.
        .wait([this](Sequence::Next next) { stopUpdate(next); })
        .then([this, wasLogging] {
            if (wasLogging && ServerSettings::current().isLoggingDisconnections)
                writeGapMarker();
            // Watchdog text, then shutdownDB, then the settings; exit(0) follows even if the save
            // fails, and the sequence has no done callback.
            m_core->writeWathchdogData(QStringLiteral("SERVER_STOPPED"));
            emit shutdownDB();
            saveSettings();
            QCoreApplication::exit(0);
        });
    m_sequences.run(seq, {});
}

// Without a runtime next is called at once, so the waiting step is done within the same advance.
void ServerEngine::stopUpdate(const Sequence::Next &next)
{
    if (m_runtime)
        m_runtime->stopUpdate(next);
    else
        next();
}

void ServerEngine::setActiveConnections(int count)
{
    m_activeConnections = count;
    emit activeConnectionsChanged(count);
}

void ServerEngine::setTagMonitorActive(bool active)
{
    // Only passed on as a signal; the engine keeps no state of it.
    emit tagMonitorActiveChanged(active);
}

void ServerEngine::takeOverLogin(const LoginData &edited)
{
    // Only host, user name and password are replaced; every other field of the current settings
    // stays, then the whole set is saved, which writes nothing without a project.
    ServerSettings settings = ServerSettings::current();
    settings.serverAdr = edited.host;
    settings.dbUserName = edited.userName;
    settings.dbPassword = edited.password;
    ServerSettings::setCurrent(settings);
    saveSettings();
}

// program is set before the start, so the caller can name it even on failure; error is handed to
// ReportViewerLauncher::start.
bool ServerEngine::launchReportViewer(QString *program, int *error)
{
    const ServerSettings &settings = ServerSettings::current();
    const ReportViewerLauncher::Launch launch
        = ReportViewerLauncher::prepare(settings.reportViewerProgram, m_core->config().projectDir,
            m_core->projectName(), m_core->loginData());
    *program = launch.program;
    switch (ReportViewerLauncher::start(launch, error)) {
    case ReportViewerLauncher::Started:
        return true;
    // Counted as success, so the caller shows no failure.
    case ReportViewerLauncher::NotConfigured:
        // Nothing failed: there is no viewer to start, and the console says how to name one.
        print_debug_message(tr("No report viewer is configured: set [Reports] ViewerProgram in "
                               "the project's settings (zd-project settings PROJECTDIR "
                               "Reports/ViewerProgram=PROGRAM)"),
            DebugInfo);
        return true;
    case ReportViewerLauncher::FailedToStart:
        break;
    }
    return false;
}
