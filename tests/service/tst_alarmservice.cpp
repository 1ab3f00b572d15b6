// The alarm service over real TLS connections: definitions on request,
// each user's active alarms pushed to all of that user's connections, and
// acknowledgements carried out by the evaluator in its own thread, with
// their event records or a notice. zd-client's alarms and ack commands run
// against the same server.

#include "../alarms/alarmsamples.h"
#include "servicefixture.h"

#include "alarms/activealarmhandler.h"
#include "alarms/alarmhandler.h"
#include "engine/assembly/alarmsystem.h"
#include "live/shm/valuecodec.h"
#include "protocol/msg/alarmmessages.h"
#include "service/alarmservice.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

using namespace zdtest;
using namespace qorv::qRti::user;

using zdtest::sample;

namespace {

// Defines an enabled alarm that fires when the tag's value is greater than 10; a readright1 of 1
// is what makes alarm 2 need right bit 0 in init().
pAlarmItem_t alarm(int id, int tagId, QList<int> subscribers, qint64 readright1 = 0)
{
    pAlarmItem_t a;
    a.alarm_id = id;
    a.alarm_name = QStringLiteral("Alarm %1").arg(id);
    a.alarm_desc = QStringLiteral("Description %1").arg(id);
    a.alarm_class = QStringLiteral("Plant");
    a.enabled = true;
    a.tag_id = tagId;
    a.comp_type = CompareGreater;
    a.limitVal = 10;
    a.readright1 = readright1;
    a.subscribers = subscribers;
    return a;
}

// Collects every active-alarm push the client received, in order of arrival.
QList<ActiveAlarmsMessage> pushes(const TestClient &c)
{
    QList<ActiveAlarmsMessage> out;
    for (const auto &m : c.others) {
        if (m.getMsgId() == ActiveAlarmsMessage::Type)
            out.append(ActiveAlarmsMessage(m));
    }
    return out;
}

// Collects every alarm-definition answer the client received, in order of arrival.
QList<RegisteredAlarmsMessage> registered(const TestClient &c)
{
    QList<RegisteredAlarmsMessage> out;
    for (const auto &m : c.others) {
        if (m.getMsgId() == RegisteredAlarmsMessage::Type)
            out.append(RegisteredAlarmsMessage(m));
    }
    return out;
}

// The alarms of the newest push; empty before the first one.
QList<AlarmLog> lastAlarms(const TestClient &c)
{
    const QList<ActiveAlarmsMessage> all = pushes(c);
    return all.isEmpty() ? QList<AlarmLog>() : all.last().getAlarmData();
}

// The alarm's state in the newest push; -1 when it is not in it.
int stateIn(const TestClient &c, int alarmId)
{
    for (const AlarmLog &a : lastAlarms(c)) {
        if (a.alarmId == alarmId)
            return a.actType;
    }
    return -1;
}

void acknowledge(TestClient &c, int alarmId, const QString &text)
{
    AcknowledgeAlarmMessage m;
    m.setAlarmID(alarmId);
    m.setAckMessage(text);
    m.setReceiverId(qorv::qRti::TessarApi::SERVER_ID);
    c.ambassador.sendMessage(m);
}

// Result of one zd-client run: its exit code, or -2 when it did not exit normally, which includes
// being killed after the timeout.
struct Run {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

} // namespace

class tst_AlarmService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void registeredAlarms();
    void pushToEveryConnectionOfTheUser();
    void acknowledgements();
    void zdClientAlarmsAndAck();

private:
    int userId(const QString &name);
    void trigger(int tagId, double value);
    Run zdClient(const QStringList &args, int timeoutMs = 30000);

    QTemporaryDir m_root;
    std::unique_ptr<ServiceFixture> m_fixture;
    std::unique_ptr<AlarmSystem> m_alarms;
    int m_op = -1;
    int m_guest = -1;
};

// Runs once, before any fixture, so every test uses the private folders; the alarm metatypes are
// registered so alarm types can pass through queued calls.
void tst_AlarmService::initTestCase()
{
    usePrivateDirectories(m_root);
    AlarmTypes::registerMetaTypes();
}

int tst_AlarmService::userId(const QString &name)
{
    UserData_t u;
    return m_fixture->db->getUser(name, u) ? u.user_id : -1;
}

void tst_AlarmService::init()
{
    // A fresh server for each test function, torn down again in cleanup().
    m_fixture = std::make_unique<ServiceFixture>();
    QVERIFY(m_fixture->dbOk);
    // "op" has right bit 0, "guest" none; both subscribe to alarm 1, op also
    // to alarm 2, which needs right bit 0.
    QVERIFY(m_fixture->addUser(storedUser(QStringLiteral("op"), QStringLiteral("pw"), 1)));
    QVERIFY(m_fixture->addUser(storedUser(QStringLiteral("guest"), QStringLiteral("pw"), 0)));
    m_op = userId(QStringLiteral("op"));
    m_guest = userId(QStringLiteral("guest"));
    QVERIFY(m_op >= 0 && m_guest >= 0);
    QVERIFY(m_fixture->start());

    AlarmProject project;
    project.setAlarms(
        {alarm(1, 101, {m_op, m_guest}), alarm(2, 102, {m_op}, 1), alarm(3, 103, {m_op})});
    m_alarms = std::make_unique<AlarmSystem>();
    m_alarms->connectClientService(m_fixture->comm.get());
    UserData_t op, guest;
    m_fixture->db->getUser(QStringLiteral("op"), op);
    m_fixture->db->getUser(QStringLiteral("guest"), guest);
    m_alarms->start(project, {}, {op, guest}, SmtpSettings());
    // Pushes every 5 passes: a pass every 40 ms here.
    ActiveAlarmHandler *jobs = m_alarms->activeAlarmHandler();
    // Runs in the handler's own thread; the service is stopped and started again around the
    // interval change, which gives 5 × 40 = 200 ms between pushes.
    QMetaObject::invokeMethod(jobs, [jobs] {
        jobs->startService(false);
        jobs->setPassInterval(40);
        jobs->startService(true);
    });
}

void tst_AlarmService::cleanup()
{
    // The alarm system is released before the fixture, so it goes before the Comm it was connected
    // to.
    m_alarms.reset();
    m_fixture.reset();
}

void tst_AlarmService::trigger(int tagId, double value)
{
    AlarmHandler *h = m_alarms->alarmHandler();
    const pEtiketItem_t item = sample(tagId, value);
    // A queued call into the handler's thread, so the alarm is evaluated only later and tests wait
    // for the result with the QTRY macros.
    QMetaObject::invokeMethod(h, [h, item] { h->checkForAlarmList({item}); });
}

// Every definition, whatever the user's rights on it.
void tst_AlarmService::registeredAlarms()
{
    TestClient guest;
    QVERIFY(guest.connectTo(m_fixture->port()));
    QCOMPARE(guest.login(QStringLiteral("guest"), QStringLiteral("pw")), 1);
    RegisteredAlarmsRequestMessage request;
    request.setReceiverId(qorv::qRti::TessarApi::SERVER_ID);
    guest.ambassador.sendMessage(request);
    // Guest has no rights, yet it gets all three definitions in one answer.
    QTRY_COMPARE_WITH_TIMEOUT(registered(guest).size(), 1, LongWait);
    const QList<pAlarmItem_t> defs = registered(guest).first().getAlarmData();
    QCOMPARE(defs.size(), 3);
    QCOMPARE(defs.at(1).alarm_id, 2);
    QCOMPARE(defs.at(1).alarm_name, QStringLiteral("Alarm 2"));
    QCOMPARE(defs.at(1).tag_id, 102);
    QCOMPARE(int(defs.at(1).comp_type), int(CompareGreater));
}

// A user with two connections gets the same list on both, each frame with
// its own connection's node id; another user gets the alarms it subscribes
// to, an empty list too.
void tst_AlarmService::pushToEveryConnectionOfTheUser()
{
    TestClient a, b, guest;
    for (TestClient *c : {&a, &b, &guest})
        QVERIFY(c->connectTo(m_fixture->port()));
    QCOMPARE(a.login(QStringLiteral("op"), QStringLiteral("pw")), 1);
    QCOMPARE(b.login(QStringLiteral("op"), QStringLiteral("pw")), 1);
    QCOMPARE(guest.login(QStringLiteral("guest"), QStringLiteral("pw")), 1);
    // Before any alarm: empty pushes.
    QTRY_VERIFY_WITH_TIMEOUT(!pushes(guest).isEmpty(), LongWait);
    QCOMPARE(lastAlarms(guest).size(), 0);

    trigger(101, 50);
    trigger(102, 50);
    // The value 50 is above the limit of 10 on tags 101 and 102; op sees both alarms, and guest
    // only alarm 1, because it does not subscribe to alarm 2.
    QTRY_VERIFY_WITH_TIMEOUT(lastAlarms(a).size() == 2, LongWait);
    QTRY_VERIFY_WITH_TIMEOUT(lastAlarms(b).size() == 2, LongWait);
    QTRY_VERIFY_WITH_TIMEOUT(lastAlarms(guest).size() == 1, LongWait);
    QCOMPARE(lastAlarms(guest).value(0).alarmId, 1);
    QVERIFY(a.ambassador.getFederateId() != b.ambassador.getFederateId());
    // Each push carries the federate id of the connection it was sent to.
    QCOMPARE(pushes(a).last().getNodeId(), a.ambassador.getFederateId());
    QCOMPARE(pushes(b).last().getNodeId(), b.ambassador.getFederateId());
    const AlarmLog first = lastAlarms(a).value(0);
    QCOMPARE(first.alarmId, 1);
    QCOMPARE(first.actType, 1);
    QCOMPARE(first.dataVal, 50.0);
}

// Acknowledging a triggered alarm: the evaluator's state 2 and one event
// record. Again, or an alarm that is not active, or one beyond the user's
// rights: a notice and nothing else.
void tst_AlarmService::acknowledgements()
{
    QSignalSpy events(m_fixture->comm.get(), qOverload<const EventLog &>(&Comm::logEventData));
    TestClient op, guest;
    QVERIFY(op.connectTo(m_fixture->port()));
    QVERIFY(guest.connectTo(m_fixture->port()));
    QCOMPARE(op.login(QStringLiteral("op"), QStringLiteral("pw")), 1);
    QCOMPARE(guest.login(QStringLiteral("guest"), QStringLiteral("pw")), 1);
    // Drops anything logged during connect and login, so only acknowledgement records are counted.
    events.clear();
    trigger(101, 50);
    trigger(102, 50);
    QTRY_VERIFY_WITH_TIMEOUT(lastAlarms(op).size() == 2, LongWait);

    acknowledge(op, 1, QStringLiteral("pump 'B' checked"));
    QTRY_COMPARE_WITH_TIMEOUT(events.count(), 1, LongWait);
    const EventLog e = events.first().first().value<EventLog>();
    QCOMPARE(e.tagId, -1);
    QCOMPARE(e.user_name, QStringLiteral("op"));
    QCOMPARE(e.ip_addr, QStringLiteral("127.0.0.1"));
    QCOMPARE(e.event_desc, QStringLiteral("AlarmAcknowlege"));
    QCOMPARE(e.state_desc, QStringLiteral("Alarm id 1 Acknowledged"));
    // Guest also subscribes to alarm 1, so it sees op's acknowledgement, with op's name and text.
    QTRY_COMPARE_WITH_TIMEOUT(stateIn(guest, 1), 2, LongWait);
    const AlarmLog acked = lastAlarms(guest).value(0);
    QCOMPARE(acked.user_name, QStringLiteral("op"));
    QCOMPARE(acked.ackmessage, QStringLiteral("pump 'B' checked"));
    QCOMPARE(acked.trigertime, qint64(-1));

    // Refused: already acknowledged, not active, no rights (guest on alarm 2).
    acknowledge(op, 1, QStringLiteral("again"));
    acknowledge(op, 3, QStringLiteral("not active"));
    acknowledge(guest, 2, QStringLiteral("no rights"));
    QTRY_COMPARE_WITH_TIMEOUT(op.notices.size(), 2, LongWait);
    QTRY_COMPARE_WITH_TIMEOUT(guest.notices.size(), 1, LongWait);
    QVERIFY(op.notices.at(0).messageContent.contains(QStringLiteral("already acknowledged")));
    QVERIFY(op.notices.at(1).messageContent.contains(QStringLiteral("not active")));
    QVERIFY(guest.notices.at(0).messageContent.contains(QStringLiteral("rights")));
    QCOMPARE(guest.notices.at(0).receiverUname, QStringLiteral("guest"));
    // Waits for at least two more pushes after the refusals, then checks that alarm 2 is still
    // triggered and that no further event was logged.
    const int before = pushes(op).size();
    QTRY_VERIFY_WITH_TIMEOUT(pushes(op).size() > before + 1, LongWait);
    QCOMPARE(stateIn(op, 2), 1);
    QCOMPARE(lastAlarms(op).size(), 2);
    QCOMPARE(lastAlarms(op).value(0).ackmessage, QStringLiteral("pump 'B' checked"));
    QCOMPARE(events.count(), 1);
}

Run tst_AlarmService::zdClient(const QStringList &args, int timeoutMs)
{
    QProcess p;
    p.setProgram(QStringLiteral(ZD_BIN_DIR "/zd-client"));
    // Every run logs in as op on the fixture's port; the test's own arguments follow.
    p.setArguments(QStringList {"--port", QString::number(m_fixture->port()), "--user", "op",
                       "--password", "pw"}
        + args);
    p.start();
    Run r;
    // The server runs in this thread: wait while serving it.
    if (!QTest::qWaitFor([&p] { return p.state() == QProcess::NotRunning; }, timeoutMs)) {
        p.kill();
        p.waitForFinished();
    }
    // A run killed after the timeout does not exit normally, so it reports -2.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

void tst_AlarmService::zdClientAlarmsAndAck()
{
    trigger(101, 50);
    trigger(102, 60);
    // With --json the output is two lines: the registered definitions, then the active alarms.
    Run r = zdClient({"--json", "alarms"});
    QVERIFY2(r.code == 0, r.err.constData());
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    const QJsonObject defs = QJsonDocument::fromJson(lines.at(0)).object();
    QCOMPARE(defs.value("registered").toArray().size(), 3);
    QCOMPARE(defs.value("registered").toArray().at(0).toObject().value("name").toString(),
        QStringLiteral("Alarm 1"));
    const QJsonArray active
        = QJsonDocument::fromJson(lines.at(1)).object().value("active").toArray();
    QCOMPARE(active.size(), 2);
    QCOMPARE(active.at(1).toObject().value("id").toInt(), 2);
    // The second active entry is alarm 2, carrying the value 60 given to trigger().
    QCOMPARE(active.at(1).toObject().value("value").toDouble(), 60.0);
    QCOMPARE(active.at(1).toObject().value("stateName").toString(), QStringLiteral("TRIGGERED"));

    r = zdClient({"ack", "2", "valve closed"});
    QVERIFY2(r.code == 0, r.err.constData());
    QCOMPARE(r.out, QByteArray("2 acknowledged\n"));
    r = zdClient({"ack", "2"});
    // A refused acknowledgement exits with 1 and prints the reason on standard error; an id that
    // is not a number exits with 2.
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains("already acknowledged"), r.err.constData());
    r = zdClient({"ack", "3"});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains("not active"), r.err.constData());
    r = zdClient({"ack", "x"});
    QCOMPARE(r.code, 2);

    // Watching for two pushes prints the active list twice; alarm 2 now shows as acknowledged by
    // op, with its text.
    r = zdClient({"alarms", "--watch", "--count", "2"});
    QVERIFY2(r.code == 0, r.err.constData());
    QCOMPARE(r.out.count("active alarms: 2"), 2);
    QVERIFY(r.out.contains("registered alarms: 3"));
    QVERIFY2(
        r.out.contains("2 ACKNOWLEDGED value 60 triggered - acknowledged "), r.out.constData());
    QVERIFY(r.out.contains("by op \"valve closed\" \"Alarm 2\""));
}

QTEST_GUILESS_MAIN(tst_AlarmService)
#include "tst_alarmservice.moc"
