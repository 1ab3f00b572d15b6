// The alarm evaluator with the log writer on SQLite and PostgreSQL: the
// comparisons and their edge cases, the alarm_log rows of a whole alarm
// life, updates while active, acknowledgements, NaN values and formulas,
// disabled alarms, project reloads, and a restart from aalm_table.

#include "../db/dbfixture.h"

#include "alarms/alarmhandler.h"
#include "db/projectdatabase.h"
#include "live/shm/valuecodec.h"

#include <QSignalSpy>

#include <cmath>
#include <limits>
#include <memory>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
const qint64 T0 = 1717236000000; // 2024-06-01 10:00:00 UTC

// Encodes the value as the given tag type. When the codec refuses, only a warning is printed and
// the item still goes out marked valid, so a wrong type shows up later as a failed comparison.
pEtiketItem_t sample(int tagId, double value, int type = Float64)
{
    pEtiketItem_t item;
    item.tagId = tagId;
    item.typeFlags = uint32_t(type) | TagFlagValid;
    item.counter = 1;
    if (!ValueCodec::encode(value, type, item.value))
        qWarning() << "cannot encode" << value << "as type" << type;
    return item;
}

// The alarm is enabled. limit serves Greater, Equal and Smaller, while c1 and c2 are the low and
// high ends for Between and OutOfRange, matching the 15, 10 and 20 used by the compare rows.
pAlarmItem_t alarm(int id, int tagId, int comp, double limit = 0, double c1 = 0, double c2 = 0)
{
    pAlarmItem_t a;
    a.alarm_id = id;
    a.alarm_name = QStringLiteral("Alarm %1").arg(id);
    a.alarm_class = QStringLiteral("Test");
    a.enabled = true;
    a.tag_id = tagId;
    a.comp_type = uint8_t(comp);
    a.limitVal = limit;
    a.checkVal1 = c1;
    a.checkVal2 = c2;
    return a;
}

pEtiketDef_t tag(int id, const QString &formula = QString())
{
    pEtiketDef_t t;
    t.tag_id = id;
    t.tagname = QStringLiteral("Tag%1").arg(id);
    t.formula = formula;
    return t;
}

// Tags given explicitly keep their formula, and each alarm tag not among them gets a plain
// definition. Example: alarms on tags 2 and 5 with tags {tag(2, "a*10")} end with tag 2 as given
// plus a tag 5 without formula.
AlarmProject project(const QList<pAlarmItem_t> &alarms, const QList<pEtiketDef_t> &tags = {})
{
    AlarmProject p;
    p.setAlarms(alarms);
    QList<pEtiketDef_t> all = tags;
    for (const pAlarmItem_t &a : alarms) {
        if (std::none_of(all.cbegin(), all.cend(),
                [&](const pEtiketDef_t &t) { return t.tag_id == a.tag_id; }))
            all.append(tag(a.tag_id));
    }
    p.setTags(all);
    return p;
}

// A failed connection only warns; each test then checks isOpened itself, so the test fails with
// the database's error.
std::unique_ptr<ProjectDatabase> openDb(const LoginData &login, const QString &name)
{
    auto db = std::make_unique<ProjectDatabase>(login.dbType, name);
    db->setLoginInfo(login);
    if (!db->connectDataBase(false, true))
        qWarning() << "connect failed:" << db->lastError();
    return db;
}

// The evaluator and the log writer, as the server connects them, in the
// test's thread; the clock is the test's.
struct Rig {
    explicit Rig(const LoginData &login, const QString &name = QStringLiteral("alarms"))
        : db(openDb(login, name))
    {
        // The handler reads its time from now, so each timestamp a test expects is the value of
        // now at the moment of the call.
        handler.setClock([this] { return now; });
        // Sender and receiver live in this thread, so the default connection delivers each batch
        // of records directly.
        QObject::connect(
            &handler, &AlarmHandler::alarmRecords, db.get(), &ProjectDatabase::logAlarmRecords);
    }
    bool write()
    {
        // flush must come first: it hands the pending records to logAlarmRecords, and only then
        // does flushLogs write them.
        handler.flush();
        return db->flushLogs();
    }
    void value(int tagId, double v, int type = Float64)
    {
        handler.checkForAlarm(sample(tagId, v, type));
        // now advances after every sample, so consecutive samples carry T0, T0 + 1 and so on.
        // Tests therefore read now before the call to know a row's time.
        ++now;
    }
    QVariantList column(const QString &sql)
    {
        QVariantList out;
        QSqlQuery q(db->database());
        // A failed query only warns and yields an empty list, which count turns into 0.
        if (!q.exec(sql))
            qWarning() << q.lastError().text() << sql;
        while (q.next())
            out.append(q.value(0));
        return out;
    }
    int count(const QString &table)
    {
        return column("SELECT count(*) FROM " + table).value(0).toInt();
    }
    QList<AlarmLog> stored()
    {
        QList<AlarmLog> out;
        // activeAlarms hands out new objects; they are copied and then deleted here.
        const QList<AlarmLog *> rows = db->activeAlarms();
        for (const AlarmLog *r : rows)
            out.append(*r);
        qDeleteAll(rows);
        return out;
    }

    std::unique_ptr<ProjectDatabase> db;
    AlarmHandler handler;
    qint64 now = T0;
};

AckResult acknowledge(AlarmHandler &handler, int alarmId, const QString &user, const QString &text,
    bool modifying = false)
{
    // The result comes from acknowledgeFinished while acknowledge runs, so it is only set if the
    // signal is emitted before acknowledge returns; otherwise AckUnknownAlarm is returned.
    // Disconnecting afterwards keeps later acknowledgements from writing into this finished local.
    AckResult result = AckUnknownAlarm;
    QMetaObject::Connection c = QObject::connect(&handler, &AlarmHandler::acknowledgeFinished,
        [&result](const AckRequest &, AckResult r) { result = r; });
    AckRequest r;
    r.alarmId = alarmId;
    r.userName = user;
    r.message = text;
    r.modifying = modifying;
    handler.acknowledge(r);
    QObject::disconnect(c);
    return result;
}

} // namespace

class tst_AlarmHandler : public QObject {
    Q_OBJECT
private slots:
    // Runs once before any test, so the spies can hold signals whose arguments are the alarm
    // types.
    void initTestCase() { AlarmTypes::registerMetaTypes(); }
    void compare_data();
    void compare();
    void comparisonRows_data();
    void comparisonRows();
    // Each test with this data function runs once per database backend.
    void acknowledgeThenRecover_data() { DbFixture::addBackends(); }
    void acknowledgeThenRecover();
    void updateWhileActive_data() { DbFixture::addBackends(); }
    void updateWhileActive();
    void nanRecoversAndIsStoredAsNull_data() { DbFixture::addBackends(); }
    void nanRecoversAndIsStoredAsNull();
    void restartRestoresActiveAlarms_data() { DbFixture::addBackends(); }
    void restartRestoresActiveAlarms();
    void formulas_data();
    void formulas();
    void disabledAlarmStaysActive();
    void acknowledgementOutcomes();
    void reloadKeepsEachAlarmsOwnLimits();
    void singleRecordSignals();
};

void tst_AlarmHandler::compare_data()
{
    QTest::addColumn<int>("comp");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("inAlarm");
    // Between 10..20 is inclusive, OutOfRange 10..20 exclusive.
    QTest::newRow("between low end") << int(CompareBetween) << 10.0 << true;
    QTest::newRow("between high end") << int(CompareBetween) << 20.0 << true;
    QTest::newRow("between below") << int(CompareBetween) << 9.99 << false;
    QTest::newRow("between above") << int(CompareBetween) << 20.01 << false;
    QTest::newRow("out of range low end") << int(CompareOutOfRange) << 10.0 << false;
    QTest::newRow("out of range high end") << int(CompareOutOfRange) << 20.0 << false;
    QTest::newRow("out of range below") << int(CompareOutOfRange) << 9.99 << true;
    QTest::newRow("out of range above") << int(CompareOutOfRange) << 20.01 << true;
    // limitVal is 15.
    QTest::newRow("greater at the limit") << int(CompareGreater) << 15.0 << false;
    QTest::newRow("greater above") << int(CompareGreater) << 15.5 << true;
    QTest::newRow("equal at the limit") << int(CompareEqual) << 15.0 << true;
    QTest::newRow("equal beside") << int(CompareEqual) << 15.0001 << false;
    QTest::newRow("smaller at the limit") << int(CompareSmaller) << 15.0 << false;
    QTest::newRow("smaller below") << int(CompareSmaller) << 14.0 << true;
    // NaN is never in alarm, whatever the comparison.
    QTest::newRow("nan greater") << int(CompareGreater) << NaN << false;
    QTest::newRow("nan smaller") << int(CompareSmaller) << NaN << false;
    QTest::newRow("nan out of range") << int(CompareOutOfRange) << NaN << false;
    QTest::newRow("nan equal") << int(CompareEqual) << NaN << false;
    // A comparison code outside the known ones never raises an alarm.
    QTest::newRow("unknown comparison") << 7 << 15.0 << false;
}

void tst_AlarmHandler::compare()
{
    QFETCH(int, comp);
    QFETCH(double, value);
    QFETCH(bool, inAlarm);
    // Every row uses limit 15, low end 10 and high end 20.
    QCOMPARE(AlarmCompare::inAlarm(comp, value, 15, 10, 20), inAlarm);
}

void tst_AlarmHandler::comparisonRows_data()
{
    DbFixture::addBackendColumn();
    QTest::addColumn<int>("comp");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("inAlarm");
    struct Case {
        const char *name;
        int comp;
        double value;
        bool in;
    };
    const Case cases[] = {
        {"between 10", CompareBetween, 10, true},
        {"between 20", CompareBetween, 20, true},
        {"between 20.01", CompareBetween, 20.01, false},
        {"out of range 10", CompareOutOfRange, 10, false},
        {"out of range 9.99", CompareOutOfRange, 9.99, true},
        {"out of range 20.01", CompareOutOfRange, 20.01, true},
        {"greater at limit", CompareGreater, 15, false},
        {"equal at limit", CompareEqual, 15, true},
    };
    // Each backend from backendNames is paired with each case, and the row name joins the
    // backend's name and the case's name.
    for (const auto &b : DbFixture::backendNames()) {
        for (const Case &c : cases)
            QTest::addRow("%s %s", b.first.constData(), c.name)
                << int(b.second) << c.comp << c.value << c.in;
    }
}

// Each edge case through the evaluator into both tables of both backends.
void tst_AlarmHandler::comparisonRows()
{
    ZD_DB_BACKEND(tdb);
    QFETCH(int, comp);
    QFETCH(double, value);
    QFETCH(bool, inAlarm);
    Rig rig(tdb.login());
    QVERIFY_SQL(*rig.db, rig.db->isOpened());
    // One alarm on tag 5, with limit 15 and range 10..20 as in compare, and no restored rows.
    rig.handler.initialize(project({alarm(1, 5, comp, 15, 10, 20)}), {});
    rig.value(5, value);
    QVERIFY_SQL(*rig.db, rig.write());
    // In alarm means one log row, one active row and state 1; otherwise there is nothing in either
    // table.
    QCOMPARE(rig.count(QStringLiteral("logs.alarm_log")), inAlarm ? 1 : 0);
    QCOMPARE(rig.stored().size(), inAlarm ? 1 : 0);
    QCOMPARE(rig.handler.getAlarmState(1), inAlarm ? 1 : 0);
}

// Triggered, acknowledged, recovered: three alarm_log rows 1, 2, 0, each
// with only its own time set; the active row follows and goes at the end.
void tst_AlarmHandler::acknowledgeThenRecover()
{
    ZD_DB_BACKEND(tdb);
    Rig rig(tdb.login());
    QVERIFY_SQL(*rig.db, rig.db->isOpened());
    rig.handler.initialize(project({alarm(12, 3, CompareGreater, 50)}), {});

    // The time is read before the sample, because value() advances the clock after it.
    const qint64 trig = rig.now;
    rig.value(3, 60);
    QVERIFY_SQL(*rig.db, rig.write());
    QList<AlarmLog> active = rig.stored();
    QCOMPARE(active.size(), 1);
    QCOMPARE(active.first().actType, 1);
    QCOMPARE(active.first().trigertime, trig);
    QVERIFY(!active.first().mailsent);

    const qint64 ack = rig.now;
    // The quotes in both texts check that they reach both databases unchanged.
    const QString user = QStringLiteral("o'brien");
    const QString text = QStringLiteral("checked 'B'; \"ok\"");
    QCOMPARE(acknowledge(rig.handler, 12, user, text), AckDone);
    // acknowledge does not advance the clock, so the test does, keeping the recovery time apart
    // from the acknowledgement time.
    ++rig.now;
    QCOMPARE(rig.handler.getAlarmState(12), 2);
    QVERIFY_SQL(*rig.db, rig.write());
    active = rig.stored();
    QCOMPARE(active.size(), 1);
    QCOMPARE(active.first().actType, 2);
    // The active row keeps only its latest time, so after the acknowledgement trigertime reads -1.
    QCOMPARE(active.first().trigertime, -1);
    QCOMPARE(active.first().acktime, ack);
    QCOMPARE(active.first().user_name, user);
    QCOMPARE(active.first().ackmessage, text);

    const qint64 recov = rig.now;
    rig.value(3, 40);
    QVERIFY_SQL(*rig.db, rig.write());
    QCOMPARE(rig.stored().size(), 0);
    QCOMPARE(rig.handler.getAlarmState(12), 0);

    QSqlQuery q(rig.db->database());
    QVERIFY(q.exec(QStringLiteral("SELECT alarm_id, dataVal, actType, trigertime, acktime, "
                                  "recovtime, logtime, logdate FROM logs.alarm_log ORDER BY "
                                  "alarm_log_id")));
    const qint64 times[] = {trig, ack, recov};
    // The acknowledgement row carries the last value, 60, because no new sample came in between.
    const double values[] = {60, 60, 40};
    for (int state : {1, 2, 0}) {
        // Maps states 1, 2 and 0 to indexes 0, 1 and 2 of times and values, the order in which the
        // rows were written.
        const int i = state == 1 ? 0 : state == 2 ? 1 : 2;
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 12);
        QCOMPARE(q.value(1).toDouble(), values[i]);
        QCOMPARE(q.value(2).toInt(), state);
        // Each row has only its own time column set and the others at -1, while logtime holds the
        // row's time in every row.
        QCOMPARE(q.value(3).toLongLong(), state == 1 ? times[i] : -1);
        QCOMPARE(q.value(4).toLongLong(), state == 2 ? times[i] : -1);
        QCOMPARE(q.value(5).toLongLong(), state == 0 ? times[i] : -1);
        QCOMPARE(q.value(6).toLongLong(), times[i]);
        QVERIFY(!q.value(7).isNull());
    }
    QVERIFY(!q.next());
}

// A new value while in alarm changes the active row and writes no log row;
// the same value again changes nothing at all.
void tst_AlarmHandler::updateWhileActive()
{
    ZD_DB_BACKEND(tdb);
    Rig rig(tdb.login());
    QVERIFY_SQL(*rig.db, rig.db->isOpened());
    rig.handler.initialize(project({alarm(4, 9, CompareGreater, 100)}), {});
    // The spy sees one emission per flush that had records.
    QSignalSpy records(&rig.handler, &AlarmHandler::alarmRecords);
    rig.value(9, 120);
    QVERIFY_SQL(*rig.db, rig.write());
    rig.value(9, 130.25);
    QVERIFY_SQL(*rig.db, rig.write());
    // The second flush carries a single ActiveChanged record and no Transition, because the alarm
    // stayed in state 1.
    QCOMPARE(records.count(), 2);
    const auto second = records.at(1).at(0).value<QVector<AlarmRecord>>();
    QCOMPARE(second.size(), 1);
    QCOMPARE(second.first().kind, AlarmRecord::ActiveChanged);
    // The same value again produces no record at all, so the count stays 2.
    rig.value(9, 130.25);
    rig.handler.flush();
    QCOMPARE(records.count(), 2);

    QCOMPARE(rig.count(QStringLiteral("logs.alarm_log")), 1);
    const QList<AlarmLog> active = rig.stored();
    QCOMPARE(active.size(), 1);
    QCOMPARE(active.first().dataVal, 130.25);
    QCOMPARE(active.first().actType, 1);
    // The trigger time stays that of the first sample, T0, although the value changed.
    QCOMPARE(active.first().trigertime, T0);
}

// A value that is not a number (here a formula that fails) recovers an
// active alarm of any comparison; its recovery row is written with NULL.
void tst_AlarmHandler::nanRecoversAndIsStoredAsNull()
{
    ZD_DB_BACKEND(tdb);
    Rig rig(tdb.login());
    QVERIFY_SQL(*rig.db, rig.db->isOpened());
    // "a < 0 ? x : a" fails for a negative value: x is not defined.
    rig.handler.initialize(
        project({alarm(1, 2, CompareOutOfRange, 0, 0, 10), alarm(2, 2, CompareSmaller, 100)},
            {tag(2, QStringLiteral("a < 0 ? x : a"))}),
        {});
    // 50 passes through the formula unchanged. It lies outside 0..10 and below 100, so both alarms
    // trigger.
    rig.value(2, 50);
    QCOMPARE(rig.handler.getAlarmState(1), 1);
    QCOMPARE(rig.handler.getAlarmState(2), 1);
    // -5 makes the formula reach the undefined x, so the value becomes NaN. Both alarms recover,
    // although -5 itself would still be below 100.
    rig.value(2, -5);
    QCOMPARE(rig.handler.getAlarmState(1), 0);
    QCOMPARE(rig.handler.getAlarmState(2), 0);
    QVERIFY_SQL(*rig.db, rig.write());
    // There are two recovery rows, one per alarm, each with dataVal NULL.
    QCOMPARE(rig.column(QStringLiteral("SELECT count(*) FROM logs.alarm_log WHERE actType = 0 AND "
                                       "dataVal IS NULL"))
                 .value(0)
                 .toInt(),
        2);
    QCOMPARE(rig.stored().size(), 0);
}

// The active alarms come back from aalm_table with the state they had; the
// next value of their tag decides whether they stay.
void tst_AlarmHandler::restartRestoresActiveAlarms()
{
    ZD_DB_BACKEND(tdb);
    // Tags 10, 11 and 12 each have one alarm that triggers above 5.
    const AlarmProject p = project({alarm(1, 10, CompareGreater, 5),
        alarm(2, 11, CompareGreater, 5), alarm(3, 12, CompareGreater, 5)});
    qint64 ackTime = 0;
    {
        Rig before(tdb.login(), QStringLiteral("before"));
        QVERIFY_SQL(*before.db, before.db->isOpened());
        before.handler.initialize(p, {});
        // Samples at T0, T0 + 1 and T0 + 2 raise all three alarms, so ackTime is T0 + 3.
        before.value(10, 6);
        before.value(11, 7);
        before.value(12, 8);
        ackTime = before.now;
        QCOMPARE(
            acknowledge(before.handler, 2, QStringLiteral("op"), QStringLiteral("seen")), AckDone);
        // Index 2 is alarm 3 here; its mailed mark has to survive the restart.
        before.handler.markMailed(3, before.handler.activeAlarms().at(2).activatedAt);
        QVERIFY_SQL(*before.db, before.write());
        before.db->disconnectDataBase();
    }
    // A second database object on the same login reads back the active rows the first one wrote.
    Rig after(tdb.login(), QStringLiteral("after"));
    QVERIFY_SQL(*after.db, after.db->isOpened());
    QSignalSpy restored(&after.handler, &AlarmHandler::newAALogList);
    // The restored rows go in through initialize, and newAALogList reports all three at once.
    after.handler.initialize(p, after.stored());
    QCOMPARE(restored.count(), 1);
    QCOMPARE(restored.first().first().value<QList<AlarmLog>>().size(), 3);
    QCOMPARE(after.handler.getAlarmState(1), 1);
    QCOMPARE(after.handler.getAlarmState(2), 2);
    QCOMPARE(after.handler.getAlarmState(3), 1);
    const QVector<ActiveAlarm> active = after.handler.activeAlarms();
    QCOMPARE(active.size(), 3);
    QCOMPARE(active.at(0).log.alarmId, 1);
    QCOMPARE(active.at(0).activatedAt, T0);
    // The acknowledged one lost its trigger time; its activation counts
    // from the acknowledgement.
    QCOMPARE(active.at(1).activatedAt, ackTime);
    QVERIFY(active.at(2).log.mailsent);
    QCOMPARE(after.handler.getAlarmItem(2)->state, 2);

    // Still in alarm: nothing new. Cleared: recovered and removed.
    after.value(10, 6);
    // Alarm 1 is still above 5 and stays active. The value 1 clears alarm 2, so it recovers and
    // its active row goes.
    after.value(11, 1);
    QVERIFY_SQL(*after.db, after.write());
    QCOMPARE(after.handler.getAlarmState(1), 1);
    QCOMPARE(after.handler.getAlarmState(2), 0);
    const QList<AlarmLog> stored = after.stored();
    QCOMPARE(stored.size(), 2);
    QVERIFY(std::none_of(
        stored.cbegin(), stored.cend(), [](const AlarmLog &a) { return a.alarmId == 2; }));
    QCOMPARE(after.count(QStringLiteral("logs.alarm_log")), 5); // 3 triggers, 1 ack, 1 recovery
    // A restored alarm whose definition is gone stays active.
    after.handler.loadProject(project({alarm(1, 10, CompareGreater, 5)}));
    after.value(12, 0);
    QCOMPARE(after.handler.getAlarmState(3), 1);
}

void tst_AlarmHandler::formulas_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("raw");
    QTest::addColumn<bool>("inAlarm"); // Greater than 15
    // Raw 2 through a*10 gives 20, which is above 15.
    QTest::newRow("a*10 of 2 tests 20") << QStringLiteral("a*10") << int(Int16) << 2.0 << true;
    QTest::newRow("a alone tests the raw value")
        << QStringLiteral("a") << int(Int16) << 2.0 << false;
    // Without a formula, the raw 16 is tested directly.
    QTest::newRow("no formula") << QString() << int(UInt16) << 16.0 << true;
    // 250 / 10 gives 25, which is above 15.
    QTest::newRow("a/10 of 250") << QStringLiteral("a/10") << int(Int16) << 250.0 << true;
    // The "a" of Math.abs is replaced too: the script fails, NaN.
    QTest::newRow("Math.abs fails")
        << QStringLiteral("Math.abs(a)") << int(Int16) << -20.0 << false;
    QTest::newRow("float32 text") << QStringLiteral("a*100") << int(Float32) << 0.25 << true;
}

void tst_AlarmHandler::formulas()
{
    QFETCH(QString, formula);
    QFETCH(int, type);
    QFETCH(double, raw);
    QFETCH(bool, inAlarm);
    AlarmHandler handler;
    handler.initialize(project({alarm(1, 4, CompareGreater, 15)}, {tag(4, formula)}), {});
    // The sample is encoded in the row's type before the formula sees it.
    handler.checkForAlarm(sample(4, raw, type));
    QCOMPARE(handler.getAlarmState(1), inAlarm ? 1 : 0);
}

// A disabled alarm is not judged: active, it stays so until it is enabled
// again and its condition clears.
void tst_AlarmHandler::disabledAlarmStaysActive()
{
    AlarmHandler handler;
    pAlarmItem_t a = alarm(1, 4, CompareGreater, 15);
    handler.initialize(project({a}), {});
    handler.checkForAlarm(sample(4, 20));
    QCOMPARE(handler.getAlarmState(1), 1);
    a.enabled = false;
    // loadProject keeps the alarm's state; only the enabled flag changes.
    handler.loadProject(project({a}));
    handler.checkForAlarm(sample(4, 1));
    QCOMPARE(handler.getAlarmState(1), 1);
    a.enabled = true;
    handler.loadProject(project({a}));
    handler.checkForAlarm(sample(4, 1));
    QCOMPARE(handler.getAlarmState(1), 0);
    // A disabled alarm is never raised either.
    a.enabled = false;
    handler.loadProject(project({a}));
    handler.checkForAlarm(sample(4, 20));
    QCOMPARE(handler.getAlarmState(1), 0);
}

// Only an active alarm is acknowledged; one that recovered stays recovered
// and writes nothing; a second acknowledgement changes only when it is a
// modification of the text.
void tst_AlarmHandler::acknowledgementOutcomes()
{
    AlarmHandler handler;
    handler.initialize(project({alarm(1, 4, CompareGreater, 15)}), {});
    QSignalSpy records(&handler, &AlarmHandler::alarmRecords);
    // There is nothing to acknowledge yet, and an unknown id gets its own result. Neither case
    // produces records.
    QCOMPARE(acknowledge(handler, 1, QStringLiteral("op"), QString()), AckNotActive);
    QCOMPARE(acknowledge(handler, 77, QStringLiteral("op"), QString()), AckUnknownAlarm);
    QCOMPARE(records.count(), 0);

    handler.checkForAlarm(sample(4, 20));
    handler.flush();
    QCOMPARE(acknowledge(handler, 1, QStringLiteral("op"), QStringLiteral("first")), AckDone);
    // A plain second acknowledgement is refused; only the modifying one below replaces the user
    // and the text.
    QCOMPARE(acknowledge(handler, 1, QStringLiteral("op2"), QStringLiteral("again")),
        AckAlreadyAcknowledged);
    QCOMPARE(acknowledge(handler, 1, QStringLiteral("op2"), QStringLiteral("changed"), true),
        AckModified);
    QCOMPARE(handler.getActiveAlarms(-1).first().ackmessage, QStringLiteral("changed"));
    QCOMPARE(handler.getActiveAlarms(-1).first().user_name, QStringLiteral("op2"));
    // trigger, ack, modification: each a transition and an active change.
    QCOMPARE(records.count(), 3);
    // Emissions 1 and 2, the acknowledgement and the modification, each start with a Transition
    // record with actType 2, followed by one more record.
    for (int i = 1; i < 3; ++i) {
        const auto r = records.at(i).at(0).value<QVector<AlarmRecord>>();
        QCOMPARE(r.size(), 2);
        QCOMPARE(r.at(0).kind, AlarmRecord::Transition);
        QCOMPARE(r.at(0).log.actType, 2);
    }

    handler.checkForAlarm(sample(4, 1));
    handler.flush();
    // Cleared so that only what the late acknowledgement emits is counted.
    records.clear();
    // After the recovery an acknowledgement does not bring the row back.
    QCOMPARE(acknowledge(handler, 1, QStringLiteral("late"), QStringLiteral("late")), AckNotActive);
    handler.flush();
    QCOMPARE(records.count(), 0);
    QVERIFY(handler.activeAlarms().isEmpty());
}

// A reload rebuilds the evaluator's view keyed by alarm id: every tag is
// tested against its own alarms' limits, new alarms and subscriptions count
// at once.
void tst_AlarmHandler::reloadKeepsEachAlarmsOwnLimits()
{
    AlarmHandler handler;
    // After the reload, alarm 2 is tested against 50 instead of 5, and alarm 1 against its own 100
    // whatever its position in the list.
    handler.initialize(
        project({alarm(1, 10, CompareGreater, 100), alarm(2, 20, CompareGreater, 5)}), {});
    // Reloaded in another order, alarm 2 with a new limit, alarm 3 new.
    pAlarmItem_t a3 = alarm(3, 30, CompareSmaller, 0);
    // User 7 subscribes to alarm 3 only.
    a3.subscribers = {7};
    handler.loadProject(
        project({alarm(2, 20, CompareGreater, 50), a3, alarm(1, 10, CompareGreater, 100)}));
    handler.checkForAlarm(sample(10, 60)); // below alarm 1's own limit
    handler.checkForAlarm(sample(20, 60));
    handler.checkForAlarm(sample(30, -1));
    QCOMPARE(handler.getAlarmState(1), 0);
    QCOMPARE(handler.getAlarmState(2), 1);
    QCOMPARE(handler.getAlarmState(3), 1);
    QVERIFY(handler.isUserSubscribed(7, 3));
    QVERIFY(!handler.isUserSubscribed(7, 2));
    // User 7 sees only alarm 3, while -1 returns both active alarms, 2 and 3.
    QCOMPARE(handler.getActiveAlarms(7).size(), 1);
    QCOMPARE(handler.getActiveAlarms(-1).size(), 2);
    // An id without an alarm gives a null item.
    QVERIFY(!handler.getAlarmItem(99));
}

// The records also leave one by one, in the order of the changes.
void tst_AlarmHandler::singleRecordSignals()
{
    AlarmHandler handler;
    handler.initialize(project({alarm(1, 4, CompareGreater, 15)}), {});
    QStringList order;
    connect(&handler, &AlarmHandler::newLog, this,
        [&](const AlarmLog &l) { order << QStringLiteral("log%1").arg(l.actType); });
    connect(&handler, &AlarmHandler::newAALog, this, [&](const AlarmLog &) { order << "new"; });
    connect(
        &handler, &AlarmHandler::updateAALog, this, [&](const AlarmLog &) { order << "update"; });
    connect(
        &handler, &AlarmHandler::removeAALog, this, [&](const AlarmLog &) { order << "remove"; });
    // The trigger gives new then log1. The value 21 only updates the active row. The
    // acknowledgement logs 2 and then updates. The recovery logs 0 and then removes the row.
    handler.checkForAlarm(sample(4, 20));
    handler.checkForAlarm(sample(4, 21));
    acknowledge(handler, 1, QStringLiteral("op"), QString());
    handler.checkForAlarm(sample(4, 2));
    handler.flush();
    QCOMPARE(order, QStringList({"new", "log1", "update", "log2", "update", "log0", "remove"}));
}

QTEST_GUILESS_MAIN(tst_AlarmHandler)
#include "tst_alarmhandler.moc"
