/*
 * Exercises the tag monitor and driver monitor widgets through their public accessors with QtTest.
 * The tag tests build a TagViewModel from helper-made tag definitions and wrap it in a
 * TagFilterModel or a TagMonitorTab. They then feed TagMonitorUpdate batches and read the visible
 * rows back as "id=value" strings. The driver tests hand DriverMonitorEntry records, each pointing
 * at a QProcess and a DriverActivity, to a DriverMonitor and check its rows, log panes and state
 * lights. The last test runs real processes under a DriverManager, and initTestCase must register
 * the resources before any light is compared with an image.
 */
#include "drivers/manager/driveractivity.h"
#include "drivers/manager/drivermanager.h"
#include "drivers/manager/driverprograms.h"
#include "drivers/manager/fakedrivers.h"
#include "live/update/tagdatasource.h"
#include "live/update/tagviewmodel.h"
#include "live/update/updatecontext.h"
#include "live/update/updateview.h"
#include "ui/monitor/drivermonitor.h"
#include "ui/monitor/driverstatewidget.h"
#include "ui/monitor/mtreeview.h"
#include "ui/monitor/tagfiltermodel.h"
#include "ui/monitor/tagmonitortab.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>

#include <csignal>

namespace {

// Upper bound in milliseconds for the waits on real driver processes in driversFollowTheManager;
// the other waits in this file use their own shorter values.
constexpr int Timeout = 30000;

// Only id, name and channel are set. The default channel PLC is the one filter() gives a station,
// so passing any other channel name gives a tag whose channel the model does not know.
pEtiketDef_t tag(int id, const QString &name, const QString &channel = QStringLiteral("PLC"))
{
    pEtiketDef_t t;
    t.tag_id = id;
    t.tagname = name;
    t.KanalName = channel;
    return t;
}

// Time and counter text are fixed, and row is not set, so the model has to locate the tag by
// tagId. byFormula selects the formula tooltip and background that updatesByTagIdAcrossAReload
// checks.
TagMonitorUpdate update(int tagId, const QString &value, bool byFormula = false)
{
    TagMonitorUpdate u;
    u.tagId = tagId;
    u.time = QStringLiteral("12:00:00 01.01.24");
    u.counter = QStringLiteral("5");
    u.value = value;
    u.byFormula = byFormula;
    return u;
}

// The visible rows of a view, as "tag id=value".
QStringList shownRows(const QAbstractItemModel *view)
{
    // Rows are read in the view's own order, so for a proxy the result reflects its filtering and
    // sorting.
    QStringList rows;
    for (int r = 0; r < view->rowCount(); ++r)
        rows.append(view->index(r, TagViewModel::TagIdColumn).data().toString() + QLatin1Char('=')
            + view->index(r, TagViewModel::ValueColumn).data().toString());
    return rows;
}

// A data source that reads no records and decodes nothing, so in updatesOnlyWhileVisible the only
// updates reaching the model are the ones the test emits itself.
class NoSegment : public TagDataSource {
public:
    bool readRecords(pEtiketItem_t *, int) override { return false; }
    QVariant decodeValue(const unsigned char *, int) const override { return QVariant(); }
};

// QPixmap has no equality operator, so both sides are converted to QImage and compared pixel by
// pixel; the resource path resolves only after initResources has run.
bool samePixmap(const QLabel *label, const QString &resource)
{
    return label->pixmap(Qt::ReturnByValue).toImage() == QPixmap(resource).toImage();
}

} // namespace

// Q_INIT_RESOURCE cannot be used inside a namespace, so it lives in a free function that
// initTestCase calls.
static void initResources()
{
    Q_INIT_RESOURCE(resources);
}

class tst_MonitorViews : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { initResources(); }
    void filter_data();
    void filter();
    void filterColumnTakesEffectWithTheText();
    void updatesByTagIdAcrossAReload();
    void hiddenSortedColumnsStillUpdate();
    void columnChoices();
    void updatesOnlyWhileVisible();
    void driverRows();
    void driverLogAndLights();
    void driversFollowTheManager();
};

// Each row gives the column to filter, the pattern, and the tag ids expected to remain in
// insertion order. Taken together, the rows show that the pattern is a case-insensitive regular
// expression. An empty pattern keeps every row, an invalid one keeps none, and a tag on an unknown
// channel shows a single blank as its station.
void tst_MonitorViews::filter_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("ids beginning with 1")
        << int(TagViewModel::TagIdColumn) << "^1" << QStringList {"1", "12", "100"};
    QTest::newRow("name, any case")
        << int(TagViewModel::TagNameColumn) << "pump" << QStringList {"1", "12"};
    QTest::newRow("regular expression")
        << int(TagViewModel::TagNameColumn) << "^(Pump|Valve)$" << QStringList {"12", "7"};
    QTest::newRow("empty shows all")
        << int(TagViewModel::TagNameColumn) << "" << QStringList {"1", "12", "7", "100"};
    QTest::newRow("invalid shows none")
        << int(TagViewModel::TagNameColumn) << "(pump" << QStringList {};
    QTest::newRow("station blank of an unknown channel")
        << int(TagViewModel::StationColumn) << "^ $" << QStringList {"100"};
}

void tst_MonitorViews::filter()
{
    QFETCH(int, column);
    QFETCH(QString, pattern);
    QFETCH(QStringList, ids);
    TagViewModel model;
    // Only channel PLC is known, with station North; tag 100 sits on channel Gone, which the list
    // lacks.
    pKanalDef_t plc;
    plc.kanal_name = QStringLiteral("PLC");
    plc.station = QStringLiteral("North");
    model.setChannelList({plc});
    model.addTag(tag(1, QStringLiteral("MAIN PUMP")));
    model.addTag(tag(12, QStringLiteral("Pump")));
    model.addTag(tag(7, QStringLiteral("Valve")));
    model.addTag(tag(100, QStringLiteral("Level"), QStringLiteral("Gone")));
    TagFilterModel filter;
    filter.setSourceModel(model.model());
    filter.setFilter(column, pattern);
    QStringList shown;
    // The proxy is never sorted here, so ids come out in source order.
    for (int r = 0; r < filter.rowCount(); ++r)
        shown.append(filter.index(r, TagViewModel::TagIdColumn).data().toString());
    QCOMPARE(shown, ids);
}

// The filter column box only takes effect on the next text change. With column TagId and "^2" only
// tag 21 remains. Switching to TagName keeps that single row. The text "pu" on names then keeps
// only Pump.
void tst_MonitorViews::filterColumnTakesEffectWithTheText()
{
    TagViewModel model;
    model.addTag(tag(1, QStringLiteral("Pump")));
    model.addTag(tag(21, QStringLiteral("Fan")));
    TagMonitorTab tab(&model);
    tab.filterTypeBox()->setCurrentIndex(TagViewModel::TagIdColumn);
    tab.filterEdit()->setText(QStringLiteral("^2"));
    QCOMPARE(tab.filterModel()->rowCount(), 1);
    // Another column alone does not filter again...
    tab.filterTypeBox()->setCurrentIndex(TagViewModel::TagNameColumn);
    QCOMPARE(tab.filterModel()->rowCount(), 1);
    // ... the next change of the text does.
    tab.filterEdit()->setText(QStringLiteral("pu"));
    QCOMPARE(tab.filterModel()->rowCount(), 1);
    QCOMPARE(tab.filterModel()->index(0, TagViewModel::TagNameColumn).data().toString(),
        QStringLiteral("Pump"));
}

void tst_MonitorViews::updatesByTagIdAcrossAReload()
{
    TagViewModel model;
    model.addTag(tag(1, QStringLiteral("A")));
    model.addTag(tag(2, QStringLiteral("B")));
    // A tick made for the old rows (A in row 0, B in row 1) ...
    QVector<TagMonitorUpdate> tick {update(1, "10"), update(2, "20", true)};
    tick[0].row = 0;
    tick[1].row = 1;
    // ... arrives after a reload that removed A and added C.
    model.clear();
    model.addTag(tag(2, QStringLiteral("B")));
    model.addTag(tag(3, QStringLiteral("C")));
    // The spy is made after the reload so that it counts only what applyUpdates emits.
    QSignalSpy changed(model.model(), &QAbstractItemModel::dataChanged);
    model.applyUpdates(tick);
    QCOMPARE(shownRows(model.model()), QStringList({"2=20", "3=0"}));
    QCOMPARE(changed.count(), 1); // one announcement for the whole tick
    // This item pointer is kept across the next batch, which shows that the same item has its
    // tooltip and background reset by a raw update.
    QStandardItem *value = model.model()->item(0, TagViewModel::ValueColumn);
    QCOMPARE(value->toolTip(), QStringLiteral("Data processed by formula"));
    QCOMPARE(value->background().color(), QColor(QStringLiteral("#FFBD72")));
    QCOMPARE(model.model()->item(0, TagViewModel::CounterColumn)->text(), QStringLiteral("5"));
    // A row no update reached shows 0 in its time column as well.
    QCOMPARE(model.model()->item(1, TagViewModel::TimeColumn)->text(), QStringLiteral("0"));
    model.applyUpdates({update(2, "21")});
    QCOMPARE(value->toolTip(), QStringLiteral("Raw data"));
    QCOMPARE(value->data(Qt::BackgroundRole), QVariant());
}

// A hidden column still gets its values and can still drive the sort of the tab's proxy.
void tst_MonitorViews::hiddenSortedColumnsStillUpdate()
{
    TagViewModel model;
    model.addTag(tag(1, QStringLiteral("Charlie")));
    model.addTag(tag(2, QStringLiteral("Alpha")));
    model.addTag(tag(3, QStringLiteral("Bravo")));
    TagMonitorTab tab(&model);
    tab.columnAction(TagViewModel::ValueColumn)->trigger(); // hide "Value"
    QVERIFY(tab.treeView()->isColumnHidden(TagViewModel::ValueColumn));
    // By name the order is Alpha (2), Bravo (3), Charlie (1); the value updates must not disturb
    // it.
    tab.treeView()->sortByColumn(TagViewModel::TagNameColumn, Qt::AscendingOrder);
    model.applyUpdates({update(1, "1.5"), update(2, "2.5"), update(3, "-3")});
    QCOMPARE(shownRows(tab.filterModel()), QStringList({"2=2.5", "3=-3", "1=1.5"}));
    // Values sort as numbers.
    tab.treeView()->sortByColumn(TagViewModel::ValueColumn, Qt::AscendingOrder);
    QCOMPARE(shownRows(tab.filterModel()), QStringList({"3=-3", "1=1.5", "2=2.5"}));
    // The proxy re-sorts live. As numbers, 12.25 goes last. As text, "12.25" would fall between
    // "1.5" and "2.5".
    model.applyUpdates({update(3, "12.25")});
    QCOMPARE(shownRows(tab.filterModel()), QStringList({"1=1.5", "2=2.5", "3=12.25"}));
}

void tst_MonitorViews::columnChoices()
{
    TagViewModel model;
    TagMonitorTab tab(&model);
    // The filter box offers all ten model columns.
    QCOMPARE(tab.findChild<QComboBox *>(QStringLiteral("comboBox_filterType"))->count(), 10);
    QCOMPARE(tab.filterEdit()->placeholderText(), QStringLiteral("Filter"));
    QCOMPARE(tab.columnAction(3)->objectName(), QStringLiteral("actionShowHide_TagID"));
    QCOMPARE(tab.columnAction(1)->toolTip(), QStringLiteral("Show/Hide Channel Name Column"));
    // All ten columns start visible except column 2.
    QMap<int, bool> visible;
    for (int c = 0; c < 10; ++c)
        visible.insert(c, c != 2);
    visible.remove(5); // absent: hidden
    // Setting the map hides the columns marked false and those left out of it, here 2 and 5, and
    // unchecks their actions to match.
    tab.setVisibleColumns(visible);
    QVERIFY(tab.treeView()->isColumnHidden(2));
    QVERIFY(tab.treeView()->isColumnHidden(5));
    QVERIFY(!tab.columnAction(5)->isChecked());
    QVERIFY(!tab.treeView()->isColumnHidden(4));

    // One trigger shows column 2 and emits a single visibleColumnsChanged that carries the whole
    // map, with 5 still false.
    QSignalSpy changed(&tab, &TagMonitorTab::visibleColumnsChanged);
    tab.columnAction(2)->trigger();
    QVERIFY(!tab.treeView()->isColumnHidden(2));
    QCOMPARE(changed.count(), 1);
    const auto map = changed.last().at(0).value<QMap<int, bool>>();
    QCOMPARE(map.value(2), true);
    QCOMPARE(tab.visibleColumns().value(5), false);

    // The header's own menu hides the same column and the tab's action follows.
    tab.treeView()->setColumnHidden(7, false);
    // A zero-delay timer closes whatever popup is active once the event loop turns, so the header
    // menu opened below does not stay up.
    QTimer::singleShot(0, this, [&tab] {
        if (QMenu *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget()))
            menu->close();
    });
    tab.treeView()->customHeaderMenuRequested(QPoint(5, 5));
    // The header menu builds one checkable action per column, and their states mirror which
    // columns are hidden.
    const QList<QAction *> header = tab.treeView()->columnActions();
    QCOMPARE(header.size(), 10);
    QCOMPARE(header.at(7)->text(), QStringLiteral("Time"));
    QVERIFY(!header.at(5)->isChecked()); // follows the column hidden above
    // Unchecking the header's action hides the column, and the tab's own action and visibleColumns
    // follow it.
    header.at(7)->setChecked(false);
    QVERIFY(tab.treeView()->isColumnHidden(7));
    QVERIFY(!tab.columnAction(7)->isChecked());
    QCOMPARE(tab.visibleColumns().value(7), false);
}

void tst_MonitorViews::updatesOnlyWhileVisible()
{
    TagViewModel model;
    model.addTag(tag(4, QStringLiteral("Level")));
    TagListContext context;
    NoSegment source;
    // The cycle runs over an empty context and the record-less source; updates arrive only through
    // the emits below.
    UpdateView cycle(&context, &source);
    QTabWidget tabs;
    // The tab is added as the second page, so it starts hidden behind Control; QTabWidget takes
    // ownership of both pages.
    auto *tab = new TagMonitorTab(&model);
    tabs.addTab(new QWidget, QStringLiteral("Control"));
    tabs.addTab(tab, QStringLiteral("Tag Monitor"));
    QSignalSpy monitoring(tab, &TagMonitorTab::monitoringChanged);
    // Monitoring depends on the tab being the current, shown page, not merely on being connected
    // to the cycle.
    tab->followUpdates(&cycle);
    tabs.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tabs));
    QVERIFY(!tab->isMonitoring());

    emit cycle.s_modelSetRows({update(4, "1")});
    // An update that must not land cannot be polled for, so a fixed wait gives it time to arrive
    // before the value is checked as still 0.
    QTest::qWait(50);
    QCOMPARE(shownRows(model.model()), QStringList({"4=0"}));

    tabs.setCurrentWidget(tab);
    // The visibility change goes through events, hence the polling check; monitoringChanged fires
    // once for it.
    QTRY_VERIFY(tab->isMonitoring());
    QCOMPARE(monitoring.count(), 1);
    emit cycle.s_modelSetRows({update(4, "2")});
    QTRY_COMPARE(shownRows(model.model()), QStringList({"4=2"}));

    // Going back to the first page stops monitoring, so the value stays at 2.
    tabs.setCurrentIndex(0);
    QTRY_VERIFY(!tab->isMonitoring());
    emit cycle.s_modelSetRows({update(4, "3")});
    QTest::qWait(50);
    QCOMPARE(shownRows(model.model()), QStringList({"4=2"}));
}

void tst_MonitorViews::driverRows()
{
    QProcess process;
    // The activity gets an empty string and a process that is never started.
    DriverActivity activity(QString(), &process);
    DriverMonitorEntry entry;
    entry.executableFileName = QStringLiteral("ModbusLink");
    entry.iniFileName = QStringLiteral("PLC.ini");
    entry.channelId = 3;
    entry.process = &process;
    entry.activity = &activity;
    // Without a manager, the monitor starts with the enable box unticked and the table disabled.
    DriverMonitor monitor;
    QCOMPARE(monitor.driverTable()->headerItem()->text(0), QStringLiteral("Driver Name"));
    QVERIFY(!monitor.enableBox()->isChecked());
    QVERIFY(!monitor.driverTable()->isEnabled()); // until the monitor is enabled
    monitor.addDriver(entry);
    // The same entry struct is reused for a second driver on channel 4.
    entry.channelId = 4;
    entry.iniFileName = QStringLiteral("Boiler.ini");
    monitor.addDriver(entry);
    QCOMPARE(monitor.driverTable()->topLevelItemCount(), 2);
    QTreeWidgetItem *row = monitor.driverTable()->topLevelItem(0);
    QCOMPARE(row->text(0), QStringLiteral("ModbusLink"));
    QCOMPARE(row->text(1), QStringLiteral("PLC.ini"));
    QCOMPARE(row->text(2), QStringLiteral("Stopped"));
    QCOMPARE(monitor.logPanes()->count(), 2);
    DriverStateWidget *first = monitor.entries().at(0);
    // A new pane starts with the executable and ini names and no log text.
    QCOMPARE(first->pane()->toPlainText(), QStringLiteral("ModbusLinkPLC.ini"));

    // removeDriver takes a channel id; removing 3 drops the first row together with its log pane.
    monitor.removeDriver(3);
    QCOMPARE(monitor.driverTable()->topLevelItemCount(), 1);
    QCOMPARE(monitor.driverTable()->topLevelItem(0)->text(1), QStringLiteral("Boiler.ini"));
    QCOMPARE(monitor.logPanes()->count(), 1);
    monitor.removeDriver(99); // none: nothing happens
    QCOMPARE(monitor.entries().size(), 1);
    monitor.clearDrivers();
    QCOMPARE(monitor.driverTable()->topLevelItemCount(), 0);
    QCOMPARE(monitor.logPanes()->count(), 0);
    // After clearing, no driver widget is shown.
    QVERIFY(!monitor.shownWidget());
}

void tst_MonitorViews::driverLogAndLights()
{
    QProcess process;
    // On the heap so the test can delete it near the end while the widget still refers to it.
    auto *activity = new DriverActivity(QString(), &process);
    DriverMonitorEntry entry;
    entry.executableFileName = QStringLiteral("ModbusLink");
    entry.iniFileName = QStringLiteral("PLC.ini");
    entry.channelId = 3;
    entry.process = &process;
    entry.activity = activity;
    DriverMonitor monitor;
    monitor.addDriver(entry);
    DriverStateWidget *w = monitor.entries().at(0);
    // Before any state is set the light is gray.
    QVERIFY(samePixmap(w->light(), QStringLiteral(":/images/led-gray.png")));

    activity->setState(DriverActivity::Running);
    QCOMPARE(w->stateText(), QStringLiteral("Running"));
    QVERIFY(samePixmap(w->light(), QStringLiteral(":/images/led-green.png")));
    // Restarting is reported as Error with the red light.
    activity->setState(DriverActivity::Restarting);
    QCOMPARE(w->stateText(), QStringLiteral("Error"));
    QVERIFY(samePixmap(w->light(), QStringLiteral(":/images/led-red.png")));

    // Output while the monitor is disabled is kept, not shown...
    activity->append("Connected to 127.0.0.1:502\n");
    // refresh pulls the activity's output, but while the monitor is disabled the pane keeps only
    // its name text and Show Log stays disabled.
    w->refresh();
    QCOMPARE(w->pane()->toPlainText(), QStringLiteral("ModbusLinkPLC.ini"));
    QVERIFY(!w->showLogBox()->isEnabled());
    // ... and shown, all of it, once the monitor is enabled and Show Log ticked.
    monitor.enableBox()->click();
    QVERIFY(monitor.driverTable()->isEnabled());
    w->showLogBox()->click();
    QCOMPARE(monitor.shownWidget(), w); // Show Log brings its pane forward
    QCOMPARE(monitor.logPanes()->currentWidget(), w->pane());
    w->refresh();
    QCOMPARE(
        w->pane()->toPlainText(), QStringLiteral("ModbusLinkPLC.ini\nConnected to 127.0.0.1:502"));
    activity->append("Tag 4: write refused\n");
    // No refresh call is made here, so the pane must catch up by itself within 3 s.
    QTRY_VERIFY_WITH_TIMEOUT(w->pane()->toPlainText().endsWith("Tag 4: write refused"), 3000);
    // Clear Log empties the pane for good.
    w->clearLogButton()->click();
    // After clearing, refresh shows nothing, and the line added later shows alone.
    w->refresh();
    QVERIFY(w->pane()->toPlainText().isEmpty());
    activity->append("later\n");
    w->refresh();
    QCOMPARE(w->pane()->toPlainText(), QStringLiteral("later"));

    // The driver gone from the manager: the row shows it stopped.
    delete activity;
    w->refresh();
    // With the activity deleted, refresh reports the driver as Stopped.
    QCOMPARE(w->stateText(), QStringLiteral("Stopped"));
}

void tst_MonitorViews::driversFollowTheManager()
{
    // A temporary directory with a program installed under every driver executable name, so the
    // manager starts real processes.
    FakeDriverDir fake;
    QVERIFY(fake.isValid());
    QVERIFY(fake.install(DriverPrograms::allExecutableNames()));
    DriverManager manager;
    manager.setApplicationDirectory(fake.appDir());
    manager.setIniDirectory(fake.iniDir());
    pKanalDef_t a;
    a.kanal_name = QStringLiteral("A");
    a.kanal_id = 1;
    pKanalDef_t b = a;
    b.kanal_name = QStringLiteral("B");
    b.kanal_id = 2;
    // Two channels, A with id 1 and B with id 2; b starts as a copy of a.
    manager.setChannelList({a, b});
    // Constructed with the manager, the monitor adds and removes rows as drivers start and stop.
    DriverMonitor monitor(&manager);
    monitor.enableBox()->click();

    const auto names = [&monitor] {
        QStringList n;
        for (int i = 0; i < monitor.driverTable()->topLevelItemCount(); ++i)
            n.append(monitor.driverTable()->topLevelItem(i)->text(1));
        return n;
    };
    // Starting, killing and starting again leaves one row per driver: A, B and a third for
    // ApiDriver.ini, which no channel names.
    manager.startAllDrivers();
    manager.killStartedDrivers();
    manager.startAllDrivers();
    QCOMPARE(names(), QStringList({"A.ini", "B.ini", "ApiDriver.ini"}));
    DriverStateWidget *rowA = monitor.entries().at(0);
    QTRY_COMPARE_WITH_TIMEOUT(rowA->stateText(), QStringLiteral("Running"), Timeout);
    // The driver's own line reaches its pane.
    rowA->showLogBox()->click();
    QTRY_VERIFY_WITH_TIMEOUT(rowA->pane()->toPlainText().contains("fake driver"), Timeout);

    // Killed from outside: red while it waits to be started again, then green.
    const qint64 pid = manager.startedDrivers().at(0).pid();
    // POSIX kill returns 0 once the signal is sent. SIGKILL cannot be caught, so the process dies
    // outside the manager's control.
    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    QTRY_COMPARE_WITH_TIMEOUT(rowA->stateText(), QStringLiteral("Error"), Timeout);
    // The manager starts the driver again, and the light goes back to Running.
    QTRY_COMPARE_WITH_TIMEOUT(rowA->stateText(), QStringLiteral("Running"), Timeout);

    // A reload that changes channel A: its row goes, a new one comes at the end.
    manager.killModifiedDrivers({1});
    manager.syncDrivers({1});
    QCOMPARE(names(), QStringList({"B.ini", "ApiDriver.ini", "A.ini"}));
    manager.killStartedDrivers();
    // Killing all started drivers leaves no rows.
    QCOMPARE(monitor.driverTable()->topLevelItemCount(), 0);
}

QTEST_MAIN(tst_MonitorViews)
#include "tst_monitorviews.moc"
