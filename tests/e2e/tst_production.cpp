// The server as a service runs it: the demo project of scripts/run.sh
// (zd-modbus-sim, ModbusLink) under the real zuziriderazu. A shutdown by
// signal writes everything and prints no error, the output holds console
// lines only, the developer trace comes when asked for, the server makes its
// own TLS key once, serves its metrics and tells systemd how it is doing.

#include "plantfixture.h"

#include <QFileInfo>
#include <QTcpSocket>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace PlantFixture;

namespace {

// A normal run of the demo prints no [ERR] line.
QList<QByteArray> errorLines(const QByteArray &out)
{
    QList<QByteArray> errors;
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith("[ERR]"))
            errors << line;
    }
    return errors;
}

// The datagram socket systemd gives a Type=notify service.
class NotifySocket {
public:
    bool open(const QString &path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (m_fd < 0 || size_t(name.size()) >= sizeof address.sun_path)
            return false;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        return ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~NotifySocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Every message received so far.
    QList<QByteArray> messages()
    {
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0)
            m_messages << QByteArray(buffer, int(n));
        return m_messages;
    }
    bool received(const QByteArray &text)
    {
        for (const QByteArray &m : messages()) {
            if (m.contains(text))
                return true;
        }
        return false;
    }

private:
    int m_fd = -1;
    QList<QByteArray> m_messages;
};

} // namespace

class tst_Production : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanShutdown_data();
    void cleanShutdown();
    void reloadKeepsValues();
    void traceOnlyWhenAsked();
    void ownTlsKeyMadeOnce();
    void projectArchiveDownloaded();
    void metricsServed();
    void systemdReadinessAndWatchdog();
    void keyFilesRemovedAfterStart();

private:
    Plant m_plant;
    int m_runs = 0; // server runs that ended with a gap marker
};

void tst_Production::initTestCase()
{
    QVERIFY(m_plant.root.isValid());
    QVERIFY(m_plant.startSimulator());
    QVERIFY(m_plant.createDemoProject());
    QVERIFY(m_plant.runTool(
        {"user", m_plant.projectDir(), "operator", "--password", "op-pw", "--rights", "-1"}));
}

void tst_Production::cleanupTestCase()
{
    if (m_plant.server.state() != QProcess::NotRunning)
        QVERIFY(m_plant.stopServer());
}

void tst_Production::cleanShutdown_data()
{
    QTest::addColumn<QList<int>>("termination");
    QTest::newRow("SIGTERM") << QList<int> {SIGTERM};
    // Ctrl+C under scripts/run.sh: SIGINT to the process group, then the
    // script's own SIGTERM while the first shutdown runs.
    QTest::newRow("SIGINT then SIGTERM") << QList<int> {SIGINT, SIGTERM};
    QTest::newRow("SIGTERM twice") << QList<int> {SIGTERM, SIGTERM};
}

void tst_Production::cleanShutdown()
{
    QFETCH(QList<int>, termination);
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    QVERIFY2(m_plant.startServer(), m_plant.out.constData());
    // The changing tags are logged before the stop.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_plant.logValue(QStringLiteral("SELECT count(DISTINCT tag_id) FROM tag_log WHERE "
                                        "data_value IS NOT NULL AND logtime > %1")
                             .arg(started))
                .toInt()
            >= 4,
        WaitMs);
    QVERIFY2(m_plant.stopServer(termination), "the server did not end");
    ++m_runs;
    QCOMPARE(m_plant.server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_plant.server.exitCode(), 0);
    const QList<QByteArray> errors = errorLines(m_plant.out);
    QVERIFY2(errors.isEmpty(), errors.join('\n').constData());
    QVERIFY2(m_plant.err.isEmpty(), m_plant.err.constData());

    // Every logged tag ends with exactly one gap marker per run, and no
    // value is logged behind it.
    const QList<QVariantList> rows = m_plant.logRows(
        QStringLiteral("SELECT t.tag_id, sum(t.data_value IS NULL), "
                       "(SELECT data_value IS NULL FROM tag_log n WHERE n.tag_id = t.tag_id "
                       " ORDER BY logtime DESC, taglog_id DESC LIMIT 1) "
                       "FROM tag_log t GROUP BY t.tag_id ORDER BY t.tag_id"));
    QCOMPARE(rows.size(), 7);
    for (const QVariantList &row : rows) {
        const QByteArray tag = "tag " + row.value(0).toByteArray();
        QVERIFY2(row.value(1).toInt() == m_runs,
            QByteArray(tag + " gap markers: " + row.value(1).toByteArray()).constData());
        QVERIFY2(row.value(2).toInt() == 1,
            QByteArray(tag + ": a value after the gap marker").constData());
    }
}

void tst_Production::reloadKeepsValues()
{
    // A user added while the server runs changes the project version: the
    // reload keeps the values of the unchanged channel, so the macro over
    // the setpoint (tag 12 = tag 6 - tag 2) goes on without an error.
    QElapsedTimer running;
    QVERIFY2(m_plant.startServer(), m_plant.out.constData());
    running.start();
    // Past the start, when a missing value would be told at once.
    QTest::qWait(int(qMax<qint64>(0, 11000 - running.elapsed())));
    QVERIFY(m_plant.runTool({"user", m_plant.projectDir(), "reloader", "--password", "pw"}));
    QVERIFY(m_plant.waitForOutput("Project Version Changed"));
    QTRY_VERIFY_WITH_TIMEOUT(
        (m_plant.collect(), m_plant.out.count("Scada Server is running") == 2), WaitMs);
    QTest::qWait(3000);
    QVERIFY(m_plant.stopServer());
    ++m_runs;
    const QList<QByteArray> errors = errorLines(m_plant.out);
    QVERIFY2(errors.isEmpty(), errors.join('\n').constData());
}

void tst_Production::traceOnlyWhenAsked()
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zd.db.info=true"));
    QVERIFY2(m_plant.startServer(env), m_plant.out.constData());
    QVERIFY(m_plant.stopServer());
    ++m_runs;
    // Standard output: console lines only, each whole.
    const QRegularExpression console(QStringLiteral(
        "^\\[(OK |INF|ERR|DBG)\\] \\d\\d\\.\\d\\d\\.\\d{4} , \\d\\d:\\d\\d:\\d\\d "));
    for (const QByteArray &line : m_plant.out.split('\n')) {
        if (!line.isEmpty())
            QVERIFY2(console.match(QString::fromLocal8Bit(line)).hasMatch(), line.constData());
    }
    // The information asked for is on standard error, one line each, with
    // its category.
    QVERIFY2(
        m_plant.err.contains("zd.db: # compatibilityCheck NOT needed\n"), m_plant.err.constData());
    for (const QByteArray &line : m_plant.err.split('\n')) {
        if (!line.isEmpty())
            QVERIFY2(line.startsWith("zd.db: "), line.constData());
    }
}

void tst_Production::ownTlsKeyMadeOnce()
{
    // The previous runs made it; a fresh settings directory makes another.
    const QString key = QDir(m_plant.settingsDir()).filePath("zuziriderazu-tls.key");
    const QString cert = QDir(m_plant.settingsDir()).filePath("zuziriderazu-tls.crt");
    QFile::remove(key);
    QFile::remove(cert);
    QVERIFY2(m_plant.startServer(), m_plant.out.constData());
    QVERIFY(m_plant.out.contains("Generated this server's own TLS key and certificate in"));
    QCOMPARE(QFileInfo(key).permissions(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
            | QFileDevice::WriteUser);
    QFile certificate(cert);
    QVERIFY(certificate.open(QIODevice::ReadOnly));
    const QByteArray pem = certificate.readAll();
    certificate.close();

    // A client that trusts exactly this certificate talks to the server.
    QProcess client;
    client.setProcessEnvironment(m_plant.environment());
    client.start(QStringLiteral(ZD_BIN_DIR "/zd-client"),
        {"--port", QString::number(m_plant.clientPort), "--user", "operator", "--password", "op-pw",
            "--ca-file", cert, "read", "1"});
    QVERIFY(client.waitForFinished(WaitMs));
    QVERIFY2(client.exitCode() == 0, client.readAllStandardError().constData());
    QVERIFY(m_plant.stopServer());
    ++m_runs;

    // The next start takes the same pair and says nothing about it.
    QVERIFY2(m_plant.startServer(), m_plant.out.constData());
    QVERIFY(!m_plant.out.contains("TLS key"));
    QVERIFY(m_plant.stopServer());
    ++m_runs;
    QVERIFY(certificate.open(QIODevice::ReadOnly));
    QCOMPARE(certificate.readAll(), pem);
}

void tst_Production::projectArchiveDownloaded()
{
    // The archive zd-project pack wrote for the demo reaches a client as it is.
    QVERIFY2(m_plant.startServer(), m_plant.out.constData());
    QVERIFY(m_plant.out.contains("Project file ready for clients connections"));
    const QString target = m_plant.path(QStringLiteral("downloaded.zip"));
    QProcess client;
    client.setProcessEnvironment(m_plant.environment());
    client.start(QStringLiteral(ZD_BIN_DIR "/zd-client"),
        {"--port", QString::number(m_plant.clientPort), "--user", "operator", "--password", "op-pw",
            "download", "project", "--output", target});
    QVERIFY(client.waitForFinished(WaitMs));
    QVERIFY2(client.exitCode() == 0, client.readAllStandardError().constData());
    QVERIFY(m_plant.stopServer());
    ++m_runs;
    QFile packed(m_plant.projectDir() + QStringLiteral("/project.zip"));
    QFile downloaded(target);
    QVERIFY(packed.open(QIODevice::ReadOnly) && downloaded.open(QIODevice::ReadOnly));
    const QByteArray archive = packed.readAll();
    QVERIFY(archive.startsWith("PK"));
    QCOMPARE(downloaded.readAll(), archive);
}

void tst_Production::metricsServed()
{
    const int port = freePort();
    QVERIFY(m_plant.runTool({"settings", m_plant.projectDir(),
        QStringLiteral("Metrics/Listen=127.0.0.1:%1").arg(port)}));
    QVERIFY2(m_plant.startServer(), m_plant.out.constData());
    QVERIFY(m_plant.out.contains(
        QStringLiteral("Metrics on http://127.0.0.1:%1/metrics").arg(port).toUtf8()));
    QByteArray text;
    const auto scrape = [&] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        if (!socket.waitForConnected(5000))
            return QByteArray();
        socket.write("GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        QByteArray all;
        while (socket.waitForReadyRead(2000))
            all += socket.readAll();
        return all;
    };
    // Once the first values are written, the counters show them.
    QTRY_VERIFY_WITH_TIMEOUT((text = scrape()).contains("zuziriderazu_update_ticks_total ")
            && !text.contains("zuziriderazu_log_records_written_total{writer=\"log\"} 0\n"),
        WaitMs);
    for (const char *expected : {"HTTP/1.1 200", "application/openmetrics-text",
             "zuziriderazu_server_state{zuziriderazu_server_state=\"running\"} 1\n",
             "zuziriderazu_tags 12\n", "zuziriderazu_logged_tags 7\n",
             "zuziriderazu_drivers_running ", "zuziriderazu_drivers_down ",
             "zuziriderazu_log_queue_depth{writer=\"log\"} ",
             "zuziriderazu_log_queue_depth{writer=\"last_value\"} ",
             "zuziriderazu_clients_connected 0\n", "zuziriderazu_update_tick_seconds ", "# EOF\n"})
        QVERIFY2(text.contains(expected),
            QByteArray(QByteArray(expected) + " not in:\n" + text).constData());
    QVERIFY(m_plant.stopServer());
    ++m_runs;
    QVERIFY(m_plant.runTool({"settings", m_plant.projectDir(), "Metrics/Listen="}));
}

void tst_Production::systemdReadinessAndWatchdog()
{
    NotifySocket notify;
    const QString socketPath = m_plant.path(QStringLiteral("notify.sock"));
    QVERIFY(notify.open(socketPath));
    QProcessEnvironment env;
    env.insert(QStringLiteral("NOTIFY_SOCKET"), socketPath);
    env.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("6000000"));
    QVERIFY2(m_plant.startServer(env), m_plant.out.constData());
    QTRY_VERIFY_WITH_TIMEOUT(notify.received("READY=1"), WaitMs);
    // Pings come while the update cycle ticks (a third of the interval).
    QTRY_VERIFY_WITH_TIMEOUT(notify.received("WATCHDOG=1"), WaitMs);
    const int pings = notify.messages().count("WATCHDOG=1");
    QTRY_VERIFY_WITH_TIMEOUT(notify.messages().count("WATCHDOG=1") >= pings + 2, WaitMs);
    QVERIFY(m_plant.stopServer());
    ++m_runs;
    QVERIFY(notify.received("STOPPING=1"));
}

// Something removes the segments' key files from TMPDIR right after the
// start, before the first tick (a cleaner of /tmp, another program of the
// same user): nothing can attach to the segments any more, but the update
// cycle reads through the server's own attachment and goes on logging.
void tst_Production::keyFilesRemovedAfterStart()
{
    QVERIFY2(m_plant.startServer(), m_plant.out.constData());
    QDir tmp(m_plant.path(QStringLiteral("tmp")));
    const QStringList keys = tmp.entryList({QStringLiteral("qipc_sharedmemory_*")}, QDir::Files);
    QCOMPARE(keys.size(), 3);
    for (const QString &key : keys)
        QVERIFY(tmp.remove(key));
    const qint64 removed = QDateTime::currentMSecsSinceEpoch();
    QTRY_VERIFY_WITH_TIMEOUT(
        m_plant.logValue(QStringLiteral("SELECT count(DISTINCT tag_id) FROM tag_log WHERE "
                                        "data_value IS NOT NULL AND logtime > %1")
                             .arg(removed))
                .toInt()
            >= 4,
        WaitMs);
    QVERIFY(m_plant.stopServer());
    ++m_runs;
    QVERIFY2(!m_plant.out.contains("cannot be read from shared memory"), m_plant.out.constData());
}

QTEST_GUILESS_MAIN(tst_Production)
#include "tst_production.moc"
