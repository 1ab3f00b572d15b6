// The backup side of a pair in one process: the link and the controller
// against a real client service (Comm over TLS, SQLite project database) as
// the primary, with a stand-in for the server the controller starts and
// stops. Short heartbeats keep it quick; the two-process runs are in
// tst_failover.

#include "core/console/console.h"
#include "protocol/client/knownservers.h"
#include "protocol/server/servertls.h"
#include "protocol/server/testtls.h"
#include "protocol/server/tlsidentity.h"
#include "redundancy/redundancycontroller.h"
#include "redundancy/redundantcom.h"
#include "service/servicefixture.h"

#include <QSslCertificate>
#include <QTcpServer>

#include <functional>

using namespace zdtest;

namespace {

// Every configFor uses this heartbeat, so the default 2 s Timeout spans ten heartbeats and a
// takeover comes within seconds.
constexpr int HeartbeatMs = 200;

// The server the controller starts and stops, and what it was asked.
class StandInServer : public IRedundantServer {
public:
    // Answers at once, as a server whose sequences need no other thread.
    void startServer(std::function<void(bool)> done) override
    {
        // The counters let tests assert how often the controller started or stopped the server.
        // The hooks run before done(), so a test can feed events into the controller while a
        // sequence is still under way.
        ++starts;
        if (duringStart)
            duringStart();
        // done() is called synchronously, so the controller's handling of the result runs inside
        // this call. If startResult is false, the controller treats the takeover as failed.
        done(startResult);
    }
    void stopServer(std::function<void()> done) override
    {
        ++stops;
        if (duringStop)
            duringStop();
        done();
    }
    // Every reported state is kept in order, so tests can compare whole sequences such as
    // Watching, TakingOver, Serving.
    void setBackupState(BackupState state) override { states << state; }

    // Defaults to success; failedTakeoverKeepsWatching sets it to false to make each start fail
    // until it sets it back.
    bool startResult = true;
    int starts = 0;
    int stops = 0;
    QList<BackupState> states;
    // Both hooks are empty by default, and the empty check in startServer and stopServer then
    // skips them.
    std::function<void()> duringStart;
    std::function<void()> duringStop;
};

// A controller with its console lines.
struct Backup {
    // sink is declared before controller, so it is built first and destroyed last. This means
    // Console(&sink) always points at a live sink.
    explicit Backup(StandInServer *server)
        : controller(server)
    {
        controller.setConsole(Console(&sink));
        // The lambda captures this, so the connection belongs to a sink owned by the same Backup
        // and goes away with it.
        QObject::connect(
            &sink, &ConsoleSink::reported, [this](const QString &line, DebugType type) {
                // Every console line is recorded in order. Only DebugError lines also go to
                // errors, so a test can demand "no errors" while informational lines still appear.
                lines << line;
                if (type == DebugError)
                    errors << line;
            });
    }
    // Counts exact matches only; a line with more text around the same words is not counted.
    int count(const QString &line) const { return lines.count(line); }

    ConsoleSink sink;
    RedundancyController controller;
    QStringList lines;
    QStringList errors;
};

// A port where nobody listens: a primary that is gone.
int closedPort()
{
    // The probe listens on a free loopback port and closes it when the function returns, so a
    // connection to that port is refused unless something else takes it in the meantime. If listen
    // fails it returns 0, and every caller rejects that with QVERIFY(port > 0).
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

// The default timeoutSeconds of 2 is ten heartbeats of 200 ms. The sequence tests pass 600 so the
// real check timer never fires during them.
RedundancyConfig configFor(const QString &host, int port, int timeoutSeconds = 2)
{
    RedundancyConfig c;
    c.primaryHost = host;
    c.port = port;
    c.timeoutSeconds = timeoutSeconds;
    c.heartbeatMs = HeartbeatMs;
    // This server listens elsewhere once it serves.
    c.listenAddress = QStringLiteral("127.0.0.3");
    c.listenPort = port;
    return c;
}

} // namespace

class tst_Redundancy : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void minimumTimeout_data();
    void minimumTimeout();
    void watchesItself_data();
    void watchesItself();

    void watchingLivePrimary();
    void takeoverAndStepBack();
    void failedTakeoverKeepsWatching();
    void onlyWatchingTakesOver();
    void sequencesRunOnce();
    void stopDuringTakeover();
    void silentPrimaryIsTakenOver();
    void silentLinkIsOpenedAnew();
    void shortTimeoutIsReplaced_data();
    void shortTimeoutIsReplaced();
    void refusesToWatchItself();
    void refusedAddressIsNoAnswer_data();
    void refusedAddressIsNoAnswer();
    void primaryCertificateTrustedOnFirstUse();
    void primaryCertificateAgainstCa_data();
    void primaryCertificateAgainstCa();

private:
    // The root for the private directories lives as long as the test object, so it covers every
    // test function.
    QTemporaryDir m_root;
};

void tst_Redundancy::initTestCase()
{
    QVERIFY(m_root.isValid());
    // Set before any ServiceFixture is created, so every fixture in this run uses the temporary
    // root.
    usePrivateDirectories(m_root);
    // The registration lets values of these types travel through queued signal connections.
    qRegisterMetaType<SessionLog>();
    qRegisterMetaType<EventLog>();
}

void tst_Redundancy::minimumTimeout_data()
{
    QTest::addColumn<int>("heartbeatMs");
    QTest::addColumn<int>("seconds");
    // The expected value is two heartbeats, rounded up to whole seconds. For example, 1300 ms
    // gives 2600 ms, which is 3 s. The 100 ms row shows that a 200 ms total still gives 1.
    QTest::newRow("default heartbeat") << 5000 << 10;
    QTest::newRow("2 s heartbeat") << 2000 << 4;
    QTest::newRow("rounded up") << 1300 << 3;
    QTest::newRow("short heartbeat") << 100 << 1;
}

void tst_Redundancy::minimumTimeout()
{
    QFETCH(int, heartbeatMs);
    QFETCH(int, seconds);
    QCOMPARE(RedundancyConfig::minimumTimeoutSeconds(heartbeatMs), seconds);
}

void tst_Redundancy::watchesItself_data()
{
    QTest::addColumn<QString>("primary");
    QTest::addColumn<int>("primaryPort");
    QTest::addColumn<QString>("listen");
    QTest::addColumn<bool>("itself");
    QTest::newRow("own listen address") << "127.0.0.3" << 3344 << "127.0.0.3" << true;
    QTest::newRow("the other server side by side") << "127.0.0.2" << 3344 << "127.0.0.3" << false;
    QTest::newRow("another port") << "127.0.0.3" << 3345 << "127.0.0.3" << false;
    QTest::newRow("every address, loopback") << "127.0.0.2" << 3344 << "" << true;
    QTest::newRow("every address, localhost") << "localhost" << 3344 << "" << true;
    QTest::newRow("every address, remote") << "192.0.2.10" << 3344 << "" << false;
    QTest::newRow("localhost, listening on 127.0.0.1")
        << "localhost" << 3344 << "127.0.0.1" << true;
    QTest::newRow("IPv6 loopback, every address") << "::1" << 3344 << "" << true;
}

void tst_Redundancy::watchesItself()
{
    QFETCH(QString, primary);
    QFETCH(int, primaryPort);
    QFETCH(QString, listen);
    QFETCH(bool, itself);
    RedundancyConfig c;
    c.primaryHost = primary;
    c.port = primaryPort;
    c.listenAddress = listen;
    // The listen port is fixed at 3344, so only the row with primaryPort 3345 differs by port.
    c.listenPort = 3344;
    QCOMPARE(c.watchesItself(), itself);
}

void tst_Redundancy::watchingLivePrimary()
{
    ServiceFixture primary;
    QVERIFY(primary.start());
    StandInServer server;
    Backup backup(&server);
    QVERIFY(
        backup.controller.startWatching(configFor(QStringLiteral("127.0.0.1"), primary.port())));
    QCOMPARE(backup.controller.state(), BackupState::Watching);
    // Starting to watch reports Watching to the server right away, before any heartbeat.
    QCOMPARE(server.states, QList<BackupState> {BackupState::Watching});
    QCOMPARE(backup.lines.first(),
        QStringLiteral("Server is on Redundant Backup Mode. Watching Primary server now..."));

    // Two Timeouts and more of answers: no takeover, one "alive" line for
    // the first answer (the next is due at the 61st).
    QTest::qWait(4500);
    // 4500 ms at 200 ms per heartbeat gives about 22 answers. That is above 10 but below
    // AliveLineEvery, so exactly one ALIVE line is expected.
    QCOMPARE(server.starts, 0);
    QVERIFY2(backup.controller.replyCount() > 10,
        qPrintable(QString::number(backup.controller.replyCount())));
    QVERIFY(backup.controller.replyCount() < RedundancyController::AliveLineEvery);
    QCOMPARE(backup.count(QStringLiteral("Primary Server is ALIVE...")), 1);
    QVERIFY(backup.errors.isEmpty());
    // The backup is one client that stays connected.
    QCOMPARE(ServiceFixture::sessionCount(), 1);

    // Pausing ends watching; both the heartbeat timer and the check timer must be off afterwards.
    backup.controller.pauseRedundant();
    QCOMPARE(backup.controller.state(), BackupState::Off);
    QVERIFY(!backup.controller.isHeartbeatActive() && !backup.controller.isCheckActive());
}

void tst_Redundancy::takeoverAndStepBack()
{
    ServiceFixture primary;
    QVERIFY(primary.start());
    const int port = primary.port();
    StandInServer server;
    Backup backup(&server);
    QVERIFY(backup.controller.startWatching(configFor(QStringLiteral("127.0.0.1"), port)));
    // The test waits for a first answer so the link is up before the primary goes away.
    QTRY_VERIFY_WITH_TIMEOUT(backup.controller.replyCount() > 0, LongWait);

    // The primary goes: its port closes with its connections.
    QElapsedTimer silence;
    silence.start();
    // The clock starts just before the port closes; the takeover is measured from here.
    primary.comm->stopClientService();
    QTRY_COMPARE_WITH_TIMEOUT(backup.controller.state(), BackupState::Serving, LongWait);
    // Not before the Timeout: the last answer came at most a heartbeat
    // before the primary went.
    QVERIFY2(silence.elapsed() >= 2000 - HeartbeatMs - 100,
        qPrintable(QString::number(silence.elapsed())));
    QCOMPARE(server.starts, 1);
    QCOMPARE(server.stops, 0);
    const int dead = backup.lines.indexOf(QStringLiteral("Primary Server is DEAD..."));
    QVERIFY(dead >= 0);
    // Everything after the DEAD line must be exactly these three lines in this order, with no
    // error in between.
    QCOMPARE(backup.lines.mid(dead),
        (QStringList {
            "Primary Server is DEAD...", "Backup Server starting...", "Backup Server started..."}));
    // mid(1) skips the Watching reported at start.
    QCOMPARE(
        server.states.mid(1), (QList<BackupState> {BackupState::TakingOver, BackupState::Serving}));
    // Serving, the backup keeps calling the primary; the check timer rests.
    QVERIFY(backup.controller.isHeartbeatActive());
    QVERIFY(!backup.controller.isCheckActive());

    // The primary returns: within two heartbeats the backup steps back.
    QVERIFY(primary.comm->startClientService(port));
    QElapsedTimer back;
    back.start();
    QTRY_COMPARE_WITH_TIMEOUT(backup.controller.state(), BackupState::Watching, LongWait);
    qInfo("stepped back %lld ms after the primary listened again", back.elapsed());
    QCOMPARE(server.stops, 1);
    QVERIFY(backup.lines.contains(QStringLiteral("Primary Server is back again...")));
    QVERIFY(backup.lines.contains(QStringLiteral("Switching to Primary Server...")));
    // mid(3) skips Watching, TakingOver and Serving from the takeover above.
    QCOMPARE(server.states.mid(3),
        (QList<BackupState> {BackupState::SteppingBack, BackupState::Watching}));
    // The check timer is active again once watching resumes, so a second outage would be noticed.
    QVERIFY(backup.controller.isCheckActive());
    // Watching again, and it stays so.
    QTest::qWait(3000);
    QCOMPARE(backup.controller.state(), BackupState::Watching);
    QCOMPARE(server.starts, 1);
    QVERIFY(backup.errors.isEmpty());
}

void tst_Redundancy::failedTakeoverKeepsWatching()
{
    // Nothing listens on this port, so no heartbeat is answered and the first takeover comes one
    // Timeout after the start.
    const int port = closedPort();
    QVERIFY(port > 0);
    StandInServer server;
    // Every start fails until the test switches it back to true.
    server.startResult = false;
    Backup backup(&server);
    QVERIFY(backup.controller.startWatching(configFor(QStringLiteral("127.0.0.1"), port)));
    QTRY_COMPARE_WITH_TIMEOUT(server.starts, 1, LongWait);
    QCOMPARE(backup.controller.state(), BackupState::Watching);
    // What the start left is cleared; nothing claims the server runs.
    QCOMPARE(server.stops, 1);
    QVERIFY(!backup.lines.contains(QStringLiteral("Backup Server started...")));
    QVERIFY(!server.states.contains(BackupState::Serving));
    // Exactly one error line, and it is this one.
    QCOMPARE(backup.errors,
        QStringList {"Backup Server could not start. Watching Primary server again..."});
    // It keeps watching, and tries again one Timeout later.
    QVERIFY(backup.controller.isCheckActive());
    // The second attempt comes one Timeout after the first, while the controller stays in
    // Watching.
    QTRY_COMPARE_WITH_TIMEOUT(server.starts, 2, LongWait);
    // From now on starts succeed, so the next attempt reaches Serving.
    server.startResult = true;
    QTRY_COMPARE_WITH_TIMEOUT(backup.controller.state(), BackupState::Serving, LongWait);
    // Only a successful start writes the "started" line, so it appears once even after two
    // attempts.
    QCOMPARE(backup.count(QStringLiteral("Backup Server started...")), 1);
}

void tst_Redundancy::onlyWatchingTakesOver()
{
    StandInServer server;
    Backup backup(&server);
    // Not started in backup mode.
    backup.controller.onRedundantCheckTimeout();
    backup.controller.onRedundantResponse();
    QCOMPARE(server.starts, 0);
    QCOMPARE(server.stops, 0);
    QVERIFY(backup.lines.isEmpty());

    // Serving: a late check timeout does not start a second time.
    const int port = closedPort();
    QVERIFY(port > 0);
    QVERIFY(backup.controller.startWatching(configFor(QStringLiteral("127.0.0.1"), port)));
    backup.controller.onRedundantCheckTimeout();
    QCOMPARE(backup.controller.state(), BackupState::Serving);
    // A second timeout while Serving is ignored; starts stays at 1.
    backup.controller.onRedundantCheckTimeout();
    QCOMPARE(server.starts, 1);

    // Stopped: nothing at all.
    backup.controller.pauseRedundant();
    backup.controller.onRedundantCheckTimeout();
    backup.controller.onRedundantResponse();
    QCOMPARE(server.starts, 1);
    QCOMPARE(server.stops, 0);
}

void tst_Redundancy::sequencesRunOnce()
{
    const int port = closedPort();
    QVERIFY(port > 0);
    StandInServer server;
    Backup backup(&server);
    RedundancyController &c = backup.controller;
    // Answers and time-outs that arrive while a sequence runs (the start
    // waits for the database and the update cycle) are not acted on.
    server.duringStart = [&c] {
        c.onRedundantCheckTimeout();
        c.onRedundantResponse();
    };
    // The same applies during a stop: the answer and the timeout that arrive mid-stop must not
    // start the server again.
    server.duringStop = [&c] {
        c.onRedundantResponse();
        c.onRedundantCheckTimeout();
    };
    // The Timeout is 600 s, so the real check timer cannot fire; every event in this test comes
    // from a direct call.
    QVERIFY(c.startWatching(configFor(QStringLiteral("127.0.0.1"), port, 600)));
    // Triggers the takeover; duringStart fires its two calls inside it, and the result must still
    // be one start and Serving.
    c.onRedundantCheckTimeout();
    QCOMPARE(c.state(), BackupState::Serving);
    QCOMPARE(server.starts, 1);
    QCOMPARE(server.stops, 0);

    // An answer while Serving steps back. duringStop's calls must not lead to a new start or a
    // second "Switching" line.
    c.onRedundantResponse();
    QCOMPARE(c.state(), BackupState::Watching);
    QCOMPARE(server.stops, 1);
    QCOMPARE(server.starts, 1);
    QCOMPARE(backup.count(QStringLiteral("Switching to Primary Server...")), 1);
}

void tst_Redundancy::stopDuringTakeover()
{
    const int port = closedPort();
    QVERIFY(port > 0);
    StandInServer server;
    Backup backup(&server);
    RedundancyController &c = backup.controller;
    // The stop comes inside startServer, before done() reports success.
    server.duringStart = [&c] { c.pauseRedundant(); };
    QVERIFY(c.startWatching(configFor(QStringLiteral("127.0.0.1"), port, 600)));
    // The stop wins over the start that finishes after it: state Off, no "started" line, both
    // timers off.
    c.onRedundantCheckTimeout();
    // The stop has the last word.
    QCOMPARE(c.state(), BackupState::Off);
    QVERIFY(!backup.lines.contains(QStringLiteral("Backup Server started...")));
    QVERIFY(!c.isHeartbeatActive() && !c.isCheckActive());
}

void tst_Redundancy::silentPrimaryIsTakenOver()
{
    // A stopped process: the kernel accepts the connection, nobody answers.
    QTcpServer silent;
    // The QTcpServer listens but the test never reads from it, so connections are accepted at TCP
    // level and no heartbeat is ever answered.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    StandInServer server;
    Backup backup(&server);
    QVERIFY(backup.controller.startWatching(
        configFor(QStringLiteral("127.0.0.1"), silent.serverPort())));
    // The link reports connected first, so the takeover below comes from missing answers, not from
    // a refused connection.
    QTRY_VERIFY_WITH_TIMEOUT(backup.controller.link()->isConnected(), LongWait);
    QTRY_COMPARE_WITH_TIMEOUT(backup.controller.state(), BackupState::Serving, LongWait);
    // The takeover happened with zero answers, driven only by the check timer.
    QCOMPARE(backup.controller.replyCount(), 0);
    QCOMPARE(server.starts, 1);
}

void tst_Redundancy::silentLinkIsOpenedAnew()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QSignalSpy connections(&silent, &QTcpServer::newConnection);
    RedundantCom link;
    link.setServer(silent.serverPort(), QStringLiteral("127.0.0.1"));
    // After two unanswered heartbeats on one connection, the next heartbeat opens a new
    // connection.
    link.setReconnectAfter(2);
    // The first heartbeat opens the connection.
    link.sendHeartbeat();
    QTRY_COMPARE_WITH_TIMEOUT(connections.count(), 1, LongWait);
    QTRY_VERIFY_WITH_TIMEOUT(link.isConnected(), LongWait);
    // The second heartbeat goes out on the same connection and brings the unanswered count to 2,
    // the limit.
    link.sendHeartbeat();
    QCOMPARE(link.unansweredHeartbeats(), 2);
    // The 200 ms wait shows that reaching the limit alone does not reconnect; only the next send
    // does.
    QTest::qWait(200);
    QCOMPARE(connections.count(), 1);
    // The third goes out on a new connection.
    link.sendHeartbeat();
    QTRY_COMPARE_WITH_TIMEOUT(connections.count(), 2, LongWait);
    QCOMPARE(link.unansweredHeartbeats(), 1);
}

void tst_Redundancy::shortTimeoutIsReplaced_data()
{
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("heartbeatMs");
    QTest::addColumn<int>("used");
    QTest::addColumn<bool>("refused");
    // A Timeout below two heartbeats is replaced by the minimum. For example, 3 s with 2000 ms
    // heartbeats is under 4 s, so 4 is used and one error is written. Exactly 4 is accepted, and
    // 30 with the default heartbeat stays 30.
    QTest::newRow("Timeout 0") << 0 << 5000 << 10 << true;
    QTest::newRow("one heartbeat and a half") << 3 << 2000 << 4 << true;
    QTest::newRow("two heartbeats") << 4 << 2000 << 4 << false;
    QTest::newRow("defaults") << 30 << 5000 << 30 << false;
}

void tst_Redundancy::shortTimeoutIsReplaced()
{
    QFETCH(int, timeout);
    QFETCH(int, heartbeatMs);
    QFETCH(int, used);
    QFETCH(bool, refused);
    const int port = closedPort();
    QVERIFY(port > 0);
    StandInServer server;
    Backup backup(&server);
    RedundancyConfig config = configFor(QStringLiteral("127.0.0.1"), port, timeout);
    config.heartbeatMs = heartbeatMs;
    // A short Timeout does not stop watching; startWatching still succeeds, with the replaced
    // value.
    QVERIFY(backup.controller.startWatching(config));
    QCOMPARE(backup.controller.config().timeoutSeconds, used);
    QCOMPARE(backup.errors.size(), refused ? 1 : 0);
    if (refused) {
        QVERIFY(backup.errors.first().contains(QStringLiteral("shorter than two heartbeat")));
        QVERIFY(backup.errors.first().contains(QStringLiteral("%1 s is used instead").arg(used)));
    }
    // Nothing takes over at once.
    QTest::qWait(200);
    QCOMPARE(server.starts, 0);
}

void tst_Redundancy::refusesToWatchItself()
{
    StandInServer server;
    Backup backup(&server);
    RedundancyConfig config = configFor(QStringLiteral("127.0.0.3"), 3344);
    // Refused before any state change: nothing reported to the server, timers off, and no
    // "Watching" line.
    QVERIFY(!backup.controller.startWatching(config));
    QCOMPARE(backup.controller.state(), BackupState::Off);
    QVERIFY(server.states.isEmpty());
    QVERIFY(!backup.controller.isHeartbeatActive() && !backup.controller.isCheckActive());
    QCOMPARE(backup.errors.size(), 1);
    QVERIFY(backup.errors.first().contains(QStringLiteral("own listening address")));
    QVERIFY(!backup.lines.contains(
        QStringLiteral("Server is on Redundant Backup Mode. Watching Primary server now...")));

    // An empty primary host is refused too, with an error naming PrimaryIP.
    config.primaryHost.clear();
    QVERIFY(!backup.controller.startWatching(config));
    QVERIFY(backup.errors.last().contains(QStringLiteral("PrimaryIP")));
}

void tst_Redundancy::refusedAddressIsNoAnswer_data()
{
    QTest::addColumn<bool>("whitelist");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not on the white list") << true << "This IP address is not allowed";
    QTest::newRow("on the black list") << false << "This IP address is blocked";
}

void tst_Redundancy::refusedAddressIsNoAnswer()
{
    QFETCH(bool, whitelist);
    QFETCH(QString, reason);
    ServiceFixture primary;
    // The address lists are loaded before start so the primary applies them to incoming
    // connections.
    primary.loadAddressLists();
    QVERIFY(primary.start());
    QString host = QStringLiteral("127.0.0.1");
    if (whitelist) {
        // 127.0.0.1 is always on the white list; ::1 is not.
        TestClient probe;
        // This probe checks that ::1 is reachable at all; without IPv6 loopback the row is
        // skipped.
        probe.ambassador.connectToHost(QStringLiteral("::1"), primary.port());
        if (!QTest::qWaitFor([&] { return probe.accepted; }, LongWait))
            QSKIP("no IPv6 loopback here");
        host = QStringLiteral("::1");
        // Whitelisting is switched on only after the probe, so the probe itself is accepted.
        ServerSettings s = ServerSettings::current();
        s.securityWhitelisting = true;
        ServerSettings::setCurrent(s);
    } else {
        // The blacklist row goes into the database, and the test waits until the comm's blacklist
        // model shows it before the backup connects.
        QVERIFY(primary.db->insertBlacklistItem(QStringLiteral("127.0.0.1")).isValid());
        QTRY_COMPARE_WITH_TIMEOUT(primary.comm->blacklist()->rowCount(), 1, LongWait);
    }
    StandInServer server;
    Backup backup(&server);
    // Long enough for several refused heartbeats.
    QVERIFY(backup.controller.startWatching(configFor(host, primary.port(), 2)));
    // One error names the refusal and the primary's reason.
    QTRY_COMPARE_WITH_TIMEOUT(backup.errors.size(), 1, LongWait);
    QVERIFY2(backup.errors.first().contains(QStringLiteral("refuses this server's address")),
        qPrintable(backup.errors.first()));
    QVERIFY2(backup.errors.first().contains(reason), qPrintable(backup.errors.first()));
    // Said once, however many heartbeats are refused; never taken for an
    // answer, so the check timer decides as for a silent primary.
    QTRY_COMPARE_WITH_TIMEOUT(backup.controller.state(), BackupState::Serving, LongWait);
    // After the takeover there is still one error: a refusal is reported once and never counted as
    // an answer.
    QCOMPARE(backup.errors.size(), 1);
    QCOMPARE(backup.controller.replyCount(), 0);
    QVERIFY(!backup.lines.contains(QStringLiteral("Primary Server is ALIVE...")));
    // And the primary counted no failed login for the refused keep-alives.
    FailedLogin row;
    // The lookup must find no BLOCK_IP row for this host.
    QVERIFY(!primary.db->getFailedlogin(QStringLiteral("BLOCK_IP"), host, row));
    // Stops the timers before the locals are destroyed.
    backup.controller.pauseRedundant();
}

namespace {

// A key pair of another server: what a machine in between would present.
QSslConfiguration otherServerTls(const QTemporaryDir &dir, QString *certificatePath)
{
    *certificatePath = dir.filePath(QStringLiteral("other.crt"));
    // The key is written next to the certificate in the same directory. If creation fails, the
    // function warns and returns a default QSslConfiguration, which callers catch with isNull().
    const QString key = dir.filePath(QStringLiteral("other.key"));
    QString error;
    if (!qorv::qRti::srvr::OwnTlsIdentity::create(*certificatePath, key, &error)) {
        qWarning("%s", qPrintable(error));
        return {};
    }
    // *certificatePath still names the new certificate, which primaryCertificateAgainstCa uses as
    // a CA file that does not sign the primary.
    return qorv::qRti::srvr::serverTlsConfiguration(*certificatePath, key, &error);
}

QString fingerprintOf(const QSslConfiguration &tls)
{
    // The fingerprint is in the form KnownServers writes to the known-servers file, so it can be
    // compared with file contents and messages.
    return qorv::qRti::amb::KnownServers::fingerprint(tls.localCertificate());
}

QString readAll(const QString &path)
{
    QFile file(path);
    // Returns an empty string when the file cannot be opened, for example when it does not exist.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// The primary's certificate is remembered at the first contact. Another one
// later keeps the link down (said once on the console, as no answer, so the
// backup takes over); removing the line accepts the new one.
void tst_Redundancy::primaryCertificateTrustedOnFirstUse()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ServiceFixture primary;
    QVERIFY(primary.start());
    const int port = primary.port();
    // Messages name the primary as "host:port".
    const QString server = QStringLiteral("127.0.0.1:%1").arg(port);
    const QString first = fingerprintOf(qorv::qRti::srvr::testServerTlsConfiguration());
    StandInServer stand;
    Backup backup(&stand);
    RedundancyConfig config = configFor(QStringLiteral("127.0.0.1"), port);
    // The file starts absent in a fresh temporary directory; the first contact creates it.
    config.knownServersFile = dir.filePath(QStringLiteral("known_servers"));

    QVERIFY(backup.controller.startWatching(config));
    // More than three answers means several contacts, yet the file holds one entry and only one
    // "was not known" line exists.
    QTRY_VERIFY_WITH_TIMEOUT(backup.controller.replyCount() > 3, LongWait);
    // One line per server: bracketed host, colon, port, a space, the fingerprint and a newline.
    const QString entry = QStringLiteral("[127.0.0.1]:%1 %2\n").arg(port).arg(first);
    QCOMPARE(readAll(config.knownServersFile), entry);
    const QStringList remembered = backup.lines.filter(QStringLiteral("was not known"));
    QCOMPARE(remembered.size(), 1);
    QVERIFY2(remembered.first().contains(server) && remembered.first().contains(first)
            && remembered.first().contains(config.knownServersFile),
        qPrintable(remembered.first()));
    QVERIFY(backup.errors.isEmpty());

    // The primary's address now answers with another certificate.
    QString otherCertificate;
    const QSslConfiguration other = otherServerTls(dir, &otherCertificate);
    QVERIFY(!other.isNull());
    const QString second = fingerprintOf(other);
    // The primary stops, takes the other certificate and listens again on the same port, as a
    // machine in between would appear.
    primary.comm->stopClientService();
    primary.comm->setTlsConfiguration(other);
    QVERIFY(primary.comm->startClientService(port));
    // The refused certificate keeps the link down, so there are no answers and the check timer
    // takes over.
    QTRY_COMPARE_WITH_TIMEOUT(backup.controller.state(), BackupState::Serving, LongWait);
    QCOMPARE(backup.errors.size(), 1);
    const QString refusal = backup.errors.first();
    // The refusal names the server, both fingerprints, the file and the advice to remove the line.
    QVERIFY2(refusal.contains(server) && refusal.contains(first) && refusal.contains(second)
            && refusal.contains(config.knownServersFile)
            && refusal.contains(QStringLiteral("remove its line")),
        qPrintable(refusal));
    // Never logged in, not even as far as the session table.
    QCOMPARE(ServiceFixture::sessionCount(), 0);
    // The file is unchanged: a refused certificate is not written.
    QCOMPARE(readAll(config.knownServersFile), entry);
    // Still refused, still said once.
    QSignalSpy refused(backup.controller.link(), &RedundantCom::certificateRefused);
    // Further refusals keep coming without adding error lines.
    QTRY_VERIFY_WITH_TIMEOUT(refused.count() >= 3, LongWait);
    QCOMPARE(backup.errors.size(), 1);
    QCOMPARE(backup.controller.state(), BackupState::Serving);

    // The operator accepts the new certificate: the backup remembers it and
    // steps back.
    QVERIFY(QFile::remove(config.knownServersFile));
    QTRY_COMPARE_WITH_TIMEOUT(backup.controller.state(), BackupState::Watching, LongWait);
    QCOMPARE(readAll(config.knownServersFile),
        QStringLiteral("[127.0.0.1]:%1 %2\n").arg(port).arg(second));
    // Two "was not known" lines in all, one for each certificate, and still only the single error.
    QCOMPARE(backup.lines.filter(QStringLiteral("was not known")).size(), 2);
    QCOMPARE(backup.errors.size(), 1);
    backup.controller.pauseRedundant();
}

void tst_Redundancy::primaryCertificateAgainstCa_data()
{
    QTest::addColumn<QString>("ca");
    QTest::addColumn<bool>("links");
    QTest::newRow("the primary's own certificate") << "primary" << true;
    QTest::newRow("another server's certificate") << "other" << false;
}

// With a CA file the known-servers file plays no part: the primary must be
// signed by the CA (for its address) or the link stays down.
void tst_Redundancy::primaryCertificateAgainstCa()
{
    QFETCH(QString, ca);
    QFETCH(bool, links);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ServiceFixture primary;
    QVERIFY(primary.start());
    QString caFile;
    // The primary's own certificate serves as the CA file, so the chain check passes against it.
    if (ca == QLatin1String("primary")) {
        caFile = dir.filePath(QStringLiteral("primary.crt"));
        QFile file(caFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(qorv::qRti::srvr::testServerTlsConfiguration().localCertificate().toPem());
    } else {
        // The other server's certificate serves as the CA file, and the primary's certificate
        // fails against it.
        QVERIFY(!otherServerTls(dir, &caFile).isNull());
    }
    StandInServer stand;
    Backup backup(&stand);
    RedundancyConfig config = configFor(QStringLiteral("127.0.0.1"), primary.port());
    config.caFile = caFile;
    config.knownServersFile = dir.filePath(QStringLiteral("known_servers"));
    QVERIFY(backup.controller.startWatching(config));
    if (links) {
        QTRY_VERIFY_WITH_TIMEOUT(backup.controller.replyCount() > 3, LongWait);
        QVERIFY(backup.errors.isEmpty());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(backup.controller.state(), BackupState::Serving, LongWait);
        QCOMPARE(backup.controller.replyCount(), 0);
        QCOMPARE(backup.errors.size(), 1);
        QVERIFY2(backup.errors.first().contains(QStringLiteral("not trusted")),
            qPrintable(backup.errors.first()));
    }
    // With a CA file, no known-servers file is ever created.
    QVERIFY(!QFile::exists(config.knownServersFile));
    // Pausing makes it possible to call startWatching again with a new configuration.
    backup.controller.pauseRedundant();

    // A CA file without a certificate: not watched unverified.
    QFile empty(dir.filePath(QStringLiteral("empty.pem")));
    // An empty PEM file holds no certificate, so startWatching refuses rather than connect without
    // verification.
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    config.caFile = empty.fileName();
    QVERIFY(!backup.controller.startWatching(config));
    QCOMPARE(backup.controller.state(), BackupState::Off);
    QVERIFY2(backup.errors.last().contains(QStringLiteral("REDUNDANCY/CaFile")),
        qPrintable(backup.errors.last()));
}

QTEST_GUILESS_MAIN(tst_Redundancy)
#include "tst_redundancy.moc"
