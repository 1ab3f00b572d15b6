#include "engine/wiring/serverwiring.h"

#include "core/settings/serversettings.h"
#include "db/projectdatabase.h"
#include "alarms/activealarmmodel.h"
#include "alarms/alarmsystem.h"
#include "engine/coreapp.h"
#include "engine/monitoring/servermonitor.h"
#include "engine/serverengine.h"
#include "engine/wiring/databasestore.h"
#include "engine/wiring/liveruntime.h"
#include "engine/wiring/logwiring.h"
#include "engine/wiring/mqttexportwiring.h"
#include "engine/wiring/servertlschoice.h"
#include "engine/wiring/querywiring.h"
#include "engine/wiring/webwiring.h"
#include "live/shm/sharedmemoryaccessor.h"
#include "service/comm.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcWiring)

ServerWiring::ServerWiring(ServerEngine &engine)
    : QObject(&engine)
    , m_engine(engine)
{
    CoreApp *core = engine.core();
    const auto console = qOverload<const QString &, DebugType>(&ServerEngine::print_debug_message);

    DatabaseStore::Operator prompts;
    prompts.loginDialog = [&engine](LoginData &login) { return engine.editLogin(login); };
    prompts.warning
        = [&engine](const QString &title, const QString &text) { engine.warning(title, text); };
    prompts.loginAccepted = [&engine](const LoginData &login) {
        ServerSettings settings = ServerSettings::current();
        settings.setLogin(login);
        ServerSettings::setCurrent(settings);
        engine.saveSettings();
    };
    m_store = new DatabaseStore(std::move(prompts), this);
    connect(m_store, &DatabaseStore::consoleMessage, &engine, console);
    connect(m_store, &DatabaseStore::opened, this, &ServerWiring::onDatabasesOpened);
    core->setProjectStore(m_store);

    m_runtime = new LiveRuntime(core, m_store, this);
    connect(m_runtime, &LiveRuntime::consoleMessage, &engine, console);
    engine.setServerRuntime(m_runtime);
    engine.setTagMonitorModel(m_runtime->tagMonitorModel());
    connect(&engine, &ServerEngine::tagMonitorActiveChanged, m_runtime,
        &LiveRuntime::setTagMonitorActive);

    // The client service: listens while the server runs.
    m_comm = new Comm(this);
    m_comm->setSessionModel(core->sessionModel());
    connect(m_comm, &Comm::print_debug_message, &engine, console);
    connect(m_comm, &Comm::federateKilled, core, &CoreApp::onFederateKilled);
    connect(m_comm, &Comm::connectionCountChanged, &engine, &ServerEngine::setActiveConnections);
    // Per-message trace lines only while "Debug Verbose" is ticked.
    m_comm->setVerbose(engine.isVerbose());
    connect(&engine, &ServerEngine::verboseChanged, m_comm, &Comm::setVerbose);
    // Trends, reports, single values, saved queries and downloads.
    m_queries = new QueryWiring(engine, m_comm, this);
    // Alarm evaluation, the alarm jobs and mail, and the client alarm
    // service; the window's mirror of the active alarms is CoreApp's.
    m_alarms = new AlarmSystem(this, core->activeAlarmModel());
    connect(m_alarms, &AlarmSystem::print_debug_message, &engine, console);
    m_alarms->connectClientService(m_comm);
    m_alarms->connectUpdateCycle(m_runtime->updateView());
    // Live values published to a broker, when one is configured.
    m_mqttExport = new MqttExportWiring(m_runtime->updateView(), this);
    connect(m_mqttExport, &MqttExportWiring::consoleMessage, &engine, console);
    // The web API ([Web] Listen): HTTPS and WebSocket with the same rules.
    m_web = new WebWiring(core, m_comm, m_runtime->updateView(), m_alarms, this);
    connect(m_web, &WebWiring::consoleMessage, &engine, console);
    LiveRuntime::ClientService service;
    service.projectLoaded = [this, core](const QList<pEtiketDef_t> &tags) {
        m_comm->setProjectName(core->projectName());
        m_comm->setProjectVersion(core->projectVersion());
        m_comm->setTags(tags);
        m_queries->projectLoaded();
        m_mqttExport->projectLoaded(tags);
        m_web->projectLoaded(tags);
        loadAlarmProject();
    };
    service.start = [this] {
        m_comm->setSharedMemory(m_runtime->sharedMemory());
        const ServerTlsChoice tls = ServerTlsChoice::choose(ServerSettings::current(),
            QFileInfo(ServerSettings::filePath(m_engine.core()->projectName())).absolutePath());
        if (!tls.consoleText.isEmpty())
            m_engine.print_debug_message(tls.consoleText, tls.consoleType);
        m_comm->setTlsConfiguration(tls.tls);
        if (!m_comm->startClientService()) {
            m_engine.print_debug_message(
                tr("Cannot listen for clients: %1").arg(m_comm->errorString()), DebugError);
            return -1;
        }
        m_mqttExport->start(m_engine.core()->projectName());
        m_web->start(tls.tls);
        return m_comm->listeningPort();
    };
    service.stop = [this] {
        m_comm->stopClientService();
        m_mqttExport->stop();
        if (m_web)
            m_web->stop();
    };
    m_runtime->setClientService(std::move(service));

    // Readiness and liveness for systemd, the metrics endpoint.
    m_monitor = new ServerMonitor(engine, *this);
    ActiveAlarmModel *active = core->activeAlarmModel();
    m_monitor->setActiveAlarmCount([active] { return active->activeCount(); });

    connect(qApp, &QCoreApplication::aboutToQuit, this, &ServerWiring::shutdown);
}

ServerWiring::~ServerWiring()
{
    shutdown();
}

void ServerWiring::onDatabasesOpened()
{
    ProjectDatabase *log = m_store->logDatabase();
    const int missing = LogWiring::connect(m_engine.core(), m_runtime, m_store);
    // The gap marker of a stop or shutdown, then everything queued written.
    // The connection itself closes with the store, after the drivers and the
    // cycle are gone: a record that still arrives is written, not dropped.
    connect(&m_engine, &ServerEngine::logTagData, log, &ProjectDatabase::logTagData);
    connect(&m_engine, &ServerEngine::shutdownDB, log, &ProjectDatabase::flushLogs);
    // Login checks and address lists come from the main database, the
    // session and event records go to the log writer.
    m_comm->setDatabase(m_store->mainDatabase());
    connect(m_comm, &Comm::logSessionData, log, &ProjectDatabase::logSessionData);
    connect(m_comm, qOverload<const EventLog &>(&Comm::logEventData), log,
        qOverload<const EventLog &>(&ProjectDatabase::logEventData));
    connect(m_comm,
        qOverload<int, const QString &, const QString &, qlonglong, const QString &,
            const QString &>(&Comm::logEventData),
        log,
        [log](int tagId, const QString &user, const QString &ip, qlonglong time,
            const QString &event,
            const QString &state) { log->logEventData(tagId, user, ip, time, event, state); });
    m_queries->start(m_engine.core()->loginData(), log);
    m_web->databasesOpened(m_store->mainDatabase(), log, m_queries);
    m_alarms->connectLogDatabase(log);
    if (missing > 0)
        qCDebug(lcWiring) << missing << "retention connections are not available in this build";
}

void ServerWiring::loadAlarmProject()
{
    // The definitions of every class with their subscribers, read in the
    // main database's thread; the active alarms of aalm_table once, at the
    // first load, from the log writer that keeps that table.
    const AlarmProject project = AlarmSystem::projectOf(m_store->mainDatabase());
    const QList<UserData_t> users = m_engine.core()->userList();
    if (m_alarms->isStarted()) {
        m_alarms->reload(project, users);
        return;
    }
    m_alarms->start(project, AlarmSystem::activeAlarmsOf(m_store->logDatabase()), users,
        SmtpSettings::fromServerSettings(ServerSettings::current()));
}

void ServerWiring::shutdown()
{
    if (!m_runtime)
        return;
    // The update thread reads CoreApp's cache; it ends first. The log writer
    // ends last and still takes what was queued for it (the gap marker).
    m_engine.setServerRuntime(nullptr);
    m_engine.setTagMonitorModel(nullptr);
    m_comm->stopClientService();
    delete m_web;
    m_web = nullptr;
    m_comm->setDatabase(nullptr);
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
    m_engine.core()->setProjectStore(nullptr);
    m_store->close();
}
