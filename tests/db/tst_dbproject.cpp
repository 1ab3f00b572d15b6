// Project tables: loading into records and models, effective rights, the
// modified flags and the editor operations, on every backend.

#include "dbfixture.h"

#include "db/project/sqlquerymodel.h"
#include "db/projectdatabase.h"
#include "db/security/passwordhash.h"
#include "projectfiles/tagchannelitemmodel.h"
#include "projectfiles/usermodel.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <cmath>
#include <memory>

// Checks ProjectDatabase's project tables on every backend. Each test opens a project with
// openProject, writes channels, tags, alarms, groups and users with the insert and editor methods,
// then reads them back through the loaders, list calls and editor models and compares. Eight of
// the ten tests take one data row per backend from DbFixture::addBackends; columnNames needs no
// connection and logFilterOptions uses SQLite only. makeChannel and makeTag supply known field
// values for the round trip. Fresh projects carry placeholder rows with id -1, which the expected
// counts include, and the test frees the pointer lists from kanalList, tagList and alarmList.
class tst_DbProject : public QObject {
    Q_OBJECT
private slots:
    void columnNames();
    void recordRoundTrip_data() { DbFixture::addBackends(); }
    void recordRoundTrip();
    void logFilterOptions_data();
    void logFilterOptions();
    void loadIntoModels_data() { DbFixture::addBackends(); }
    void loadIntoModels();
    void modifiedFlags_data() { DbFixture::addBackends(); }
    void modifiedFlags();
    void duplicates_data() { DbFixture::addBackends(); }
    void duplicates();
    void subscriptions_data() { DbFixture::addBackends(); }
    void subscriptions();
    void effectiveRights_data() { DbFixture::addBackends(); }
    void effectiveRights();
    void usersAndGroups_data() { DbFixture::addBackends(); }
    void usersAndGroups();
    void quotesAreData_data() { DbFixture::addBackends(); }
    void quotesAreData();
};

// Builds a project object with the connection prefix "prj", gives it the fixture's login and
// connects. A failed connect only logs a warning and the object is returned anyway, so a test that
// checks isOpened reports the failure there.
static std::unique_ptr<ProjectDatabase> openProject(const LoginData &login)
{
    auto db = std::make_unique<ProjectDatabase>(login.dbType, QStringLiteral("prj"));
    db->setLoginInfo(login);
    if (!db->connectDataBase(false, true))
        qWarning() << "connect failed:" << db->lastError();
    return db;
}

// Returns a channel with known values for the round trip; loadIntoModels overrides the protocol
// and listen port for its Modbus line.
static pKanalDef_t makeChannel(const QString &name)
{
    pKanalDef_t c;
    c.kanal_name = name;
    c.protocoltype_id = 4;
    c.serverip = QStringLiteral("10.0.0.5");
    c.serverport = 2404;
    c.listenport = 0;
    c.station = QStringLiteral("North");
    c.enabled = false;
    c.logicpropath = QStringLiteral("/srv/logic");
    c.description = QStringLiteral("IEC line");
    return c;
}

// Fills every tag field the editor writes, with values at the edges of their types so that a
// column that loses data shows up in recordRoundTrip.
static pEtiketDef_t makeTag(const QString &name, int kanalId)
{
    pEtiketDef_t t;
    t.tagname = name;
    t.kanal_id = kanalId;
    t.polfreq = 500;
    t.deviceaddress = QStringLiteral("3");
    t.variableaddress = QStringLiteral("40001");
    t.variablesize = 8;
    t.variabletype = Float64;
    t.macro = QStringLiteral("a*2");
    t.islogging = true;
    t.privilegelevel = 7;
    t.tagtype = 2;
    t.schedulerindex = 3;
    t.loggingfreq = 0.5;
    // loggingmethod packs AbsoluteDeadband with 30 shifted left by 8 bits (7680), so a column
    // narrower than the combined value would lose the upper part.
    t.loggingmethod = AbsoluteDeadband | (30 << 8);
    // The four rights cover all bits set (-1), a single bit above 32 (bit 40), a small value and
    // the minimum qint64 with only the sign bit set; each must come back unchanged.
    t.readright1 = -1;
    t.readright2 = qint64(1) << 40;
    t.writeright1 = 5;
    t.writeright2 = std::numeric_limits<qint64>::min();
    t.keywords = QStringLiteral("pump,flow");
    t.enabled = false;
    t.description = QStringLiteral("Flow");
    t.unitname = QStringLiteral("m3/h");
    t.protocolobjecttype = 9;
    // toption also needs more than 32 bits.
    t.toption = 0x1234567890LL;
    t.filtertype = InsideRange;
    t.refval1 = 1.5;
    t.refval2 = 9;
    t.equipment = QStringLiteral("P-101");
    t.measuredentity = QStringLiteral("flow");
    t.location = QStringLiteral("Hall 2");
    t.formula = QStringLiteral("a/10");
    return t;
}

// Checks the static column helpers; no connection is opened, so this test has no backend rows.
void tst_DbProject::columnNames()
{
    ProjectDatabase db(DB_SQLITE, QStringLiteral("cols"));
    // Called with (false, true), the channel list leaves out the id, starts at kanal_name and
    // names each column as a ":" placeholder after a space. Called with (true, false), the tag
    // list starts at tag_id and uses plain names.
    QVERIFY(ProjectDatabase::selectChannelColumnNames(false, true)
                .startsWith(QLatin1String(" :kanal_name, :mediatype_id,")));
    QVERIFY(ProjectDatabase::selectChannelColumnNames(false, true)
                .endsWith(QLatin1String(" :description")));
    QVERIFY(ProjectDatabase::selectTagColumnNames(true, false)
                .startsWith(QLatin1String(" tag_id, tagname,")));
    QVERIFY(ProjectDatabase::selectTagColumnNames(true, false).endsWith(QLatin1String(" formula")));
    // There are 31 tag columns, so indexes 0 to 30 map to names (30 is kanal_id) and 31, one past
    // the end, gives a null QString. The channel list ends at 21 and the alarm list at 18 in the
    // same way.
    QCOMPARE(ProjectDatabase::tagColumns().size(), 31);
    QCOMPARE(ProjectDatabase::tagColumns().at(8).type, QStringLiteral("text"));
    QCOMPARE(ProjectDatabase::tagColumns().at(15).type, QStringLiteral("bigint"));
    QCOMPARE(ProjectDatabase::indexToTaglistColumn(30), QStringLiteral("kanal_id"));
    QCOMPARE(ProjectDatabase::indexToTaglistColumn(31), QString());
    QCOMPARE(ProjectDatabase::indexToChannellistColumn(21), QStringLiteral("description"));
    QCOMPARE(ProjectDatabase::indexToChannellistColumn(22), QString());
    QCOMPARE(ProjectDatabase::indexToAlarmlistColumn(18), QStringLiteral("subscribers"));
    QCOMPARE(ProjectDatabase::indexToAlarmlistColumn(19), QString());
    // subscribersText writes the ids between braces with spaced commas. subscribersFromText keeps
    // only tokens that read as integers, so "x" drops out and 3 and 7 remain in order.
    QCOMPARE(ProjectDatabase::subscribersText({3, 7}), QStringLiteral("{ 3 , 7 }"));
    QCOMPARE(
        ProjectDatabase::subscribersFromText(QStringLiteral("{ 3 , x , 7 }")), QList<int>({3, 7}));
}

// Every field written by the editor comes back by the loaders.
void tst_DbProject::recordRoundTrip()
{
    ZD_DB_BACKEND(tdb);
    auto db = openProject(tdb.login());
    QVERIFY_SQL(*db, db->isOpened());

    pKanalDef_t channel = makeChannel(QStringLiteral("Line 1"));
    const int kanalId = db->insertChannel(&channel);
    // Ids start at 1 after the placeholders, as with a sequence: 0 is no id.
    QVERIFY_SQL(*db, kanalId >= 1);
    pKanalDef_t other = makeChannel(QStringLiteral("Line 2"));
    const int otherId = db->insertChannel(&other);
    // A second channel gives a distinct id for the per-channel list and delete checks below.
    QVERIFY(otherId != kanalId);

    pEtiketDef_t tag = makeTag(QStringLiteral("Flow"), kanalId);
    const int tagId = db->insertTag(&tag);
    QVERIFY_SQL(*db, tagId >= 1);
    pEtiketDef_t tag2 = makeTag(QStringLiteral("Level"), otherId);
    // "###" in a macro is replaced by the new tag's id, both in the struct passed in and in the
    // stored row, so a tag given id 12 would get "T12".
    tag2.macro = QStringLiteral("T###");
    const int tag2Id = db->insertTag(&tag2);
    QCOMPARE(tag2.macro, QStringLiteral("T%1").arg(tag2Id));

    pEtiketDef_t loaded;
    // loadTagInfo fills the struct from the row with that id and returns true when the row exists.
    QVERIFY(db->loadTagInfo(tagId, loaded));
    QCOMPARE(loaded.tag_id, tagId);
    QCOMPARE(loaded.tagname, tag.tagname);
    QCOMPARE(loaded.kanal_id, kanalId);
    QCOMPARE(loaded.polfreq, 500);
    QCOMPARE(loaded.deviceaddress, tag.deviceaddress);
    QCOMPARE(loaded.variableaddress, tag.variableaddress);
    QCOMPARE(loaded.variablesize, 8);
    QCOMPARE(loaded.variabletype, int(Float64));
    QCOMPARE(loaded.macro, tag.macro);
    QVERIFY(loaded.islogging);
    QCOMPARE(int(loaded.privilegelevel), 7);
    QCOMPARE(int(loaded.tagtype), 2);
    QCOMPARE(int(loaded.schedulerindex), 3);
    // 0.5 coming back means loggingfreq is kept as a fractional number, not rounded.
    QCOMPARE(loaded.loggingfreq, 0.5);
    QCOMPARE(loaded.loggingmethod, tag.loggingmethod);
    // Comparing with -1LL and with the source's bit-40 and minimum values catches any narrowing to
    // 32 bits or loss of the sign.
    QCOMPARE(loaded.readright1, -1LL);
    QCOMPARE(loaded.readright2, tag.readright2);
    QCOMPARE(loaded.writeright1, 5LL);
    QCOMPARE(loaded.writeright2, tag.writeright2);
    QCOMPARE(loaded.keywords, tag.keywords);
    QVERIFY(!loaded.enabled);
    QCOMPARE(loaded.description, tag.description);
    QCOMPARE(loaded.unitname, tag.unitname);
    QCOMPARE(int(loaded.protocolobjecttype), 9);
    QCOMPARE(loaded.toption, tag.toption);
    QCOMPARE(loaded.filtertype, int(InsideRange));
    QCOMPARE(loaded.refval1, 1.5);
    QCOMPARE(loaded.refval2, 9.0);
    QCOMPARE(loaded.equipment, tag.equipment);
    QCOMPARE(loaded.measuredentity, tag.measuredentity);
    QCOMPARE(loaded.location, tag.location);
    QCOMPARE(loaded.formula, tag.formula);
    // The filter is stored as an indented JSON document.
    QVERIFY(db->queryCustomCommand(
                  QStringLiteral("SELECT logfilteroptions FROM tags WHERE tag_id = %1").arg(tagId))
                .toString()
                .contains(QLatin1String("\n    \"filtertype\": 3")));
    QCOMPARE(db->queryCustomCommand(
                   QStringLiteral("SELECT macro FROM tags WHERE tag_id = %1").arg(tag2Id))
                 .toString(),
        QStringLiteral("T%1").arg(tag2Id));

    // kanalList hands back heap objects that the caller frees, here with qDeleteAll once the
    // fields are checked.
    const QList<pKanalDef_t *> channels = db->kanalList();
    QCOMPARE(channels.size(), 3); // with the placeholder channel -1
    const pKanalDef_t *c = nullptr;
    // The entry is looked up by id, so the test does not depend on the order of the list.
    for (const pKanalDef_t *each : channels) {
        if (each->kanal_id == kanalId)
            c = each;
    }
    QVERIFY(c);
    QCOMPARE(c->kanal_name, channel.kanal_name);
    QCOMPARE(c->protocoltype_id, 4);
    QCOMPARE(c->serverip, channel.serverip);
    QCOMPARE(c->serverport, 2404);
    QCOMPARE(c->station, QStringLiteral("North"));
    QVERIFY(!c->enabled);
    QCOMPARE(c->logicpropath, channel.logicpropath);
    QCOMPARE(c->description, channel.description);
    qDeleteAll(channels);

    // An argument of -1 gives every tag rather than only those of channel -1: the count covers
    // Flow, Level and the placeholder.
    const QList<pEtiketDef_t *> all = db->tagList(-1);
    QCOMPARE(all.size(), 3); // the placeholder tag -1 too
    qDeleteAll(all);
    // A real channel id filters to that channel's tags, here only Level.
    const QList<pEtiketDef_t *> ofOther = db->tagList(otherId);
    QCOMPARE(ofOther.size(), 1);
    QCOMPARE(ofOther.first()->tag_id, tag2Id);
    qDeleteAll(ofOther);

    pAlarmItem_t alarm;
    alarm.alarm_name = QStringLiteral("High flow");
    alarm.alarm_desc = QStringLiteral("Flow above limit");
    alarm.alarm_class = QStringLiteral("Process");
    alarm.enabled = true;
    alarm.tag_id = tagId;
    alarm.alarm_type = 2;
    alarm.comp_type = 1;
    alarm.limitVal = 12.5;
    alarm.limit_tag2_id = tag2Id;
    alarm.readright1 = -1;
    alarm.subscribers = {3, 7};
    // The subscriber list {3, 7} must come back in the same order, and the read right -1 must come
    // back whole.
    const int alarmId = db->insertAlarm(&alarm);
    QVERIFY_SQL(*db, alarmId >= 0);
    pAlarmItem_t la;
    QVERIFY(db->loadAlarmInfo(alarmId, la));
    QCOMPARE(la.alarm_name, alarm.alarm_name);
    QCOMPARE(la.alarm_class, alarm.alarm_class);
    QVERIFY(la.enabled);
    QCOMPARE(int(la.alarm_type), 2);
    QCOMPARE(la.limitVal, 12.5);
    QCOMPARE(la.limit_tag2_id, tag2Id);
    QCOMPARE(la.readright1, -1LL);
    QCOMPARE(la.subscribers, QList<int>({3, 7}));
    // alarmList filters by alarm class; a class with no alarms gives an empty list, which needs no
    // freeing.
    const QList<pAlarmItem_t *> ofClass = db->alarmList(QStringLiteral("Process"));
    QCOMPARE(ofClass.size(), 1);
    qDeleteAll(ofClass);
    QVERIFY(db->alarmList(QStringLiteral("None")).isEmpty());

    // Deleting a channel takes its tags with it: Level no longer loads, and the total falls from
    // three to two (Flow and the placeholder).
    QVERIFY(db->deleteChannel(otherId));
    QVERIFY(!db->loadTagInfo(tag2Id, loaded));
    QCOMPARE(db->totalTagCount(), 2);
}

// Each row gives the text placed in the placeholder tag's logfilteroptions column and the filter
// expected back; NaN in refval1 and a false refval2Set mean the value stays unset.
void tst_DbProject::logFilterOptions_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<int>("filtertype");
    QTest::addColumn<double>("refval1");
    QTest::addColumn<bool>("refval2Set");
    // A null string, plain text and a JSON array all leave NoFilter with NaN reference values.
    QTest::newRow("empty") << QString() << int(NoFilter) << qQNaN() << false;
    QTest::newRow("not json") << QStringLiteral("filter") << int(NoFilter) << qQNaN() << false;
    QTest::newRow("array") << QStringLiteral("[1, 2]") << int(NoFilter) << qQNaN() << false;
    // A full object sets all three: 2 is read as RiseLimited, 4.5 becomes refval1 and refval2
    // becomes a number.
    QTest::newRow("object") << QStringLiteral(
        "{\"filtertype\": 2, \"refval1\": 4.5, \"refval2\": 1}")
                            << int(RiseLimited) << 4.5 << true;
    // Without refval2, the filter and refval1 are taken and refval2 stays NaN.
    QTest::newRow("no refval2") << QStringLiteral("{\"filtertype\": 1, \"refval1\": 3}")
                                << int(FallLimited) << 3.0 << false;
}

// Text in the column that is not a filter object leaves the tag's filter alone.
void tst_DbProject::logFilterOptions()
{
    QFETCH(QString, json);
    QFETCH(int, filtertype);
    QFETCH(double, refval1);
    QFETCH(bool, refval2Set);
    DbFixture::TestDatabase tdb(DB_SQLITE);
    auto db = openProject(tdb.login());
    // A null json is written as an empty SQL string. Other texts are wrapped in single quotes as
    // given, which works because no row contains a quote.
    QVERIFY(
        db->executeQuery(QStringLiteral("UPDATE tags SET logfilteroptions = %1 WHERE tag_id = -1")
                             .arg(json.isNull() ? QStringLiteral("''")
                                                : QLatin1Char('\'') + json + QLatin1Char('\''))));
    pEtiketDef_t tag;
    // The placeholder tag -1 exists in every fresh project, so no tag has to be inserted first.
    QVERIFY(db->loadTagInfo(-1, tag));
    QCOMPARE(tag.filtertype, filtertype);
    // NaN never equals itself, so the unset case is checked with isnan instead of QCOMPARE.
    if (std::isnan(refval1))
        QVERIFY(std::isnan(tag.refval1));
    else
        QCOMPARE(tag.refval1, refval1);
    // Only whether refval2 holds a number is checked, not its value.
    QCOMPARE(!std::isnan(tag.refval2), refval2Set);
}

void tst_DbProject::loadIntoModels()
{
    ZD_DB_BACKEND(tdb);
    auto db = openProject(tdb.login());
    // A Modbus line: protocol 1 and listen port 502 replace makeChannel's values.
    pKanalDef_t modbus = makeChannel(QStringLiteral("Modbus"));
    modbus.protocoltype_id = 1;
    modbus.listenport = 502;
    const int kanalId = db->insertChannel(&modbus);
    // Five tags plus the placeholder tag make the total of 6 expected below.
    for (int i = 0; i < 5; ++i) {
        pEtiketDef_t t = makeTag(QStringLiteral("T%1").arg(i), kanalId);
        QVERIFY_SQL(*db, db->insertTag(&t) >= 0);
    }
    pAlarmItem_t a;
    a.alarm_name = QStringLiteral("A1");
    db->insertAlarm(&a);
    // The struct is reused, so A2 differs from A1 only by its name and the Safety class, and the
    // class filter counts 1 of 2.
    a.alarm_name = QStringLiteral("A2");
    a.alarm_class = QStringLiteral("Safety");
    db->insertAlarm(&a);

    // The model is filled from the database. The pointer from tagChannelItemModel is kept across
    // the reload below and read again after it.
    QVERIFY_SQL(*db, db->initTagChannelItemModel());
    TagChannelItemModel *model = db->tagChannelItemModel();
    QCOMPARE(model->getTotalTagCount(), 6);
    QCOMPARE(model->getTotalAlarmCount(), 2);
    QCOMPARE(model->getTotalAlarmCount(QStringLiteral("Safety")), 1);
    // The placeholder tag -1 answers with the text "-1", and the channel name is looked up by the
    // id that insertChannel returned.
    QCOMPARE(model->getTagNameWithID(-1), QStringLiteral("-1"));
    QCOMPARE(model->getChannelNameWithID(kanalId), QStringLiteral("Modbus"));
    QVERIFY(model->getTagIDWithName(QStringLiteral("T3")) > 0);
    // A reload replaces, it does not add.
    QVERIFY(db->initTagChannelItemModel());
    // The count is still 6 after the second load.
    QCOMPARE(model->getTotalTagCount(), 6);

    // A fresh project holds one user, the seeded admin.
    QVERIFY(db->initUserModel());
    QCOMPARE(db->userModel()->userCount(), 1);
}

void tst_DbProject::modifiedFlags()
{
    ZD_DB_BACKEND(tdb);
    auto db = openProject(tdb.login());
    pKanalDef_t c1 = makeChannel(QStringLiteral("C1"));
    pKanalDef_t c2 = makeChannel(QStringLiteral("C2"));
    const int id1 = db->insertChannel(&c1);
    const int id2 = db->insertChannel(&c2);
    pEtiketDef_t t = makeTag(QStringLiteral("T"), id2);
    const int tagId = db->insertTag(&t);
    // Inserts do not set the modified flags; only the single-column edits below do.
    QVERIFY(db->modifiedChannels().isEmpty());

    // queryCommand writes one value into one column, chosen by index, of the row with the given
    // id. Tag column 3 is polfreq, as the reload below shows.
    QVERIFY_SQL(*db, db->queryCommand(SQL_TABLE_CHANNELS, 1, id1, QStringLiteral("Renamed")));
    QVERIFY_SQL(*db, db->queryCommand(SQL_TABLE_TAGS, 3, tagId, 250));
    // Editing a channel flags that channel. Editing a tag reports the tag's channel, id2, through
    // channelsOfModifiedTags rather than the tag id.
    QCOMPARE(db->modifiedChannels(), QList<int>({id1}));
    QCOMPARE(db->channelsOfModifiedTags(), QList<int>({id2}));
    pEtiketDef_t loaded;
    QVERIFY(db->loadTagInfo(tagId, loaded));
    QCOMPARE(loaded.polfreq, 250);
    // Index 22 is one past the channel columns, so the edit fails. The warning naming the column
    // is marked as expected, and the test fails if that warning is not printed.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no column 22")));
    QVERIFY(!db->queryCommand(SQL_TABLE_CHANNELS, 22, id1, 1));

    // Clearing both sets of flags returns true and leaves both lists empty.
    QVERIFY(db->clearFlagModifiedChannels());
    QVERIFY(db->clearFlagModifiedTags());
    QVERIFY(db->modifiedChannels().isEmpty());
    QVERIFY(db->channelsOfModifiedTags().isEmpty());
}

void tst_DbProject::duplicates()
{
    ZD_DB_BACKEND(tdb);
    auto db = openProject(tdb.login());
    pKanalDef_t c = makeChannel(QStringLiteral("Line"));
    const int kanalId = db->insertChannel(&c);
    pEtiketDef_t pump = makeTag(QStringLiteral("Pump"), kanalId);
    const int pumpId = db->insertTag(&pump);

    // Each copy by id prefixes "copy_" to the source's name. When that name is taken, the prefix
    // is added again, so the second copy of Pump is copy_copy_Pump.
    const pEtiketDef_t copy1 = db->dublicateTag(pumpId);
    const pEtiketDef_t copy2 = db->dublicateTag(pumpId);
    QCOMPARE(copy1.tagname, QStringLiteral("copy_Pump"));
    QCOMPARE(copy2.tagname, QStringLiteral("copy_copy_Pump"));
    QVERIFY(copy2.tag_id > 0 && copy2.tag_id != copy1.tag_id);
    // An id with no row gives back a tag whose id is -111.
    QCOMPARE(db->dublicateTag(987654).tag_id, -111);

    // This overload takes the row of shifted.tag_id as its source and the new name from the
    // struct. It adds the struct's variableaddress to the source's: 40001 + 10 = 40011.
    pEtiketDef_t shifted;
    shifted.tag_id = pumpId;
    shifted.tagname = QStringLiteral("Pump2");
    shifted.variableaddress = QStringLiteral("10");
    const pEtiketDef_t moved = db->dublicateTag(shifted);
    QCOMPARE(moved.variableaddress, QStringLiteral("40011"));
    // The channel and macro come from the source row, not from the mostly empty struct.
    QCOMPARE(moved.kanal_id, kanalId);
    QCOMPARE(moved.macro, pump.macro);

    // dublicateChannel copies the channel under the prefixed name and copies its tags, each named
    // with the same prefix.
    const pKanalDef_t line2 = db->dublicateChannel(kanalId, QStringLiteral("B_"));
    QCOMPARE(line2.kanal_name, QStringLiteral("B_Line"));
    const QList<pEtiketDef_t *> tags = db->tagList(line2.kanal_id);
    // The line held Pump, copy_Pump, copy_copy_Pump and Pump2, so the copy has four tags.
    QCOMPARE(tags.size(), 4);
    QStringList names;
    for (const pEtiketDef_t *t : tags)
        names << t->tagname;
    qDeleteAll(tags);
    QVERIFY(names.contains(QStringLiteral("B_Pump")));

    pAlarmItem_t a;
    a.alarm_name = QStringLiteral("Hi");
    a.alarm_class = QStringLiteral("Proc");
    const int alarmId = db->insertAlarm(&a);
    // dublicateAlarm names its copy the way dublicateTag does. dublicateAlarmClass copies every
    // alarm of the class under the prefixed class and returns the new class name.
    QCOMPARE(db->dublicateAlarm(alarmId).alarm_name, QStringLiteral("copy_Hi"));
    QCOMPARE(db->dublicateAlarmClass(QStringLiteral("Proc"), QStringLiteral("X_")),
        QStringLiteral("X_Proc"));
    QVERIFY(db->checkIfAlarmClassNameExists(QStringLiteral("X_Proc")));
    // copy_Hi, made just before in class Proc, comes back in the new class as X_copy_Hi.
    QVERIFY(db->checkIfAlarmnameExists(QStringLiteral("X_copy_Hi")));
    // Deleting the class makes its name unknown again.
    QVERIFY(db->deleteAlarmClass(QStringLiteral("X_Proc")));
    QVERIFY(!db->checkIfAlarmClassNameExists(QStringLiteral("X_Proc")));
}

void tst_DbProject::subscriptions()
{
    ZD_DB_BACKEND(tdb);
    auto db = openProject(tdb.login());
    pAlarmItem_t a;
    a.alarm_name = QStringLiteral("Trip");
    a.subscribers = {3};
    // The alarm starts with user 3 subscribed.
    const int alarmId = db->insertAlarm(&a);
    // A new subscriber is appended to the list.
    QVERIFY(db->subscribeUserToAlarm(alarmId, 7));
    QVERIFY(db->subscribeUserToAlarm(alarmId, 3)); // moved to the end, not doubled
    pAlarmItem_t loaded;
    QVERIFY(db->loadAlarmInfo(alarmId, loaded));
    QCOMPARE(loaded.subscribers, QList<int>({7, 3}));
    // A subscription change sets the alarm's modified column to 1.
    QCOMPARE(db->queryCustomCommand(
                   QStringLiteral("SELECT modified FROM alarms WHERE alarm_id = %1").arg(alarmId))
                 .toInt(),
        1);

    // The model lists the alarms a user subscribes to. User 7 gets the one alarm; user 73 is not
    // subscribed, even though the stored list holds 7 and 3, and gets none.
    QVERIFY(db->initAlarmsOfUserModel(7));
    QCOMPARE(db->editorModel(ProjectDatabase::AlarmsOfUserModel)->rowCount(), 1);
    QVERIFY(db->initAlarmsOfUserModel(73));
    QCOMPARE(db->editorModel(ProjectDatabase::AlarmsOfUserModel)->rowCount(), 0);

    // Unsubscribing removes only that user, leaving {3}.
    QVERIFY(db->unsubscribeUserFromAlarm(alarmId, 7));
    QVERIFY(db->loadAlarmInfo(alarmId, loaded));
    QCOMPARE(loaded.subscribers, QList<int>({3}));
}

// Group rights join the user's own at login; the sign bits (groups 64 and
// 128) never count.
void tst_DbProject::effectiveRights()
{
    ZD_DB_BACKEND(tdb);
    auto db = openProject(tdb.login());
    // insertUser by name creates a user with the defaults checked after login: active, left pane
    // on and mail notifications off.
    QVERIFY(db->insertUser(QStringLiteral("op")));
    // Each group g gets rights bit g % 60 and rights2 g: 63 gives bit 3, 64 bit 4, 65 bit 5 and
    // 128 bit 8.
    for (int g : {63, 64, 65, 128}) {
        GroupInfo info;
        info.id = g;
        info.rights = qint64(1) << (g % 60);
        info.rights2 = g;
        QVERIFY_SQL(*db, db->updateGroup(info));
        QVERIFY_SQL(*db, db->addUserToGroup(QStringLiteral("op"), g));
    }
    UserData_t user;
    QVERIFY(db->getUser(QStringLiteral("op"), user));
    // Group n is bit n - 1 of groups for 1 to 64, and bit n - 65 of groups2 for 65 to 128. So 63
    // and 64 set bits 62 and 63 of groups, and 65 and 128 set bits 0 and 63 of groups2.
    QCOMPARE(user.groups, qint64((quint64(1) << 62) | (quint64(1) << 63)));
    QCOMPARE(user.groups2, qint64(1 | (quint64(1) << 63)));
    // Only groups 63 and 65 add rights: bits 3 and 5, and rights2 63 | 65 = 127. Groups 64 and 128
    // add nothing.
    QCOMPARE(user.rights, (qint64(1) << 3) | (qint64(1) << 5));
    QCOMPARE(user.rights2, qint64(63 | 65));
    QVERIFY(user.active);
    QVERIFY(user.leftpane);
    QVERIFY(!user.mailnotifications);

    // Group 64 lists op as its only member, and op belongs to four groups.
    QVERIFY(db->initGroupMembers(64));
    QCOMPARE(db->editorModel(ProjectDatabase::GroupMembersModel)->rowCount(), 1);
    QVERIFY(db->initUserMemberOfGroupsModel(QStringLiteral("op")));
    QCOMPARE(db->editorModel(ProjectDatabase::UserMemberOfGroupsModel)->rowCount(), 4);
    // After the removal, group 64 has no members, and both project users, admin and op, are
    // non-members.
    QVERIFY(db->removeUserFromGroup(QStringLiteral("op"), 64));
    QVERIFY(db->initGroupMembers(64));
    QCOMPARE(db->editorModel(ProjectDatabase::GroupMembersModel)->rowCount(), 0);
    QVERIFY(db->initGroupNonMembersModel(64));
    QCOMPARE(db->editorModel(ProjectDatabase::GroupNonMembersModel)->rowCount(), 2);

    // getUser returns false for a name that has no row.
    QVERIFY(!db->getUser(QStringLiteral("nobody"), user));
}

void tst_DbProject::usersAndGroups()
{
    ZD_DB_BACKEND(tdb);
    auto db = openProject(tdb.login());
    UserData_t u;
    // The given user_id 40 is kept, not replaced by a generated one.
    u.username = QStringLiteral("eng");
    u.user_id = 40;
    u.active = false;
    u.firstname = QStringLiteral("Ada");
    u.password = QStringLiteral("secret");
    u.mailnotifications = true;
    u.leftpane = false;
    u.rights2 = 12;
    QVERIFY_SQL(*db, db->insertUser(u, false));
    QVERIFY(db->checkUser(QStringLiteral("eng")));
    QVERIFY(!db->checkUser(QStringLiteral("nope")));

    UserData_t loaded;
    QVERIFY(db->getUser(QStringLiteral("eng"), loaded));
    QCOMPARE(loaded.user_id, 40);
    QVERIFY(!loaded.active);
    QVERIFY(loaded.mailnotifications);
    QVERIFY(!loaded.leftpane);
    QCOMPARE(loaded.rights2, 12LL);

    u.active = true;
    u.password = QStringLiteral("changed");
    u.lastname = QStringLiteral("Lovelace");
    QVERIFY_SQL(*db, db->updateUser(u, false));
    QVERIFY(db->getUser(QStringLiteral("eng"), loaded));
    QVERIFY(loaded.active);
    QCOMPARE(loaded.lastname, QStringLiteral("Lovelace"));
    // updateUser leaves the password alone: the stored hash still verifies "secret", and only
    // updateUserPwd writes "changed". Passwords are stored as hashes, so they are checked with
    // PasswordHash::verify rather than compared.
    QVERIFY(PasswordHash::verify(QStringLiteral("secret"), loaded.password).match);
    QVERIFY_SQL(*db, db->updateUserPwd(u));
    QVERIFY(db->getUser(QStringLiteral("eng"), loaded));
    QVERIFY(PasswordHash::verify(QStringLiteral("changed"), loaded.password).match);

    // Two users exist, admin and eng; groups and rights come seeded as 128 rows each.
    QVERIFY(db->initAuthedUserListModel());
    QCOMPARE(db->editorModel(ProjectDatabase::AuthedUserListModel)->rowCount(), 2);
    QVERIFY(db->initUserListModel());
    QCOMPARE(db->editorModel(ProjectDatabase::UserListModel)->rowCount(), 2);
    QVERIFY(db->initGroupsListModel());
    QCOMPARE(db->editorModel(ProjectDatabase::GroupsListModel)->rowCount(), 128);
    QVERIFY(db->initAccessRightsModel());
    QCOMPARE(db->editorModel(ProjectDatabase::AccessRightsModel)->rowCount(), 128);
    // This project has no taglist_detail_table, so loading that model fails with two warnings,
    // both marked as expected.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error with the sql")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("taglist_detail_table")));
    QVERIFY(!db->initDetailTagListModel());

    QCOMPARE(db->groupList().size(), 128);
    QCOMPARE(db->rightsList().size(), 128);
    // Seeded rights are named Right1 upward.
    QCOMPARE(db->rightsDataList().first().name, QStringLiteral("Right1"));

    // With admin deleted, getIdForAdmin answers 40, the id of eng, the only user left.
    const int adminId = db->getIdForAdmin();
    QVERIFY(adminId >= 0);
    QVERIFY(db->executeQuery(QStringLiteral("DELETE FROM users WHERE username = 'admin'")));
    QCOMPARE(db->getIdForAdmin(), 40);

    // removeAllUserData empties the group list; afterwards each list shows only the one row
    // inserted.
    QVERIFY(db->removeAllUserData());
    QVERIFY(db->groupList().isEmpty());
    QVERIFY_SQL(*db, db->insertGroup({5, QStringLiteral("Night shift"), 3, 4}));
    QVERIFY_SQL(*db, db->insertRight({9, QStringLiteral("Open valves")}));
    QCOMPARE(db->groupList().first().name, QStringLiteral("Night shift"));
    QCOMPARE(db->rightsList(), QStringList(QStringLiteral("Open valves")));
}

// Names, passwords and texts with quotes are stored as given, never executed.
void tst_DbProject::quotesAreData()
{
    ZD_DB_BACKEND(tdb);
    auto db = openProject(tdb.login());
    // The text closes a quote and appends a second statement. If it ran as SQL, the users table
    // would be dropped, and the final count would show it.
    const QString evil = QStringLiteral("x'); DROP TABLE users; --");
    UserData_t u;
    u.username = QStringLiteral("O'Brien");
    u.password = evil;
    u.firstname = QStringLiteral("Pat'");
    // The name, password and first name each carry a quote.
    QVERIFY_SQL(*db, db->insertUser(u, true));
    QVERIFY(db->checkUser(QStringLiteral("O'Brien")));
    UserData_t loaded;
    QVERIFY(db->getUser(QStringLiteral("O'Brien"), loaded));
    // The stored hash verifies against the text, so the password was hashed exactly as given.
    QVERIFY(PasswordHash::verify(evil, loaded.password).match);
    QCOMPARE(loaded.firstname, QStringLiteral("Pat'"));
    // The same text is also accepted as a user name.
    QVERIFY(db->insertUser(evil));
    QVERIFY(db->checkUser(evil));
    // Joining a group by a quoted name finds the user: the model lists one group.
    QVERIFY(db->addUserToGroup(QStringLiteral("O'Brien"), 2));
    QVERIFY(db->initUserMemberOfGroupsModel(QStringLiteral("O'Brien")));
    QCOMPARE(db->editorModel(ProjectDatabase::UserMemberOfGroupsModel)->rowCount(), 1);
    // A stored hash written back (a copied row) stays the same hash.
    QVERIFY(db->updateUserPwd(loaded));
    UserData_t again;
    QVERIFY(db->getUser(QStringLiteral("O'Brien"), again));
    QCOMPARE(again.password, loaded.password);
    QVERIFY(db->checkIfRelationExists(QStringLiteral("users")));

    // A tag with a quote in its name, on the placeholder channel -1.
    pEtiketDef_t tag = makeTag(QStringLiteral("it's"), -1);
    QVERIFY_SQL(*db, db->insertTag(&tag) >= 0);
    QVERIFY(db->checkIfTagnameExists(QStringLiteral("it's")));
    // Tag column 21 is description, as the reload shows; the text is stored exactly.
    QVERIFY(db->queryCommand(SQL_TABLE_TAGS, 21, tag.tag_id, evil));
    pEtiketDef_t t;
    QVERIFY(db->loadTagInfo(tag.tag_id, t));
    QCOMPARE(t.description, evil);
    // A class text with a quote and an always-true condition matches no alarm, because it is
    // compared as a value.
    const QList<pAlarmItem_t *> none = db->alarmList(QStringLiteral("' OR 1=1 --"));
    QVERIFY(none.isEmpty());
    // There are three users (admin, O'Brien and the one named by the text), and the table still
    // exists.
    QCOMPARE(db->queryCustomCommand(QStringLiteral("SELECT count(*) FROM users")).toInt(), 3);
}

// Runs the private slots as tests without a GUI application; the moc include supplies the
// meta-object for a Q_OBJECT class defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_DbProject)
#include "tst_dbproject.moc"
