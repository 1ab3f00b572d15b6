// The window's alarm models: the active-alarm mirror applying bursts of
// changes (rows, cells, placeholders, counts) and the bounded history.

#include "alarms/activealarmmodel.h"
#include "alarms/alarmdefinitionmodel.h"
#include "alarms/alarmhistorymodel.h"
#include "alarms/alarmtypes.h"
#include "projectfiles/modelcolumns.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

namespace {

// Builds an AlarmLog for alarm alarmId. trigertime is set only in state 1 and acktime (trig plus
// 1000 ms) only in state 2; otherwise each is -1. logtime is always trig. For example, log(2, 2)
// gives acktime trig+1000 and trigertime -1, which is what the acknowledged-row checks rely on.
AlarmLog log(int alarmId, int state, double value = 1, qint64 trig = 1717236000000)
{
    AlarmLog l;
    l.alarmId = alarmId;
    l.actType = state;
    l.dataVal = value;
    l.trigertime = state == 1 ? trig : -1;
    l.acktime = state == 2 ? trig + 1000 : -1;
    l.logtime = trig;
    return l;
}

// Pairs a record kind with a log, the unit that applyRecords consumes in bursts.
AlarmRecord rec(AlarmRecord::Kind kind, const AlarmLog &l)
{
    return {kind, l};
}

// Three alarms, ids 1 to 3, with classes A, A and B and tags 11 to 13. Only tag 11 is defined, on
// channel 1, so only alarm 1 can resolve a tag name, station and channel.
AlarmProject project()
{
    QList<pAlarmItem_t> alarms;
    for (int id = 1; id <= 3; ++id) {
        pAlarmItem_t a;
        a.alarm_id = id;
        a.alarm_name = QStringLiteral("N%1").arg(id);
        a.alarm_desc = QStringLiteral("D%1").arg(id);
        a.alarm_class = id == 3 ? QStringLiteral("B") : QStringLiteral("A");
        a.tag_id = 10 + id;
        alarms << a;
    }
    pEtiketDef_t t;
    t.tag_id = 11;
    t.tagname = QStringLiteral("T11");
    t.kanal_id = 1;
    pKanalDef_t k;
    k.kanal_id = 1;
    k.kanal_name = QStringLiteral("Ch");
    k.station = QStringLiteral("St");
    AlarmProject p;
    p.setAlarms(alarms);
    p.setTags({t});
    p.setChannels({k});
    return p;
}

// Reads the id column row by row, so comparisons check the order the model shows and not just
// which alarms are present.
QList<int> ids(const ActiveAlarmModel &m)
{
    QList<int> out;
    // rowCount() is evaluated on each pass, but nothing changes the model inside the loop.
    for (int r = 0; r < m.rowCount(); ++r)
        out << m.index(r, ActiveAlarmModel::ColId).data().toInt();
    return out;
}

} // namespace

class tst_AlarmModels : public QObject {
    Q_OBJECT
private slots:
    void activeRows();
    void burstsOfChanges();
    void largeBurstResets();
    void historyIsBounded();
    void definitionTree();
};

void tst_AlarmModels::activeRows()
{
    ActiveAlarmModel m;
    // The tester checks every signal and answer of the model against the item-model rules and
    // fails the test on any breach.
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    m.setProject(project());
    QCOMPARE(m.columnCount(), 12);
    QCOMPARE(m.headerData(0, Qt::Horizontal).toString(), QStringLiteral("State"));
    QCOMPARE(m.headerData(11, Qt::Horizontal).toString(), QStringLiteral("Event Time"));
    m.newLogAAListModel({log(1, 1, 12.3456789), log(7, 2)}); // 7: restored, no longer defined
    QCOMPARE(m.rowCount(), 2);
    const auto cell = [&](int row, int col) { return m.index(row, col).data().toString(); };
    QCOMPARE(cell(0, ActiveAlarmModel::ColState), QStringLiteral("1"));
    QCOMPARE(cell(0, ActiveAlarmModel::ColStation), QStringLiteral("St"));
    QCOMPARE(cell(0, ActiveAlarmModel::ColChannel), QStringLiteral("Ch"));
    QCOMPARE(cell(0, ActiveAlarmModel::ColClass), QStringLiteral("A"));
    QCOMPARE(cell(0, ActiveAlarmModel::ColName), QStringLiteral("N1"));
    // The data value is shown with six significant digits, so 12.3456789 becomes 12.3457.
    QCOMPARE(cell(0, ActiveAlarmModel::ColDataValue), QStringLiteral("12.3457"));
    QCOMPARE(cell(0, ActiveAlarmModel::ColTagName), QStringLiteral("T11"));
    QCOMPARE(cell(0, ActiveAlarmModel::ColEventTime),
        QDateTime::fromMSecsSinceEpoch(1717236000000)
            .toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
    // Acknowledged: the event time is the acknowledgement's.
    QCOMPARE(cell(1, ActiveAlarmModel::ColEventTime),
        QDateTime::fromMSecsSinceEpoch(1717236001000)
            .toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
    // Alarm 7 is absent from the project, so the name cell falls back to a placeholder built from
    // its id.
    QCOMPARE(cell(1, ActiveAlarmModel::ColName), QStringLiteral("Alarm 7 (no longer defined)"));
    // Cells are read-only; the model only mirrors the alarms it is given.
    QVERIFY(!(m.flags(m.index(0, 0)) & Qt::ItemIsEditable));
    // Counts cover all rows unless a class is given. Alarm 7 gets no class from the project, so
    // for class A only alarm 1 counts as active, and the one acknowledged row, alarm 7, is not
    // counted.
    QCOMPARE(m.activeCount(), 2);
    QCOMPARE(m.activeCount(QStringLiteral("A")), 1);
    QCOMPARE(m.acknowledgedCount(), 1);
    QCOMPARE(m.acknowledgedCount(QStringLiteral("A")), 0);
}

// Changes of one burst in order: an alarm that ends and comes back, one
// that comes and ends within the burst, cells that change.
void tst_AlarmModels::burstsOfChanges()
{
    ActiveAlarmModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    m.setProject(project());
    // The Transition record for alarm 1 adds no second row, so the rows follow first appearance:
    // 1, 2, 3.
    m.applyRecords({rec(AlarmRecord::ActiveChanged, log(1, 1)),
        rec(AlarmRecord::Transition, log(1, 1)), rec(AlarmRecord::ActiveChanged, log(2, 1)),
        rec(AlarmRecord::ActiveChanged, log(3, 1))});
    QCOMPARE(ids(m), QList<int>({1, 2, 3}));
    AlarmLog acked = log(2, 2);
    acked.user_name = QStringLiteral("op");
    // The spy starts before the second burst so it counts only that burst's in-place cell changes.
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    // Applied in order: alarm 1 ends and returns with value 9, so it moves to the end; 5 appears
    // and ends inside the burst and never shows; 2 is acknowledged in place; 4 is new. The result
    // is 2, 3, 1, 4, and only alarm 2 keeps its row while changing, hence a single dataChanged.
    m.applyRecords({rec(AlarmRecord::ActiveEnded, log(1, 0)),
        rec(AlarmRecord::ActiveChanged, acked), rec(AlarmRecord::ActiveChanged, log(5, 1)),
        rec(AlarmRecord::ActiveEnded, log(5, 0)), rec(AlarmRecord::ActiveChanged, log(1, 1, 9)),
        rec(AlarmRecord::ActiveChanged, log(4, 1))});
    QCOMPARE(ids(m), QList<int>({2, 3, 1, 4}));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(m.index(0, ActiveAlarmModel::ColAcknowledger).data().toString(), QStringLiteral("op"));
    QCOMPARE(m.index(2, ActiveAlarmModel::ColDataValue).data().toString(), QStringLiteral("9"));
    QCOMPARE(m.rowOfAlarm(4), 3);
    // An alarm with no row gives -1.
    QCOMPARE(m.rowOfAlarm(5), -1);
    // Single-record calls outside a burst: alarm 3 is removed by id and alarm 4 becomes
    // acknowledged, making two acknowledged rows with alarm 2.
    m.removeAALogModel(log(3, 0));
    m.updateAALogModel(log(4, 2));
    QCOMPARE(ids(m), QList<int>({2, 1, 4}));
    QCOMPARE(m.acknowledgedCount(), 2);
}

void tst_AlarmModels::largeBurstResets()
{
    ActiveAlarmModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // raise opens ids 0 to 4999; toggle, in one burst, ends every even id and updates every odd id
    // to value 2.
    QVector<AlarmRecord> raise, toggle;
    for (int id = 0; id < 5000; ++id) {
        raise << rec(AlarmRecord::ActiveChanged, log(id, 1));
        if (id % 2 == 0)
            toggle << rec(AlarmRecord::ActiveEnded, log(id, 0));
        else
            toggle << rec(AlarmRecord::ActiveChanged, log(id, 1, 2));
    }
    m.applyRecords(raise);
    QCOMPARE(m.rowCount(), 5000);
    QSignalSpy reset(&m, &QAbstractItemModel::modelReset);
    m.applyRecords(toggle);
    // A burst this large is applied as one reset instead of row signals. The 2500 odd ids keep
    // their old order, so row r holds id 2r+1: row 10 is alarm 21 with its new value 2, and alarm
    // 4999 is at row 2499.
    QCOMPARE(reset.count(), 1);
    QCOMPARE(m.rowCount(), 2500);
    QCOMPARE(m.alarmAt(0).alarmId, 1);
    QCOMPARE(m.alarmAt(2499).alarmId, 4999);
    QCOMPARE(m.rowOfAlarm(4999), 2499);
    QCOMPARE(m.index(10, ActiveAlarmModel::ColDataValue).data().toString(), QStringLiteral("2"));
}

// The window keeps the newest rows only; the full history is in the database.
void tst_AlarmModels::historyIsBounded()
{
    AlarmHistoryModel h;
    QAbstractItemModelTester tester(&h, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The history keeps at most this many rows.
    h.setLimit(100);
    QVector<AlarmRecord> burst;
    // Each id gives a Transition and an ActiveChanged record. Only the Transition becomes a
    // history row, so the first 60 records make 30 rows.
    for (int i = 0; i < 250; ++i) {
        burst << rec(AlarmRecord::Transition, log(i, 1))
              << rec(AlarmRecord::ActiveChanged, log(i, 1));
    }
    h.applyRecords(burst.mid(0, 60));
    QCOMPARE(h.rowCount(), 30);
    // The remaining 440 records bring 220 more transitions, 250 in all. These are trimmed to the
    // 100 newest, ids 150 to 249, with the oldest at row 0.
    h.applyRecords(burst.mid(60));
    QCOMPARE(h.rowCount(), 100);
    QCOMPARE(h.logAt(0).alarmId, 150);
    QCOMPARE(h.logAt(99).alarmId, 249);
    QCOMPARE(h.index(99, AlarmLogColAlarmId).data().toInt(), 249);
    // State 1 logs carry no acknowledgement, so the cell holds -1.
    QCOMPARE(h.index(99, AlarmLogColAckTime).data().toLongLong(), -1);
    // A single log at the limit drops the oldest row and lands last.
    h.addAlarmLog(log(1000, 0));
    QCOMPARE(h.rowCount(), 100);
    QCOMPARE(h.logAt(99).alarmId, 1000);
    // Lowering the limit trims the rows already held at once.
    h.setLimit(10);
    QCOMPARE(h.rowCount(), 10);
}

void tst_AlarmModels::definitionTree()
{
    AlarmDefinitionModel d;
    d.setProject(project());
    // The top level has one row per distinct alarm class, A before B. Under A are alarms 1 and 2,
    // each spanning 20 columns.
    QCOMPARE(d.rowCount(), 2); // classes A and B
    QCOMPARE(d.index(0, 0).data().toString(), QStringLiteral("A"));
    const QModelIndex a = d.index(0, 0);
    QCOMPARE(d.rowCount(a), 2);
    QCOMPARE(d.columnCount(a), 20);
    QCOMPARE(d.index(1, AlarmColName, a).data().toString(), QStringLiteral("N2"));
    // Alarm 1 has no subscribers, yet the cell still shows the braces text.
    QCOMPARE(d.index(0, AlarmColSubscribers, a).data().toString(), QStringLiteral("{  }"));
    // An empty project clears the tree.
    d.setProject(AlarmProject());
    QCOMPARE(d.rowCount(), 0);
}

QTEST_MAIN(tst_AlarmModels)
#include "tst_alarmmodels.moc"
