#pragma once

// What a supervisor and a monitoring system see of the running server:
// readiness and liveness for systemd (READY once the server runs, a
// watchdog ping while the update cycle ticks, STOPPING at shutdown) and the
// metrics endpoint of the project's settings ([Metrics] Listen, off when
// empty). Made by the assembly site, which also feeds it the engine's
// state changes; lives in the main thread and only reads the engine, the
// driver manager, the log writers' counters and the cycle's tick counter.

#include "engine/serverstate.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class DatabaseStore;
class LiveRuntime;
class MetricsEndpoint;
class ServerEngine;

class ServerMonitor : public QObject {
    Q_OBJECT
public:
    // store and runtime (not owned) outlive the monitor.
    ServerMonitor(ServerEngine &engine, const DatabaseStore *store, const LiveRuntime *runtime,
        QObject *parent = nullptr);
    ~ServerMonitor() override;

    // The alarm evaluator's count of active alarms, once there is one: the
    // metric "zuziriderazu_active_alarms" appears when this is set.
    void setActiveAlarmCount(std::function<int()> count) { m_activeAlarms = std::move(count); }

    // The metrics document as the endpoint serves it now.
    QByteArray metricsText() const;
    // The port the endpoint listens on; 0 when it is off.
    int metricsPort() const;

public slots:
    void onStateChanged(ServerState state);

private:
    void startMetrics();
    void publishMetrics();
    void pingWatchdog();
    void checkTagDataReads();
    quint64 tickCount() const;

    ServerEngine &m_engine;
    const DatabaseStore *m_store;
    const LiveRuntime *m_runtime;
    std::function<int()> m_activeAlarms;
    std::unique_ptr<MetricsEndpoint> m_endpoint;
    bool m_metricsTried = false;
    bool m_ready = false;
    QTimer m_publishTimer;
    QTimer m_watchdogTimer;
    QTimer m_readCheckTimer;
    qint64 m_watchdogMs = 0;
    quint64 m_lastTicks = 0;
    QElapsedTimer m_lastTickSeen; // since the cycle's tick count last moved
    bool m_stallReported = false;
    bool m_firstTickPending = true; // no tick yet since the last start
    bool m_unreadableShown = false; // the status tells of unreadable tag data
    ServerState m_lastState = ServerState::NoProject;
};
