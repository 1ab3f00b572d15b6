/*
 * Links the engine's state to the service manager and to a metrics endpoint. onStateChanged, fed
 * by the assembly site, sends READY once and status lines after that. It restarts the first-tick
 * grace on each change into a running state and tries metrics once, on the first state other than
 * NoProject. Three timers run on their own. The watchdog ping holds back the liveness signal while
 * the update cycle stalls in Running. A once-a-second check puts unreadable tag data into the
 * status. Once the endpoint listens, the metrics document is rebuilt every second.
 */
#include "engine/monitoring/servermonitor.h"

#include "core/settings/serversettings.h"
#include "db/projectdatabase.h"
#include "drivers/manager/drivermanager.h"
#include "engine/coreapp.h"
#include "engine/runtime/databasestore.h"
#include "engine/runtime/liveruntime.h"
#include "engine/serverengine.h"
#include "live/update/updateview.h"
#include "metrics/metricsendpoint.h"
#include "metrics/openmetricstext.h"
#include "platform/host/servicenotifier.h"

#include <QProcess>

#include <signal.h>

namespace {

// Period of both the metrics rebuild and the tag-data read check.
constexpr int PublishIntervalMs = 1000;

// Each case gives one of the eight names declared for the state set in metricsText; the fallback
// after the switch is not among them.
QByteArray stateName(ServerState state)
{
    switch (state) {
    case ServerState::Stopped:
        return "stopped";
    case ServerState::Starting:
        return "starting";
    case ServerState::Running:
        return "running";
    case ServerState::BackupWatching:
        return "backup_watching";
    case ServerState::BackupRunning:
        return "backup_running";
    case ServerState::DatabaseError:
        return "database_error";
    case ServerState::NoProject:
        return "no_project";
    case ServerState::Stopping:
        return "stopping";
    }
    return "unknown";
}

// An in-process driver runs while its guarded object exists. A child process runs while QProcess
// reports Running. A detached one runs when signal 0 reaches its pid, which sends nothing and only
// tests that the process exists. A pid of 0 or less counts as down without calling kill, because
// kill with such a pid would address a process group.
bool isRunning(const StartedDriver &driver)
{
    if (driver.kind == StartedDriver::InProcessDriver)
        return !driver.inProcess.isNull();
    if (driver.process)
        return driver.process->state() == QProcess::Running;
    return driver.detachedPid > 0 && ::kill(pid_t(driver.detachedPid), 0) == 0;
}

} // namespace

// The read check starts at once. The publish timer starts only when startMetrics gets a listening
// endpoint, and the watchdog timer only when the service manager gives an interval.
ServerMonitor::ServerMonitor(
    ServerEngine &engine, const DatabaseStore *store, const LiveRuntime *runtime, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_store(store)
    , m_runtime(runtime)
{
    m_publishTimer.setInterval(PublishIntervalMs);
    connect(&m_publishTimer, &QTimer::timeout, this, &ServerMonitor::publishMetrics);
    // A cycle that cannot read its tag data shows in the service status,
    // not only in the one console line of its first failed tick.
    m_readCheckTimer.setInterval(PublishIntervalMs);
    connect(&m_readCheckTimer, &QTimer::timeout, this, &ServerMonitor::checkTagDataReads);
    m_readCheckTimer.start();

    // Pings three times per interval: one late tick does not get the
    // server killed, a cycle or main loop that hangs does.
    m_watchdogMs = ServiceNotifier::watchdogIntervalMs();
    // Gives pingWatchdog a base time before any tick has been seen.
    m_lastTickSeen.start();
    if (m_watchdogMs > 0) {
        // A 30 s interval pings every 10 s. A 900 ms interval would give 300 ms, which is raised
        // to 500 ms. Any interval over 180 s is capped at one ping a minute.
        m_watchdogTimer.setInterval(int(qBound<qint64>(500, m_watchdogMs / 3, 60000)));
        connect(&m_watchdogTimer, &QTimer::timeout, this, &ServerMonitor::pingWatchdog);
        m_watchdogTimer.start();
    }
}

ServerMonitor::~ServerMonitor() = default;

quint64 ServerMonitor::tickCount() const
{
    // 0 while there is no runtime or update view, so the count does not move and the stall clock
    // is not reset.
    return m_runtime && m_runtime->updateView() ? m_runtime->updateView()->tickCount() : 0;
}

void ServerMonitor::onStateChanged(ServerState state)
{
    // The settings are loaded once the project is known.
    if (!m_metricsTried && state != ServerState::NoProject)
        startMetrics();
    switch (state) {
    case ServerState::Running:
    case ServerState::BackupWatching:
    case ServerState::BackupRunning:
        // Only a change of state restarts the grace. A repeated notice of the same state leaves
        // the clock running, so it cannot put off a stall report.
        if (state != m_lastState) {
            // Every start (restart, takeover) waits for its first tick,
            // which comes a few seconds after it: a grace, not a stall.
            m_lastTickSeen.start();
            m_firstTickPending = true;
        }
        // READY goes out on the first running state only; later ones, also after an error or a
        // stop, send status text.
        if (!m_ready) {
            m_ready = true;
            ServiceNotifier::ready(m_engine.statusText());
        } else {
            ServiceNotifier::status(m_engine.statusText());
        }
        break;
    case ServerState::DatabaseError:
        ServiceNotifier::status(tr("Cannot connect to the project database"));
        break;
    case ServerState::NoProject:
        ServiceNotifier::status(tr("No project"));
        break;
    case ServerState::Stopped:
    case ServerState::Starting:
    case ServerState::Stopping:
        ServiceNotifier::status(m_engine.statusText());
        break;
    }
    m_lastState = state;
    // Each status sent above replaces the unreadable notice, so clearing the flag lets the next
    // checkTagDataReads write it again if it still holds.
    m_unreadableShown = false;
    // Publishing now puts the new state in the document without waiting up to a second for the
    // timer.
    if (m_endpoint)
        publishMetrics();
}

void ServerMonitor::checkTagDataReads()
{
    const UpdateView *update = m_runtime ? m_runtime->updateView() : nullptr;
    const qint64 since = update ? update->tagDataUnreadableSinceMs() : 0;
    // Reported only in Running; in backup or other states a time from the view is ignored.
    const bool unreadable = since > 0 && m_engine.state() == ServerState::Running;
    // Only a change is written, so the status is not resent every second; a clear sends the plain
    // engine status back.
    if (unreadable == m_unreadableShown)
        return;
    m_unreadableShown = unreadable;
    if (unreadable) {
        ServiceNotifier::status(
            tr("%1; tag data cannot be read from shared memory since %2: values are neither "
               "logged nor checked for alarms")
                .arg(m_engine.statusText(),
                    QDateTime::fromMSecsSinceEpoch(since).toString(QStringLiteral("HH:mm:ss"))));
    } else {
        ServiceNotifier::status(m_engine.statusText());
    }
}

void ServerMonitor::pingWatchdog()
{
    // While the server runs, the update cycle must have ticked within half
    // the watchdog interval; otherwise only the main loop has to be alive.
    const quint64 ticks = tickCount();
    // Any movement of the count counts as a tick, and it clears the stall report and the
    // first-tick grace.
    if (ticks != m_lastTicks) {
        m_lastTicks = ticks;
        m_lastTickSeen.start();
        m_firstTickPending = false;
        m_stallReported = false;
    }
    const bool cycleExpected = m_engine.state() == ServerState::Running;
    // With a 30 s watchdog, 15 s may pass between ticks, plus UpdateView::FirstTickDelayMs until
    // the first tick after a start.
    const qint64 allowedMs
        = m_watchdogMs / 2 + (m_firstTickPending ? UpdateView::FirstTickDelayMs : 0);
    // Outside Running the ping goes out whenever the main loop runs this slot.
    if (cycleExpected && m_lastTickSeen.elapsed() > allowedMs) {
        // The console line is written once per stall; m_stallReported clears when the count moves
        // again.
        if (!m_stallReported)
            m_engine.print_debug_message(tr("The update cycle has not ticked for %1 s: the "
                                            "service watchdog is not told that the server lives")
                                             .arg(m_lastTickSeen.elapsed() / 1000),
                DebugError);
        m_stallReported = true;
        // No alive is sent for this tick.
        return;
    }
    ServiceNotifier::alive();
}

void ServerMonitor::startMetrics()
{
    // Set before any check, so an empty, malformed or unbindable setting is not tried again on
    // later state changes.
    m_metricsTried = true;
    const QString listen = ServerSettings::current().metricsListen;
    // An empty [Metrics] Listen leaves metrics off without a message.
    if (listen.isEmpty())
        return;
    QString host;
    int port = 0;
    if (!ServerSettings::parseListenAddress(listen, &host, &port)) {
        m_engine.print_debug_message(
            tr("Metrics are off: [Metrics] Listen \"%1\" is not ADDRESS:PORT").arg(listen),
            DebugError);
        return;
    }
    // The endpoint is kept only once it listens; on failure the local unique_ptr destroys it.
    auto endpoint = std::make_unique<MetricsEndpoint>();
    QString error;
    if (!endpoint->listen(host, port, &error)) {
        m_engine.print_debug_message(
            tr("Cannot serve the metrics on %1: %2").arg(listen, error), DebugError);
        return;
    }
    m_endpoint = std::move(endpoint);
    // Publishing before starting the timer gives the first request a document at once.
    publishMetrics();
    m_publishTimer.start();
    m_engine.print_debug_message(tr("Metrics on http://%1/metrics").arg(listen), DebugOk);
}

int ServerMonitor::metricsPort() const
{
    return m_endpoint ? m_endpoint->port() : 0;
}

void ServerMonitor::publishMetrics()
{
    // Without an endpoint the document is not built at all.
    if (m_endpoint)
        m_endpoint->setDocument(metricsText(), OpenMetricsText::ContentType);
}

QByteArray ServerMonitor::metricsText() const
{
    OpenMetricsText m;
    // Following OpenMetrics state-set form, all eight names are listed, and only the current one
    // is true.
    m.stateset("zuziriderazu_server_state", "Life-cycle state of the server",
        {"stopped", "starting", "running", "backup_watching", "backup_running", "database_error",
            "no_project", "stopping"},
        stateName(m_engine.state()));

    // Counts come from the tag list CoreApp holds; logged tags are those with islogging set.
    const QList<pEtiketDef_t> tags = m_engine.core()->tagList();
    int logged = 0;
    for (const pEtiketDef_t &tag : tags)
        logged += tag.islogging ? 1 : 0;
    m.gauge("zuziriderazu_tags", "Tags of the loaded project", tags.size());
    m.gauge("zuziriderazu_logged_tags", "Tags whose values are logged", logged);

    // Without a runtime both driver gauges stay 0.
    int running = 0;
    int down = 0;
    const LiveRuntime *runtime = m_runtime;
    if (runtime) {
        // Each started driver falls into exactly one of the two gauges, so together they give the
        // number of started drivers.
        const QList<StartedDriver> drivers = runtime->driverManager()->startedDrivers();
        for (const StartedDriver &driver : drivers)
            (isRunning(driver) ? running : down) += 1;
    }
    m.gauge("zuziriderazu_drivers_running", "Started drivers that are running", running);
    m.gauge("zuziriderazu_drivers_down", "Started drivers that have ended", down);

    QVector<OpenMetricsText::Sample> written;
    QVector<OpenMetricsText::Sample> depth;
    QVector<OpenMetricsText::Sample> dropped;
    QVector<OpenMetricsText::Sample> away;
    if (const DatabaseStore *store = m_store) {
        // Each of the two writers, the log database and the latest-value database, is labelled. A
        // writer the store does not have adds no sample, so its series is absent rather than 0.
        const std::pair<QByteArray, const ProjectDatabase *> writers[]
            = {{"log", store->logDatabase()}, {"last_value", store->lastChangeDatabase()}};
        for (const auto &w : writers) {
            if (!w.second)
                continue;
            const OpenMetricsText::Labels labels {{"writer", w.first}};
            written.append({labels, double(w.second->logRecordsWritten())});
            depth.append({labels, double(w.second->logQueueDepth())});
            dropped.append({labels, double(w.second->logRecordsDropped())});
            away.append({labels, w.second->isLogDatabaseAway() ? 1.0 : 0.0});
        }
    }
    m.counter("zuziriderazu_log_records_written",
        "Log records committed (tag rows, latest values, alarm, event and session records)",
        written);
    m.gauge("zuziriderazu_log_queue_depth", "Log records waiting to be written", depth);
    m.counter(
        "zuziriderazu_log_records_dropped", "Log records dropped at the queue limit", dropped);
    m.gauge("zuziriderazu_log_database_away",
        "1 while the writer retries because its database does not answer", away);

    m.gauge("zuziriderazu_clients_connected", "Client connections", m_engine.activeConnections());
    // Before setActiveAlarmCount this gauge is left out of the document.
    if (m_activeAlarms)
        m.gauge("zuziriderazu_active_alarms", "Alarms active now", m_activeAlarms());

    const UpdateView *update = runtime ? runtime->updateView() : nullptr;
    // The duration comes in nanoseconds: 2,500,000 ns is reported as 0.0025 s.
    m.gauge("zuziriderazu_update_tick_seconds", "Duration of the last update tick",
        update ? double(update->lastTickDurationNs()) / 1e9 : 0.0);
    m.counter("zuziriderazu_update_ticks", "Update ticks run",
        update ? double(update->tickCount()) : 0.0);
    m.counter("zuziriderazu_tagdata_read_failures",
        "Update ticks whose read of the tag data segment failed",
        update ? double(update->tagDataReadFailures()) : 0.0);
    const qint64 unreadableSince = update ? update->tagDataUnreadableSinceMs() : 0;
    // Unreadable since 12:00:00.000 with the time now 12:00:07.500 gives 7.5. A since of 0 means
    // the segment is readable and gives 0.
    m.gauge("zuziriderazu_tagdata_unreadable_seconds",
        "How long the tag data segment has not been readable (0 while it is)",
        unreadableSince > 0 ? double(QDateTime::currentMSecsSinceEpoch() - unreadableSince) / 1000.0
                            : 0.0);
    return m.finish();
}
