// The "Alarms" page: how the history is rendered, the registered alarms'
// headers, the column menu, and the XML export of the history.

#include "alarms/alarmhistorymodel.h"
#include "alarms/alarmproject.h"
#include "projectfiles/modelcolumns.h"
#include "ui/alarms/alarmlogfiltermodel.h"
#include "ui/alarms/alarmlogtable.h"
#include "ui/alarms/alarmstab.h"
#include "ui/alarms/columnmenutreeview.h"
#include "ui/alarms/definedalarmstable.h"
#include "ui/alarms/historyexport.h"

#include <QBrush>
#include <QBuffer>
#include <QDomDocument>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Base time in milliseconds since the epoch; each log entry is offset from it.
const qint64 T = 1717236000000;

// Builds a history entry with a fixed value of 42.5; the tests pass -1 for any time that the entry
// does not have.
AlarmLog log(int alarmId, int state, qint64 trig, qint64 ack, qint64 recov)
{
    AlarmLog l;
    l.alarmId = alarmId;
    l.actType = state;
    l.dataVal = 42.5;
    l.trigertime = trig;
    l.acktime = ack;
    l.recovtime = recov;
    return l;
}

// A project with a single alarm, id 1, whose name and description contain <, >, quotes and &, so
// that both display and XML escaping are exercised.
AlarmProject project()
{
    pAlarmItem_t a;
    a.alarm_id = 1;
    a.alarm_name = QStringLiteral("Tank <1>");
    a.alarm_desc = QStringLiteral("\"high\" & rising");
    AlarmProject p;
    p.setAlarms({a});
    return p;
}

QString timeText(qint64 ms)
{
    // This is the format the views are expected to use for times, converted to local time.
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}

} // namespace

class tst_AlarmViews : public QObject {
    Q_OBJECT
private slots:
    void historyRendering();
    void definedAlarmsHeaders();
    void pageLayoutAndColumnMenu();
    void attributeNames_data();
    void attributeNames();
    void exportEmpty();
    void exportRowsEscaped();
    void exportFailureIsReported();
};

void tst_AlarmViews::historyRendering()
{
    AlarmHistoryModel history;
    history.addAlarmLog(log(1, 1, T, -1, -1));
    history.addAlarmLog(log(9, 5, -1, T + 1000, -1));
    history.addAlarmLog(log(1, 0, -1, -1, T + 2000));
    AlarmLogFilterModel f;
    f.setSourceModel(&history);
    f.setProject(project());
    // Rows go through the filter model, which joins the history with the project's alarm names.
    const auto text = [&](int r, int c) { return f.index(r, c).data().toString(); };
    const auto bg = [&](int r, int c) {
        return f.index(r, c).data(Qt::BackgroundRole).value<QBrush>().color();
    };
    // The Id column shows the row number, not the alarm id.
    QCOMPARE(text(0, AlarmLogColId), QStringLiteral("0"));
    QCOMPARE(text(2, AlarmLogColId), QStringLiteral("2"));
    // A defined alarm is shown as its name and description joined by " : ", while an undefined id
    // such as 9 is shown as the bare number.
    QCOMPARE(text(0, AlarmLogColAlarmId), QStringLiteral("Tank <1> : \"high\" & rising"));
    QCOMPARE(text(1, AlarmLogColAlarmId), QStringLiteral("9")); // not defined
    QCOMPARE(text(0, AlarmLogColValue), QStringLiteral("42.5"));
    QCOMPARE(text(0, AlarmLogColState), QStringLiteral("ALARM TRIGGERED"));
    QCOMPARE(text(1, AlarmLogColState), QStringLiteral("ALARM TRIGGERED")); // state 5
    QCOMPARE(text(2, AlarmLogColState), QStringLiteral("ALARM RECOVERED"));
    // Triggered states are drawn in #ff8855 on the state and trigger time columns, and recovered
    // states in #ccff99.
    QCOMPARE(bg(0, AlarmLogColState), QColor(QStringLiteral("#ff8855")));
    QCOMPARE(bg(2, AlarmLogColState), QColor(QStringLiteral("#ccff99")));
    QCOMPARE(text(0, AlarmLogColTriggerTime), timeText(T));
    QCOMPARE(bg(0, AlarmLogColTriggerTime), QColor(QStringLiteral("#ff8855")));
    // An acknowledge time of -1 shows "-1" on white.
    QCOMPARE(text(0, AlarmLogColAckTime), QStringLiteral("-1"));
    QCOMPARE(bg(0, AlarmLogColAckTime), QColor(Qt::white));
    QCOMPARE(text(1, AlarmLogColAckTime), timeText(T + 1000));
    // An acknowledge time that is set is drawn in yellow.
    QCOMPARE(bg(1, AlarmLogColAckTime), QColor(Qt::yellow));
    QCOMPARE(bg(2, AlarmLogColRecoveryTime), QColor(QStringLiteral("#ccff99")));
    // Cells carry no tooltip and cannot be edited.
    QVERIFY(!f.index(0, AlarmLogColState).data(Qt::ToolTipRole).isValid());
    QVERIFY(!(f.flags(f.index(0, AlarmLogColValue)) & Qt::ItemIsEditable));
    QCOMPARE(AlarmLogFilterModel::stateText(2), QStringLiteral("ALARM ACKNOWLEDGED"));
}

void tst_AlarmViews::definedAlarmsHeaders()
{
    // Setting the model on the view writes the header labels into the model itself, for columns 0
    // and 13 alike.
    QStandardItemModel model(0, 20);
    DefinedAlarmsTable view;
    view.setModel(&model);
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Alarm Id"));
    QCOMPARE(model.headerData(13, Qt::Horizontal).toString(), QStringLiteral("Check Val2"));
    QCOMPARE(view.model(), &model);
}

void tst_AlarmViews::pageLayoutAndColumnMenu()
{
    AlarmsTab tab;
    QCOMPARE(tab.tabs()->count(), 3);
    QCOMPARE(tab.tabs()->tabText(0), QStringLiteral("Active Alarms"));
    QCOMPARE(tab.tabs()->tabText(1), QStringLiteral("Registered Alarms"));
    QCOMPARE(tab.tabs()->tabText(2), QStringLiteral("Alarm History"));
    // These widgets are found by object name, so renaming one breaks this check.
    QVERIFY(tab.findChild<QTreeView *>(QStringLiteral("treeView_activeAlarms")));
    QVERIFY(tab.findChild<QTreeView *>(QStringLiteral("treeView_definedAlarms")));
    QVERIFY(tab.findChild<QTreeView *>(QStringLiteral("treeView_alarmHistory")));
    auto *button = tab.findChild<QPushButton *>(QStringLiteral("pushButton_exportHistory"));
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("Export to XML"));

    QStandardItemModel active(0, 3);
    active.setHorizontalHeaderLabels({"State", "Acknowledger", "Ack Message"});
    tab.setActiveAlarmModel(&active);
    QMenu *menu = tab.activeAlarmsView()->columnMenu();
    // The column menu has one checkable action per header, in column order.
    QCOMPARE(menu->actions().size(), 3);
    QCOMPARE(menu->actions().at(1)->text(), QStringLiteral("Acknowledger"));
    // Unchecking an action hides its column, and a freshly fetched menu shows that action
    // unchecked.
    menu->actions().at(1)->setChecked(false);
    QVERIFY(tab.activeAlarmsView()->isColumnHidden(1));
    QVERIFY(!tab.activeAlarmsView()->columnMenu()->actions().at(1)->isChecked());
}

void tst_AlarmViews::attributeNames_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<QStringList>("used");
    QTest::addColumn<QString>("name");
    // Blanks are removed, a leading digit gets an underscore, and each of <, >, & and " becomes an
    // underscore; for example, a<b>&"c" becomes a_b___c_.
    QTest::newRow("blanks removed") << " Event Time " << QStringList() << "EventTime";
    QTest::newRow("digit first") << "1st value" << QStringList() << "_1stvalue";
    QTest::newRow("markup") << "a<b>&\"c\"" << QStringList() << "a_b___c_";
    // A blank header becomes Column followed by the column number, here 3.
    QTest::newRow("empty") << "  " << QStringList() << "Column3";
    // Names already taken get the next free suffix: with State and State_2 in use, the result is
    // State_3.
    QTest::newRow("used before") << "State" << QStringList({"State", "State_2"}) << "State_3";
    // Letters outside ASCII are kept as they are.
    QTest::newRow("unicode letters") << "Durum Ölçü" << QStringList() << "DurumÖlçü";
}

void tst_AlarmViews::attributeNames()
{
    QFETCH(QString, header);
    QFETCH(QStringList, used);
    QFETCH(QString, name);
    QCOMPARE(HistoryExport::attributeName(header, 3, used), name);
}

void tst_AlarmViews::exportEmpty()
{
    AlarmHistoryModel history;
    AlarmLogFilterModel f;
    f.setSourceModel(&history);
    const QDateTime now(QDate(2024, 6, 1), QTime(10, 0, 0));
    // The exact bytes are checked: each line ends with a space before the newline, the date is
    // written in ISO form, and there is no newline after the closing tag.
    QCOMPARE(HistoryExport::document(&f, now),
        QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?> \n<!--ReportDate "
                   "2024-06-01T10:00:00--> \n<HistoryLogs> \n</HistoryLogs>"));
}

void tst_AlarmViews::exportRowsEscaped()
{
    AlarmsTab tab;
    AlarmHistoryModel history;
    // This entry has state 2 and only an acknowledge time.
    history.addAlarmLog(log(1, 2, -1, T, -1));
    tab.setHistoryModel(&history);
    tab.setProject(project());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("HistoryLog.xml"));
    QString error;
    QVERIFY2(tab.exportHistory(file, &error), qPrintable(error));
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // Attribute values are escaped with entities, and a time of -1 is written as the text -1.
    QVERIFY(bytes.contains(
        "<Row No = \"0\" Alarm = \"Tank &lt;1&gt; : &quot;high&quot; &amp; rising\" "));
    QVERIFY(bytes.contains("TriggerTime = \"-1\" "));
    QVERIFY(bytes.contains("State = \"ALARM ACKNOWLEDGED\" "));
    // A valid XML document that reads back the texts as they were.
    QDomDocument doc;
    QString parseError;
    // Parsing the file back must restore the original alarm text and the formatted acknowledge
    // time.
    QVERIFY2(doc.setContent(bytes, &parseError), qPrintable(parseError));
    const QDomElement row = doc.documentElement().firstChildElement(QStringLiteral("Row"));
    QCOMPARE(
        row.attribute(QStringLiteral("Alarm")), QStringLiteral("Tank <1> : \"high\" & rising"));
    QCOMPARE(row.attribute(QStringLiteral("AckTime")), timeText(T));
}

void tst_AlarmViews::exportFailureIsReported()
{
    AlarmsTab tab;
    QTemporaryDir dir;
    QString error;
    // A directory where the file should be: it cannot be written.
    QVERIFY(!tab.exportHistory(dir.path(), &error));
    QVERIFY(!error.isEmpty());
    // Folders that do not exist are not created, so this export fails as well.
    QVERIFY(!tab.exportHistory(dir.filePath(QStringLiteral("missing/dir/x.xml")), &error));
    // A device that takes nothing.
    QBuffer closed;
    // The buffer is never opened, so the write fails even without a model.
    QVERIFY(!HistoryExport::write(&closed, nullptr, QDateTime::currentDateTime(), &error));
}

// This main builds a full application object, which the AlarmsTab widgets need.
QTEST_MAIN(tst_AlarmViews)
#include "tst_alarmviews.moc"
