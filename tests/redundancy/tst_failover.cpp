// A primary and its backup as two real server processes on loopback, each
// in its own IPC namespace: the watching backup stays idle, takes over from
// a killed or stopped primary, steps back when the primary returns, and
// refuses the configurations that would make a pair fight. The functions run
// in order on one pair.

#include "platform/process/processkill.h"
#include "tests/redundancy/serverpair.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

using namespace zdpair;

namespace {

constexpr int Wait = 60000;
const QString Primary = QStringLiteral("127.0.0.2");
const QString Backup = QStringLiteral("127.0.0.3");

} // namespace

class tst_Failover : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void watchingBackupIsIdle();
    void takeoverWhenPrimaryKilled();
    void stepBackWhenPrimaryReturns();
    void stoppedPrimaryIsTakenOver();
    void stoppedWatchingBackupWritesNoGap();
    void backupRefusesToWatchItself();
    void shortTimeoutIsReplaced();
    void primaryRefusingTheBackupIsReported();

private:
    // The value of tag 10 as zd-client prints it, read through `hosts`.
    bool clientReads(const QString &hosts, int timeoutMs = 10000);
    QVariant logValue(const QString &sql) const;
    bool setBackup(const QStringList &pairs);
    bool setPrimaryBlacklist(const QString &address);

    QTemporaryDir m_root;
    std::unique_ptr<ServerPair> m_pair;
    int m_heartbeatMs = 0;
    int m_timeoutMs = 0;
    QList<qint64> m_orphans; // drivers of the killed primary
};

void tst_Failover::initTestCase()
{
    QString why;
    if (!ServerPair::canUnshare(&why))
        QSKIP(qPrintable(why));
    for (const char *program :
        {"zuziriderazu", "zd-project", "zd-modbus-sim", "ModbusLink", "zd-client"})
        QVERIFY2(QFileInfo(QStringLiteral(ZD_BIN_DIR "/") + QLatin1String(program)).isExecutable(),
            program);
    QVERIFY(m_root.isValid());
    m_pair = std::make_unique<ServerPair>(m_root.path());
    PairTiming timing;
    timing.heartbeatMs = 1000;
    timing.timeoutSeconds = 3;
    m_heartbeatMs = timing.heartbeatMs;
    m_timeoutMs = timing.timeoutSeconds * 1000;
    QString error;
    QVERIFY2(m_pair->setUp(timing, &error), qPrintable(error));
}

void tst_Failover::cleanupTestCase()
{
    if (m_pair)
        m_pair->tearDown();
    for (qint64 pid : qAsConst(m_orphans))
        QVERIFY(!Platform::isProcessAlive(pid));
}

bool tst_Failover::clientReads(const QString &hosts, int timeoutMs)
{
    QByteArray output;
    const bool read = waitFor(
        [&] {
            const int code
                = m_pair->runClient({"--host", hosts, "--timeout", "2000", "read", "10"}, &output);
            return code == 0 && output.startsWith("10 12.5 ");
        },
        timeoutMs);
    if (!read)
        qWarning().noquote() << "zd-client --host" << hosts << ":" << output;
    return read;
}

QVariant tst_Failover::logValue(const QString &sql) const
{
    const QString name = QStringLiteral("failover-logs");
    QVariant result;
    {
        QSqlDatabase db = QSqlDatabase::contains(name)
            ? QSqlDatabase::database(name)
            : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_pair->backup().projectDir() + QStringLiteral("/plant_logs.db"));
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.isOpen() && !db.open())
            return {};
        QSqlQuery q(db);
        if (q.exec(sql) && q.next())
            result = q.value(0);
        else if (q.lastError().isValid())
            qWarning().noquote() << sql << q.lastError().text();
    }
    return result;
}

bool tst_Failover::setBackup(const QStringList &pairs)
{
    QString error;
    const bool ok = m_pair->backup().zdProject(
        QStringList {"settings", m_pair->backup().projectDir()} + pairs, &error);
    if (!ok)
        qWarning().noquote() << error;
    return ok;
}

bool tst_Failover::setPrimaryBlacklist(const QString &address)
{
    const QString name = QStringLiteral("failover-primary");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_pair->primary().projectDir() + QStringLiteral("/plant.db"));
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec(QStringLiteral("DELETE FROM blacklist"));
            if (ok && !address.isEmpty()) {
                q.prepare(
                    QStringLiteral("INSERT INTO blacklist (ip_addr, blocktime) VALUES (?, ?)"));
                q.addBindValue(address);
                q.addBindValue(nowMs());
                ok = q.exec();
            }
            if (!ok)
                qWarning().noquote() << q.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

void tst_Failover::watchingBackupIsIdle()
{
    ServerNode &primary = m_pair->primary();
    ServerNode &backup = m_pair->backup();
    QVERIFY(primary.start());
    QVERIFY2(primary.waitForLine(QStringLiteral("Scada Server is running"), Wait) >= 0,
        qPrintable(primary.console()));
    QTRY_VERIFY_WITH_TIMEOUT(!primary.driverPids().isEmpty(), Wait);
    const QList<qint64> primaryDrivers = primary.driverPids();

    QVERIFY(backup.start());
    QVERIFY2(
        backup.waitForLine(
            QStringLiteral("Server is on Redundant Backup Mode. Watching Primary server now..."),
            Wait)
            >= 0,
        qPrintable(backup.console()));
    QVERIFY(backup.waitForLine(QStringLiteral("Primary Server is ALIVE..."), Wait) >= 0);
    // Two Timeouts and more of a live primary: still watching.
    QTest::qWait(2 * m_timeoutMs + m_heartbeatMs);
    QCOMPARE(backup.findLine(QStringLiteral("Primary Server is DEAD...")), -1);
    QCOMPARE(backup.findLine(QStringLiteral("Starting Scada Server")), -1);
    // It neither listens for clients nor runs drivers, and left the
    // primary's drivers alone.
    QVERIFY(!ServerPair::isListening(Backup, m_pair->port()));
    QVERIFY(backup.driverPids().isEmpty());
    QCOMPARE(primary.driverPids(), primaryDrivers);
    QCOMPARE(backup.countLines(QStringLiteral("[ERR]")), 0);
    // Clients of the pair are served by the primary.
    QVERIFY(clientReads(Backup + QLatin1Char(',') + Primary, Wait));
}

void tst_Failover::takeoverWhenPrimaryKilled()
{
    ServerNode &primary = m_pair->primary();
    ServerNode &backup = m_pair->backup();
    m_orphans = primary.driverPids();
    QVERIFY(!m_orphans.isEmpty());
    const int from = backup.lineCount();
    const qint64 killed = nowMs();
    primary.kill();

    const int dead = backup.waitForLine(QStringLiteral("Primary Server is DEAD..."), Wait, from);
    QVERIFY2(dead >= 0, qPrintable(backup.console(from)));
    // Not before its Timeout: the last answer came at most a heartbeat
    // before the kill.
    QVERIFY2(backup.lineTime(dead) - killed >= m_timeoutMs - m_heartbeatMs - 250,
        qPrintable(QString::number(backup.lineTime(dead) - killed)));
    const int started = backup.waitForLine(QStringLiteral("Backup Server started..."), Wait, dead);
    QVERIFY2(started >= 0, qPrintable(backup.console(from)));
    QVERIFY(backup.findLine(QStringLiteral("Backup Server starting..."), dead) < started);

    // It serves: drivers, clients, reads.
    QTRY_VERIFY_WITH_TIMEOUT(!backup.driverPids().isEmpty(), Wait);
    QVERIFY(ServerPair::isListening(Backup, m_pair->port()));
    QVERIFY(clientReads(Primary + QLatin1Char(',') + Backup, Wait));
    qInfo("taken over %lld ms after the kill, reads answered by the backup after %lld ms",
        backup.lineTime(started) - killed, nowMs() - killed);
    // The dead primary's drivers belong to the other project: left alone.
    for (qint64 pid : qAsConst(m_orphans))
        QVERIFY(Platform::isProcessAlive(pid));
    QCOMPARE(backup.countLines(QStringLiteral("Backup Server could not start"), from), 0);
}

void tst_Failover::stepBackWhenPrimaryReturns()
{
    ServerNode &primary = m_pair->primary();
    ServerNode &backup = m_pair->backup();
    // A client of the backup, reading all the while.
    std::unique_ptr<QProcess> watcher(
        m_pair->startClient({"--host", Backup, "watch", "10", "--interval", "300"}));
    QByteArray watched;
    QVERIFY(waitFor(
        [&] {
            watched += watcher->readAll();
            return watched.contains("10 12.5 ");
        },
        Wait));

    const int from = backup.lineCount();
    QVERIFY(primary.start());
    const int running = primary.waitForLine(QStringLiteral("Scada Server is running"), Wait);
    QVERIFY2(running >= 0, qPrintable(primary.console()));
    // Its start cleared the stale drivers of its own project only.
    for (qint64 pid : qAsConst(m_orphans))
        QVERIFY(!Platform::isProcessAlive(pid));

    // Within two heartbeats of the primary's return (with room for a
    // machine that stalls; the benchmark measures it).
    const int back = backup.waitForLine(
        QStringLiteral("Primary Server is back again..."), 2 * m_heartbeatMs + 5000, from);
    QVERIFY2(back >= 0, qPrintable(backup.console(from)));
    qInfo("stepped back %lld ms after the primary ran again",
        backup.lineTime(back) - primary.lineTime(running));
    QVERIFY(backup.findLine(QStringLiteral("Switching to Primary Server..."), back) > back);
    QVERIFY(backup.waitForLine(QStringLiteral("Scada Server Stopped"), Wait, back) > back);

    // Its clients are closed, it no longer listens, its drivers are gone.
    QVERIFY(waitFor([&] { return watcher->state() == QProcess::NotRunning; }, Wait));
    QVERIFY(watcher->exitCode() != 0);
    QVERIFY(!ServerPair::isListening(Backup, m_pair->port()));
    QTRY_VERIFY_WITH_TIMEOUT(backup.driverPids().isEmpty(), Wait);
    // Its driver was stopped by itself, not killed by the primary's start.
    QCOMPARE(backup.countLines(QStringLiteral("crashed"), from), 0);
    QCOMPARE(backup.countLines(QStringLiteral("exited with code"), from), 0);

    // Watching again, and it stays so.
    QVERIFY(backup.waitForLine(QStringLiteral("Primary Server is ALIVE..."), Wait, back) > back);
    QTest::qWait(m_timeoutMs + m_heartbeatMs);
    QCOMPARE(backup.findLine(QStringLiteral("Primary Server is DEAD..."), back), -1);
    QCOMPARE(backup.countLines(QStringLiteral("Primary Server is back again..."), from), 1);
    QVERIFY(clientReads(Backup + QLatin1Char(',') + Primary, Wait));
}

void tst_Failover::stoppedPrimaryIsTakenOver()
{
    ServerNode &primary = m_pair->primary();
    ServerNode &backup = m_pair->backup();
    const int from = backup.lineCount();
    // The connection stays open; nobody answers on it.
    primary.sendSignal(SIGSTOP);
    const int started = backup.waitForLine(QStringLiteral("Backup Server started..."), Wait, from);
    QVERIFY2(started >= 0, qPrintable(backup.console(from)));
    QVERIFY(backup.findLine(QStringLiteral("Primary Server is DEAD..."), from) >= 0);
    QVERIFY(primary.isRunning());
    // A client of the pair gives up on the silent primary and reads from the
    // backup.
    QVERIFY(clientReads(Primary + QLatin1Char(',') + Backup, Wait));

    primary.sendSignal(SIGCONT);
    const int back
        = backup.waitForLine(QStringLiteral("Primary Server is back again..."), Wait, started);
    QVERIFY2(back >= 0, qPrintable(backup.console(from)));
    QVERIFY(backup.waitForLine(QStringLiteral("Scada Server Stopped"), Wait, back) > back);
    QVERIFY(!ServerPair::isListening(Backup, m_pair->port()));
    QVERIFY(clientReads(Backup + QLatin1Char(',') + Primary, Wait));
}

void tst_Failover::stoppedWatchingBackupWritesNoGap()
{
    ServerNode &backup = m_pair->backup();
    QVERIFY(backup.findLine(QStringLiteral("Primary Server is ALIVE..."),
                backup.findLine(
                    QStringLiteral("Primary Server is back again..."), backup.lineCount() - 40))
        >= 0);
    const qint64 stopped = nowMs();
    QVERIFY(backup.terminate(Wait));
    // Its step-backs marked the gaps of the time it served ...
    QVERIFY(
        logValue(QStringLiteral("SELECT count(*) FROM tag_log WHERE data_value IS NULL")).toInt()
        > 0);
    // ... a backup that only watched logged nothing, so marks nothing.
    QCOMPARE(logValue(QStringLiteral("SELECT count(*) FROM tag_log WHERE data_value IS NULL AND "
                                     "logtime >= %1")
                          .arg(stopped))
                 .toInt(),
        0);
}

void tst_Failover::backupRefusesToWatchItself()
{
    ServerNode &backup = m_pair->backup();
    QVERIFY(!backup.isRunning());
    QVERIFY(setBackup({QStringLiteral("REDUNDANCY/PrimaryIP=%1").arg(Backup)}));
    QVERIFY(backup.start());
    const int refused = backup.waitForLine(QStringLiteral("own listening address"), Wait);
    QVERIFY2(refused >= 0, qPrintable(backup.console()));
    QVERIFY(backup.line(refused).startsWith(QStringLiteral("[ERR]")));
    QVERIFY(backup.line(refused).contains(QStringLiteral("Server will not start in backup mode!")));
    QTest::qWait(m_timeoutMs + m_heartbeatMs);
    QCOMPARE(backup.findLine(QStringLiteral("Watching Primary server now...")), -1);
    QCOMPARE(backup.findLine(QStringLiteral("Starting Scada Server")), -1);
    QVERIFY(!ServerPair::isListening(Backup, m_pair->port()));
    QVERIFY(backup.driverPids().isEmpty());
    QVERIFY(backup.terminate(Wait));
    QVERIFY(setBackup({QStringLiteral("REDUNDANCY/PrimaryIP=%1").arg(Primary)}));
}

void tst_Failover::shortTimeoutIsReplaced()
{
    ServerNode &backup = m_pair->backup();
    QVERIFY(setBackup({"REDUNDANCY/Timeout=1", "REDUNDANCY/HeartbeatMs=1000"}));
    QVERIFY(backup.start());
    const int error = backup.waitForLine(QStringLiteral("shorter than two heartbeat"), Wait);
    QVERIFY2(error >= 0, qPrintable(backup.console()));
    QVERIFY(backup.line(error).startsWith(QStringLiteral("[ERR]")));
    QVERIFY(backup.line(error).contains(QStringLiteral("2 s is used instead")));
    // It watches with the safe value and keeps watching a live primary.
    QVERIFY(backup.waitForLine(QStringLiteral("Primary Server is ALIVE..."), Wait) > error);
    QTest::qWait(3 * m_heartbeatMs);
    QCOMPARE(backup.findLine(QStringLiteral("Primary Server is DEAD...")), -1);
    QVERIFY(backup.terminate(Wait));
    QVERIFY(setBackup({QStringLiteral("REDUNDANCY/Timeout=%1").arg(m_timeoutMs / 1000)}));
}

void tst_Failover::primaryRefusingTheBackupIsReported()
{
    ServerNode &primary = m_pair->primary();
    ServerNode &backup = m_pair->backup();
    // The backup's link comes from 127.0.0.1, which the primary blocks.
    QVERIFY(primary.terminate(Wait));
    QVERIFY(setPrimaryBlacklist(QStringLiteral("127.0.0.1")));
    QVERIFY(primary.start());
    QVERIFY(primary.waitForLine(QStringLiteral("Scada Server is running"), Wait) >= 0);

    QVERIFY(backup.start());
    const int refused = backup.waitForLine(QStringLiteral("refuses this server's address"), Wait);
    QVERIFY2(refused >= 0, qPrintable(backup.console()));
    QVERIFY(backup.line(refused).startsWith(QStringLiteral("[ERR]")));
    QVERIFY(backup.line(refused).contains(QStringLiteral("This IP address is blocked")));
    // A refusal is no answer: the backup takes over after its Timeout, as
    // from a silent primary, and says it once, not once per heartbeat.
    QVERIFY(backup.waitForLine(QStringLiteral("Backup Server started..."), Wait, refused) > 0);
    QTest::qWait(2 * m_heartbeatMs);
    QCOMPARE(backup.countLines(QStringLiteral("refuses this server's address")), 1);
    QCOMPARE(backup.findLine(QStringLiteral("Primary Server is ALIVE...")), -1);

    QVERIFY(backup.terminate(Wait));
    QVERIFY(primary.terminate(Wait));
    QVERIFY(setPrimaryBlacklist(QString()));
}

QTEST_GUILESS_MAIN(tst_Failover)
#include "tst_failover.moc"
