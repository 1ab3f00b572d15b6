// PostgreSQL stopped for 20 s and started again while the server logs
// 1,000 tags a second: no row is lost, the writer's queue drains, the
// console says what happened, the project is not reloaded, and the main
// connection (client logins) works again afterwards. The cluster is this
// test's own, started the way ctest starts the db tests' one.

#include "plantfixture.h"

#include "loaddriver.h"

#include <QTcpSocket>

using namespace PlantFixture;

namespace {

const QString ProjectName = QStringLiteral("outage");
constexpr int OutageMs = 20000;

} // namespace

class tst_PgOutage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void outageLosesNothing();

private:
    bool cluster(const QString &command);
    QVariant pgValue(const QString &sql);
    // The value of one metrics sample ("name{labels}"), -1 when absent.
    double metric(const QByteArray &sample);

    Plant m_plant;
    QString m_clusterDir;
    int m_pgPort = 0;
    int m_metricsPort = 0;
};

bool tst_PgOutage::cluster(const QString &command)
{
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(QStringLiteral("bash"),
        {QStringLiteral(ZD_SOURCE_DIR "/scripts/pg-test-cluster.sh"), command, m_clusterDir,
            QString::number(m_pgPort)});
    if (!script.waitForFinished(180000) || script.exitCode() != 0) {
        qWarning().noquote() << script.readAll();
        return false;
    }
    return true;
}

QVariant tst_PgOutage::pgValue(const QString &sql)
{
    const QString name = QStringLiteral("pgoutage");
    QVariant result;
    {
        QSqlDatabase db = QSqlDatabase::contains(name)
            ? QSqlDatabase::database(name, false)
            : QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(m_pgPort);
        db.setUserName(QStringLiteral("postgres"));
        db.setDatabaseName(ProjectName);
        // The connection of a previous call died with the outage: a new one.
        for (int attempt = 0; attempt < 2 && !result.isValid(); ++attempt) {
            if (!db.isOpen() && !db.open())
                return result;
            QSqlQuery q(db);
            if (q.exec(sql) && q.next()) {
                result = q.value(0);
            } else {
                if (attempt > 0)
                    qWarning().noquote() << sql << q.lastError().text();
                q.finish();
                db.close();
            }
        }
    }
    return result;
}

double tst_PgOutage::metric(const QByteArray &sample)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(m_metricsPort));
    if (!socket.waitForConnected(5000))
        return -1;
    socket.write("GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    QByteArray text;
    while (socket.waitForReadyRead(2000))
        text += socket.readAll();
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith(sample + ' '))
            return line.mid(sample.size() + 1).toDouble();
    }
    return -1;
}

void tst_PgOutage::initTestCase()
{
    QVERIFY(m_plant.root.isValid());
    qputenv("TMPDIR", m_plant.path(QStringLiteral("tmp")).toUtf8());
    m_pgPort = freePort();
    m_metricsPort = freePort();
    m_clusterDir = QStringLiteral("/tmp/zd-pgoutage-%1").arg(m_pgPort);
    QVERIFY(cluster(QStringLiteral("start")));

    m_plant.projectName = ProjectName;
    m_plant.clientPort = freePort();
    const QString load = m_plant.path(QStringLiteral("load.xml"));
    QVERIFY(writeLoadDefinitions(load));
    QVERIFY(m_plant.runTool({"create", m_plant.projectDir(), "--name", ProjectName, "--db",
        "postgresql", "--host", "127.0.0.1", "--port", QString::number(m_pgPort), "--user",
        "postgres", "--password", "unused"}));
    QVERIFY(m_plant.runTool({"import", m_plant.projectDir(), load}));
    QVERIFY(m_plant.runTool({"settings", m_plant.projectDir(),
        QStringLiteral("Connection/Port=%1").arg(m_plant.clientPort),
        QStringLiteral("Metrics/Listen=127.0.0.1:%1").arg(m_metricsPort)}));
    QVERIFY(m_plant.runTool({"user", m_plant.projectDir(), "operator", "--password", "op-pw",
        "--rights", "-1"}));
}

void tst_PgOutage::cleanupTestCase()
{
    if (m_plant.server.state() != QProcess::NotRunning)
        m_plant.stopServer();
    if (!m_clusterDir.isEmpty())
        cluster(QStringLiteral("stop"));
}

void tst_PgOutage::outageLosesNothing()
{
    QVERIFY2(m_plant.startServer(), m_plant.out.constData());
    LoadDriver load;
    QVERIFY(load.start());
    const QString rowsOfTag = QStringLiteral("SELECT count(*) FROM logs.tag_log WHERE tag_id = %1");
    QTRY_VERIFY_WITH_TIMEOUT(pgValue(rowsOfTag.arg(FirstLoadTag)).toInt() >= 5, WaitMs);

    // Twenty seconds without the database.
    const qint64 stoppedAt = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(cluster(QStringLiteral("pause")));
    QVERIFY(m_plant.waitForOutput("Log database not answering", WaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(metric("zuziriderazu_log_database_away{writer=\"log\"}"), 1.0, WaitMs);
    QVERIFY(metric("zuziriderazu_log_queue_depth{writer=\"log\"}") > 0);
    QTest::qWait(int(OutageMs - (QDateTime::currentMSecsSinceEpoch() - stoppedAt)));
    QVERIFY(cluster(QStringLiteral("resume")));
    const qint64 resumedAt = QDateTime::currentMSecsSinceEpoch();

    // The queue drains and the console says so.
    QVERIFY(m_plant.waitForOutput("Log database answering again", WaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(metric("zuziriderazu_log_database_away{writer=\"log\"}"), 0.0, WaitMs);
    QTest::qWait(3000);
    load.stop();
    QTRY_COMPARE_WITH_TIMEOUT(metric("zuziriderazu_log_queue_depth{writer=\"log\"}"), 0.0, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(
        metric("zuziriderazu_log_queue_depth{writer=\"last_value\"}"), 0.0, WaitMs);
    // No row lost: what the writer committed is what the table holds, and
    // nothing was dropped.
    QCOMPARE(pgValue(QStringLiteral("SELECT count(*) FROM logs.tag_log")).toDouble(),
        metric("zuziriderazu_log_records_written_total{writer=\"log\"}"));
    QCOMPARE(metric("zuziriderazu_log_records_dropped_total{writer=\"log\"}"), 0.0);

    // The project was never reloaded from the missing database.
    m_plant.collect();
    QVERIFY2(!m_plant.out.contains("Project Version Changed"), m_plant.out.constData());
    QVERIFY2(!m_plant.out.contains("Log queue full"), m_plant.out.constData());

    // The main connection answers again: a client logs in and reads.
    QProcess client;
    client.setProcessEnvironment(m_plant.environment());
    client.start(QStringLiteral(ZD_BIN_DIR "/zd-client"),
        {"--port", QString::number(m_plant.clientPort), "--user", "operator", "--password",
            "op-pw", "read", QString::number(FirstLoadTag)});
    QVERIFY(client.waitForFinished(WaitMs));
    QVERIFY2(client.exitCode() == 0,
        QByteArray(client.readAllStandardOutput() + client.readAllStandardError()).constData());

    QVERIFY(m_plant.stopServer());
    QCOMPARE(m_plant.server.exitCode(), 0);
    QVERIFY2(!m_plant.out.contains("not written"), m_plant.out.constData());

    // Every tag kept its values through the outage: a value every second,
    // except where two deliveries of this test fell into one update tick
    // (the two clocks drift), which leaves a single second out, never more.
    const int maxGap = pgValue(QStringLiteral(
        "SELECT max(gap) FROM (SELECT logtime / 1000 - lag(logtime / 1000) OVER (PARTITION BY "
        "tag_id ORDER BY logtime) AS gap FROM logs.tag_log WHERE tag_id >= %1 AND data_value IS "
        "NOT NULL) g")
                                        .arg(FirstLoadTag))
                           .toInt();
    QVERIFY2(maxGap <= 2, qPrintable(QStringLiteral("a hole of %1 s in a tag's history").arg(maxGap)));
    QCOMPARE(pgValue(QStringLiteral("SELECT count(DISTINCT tag_id) FROM logs.tag_log WHERE tag_id "
                                    ">= %1 AND logtime >= %2 AND logtime < %3")
                         .arg(FirstLoadTag)
                         .arg(stoppedAt)
                         .arg(resumedAt))
                 .toInt(),
        LoadTags);
}

QTEST_GUILESS_MAIN(tst_PgOutage)
#include "tst_pgoutage.moc"
