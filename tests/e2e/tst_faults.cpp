// Faults the server must survive, with real processes: the server killed
// with SIGKILL while it logs 1,000 tags a second into SQLite, a driver
// killed, a device gone for a minute. The load channel is served inside the
// server; this test writes its values into the segment once a second through
// the driver link, as a driver program does.

#include "plantfixture.h"

#include "loaddriver.h"

using namespace PlantFixture;

namespace {

constexpr int UptimeTag = 1; // the demo's seconds counter, polled every second

} // namespace

class tst_Faults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void killedServerRecovers();
    void killedDriverRestarts();
    void deviceGoneForAMinute();

private:
    qint64 newestLogtime(const QString &where) const
    {
        return m_plant.logValue(QStringLiteral("SELECT coalesce(max(logtime), 0) FROM tag_log WHERE ")
                                    + where)
            .toLongLong();
    }

    Plant m_plant;
};

void tst_Faults::initTestCase()
{
    QVERIFY(m_plant.root.isValid());
    // This process writes the server's segments: same TMPDIR.
    qputenv("TMPDIR", m_plant.path(QStringLiteral("tmp")).toUtf8());
    QVERIFY(m_plant.startSimulator());
    QVERIFY(m_plant.createDemoProject(QStringLiteral("plant")));
    const QString load = m_plant.path(QStringLiteral("load.xml"));
    QVERIFY(writeLoadDefinitions(load));
    QVERIFY(m_plant.runTool({"import", m_plant.projectDir(), load}));
    QVERIFY2(m_plant.startServer(), m_plant.out.constData());
}

void tst_Faults::cleanupTestCase()
{
    if (m_plant.server.state() != QProcess::NotRunning)
        QVERIFY(m_plant.stopServer());
}

void tst_Faults::killedServerRecovers()
{
    LoadDriver load;
    QVERIFY(load.start());
    const QString loadRows = QStringLiteral("tag_id >= %1 AND data_value IS NOT NULL").arg(FirstLoadTag);
    // Logging at 1,000 rows a second for a while.
    QTRY_VERIFY_WITH_TIMEOUT(m_plant.logValue(QStringLiteral("SELECT count(*) FROM tag_log WHERE ")
                                                  + loadRows)
                                     .toInt()
            >= 8 * LoadTags,
        WaitMs);
    QCOMPARE(m_plant.drivers().size(), 1);
    const qint64 oldDriver = m_plant.drivers().first().pid;

    const qint64 killedAt = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(m_plant.server.processId() > 0);
    ::kill(pid_t(m_plant.server.processId()), SIGKILL);
    QVERIFY(m_plant.server.waitForFinished(WaitMs));
    QCOMPARE(m_plant.server.exitStatus(), QProcess::CrashExit);
    load.stop();

    // The files open cleanly and hold all but the last few seconds.
    for (const QString &file : {QStringLiteral("plant.db"), QStringLiteral("plant_logs.db")}) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), file);
        db.setDatabaseName(QDir(m_plant.projectDir()).filePath(file));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("ok"));
        q.finish();
        db.close();
    }
    const qint64 newest = newestLogtime(loadRows);
    QVERIFY2(newest >= killedAt - 3000,
        qPrintable(QStringLiteral("newest load row %1 ms before the kill").arg(killedAt - newest)));
    // Every tag has its rows up to then: a value every second, except where
    // two deliveries of this test fell into one update tick (the clocks
    // drift), which leaves a single second out, never more.
    QCOMPARE(m_plant.logValue(QStringLiteral("SELECT count(DISTINCT tag_id) FROM tag_log WHERE %1")
                                  .arg(loadRows))
                 .toInt(),
        LoadTags);
    const int maxGap = m_plant
                           .logValue(QStringLiteral(
                               "SELECT max(gap) FROM (SELECT logtime / 1000 - lag(logtime / 1000) "
                               "OVER (PARTITION BY tag_id ORDER BY logtime) AS gap FROM tag_log "
                               "WHERE %1)")
                                         .arg(loadRows))
                           .toInt();
    QVERIFY2(maxGap <= 2, qPrintable(QStringLiteral("a hole of %1 s in a tag's history").arg(maxGap)));

    // The killed server left its segments behind, and its driver, unless
    // that noticed by itself.
    const bool staleDriver = !m_plant.drivers().isEmpty();
    qInfo() << "driver left running by the killed server:" << staleDriver;

    // The next start is normal: the stale driver goes, one new one runs,
    // the segments are taken over and values are logged again.
    const qint64 restartedAt = QDateTime::currentMSecsSinceEpoch();
    QVERIFY2(m_plant.startServer(), m_plant.out.constData());
    QVERIFY2(!m_plant.out.contains("sharedMemory->create: 0"), m_plant.out.constData());
    QTRY_VERIFY_WITH_TIMEOUT(m_plant.drivers().size() == 1
            && m_plant.drivers().first().pid != oldDriver
            && m_plant.drivers().first().parent == m_plant.server.processId(),
        WaitMs);
    QVERIFY(load.start());
    QTRY_VERIFY_WITH_TIMEOUT(newestLogtime(loadRows) > restartedAt, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        newestLogtime(QStringLiteral("tag_id = %1 AND data_value IS NOT NULL").arg(UptimeTag))
            > restartedAt,
        WaitMs);
    load.stop();
}

void tst_Faults::killedDriverRestarts()
{
    QTRY_COMPARE_WITH_TIMEOUT(m_plant.drivers().size(), 1, WaitMs);
    const qint64 driver = m_plant.drivers().first().pid;
    const qint64 killedAt = QDateTime::currentMSecsSinceEpoch();
    ::kill(pid_t(driver), SIGKILL);
    // The gap is in the history at once ...
    QTRY_VERIFY_WITH_TIMEOUT(
        newestLogtime(QStringLiteral("tag_id = %1 AND data_value IS NULL").arg(UptimeTag)) >= killedAt - 1000,
        WaitMs);
    QVERIFY(m_plant.waitForOutput("Driver Plant crashed"));
    // ... and the restarted driver brings the values back.
    QTRY_VERIFY_WITH_TIMEOUT(m_plant.drivers().size() == 1 && m_plant.drivers().first().pid != driver,
        WaitMs);
    const qint64 gap
        = newestLogtime(QStringLiteral("tag_id = %1 AND data_value IS NULL").arg(UptimeTag));
    QTRY_VERIFY_WITH_TIMEOUT(
        newestLogtime(QStringLiteral("tag_id = %1 AND data_value IS NOT NULL").arg(UptimeTag)) > gap,
        WaitMs);
    m_plant.collect();
    QVERIFY(m_plant.out.contains("Driver Plant restarted"));
}

void tst_Faults::deviceGoneForAMinute()
{
    const int port = m_plant.simPort;
    const QString gaps
        = QStringLiteral("SELECT count(*) FROM tag_log WHERE tag_id = %1 AND data_value IS NULL")
              .arg(UptimeTag);
    const int gapsBefore = m_plant.logValue(gaps).toInt();
    m_plant.sim.kill();
    QVERIFY(m_plant.sim.waitForFinished(WaitMs));
    const qint64 goneAt = QDateTime::currentMSecsSinceEpoch();
    // The driver reports the loss (its time-outs are 2 s): a NaN row, its
    // time that of the driver's report (whole seconds).
    QTRY_COMPARE_WITH_TIMEOUT(m_plant.logValue(gaps).toInt(), gapsBefore + 1, WaitMs);
    QVERIFY(newestLogtime(QStringLiteral("tag_id = %1 AND data_value IS NULL").arg(UptimeTag))
        >= goneAt - 1000);
    QTest::qWait(60000 - int(QDateTime::currentMSecsSinceEpoch() - goneAt));
    const qint64 backAt = QDateTime::currentMSecsSinceEpoch();
    // Nothing but the gap in the minute without the device.
    const qint64 lastValue
        = newestLogtime(QStringLiteral("tag_id = %1 AND data_value IS NOT NULL").arg(UptimeTag));
    QVERIFY2(lastValue < goneAt + 1000, qPrintable(QString::number(lastValue - goneAt)));
    QVERIFY(m_plant.startSimulator(port));
    QTRY_VERIFY_WITH_TIMEOUT(
        newestLogtime(QStringLiteral("tag_id = %1 AND data_value IS NOT NULL").arg(UptimeTag)) > backAt,
        WaitMs);
    // The driver was not restarted for it: it reconnected by itself.
    QCOMPARE(m_plant.drivers().size(), 1);
}

QTEST_GUILESS_MAIN(tst_Faults)
#include "tst_faults.moc"
