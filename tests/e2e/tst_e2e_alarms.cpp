// Alarms end to end, with real processes: the server started headless on a
// SQLite project, a ModbusLink driver polling zd-modbus-sim, a real SMTP
// server over TLS (aiosmtpd with a CA this test makes) and zd-client as the
// operator. A register written above its alarm's limit raises the alarm,
// the subscribed user's "zd-client alarms --watch" sees it in a push,
// "zd-client ack" writes state 2 and the event record, the register going
// back recovers it, and the mail arrives once per activation after the
// delay, also across a restart of the server.

#include "../alarms/smtpfixture.h"

#include "core/records/records.h"
#include "projectfiles/tgchfileprocessor.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <modbus/modbus.h>

namespace {

const QString ProjectName = QStringLiteral("alarmplant");
// Upper bound in milliseconds for every process start, process finish and polled condition in this
// test. A step that passes returns as soon as its condition holds, so this limit only matters when
// something fails.
constexpr int WaitMs = 60000;
constexpr int TagId = 10;
constexpr int AlarmId = 7;
constexpr int MailDelaySeconds = 3;
// Used as the SMTP login user, together with SmtpPassword, both for the fixture server and in the
// project settings written in initTestCase.
const QString Sender = QStringLiteral("scada@plant.example");
const QString SmtpPassword = QStringLiteral("smtp-pw");

// Gets a free loopback port by listening on port 0. The probe closes when it goes out of scope, so
// the number can be handed to another process. Returns 0 if listening fails.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

} // namespace

// The slots run in declaration order and share the server, simulator and watch processes that
// initTestCase starts. Each test builds on the state the previous one left: alarm raised, then
// acknowledged, then mailed, then recovered, then raised again across a restart.
class tst_E2eAlarms : public QObject {
    Q_OBJECT

private:
    QString path(const QString &name) const { return m_root.filePath(name); }
    QString projectDir() const { return path(QStringLiteral("project")); }
    // Every child process gets this environment, so temporary files and configuration go under
    // m_root.
    QProcessEnvironment environment() const;
    // Returns false and logs stderr if zd-project times out or exits with a nonzero code. output
    // is filled with stdout only on success.
    bool runTool(const QStringList &args, QByteArray *output = nullptr);
    // Returns the client's exit code, or -1 on timeout or crash. output receives stdout and stderr
    // merged.
    int runClient(const QStringList &args, QByteArray *output);
    bool startServer();
    bool stopServer();
    // Writes value to register offset 0 of the simulator, which the tag addresses as 40001.
    bool writeRegister(int value);
    // Returns the first column of the first row from the project's _logs.db. It returns an invalid
    // QVariant if the database does not open, the query fails or no row comes back.
    QVariant logValue(const QString &sql);

    QTemporaryDir m_root;
    std::unique_ptr<zdtest::TestCa> m_ca;
    std::unique_ptr<zdtest::SmtpServer> m_smtp;
    QProcess m_sim;
    QProcess m_server;
    QProcess m_watch;
    // Filled by the readyRead handler connected in initTestCase. startServer clears it and polls
    // it for the running banner.
    QByteArray m_serverOutput;
    // Grows for the whole run and is never cleared, so the tests compare counts or search for
    // substrings instead of reading only the latest push.
    QByteArray m_watchOutput;
    // Parsed from the simulator's "listening on ... port N" line, because the simulator is started
    // with port 0.
    int m_simPort = 0;
    // Chosen once and written to Connection/Port, so the restarted server listens on the same
    // port.
    int m_clientPort = 0;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void registerAboveLimitRaisesTheAlarm();
    void acknowledgementWritesStateAndEvent();
    void mailAfterTheDelayOnce();
    void registerBackRecovers();
    void noSecondMailAfterARestart();
};

QProcessEnvironment tst_E2eAlarms::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // TMPDIR and XDG_CONFIG_HOME point into m_root. The offscreen platform lets binaries that link
    // GUI code run without a display.
    env.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

bool tst_E2eAlarms::runTool(const QStringList &args, QByteArray *output)
{
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.start(QStringLiteral(ZD_BIN_DIR "/zd-project"), args);
    if (!tool.waitForFinished(WaitMs) || tool.exitCode() != 0) {
        qWarning().noquote() << "zd-project" << args << tool.readAllStandardError();
        return false;
    }
    if (output)
        *output = tool.readAllStandardOutput();
    return true;
}

int tst_E2eAlarms::runClient(const QStringList &args, QByteArray *output)
{
    QProcess client;
    client.setProcessEnvironment(environment());
    // The channels are merged so the client's error text ends up in output, which the tests print
    // when a check fails.
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(QStringLiteral(ZD_BIN_DIR "/zd-client"),
        QStringList {
            "--port", QString::number(m_clientPort), "--user", "operator", "--password", "op-pw"}
            + args);
    // On timeout the client is killed and waited for before returning, so no running child is left
    // behind.
    if (!client.waitForFinished(WaitMs)) {
        client.kill();
        client.waitForFinished(WaitMs);
        return -1;
    }
    *output = client.readAll();
    return client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1;
}

bool tst_E2eAlarms::writeRegister(int value)
{
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", m_simPort);
    // Short-circuit evaluation: connect only if a context was created, and write only if the
    // connect succeeded. modbus_write_register returns the number of registers written, so 1 means
    // success.
    bool ok = ctx && modbus_connect(ctx) == 0 && modbus_write_register(ctx, 0, value) == 1;
    if (ctx) {
        modbus_close(ctx);
        modbus_free(ctx);
    }
    return ok;
}

QVariant tst_E2eAlarms::logValue(const QString &sql)
{
    const QString name = QStringLiteral("e2e-alarm-logs");
    QVariant result;
    {
        QSqlDatabase db = QSqlDatabase::contains(name)
            ? QSqlDatabase::database(name)
            : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QDir(projectDir()).filePath(ProjectName + QStringLiteral("_logs.db")));
        // The server writes this file at the same time. The 5 s busy timeout lets reads wait out
        // its locks instead of failing at once.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.isOpen() && !db.open())
            return {};
        QSqlQuery q(db);
        // A query error is logged. An empty result without an error yields an invalid QVariant,
        // which toInt turns into 0.
        if (q.exec(sql) && q.next())
            result = q.value(0);
        else if (q.lastError().isValid())
            qWarning().noquote() << sql << q.lastError().text();
    }
    return result;
}

bool tst_E2eAlarms::startServer()
{
    m_serverOutput.clear();
    QProcessEnvironment env = environment();
    // ZD_INSTANCE_PORT gets a fresh free port on every start, including the start after the
    // restart.
    env.insert(QStringLiteral("ZD_INSTANCE_PORT"), QString::number(freePort()));
    m_server.setProcessEnvironment(env);
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    m_server.start(
        QStringLiteral(ZD_BIN_DIR "/zuziriderazu"), {"-headless", "-dir", projectDir(), "-start"});
    if (!m_server.waitForStarted(WaitMs))
        return false;
    // The wait ends early if the server exits. Success then needs the process still running, so a
    // server that prints the banner and dies still fails.
    return QTest::qWaitFor(
               [this] {
                   return m_serverOutput.contains("Scada Server is running")
                       || m_server.state() == QProcess::NotRunning;
               },
               WaitMs)
        && m_server.state() == QProcess::Running;
}

bool tst_E2eAlarms::stopServer()
{
    // A server that is not running counts as stopped, so cleanupTestCase can call this after a
    // failed start.
    if (m_server.state() == QProcess::NotRunning)
        return true;
    // Only a normal exit with code 0 counts as success. A server that has to be killed makes this
    // return false.
    m_server.terminate();
    if (!m_server.waitForFinished(WaitMs)) {
        m_server.kill();
        m_server.waitForFinished(WaitMs);
        return false;
    }
    return m_server.exitStatus() == QProcess::NormalExit && m_server.exitCode() == 0;
}

void tst_E2eAlarms::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY(QDir().mkpath(path(QStringLiteral("tmp"))));
    QVERIFY(QDir().mkpath(path(QStringLiteral("config"))));
    // Connected once here. It keeps working across the restart because the same m_server object is
    // reused. Setting ZD_E2E_VERBOSE echoes each chunk to the test log.
    connect(&m_server, &QProcess::readyRead, this, [this] {
        const QByteArray chunk = m_server.readAll();
        m_serverOutput += chunk;
        if (qEnvironmentVariableIsSet("ZD_E2E_VERBOSE"))
            qDebug().noquote() << chunk.trimmed();
    });

    m_ca = std::make_unique<zdtest::TestCa>();
    QVERIFY2(m_ca->isValid(), qPrintable(m_ca->error()));
    // Implicit TLS matches the SMTP/SMTP_tls=implicit setting written below. The server is given
    // m_ca's CA file to verify the fixture.
    m_smtp = std::make_unique<zdtest::SmtpServer>(
        *m_ca, zdtest::SmtpServer::Implicit, Sender, SmtpPassword);
    QVERIFY2(m_smtp->isRunning(), qPrintable(m_smtp->errors()));

    // The device: holding register 40001 (Int16) starts at 5.
    m_sim.setProcessEnvironment(environment());
    m_sim.setProcessChannelMode(QProcess::MergedChannels);
    // With port 0 the simulator picks its own port, which is read back from its output below.
    m_sim.start(QStringLiteral(ZD_BIN_DIR "/zd-modbus-sim"),
        {"--port", "0", "--size", "100", "--static", "--set", "40001=Int16:5"});
    const QRegularExpression listening(QStringLiteral("listening on \\S+ port (\\d+)"));
    QByteArray simOutput;
    // Output can arrive in several chunks, so it is accumulated until the whole listening line
    // matches.
    QVERIFY(QTest::qWaitFor(
        [&] {
            simOutput += m_sim.readAll();
            return listening.match(QString::fromLocal8Bit(simOutput)).hasMatch();
        },
        WaitMs));
    m_simPort = listening.match(QString::fromLocal8Bit(simOutput)).captured(1).toInt();

    QVERIFY(runTool({"create", projectDir(), "--name", ProjectName}));
    // The mail flag and address go with the user. Its user_id is then read back from the project
    // database because the alarm's subscriber list needs it.
    QVERIFY(runTool({"user", projectDir(), "operator", "--password", "op-pw", "--rights", "-1",
        "--email", "operator@plant.example", "--mail", "on"}));
    int operatorId = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "e2e-project");
        db.setDatabaseName(QDir(projectDir()).filePath(ProjectName + QStringLiteral(".db")));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("SELECT user_id FROM users WHERE username = 'operator'")));
        QVERIFY(q.next());
        operatorId = q.value(0).toInt();
    }
    // Called after the scope closes, so no QSqlDatabase handle still refers to the connection when
    // it is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("e2e-project"));

    // The channel, tag and alarm are written to an XML definitions file and then imported with
    // zd-project.
    FileDataTree tree;
    auto *channel = new pKanalDef_t;
    channel->kanal_id = 1;
    channel->kanal_name = QStringLiteral("Boilerhouse");
    channel->station = QStringLiteral("B1");
    channel->serverip = QStringLiteral("127.0.0.1");
    // The channel points at the port the simulator actually reported.
    channel->serverport = m_simPort;
    channel->responseto = 1000;
    channel->connectionto = 1000;
    tree.channels << channel;
    auto *tag = new pEtiketDef_t;
    tag->tag_id = TagId;
    tag->tagname = QStringLiteral("Pressure");
    tag->kanal_id = 1;
    tag->KanalName = channel->kanal_name;
    tag->variableaddress = QStringLiteral("40001");
    tag->variabletype = Int16;
    tag->variablesize = 2;
    tag->polfreq = 200;
    tree.tags << tag;
    auto *alarm = new pAlarmItem_t;
    alarm->alarm_id = AlarmId;
    alarm->alarm_name = QStringLiteral("High pressure");
    alarm->alarm_desc = QStringLiteral("Pressure above 50");
    alarm->alarm_class = QStringLiteral("Boiler");
    alarm->enabled = true;
    alarm->tag_id = TagId;
    alarm->comp_type = 1; // Greater
    // With a greater-than comparison and a limit of 50, the starting value 5 does not trigger the
    // alarm, while 80 and 90 written later do.
    alarm->limitVal = 50;
    // The operator is the only subscriber, so the one watch process and the one mailbox cover this
    // alarm.
    alarm->subscribers = {operatorId};
    tree.alarms << alarm;
    const QString definitions = path(QStringLiteral("alarms.xml"));
    QVERIFY(TgchFileProcessor::writeToFile(&tree, definitions));
    QVERIFY(runTool({"import", projectDir(), definitions}));

    m_clientPort = freePort();
    // The client port, SMTP host, port, credentials, CA file, TLS mode and mail delay all go into
    // the project settings before the first server start.
    QVERIFY(runTool({"settings", projectDir(),
        QStringLiteral("Connection/Port=%1").arg(m_clientPort),
        "Web/Listen=", "SMTP/SMTP_host=127.0.0.1",
        QStringLiteral("SMTP/SMTP_port=%1").arg(m_smtp->port()), "SMTP/SMTP_user=" + Sender,
        "SMTP/SMTP_pwd=" + SmtpPassword, "SMTP/SMTP_caFile=" + m_ca->caFile(),
        "SMTP/SMTP_tls=implicit", QStringLiteral("SMTP/SMTP_mailDelay=%1").arg(MailDelaySeconds)}));

    // On failure, the captured server output is shown as the message.
    QVERIFY2(startServer(), m_serverOutput.constData());

    // The operator follows the pushes from here on.
    m_watch.setProcessEnvironment(environment());
    // Separate channels keep stderr out of m_watchOutput, so it holds only the JSON written to
    // stdout.
    m_watch.setProcessChannelMode(QProcess::SeparateChannels);
    connect(&m_watch, &QProcess::readyReadStandardOutput, this,
        [this] { m_watchOutput += m_watch.readAllStandardOutput(); });
    m_watch.start(QStringLiteral(ZD_BIN_DIR "/zd-client"),
        {"--port", QString::number(m_clientPort), "--user", "operator", "--password", "op-pw",
            "--timeout", "20000", "--json", "alarms", "--watch"});
    QVERIFY(m_watch.waitForStarted(WaitMs));
    // Waits for the registration reply before any register is written, so the first alarm push
    // cannot be missed. The alarm's name must already appear in that output.
    QTRY_VERIFY_WITH_TIMEOUT(m_watchOutput.contains("\"registered\""), WaitMs);
    QVERIFY(m_watchOutput.contains("High pressure"));
}

void tst_E2eAlarms::cleanupTestCase()
{
    // The watch is terminated first, and killed if it has not exited within WaitMs.
    if (m_watch.state() != QProcess::NotRunning) {
        m_watch.terminate();
        if (!m_watch.waitForFinished(WaitMs))
            m_watch.kill();
    }
    QVERIFY2(stopServer(), m_serverOutput.constData());
    if (m_sim.state() != QProcess::NotRunning) {
        m_sim.kill();
        m_sim.waitForFinished(WaitMs);
    }
}

void tst_E2eAlarms::registerAboveLimitRaisesTheAlarm()
{
    // The count of "active" taken before the write means only a push that arrives afterwards
    // satisfies the wait. The TRIGGERED and value 80 checks search the whole accumulated output.
    const int pushesBefore = m_watchOutput.count("\"active\"");
    QVERIFY(writeRegister(80));
    // The next push of the user's active alarms carries it.
    QTRY_VERIFY_WITH_TIMEOUT(m_watchOutput.count("\"active\"") > pushesBefore
            && m_watchOutput.contains("\"stateName\":\"TRIGGERED\"")
            && m_watchOutput.contains("\"value\":80"),
        WaitMs);
    // Exactly one alarm_log row with actType 1 exists after the first activation.
    QTRY_COMPARE_WITH_TIMEOUT(
        logValue(QStringLiteral("SELECT count(*) FROM alarm_log WHERE actType = 1")).toInt(), 1,
        WaitMs);
    // While it is unacknowledged, the active alarm's row in aalm_table has currentState 1.
    QCOMPARE(
        logValue(
            QStringLiteral("SELECT currentState FROM aalm_table WHERE alarm_id = %1").arg(AlarmId))
            .toInt(),
        1);
}

void tst_E2eAlarms::acknowledgementWritesStateAndEvent()
{
    QByteArray out;
    // The last argument is the acknowledgement message, which is checked below in
    // aalm_table.ackmessage.
    QCOMPARE(runClient({"ack", QString::number(AlarmId), "valve checked"}, &out), 0);
    QVERIFY2(out.contains("acknowledged"), out.constData());
    QTRY_COMPARE_WITH_TIMEOUT(
        logValue(QStringLiteral("SELECT count(*) FROM alarm_log WHERE actType = 2")).toInt(), 1,
        WaitMs);
    // The event_log row written for the acknowledgement carries the alarm id in its state_desc
    // text.
    QTRY_COMPARE_WITH_TIMEOUT(logValue(QStringLiteral("SELECT state_desc FROM event_log WHERE "
                                                      "event_desc = 'AlarmAcknowlege'"))
                                  .toString(),
        QStringLiteral("Alarm id %1 Acknowledged").arg(AlarmId), WaitMs);
    QCOMPARE(
        logValue(
            QStringLiteral("SELECT ackmessage FROM aalm_table WHERE alarm_id = %1").arg(AlarmId))
            .toString(),
        QStringLiteral("valve checked"));
    // A later push to the watch shows the acknowledged state.
    QTRY_VERIFY_WITH_TIMEOUT(m_watchOutput.contains("\"stateName\":\"ACKNOWLEDGED\""), WaitMs);
}

void tst_E2eAlarms::mailAfterTheDelayOnce()
{
    // Waits until the fixture has received one mail, whether or not the delay has already passed
    // by the time this test starts.
    QVERIFY2(m_smtp->waitForMails(1, WaitMs), qPrintable(m_smtp->errors()));
    QCOMPARE(m_smtp->mails().first().to, QStringLiteral("operator@plant.example"));
    QVERIFY(m_smtp->mails().first().content.contains("High pressure"));
    QTRY_COMPARE_WITH_TIMEOUT(logValue(QStringLiteral("SELECT mailsent FROM aalm_table WHERE "
                                                      "alarm_id = %1")
                                           .arg(AlarmId))
                                  .toBool(),
        true, WaitMs);
    // Waits 3 s more, the length of the mail delay, so a second send for the same activation would
    // have time to arrive before the count is checked.
    QTest::qWait(3000);
    QCOMPARE(m_smtp->mails().size(), 1);
}

void tst_E2eAlarms::registerBackRecovers()
{
    // Writing 5 puts the value below the limit again. The recovery adds one actType 0 row and must
    // leave aalm_table empty.
    QVERIFY(writeRegister(5));
    QTRY_COMPARE_WITH_TIMEOUT(
        logValue(QStringLiteral("SELECT count(*) FROM alarm_log WHERE actType = 0")).toInt(), 1,
        WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(
        logValue(QStringLiteral("SELECT count(*) FROM aalm_table")).toInt(), 0, WaitMs);
}

// A new activation is mailed; after a restart that activation comes back
// marked and is not mailed again.
void tst_E2eAlarms::noSecondMailAfterARestart()
{
    // Writing 90 puts the value above the limit again, which is a new activation. Its mail must
    // arrive even though the previous activation was already mailed.
    QVERIFY(writeRegister(90));
    QVERIFY2(m_smtp->waitForMails(2, WaitMs), qPrintable(m_smtp->errors()));
    // mailsent must already be stored before the stop, so the restarted server starts from an
    // activation that is marked as mailed.
    QTRY_COMPARE_WITH_TIMEOUT(logValue(QStringLiteral("SELECT mailsent FROM aalm_table WHERE "
                                                      "alarm_id = %1")
                                           .arg(AlarmId))
                                  .toBool(),
        true, WaitMs);
    QVERIFY2(stopServer(), m_serverOutput.constData());
    QVERIFY2(startServer(), m_serverOutput.constData());
    // Waiting the mail delay plus 5 s after the restart gives a resend time to arrive before the
    // mails are counted.
    QTest::qWait((MailDelaySeconds + 5) * 1000);
    QCOMPARE(m_smtp->mails().size(), 2);
    // After the restart the alarm is still active with currentState 1.
    QCOMPARE(
        logValue(
            QStringLiteral("SELECT currentState FROM aalm_table WHERE alarm_id = %1").arg(AlarmId))
            .toInt(),
        1);
}

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, without GUI classes.
QTEST_GUILESS_MAIN(tst_E2eAlarms)
#include "tst_e2e_alarms.moc"
