// The aggregation pass of a start, with a real server process: rows logged
// before a downtime are in the hour and day tables within a minute of the
// next start, not only at the next ten-minute mark.

#include "plantfixture.h"

using namespace PlantFixture;

namespace {

constexpr qint64 kHourMs = 3600000;
constexpr int OldTag = 9001; // a tag of no channel: only the rows written here

} // namespace

class tst_StartupAggregation : public QObject {
    Q_OBJECT

private slots:
    void rowsOfADowntimeAggregatedAtStart();

private:
    Plant m_plant;
};

void tst_StartupAggregation::rowsOfADowntimeAggregatedAtStart()
{
    QVERIFY(m_plant.root.isValid());
    qputenv("TMPDIR", m_plant.path(QStringLiteral("tmp")).toUtf8());
    QVERIFY(m_plant.startSimulator());
    QVERIFY(m_plant.createDemoProject(QStringLiteral("plant")));
    // A first run makes the log and its tables.
    QVERIFY2(m_plant.startServer(), m_plant.out.constData());
    QVERIFY(m_plant.stopServer());

    // Rows of two hours before the downtime: one the day before, one three
    // hours ago, a value a minute.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QList<qint64> hours {
        (now - 26 * kHourMs) / kHourMs * kHourMs, (now - 3 * kHourMs) / kHourMs * kHourMs};
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "old-rows");
        db.setDatabaseName(m_plant.logDatabasePath());
        QVERIFY(db.open());
        QVERIFY(db.transaction());
        QSqlQuery q(db);
        QVERIFY(q.prepare(QStringLiteral(
            "INSERT INTO tag_log (tag_id, data_value, logtime, logdate) VALUES (?, ?, ?, ?)")));
        for (qint64 hour : hours) {
            for (int minute = 0; minute < 60; ++minute) {
                const qint64 t = hour + minute * 60000;
                q.addBindValue(OldTag);
                q.addBindValue(double(minute));
                q.addBindValue(t);
                q.addBindValue(QDateTime::fromMSecsSinceEpoch(t).toString(
                    QStringLiteral("yyyy-MM-dd hh:mm:ss")));
                QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
            }
        }
        QVERIFY(db.commit());
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old-rows"));

    QVERIFY2(m_plant.startServer(), m_plant.out.constData());
    const QString hourRows
        = QStringLiteral("SELECT count(*) FROM tag_log_agrhour WHERE tag_id = %1 AND logtime IN "
                         "(%2, %3) AND samplecount = 60 AND data_sum = 1770")
              .arg(OldTag)
              .arg(hours.at(0))
              .arg(hours.at(1));
    QTRY_COMPARE_WITH_TIMEOUT(m_plant.logValue(hourRows).toInt(), 2, WaitMs);
    // The days above them too: the day before holds its hour of rows.
    QVERIFY(m_plant
                .logValue(QStringLiteral("SELECT max(samplecount) FROM tag_log_agrday WHERE "
                                         "tag_id = %1")
                              .arg(OldTag))
                .toInt()
        >= 60);
    QVERIFY(m_plant.stopServer());
}

QTEST_GUILESS_MAIN(tst_StartupAggregation)
#include "tst_startupaggregation.moc"
