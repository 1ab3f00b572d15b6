// The alarm jobs with the evaluator: who is pushed which active alarms
// every fifth pass, which alarms are due for mail after the delay, and that
// an activation is mailed once, marked only when the server took it.

#include "alarms/activealarmhandler.h"
#include "alarms/alarmhandler.h"
#include "alarmsamples.h"
#include "live/shm/valuecodec.h"

#include <QSignalSpy>
#include <QTest>

using zdtest::sample;

namespace {

const qint64 T0 = 1717236000000;

pAlarmItem_t alarm(int id, int tagId, const QList<int> &subscribers)
{
    pAlarmItem_t a;
    a.alarm_id = id;
    a.alarm_name = QStringLiteral("A%1").arg(id);
    a.enabled = true;
    a.tag_id = tagId;
    a.comp_type = CompareGreater;
    a.limitVal = 10;
    a.subscribers = subscribers;
    return a;
}

UserData_t user(int id, bool mail, const QString &email = QString())
{
    UserData_t u;
    u.user_id = id;
    u.username = QStringLiteral("u%1").arg(id);
    u.mailnotifications = mail;
    u.email = email.isEmpty() ? QStringLiteral("u%1@plant.example").arg(id) : email;
    return u;
}

// The evaluator and the jobs wired as AlarmSystem wires them, in one
// thread, with the test's clock; mail jobs are collected, not sent.
struct Rig {
    Rig()
    {
        evaluator.setClock([this] { return now; });
        jobs.setClock([this] { return now; });
        QObject::connect(&jobs, &ActiveAlarmHandler::activeAlarmsRequested, &evaluator,
            &AlarmHandler::publishActiveAlarms);
        QObject::connect(&evaluator, &AlarmHandler::activeAlarmsPublished, &jobs,
            &ActiveAlarmHandler::onActiveAlarms);
        QObject::connect(
            &jobs, &ActiveAlarmHandler::markMailed, &evaluator, &AlarmHandler::markMailed);
        QObject::connect(
            &jobs, &ActiveAlarmHandler::mailJob, [this](const MailJob &j) { mail.append(j); });
        QObject::connect(&jobs, &ActiveAlarmHandler::sendActiveAlarms,
            [this](const QList<AlarmLog> &alarms, const UserData_t &u) {
                pushes.append({u.user_id, alarms});
            });
        SmtpSettings s;
        s.host = QStringLiteral("mail.plant.example");
        s.user = QStringLiteral("scada@plant.example");
        s.mailDelaySeconds = 300;
        jobs.setMailSettings(s);
    }
    void load(const QList<pAlarmItem_t> &alarms, const QList<UserData_t> &users)
    {
        AlarmProject p;
        p.setAlarms(alarms);
        evaluator.initialize(p, {});
        jobs.setProject(p);
        jobs.setUsers(users);
    }
    void pass() { jobs.processJobs(); }
    QList<int> mailedAlarms(int index) const
    {
        QList<int> ids;
        for (const ActiveAlarm &a : mail.at(index).alarms)
            ids << a.log.alarmId;
        return ids;
    }

    qint64 now = T0;
    AlarmHandler evaluator;
    ActiveAlarmHandler jobs;
    QList<MailJob> mail;
    QList<QPair<int, QList<AlarmLog>>> pushes;
};

} // namespace

class tst_AlarmJobs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { AlarmTypes::registerMetaTypes(); }
    void pushEveryFifthPass();
    void mailAfterTheDelay();
    void recoveredBeforeTheDelayIsNeverMailed();
    void everySubscribedUserOnce();
    void markedOnlyWhenAccepted();
    void acknowledgementKeepsTheDelay();
    void mailOffWithoutHostOrUser();
    void runsOnItsTimer();
};

// Every fifth pass, from the first, each user gets the list of active
// alarms it subscribes to, an empty one too; mail off does not matter.
void tst_AlarmJobs::pushEveryFifthPass()
{
    Rig rig;
    rig.load(
        {alarm(1, 1, {5}), alarm(2, 2, {5, 6})}, {user(5, false), user(6, true), user(7, true)});
    rig.evaluator.checkForAlarm(sample(1, 20));
    rig.evaluator.checkForAlarm(sample(2, 20));
    for (int i = 0; i < 11; ++i)
        rig.pass();
    QCOMPARE(rig.jobs.passCount(), 11);
    // Passes 0, 5 and 10, three users each.
    QCOMPARE(rig.pushes.size(), 9);
    QCOMPARE(rig.pushes.at(0).first, 5);
    QCOMPARE(rig.pushes.at(0).second.size(), 2);
    QCOMPARE(rig.pushes.at(1).first, 6);
    QCOMPARE(rig.pushes.at(1).second.size(), 1);
    QCOMPARE(rig.pushes.at(1).second.first().alarmId, 2);
    QCOMPARE(rig.pushes.at(2).first, 7);
    QVERIFY(rig.pushes.at(2).second.isEmpty());
}

// Triggered at 10:00:00 with the default delay: mailed by the first pass
// after 10:05:00, not before.
void tst_AlarmJobs::mailAfterTheDelay()
{
    Rig rig;
    rig.load({alarm(1, 1, {5})}, {user(5, true)});
    rig.evaluator.checkForAlarm(sample(1, 20));
    rig.now = T0 + 300000;
    rig.pass();
    QVERIFY(rig.mail.isEmpty());
    rig.now = T0 + 300001;
    rig.pass();
    QCOMPARE(rig.mail.size(), 1);
    QCOMPARE(rig.mail.first().user.user_id, 5);
    QCOMPARE(rig.mailedAlarms(0), QList<int>({1}));
    QCOMPARE(rig.mail.first().alarms.first().activatedAt, T0);
    // Under way: not again while the server has not answered.
    rig.pass();
    QCOMPARE(rig.mail.size(), 1);
}

void tst_AlarmJobs::recoveredBeforeTheDelayIsNeverMailed()
{
    Rig rig;
    rig.load({alarm(1, 1, {5})}, {user(5, true)});
    rig.evaluator.checkForAlarm(sample(1, 20));
    rig.now = T0 + 200000;
    rig.evaluator.checkForAlarm(sample(1, 0));
    rig.now = T0 + 400000;
    rig.pass();
    QVERIFY(rig.mail.isEmpty());
}

// Two subscribed users with mail on get it, one message each holding all of
// their due alarms; a user without mail, an unsubscribed user and one with a
// placeholder address get none.
void tst_AlarmJobs::everySubscribedUserOnce()
{
    Rig rig;
    rig.load({alarm(1, 1, {5, 6, 7, 9}), alarm(2, 2, {6})},
        {user(5, true), user(6, true), user(7, false), user(8, true),
            user(9, true, QStringLiteral("user@localhost"))});
    rig.evaluator.checkForAlarm(sample(1, 20));
    rig.evaluator.checkForAlarm(sample(2, 20));
    rig.now = T0 + 301000;
    rig.pass();
    QCOMPARE(rig.mail.size(), 2);
    QCOMPARE(rig.mail.at(0).user.user_id, 5);
    QCOMPARE(rig.mailedAlarms(0), QList<int>({1}));
    QCOMPARE(rig.mail.at(1).user.user_id, 6);
    QCOMPARE(rig.mailedAlarms(1), QList<int>({1, 2}));
}

// The mark reaches the evaluator when every message holding the activation
// was accepted; a message given up leaves it unmarked (a restart tries
// again), and it is not mailed again in this run either.
void tst_AlarmJobs::markedOnlyWhenAccepted()
{
    Rig rig;
    rig.load({alarm(1, 1, {5, 6}), alarm(2, 2, {5})}, {user(5, true), user(6, true)});
    QSignalSpy records(&rig.evaluator, &AlarmHandler::alarmRecords);
    rig.evaluator.checkForAlarm(sample(1, 20));
    rig.evaluator.checkForAlarm(sample(2, 20));
    rig.evaluator.flush();
    records.clear();
    rig.now = T0 + 301000;
    rig.pass();
    QCOMPARE(rig.mail.size(), 2);
    rig.jobs.onMailFinished(rig.mail.at(0).id, true); // user 5: alarms 1 and 2
    QVERIFY(rig.evaluator.activeAlarms().at(1).log.mailsent); // alarm 2: all its mail went
    QVERIFY(!rig.evaluator.activeAlarms().at(0).log.mailsent); // alarm 1 waits for user 6
    rig.jobs.onMailFinished(rig.mail.at(1).id, false);
    QVERIFY(!rig.evaluator.activeAlarms().at(0).log.mailsent);
    // The mark went to aalm_table at once, with no log row.
    QCOMPARE(records.count(), 1);
    const auto marked = records.first().first().value<QVector<AlarmRecord>>();
    QCOMPARE(marked.size(), 1);
    QCOMPARE(marked.first().kind, AlarmRecord::ActiveChanged);
    QVERIFY(marked.first().log.mailsent);
    rig.pass();
    rig.pass();
    QCOMPARE(rig.mail.size(), 2);

    // A new activation of alarm 1 is mailed again.
    rig.evaluator.checkForAlarm(sample(1, 0));
    rig.evaluator.checkForAlarm(sample(1, 30));
    rig.now += 301000;
    rig.pass();
    QCOMPARE(rig.mail.size(), 4);
}

// An acknowledgement keeps the activation's trigger time for the delay: it
// does not make the mail due at once.
void tst_AlarmJobs::acknowledgementKeepsTheDelay()
{
    Rig rig;
    rig.load({alarm(1, 1, {5})}, {user(5, true)});
    rig.evaluator.checkForAlarm(sample(1, 20));
    rig.now = T0 + 10000;
    rig.evaluator.acknowledgeAlarm(1, QStringLiteral("op"), QStringLiteral("seen"));
    QCOMPARE(rig.evaluator.getActiveAlarms(-1).first().trigertime, -1);
    rig.now = T0 + 20000;
    rig.pass();
    QVERIFY(rig.mail.isEmpty());
    rig.now = T0 + 301000;
    rig.pass();
    QCOMPARE(rig.mail.size(), 1);
    QCOMPARE(rig.mail.first().alarms.first().log.actType, 2);
}

void tst_AlarmJobs::mailOffWithoutHostOrUser()
{
    Rig rig;
    rig.jobs.setMailSettings(SmtpSettings());
    rig.load({alarm(1, 1, {5})}, {user(5, true)});
    rig.evaluator.checkForAlarm(sample(1, 20));
    rig.now = T0 + 3600000;
    rig.pass();
    QVERIFY(rig.mail.isEmpty());
    QCOMPARE(rig.pushes.size(), 1);
    QVERIFY(!rig.evaluator.activeAlarms().first().log.mailsent);
}

// Started, the passes follow each other by themselves; stopped, they end.
void tst_AlarmJobs::runsOnItsTimer()
{
    Rig rig;
    rig.load({alarm(1, 1, {5})}, {user(5, false)});
    rig.jobs.setPassInterval(20);
    rig.jobs.startService(true);
    QCOMPARE(rig.jobs.passCount(), 1); // the first pass at once
    QTRY_VERIFY(rig.jobs.passCount() >= 6);
    rig.jobs.startService(false);
    QTest::qWait(50);
    const int passes = rig.jobs.passCount();
    QTest::qWait(100);
    QCOMPARE(rig.jobs.passCount(), passes);
    QVERIFY(rig.pushes.size() >= 2);
}

QTEST_GUILESS_MAIN(tst_AlarmJobs)
#include "tst_alarmjobs.moc"
