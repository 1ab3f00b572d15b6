/*
 * Tests the driver side of the shared-memory link against a server-side SharedMemoryAccessor in
 * the same process, and also the driver's argument and ini parsing. init creates fresh segments
 * with three tag records (10 Float32, 11 Int16, 12 UInt16) and attaches a DriverLink to them, and
 * cleanup deletes both, so every test starts from empty segments. Values flow from the driver into
 * records through deliverValue and setCommFail. Commands flow from server slots through
 * pollCommands to a handler or back into the record. Historical entries flow from placeHistorical
 * to the server's logTagData signal.
 */
#include "drivers/link/driverconfig.h"
#include "drivers/link/driverlink.h"
#include "live/shm/sharedmemoryaccessor.h"
#include "live/shm/shmlayout.h"
#include "live/shm/valuecodec.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

// The server side (SharedMemoryAccessor) and the driver side (DriverLink)
// meet in real segments under a private TMPDIR.
class tst_DriverLink : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void deliverStampsAndFlags();
    void commFailFollowsDevice();
    void manyValuesUnderOneLock();
    void commandsForOwnTagsOnly();
    void commandsWithoutHandlerAreDelivered();
    void commandPollRunsByItself();
    void placeCommandWhenFull();
    void historicalReachesServer();
    void runsOnWithoutSegments();
    void arguments_data();
    void arguments();
    void iniAsTheManagerWritesIt();
    void iniInPlainText();
    void iniErrors();

private:
    static pEtiketDef_t tag(int id, int type);
    pEtiketItem_t record(int id);

    QTemporaryDir m_tmp;
    SharedMemoryAccessor *m_server = nullptr;
    DriverLink *m_link = nullptr;
};

void tst_DriverLink::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    // DriverLink finds the segments through TMPDIR, so pointing it at this test's directory keeps
    // both sides together; runsOnWithoutSegments changes it to make attach fail.
    qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
    // QSignalSpy can only record arguments whose types are registered, and historicalReachesServer
    // reads TagLog values out of the spy.
    qRegisterMetaType<TagLog>("TagLog");
    qRegisterMetaType<DebugType>("DebugType");
}

void tst_DriverLink::init()
{
    // The server must create the segments before the link attaches, because attach only joins
    // segments that already exist.
    m_server = new SharedMemoryAccessor;
    QVERIFY(m_server->createSegments(m_tmp.path()));
    // Tag 12 is left undelivered by most tests, so its record stays not valid, which several
    // checks rely on.
    m_server->initTagRecords({tag(10, Float32), tag(11, Int16), tag(12, UInt16)});
    m_link = new DriverLink;
    m_link->attach();
    // If any segment failed to attach, every later check would test a detached link, so the test
    // stops here.
    QVERIFY(m_link->isTagDataAttached() && m_link->isCommandAttached()
        && m_link->isHistoricalAttached());
}

void tst_DriverLink::cleanup()
{
    // The link is deleted first, while the segments it is attached to still exist.
    delete m_link;
    delete m_server;
}

// Only the id and the type are set; every other field keeps its default.
pEtiketDef_t tst_DriverLink::tag(int id, int type)
{
    pEtiketDef_t t;
    t.tag_id = id;
    t.variabletype = type;
    return t;
}

pEtiketItem_t tst_DriverLink::record(int id)
{
    pEtiketItem_t item;
    // qFatal ends the whole run instead of returning an unfilled item, so only ids the server
    // defined may be passed.
    if (!m_server->readTagRecord(id, &item))
        qFatal("no record %d", id);
    return item;
}

void tst_DriverLink::deliverStampsAndFlags()
{
    // Timestamps have a resolution of seconds, so the record's stamp must fall between this value
    // and the time read after the delivery.
    const uint before = uint(QDateTime::currentSecsSinceEpoch());
    QVERIFY(m_link->deliverValue(10, 3.5));
    pEtiketItem_t r = record(10);
    // typeFlags holds the record's type together with the valid flag, and the counter rises by one
    // for each accepted change.
    QCOMPARE(r.typeFlags, uint32_t(Float32) | TagFlagValid);
    QCOMPARE(r.counter, 1);
    QVERIFY(r.timestamp >= before && r.timestamp <= uint(QDateTime::currentSecsSinceEpoch()));
    QCOMPARE(ValueCodec::decode(r.value, Float32).toFloat(), 3.5f);

    // The record's type decides the encoding, not the value's own type.
    QVERIFY(m_link->deliverValue(11, 3.7));
    // 3.7 stored in an Int16 record reads back as 4, so the conversion rounds rather than
    // truncates.
    QCOMPARE(ValueCodec::decode(record(11).value, Int16).toInt(), 4);

    // A value that does not fit leaves the record untouched.
    QVERIFY(!m_link->deliverValue(11, 70000));
    QCOMPARE(record(11).counter, 1);
    // Ids outside the record table are refused, and recordType reports such ids as -1.
    QVERIFY(!m_link->deliverValue(64000, 1));
    QVERIFY(!m_link->deliverValue(-1, 1));
    QCOMPARE(m_link->recordType(10), int(Float32));
    QCOMPARE(m_link->recordType(64000), -1);
}

void tst_DriverLink::commFailFollowsDevice()
{
    QVERIFY(m_link->deliverValue(10, 1.0));
    QVERIFY(m_link->setCommFail(10, true));
    pEtiketItem_t r = record(10);
    QVERIFY(r.isCommFail() && r.isValid());
    QCOMPARE(r.counter, 2); // the change is counted, so the server sees it
    QVERIFY(m_link->setCommFail(10, true));
    // Setting the same status again still returns true but counts nothing, so the counter stays at
    // 2.
    QCOMPARE(record(10).counter, 2);

    // Counter trace: the first delivery gives 1, comm fail gives 2, this delivery gives 3, and the
    // FromDevice delivery gives 4. Only the FromDevice delivery clears comm fail.
    QVERIFY(m_link->deliverValue(10, 2.0)); // not from the device: status kept
    QVERIFY(record(10).isCommFail());
    QVERIFY(m_link->deliverValue(10, 3.0, DriverLink::Source::FromDevice));
    r = record(10);
    QVERIFY(!r.isCommFail());
    QCOMPARE(r.counter, 4);

    // Comm fail is set on the record but does not make it valid.
    QVERIFY(m_link->setCommFail(12, true)); // never delivered: stays not valid
    QVERIFY(!record(12).isValid());
}

void tst_DriverLink::manyValuesUnderOneLock()
{
    // What drivers with many values per read (MqttLink) use: the single calls'
    // rules, applied to each value in order.
    QVERIFY(m_link->setCommFail(QVector<int> {10, 11}, true));
    QVERIFY(record(10).isCommFail() && record(11).isCommFail());
    QVector<bool> delivered;
    // Each pair is judged alone, in order. The pair 11←70000 does not fit and tag 64000 is
    // unknown, so delivered reads true,false,true,true,false, yet the call as a whole returns
    // true. Tag 10 counts comm fail plus two values (3), and tag 11 counts comm fail plus -3 (2).
    // FromDevice clears comm fail on both tags.
    QVERIFY(m_link->deliverValues({{10, 1.5}, {11, 70000}, {11, -3}, {10, 2.5}, {64000, 1}},
        DriverLink::Source::FromDevice, &delivered));
    QCOMPARE(delivered, QVector<bool>({true, false, true, true, false}));
    pEtiketItem_t r = record(10);
    QCOMPARE(ValueCodec::decode(r.value, Float32).toFloat(), 2.5f);
    QCOMPARE(r.counter, 3); // comm fail, then two values
    QVERIFY(r.isValid() && !r.isCommFail());
    r = record(11);
    QCOMPARE(ValueCodec::decode(r.value, Int16).toInt(), -3);
    QCOMPARE(r.counter, 2); // the value that did not fit left no trace
    QVERIFY(!r.isCommFail());

    QVector<pEtiketItem_t> items;
    // One item is returned for each id, in the order asked; the unknown id 70000 comes back with
    // tagId -1.
    QVERIFY(m_link->readRecords({11, 70000, 10}, &items));
    QCOMPARE(items.size(), 3);
    QCOMPARE(items.at(0).counter, 2);
    QCOMPARE(items.at(1).tagId, -1);
    QCOMPARE(items.at(2).counter, 3);

    // Unchanged status is not counted again.
    QVERIFY(m_link->setCommFail(QVector<int> {10, 12, -5}, false));
    QCOMPARE(record(10).counter, 3);
    QVERIFY(!record(12).isValid());
}

void tst_DriverLink::commandsForOwnTagsOnly()
{
    QList<DriverCommand> received;
    // Only commands for tags in this set are handed over; the others stay in their slots for their
    // owner.
    m_link->setOwnTags({10});
    m_link->setCommandHandler([&received](const DriverCommand &c) { received << c; });
    unsigned char v[8] = {};
    QVERIFY(ValueCodec::encode(7.25, Float32, v));
    // The server fills slots in order, so this command takes slot 0 and the next one takes slot 1.
    QVERIFY(m_server->writeCommand(11, Int16, v, 8)); // another driver's
    QVERIFY(m_server->writeCommand(10, Float32 | TagFlagValid, v, 8));
    m_link->pollCommands();

    QCOMPARE(received.size(), 1);
    QCOMPARE(received.at(0).tagId, 10);
    QCOMPARE(received.at(0).slot, 1);
    QCOMPARE(received.at(0).typeWord, uint32_t(Float32) | TagFlagValid);
    QCOMPARE(ValueCodec::decode(received.at(0).value.data(), Float32).toFloat(), 7.25f);

    // Slot 1 is free again, slot 0 still waits for its owner.
    QVERIFY(m_server->writeCommand(12, UInt16, v, 8));
    m_link->setOwnTags({11, 12});
    received.clear();
    m_link->pollCommands();
    QCOMPARE(received.size(), 2);
    QCOMPARE(received.at(0).slot, 0);
    QCOMPARE(received.at(1).slot, 1);
    QCOMPARE(received.at(1).tagId, 12);
    // A second poll finds nothing, because consumed slots are freed and never handed over twice.
    m_link->pollCommands();
    QCOMPARE(received.size(), 2);
}

void tst_DriverLink::commandsWithoutHandlerAreDelivered()
{
    // With no handler set, pollCommands writes each own command's value into the tag's record and
    // marks it valid.
    m_link->setOwnTags({10, 11});
    unsigned char f[8] = {};
    QVERIFY(ValueCodec::encode(-1.5, Float32, f));
    QVERIFY(m_server->writeCommand(10, Float32, f, 8));
    // A command encoded by another type is converted to the record's type.
    unsigned char d[8] = {};
    // 42.0 is encoded as Float64, yet record 11 is Int16; the value is converted on the way, so it
    // decodes as 42.
    QVERIFY(ValueCodec::encode(42.0, Float64, d));
    QVERIFY(m_server->writeCommand(11, Float64, d, 8));
    m_link->pollCommands();
    QCOMPARE(ValueCodec::decode(record(10).value, Float32).toFloat(), -1.5f);
    QVERIFY(record(10).isValid());
    QCOMPARE(ValueCodec::decode(record(11).value, Int16).toInt(), 42);
}

void tst_DriverLink::commandPollRunsByItself()
{
    int received = 0;
    m_link->setOwnTags({12});
    m_link->setCommandHandler([&received](const DriverCommand &) { ++received; });
    // No pollCommands call follows; QTRY_COMPARE spins the event loop while it waits, and three
    // rounds show that polling keeps going after each command.
    m_link->startCommandPolling();
    const quint16 v = 5;
    for (int i = 0; i < 3; ++i) {
        QVERIFY(m_server->writeCommand(12, UInt16, &v, 2));
        QTRY_COMPARE_WITH_TIMEOUT(received, i + 1, 10000);
    }
    m_link->stopCommandPolling();
}

void tst_DriverLink::placeCommandWhenFull()
{
    const unsigned char nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // A value longer than 8 bytes is still placed, with this warning, and cut to its first 8
    // bytes.
    QTest::ignoreMessage(QtWarningMsg, "MACROO ERROR ...  if ( len > 8 )  11");
    QVERIFY(m_link->placeCommand(11, Int64, nine, 9));
    // Together with the first command this fills all Shm::NumberOfCommands slots, so the next call
    // fails with the buffer-full warning.
    for (int i = 1; i < Shm::NumberOfCommands; ++i)
        QVERIFY(m_link->placeCommand(12, UInt16, nine, 2));
    QTest::ignoreMessage(
        QtWarningMsg, "\n!!!!!!!!!  COMMAND BUFFER FULL !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
    QVERIFY(!m_link->placeCommand(12, UInt16, nine, 2));

    // The owner still finds every command, the first one cut to 8 bytes.
    QList<DriverCommand> received;
    // A second link on the same segments acts as the owner of tag 11; the commands for tag 12 stay
    // in their slots.
    DriverLink owner;
    owner.attach();
    owner.setOwnTags({11});
    owner.setCommandHandler([&received](const DriverCommand &c) { received << c; });
    owner.pollCommands();
    QCOMPARE(received.size(), 1);
    QCOMPARE(std::memcmp(received.at(0).value.data(), nine, 8), 0);
}

void tst_DriverLink::historicalReachesServer()
{
    // Historical entries reach the server later as logTagData signals, so the count is awaited
    // with QTRY rather than checked at once.
    QSignalSpy logs(m_server, &SharedMemoryAccessor::logTagData);
    QVERIFY(m_link->placeHistorical(10, Float32, 8.5, 1700000000500));
    QVERIFY(m_link->placeHistorical(11, Int16, -3, 1700000001500));
    // 1e9 does not fit an Int16, so nothing is placed and only two signals ever arrive.
    QVERIFY(!m_link->placeHistorical(11, Int16, 1e9, 0)); // does not fit
    QTRY_COMPARE_WITH_TIMEOUT(logs.count(), 2, 10000);
    QCOMPARE(logs.at(0).at(0).value<TagLog>().value, 8.5);
    // The log time is passed through as given, in milliseconds.
    QCOMPARE(logs.at(1).at(0).value<TagLog>().logtime, 1700000001500);
    QCOMPARE(logs.at(1).at(0).value<TagLog>().tagId, 11);
}

void tst_DriverLink::runsOnWithoutSegments()
{
    QTemporaryDir elsewhere;
    // An empty directory has no segments, so all three attaches fail with the warnings expected
    // below.
    qputenv("TMPDIR", QFile::encodeName(elsewhere.path()));
    DriverLink lonely;
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("^sharedMemory->attach failed ")));
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("^sharedCmdBuffer->attach failed ")));
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("^sharedHistoricalBuffer->attach failed ")));
    lonely.attach();
    // TMPDIR is restored right after attach, so later tests' links find the real segments again.
    qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
    QVERIFY(!lonely.isTagDataAttached());
    // Without segments every call returns false or does nothing, with no crash.
    QVERIFY(!lonely.deliverValue(10, 1));
    QVERIFY(!lonely.setCommFail(10, true));
    QVERIFY(!lonely.placeCommand(10, Int16, "ab", 2));
    QVERIFY(!lonely.placeHistorical(10, Int16, 1, 0));
    lonely.setOwnTags({10});
    lonely.pollCommands();
}

void tst_DriverLink::arguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("ok");
    // For example, "channelId=7" is split at the first '=' and compared with the parsed channelId
    // as text.
    QTest::addColumn<QString>("check"); // field=value of the parsed result

    QTest::newRow("plain") << QStringList {"/p/tmp/PLC 1.ini", "7"} << true << "channelId=7";
    QTest::newRow("sqlite") << QStringList {"a.ini", "3", "-databaselite", "/p/db.sqlite"} << true
                            << "databaseLite=/p/db.sqlite";
    // "p w" is one argument, so a password that contains a space is kept whole.
    QTest::newRow("postgres") << QStringList {"a.ini", "65535", "-user", "u", "-password", "p w",
        "-server", "h", "-database", "proj", "-port", "5432", "-appport", "3344"}
                              << true << "appPort=3344";
    QTest::newRow("oracle") << QStringList {"a.ini", "1", "-tnsname", "XE", "-port", "1521"} << true
                            << "tnsName=XE";
    QTest::newRow("no channel id") << QStringList {"a.ini"} << false << "";
    QTest::newRow("channel id not a number") << QStringList {"a.ini", "x"} << false << "";
    QTest::newRow("option without value") << QStringList {"a.ini", "1", "-user"} << false << "";
    QTest::newRow("unknown option") << QStringList {"a.ini", "1", "-usr", "u"} << false << "";
    // 70000 does not fit a 16-bit port, so parsing fails.
    QTest::newRow("bad port") << QStringList {"a.ini", "1", "-port", "70000"} << false << "";
}

void tst_DriverLink::arguments()
{
    QFETCH(QStringList, args);
    QFETCH(bool, ok);
    QFETCH(QString, check);
    DriverArguments a;
    QString error;
    QCOMPARE(a.parse(args, &error), ok);
    // The error text is filled exactly when parsing fails and is left empty on success.
    QCOMPARE(error.isEmpty(), ok);
    if (!ok)
        return;
    QCOMPARE(a.iniPath, args.at(0));
    const QString field = check.section(QLatin1Char('='), 0, 0);
    const QString value = check.section(QLatin1Char('='), 1);
    const QHash<QString, QString> fields
        = {{"channelId", QString::number(a.channelId)}, {"databaseLite", a.databaseLite},
            {"appPort", QString::number(a.appPort)}, {"tnsName", a.tnsName}};
    QCOMPARE(fields.value(field), value);
    if (args.contains(QStringLiteral("-password")))
        QCOMPARE(a.password, QStringLiteral("p w"));
}

void tst_DriverLink::iniAsTheManagerWritesIt()
{
    // A comma in the file name and in the channel name checks that QSettings quoting survives a
    // load.
    const QString path = m_tmp.filePath(QStringLiteral("PLC, north.ini"));
    {
        QSettings s(path, QSettings::IniFormat);
        s.beginGroup(QStringLiteral("Kanal"));
        s.setValue(QStringLiteral("Name"), QStringLiteral("PLC, north"));
        s.setValue(QStringLiteral("ServerIP"), QStringLiteral("10.0.0.5"));
        s.setValue(QStringLiteral("ServerPORT"), 502u);
        s.setValue(QStringLiteral("ResponseTimeout"), 6000u);
        s.setValue(QStringLiteral("ProtokolType"), 0);
        s.setValue(QStringLiteral("GroupID"), -1);
        s.endGroup();
        s.beginGroup(QStringLiteral("PollItem"));
        // Eleven items produce groups "10" and "11", which text order would sort between "1" and
        // "2".
        for (int i = 1; i <= 11; ++i) {
            s.beginGroup(QString::number(i));
            s.setValue(QStringLiteral("EtiketId"), 100 + i);
            s.setValue(QStringLiteral("PollFrequency"), 250);
            s.setValue(QStringLiteral("DeviceAddress"), QStringLiteral("3"));
            s.setValue(QStringLiteral("VariableAddress"), QStringLiteral("40001"));
            s.setValue(QStringLiteral("VariableType"), uint(Float32WordSwap));
            s.setValue(QStringLiteral("KanalName"), QStringLiteral("PLC, north"));
            s.setValue(QStringLiteral("Formula"), QStringLiteral("a*2"));
            s.endGroup();
        }
        s.beginGroup(QStringLiteral("12"));
        // A non-numeric EtiketId skips only this item and adds one warning; load still succeeds
        // with 11 items.
        s.setValue(QStringLiteral("EtiketId"), QStringLiteral("none"));
        s.endGroup();
        s.endGroup();
    }
    DriverConfig config;
    QString error;
    QStringList warnings;
    QVERIFY2(config.load(path, &error, &warnings), qPrintable(error));
    QCOMPARE(config.channel.name, QStringLiteral("PLC, north"));
    QCOMPARE(config.channel.serverIp, QStringLiteral("10.0.0.5"));
    QCOMPARE(config.channel.serverPort, 502u);
    QCOMPARE(config.channel.responseTimeout, 6000u);
    QCOMPARE(config.channel.groupId, -1);
    QCOMPARE(config.items.size(), 11);
    // Groups are sorted as numbers (1..9, 10, 11), so index 9 is group "10".
    QCOMPARE(config.items.at(9).group, QStringLiteral("10")); // numeric, not text order
    QCOMPARE(config.items.at(9).tagId, 110);
    QCOMPARE(config.items.at(0).variableType, uint(Float32WordSwap));
    QCOMPARE(config.items.at(0).pollFrequency, 250);
    QCOMPARE(config.items.at(0).deviceAddress, QStringLiteral("3"));
    QCOMPARE(config.items.at(0).channelName, QStringLiteral("PLC, north"));
    QCOMPARE(config.items.at(0).formula, QStringLiteral("a*2"));
    QCOMPARE(warnings.size(), 1);
    QVERIFY(warnings.at(0).contains(QLatin1String("PollItem 12")));
}

void tst_DriverLink::iniInPlainText()
{
    // The ini as a file: quoted texts with escapes, subgroups as "N\\key".
    const QString path = m_tmp.filePath(QStringLiteral("plain.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Raw ini text with quoted, escaped values and "N\key" subgroup keys. ConnectionTimeout is set
    // to the largest 32-bit unsigned value, which must load without overflow.
    file.write("[Kanal]\n"
               "Name=\"Kessel \\\"2\\\", s\\xfc\\x64\"\n"
               "ConnectionTimeout=4294967295\n"
               "ServerIP=\"::1\"\n"
               "ServerPORT=1502\n"
               "GroupID=-1\n"
               "\n[PollItem]\n"
               "1\\EtiketId=5\n"
               "1\\PollFrequency=250\n"
               "1\\DeviceAddress=\"3\"\n"
               "1\\VariableAddress=\"40001\"\n"
               "1\\VariableType=14\n"
               "2\\EtiketId=6\n"
               "10\\EtiketId=7\n");
    file.close();
    DriverConfig config;
    QString error;
    QVERIFY2(config.load(path, &error), qPrintable(error));
    QCOMPARE(config.channel.name, QStringLiteral("Kessel \"2\", s\u00fc\u0064"));
    QCOMPARE(config.channel.serverIp, QStringLiteral("::1"));
    QCOMPARE(config.channel.serverPort, 1502u);
    QCOMPARE(config.channel.connectionTimeout, 4294967295u);
    // The groups 1, 2 and 10 give three items, with group 10 last.
    QCOMPARE(config.items.size(), 3);
    QCOMPARE(config.items.at(0).tagId, 5);
    QCOMPARE(config.items.at(0).variableType, uint(Float32WordSwap));
    QCOMPARE(config.items.at(0).deviceAddress, QStringLiteral("3"));
    QCOMPARE(config.items.at(2).tagId, 7);
}

void tst_DriverLink::iniErrors()
{
    DriverConfig config;
    QString error;
    // A file that does not exist fails with an error that mentions "cannot read".
    QVERIFY(!config.load(m_tmp.filePath(QStringLiteral("missing.ini")), &error));
    QVERIFY(error.contains(QLatin1String("cannot read")));

    const QString noKanal = m_tmp.filePath(QStringLiteral("nokanal.ini"));
    {
        QSettings s(noKanal, QSettings::IniFormat);
        // The slashes in the key create only PollItem/1; the file has no [Kanal] group, so load
        // must fail and name it.
        s.setValue(QStringLiteral("PollItem/1/EtiketId"), 1);
    }
    QVERIFY(!config.load(noKanal, &error));
    QVERIFY(error.contains(QLatin1String("[Kanal]")));
}

// The QTEST_GUILESS_MAIN macro runs the tests under a QCoreApplication, which gives the event loop
// that QTRY and QSignalSpy need.
QTEST_GUILESS_MAIN(tst_DriverLink)
#include "tst_driverlink.moc"
