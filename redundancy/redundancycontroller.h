#pragma once

// The backup side of a primary/backup pair: a heartbeat timer that sends
// keep-alives to the primary, a check timer that runs out when the primary
// has not answered for the Timeout, and the decisions they drive: take over
// (the server's start sequence) when the primary is silent, step back (the
// server's stop sequence) when it answers again.
//
// Lives in the main thread with its link; everything runs on timers and
// socket events. The server it starts and stops is reached through
// IRedundantServer, which the engine implements (engine/backupserver.h).

#include "core/console/console.h"
#include "core/records/records.h"
#include "redundancy/redundancyconfig.h"

#include <QObject>
#include <QTimer>

#include <functional>

class RedundantCom;

// The backup's own states. Only Watching may take over; TakingOver and
// SteppingBack guard the two sequences against running twice.
enum class BackupState {
    Off, // not in backup mode, or stopped
    Watching, // the primary serves; this server watches it
    TakingOver, // the start sequence runs
    Serving, // this server has taken over
    SteppingBack, // the stop sequence runs
};

class IRedundantServer {
public:
    virtual ~IRedundantServer() = default;
    // The server's start sequence: drivers, client service, update cycle;
    // done(true) once the server runs. done may come at once or later, from
    // the event loop; it does not come when the server is deleted first.
    virtual void startServer(std::function<void(bool started)> done) = 0;
    // The server's stop sequence; also clears what a failed start left.
    virtual void stopServer(std::function<void()> done) = 0;
    // Watching and Serving are the server states the window and the console
    // show; the others are passing.
    virtual void setBackupState(BackupState state) = 0;
};

class RedundancyController : public QObject {
    Q_OBJECT
public:
    // Every this many answers the console says the primary is alive.
    static constexpr int AliveLineEvery = 60;

    // Where console lines go; none: the developer trace.
    void setConsole(const Console &console) { m_console = console; }

    explicit RedundancyController(IRedundantServer *server, QObject *parent = nullptr);
    ~RedundancyController() override;

    BackupState state() const { return m_state; }
    // The settings in use, after the checks of startWatching().
    RedundancyConfig config() const { return m_config; }
    RedundantCom *link() const { return m_link; }
    int replyCount() const { return m_replyCount; }
    bool isHeartbeatActive() const { return m_heartbeatTimer.isActive(); }
    bool isCheckActive() const { return m_checkTimer.isActive(); }

    // Start in backup mode. Refused (false, the console says why) without a
    // primary address, or when the primary is this server itself. A Timeout
    // shorter than two heartbeats is replaced by the smallest safe one.
    bool startWatching(const RedundancyConfig &config);

public slots:
    // Stop: the link closes, both timers stop.
    void pauseRedundant();
    // Watches again with the current settings, when they say "BACKUP".
    void resumeRedundant();
    void onHeartbeatTimeout();
    void onRedundantResponse();
    void onRedundantCheckTimeout();
    void onRefused(const QString &reason);
    void onCertificateRemembered(const QString &note);
    void onCertificateRefused(const QString &reason);

signals:
    void stateChanged(BackupState state);

private:
    void setState(BackupState state);
    void restartCheckTimer();
    void takeOver();
    void takeOverDone(bool started);
    void stepBack();
    // The server's stop sequence, then "then" (unless this is gone by then).
    void stopServerThen(const std::function<void()> &then);

    Console m_console;
    IRedundantServer *m_server;
    RedundantCom *m_link;
    RedundancyConfig m_config;
    BackupState m_state = BackupState::Off;
    QTimer m_heartbeatTimer;
    QTimer m_checkTimer; // single shot, Timeout; restarted by every answer
    int m_replyCount = 0;
    bool m_refusalReported = false; // once per refusal spell
    QString m_certificateReported; // the refusal said last: once per change
};

Q_DECLARE_METATYPE(BackupState)
