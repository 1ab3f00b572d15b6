#include "engine/assembly/serverassembly.h"

#include "alarms/activealarmmodel.h"
#include "core/console/consolesink.h"
#include "core/settings/serversettings.h"
#include "core/thread/threadcall.h"
#include "db/projectdatabase.h"
#include "drivers/manager/drivermanager.h"
#include "drivers/serverinfo/channelconnections.h"
#include "drivers/serverinfo/serverinfodriver.h"
#include "drivers/serverinfo/serverstatussource.h"
#include "engine/assembly/alarmsystem.h"
#include "engine/assembly/mqttexportroom.h"
#include "engine/assembly/queryroom.h"
#include "engine/assembly/webroom.h"
#include "engine/backupserver.h"
#include "engine/coreapp.h"
#include "engine/monitoring/servermonitor.h"
#include "engine/runtime/databasestore.h"
#include "engine/runtime/liveruntime.h"
#include "engine/runtime/servertlschoice.h"
#include "engine/serverengine.h"
#include "live/shm/sharedmemoryaccessor.h"
#include "live/update/updateview.h"
#include "platform/host/servicenotifier.h"
#include "platform/host/terminationsignals.h"
#include "redundancy/redundancycontroller.h"
#include "service/comm.h"

#include <QCoreApplication>
#include <QFileInfo>

ServerAssembly::ServerAssembly(Parts parts, QObject *parent)
    : QObject(parent)
    , m_console(std::make_unique<ConsoleSink>())
{
    m_console->receiveAssertions();
    assembleEngine();
    if (parts == Parts::All)
        assembleSubsystems();
}

ServerAssembly::~ServerAssembly()
{
    shutdown();
    // The readers first, then what they read; CoreApp after the engine.
    delete m_monitor;
    delete m_engine;
    delete m_comm;
    delete m_store;
    delete m_core;
    delete m_termination;
    // m_console goes last, with the members.
}

void ServerAssembly::assembleEngine()
{
    const Console console(m_console.get());
    m_core = CoreApp::instance(this);
    m_core->setConsole(console);
    m_engine = new ServerEngine(m_core, this);
    m_engine->setConsole(console);
    connect(m_core, &CoreApp::projectVersionChanged, m_engine, &ServerEngine::reloadProject);

    // Takeover and step-back run the engine's own start and stop sequences.
    m_backupServer = std::make_unique<BackupServer>(*m_engine);
    m_redundancy = new RedundancyController(m_backupServer.get(), m_engine);
    m_redundancy->setConsole(console);
    m_engine->setRedundancy(m_redundancy);
}

void ServerAssembly::setStandIns(IProjectStore *store, IServerRuntime *runtime)
{
    m_core->setProjectStore(store);
    m_engine->setServerRuntime(runtime);
}

void ServerAssembly::handleTerminationSignals()
{
    if (m_termination)
        return;
    m_termination = new TerminationSignals;
    connect(m_termination, &TerminationSignals::terminationRequested, m_engine,
        &ServerEngine::shutdown);
}

void ServerAssembly::assembleSubsystems()
{
    ServerEngine *engine = m_engine;
    const Console console(m_console.get());

    // The project database set: CoreApp's project store.
    m_store = new DatabaseStore(this);
    m_store->setConsole(console);
    DatabaseStore::Operator prompts;
    prompts.loginDialog = [engine](LoginData &login) { return engine->editLogin(login); };
    prompts.warning
        = [engine](const QString &title, const QString &text) { engine->warning(title, text); };
    prompts.loginAccepted = [engine](const LoginData &login) {
        ServerSettings settings = ServerSettings::current();
        settings.setLogin(login);
        ServerSettings::setCurrent(settings);
        engine->saveSettings();
    };
    m_store->setOperator(std::move(prompts));
    connect(m_store, &DatabaseStore::opened, this, &ServerAssembly::onDatabasesOpened);
    m_core->setProjectStore(m_store);

    assembleLive();
    assembleClientService();

    // Readiness and liveness for systemd, the metrics endpoint.
    m_monitor = new ServerMonitor(*engine, m_store, m_runtime);
    ActiveAlarmModel *active = m_core->activeAlarmModel();
    m_monitor->setActiveAlarmCount([active] { return active->activeCount(); });
    connect(engine, &ServerEngine::stateChanged, m_monitor, &ServerMonitor::onStateChanged);
    connect(engine, &ServerEngine::shuttingDown, m_monitor, [] { ServiceNotifier::stopping(); });

    connect(qApp, &QCoreApplication::aboutToQuit, this, &ServerAssembly::shutdown);
}

void ServerAssembly::assembleLive()
{
    const Console console(m_console.get());
    m_runtime = new LiveRuntime(m_core, this);
    m_runtime->setConsole(console);
    m_engine->setServerRuntime(m_runtime);
    m_engine->setTagMonitorModel(m_runtime->tagMonitorModel());
    connect(m_engine, &ServerEngine::tagMonitorActiveChanged, m_runtime,
        &LiveRuntime::setTagMonitorActive);

    // The update cycle keeps its own console signals: one connection each.
    UpdateView *update = m_runtime->updateView();
    ConsoleSink *sink = m_console.get();
    connect(update, qOverload<QString, DebugType>(&UpdateView::print_debug_message), sink,
        &ConsoleSink::print);
    connect(update, qOverload<QString>(&UpdateView::print_debug_message), sink,
        [sink](const QString &text) { sink->report(text, DebugInfo); });
    // Its last-change records feed CoreApp's cache and the channel table.
    connect(update, &UpdateView::upsertLctDataList, m_runtime, &LiveRuntime::onUpsertLctDataList);

    DriverManager *drivers = m_runtime->driverManager();
    connect(drivers, &DriverManager::driverRunningChanged, m_runtime->channelConnections(),
        &ChannelConnections::onDriverRunning);
    connect(drivers, &DriverManager::driverEnded, m_runtime, &LiveRuntime::onDriverEnded);
    // Channels of the server-information protocol are served in this
    // process; the manager owns each instance and deletes it at a stop, a
    // reload or when its channel goes, before a new one starts.
    ServerStatusSource *status = m_runtime->serverStatus();
    drivers->setInProcessDriverFactory([status, console](const QString &iniPath) -> QObject * {
        auto *driver = new ServerInfoDriver(iniPath, status);
        driver->setConsole(console);
        driver->start();
        return driver;
    });
}

void ServerAssembly::assembleClientService()
{
    const Console console(m_console.get());
    // The client service: listens while the server runs.
    m_comm = new Comm(this);
    m_comm->setConsole(console);
    m_comm->setSessionModel(m_core->sessionModel());
    connect(m_comm, &Comm::federateKilled, m_core, &CoreApp::onFederateKilled);
    connect(m_comm, &Comm::connectionCountChanged, m_engine, &ServerEngine::setActiveConnections);
    // Per-message trace lines only while "Debug Verbose" is ticked.
    m_comm->setVerbose(m_console->isVerbose());
    connect(m_console.get(), &ConsoleSink::verboseChanged, m_comm, &Comm::setVerbose);

    // Trends, reports, single values, saved queries and downloads.
    m_queries = new QueryRoom(m_core, m_comm, console, this);
    // Alarm evaluation, the alarm jobs and mail, and the client alarm
    // service; the window's mirror of the active alarms is CoreApp's.
    m_alarms = new AlarmSystem(this, m_core->activeAlarmModel());
    m_alarms->setConsole(console);
    m_alarms->connectClientService(m_comm);
    m_alarms->connectUpdateCycle(m_runtime->updateView());
    // Live values published to a broker, when one is configured.
    m_mqttExport = new MqttExportRoom(m_runtime->updateView(), console, this);
    // The web API ([Web] Listen): HTTPS and WebSocket with the same rules.
    m_web = new WebRoom(m_core, m_comm, m_runtime->updateView(), m_alarms, console, this);

    LiveRuntime::ClientService service;
    service.projectLoaded = [this](const QList<pEtiketDef_t> &) { projectLoaded(); };
    service.start = [this] {
        m_comm->setSharedMemory(m_runtime->sharedMemory());
        const ServerTlsChoice tls = ServerTlsChoice::choose(ServerSettings::current(),
            QFileInfo(ServerSettings::filePath(m_core->projectName())).absolutePath());
        if (!tls.consoleText.isEmpty())
            m_engine->print_debug_message(tls.consoleText, tls.consoleType);
        m_comm->setTlsConfiguration(tls.tls);
        if (!m_comm->startClientService()) {
            m_engine->print_debug_message(
                tr("Cannot listen for clients: %1").arg(m_comm->errorString()), DebugError);
            return -1;
        }
        m_mqttExport->start(m_core->projectName());
        m_web->start(tls.tls);
        return m_comm->listeningPort();
    };
    service.stop = [this](std::function<void()> done) {
        m_comm->stopClientService();
        if (m_web)
            m_web->stop();
        m_mqttExport->stop(std::move(done));
    };
    m_runtime->setClientService(std::move(service));
}

void ServerAssembly::onDatabasesOpened()
{
    ProjectDatabase *log = m_store->logDatabase();
    ProjectDatabase *lastChange = m_store->lastChangeDatabase();
    UpdateView *update = m_runtime->updateView();
    ConsoleSink *sink = m_console.get();
    ZD_ASSERT(
        log && lastChange && m_store->aggregationDatabase() && m_store->vacuumDatabase(), return );

    // The log writers report to the console: one connection each.
    for (ProjectDatabase *db : {log, lastChange})
        connect(db, &ProjectDatabase::print_debug_message, sink, &ConsoleSink::print);

    // One queued call per tick rather than one per record, counted as queued
    // from the moment the update cycle hands it over.
    connect(update, &UpdateView::logTagDataList, log, &ProjectDatabase::postTagDataList,
        Qt::DirectConnection);
    connect(update, &UpdateView::upsertLctDataList, lastChange, &ProjectDatabase::postLctDataList,
        Qt::DirectConnection);
    connect(m_runtime->sharedMemory(), &SharedMemoryAccessor::logTagData, log,
        &ProjectDatabase::logTagData);
    // Clean-up, aggregation and vacuum.
    connect(m_core, &CoreApp::clearDbLogs, log, &ProjectDatabase::clearLogs);
    connect(update, &UpdateView::updateAgrData, m_store->aggregationDatabase(),
        &ProjectDatabase::updateAgrTables);
    connect(update, &UpdateView::execVacuum, m_store->vacuumDatabase(),
        &ProjectDatabase::vacuumDatabase);

    // The gap marker of a stop or shutdown, then everything queued written.
    // The connection itself closes with the store, after the drivers and the
    // cycle are gone: a record that still arrives is written, not dropped.
    connect(m_engine, &ServerEngine::logTagData, log, &ProjectDatabase::logTagData);
    connect(m_engine, &ServerEngine::shutdownDB, log, &ProjectDatabase::flushLogs);

    // Login checks and address lists come from the main database, the
    // session and event records go to the log writer.
    connectClientService(m_comm, m_store->mainDatabase());
    connect(m_comm, &Comm::logSessionData, log, &ProjectDatabase::logSessionData);
    connect(m_comm, qOverload<const EventLog &>(&Comm::logEventData), log,
        qOverload<const EventLog &>(&ProjectDatabase::logEventData));
    connect(m_comm,
        qOverload<int, const QString &, const QString &, qlonglong, const QString &,
            const QString &>(&Comm::logEventData),
        log,
        qOverload<int, const QString &, const QString &, qint64, const QString &, const QString &>(
            &ProjectDatabase::logEventData));
    m_queries->start(m_core->loginData(), log);
    m_web->databasesOpened(m_store->mainDatabase(), log, m_queries);
    m_alarms->connectLogDatabase(log);
}

void ServerAssembly::projectLoaded()
{
    const QList<pEtiketDef_t> tags = m_core->tagList();
    m_comm->setProjectName(m_core->projectName());
    m_comm->setProjectVersion(m_core->projectVersion());
    m_comm->setTags(tags);
    m_queries->projectLoaded();
    m_mqttExport->projectLoaded(tags);
    m_web->projectLoaded(tags);
    loadAlarmProject();
}

void ServerAssembly::loadAlarmProject()
{
    // The definitions of every class with their subscribers, read in the
    // main database's thread; the active alarms of aalm_table once, at the
    // first load, from the log writer that keeps that table.
    ProjectDatabase *main = m_store->mainDatabase();
    ThreadCall::then(
        main, [main] { return AlarmSystem::projectOf(main); }, this,
        [this](const AlarmProject &project) {
            const QList<UserData_t> users = m_core->userList();
            if (m_alarms->isStarted()) {
                m_alarms->reload(project, users);
                return;
            }
            ProjectDatabase *log = m_store->logDatabase();
            ThreadCall::then(
                log, [log] { return AlarmSystem::activeAlarmsOf(log); }, this,
                [this, project, users](const QList<AlarmLog> &restored) {
                    if (m_alarms->isStarted()) {
                        m_alarms->reload(project, users);
                        return;
                    }
                    m_alarms->start(project, restored, users,
                        SmtpSettings::fromServerSettings(ServerSettings::current()));
                });
        });
}

void ServerAssembly::shutdown()
{
    if (!m_runtime)
        return;
    // The update thread reads CoreApp's cache; it ends first. The log writer
    // ends last and still takes what was queued for it (the gap marker).
    m_engine->setServerRuntime(nullptr);
    m_engine->setTagMonitorModel(nullptr);
    m_comm->stopClientService();
    delete m_web;
    m_web = nullptr;
    m_comm->setDatabase(nullptr);
    delete m_monitor;
    m_monitor = nullptr;
    // The report manager, the query workers and the alarm threads end before
    // the databases close.
    delete m_queries;
    m_queries = nullptr;
    delete m_alarms;
    m_alarms = nullptr;
    delete m_mqttExport;
    m_mqttExport = nullptr;
    m_runtime->killStartedDrivers();
    m_runtime->killAllDrivers();
    delete m_runtime;
    m_runtime = nullptr;
    m_core->setProjectStore(nullptr);
    m_store->close();
}
