// The alarm subsystem as the server runs it: evaluator, alarm jobs and mail
// service in their threads, the log writer in its own, the window's models
// in the main thread, and a real SMTP server over TLS. An alarm is mailed
// once per activation after the delay, also across a restart, and the mark
// is in aalm_table.

#include "../db/dbfixture.h"
#include "alarms/alarmsamples.h"
#include "alarms/smtpfixture.h"

#include "alarms/activealarmhandler.h"
#include "alarms/activealarmmodel.h"
#include "alarms/alarmhandler.h"
#include "alarms/alarmhistorymodel.h"
#include "db/projectdatabase.h"
#include "engine/assembly/alarmsystem.h"
#include "live/shm/valuecodec.h"

#include <QThread>

#include <memory>

using zdtest::SmtpServer;
using zdtest::TestCa;

using zdtest::sample;

namespace {

const QString kSender = QStringLiteral("scada@plant.example");
const QString kPassword = QStringLiteral("pw");

// The log writer in a thread of its own, as the server has it.
class WriterThread {
public:
    // Moves the context object into the thread, then builds and connects the writer inside that
    // thread. The blocking queued call makes the constructor wait until this is done, so isOpen()
    // is already valid on return and capturing login by reference is sound.
    explicit WriterThread(const LoginData &login)
    {
        m_context.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_context,
            [&] {
                m_writer = new ProjectDatabase(login.dbType, QStringLiteral("writer"));
                m_writer->setLoginInfo(login);
                m_ok = m_writer->connectDataBase(false, true);
            },
            Qt::BlockingQueuedConnection);
    }
    // Disconnects and deletes the writer on the thread that created it. The context is moved back
    // to the main thread from inside the lambda because only its current thread may move it, and
    // this must happen before the thread is quit and joined.
    ~WriterThread()
    {
        QMetaObject::invokeMethod(
            &m_context,
            [&] {
                m_writer->disconnectDataBase();
                delete m_writer;
                m_context.moveToThread(QCoreApplication::instance()->thread());
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    bool isOpen() const { return m_ok; }
    ProjectDatabase *writer() const { return m_writer; }

private:
    QThread m_thread;
    QObject m_context;
    // Created and deleted on m_thread; it stays null if the constructor's call never ran.
    ProjectDatabase *m_writer = nullptr;
    bool m_ok = false;
};

// One alarm, 21 on tag 3, is active above 8 and goes to user 5. Tag 3 lies on channel 1 of station
// B1, which the active model shows. So the sample 9.5 or 12 raises it and 1 clears it.
AlarmProject project()
{
    pAlarmItem_t a;
    a.alarm_id = 21;
    a.alarm_name = QStringLiteral("High pressure");
    a.alarm_desc = QStringLiteral("Header > 8 bar");
    a.alarm_class = QStringLiteral("Boiler");
    a.enabled = true;
    a.tag_id = 3;
    a.comp_type = CompareGreater;
    a.limitVal = 8;
    a.subscribers = {5};
    pEtiketDef_t t;
    t.tag_id = 3;
    t.tagname = QStringLiteral("PT-3");
    t.kanal_id = 1;
    pKanalDef_t k;
    k.kanal_id = 1;
    k.kanal_name = QStringLiteral("Boilerhouse");
    k.station = QStringLiteral("B1");
    AlarmProject p;
    p.setAlarms({a});
    p.setTags({t});
    p.setChannels({k});
    return p;
}

// User 5 matches the alarm's subscriber list, has an address and has mail notifications on, so it
// is the only recipient.
UserData_t subscriber()
{
    UserData_t u;
    u.user_id = 5;
    u.username = QStringLiteral("shift");
    u.email = QStringLiteral("shift@plant.example");
    u.mailnotifications = true;
    return u;
}

// Reads through a separate "reader" connection on the calling thread. activeAlarms() hands back
// heap rows that this function copies and then deletes. If the connection fails, the result is an
// empty list.
QList<AlarmLog> storedActive(const LoginData &login)
{
    ProjectDatabase db(login.dbType, QStringLiteral("reader"));
    db.setLoginInfo(login);
    QList<AlarmLog> out;
    if (!db.connectDataBase(false, false))
        return out;
    const QList<AlarmLog *> rows = db.activeAlarms();
    for (const AlarmLog *r : rows)
        out.append(*r);
    qDeleteAll(rows);
    db.disconnectDataBase();
    return out;
}

// The call is queued into the handler's thread with the default connection type and does not wait.
// The 100 ms pass interval given here lets the job notice the 2 s mail delay soon after it ends.
void startJobs(AlarmSystem &system, int passMs)
{
    ActiveAlarmHandler *jobs = system.activeAlarmHandler();
    QMetaObject::invokeMethod(jobs, [jobs, passMs] {
        jobs->setPassInterval(passMs);
        jobs->startService(true);
    });
}

// The sample is copied into the lambda and evaluated in the handler's thread. Results reach the
// models only later, so callers must poll with QTRY.
void send(AlarmSystem &system, const pEtiketItem_t &item)
{
    AlarmHandler *h = system.alarmHandler();
    QMetaObject::invokeMethod(h, [h, item] { h->checkForAlarmList({item}); });
}

} // namespace

class tst_AlarmSystem : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // Runs the test once for each database backend the fixture adds.
    void mailedOnceAcrossARestart_data() { DbFixture::addBackends(); }
    void mailedOnceAcrossARestart();

private:
    std::unique_ptr<TestCa> m_ca;
};

void tst_AlarmSystem::initTestCase()
{
    AlarmTypes::registerMetaTypes();
    m_ca = std::make_unique<TestCa>();
    QVERIFY2(m_ca->isValid(), qPrintable(m_ca->error()));
}

void tst_AlarmSystem::mailedOnceAcrossARestart()
{
    ZD_DB_BACKEND(tdb);
    SmtpServer server(*m_ca, SmtpServer::Implicit, kSender, kPassword);
    QVERIFY2(server.isRunning(), qPrintable(server.errors()));
    SmtpSettings smtp;
    smtp.host = QStringLiteral("127.0.0.1");
    smtp.port = server.port();
    smtp.user = kSender;
    smtp.password = kPassword;
    smtp.caFile = m_ca->caFile();
    smtp.security = SmtpSettings::SecurityImplicit;
    // The first mail must not arrive sooner than this; the elapsed time check below asserts at
    // least 2000 ms.
    smtp.mailDelaySeconds = 2;

    // The writer outlives both AlarmSystem scopes. A restart is therefore a new AlarmSystem on the
    // same log connection and database.
    WriterThread log(tdb.login());
    QVERIFY(log.isOpen());
    QElapsedTimer clock;
    {
        AlarmSystem alarms;
        alarms.connectLogDatabase(log.writer());
        alarms.start(project(), {}, {subscriber()}, smtp);
        startJobs(alarms, 100);
        clock.start();
        send(alarms, sample(3, 9.5));
        QTRY_COMPARE_WITH_TIMEOUT(alarms.activeAlarmModel()->rowCount(), 1, 10000);
        QCOMPARE(alarms.activeAlarmModel()->index(0, ActiveAlarmModel::ColName).data().toString(),
            QStringLiteral("High pressure"));
        QCOMPARE(
            alarms.activeAlarmModel()->index(0, ActiveAlarmModel::ColStation).data().toString(),
            QStringLiteral("B1"));
        QCOMPARE(alarms.historyModel()->rowCount(), 1);

        QVERIFY2(server.waitForMails(1, 20000), qPrintable(server.errors()));
        QVERIFY(clock.elapsed() >= 2000);
        const zdtest::ReceivedMail &mail = server.mails().first();
        QCOMPARE(mail.to, QStringLiteral("shift@plant.example"));
        QVERIFY(mail.content.contains("High pressure"));
        // The mark is in aalm_table before a restart could mail it again.
        QTRY_VERIFY_WITH_TIMEOUT(storedActive(tdb.login()).value(0).mailsent, 10000);
    }

    // A restart: the active alarm comes back marked, and is not mailed again.
    {
        AlarmSystem alarms;
        alarms.connectLogDatabase(log.writer());
        // These rows carry the mailsent mark written by the first run. Passing them to start()
        // stops them from being mailed again.
        const QList<AlarmLog> restored = storedActive(tdb.login());
        QCOMPARE(restored.size(), 1);
        alarms.start(project(), restored, {subscriber()}, smtp);
        startJobs(alarms, 100);
        QTRY_COMPARE_WITH_TIMEOUT(alarms.activeAlarmModel()->rowCount(), 1, 10000);
        // 3.5 s is longer than the 2 s delay plus many 100 ms passes, so a second mail for the
        // restored alarm would have shown up by now.
        QTest::qWait(3500);
        QCOMPARE(server.mails().size(), 1);

        // Recovered and raised again: a new activation, mailed once more.
        send(alarms, sample(3, 1));
        // 1 is not above the limit of 8, so the alarm recovers and leaves the active model. The
        // next sample of 12 is then a new activation.
        QTRY_COMPARE_WITH_TIMEOUT(alarms.activeAlarmModel()->rowCount(), 0, 10000);
        send(alarms, sample(3, 12));
        QVERIFY2(server.waitForMails(2, 20000), qPrintable(server.errors()));
        // A further second with no third mail shows the new activation is mailed only once.
        QTest::qWait(1000);
        QCOMPARE(server.mails().size(), 2);
        QCOMPARE(alarms.historyModel()->rowCount(), 2); // recovery and trigger of this run
    }
}

QTEST_GUILESS_MAIN(tst_AlarmSystem)
#include "tst_alarmsystem.moc"
