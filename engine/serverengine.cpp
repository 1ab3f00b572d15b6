#include "engine/serverengine.h"

#include "core/app/cleanupclock.h"
#include "core/console/consoleline.h"
#include "core/settings/serversettings.h"
#include "engine/backupserver.h"
#include "engine/coreapp.h"
#include "engine/projectstore.h"
#include "engine/serveroperator.h"
#include "engine/serverruntime.h"
#include "engine/wiring/serverwiring.h"
#include "redundancy/redundancycontroller.h"
#include "reports/reportviewerlauncher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cstdio>

// Console lines repeated on the debug output; headless runs switch it off,
// their console is standard output already.
Q_LOGGING_CATEGORY(lcConsole, "zd.console")

ServerEngine::ServerEngine(QObject *parent)
    : QObject(parent)
    , m_core(CoreApp::instance(this))
    , m_backupServer(std::make_unique<BackupServer>(*this))
    , m_redundancy(new RedundancyController(m_backupServer.get(), this))
{
    qRegisterMetaType<ServerState>("ServerState");
    qRegisterMetaType<DebugType>("DebugType");
    connect(m_core, &CoreApp::consoleMessage, this,
        qOverload<const QString &, DebugType>(&ServerEngine::print_debug_message));
    connect(m_core, &CoreApp::windowTitleChanged, this, &ServerEngine::windowTitleChanged);
    connect(m_core, &CoreApp::projectVersionChanged, this, &ServerEngine::reloadProject);
    connect(m_redundancy, &RedundancyController::consoleMessage, this,
        qOverload<const QString &, DebugType>(&ServerEngine::print_debug_message));

    m_autostartTimer.setSingleShot(true);
    m_autostartTimer.setInterval(1000);
    connect(&m_autostartTimer, &QTimer::timeout, this, &ServerEngine::start);
}

ServerEngine::~ServerEngine()
{
    // No takeover or step-back while the subsystems go.
    m_redundancy->pauseRedundant();
    // The subsystems end before CoreApp, whose cache the update thread reads.
    delete m_wiring;
    m_wiring = nullptr;
}

ServerWiring *ServerEngine::wireSubsystems()
{
    if (!m_wiring)
        m_wiring = new ServerWiring(*this);
    return m_wiring;
}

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

void ServerEngine::setState(ServerState state)
{
    m_state = state;
    emit stateChanged(state);
}

void ServerEngine::print_debug_message(const QString &s, DebugType t)
{
    qCDebug(lcConsole).noquote() << s;
    // A verbose line is dropped when the box is not ticked: ticking it later
    // does not bring it back.
    if (t == DebugVerbose && !m_verbose)
        return;
    const QString line = ConsoleLine::format(s, t);
    if (m_consoleToStdout) {
        std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
        std::fflush(stdout);
    }
    emit consoleLine(line, t);
}

void ServerEngine::print_debug_message(const QString &s)
{
    print_debug_message(s, DebugInfo);
}

void ServerEngine::setVerbose(bool on)
{
    if (m_verbose == on)
        return;
    m_verbose = on;
    emit verboseChanged(on);
}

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

bool ServerEngine::editLogin(LoginData &login)
{
    return m_operator && m_operator->editLogin(login);
}

void ServerEngine::start()
{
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
    if (settings.isBackup()) {
        // Watches the primary (BackupWatching); the start sequence runs when
        // the primary stops answering. A refused configuration stays Stopped.
        m_redundancy->startWatching(RedundancyConfig::fromSettings(settings));
        return;
    }
    postStartServer();
}

void ServerEngine::stop()
{
    if (!stopRestartEnabled(m_state))
        return;
    runStopTasks();
}

void ServerEngine::restart()
{
    if (!stopRestartEnabled(m_state))
        return;
    runStopTasks();
    start();
}

void ServerEngine::postStartServer()
{
    if (!m_runtime) {
        print_debug_message(tr("Drivers and client service are not available. Server will not "
                               "start!"),
            DebugError);
        setState(ServerState::Stopped);
        return;
    }
    if (IProjectStore *store = m_core->projectStore())
        store->clearModifiedFlags();
    m_runtime->killAllDrivers();
    setState(ServerState::Starting);
    print_debug_message(
        QStringLiteral("---------------------------------------------------------->>>"
                       "\u00bb\u00bb\u00bb"),
        DebugInfo);
    print_debug_message(tr("Starting Scada Server : %1 ")
                            .arg(QDir::toNativeSeparators(QCoreApplication::applicationFilePath())),
        DebugInfo);
    if (!m_runtime->createSegments()) {
        print_debug_message(tr("Shared memory init error.Close other server instances and kill all "
                               "ModbusLink.exe instances from Task Manager.Then restart "
                               "application."),
            DebugError);
        return;
    }
    if (!loadModels(false))
        return;
    const int port = m_runtime->startAllDrivers();
    if (port < 0) {
        print_debug_message(tr("Client service cannot listen. Server will not start!"), DebugError);
        runStopTasks();
        return;
    }
    m_clientPort = port;
    server_update_tables();
    m_runtime->startUpdate();
    setRunningLook();
    m_core->cleanupClock()->start();
    m_core->setSessionHeaders();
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

void ServerEngine::setRunningLook()
{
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

bool ServerEngine::loadModels(bool reloading)
{
    m_core->prepareProjectFile();
    QCoreApplication::processEvents();
    if (!reloading)
        m_core->fillLastValuesFromDatabase();
    if (!m_core->loadConfiguration()) {
        print_debug_message(tr("Cannot load project info "), DebugError);
        setState(ServerState::NoProject);
        return false;
    }
    // A reload has read the project model already (reloadProject), before
    // it touched any driver.
    m_core->loadAlarmList();
    print_debug_message(tr("Loading components"), DebugInfo);
    print_debug_message(tr("Loading components done"), DebugOk);
    m_core->loadChannelList();
    m_core->loadTagList();
    m_core->loadUserList();
    if (m_runtime)
        m_runtime->initTagRecords(m_core->tagList(), reloading);
    return true;
}

void ServerEngine::server_update_tables()
{
    if (m_runtime)
        m_runtime->refreshTagMonitor();
}

void ServerEngine::runStopTasks()
{
    // A stop from outside the backup's own takeover and step-back ends its
    // watching too: only a watching backup may take over.
    const BackupState backup = m_redundancy->state();
    if (backup == BackupState::Watching || backup == BackupState::Serving)
        m_redundancy->pauseRedundant();
    print_debug_message(tr("Server Stopping"), DebugInfo);
    const bool wasLogging
        = m_state == ServerState::Running || m_state == ServerState::BackupRunning;
    if (m_runtime)
        m_runtime->stopClientService();
    m_core->clearSessions();
    setActiveConnections(0);
    if (m_runtime)
        m_runtime->killStartedDrivers();
    // The cycle stops before the gap marker: no value may be logged after it.
    if (m_runtime)
        m_runtime->stopUpdate();
    // A server that never logged (a backup that only watched, a start that
    // failed) leaves no gap to mark.
    if (wasLogging && ServerSettings::current().isLoggingDisconnections)
        writeGapMarker();
    setStoppedLook();
    m_core->cleanupClock()->stop();
    if (m_runtime)
        m_runtime->detachSegments();
}

void ServerEngine::reloadProject()
{
    if ((m_state != ServerState::Running && m_state != ServerState::BackupRunning) || !m_runtime)
        return; // backup watching, stopped, or starting
    IProjectStore *store = m_core->projectStore();
    m_runtime->stopUpdate();
    // The lists are read before any driver is touched: a reload whose lists
    // cannot be read keeps the running project as it is.
    if (store && !store->reloadProjectModel()) {
        print_debug_message(tr("Cannot read the project from the database: the running project "
                               "is kept and the reload is tried again at the next version "
                               "check"),
            DebugError);
        m_core->forgetProjectVersion();
        m_runtime->startUpdate();
        return;
    }
    m_runtime->killModifiedDrivers();
    if (!loadModels(true))
        return;
    m_runtime->syncDrivers();
    setRunningLook();
    m_core->cleanupClock()->start();
    server_update_tables();
    m_runtime->startUpdate();
    if (store)
        store->clearModifiedFlags();
}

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
    // own SIGTERM as well: the second request arrives while this one runs
    // (processEvents below) and must not write a second gap marker behind
    // the log writer's flush.
    if (m_shuttingDown)
        return;
    m_shuttingDown = true;
    emit shuttingDown();
    m_redundancy->pauseRedundant();
    // The cycle stops first: a tick after the gap marker would log values
    // behind it, and records queued after the log writer closed are lost.
    if (m_runtime)
        m_runtime->stopUpdate();
    if ((m_state == ServerState::Running || m_state == ServerState::BackupRunning)
        && ServerSettings::current().isLoggingDisconnections)
        writeGapMarker();
    m_core->writeWathchdogData(QStringLiteral("SERVER_STOPPED"));
    emit shutdownDB();
    QCoreApplication::processEvents();
    saveSettings();
    QCoreApplication::exit(0);
}

void ServerEngine::setActiveConnections(int count)
{
    m_activeConnections = count;
    emit activeConnectionsChanged(count);
}

void ServerEngine::setTagMonitorActive(bool active)
{
    emit tagMonitorActiveChanged(active);
}

void ServerEngine::takeOverLogin(const LoginData &edited)
{
    ServerSettings settings = ServerSettings::current();
    settings.serverAdr = edited.host;
    settings.dbUserName = edited.userName;
    settings.dbPassword = edited.password;
    ServerSettings::setCurrent(settings);
    saveSettings();
}

bool ServerEngine::launchReportViewer(QString *program, int *error)
{
    const ServerSettings &settings = ServerSettings::current();
    const ReportViewerLauncher::Launch launch = ReportViewerLauncher::prepare(
        settings.reportViewerProgram, m_core->config().projectDir, m_core->projectName(),
        m_core->loginData());
    *program = launch.program;
    switch (ReportViewerLauncher::start(launch, error)) {
    case ReportViewerLauncher::Started:
        return true;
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
