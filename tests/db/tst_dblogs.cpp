// Log tables: what every write stores, the latest-value and active-alarm
// tables, the API write buffer, the queue through an outage and past its
// limit, and the monthly child tables of PostgreSQL.

#include "dbfixture.h"

#include "db/connection/dbconnection.h"
#include "db/connection/dbreporter.h"
#include "db/connection/sqldialect.h"
#include "db/logs/logtables.h"
#include "db/logs/logwriter.h"
#include "db/projectdatabase.h"
#include "db/schema/projectschema.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QThread>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

std::unique_ptr<ProjectDatabase> openDb(const LoginData &login)
{
    auto db = std::make_unique<ProjectDatabase>(login.dbType, QStringLiteral("logs"));
    db->setLoginInfo(login);
    if (!db->connectDataBase(false, true))
        qWarning() << "connect failed:" << db->lastError();
    db->setLogRetryInterval(50, 200);
    return db;
}

TagLog tagLog(int tagId, double value, qint64 logtime, int kanalId = 1, int channelOk = 1)
{
    TagLog t;
    t.tagId = tagId;
    t.value = value;
    t.logtime = logtime;
    t.kanalId = kanalId;
    t.channelOk = channelOk;
    return t;
}

QVariantList column(ProjectDatabase &db, const QString &sql)
{
    return DbFixture::column(db.database(), sql);
}

QString localText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// logdate as the same local text on both backends.
QString dateExpr(DatabaseType type)
{
    return type == DB_PGSQL ? QStringLiteral("to_char(logdate, 'YYYY-MM-DD HH24:MI:SS')")
                            : QStringLiteral("logdate");
}

bool consoleSaid(const QSignalSpy &spy, const QString &part)
{
    for (const QList<QVariant> &args : spy) {
        if (args.at(0).toString().contains(part))
            return true;
    }
    return false;
}

// Makes the log database refuse the writer's statements until undone.
class Outage {
public:
    Outage(const DbFixture::TestDatabase &tdb, ProjectDatabase &db)
        : m_tdb(tdb)
        , m_db(db)
    {
    }
    ~Outage() { end(); }

    bool begin()
    {
        if (m_tdb.type() == DB_SQLITE) {
            // Another program holding the file: the log tables are gone for the writer.
            m_on = sqlite(QStringLiteral("ALTER TABLE tag_log RENAME TO tag_log_away"))
                && sqlite(QStringLiteral("ALTER TABLE session_log RENAME TO session_log_away"));
            return m_on;
        }
        const QString name = m_tdb.login().dbName;
        m_on = DbFixture::pgAdmin(
                   QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS false").arg(name))
            && DbFixture::pgAdmin(QStringLiteral("SELECT pg_terminate_backend(pid) FROM "
                                                 "pg_stat_activity WHERE datname = '%1'")
                                      .arg(name));
        return m_on;
    }

    void end()
    {
        if (!m_on)
            return;
        m_on = false;
        if (m_tdb.type() == DB_SQLITE) {
            sqlite(QStringLiteral("ALTER TABLE tag_log_away RENAME TO tag_log"));
            sqlite(QStringLiteral("ALTER TABLE session_log_away RENAME TO session_log"));
        } else {
            DbFixture::pgAdmin(QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS true")
                                   .arg(m_tdb.login().dbName));
        }
    }

private:
    bool sqlite(const QString &sql)
    {
        bool ok = false;
        {
            QSqlDatabase other
                = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("outage"));
            other.setDatabaseName(SqlDialect::sqliteLogFilePath(m_db.database().databaseName()));
            other.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
            ok = other.open() && QSqlQuery(other).exec(sql);
            other.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("outage"));
        return ok;
    }

    const DbFixture::TestDatabase &m_tdb;
    ProjectDatabase &m_db;
    bool m_on = false;
};

} // namespace

// Stands for the update cycle: emits what the server connects to the writer.
class RecordSource : public QObject {
    Q_OBJECT
signals:
    void logTagDataList(const QVector<TagLog> &tlogs);
    void upsertLctDataList(const QVector<TagLog> &tlogs);
};

class tst_DbLogs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Records::registerMetaTypes(); }
    void valueText_data();
    void valueText();
    void storedValueMatchesText();
    void tagRows_data() { DbFixture::addBackends(); }
    void tagRows();
    void alarmEventSessionRows_data() { DbFixture::addBackends(); }
    void alarmEventSessionRows();
    void alarmRecordBatches_data() { DbFixture::addBackends(); }
    void alarmRecordBatches();
    void latestValues_data() { DbFixture::addBackends(); }
    void latestValues();
    void apiWriteBuffer_data() { DbFixture::addBackends(); }
    void apiWriteBuffer();
    void queueSurvivesOutage_data() { DbFixture::addBackends(); }
    void queueSurvivesOutage();
    void refusedRecordHoldsNothingBack_data() { DbFixture::addBackends(); }
    void refusedRecordHoldsNothingBack();
    void dropsPastTheLimit_data() { DbFixture::addBackends(); }
    void dropsPastTheLimit();
    void monthlyChildTables();
    void writerThread_data() { DbFixture::addBackends(); }
    void writerThread();
    void writerOnItsOwn_data() { DbFixture::addBackends(); }
    void writerOnItsOwn();
};

void tst_DbLogs::valueText_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("integral") << 3.0 << "3";
    QTest::newRow("trailing zero") << 2.50 << "2.5";
    QTest::newRow("tenth") << 0.1 << "0.1";
    QTest::newRow("negative") << -12.125 << "-12.125";
    QTest::newRow("ten decimals") << 1.0 / 3.0 << "0.3333333333";
    QTest::newRow("below ten decimals") << 1e-12 << "0";
    QTest::newRow("large") << 12345678901234567.0 << "12345678901234568";
    QTest::newRow("nan") << NaN << "NULL";
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "NULL";
}

void tst_DbLogs::valueText()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(ProjectDatabase::logValueText(value), text);
}

// The stored value is the one its text reads as, to the last bit, over
// the ranges tag values take.
void tst_DbLogs::storedValueMatchesText()
{
    QRandomGenerator rng(20240517);
    for (double scale : {1e-9, 1e-3, 1.0, 100.0, 99999.0, 1e5, 1e9, 1e14}) {
        for (int i = 0; i < 20000; ++i) {
            double v = (rng.generateDouble() * 2 - 1) * scale;
            if (i % 5 == 0) // values near a tenth-decimal half
                v = std::round(v * 1e10) / 1e10 + 5e-11;
            const double fromText = ProjectDatabase::logValueText(v).toDouble();
            const double stored = ProjectDatabase::logStoredValue(v);
            if (std::memcmp(&fromText, &stored, sizeof(double)) != 0
                && !(fromText == 0 && stored == 0))
                QFAIL(qPrintable(QStringLiteral("%1: text %2, stored %3")
                                     .arg(v, 0, 'g', 17)
                                     .arg(fromText, 0, 'g', 17)
                                     .arg(stored, 0, 'g', 17)));
        }
    }
}

// Values, NULL for NaN, logtime and the local date text; the recent table
// only while a retention is set.
void tst_DbLogs::tagRows()
{
    ZD_DB_BACKEND(tdb);
    auto db = openDb(tdb.login());
    QVERIFY_SQL(*db, db->isOpened());
    const qint64 t0 = QDateTime(QDate(2024, 5, 17), QTime(13, 45, 12, 345)).toMSecsSinceEpoch();

    QVERIFY(db->logTagData(tagLog(7, 3.0, t0)));
    db->logTagDataList(
        {tagLog(8, 2.50, t0 + 1000), tagLog(9, NaN, t0 + 2000), tagLog(10, 1.0 / 3.0, t0 + 3000)});
    QCOMPARE(db->logQueueDepth(), qint64(4));
    QVERIFY_SQL(*db, db->flushLogs());
    QCOMPARE(db->logQueueDepth(), qint64(0));

    QSqlQuery q(db->database());
    QVERIFY(q.exec(QStringLiteral("SELECT tag_id, data_value, logtime, %1 FROM logs.tag_log "
                                  "ORDER BY tag_id")
                       .arg(dateExpr(tdb.type()))));
    QVector<double> values;
    int rows = 0;
    while (q.next()) {
        const int i = rows++;
        QCOMPARE(q.value(0).toInt(), 7 + i);
        QCOMPARE(q.value(2).toLongLong(), t0 + 1000 * i);
        QCOMPARE(q.value(3).toString(), localText(t0 + 1000 * i));
        QCOMPARE(q.value(1).isNull(), i == 2);
        values.append(q.value(1).toDouble());
    }
    QCOMPARE(rows, 4);
    QCOMPARE(values.at(0), 3.0);
    QCOMPARE(values.at(1), 2.5);
    QCOMPARE(values.at(3), 0.3333333333);
    QCOMPARE(
        column(*db, QStringLiteral("SELECT count(*) FROM logs.tag_log_recent")).value(0).toInt(),
        0);

    // A retention period is read at connect and sends every row to the recent table too.
    QVERIFY(db->executeQuery(QStringLiteral("UPDATE project_stats SET recentdb_maxdays = 7")));
    QVERIFY(db->connectDataBase(false, false));
    QCOMPARE(db->recentDbMaxdays(), 7);
    db->logTagData(tagLog(11, 42.5, t0 + 4000));
    QVERIFY_SQL(*db, db->flushLogs());
    QCOMPARE(column(*db, QStringLiteral("SELECT count(*) FROM logs.tag_log")).value(0).toInt(), 5);
    QCOMPARE(
        column(*db, QStringLiteral("SELECT data_value FROM logs.tag_log_recent WHERE tag_id = 11"))
            .value(0)
            .toDouble(),
        42.5);
}

void tst_DbLogs::alarmEventSessionRows()
{
    ZD_DB_BACKEND(tdb);
    auto db = openDb(tdb.login());
    QVERIFY_SQL(*db, db->isOpened());
    const qint64 t0 = QDateTime(QDate(2024, 3, 2), QTime(8, 0, 1)).toMSecsSinceEpoch();

    AlarmLog a;
    a.alarmId = 5;
    a.dataVal = 3.14159265;
    a.actType = 1;
    a.trigertime = t0;
    a.logtime = t0;
    db->logAlarmData(a);
    db->upsertAlogData(a);
    AlarmLog acked = a;
    acked.actType = 2;
    acked.acktime = t0 + 5000;
    acked.mailsent = true;
    acked.user_name = QStringLiteral("o'brien");
    acked.ackmessage = QStringLiteral("pump 'B' checked");
    db->upsertAlogData(acked);
    AlarmLog other = a;
    other.alarmId = 6;
    db->upsertAlogData(other);
    db->removeAlogData(other);

    EventLog e;
    e.tagId = 12;
    e.user_name = QStringLiteral("op'1");
    e.ip_addr = QStringLiteral("10.0.0.7");
    e.logtime = t0;
    e.event_desc = QStringLiteral("Value written");
    e.state_desc = QStringLiteral("1 -> 0");
    db->logEventData(e);
    db->logEventData(
        13, QStringLiteral("op2"), QString(), t0 + 1000, QStringLiteral("x"), QStringLiteral("y"));
    SessionLog s;
    s.session_key = 77;
    s.user_name = QStringLiteral("op1");
    s.ip_addr = QStringLiteral("10.0.0.7");
    s.session_event = QStringLiteral("login");
    s.logtime = t0;
    db->logSessionData(s);
    QVERIFY_SQL(*db, db->flushLogs());

    // alarm_log keeps 6 significant digits and the local date of logtime.
    QSqlQuery q(db->database());
    QVERIFY(q.exec(QStringLiteral("SELECT alarm_id, dataVal, actType, trigertime, acktime, "
                                  "recovtime, logtime, %1 FROM logs.alarm_log")
                       .arg(dateExpr(tdb.type()))));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 5);
    QCOMPARE(q.value(1).toDouble(), 3.14159);
    QCOMPARE(q.value(2).toInt(), 1);
    QCOMPARE(q.value(3).toLongLong(), t0);
    QCOMPARE(q.value(4).toLongLong(), qint64(-1));
    QCOMPARE(q.value(5).toLongLong(), qint64(-1));
    QCOMPARE(q.value(7).toString(), localText(t0));
    QVERIFY(!q.next());

    // The active-alarm table holds the acknowledged state of alarm 5 only.
    const QList<AlarmLog *> active = db->activeAlarms();
    QCOMPARE(active.size(), 1);
    QCOMPARE(active.at(0)->alarmId, 5);
    QCOMPARE(active.at(0)->actType, 2);
    QCOMPARE(active.at(0)->acktime, t0 + 5000);
    QCOMPARE(active.at(0)->dataVal, 3.1415926500);
    QVERIFY(active.at(0)->mailsent);
    QCOMPARE(active.at(0)->user_name, acked.user_name);
    QCOMPARE(active.at(0)->ackmessage, acked.ackmessage);
    QVERIFY(active.at(0)->aalmId > 0);
    qDeleteAll(active);
    QVERIFY(db->checkAAlogIfAlmExists(5));
    QVERIFY(!db->checkAAlogIfAlmExists(6));
    // An alarm that has its row: the insert adds nothing and still succeeds.
    QVERIFY_SQL(*db, db->insertAlogData(a));
    QCOMPARE(
        column(*db, QStringLiteral("SELECT count(*) FROM logs.aalm_table")).value(0).toInt(), 1);

    QVERIFY(q.exec(QStringLiteral("SELECT tag_id, user_name, ip_addr, logtime, %1, event_desc, "
                                  "state_desc FROM logs.event_log ORDER BY logtime")
                       .arg(dateExpr(tdb.type()))));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 12);
    QCOMPARE(q.value(1).toString(), e.user_name);
    QCOMPARE(q.value(2).toString(), e.ip_addr);
    QCOMPARE(q.value(3).toLongLong(), t0);
    QCOMPARE(q.value(4).toString(), localText(t0));
    QCOMPARE(q.value(5).toString(), e.event_desc);
    QCOMPARE(q.value(6).toString(), e.state_desc);
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 13);
    QVERIFY(!q.value(2).isNull()); // an empty address is '' as the statement writes it
    QVERIFY(!q.next());

    QVERIFY(q.exec(QStringLiteral("SELECT session_key, user_name, ip_addr, session_event, "
                                  "logtime, %1 FROM logs.session_log")
                       .arg(dateExpr(tdb.type()))));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 77);
    QCOMPARE(q.value(3).toString(), QStringLiteral("login"));
    QCOMPARE(q.value(4).toLongLong(), t0);
    QCOMPARE(q.value(5).toString(), localText(t0));
}

// The evaluator's records in one batch: the history rows in order with their
// dates, NULL for a value that is not a number, and the active-alarm table as
// applying every change in turn leaves it.
void tst_DbLogs::alarmRecordBatches()
{
    ZD_DB_BACKEND(tdb);
    auto db = openDb(tdb.login());
    QVERIFY_SQL(*db, db->isOpened());
    const qint64 t0 = QDateTime(QDate(2024, 7, 1), QTime(12, 30, 5)).toMSecsSinceEpoch();
    const auto record
        = [](AlarmRecord::Kind kind, int alarmId, double value, int state, qint64 time) {
              AlarmRecord r;
              r.kind = kind;
              r.log.alarmId = alarmId;
              r.log.dataVal = value;
              r.log.actType = state;
              (state == 1 ? r.log.trigertime : state == 2 ? r.log.acktime : r.log.recovtime) = time;
              r.log.logtime = time;
              return r;
          };
    QVector<AlarmRecord> batch;
    // Alarm 1: triggered, acknowledged by a name and text with quotes and a
    // backslash, value lost (NaN): its recovery row is written.
    batch << record(AlarmRecord::Transition, 1, 12.5, 1, t0)
          << record(AlarmRecord::ActiveChanged, 1, 12.5, 1, t0);
    AlarmRecord ack = record(AlarmRecord::Transition, 1, 12.5, 2, t0 + 1000);
    ack.log.user_name = QStringLiteral("o'neil \\ \"ops\"");
    ack.log.ackmessage = QStringLiteral("it's {fine}, \"really\"; DROP TABLE x;--");
    batch << ack;
    ack.kind = AlarmRecord::ActiveChanged;
    batch << ack;
    batch << record(
        AlarmRecord::Transition, 1, std::numeric_limits<double>::quiet_NaN(), 0, t0 + 2000)
          << record(AlarmRecord::ActiveEnded, 1, std::numeric_limits<double>::quiet_NaN(), 0,
                 t0 + 2000);
    // Alarm 2: ended and raised again within the batch: one row, the new one.
    batch << record(AlarmRecord::ActiveChanged, 2, 5, 1, t0)
          << record(AlarmRecord::ActiveEnded, 2, 0, 0, t0 + 1000)
          << record(AlarmRecord::ActiveChanged, 2, 7, 1, t0 + 3000);
    // Alarm 3: an infinite value is kept as NULL in both tables.
    batch << record(AlarmRecord::Transition, 3, std::numeric_limits<double>::infinity(), 1, t0)
          << record(AlarmRecord::ActiveChanged, 3, std::numeric_limits<double>::infinity(), 1, t0);
    db->logAlarmRecords(batch);
    QVERIFY_SQL(*db, db->flushLogs());

    QSqlQuery q(db->database());
    QVERIFY(q.exec(QStringLiteral("SELECT alarm_id, dataVal, actType, trigertime, acktime, "
                                  "recovtime, logtime, %1 FROM logs.alarm_log ORDER BY "
                                  "alarm_log_id")
                       .arg(dateExpr(tdb.type()))));
    struct Row {
        int alarm;
        QVariant value;
        int state;
        qint64 time;
    };
    const QList<Row> expected = {{1, 12.5, 1, t0}, {1, 12.5, 2, t0 + 1000},
        {1, QVariant(), 0, t0 + 2000}, {3, QVariant(), 1, t0}};
    for (const Row &e : expected) {
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), e.alarm);
        QCOMPARE(q.value(1).isNull(), e.value.isNull());
        if (!e.value.isNull())
            QCOMPARE(q.value(1).toDouble(), e.value.toDouble());
        QCOMPARE(q.value(2).toInt(), e.state);
        // Only the time of its own event is set.
        QCOMPARE(q.value(3).toLongLong(), e.state == 1 ? e.time : -1);
        QCOMPARE(q.value(4).toLongLong(), e.state == 2 ? e.time : -1);
        QCOMPARE(q.value(5).toLongLong(), e.state == 0 ? e.time : -1);
        QCOMPARE(q.value(6).toLongLong(), e.time);
        QCOMPARE(q.value(7).toString(), localText(e.time));
    }
    QVERIFY(!q.next());

    QList<AlarmLog *> active = db->activeAlarms();
    std::sort(active.begin(), active.end(),
        [](const AlarmLog *a, const AlarmLog *b) { return a->alarmId < b->alarmId; });
    QCOMPARE(active.size(), 2);
    QCOMPARE(active.at(0)->alarmId, 2);
    QCOMPARE(active.at(0)->dataVal, 7.0);
    QCOMPARE(active.at(0)->trigertime, t0 + 3000);
    QCOMPARE(active.at(1)->alarmId, 3);
    QVERIFY(std::isnan(active.at(1)->dataVal));
    qDeleteAll(active);
    QCOMPARE(column(*db,
                 QStringLiteral("SELECT %1 FROM logs.aalm_table WHERE alarm_id = 2")
                     .arg(dateExpr(tdb.type())))
                 .value(0)
                 .toString(),
        localText(t0 + 3000));

    // A new activation replaces what an earlier one left; one that begins
    // and changes within a batch is written once, as it ended up.
    db->logAlarmRecords({record(AlarmRecord::ActiveChanged, 5, 1, 1, t0)});
    QVERIFY_SQL(*db, db->flushLogs());
    db->logAlarmRecords({record(AlarmRecord::ActiveStarted, 5, 2, 1, t0 + 4000),
        record(AlarmRecord::ActiveStarted, 6, 3, 1, t0 + 4000),
        record(AlarmRecord::ActiveChanged, 6, 4, 1, t0 + 4000)});
    QVERIFY_SQL(*db, db->flushLogs());
    QCOMPARE(column(*db, QStringLiteral("SELECT dataval FROM logs.aalm_table WHERE alarm_id = 5")),
        QVariantList({2.0}));
    QCOMPARE(column(*db, QStringLiteral("SELECT dataval FROM logs.aalm_table WHERE alarm_id = 6")),
        QVariantList({4.0}));

    // The acknowledgement's texts are stored as given, here while alarm 4
    // stays active.
    AlarmRecord kept = ack;
    kept.log.alarmId = 4;
    db->logAlarmRecords({kept});
    QVERIFY_SQL(*db, db->flushLogs());
    active = db->activeAlarms();
    const auto it = std::find_if(
        active.cbegin(), active.cend(), [](const AlarmLog *a) { return a->alarmId == 4; });
    QVERIFY(it != active.cend());
    QCOMPARE((*it)->user_name, ack.log.user_name);
    QCOMPARE((*it)->ackmessage, ack.log.ackmessage);
    QCOMPARE((*it)->actType, 2);
    qDeleteAll(active);
}

// One row per tag holding its newest value; NaN changes the channel state only.
void tst_DbLogs::latestValues()
{
    ZD_DB_BACKEND(tdb);
    auto db = openDb(tdb.login());
    QVERIFY_SQL(*db, db->isOpened());
    QVERIFY(db->executeQuery(QStringLiteral("INSERT INTO channels (kanal_id, kanal_name, state) "
                                            "VALUES (4, 'c4', 0)")));
    const qint64 t0 = QDateTime(QDate(2024, 7, 1), QTime(0, 0, 5)).toMSecsSinceEpoch();

    db->upsertLctData(tagLog(21, 1.5, t0, 4, 1));
    db->upsertLctData(tagLog(21, 2.5, t0 + 1000, 4, 1));
    QVERIFY_SQL(*db, db->flushLogs());
    QCOMPARE(column(*db, QStringLiteral("SELECT dataval FROM logs.lct_table WHERE tag_id = 21")),
        QVariantList {2.5});
    QCOMPARE(column(*db, QStringLiteral("SELECT state FROM channels WHERE kanal_id = 4"))
                 .value(0)
                 .toInt(),
        1);
    QVERIFY(db->checkLctIfTagExists(21));
    QVERIFY(!db->checkLctIfTagExists(22));

    // A row removed behind the writer's back comes back with the next value.
    QVERIFY(db->executeQuery(QStringLiteral("DELETE FROM logs.lct_table WHERE tag_id = 21")));
    db->upsertLctData(tagLog(21, 3.5, t0 + 1500, 4, 1));
    QVERIFY_SQL(*db, db->flushLogs());
    QCOMPARE(column(*db, QStringLiteral("SELECT dataval FROM logs.lct_table WHERE tag_id = 21")),
        QVariantList {3.5});

    // A later value in a following batch updates; NaN keeps the value and
    // still reports the channel down; a new tag gets its row.
    db->upsertLctDataList({tagLog(21, 7.25, t0 + 2000, 4, 1), tagLog(21, NaN, t0 + 3000, 4, 0),
        tagLog(22, NaN, t0 + 3000, 4, 0), tagLog(23, -4.0, t0 + 3000, 4, 0)});
    QVERIFY_SQL(*db, db->flushLogs());
    QCOMPARE(
        column(*db, QStringLiteral("SELECT count(*) FROM logs.lct_table")).value(0).toInt(), 2);
    QCOMPARE(column(*db, QStringLiteral("SELECT state FROM channels WHERE kanal_id = 4"))
                 .value(0)
                 .toInt(),
        0);
    QCOMPARE(column(*db,
                 QStringLiteral("SELECT %1 FROM logs.lct_table WHERE tag_id = 21")
                     .arg(dateExpr(tdb.type())))
                 .value(0)
                 .toString(),
        localText(t0 + 2000));

    // initInsertLctData leaves a tag that has its row alone.
    db->initInsertLctData(tagLog(23, 99.0, t0 + 4000));
    db->initInsertLctData(tagLog(24, 5.0, t0 + 4000));
    QVERIFY_SQL(*db, db->flushLogs());

    QHash<int, TagLog> latest;
    QVERIFY(db->readLatestTagValues(latest));
    QCOMPARE(latest.size(), 3);
    QCOMPARE(latest.value(21).value, 7.25);
    QCOMPARE(latest.value(21).logtime, t0 + 2000);
    QVERIFY(latest.value(21).logId > 0);
    QCOMPARE(latest.value(23).value, -4.0);
    QCOMPARE(latest.value(24).value, 5.0);

    // The direct statements: nothing written for NaN, the insert only once.
    QVERIFY(!db->updateLctData(tagLog(24, NaN, t0)));
    QVERIFY(db->insertLctData(tagLog(24, 6.0, t0)));
    QVERIFY(db->updateLctData(tagLog(24, 6.0, t0 + 9000)));
    QCOMPARE(column(*db, QStringLiteral("SELECT dataval FROM logs.lct_table WHERE tag_id = 24")),
        QVariantList {6.0});
}

void tst_DbLogs::apiWriteBuffer()
{
    ZD_DB_BACKEND(tdb);
    auto db = openDb(tdb.login());
    QVERIFY_SQL(*db, db->isOpened());
    const bool sqlite = tdb.type() == DB_SQLITE;
    // Other programs fill the table; on SQLite they also choose the key.
    for (int i = 1; i <= 4; ++i) {
        const QString value = i == 3 ? QStringLiteral("NULL") : QString::number(i * 1.5);
        QVERIFY_SQL(*db,
            db->executeQuery(
                QStringLiteral("INSERT INTO logs.api_write_buffer (%1tag_id, data_value, username, "
                               "logtime) VALUES (%2%3, %4, 'api', %5)")
                    .arg(sqlite ? QStringLiteral("buf_id, ") : QString(),
                        sqlite ? QString::number(i) + QStringLiteral(", ") : QString())
                    .arg(100 + i)
                    .arg(value)
                    .arg(1000 * i)));
    }
    QList<TagBufferLog> rows = db->apiWriteBuffer();
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows.at(0).tagId, 101);
    QCOMPARE(rows.at(0).value, 1.5);
    QCOMPARE(rows.at(0).username, QStringLiteral("api"));
    QCOMPARE(rows.at(0).logtime, qint64(1000));
    QVERIFY(std::isnan(rows.at(2).value));
    // The oldest first, as many as asked for.
    bool ok = false;
    const QList<TagBufferLog> first = db->apiWriteBuffer(2, &ok);
    QVERIFY(ok);
    QCOMPARE(first.size(), 2);
    QCOMPARE(first.at(0).tagId, 101);
    QCOMPARE(first.at(1).tagId, 102);
    QVERIFY(first.at(0).buf_id < first.at(1).buf_id);

    QSignalSpy completed(db.get(), &ProjectDatabase::queryCompleted);
    QVERIFY(db->apiClearBuffer({rows.at(0).buf_id, rows.at(2).buf_id}));
    QCOMPARE(completed.count(), 1);
    rows = db->apiWriteBuffer();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).tagId, 102);
    QCOMPARE(rows.at(1).tagId, 104);
    // No ids: nothing is deleted, the caller learns it.
    QVERIFY(!db->apiClearBuffer({}));
    QCOMPARE(completed.count(), 2);
    QCOMPARE(db->apiWriteBuffer().size(), 2);
}

// Records logged while the database refuses them are written once it
// answers again; the console tells of the outage and of the recovery.
void tst_DbLogs::queueSurvivesOutage()
{
    ZD_DB_BACKEND(tdb);
    auto db = openDb(tdb.login());
    QVERIFY_SQL(*db, db->isOpened());
    QSignalSpy console(db.get(), &ProjectDatabase::print_debug_message);
    const qint64 t0 = QDateTime(QDate(2024, 9, 9), QTime(9, 9, 9)).toMSecsSinceEpoch();

    db->logTagData(tagLog(1, 1.0, t0));
    QTRY_COMPARE_WITH_TIMEOUT(db->logQueueDepth(), qint64(0), 30000);

    Outage outage(tdb, *db);
    QVERIFY(outage.begin());
    QVector<TagLog> batch;
    for (int i = 0; i < 500; ++i)
        batch.append(tagLog(2 + i % 50, i * 0.5, t0 + 1000 + i));
    db->logTagDataList(batch);
    SessionLog s;
    s.session_key = 3;
    s.user_name = QStringLiteral("op");
    s.session_event = QStringLiteral("logout");
    s.logtime = t0;
    db->logSessionData(s);
    QTRY_VERIFY_WITH_TIMEOUT(
        consoleSaid(console, QStringLiteral("Log database not answering")), 30000);
    QCOMPARE(db->logQueueDepth(), qint64(501));
    // Several retries fail while the outage lasts.
    QTest::qWait(600);
    QCOMPARE(db->logQueueDepth(), qint64(501));

    outage.end();
    QTRY_COMPARE_WITH_TIMEOUT(db->logQueueDepth(), qint64(0), 30000);
    QVERIFY(consoleSaid(console, QStringLiteral("Log database answering again")));
    QCOMPARE(
        column(*db, QStringLiteral("SELECT count(*) FROM logs.tag_log")).value(0).toInt(), 501);
    QCOMPARE(
        column(*db, QStringLiteral("SELECT sum(data_value) FROM logs.tag_log")).value(0).toDouble(),
        1.0 + 0.5 * (499 * 500 / 2));
    QCOMPARE(
        column(*db, QStringLiteral("SELECT count(*) FROM logs.session_log")).value(0).toInt(), 1);
}

// An event row the database refuses (here a trigger does) stays queued with
// the records behind it, while the tag values go on being written; once the
// database takes it, it is written too.
void tst_DbLogs::refusedRecordHoldsNothingBack()
{
    ZD_DB_BACKEND(tdb);
    auto db = openDb(tdb.login());
    QVERIFY_SQL(*db, db->isOpened());
    QSignalSpy console(db.get(), &ProjectDatabase::print_debug_message);
    const qint64 t0 = QDateTime(QDate(2024, 9, 9), QTime(9, 9, 9)).toMSecsSinceEpoch();

    QSqlQuery setup(db->database());
    if (tdb.type() == DB_SQLITE) {
        QVERIFY2(setup.exec(QStringLiteral(
                     "CREATE TRIGGER logs.refuse_event BEFORE INSERT ON event_log WHEN "
                     "NEW.event_desc = 'refused' BEGIN SELECT RAISE(ABORT, 'refused'); END")),
            qPrintable(setup.lastError().text()));
    } else {
        QVERIFY2(setup.exec(QStringLiteral(
                     "CREATE FUNCTION logs.refuse_event() RETURNS trigger AS $$ BEGIN "
                     "IF NEW.event_desc = 'refused' THEN RAISE EXCEPTION 'refused'; END IF; "
                     "RETURN NEW; END $$ LANGUAGE plpgsql")),
            qPrintable(setup.lastError().text()));
        QVERIFY2(setup.exec(QStringLiteral(
                     "CREATE TRIGGER refuse_event BEFORE INSERT ON logs.event_log FOR EACH ROW "
                     "EXECUTE FUNCTION logs.refuse_event()")),
            qPrintable(setup.lastError().text()));
    }

    db->logEventData(4, QStringLiteral("op"), QString(), t0, QStringLiteral("refused"), QString());
    SessionLog s;
    s.session_key = 3;
    s.user_name = QStringLiteral("op");
    s.session_event = QStringLiteral("logout");
    s.logtime = t0 + 1;
    db->logSessionData(s);
    QVector<TagLog> batch;
    for (int i = 0; i < 20; ++i)
        batch.append(tagLog(i, i, t0 + i));
    db->logTagDataList(batch);
    db->upsertLctData(tagLog(7, 70.0, t0 + 50));

    QTRY_VERIFY_WITH_TIMEOUT(
        consoleSaid(console, QStringLiteral("Log database refuses some log records")), 30000);
    // Read through a connection of its own: the writer drops its connection
    // after every failed attempt.
    auto reader = std::make_unique<ProjectDatabase>(tdb.type(), QStringLiteral("reader"));
    reader->setLoginInfo(tdb.login());
    QVERIFY_SQL(*reader, reader->connectDataBase(false, true));
    QTRY_COMPARE_WITH_TIMEOUT(
        column(*reader, QStringLiteral("SELECT count(*) FROM logs.tag_log")).value(0).toInt(), 20,
        30000);
    QTRY_COMPARE_WITH_TIMEOUT(db->logQueueDepth(), qint64(2), 30000);
    QCOMPARE(column(*reader, QStringLiteral("SELECT dataval FROM logs.lct_table WHERE tag_id = 7"))
                 .value(0)
                 .toDouble(),
        70.0);
    // The session record behind the refused one waits with it, in order.
    QCOMPARE(
        column(*reader, QStringLiteral("SELECT count(*) FROM logs.session_log")).value(0).toInt(),
        0);

    QSqlQuery drop(reader->database());
    QVERIFY2(drop.exec(tdb.type() == DB_SQLITE
                     ? QStringLiteral("DROP TRIGGER logs.refuse_event")
                     : QStringLiteral("DROP TRIGGER refuse_event ON logs.event_log")),
        qPrintable(drop.lastError().text()));
    QTRY_COMPARE_WITH_TIMEOUT(db->logQueueDepth(), qint64(0), 30000);
    QCOMPARE(column(*reader, QStringLiteral("SELECT event_desc FROM logs.event_log")),
        QVariantList {QStringLiteral("refused")});
    QCOMPARE(
        column(*reader, QStringLiteral("SELECT count(*) FROM logs.session_log")).value(0).toInt(),
        1);
}

// Past its limit the queue drops its oldest rows and says how many.
void tst_DbLogs::dropsPastTheLimit()
{
    ZD_DB_BACKEND(tdb);
    auto db = openDb(tdb.login());
    QVERIFY_SQL(*db, db->isOpened());
    QSignalSpy console(db.get(), &ProjectDatabase::print_debug_message);
    db->setLogQueueLimit(100);
    const qint64 t0 = QDateTime(QDate(2024, 9, 9), QTime(9, 9, 9)).toMSecsSinceEpoch();

    Outage outage(tdb, *db);
    QVERIFY(outage.begin());
    QVector<TagLog> batch;
    for (int i = 0; i < 150; ++i)
        batch.append(tagLog(i, i, t0 + i));
    db->logTagDataList(batch);
    QCOMPARE(db->logQueueDepth(), qint64(100));
    QTRY_VERIFY_WITH_TIMEOUT(
        consoleSaid(console, QStringLiteral("Log queue full: 50 log records dropped")), 30000);

    outage.end();
    QTRY_COMPARE_WITH_TIMEOUT(db->logQueueDepth(), qint64(0), 30000);
    QCOMPARE(column(*db, QStringLiteral("SELECT min(tag_id), count(*) FROM logs.tag_log"))
                 .value(0)
                 .toInt(),
        50);
    QCOMPARE(
        column(*db, QStringLiteral("SELECT count(*) FROM logs.tag_log")).value(0).toInt(), 100);
}

// Values on both sides of a month boundary land in the two monthly child
// tables, from the writer and from an outside insert through the trigger.
void tst_DbLogs::monthlyChildTables()
{
    DbFixture::TestDatabase tdb(DB_PGSQL);
    if (!tdb.available())
        QSKIP(qPrintable(tdb.skipReason()));
    auto db = openDb(tdb.login());
    QVERIFY_SQL(*db, db->isOpened());
    const qint64 jan = QDateTime(QDate(2024, 1, 31), QTime(23, 59, 59)).toMSecsSinceEpoch();
    const qint64 feb = QDateTime(QDate(2024, 2, 1), QTime(0, 0, 0)).toMSecsSinceEpoch();

    db->logTagDataList({tagLog(1, 1.0, jan), tagLog(2, 2.0, feb), tagLog(3, 3.0, jan + 999)});
    QVERIFY_SQL(*db, db->flushLogs());
    auto count = [&](const QString &from) {
        return column(*db, QStringLiteral("SELECT count(*) FROM ") + from).value(0).toInt();
    };
    QCOMPARE(count(QStringLiteral("ONLY logs.\"tag_log_2024-01\"")), 2);
    QCOMPARE(count(QStringLiteral("ONLY logs.\"tag_log_2024-02\"")), 1);
    QCOMPARE(count(QStringLiteral("ONLY logs.tag_log")), 0);
    QCOMPARE(count(QStringLiteral("logs.tag_log")), 3);
    // The child has its indexes (by tag and time, and a block range one on
    // the time) and the range check of its month.
    QCOMPARE(
        count(QStringLiteral("pg_indexes WHERE indexname LIKE 'tag_log_2024-01_tagtime%'")), 2);
    QVERIFY(!db->executeQuery(QStringLiteral("INSERT INTO logs.\"tag_log_2024-01\" (tag_id, "
                                             "logtime) VALUES (9, %1)")
                                  .arg(feb)));

    // Another program inserting into the parent: the trigger routes the row,
    // creating a month that does not exist yet.
    const qint64 mar = QDateTime(QDate(2024, 3, 15), QTime(12, 0)).toMSecsSinceEpoch();
    QVERIFY_SQL(*db,
        db->executeQuery(QStringLiteral("INSERT INTO logs.tag_log (tag_id, data_value, logtime) "
                                        "VALUES (4, 4, %1), (5, 5, %2)")
                             .arg(mar)
                             .arg(feb + 1)));
    QCOMPARE(count(QStringLiteral("ONLY logs.\"tag_log_2024-03\"")), 1);
    QCOMPARE(count(QStringLiteral("ONLY logs.\"tag_log_2024-02\"")), 2);
    QCOMPARE(count(QStringLiteral("ONLY logs.tag_log")), 0);
    // Keys come from the parent's sequence: one numbering over all months.
    QCOMPARE(count(QStringLiteral("(SELECT DISTINCT taglog_id FROM logs.tag_log) k")), 5);
}

// The writer as the server runs it: in its own thread, fed by queued
// signals, and shut down right after the last records came; nothing is lost.
void tst_DbLogs::writerThread()
{
    ZD_DB_BACKEND(tdb);
    QThread thread;
    QObject context;
    context.moveToThread(&thread);
    thread.start();
    ProjectDatabase *writer = nullptr;
    bool connected = false;
    // QtSql ties a connection to the thread that added it.
    QMetaObject::invokeMethod(
        &context,
        [&] {
            writer = new ProjectDatabase(tdb.type(), QStringLiteral("thread"));
            writer->setLoginInfo(tdb.login());
            connected = writer->connectDataBase(false, true);
        },
        Qt::BlockingQueuedConnection);
    QVERIFY(connected);

    RecordSource source;
    connect(&source, &RecordSource::logTagDataList, writer, &ProjectDatabase::logTagDataList);
    connect(&source, &RecordSource::upsertLctDataList, writer, &ProjectDatabase::upsertLctDataList);
    const qint64 t0 = QDateTime(QDate(2024, 4, 30), QTime(23, 59, 58)).toMSecsSinceEpoch();
    for (int tick = 0; tick < 5; ++tick) {
        QVector<TagLog> rows;
        for (int tag = 1; tag <= 3000; ++tag)
            rows.append(tagLog(tag, tick * 10.0 + tag, t0 + tick * 1000));
        emit source.logTagDataList(rows);
        emit source.upsertLctDataList(rows);
    }
    QMetaObject::invokeMethod(
        &context,
        [&] {
            writer->disconnectDataBase();
            delete writer;
            context.moveToThread(QCoreApplication::instance()->thread());
        },
        Qt::BlockingQueuedConnection);
    thread.quit();
    QVERIFY(thread.wait(60000));

    auto db = openDb(tdb.login());
    QCOMPARE(
        column(*db, QStringLiteral("SELECT count(*) FROM logs.tag_log")).value(0).toInt(), 15000);
    QCOMPARE(column(*db, QStringLiteral("SELECT count(*), sum(dataval) FROM logs.lct_table"))
                 .value(0)
                 .toInt(),
        3000);
    QHash<int, TagLog> latest;
    QVERIFY(db->readLatestTagValues(latest));
    QCOMPARE(latest.value(1234).value, 40.0 + 1234);
    QCOMPARE(latest.value(1234).logtime, t0 + 4000);
}

namespace {
// Console lines of a job used without ProjectDatabase.
class ConsoleLines : public DbReporter {
public:
    void queryCompleted() override { ++completed; }
    void consoleMessage(const QString &text, DebugType) override { lines << text; }
    void criticalMessage(const QString &, const QString &text) override { lines << text; }
    QStringList lines;
    int completed = 0;
};
} // namespace

// Later code may hold a single job on a connection of its own: the schema,
// the log writer and the log tables need no ProjectDatabase around them.
void tst_DbLogs::writerOnItsOwn()
{
    ZD_DB_BACKEND(tdb);
    DbConnection connection(tdb.type(), QStringLiteral("alone"));
    ConsoleLines reporter;
    connection.setReporter(&reporter);
    connection.setLoginInfo(tdb.login());
    QVERIFY_SQL(connection, connection.open(false));
    connection.sendSessionSetup();
    ProjectSchema schema(connection);
    QVERIFY_SQL(connection, schema.createTables());
    QVERIFY_SQL(connection, schema.checkLogTables());

    const qint64 t0 = QDateTime(QDate(2024, 5, 17), QTime(13, 45, 12)).toMSecsSinceEpoch();
    {
        LogWriter writer(connection);
        writer.logTagDataList({tagLog(7, 1.5, t0), tagLog(8, 2.5, t0 + 1000)});
        writer.upsertLctDataList({tagLog(7, 1.5, t0)});
        QCOMPARE(writer.queueDepth(), qint64(4)); // two rows, a latest value, a channel
        QVERIFY_SQL(connection, writer.flush());
        QCOMPARE(writer.recordsWritten(), qint64(4));
    }
    QCOMPARE(DbFixture::column(connection.database(),
                 QStringLiteral("SELECT count(*) FROM %1")
                     .arg(connection.dialect().logTable(QStringLiteral("tag_log"))))
                 .value(0)
                 .toInt(),
        2);
    LogTables tables(connection);
    QHash<int, TagLog> latest;
    QVERIFY(tables.readLatestTagValues(latest));
    QCOMPARE(latest.value(7).value, 1.5);
    QVERIFY(tables.apiClearBuffer({}) == false);
    QCOMPARE(reporter.completed, 1);
    QVERIFY2(reporter.lines.isEmpty(), qPrintable(reporter.lines.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(tst_DbLogs)
#include "tst_dblogs.moc"
