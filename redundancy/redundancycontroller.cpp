/*
 * Drives the backup side of a primary/backup pair as a state machine over BackupState. A repeating
 * heartbeat timer sends keep-alives through RedundantCom. A single-shot check timer restarts on
 * each answer while Watching; if it runs out, takeOver asks IRedundantServer to start. An answer
 * while Serving triggers stepBack and the server's stop sequence. Both sequences finish in
 * callbacks guarded by QPointer and by rechecking the state. setState is the only place that
 * informs the server and emits stateChanged.
 */
#include "redundancy/redundancycontroller.h"

#include "core/settings/serversettings.h"
#include "redundancy/redundantcom.h"

#include <QPointer>

RedundancyController::RedundancyController(IRedundantServer *server, QObject *parent)
    : QObject(parent)
    , m_server(server)
    , m_link(new RedundantCom(this))
{
    // Registered so that stateChanged can carry a BackupState through queued connections.
    qRegisterMetaType<BackupState>("BackupState");
    // Single shot: running out means a full Timeout has passed since the last restart, that is,
    // since the last answer.
    m_checkTimer.setSingleShot(true);
    connect(&m_heartbeatTimer, &QTimer::timeout, this, &RedundancyController::onHeartbeatTimeout);
    connect(&m_checkTimer, &QTimer::timeout, this, &RedundancyController::onRedundantCheckTimeout);
    connect(m_link, &RedundantCom::replyReceived, this, &RedundancyController::onRedundantResponse);
    connect(m_link, &RedundantCom::refused, this, &RedundancyController::onRefused);
    connect(m_link, &RedundantCom::certificateRemembered, this,
        &RedundancyController::onCertificateRemembered);
    connect(m_link, &RedundantCom::certificateRefused, this,
        &RedundancyController::onCertificateRefused);
}

RedundancyController::~RedundancyController()
{
    m_heartbeatTimer.stop();
    m_checkTimer.stop();
}

void RedundancyController::setState(BackupState state)
{
    // Repeated states are dropped, so the server and stateChanged see only real changes.
    if (m_state == state)
        return;
    m_state = state;
    if (m_server)
        m_server->setBackupState(state);
    emit stateChanged(state);
}

bool RedundancyController::startWatching(const RedundancyConfig &requested)
{
    // Only a stopped controller may start; a second call while watching or serving is refused.
    if (m_state != BackupState::Off)
        return false;
    RedundancyConfig config = requested;
    if (config.primaryHost.isEmpty()) {
        m_console.print(tr("No primary server address is set (PrimaryIP). Server will not "
                           "start in backup mode!"),
            DebugError);
        return false;
    }
    // Checked before the minimum Timeout is computed, because that minimum comes from the
    // heartbeat.
    if (config.heartbeatMs < RedundancyConfig::MinHeartbeatMs
        || config.heartbeatMs > RedundancyConfig::MaxHeartbeatMs) {
        m_console.print(tr("Redundancy heartbeat of %1 ms is not usable: %2 ms is used instead")
                            .arg(config.heartbeatMs)
                            .arg(RedundancyConfig::DefaultHeartbeatMs),
            DebugError);
        config.heartbeatMs = RedundancyConfig::DefaultHeartbeatMs;
    }
    // With a heartbeat of 5000 ms and a Timeout of 5 s the minimum is 10, so 10 s is used.
    const int minimum = RedundancyConfig::minimumTimeoutSeconds(config.heartbeatMs);
    if (config.timeoutSeconds < minimum) {
        m_console.print(tr("Redundancy Timeout of %1 s is shorter than two heartbeat periods "
                           "(%2 ms each): the backup would take over between two answers of "
                           "a live primary. %3 s is used instead")
                            .arg(config.timeoutSeconds)
                            .arg(config.heartbeatMs)
                            .arg(minimum),
            DebugError);
        config.timeoutSeconds = minimum;
    }
    // Runs after the heartbeat and Timeout corrections; a host name may be resolved here with a
    // blocking lookup.
    if (config.watchesItself()) {
        m_console.print(tr("The primary server %1:%2 is this server's own listening address: "
                           "after a takeover it would watch itself. Server will not start in "
                           "backup mode!")
                            .arg(config.primaryHost)
                            .arg(config.port),
            DebugError);
        return false;
    }
    QString error;
    if (!m_link->setVerification(config.caFile, config.knownServersFile, &error)) {
        m_console.print(tr("%1. The primary server cannot be verified (REDUNDANCY/CaFile): "
                           "Server will not start in backup mode!")
                            .arg(error),
            DebugError);
        return false;
    }
    // Stored only once every check has passed; a refused start leaves the state Off.
    m_config = config;
    m_replyCount = 0;
    m_refusalReported = false;
    m_certificateReported.clear();
    m_link->setServer(config.port, config.primaryHost);
    // Silent for as long as a takeover needs: open the link anew.
    m_link->setReconnectAfter(qMax(2, config.timeoutSeconds * 1000 / config.heartbeatMs));

    // The check timer already runs when stateChanged reports Watching. It is restarted after the
    // first keep-alive, so the full Timeout counts from that keep-alive.
    restartCheckTimer();
    setState(BackupState::Watching);
    m_link->connectToHost();
    m_heartbeatTimer.start(config.heartbeatMs);
    // The first keep-alive goes out at once rather than one period later.
    m_link->sendHeartbeat();
    restartCheckTimer();
    m_console.print(
        tr("Server is on Redundant Backup Mode. Watching Primary server now..."), DebugInfo);
    return true;
}

void RedundancyController::pauseRedundant()
{
    // Timers stop first so no heartbeat reopens the link after it is closed. The server's stop
    // sequence is not called here.
    m_heartbeatTimer.stop();
    m_checkTimer.stop();
    m_link->disconnectFromHost();
    setState(BackupState::Off);
}

void RedundancyController::resumeRedundant()
{
    const ServerSettings settings = ServerSettings::current();
    // The settings are read afresh. This does nothing unless they say backup mode and the
    // controller is Off.
    if (!settings.isBackup() || m_state != BackupState::Off)
        return;
    startWatching(RedundancyConfig::fromSettings(settings));
}

void RedundancyController::restartCheckTimer()
{
    // A Timeout of 30 s gives 30000 ms.
    m_checkTimer.start(m_config.timeoutSeconds * 1000);
}

void RedundancyController::onHeartbeatTimeout()
{
    // The heartbeat also runs in TakingOver, Serving and SteppingBack; that is how the primary's
    // return is noticed while this server serves.
    if (m_state == BackupState::Off)
        return;
    m_link->sendHeartbeat();
}

void RedundancyController::onRedundantResponse()
{
    // Answers that arrive while a sequence runs are not acted on; the next
    // heartbeat brings another.
    if (m_state != BackupState::Watching && m_state != BackupState::Serving)
        return;
    m_refusalReported = false;
    m_certificateReported.clear();
    // While Serving the check timer stays stopped (takeOver stopped it); an answer there leads to
    // stepBack instead.
    if (m_state == BackupState::Watching)
        restartCheckTimer();
    // Tested before the increment: answers 1, 61, 121 … print the line.
    if (m_replyCount % AliveLineEvery == 0)
        m_console.print(tr("Primary Server is ALIVE..."), DebugInfo);
    ++m_replyCount;
    if (m_state == BackupState::Serving)
        stepBack();
}

void RedundancyController::onRedundantCheckTimeout()
{
    // A timeout arriving after the state has left Watching is ignored.
    if (m_state != BackupState::Watching)
        return;
    takeOver();
}

void RedundancyController::takeOver()
{
    // Stopped so the sequence cannot be entered twice. Answers are ignored while TakingOver.
    m_checkTimer.stop();
    m_console.print(tr("Primary Server is DEAD..."), DebugInfo);
    m_console.print(tr("Backup Server starting..."), DebugInfo);
    setState(BackupState::TakingOver);
    // Without a server the start counts as failed, and the controller goes back to Watching.
    if (!m_server) {
        takeOverDone(false);
        return;
    }
    // done may arrive later from the event loop; the QPointer turns it into a no-op if the
    // controller has been deleted.
    QPointer<RedundancyController> self(this);
    m_server->startServer([self](bool started) {
        if (self)
            self->takeOverDone(started);
    });
}

void RedundancyController::takeOverDone(bool started)
{
    if (m_state != BackupState::TakingOver)
        return; // stopped meanwhile: the stop has the last word
    if (started) {
        setState(BackupState::Serving);
        m_console.print(tr("Backup Server started..."), DebugInfo);
        return;
    }
    // What failed is on the console already (shared memory, listening ...).
    stopServerThen([this] {
        m_console.print(
            tr("Backup Server could not start. Watching Primary server again..."), DebugError);
        // After a failed start the stop sequence clears what it left. The state then returns to
        // Watching with a fresh Timeout, so a still silent primary leads to another takeover
        // attempt.
        setState(BackupState::Watching);
        restartCheckTimer();
    });
}

void RedundancyController::stepBack()
{
    // While SteppingBack, further answers are ignored, so one stop sequence runs at a time.
    setState(BackupState::SteppingBack);
    m_console.print(QStringLiteral("---------------------------------------------------------->>>"
                                   "\u00bb\u00bb\u00bb"),
        DebugInfo);
    m_console.print(tr("Primary Server is back again..."), DebugInfo);
    m_console.print(tr("Switching to Primary Server..."), DebugInfo);
    stopServerThen([this] {
        // A pauseRedundant during the stop sequence leaves the state Off, and that is kept.
        if (m_state != BackupState::SteppingBack)
            return;
        // Reset so the first answer after stepping back prints the alive line again.
        m_replyCount = 0;
        setState(BackupState::Watching);
        restartCheckTimer();
    });
}

void RedundancyController::stopServerThen(const std::function<void()> &then)
{
    // Without a server, then runs at once, inside this call.
    if (!m_server) {
        then();
        return;
    }
    QPointer<RedundancyController> self(this);
    // then is copied into the callback; it runs only while the controller still exists.
    m_server->stopServer([self, then] {
        if (self)
            then();
    });
}

void RedundancyController::onRefused(const QString &reason)
{
    // Said once per spell of refusals; the next real answer clears m_refusalReported.
    if (m_state == BackupState::Off || m_refusalReported)
        return;
    m_refusalReported = true;
    m_console.print(tr("Primary server %1 refuses this server's address: %2. A refusal is no "
                       "answer: add this server to the primary's white list or take it off "
                       "its black list")
                        .arg(m_config.primaryHost, reason),
        DebugError);
}

void RedundancyController::onCertificateRemembered(const QString &note)
{
    if (m_state == BackupState::Off)
        return;
    m_console.print(tr("Primary server %1:%2: %3")
                        .arg(m_config.primaryHost, QString::number(m_config.port), note),
        DebugInfo);
}

void RedundancyController::onCertificateRefused(const QString &reason)
{
    // Every heartbeat tries again and is refused again: said once, and again
    // only when the primary presents yet another certificate.
    if (m_state == BackupState::Off || reason == m_certificateReported)
        return;
    // Cleared by the next answer, so the same refusal is said again if it returns after a good
    // spell.
    m_certificateReported = reason;
    // Whoever sits in between can always cut the link, so a refusal must not
    // keep this server from taking over: it counts as no answer.
    m_console.print(tr("The link to the primary server %1:%2 is refused: %3 A refused "
                       "certificate is no answer: the backup takes over after the Timeout")
                        .arg(m_config.primaryHost, QString::number(m_config.port), reason),
        DebugError);
}
