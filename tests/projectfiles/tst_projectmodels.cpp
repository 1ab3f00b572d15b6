/*
 * Unit tests for TagChannelItemModel and UserModel: records are loaded through the models' add
 * calls, then read back through id and name lookups, through the item models that views use, and
 * as records compared with RecordCompare. The channel model is a tree whose channel rows carry
 * their tags as child rows, while a separate flat tag table holds the same tags; several cases
 * check that edits, removals and clears keep the two in step. Alarms have their own model, a model
 * grouped by class and a per-user model, and alarm logs a bounded model. fillSmallProject builds
 * the two-channel, three-tag fixture that several cases share.
 */
#include "core/records/logrecords.h"
#include "projectfiles/modelrows.h"
#include "projectfiles/recordcompare.h"
#include "projectfiles/tagchannelitemmodel.h"
#include "projectfiles/usermodel.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QStandardItemModel>
#include <QtTest>

using namespace RecordCompare;

// Each slot builds its own model, so no state carries from one case to the next.
class tst_ProjectModels : public QObject {
    Q_OBJECT

private:
    // A cell with no brush gives a default-constructed QBrush, whose style is Qt::NoBrush.
    static QBrush background(const QModelIndex &index)
    {
        return index.data(Qt::BackgroundRole).value<QBrush>();
    }

    // Two channels (ids 1, 2), three tags (10, 11 on channel 1; 20 on 2).
    static void fillSmallProject(TagChannelItemModel &m)
    {
        // Channels go in before tags, because a tag whose channel is unknown is refused by addTag.
        pKanalDef_t c1;
        c1.kanal_id = 1;
        c1.kanal_name = QStringLiteral("Line1");
        c1.protocoltype_id = 4;
        // c2 copies c1, so it shares protocol 4 and differs only in id, name and enabled.
        pKanalDef_t c2 = c1;
        c2.kanal_id = 2;
        c2.kanal_name = QStringLiteral("Line2");
        c2.enabled = false;
        QVERIFY(m.addChannel(c1));
        QVERIFY(m.addChannel(c2));
        // Tags 10 and 11 go to channel 1 and tag 20 to channel 2, so channel 1 gets two child rows
        // and channel 2 one.
        for (auto [id, channel] : {std::pair<int, int> {10, 1}, {11, 1}, {20, 2}}) {
            pEtiketDef_t t;
            t.tag_id = id;
            t.kanal_id = channel;
            t.tagname = QStringLiteral("Tag%1").arg(id);
            QVERIFY(m.addTag(t));
        }
    }

private slots:
    void listenPortOfModbusChannels_data()
    {
        // Each row is a protocol id, the listenport put on the channel, and the value the model
        // must keep for it.
        QTest::addColumn<int>("protocol");
        QTest::addColumn<int>("listenPort");
        QTest::addColumn<int>("stored");
        QTest::newRow("modbus 1, 502") << 1 << 502 << 0;
        QTest::newRow("modbus 0, 256 kept") << 0 << 256 << 256;
        QTest::newRow("modbus 2, 257") << 2 << 257 << 0;
        QTest::newRow("protocol 3 keeps 502") << 3 << 502 << 502;
    }
    void listenPortOfModbusChannels()
    {
        QFETCH(int, protocol);
        QFETCH(int, listenPort);
        QFETCH(int, stored);
        TagChannelItemModel m;
        pKanalDef_t c;
        c.kanal_id = 7;
        c.protocoltype_id = protocol;
        c.listenport = listenPort;
        QVERIFY(m.addChannel(c));
        // The port is read back twice, as the model's cell text and from the record rebuilt by
        // channels(), and both must give the expected value.
        QCOMPARE(m.getChannelFieldValueWithId(7, ChColListenPort), QString::number(stored));
        QCOMPARE(m.channels().value(0).listenport, stored);
    }

    void lookupsAndPresentation()
    {
        TagChannelItemModel m;
        fillSmallProject(m);

        // Lookups of unknown ids or names return the text None or -1 rather than failing; tag 999
        // and channel 3 do not exist.
        QCOMPARE(m.getTotalTagCount(), 3);
        QCOMPARE(m.getTagNameWithID(11), QStringLiteral("Tag11"));
        QCOMPARE(m.getTagNameWithID(999), QStringLiteral("None"));
        QCOMPARE(m.getChannelNameWithID(3), QStringLiteral("None"));
        QCOMPARE(m.getTagFieldValueWithID(999, TagColFormula), QStringLiteral("None"));
        QCOMPARE(m.getChannelNameContainingTag(20), QStringLiteral("Line2"));
        // The channel holding tag 10 is channel 1, so its id column reads 1.
        QCOMPARE(m.getChannelInfoOfTagId(10, ChColId), QStringLiteral("1"));
        QCOMPARE(m.getTagFieldValueWithID(20, TagColChannelName), QStringLiteral("Line2"));
        // The tag's child row in the tree carries its channel's name in the TagColChannelName
        // column.
        QCOMPARE(m.getChannelModelItemTag(20, TagColChannelName).data().toString(),
            QStringLiteral("Line2"));
        QCOMPARE(m.getTagIDWithName(QStringLiteral("Tag11")), 11);
        QCOMPARE(m.getTagIDWithName(QStringLiteral("nope")), -1);
        // Table rows follow the order of loading: tags 10, 11 and 20 are rows 0, 1 and 2, so row 3
        // is out of range and gives -1.
        QCOMPARE(m.getTagIndexWithID(20), 2);
        QCOMPARE(m.getTagIDWithIndex(1), 11);
        QCOMPARE(m.getTagIDWithIndex(3), -1);
        QCOMPARE(m.getChannelIDWithName(QStringLiteral("Line2")), 2);
        // A prefix match on Line finds both Line1 and Line2, in channel order.
        QCOMPARE(m.getChannelIDsWithName(QStringLiteral("Line"), Qt::MatchStartsWith),
            (QList<int> {1, 2}));
        // TagColumnCount is one past the last column, so no valid index exists there.
        QVERIFY(!m.getTagModelItem(10, TagColumnCount).isValid());

        // Tree shape: channel rows of 22 columns with their tags as 31-column children.
        QAbstractItemModel *tree = m.getChModel();
        // Two channel rows; row 0 is channel 1, whose tags 10 and 11 are child rows with the tag
        // table's column count.
        QCOMPARE(tree->rowCount(), 2);
        QCOMPARE(tree->columnCount(), int(ChColumnCount));
        QCOMPARE(tree->rowCount(tree->index(0, 0)), 2);
        QCOMPARE(tree->columnCount(tree->index(0, 0)), int(TagColumnCount));
        QCOMPARE(m.getTagModel()->columnCount(), int(TagColumnCount));

        const QModelIndex name = m.getChannelModelItem(1, ChColName);
        // The tooltip names the channel id, and channel 1's name cell has the enabled colour while
        // disabled channel 2 shows grey in its id cell.
        QCOMPARE(name.data(Qt::ToolTipRole).toString(), QStringLiteral("ChID: 1"));
        QCOMPARE(background(name).color(), QColor(QStringLiteral("#c6fbc6")));
        QCOMPARE(background(m.getChannelModelItem(2, ChColId)).color(),
            QColor(QStringLiteral("#d3d3d3")));
        // The station column gets no background at all, even on a disabled channel.
        QCOMPARE(background(m.getChannelModelItem(2, ChColStation)).style(), Qt::NoBrush);
    }

    // Channel 42 does not exist: addTag reports false, yet the tag is still counted in the flat
    // table, has no tree row and no channel name.
    void tagOfUnknownChannelStaysInTable()
    {
        TagChannelItemModel m;
        pEtiketDef_t t;
        t.tag_id = 5;
        t.kanal_id = 42;
        QVERIFY(!m.addTag(t));
        QCOMPARE(m.getTotalTagCount(), 1);
        QVERIFY(!m.getChannelModelItemTag(5, 0).isValid());
        QCOMPARE(m.getChannelNameContainingTag(5), QStringLiteral("None"));
    }

    void duplicateIdsAreRejected()
    {
        TagChannelItemModel m;
        fillSmallProject(m);
        pKanalDef_t c;
        c.kanal_id = 1;
        // Channel id 1 is taken, so the add is refused.
        QVERIFY(!m.addChannel(c));
        pEtiketDef_t t;
        t.tag_id = 10;
        t.kanal_id = 2;
        t.tagname = QStringLiteral("Other");
        // Tag id 10 is taken; the refused record must neither land under channel 2 nor rename the
        // existing tag, as the next checks show.
        QVERIFY(!m.addTag(t));
        QCOMPARE(m.getTotalTagCount(), 3);
        // Channel 2 (row 1) still has only tag 20 as a child.
        QCOMPARE(m.getChModel()->rowCount(m.getChModel()->index(1, 0)), 1);
        QCOMPARE(m.getTagNameWithID(10), QStringLiteral("Tag10"));

        QVERIFY(m.addAlarm(sampleAlarm(1, 10, QStringLiteral("General"))));
        // Alarm id 1 is taken; a second alarm with that id but another tag is refused.
        QVERIFY(!m.addAlarm(sampleAlarm(1, 11, QStringLiteral("General"))));
        QCOMPARE(m.getAlarmModel()->rowCount(), 1);
    }

    void removingKeepsIndexesConsistent()
    {
        TagChannelItemModel m;
        fillSmallProject(m);
        // Removing tag 10 leaves channel 1 with one child and moves tag 20 from table row 2 to row
        // 1; a second removal finds nothing.
        QVERIFY(m.removeTag(10));
        QVERIFY(!m.removeTag(10));
        QCOMPARE(m.getTotalTagCount(), 2);
        QCOMPARE(m.getChModel()->rowCount(m.getChModel()->index(0, 0)), 1);
        QCOMPARE(m.getTagIndexWithID(20), 1);
        QCOMPARE(m.getTagIDWithName(QStringLiteral("Tag10")), -1);

        // Removing channel 1 also takes its remaining tag 11, so only tag 20 is counted and
        // lookups of 11 give None.
        QVERIFY(m.removeChannel(1));
        QCOMPARE(m.getTotalTagCount(), 1);
        QCOMPARE(m.getTagNameWithID(11), QStringLiteral("None"));
        QCOMPARE(m.getChannelIDWithName(QStringLiteral("Line2")), 2);
        QCOMPARE(m.getChannelNameContainingTag(20), QStringLiteral("Line2"));

        // The tag can be loaded again after its removal.
        pEtiketDef_t t;
        t.tag_id = 11;
        t.kanal_id = 2;
        // Id 11 left nothing behind with its channel, so it loads again under channel 2.
        QVERIFY(m.addTag(t));

        // clear() empties the models but keeps the tree's column count, so channels can be loaded
        // again, even a default-constructed one.
        m.clear();
        QCOMPARE(m.getTotalTagCount(), 0);
        QCOMPARE(m.getChModel()->columnCount(), int(ChColumnCount));
        QVERIFY(m.addChannel(pKanalDef_t {}));
    }

    void duplicateTagNamesFallBackToTheNextTag()
    {
        TagChannelItemModel m;
        // Tags 1 and 2 share the name Same; the name lookup gives the first one in the table, and
        // after its removal the next one.
        for (int id : {1, 2, 3}) {
            pEtiketDef_t t;
            t.tag_id = id;
            t.tagname = id == 3 ? QStringLiteral("Other") : QStringLiteral("Same");
            m.addToTagModel(t);
        }
        QCOMPARE(m.getTagIDWithName(QStringLiteral("Same")), 1);
        QVERIFY(m.removeFromTagModel(1));
        QCOMPARE(m.getTagIDWithName(QStringLiteral("Same")), 2);
        // Once tag 2 is renamed no tag is called Same, so the lookup gives -1.
        QVERIFY(m.updateTagData(2, TagColName, QStringLiteral("Renamed")));
        QCOMPARE(m.getTagIDWithName(QStringLiteral("Same")), -1);
        QCOMPARE(m.getTagIDWithName(QStringLiteral("Renamed")), 2);
        // The TagColId cell found through the name Other holds the id 3.
        QCOMPARE(m.getTagModelItemFromName(QStringLiteral("Other"), TagColId).data().toString(),
            QStringLiteral("3"));
    }

    void updateTagDataReachesBothModels()
    {
        TagChannelItemModel m;
        fillSmallProject(m);
        // updateTagData writes to the table and to the tree's child row, checked from each side.
        QVERIFY(m.updateTagData(11, TagColFormula, QStringLiteral("a/2")));
        QCOMPARE(m.getTagFieldValueWithID(11, TagColFormula), QStringLiteral("a/2"));
        QCOMPARE(
            m.getChannelModelItemTag(11, TagColFormula).data().toString(), QStringLiteral("a/2"));
        // The double comes back exactly in the record rebuilt by tags(); tag 11 is row 1 of the
        // table.
        QVERIFY(m.updateTagData(11, TagColLoggingFrequency, 0.75));
        QCOMPARE(m.tags().at(1).loggingfreq, 0.75);
        // The id column is refused, as are the out-of-range column and the unknown tag 99.
        QVERIFY(!m.updateTagData(11, TagColId, 12));
        QVERIFY(!m.updateTagData(11, TagColumnCount, 1));
        QVERIFY(!m.updateTagData(99, TagColFormula, QString()));
    }

    // The channel tree and the tag table as views see them: consistent
    // through loads, edits, removals and clearing, and an edit in one view
    // reaches the other.
    void modelsServeViews()
    {
        TagChannelItemModel m;
        // The testers are attached before any row exists, so they check every insert, change and
        // removal signal that follows.
        QAbstractItemModelTester treeTester(
            m.getChModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester tableTester(
            m.getTagModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        fillSmallProject(m);
        QAbstractItemModel *table = m.getTagModel();
        QAbstractItemModel *tree = m.getChModel();

        // The id cell is not editable in the table, and setData on it is refused.
        QVERIFY(!(table->flags(m.getTagModelItem(11, TagColId)) & Qt::ItemIsEditable));
        QVERIFY(!table->setData(m.getTagModelItem(11, TagColId), 12));
        // The spy is on the tree: one edit in the table must send exactly one dataChanged there.
        QSignalSpy treeChanged(tree, &QAbstractItemModel::dataChanged);
        QVERIFY(table->setData(m.getTagModelItem(11, TagColUnitName), QStringLiteral("bar")));
        QCOMPARE(treeChanged.count(), 1);
        QCOMPARE(
            m.getChannelModelItemTag(11, TagColUnitName).data().toString(), QStringLiteral("bar"));
        // An edit made through the tree reaches the table's name lookup.
        QVERIFY(tree->setData(m.getChannelModelItemTag(11, TagColName), QStringLiteral("Renamed")));
        QCOMPARE(m.getTagIDWithName(QStringLiteral("Renamed")), 11);
        // fillSmallProject sets no logging frequency, and ExactValueRole must give it as the
        // double 0.0.
        QCOMPARE(m.getTagModelItem(11, TagColLoggingFrequency).data(ModelRows::ExactValueRole),
            QVariant(0.0));
        // Setting channel 2's enabled cell to 1 through the tree recolours the row, seen here in
        // its name cell.
        QVERIFY(tree->setData(m.getChannelModelItem(2, ChColEnabled), 1));
        QCOMPARE(m.getChannelModelItem(2, ChColName).data(Qt::BackgroundRole).value<QBrush>(),
            ModelRows::enabledBrush(true));

        // A child index keeps pointing at its channel when rows before it go.
        const QPersistentModelIndex tag20 = m.getChannelModelItemTag(20, TagColName);
        // Channel 2 moves from row 1 to row 0 when channel 1 goes, and the persistent index of tag
        // 20 follows it.
        QVERIFY(m.removeChannel(1));
        QCOMPARE(tag20.row(), 0);
        QCOMPARE(tag20.parent().row(), 0);
        QCOMPARE(tag20.data().toString(), QStringLiteral("Tag20"));
        QCOMPARE(m.getTagIndexWithID(20), 0);

        // A tag taken out of the table alone stays in the tree until the
        // same id is loaded again.
        QVERIFY(m.removeFromTagModel(20));
        // The tree still holds tag 20 under channel 2, and the channel lookup still finds it.
        QCOMPARE(tree->rowCount(tree->index(0, 0)), 1);
        QCOMPARE(m.getChannelNameContainingTag(20), QStringLiteral("Line2"));
        pEtiketDef_t again;
        again.tag_id = 20;
        again.kanal_id = 2;
        again.tagname = QStringLiteral("Again");
        // Loading id 20 again replaces the tree's child row instead of adding a second one: still
        // one child, now named Again.
        QVERIFY(m.addTag(again));
        QCOMPARE(tree->rowCount(tree->index(0, 0)), 1);
        QCOMPARE(
            m.getChannelModelItemTag(20, TagColName).data().toString(), QStringLiteral("Again"));

        // clearTags empties channel 2's children but keeps the channel row; clear then removes the
        // channel too.
        m.clearTags();
        QCOMPARE(tree->rowCount(tree->index(0, 0)), 0);
        QCOMPARE(tree->rowCount(), 1);
        m.clear();
        QCOMPARE(tree->rowCount(), 0);
    }

    void recordsSurviveTheRows()
    {
        TagChannelItemModel m;
        const pKanalDef_t c = sampleChannel(3, QStringLiteral("Ch3"));
        QVERIFY(m.addChannel(c));
        pEtiketDef_t t = sampleTag(40, 3, QString());
        t.loggingfreq = 0.1234567; // more digits than the display text shows
        QVERIFY(m.addTag(t));
        // addTag filled KanalName in the caller's record from the channel, so the diffs below
        // compare against the completed record.
        QCOMPARE(t.KanalName, QStringLiteral("Ch3"));
        pEtiketDef_t unfiltered = sampleTag(41, 3, QStringLiteral("Ch3"));
        unfiltered.filtertype = NoFilter;
        // An unfiltered tag with NaN reference values; tagDiff must still find no difference after
        // the trip through the rows.
        unfiltered.refval1 = unfiltered.refval2 = std::numeric_limits<double>::quiet_NaN();
        QVERIFY(m.addTag(unfiltered));
        pAlarmItem_t a = sampleAlarm(5, 40, QStringLiteral("Process"));
        a.limitVal = 0.1234567;
        QVERIFY(m.addAlarm(a));

        // An empty diff means every field the compare functions check equals the loaded record.
        QCOMPARE(channelDiff(m.channels().value(0), c), QString());
        QCOMPARE(tagDiff(m.tags().value(0), t), QString());
        QCOMPARE(tagDiff(m.tags().value(1), unfiltered), QString());
        QCOMPARE(alarmDiff(m.alarms().value(0), a), QString());
        // The display text shows six significant digits, 0.1234567 as 0.123457, while the record
        // above kept the full value.
        QCOMPARE(m.getTagFieldValueWithID(40, TagColLoggingFrequency), QStringLiteral("0.123457"));
        QCOMPARE(
            m.getAlarmClassModelItem(5, AlarmColLimitValue)->text(), QStringLiteral("0.123457"));
        // Subscribers are shown as their ids joined by a comma inside braces.
        QCOMPARE(
            m.getAlarmClassModelItem(5, AlarmColSubscribers)->text(), QStringLiteral("{ 3,7 }"));
        QCOMPARE(m.getAlarmModelItem(5, AlarmColEnabled)->text(), QStringLiteral("1"));
    }

    void alarmClassesAndCounts()
    {
        TagChannelItemModel m;
        QVERIFY(m.addAlarm(sampleAlarm(1, 10, QStringLiteral("General"))));
        QVERIFY(m.addAlarm(sampleAlarm(2, 10, QStringLiteral("Process"))));
        QVERIFY(m.addAlarm(sampleAlarm(3, 11, QStringLiteral("General"))));

        // An empty class name counts the alarms of every class.
        QCOMPARE(m.getTotalAlarmCount(QString()), 3);
        QCOMPARE(m.getTotalAlarmCount(QStringLiteral("General")), 2);
        QCOMPARE(m.getTotalAlarmCount(QStringLiteral("Process")), 1);
        QCOMPARE(m.getTotalAlarmCount(QStringLiteral("Safety")), 0);
        // The class model has one row per distinct class, here General and Process.
        QCOMPARE(m.getAlarmClassModel()->rowCount(), 2);
        QCOMPARE(m.getAlarmModel()->rowCount(), 3);
        QCOMPARE(m.getAlarmNameWithId(2), QStringLiteral("A2 high"));
        QCOMPARE(m.getAlarmDescWithId(9), QStringLiteral("None"));
        QCOMPARE(m.getAlarmIDWithName(QStringLiteral("A3 high")), 3);
        // Position lookup as the alarm evaluator keeps it: (class row, alarm row).
        QCOMPARE(m.getClassModelItemAlarm(0, 1, AlarmColId)->text(), QStringLiteral("3"));
        // Only two class rows exist, so row 2 gives a null item.
        QVERIFY(!m.getClassModelItemAlarm(2, 0));

        // Subscribing alarm 2 works once; repeating it or naming the missing alarm 42 is refused.
        QVERIFY(m.addUserAlarm(2));
        QVERIFY(!m.addUserAlarm(2));
        QVERIFY(!m.addUserAlarm(42));
        // The user's alarms are grouped by class: one Process row with alarm 2 as its child,
        // carrying every alarm column.
        QStandardItemModel *mine = m.getAlarmsOfUserModel();
        QCOMPARE(mine->rowCount(), 1);
        QCOMPARE(mine->item(0)->text(), QStringLiteral("Process"));
        QCOMPARE(mine->item(0)->child(0, AlarmColName)->text(), QStringLiteral("A2 high"));
        QCOMPARE(mine->item(0)->columnCount(), int(AlarmColumnCount));

        // Removing class General takes alarms 1 and 3 with it, leaving alarm 2; the second removal
        // finds no class.
        QVERIFY(m.removeAlarmClass(QStringLiteral("General")));
        QVERIFY(!m.removeAlarmClass(QStringLiteral("General")));
        QCOMPARE(m.getTotalAlarmCount(QString()), 1);
        QCOMPARE(m.getAlarmModel()->rowCount(), 1);
        QCOMPARE(m.getAlarmNameWithId(1), QStringLiteral("None"));

        // Removing alarm 2 also drops it from the user's model, whose class row stays with no
        // children.
        QVERIFY(m.removeAlarm(2));
        QCOMPARE(m.getAlarmModel()->rowCount(), 0);
        QCOMPARE(mine->item(0)->rowCount(), 0);
    }

    void alarmLogKeepsTheNewestRows()
    {
        TagChannelItemModel m;
        // With a limit of 3 and five logs, the oldest two (alarm ids 0 and 1) are dropped, so row
        // 0 holds alarm 2 and row 2 alarm 4.
        m.setAlarmLogLimit(3);
        for (int i = 0; i < 5; ++i) {
            AlarmLog log;
            log.alarmId = i;
            log.dataVal = 1.0 / 3;
            log.actType = 1;
            log.trigertime = 1000 + i;
            m.addAlarmLog(log);
        }
        QStandardItemModel *logs = m.getAlarmLogModel();
        QCOMPARE(logs->rowCount(), 3);
        QCOMPARE(logs->columnCount(), int(AlarmLogColumnCount));
        QCOMPARE(logs->item(0, AlarmLogColAlarmId)->text(), QStringLiteral("2"));
        // 1.0 / 3 is shown with six significant digits, and the last row has trigger time 1000 +
        // 4.
        QCOMPARE(logs->item(2, AlarmLogColValue)->text(), QStringLiteral("0.333333"));
        QCOMPARE(logs->item(2, AlarmLogColTriggerTime)->text(), QStringLiteral("1004"));
        // The acknowledge time is never set and shows as -1.
        QCOMPARE(logs->item(2, AlarmLogColAckTime)->text(), QStringLiteral("-1"));
        m.clearAlarmLogs();
        QCOMPARE(logs->rowCount(), 0);
    }

    void userModel()
    {
        UserModel users;
        UserData_t u;
        u.user_id = 4;
        u.username = QStringLiteral("op");
        u.email = QStringLiteral("op@example.com");
        // Only the top bit set makes rights a negative qint64; its cell text and the record must
        // keep it.
        u.rights = Q_INT64_C(1) << 63;
        u.active = true;
        QVERIFY(users.addUser(u));
        // The same user_id 4 a second time is refused.
        QVERIFY(!users.addUser(u));
        u.user_id = 5;
        u.active = false;
        // The second user is inactive and shows grey until updateUserData turns it active.
        QVERIFY(users.addUser(u));

        QCOMPARE(users.getUserModel()->columnCount(), int(UserColumnCount));
        QCOMPARE(
            users.getUserModelItem(4, UserColRights)->text(), QString::number(Q_INT64_C(1) << 63));
        QCOMPARE(users.users().at(0).rights, Q_INT64_C(1) << 63);
        QCOMPARE(users.getUserModelItem(5, UserColActive)->background().color(),
            QColor(QStringLiteral("#d3d3d3")));
        QVERIFY(users.updateUserData(5, UserColActive, 1));
        QCOMPARE(users.getUserModelItem(5, UserColActive)->background().color(),
            QColor(QStringLiteral("#c6fbc6")));
        // An unknown user and an out-of-range column both give a null item.
        QVERIFY(!users.getUserModelItem(6, UserColName));
        QVERIFY(!users.getUserModelItem(4, UserColumnCount));

        QVERIFY(users.removeUser(4));
        QVERIFY(!users.removeUser(4));
        // After user 4 goes, user 5 moves up to row 0.
        QCOMPARE(users.getUserModelItem(5, UserColId)->row(), 0);
        users.clear();
        QCOMPARE(users.userCount(), 0);
    }
};

QTEST_MAIN(tst_ProjectModels)
#include "tst_projectmodels.moc"
