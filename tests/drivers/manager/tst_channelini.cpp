/*
 * Tests the driver manager's per-channel ini files, channel-name sanitising, content fingerprints,
 * protocol-to-executable lookup and driver command lines. Most cases build a channel and tags with
 * the helpers below, write them through DriverManager with write(), and read the result back with
 * QSettings. QtTest calls init before each test function, so every function gets a new, empty
 * temporary directory.
 */
#include "drivers/manager/channelini.h"
#include "drivers/manager/drivermanager.h"
#include "drivers/manager/driverprograms.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Sets only name, id and protocol; all other channel fields keep their pKanalDef_t defaults, which
// some checks rely on.
pKanalDef_t channel(const QString &name, int id, int protocol)
{
    pKanalDef_t k;
    k.kanal_name = name;
    k.kanal_id = id;
    k.protocoltype_id = protocol;
    return k;
}

// Every field is derived from the id so that expected values can be traced. For id 13 the tag has
// poll frequency 113, device "dev13", variable address "4013", equipment "pump 13", macro "return
// 13;" and formula "a*13".
pEtiketDef_t tag(int id, const QString &channelName)
{
    pEtiketDef_t t;
    t.tag_id = id;
    t.KanalName = channelName;
    t.polfreq = 100 + id;
    t.deviceaddress = QStringLiteral("dev%1").arg(id);
    t.variableaddress = QStringLiteral("40%1").arg(id);
    t.variablesize = 2;
    t.variabletype = Float32;
    t.protocolobjecttype = 9;
    t.tagtype = 3;
    t.equipment = QStringLiteral("pump %1").arg(id);
    t.macro = QStringLiteral("return %1;").arg(id);
    t.formula = QStringLiteral("a*%1").arg(id);
    return t;
}

} // namespace

class tst_ChannelIni : public QObject {
    Q_OBJECT
private slots:
    void init();
    void channelWithTags();
    void protocolKeys_data();
    void protocolKeys();
    void channelWithoutTagsAndOldFile();
    void firstChannelOfANameWins();
    void fileNameStaysInsideTheDirectory_data();
    void fileNameStaysInsideTheDirectory();
    void fingerprintFollowsContents();
    void textsReadBackUnchanged_data();
    void textsReadBackUnchanged();
    void executables_data();
    void executables();
    void arguments_data();
    void arguments();

private:
    QString write(const pKanalDef_t &k, const QList<pEtiketDef_t> &tags);
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_ChannelIni::init()
{
    // Replacing the pointer destroys the previous directory together with its files.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Writes through the manager, as a start does.
QString tst_ChannelIni::write(const pKanalDef_t &k, const QList<pEtiketDef_t> &tags)
{
    // Each call uses a new manager holding only this channel. The ini directory is "tmp/" under
    // the test directory. An empty string is returned when generation fails, so callers can check
    // the path.
    DriverManager m;
    m.setIniDirectory(m_dir->filePath(QStringLiteral("tmp/")));
    m.setChannelList({k});
    m.setTagList(tags);
    if (!m.generateChannelIni(k.kanal_name))
        return QString();
    return m.iniPath(k.kanal_name);
}

void tst_ChannelIni::channelWithTags()
{
    pKanalDef_t k = channel(QStringLiteral("Line 1"), 4, 0);
    k.mediatype_id = 2;
    k.sockettype_id = 1;
    k.serverip = QStringLiteral("10.0.0.7");
    k.serverport = 502;
    k.listenport = 1502;
    k.filterip = QStringLiteral("10.0.0.0");
    k.comport = 3;
    k.baudrate = 9600;
    k.databit = 7;
    k.stopbit = 2;
    k.paritytype_id = 1;
    k.responseto = 1500;
    k.connectionto = 2500;
    k.frameto = 500;
    k.groupid = 6;
    // Tags of another channel, and one whose channel name differs only in
    // case, are not this channel's.
    const QList<pEtiketDef_t> tags {tag(10, k.kanal_name), tag(11, QStringLiteral("Other")),
        tag(12, QStringLiteral("line 1")), tag(13, k.kanal_name)};
    // Only tags 10 and 13 match, because the name match is case-sensitive. They become PollItem/1
    // and PollItem/2 in list order, so PollItem/2 holds tag 13.
    const QString path = write(k, tags);
    QVERIFY(!path.isEmpty());
    QVERIFY(path.startsWith(m_dir->filePath(QStringLiteral("tmp/"))));
    QVERIFY(path.endsWith(QStringLiteral("/Line 1.ini")));

    QSettings ini(path, QSettings::IniFormat);
    // The key count is compared as well, so the Kanal group must hold exactly these keys and
    // nothing else. Values are compared as strings, which makes a number stored as text match.
    const QVariantMap kanal {
        {"Name", "Line 1"},
        {"Baudrate", 9600},
        {"Comport", 3},
        {"ConnectionTimeout", 2500},
        {"Databit", 7},
        {"FilterIP", "10.0.0.0"},
        {"FrameTimeout", 500},
        {"ListenPORT", 1502},
        {"MediaType", 2},
        {"Paritybit", 1},
        {"ResponseTimeout", 1500},
        {"ServerIP", "10.0.0.7"},
        {"ServerPORT", 502},
        {"SocketType", 1},
        {"Stopbit", 2},
        {"ProtokolType", 0},
        {"GroupID", 6},
    };
    ini.beginGroup(QStringLiteral("Kanal"));
    QCOMPARE(ini.childKeys().size(), kanal.size());
    for (auto it = kanal.cbegin(); it != kanal.cend(); ++it)
        QCOMPARE(ini.value(it.key()).toString(), it.value().toString());
    ini.endGroup();

    ini.beginGroup(QStringLiteral("PollItem"));
    QCOMPARE(ini.childGroups(), QStringList({QStringLiteral("1"), QStringLiteral("2")}));
    ini.beginGroup(QStringLiteral("2"));
    // Nine keys is the base set for protocol 0. The other tag fields (protocol object type, macro,
    // formula) are not written for this protocol.
    QCOMPARE(ini.childKeys().size(), 9);
    QCOMPARE(ini.value("EtiketId").toInt(), 13);
    QCOMPARE(ini.value("PollFrequency").toInt(), 113);
    QCOMPARE(ini.value("Equipment").toString(), QStringLiteral("pump 13"));
    QCOMPARE(ini.value("DeviceAddress").toString(), QStringLiteral("dev13"));
    QCOMPARE(ini.value("VariableAddress").toString(), QStringLiteral("4013"));
    QCOMPARE(ini.value("VariableSize").toInt(), 2);
    QCOMPARE(ini.value("VariableType").toInt(), int(Float32));
    QCOMPARE(ini.value("KanalName").toString(), QStringLiteral("Line 1"));
    QCOMPARE(ini.value("TagType").toInt(), 3);
}

void tst_ChannelIni::protocolKeys_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("deviceAddress");
    QTest::addColumn<int>("variableType");
    QTest::addColumn<QStringList>("extraKeys");
    const QString dev = QStringLiteral("dev10");
    const int f = Float32;
    const QStringList macro {"EtiketMacro", "Formula"};
    // Each row gives the expected DeviceAddress and VariableType and the keys beyond the base
    // nine. The iec104 and dnp3 rows expect 9 instead of the tag's Float32. The dnp3 row expects
    // "5", the channel media type that protocolKeys sets, instead of "dev10".
    QTest::newRow("modbus") << 0 << dev << f << QStringList();
    QTest::newRow("iec104 (4)") << 4 << dev << 9 << QStringList();
    QTest::newRow("iec104 (5)") << 5 << dev << 9 << QStringList();
    QTest::newRow("dnp3: media type as device") << 16 << QStringLiteral("5") << 9 << QStringList();
    QTest::newRow("macro") << 12 << dev << f << macro;
    QTest::newRow("snmp") << 14 << dev << f << macro;
    QTest::newRow("script") << 17 << dev << f << macro;
    QTest::newRow("server info") << 20 << dev << f << macro;
    QTest::newRow("db") << 13 << dev << f << QStringList {"EtiketSql"};
    QTest::newRow("global db") << 15 << dev << f << QStringList {"EtiketSql"};
    QTest::newRow("soap") << 18 << dev << f << QStringList {"EtiketApiQuery"};
    QTest::newRow("mqtt") << 19 << dev << f << QStringList();
}

void tst_ChannelIni::protocolKeys()
{
    QFETCH(int, protocol);
    QFETCH(QString, deviceAddress);
    QFETCH(int, variableType);
    QFETCH(QStringList, extraKeys);
    pKanalDef_t k = channel(QStringLiteral("C"), 1, protocol);
    k.mediatype_id = 5;
    QSettings ini(write(k, {tag(10, k.kanal_name)}), QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("PollItem/1"));
    QCOMPARE(ini.value("DeviceAddress").toString(), deviceAddress);
    QCOMPARE(ini.value("VariableType").toInt(), variableType);
    // Nine base keys plus the extras, so no protocol may write keys that its row does not list.
    QCOMPARE(ini.childKeys().size(), 9 + extraKeys.size());
    for (const QString &key : extraKeys) {
        // Formula must carry the tag's formula "a*10". Each other extra key (EtiketMacro,
        // EtiketSql, EtiketApiQuery) must carry the tag's macro "return 10;".
        const QString expected = key == QLatin1String("Formula") ? QStringLiteral("a*10")
                                                                 : QStringLiteral("return 10;");
        QCOMPARE(ini.value(key).toString(), expected);
    }
}

void tst_ChannelIni::channelWithoutTagsAndOldFile()
{
    const pKanalDef_t k = channel(QStringLiteral("Empty"), 2, 0);
    // The file is prepared under the exact name the manager will choose, so the write must update
    // it rather than make a new one.
    const QString path = m_dir->filePath(QStringLiteral("tmp/Empty.ini"));
    {
        // Left by an earlier run: old poll items and a group of the driver's own.
        QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("tmp"))));
        QSettings old(path, QSettings::IniFormat);
        old.setValue("PollItem/1/EtiketId", 77);
        old.setValue("PollItem/2/EtiketId", 78);
        old.setValue("Kanal/Name", "Stale");
        old.setValue("Kanal/Extra", "kept too");
        old.setValue("Driver/State", "kept");
        old.setValue("Driver/List", QStringList {"a", "b"});
        old.setValue("TopLevel", 5);
    }
    // The only tag belongs to another channel, so the channel gets no poll items. The path must
    // still be the prepared one.
    QCOMPARE(write(k, {tag(1, QStringLiteral("Other"))}), path);
    QSettings ini(path, QSettings::IniFormat);
    // Kanal keys the manager writes are replaced. Unknown keys in Kanal, other groups and
    // top-level keys survive. Old poll items are dropped entirely.
    QCOMPARE(ini.value("Kanal/Name").toString(), QStringLiteral("Empty"));
    QCOMPARE(ini.value("Kanal/Extra").toString(), QStringLiteral("kept too"));
    // groupid is never set by the helper, so this checks that an unset group id is written as -1.
    QCOMPARE(ini.value("Kanal/GroupID").toInt(), -1);
    QCOMPARE(ini.value("Driver/State").toString(), QStringLiteral("kept"));
    QCOMPARE(ini.value("Driver/List").toStringList(), QStringList({"a", "b"}));
    QCOMPARE(ini.value("TopLevel").toInt(), 5);
    ini.beginGroup(QStringLiteral("PollItem"));
    QVERIFY(ini.childGroups().isEmpty());
    QVERIFY(ini.childKeys().isEmpty());
}

void tst_ChannelIni::firstChannelOfANameWins()
{
    DriverManager m;
    m.setIniDirectory(m_dir->path());
    pKanalDef_t first = channel(QStringLiteral("Twin"), 1, 0);
    first.serverport = 1111;
    pKanalDef_t second = channel(QStringLiteral("Twin"), 2, 0);
    second.serverport = 2222;
    m.setChannelList({first, second});
    // An unknown channel name must fail without leaving a file behind.
    QVERIFY(!m.generateChannelIni(QStringLiteral("Missing")));
    QVERIFY(!QFile::exists(m.iniPath(QStringLiteral("Missing"))));
    QVERIFY(m.generateChannelIni(QStringLiteral("Twin")));
    QSettings ini(m.iniPath(QStringLiteral("Twin")), QSettings::IniFormat);
    // Both channels are named "Twin". Port 1111 shows the first one in the list was used.
    QCOMPARE(ini.value("Kanal/ServerPORT").toInt(), 1111);
}

void tst_ChannelIni::fileNameStaysInsideTheDirectory_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fileName");
    // Non-ASCII letters and dots are kept, while each slash and backslash becomes '_'. For example
    // "../../etc/x" becomes ".._.._etc_x.ini", which cannot leave the directory.
    QTest::newRow("plain") << "Line 1"
                           << "Line 1.ini";
    QTest::newRow("turkish") << QStringLiteral("Kazan Dairesi Ölçüm")
                             << QStringLiteral("Kazan Dairesi Ölçüm.ini");
    QTest::newRow("parent") << "../../etc/x"
                            << ".._.._etc_x.ini";
    QTest::newRow("backslash") << "..\\x"
                               << ".._x.ini";
}

void tst_ChannelIni::fileNameStaysInsideTheDirectory()
{
    QFETCH(QString, name);
    QFETCH(QString, fileName);
    QCOMPARE(ChannelIni::fileName(name), fileName);
    const QString path = write(channel(name, 1, 0), {});
    // The written file must sit directly in tmp, whatever the name contains.
    QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(m_dir->filePath("tmp")).absoluteFilePath());
    QSettings ini(path, QSettings::IniFormat);
    // Only the file name is sanitised; Kanal/Name keeps the name as given.
    QCOMPARE(ini.value("Kanal/Name").toString(), name);
}

void tst_ChannelIni::fingerprintFollowsContents()
{
    const pKanalDef_t k = channel(QStringLiteral("A"), 1, 0);
    const pEtiketDef_t t = tag(1, QStringLiteral("A"));
    // render takes pointers to the channel's tags, so the lambda mirrors that signature.
    auto fingerprint = [](const pKanalDef_t &k, const QVector<const pEtiketDef_t *> &tags) {
        return ChannelIni::fingerprint(ChannelIni::render(k, tags));
    };
    const QByteArray base = fingerprint(k, {&t});
    QCOMPARE(fingerprint(k, {&t}), base);
    pEtiketDef_t t2 = t;
    t2.polfreq = 5000;
    QVERIFY(fingerprint(k, {&t2}) != base);
    // Fields a driver never sees do not count.
    t2 = t;
    t2.description = QStringLiteral("new text");
    t2.islogging = true;
    QCOMPARE(fingerprint(k, {&t2}), base);
    pKanalDef_t k2 = k;
    k2.serverip = QStringLiteral("10.1.1.1");
    QVERIFY(fingerprint(k2, {&t}) != base);
    // Both dropping the tag and listing it twice must change the fingerprint, so the tag list and
    // its count are part of it.
    QVERIFY(fingerprint(k, {}) != base);
    QVERIFY(fingerprint(k, {&t, &t}) != base);
}

void tst_ChannelIni::textsReadBackUnchanged_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("plain") << QStringLiteral("Pump 1");
    QTest::newRow("list-like") << QStringLiteral("a, b,c");
    QTest::newRow("comment-like") << QStringLiteral("x ; y = z");
    QTest::newRow("quotes and backslashes") << QStringLiteral("say \"hi\" C:\\tmp\\x41");
    QTest::newRow("outer spaces") << QStringLiteral("  padded  ");
    QTest::newRow("typed-value-like") << QStringLiteral("@Invalid()");
    QTest::newRow("at sign") << QStringLiteral("@@x");
    QTest::newRow("brackets") << QStringLiteral("[PollItem]");
    QTest::newRow("control") << QStringLiteral("line1\nline2\tend\r");
    QTest::newRow("non-ascii, then hex digits") << QStringLiteral("Ölçüm1aF şğ9 \u00ff0");
    QTest::newRow("surrogate pair") << QStringLiteral("pump \U0001F4A7 b");
    QTest::newRow("script") << QStringLiteral(
        "var v = tag(12);\nif (v > 3) { return \"on\"; } return 'off';");
}

void tst_ChannelIni::textsReadBackUnchanged()
{
    QFETCH(QString, text);
    // Protocol 12 is a macro protocol, so EtiketMacro is written and the text is stored in three
    // places: a Kanal key and two poll-item keys.
    pKanalDef_t k = channel(QStringLiteral("T"), 1, 12);
    k.serverip = text;
    pEtiketDef_t t = tag(1, QStringLiteral("T"));
    t.equipment = text;
    t.macro = text;
    // Checks that a tricky text cannot swallow the next key. After ServerIP, Stopbit, which keeps
    // its default of 1, must still read normally; after the poll-item texts, VariableAddress must
    // still read "after".
    t.variableaddress = QStringLiteral("after");
    QSettings ini(write(k, {t}), QSettings::IniFormat);
    QCOMPARE(ini.status(), QSettings::NoError);
    // Comparing QVariants rather than strings also catches a text that reads back as another type,
    // for example "@Invalid()" turning into an invalid variant.
    QCOMPARE(ini.value("Kanal/ServerIP"), QVariant(text));
    QCOMPARE(ini.value("PollItem/1/Equipment"), QVariant(text));
    QCOMPARE(ini.value("PollItem/1/EtiketMacro"), QVariant(text));
    QCOMPARE(ini.value("PollItem/1/VariableAddress").toString(), QStringLiteral("after"));
    QCOMPARE(ini.value("Kanal/Stopbit").toInt(), 1);
}

void tst_ChannelIni::executables_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("executable");
    // An empty name means no driver program for that protocol. This covers 1 and 20 inside the
    // range and the out-of-range values -1 and 99. Protocols 4 and 5 share one program.
    const QList<QPair<int, QString>> rows {
        {0, "ModbusLink"},
        {1, ""},
        {2, "ModbusRotLink"},
        {4, "Iec104Link"},
        {5, "Iec104Link"},
        {10, "GroupLink"},
        {12, "MacroLink"},
        {13, "DbLink"},
        {14, "SnmpLink"},
        {15, "GlobalDbLink"},
        {16, "Dnp3Link"},
        {17, "ScriptLink"},
        {18, "SoapLink"},
        {19, "MqttLink"},
        {20, ""},
        {21, "IccpLink"},
        {62, "ApiWriterLink"},
        {-1, ""},
        {99, ""},
    };
    for (const auto &row : rows)
        QTest::addRow("%d", row.first) << row.first << row.second;
}

void tst_ChannelIni::executables()
{
    QFETCH(int, protocol);
    QFETCH(QString, executable);
    QCOMPARE(DriverPrograms::executableName(protocol), executable);
    // Every non-empty name must also appear in the full list of executables.
    if (!executable.isEmpty())
        QVERIFY(DriverPrograms::allExecutableNames().contains(executable));
    // programPath joins the directory and the name with one '/'. For an empty name that gives
    // "/opt/zd/".
    QCOMPARE(DriverPrograms::programPath(QStringLiteral("/opt/zd"), executable),
        QStringLiteral("/opt/zd/") + executable);
}

void tst_ChannelIni::arguments_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("dbType");
    QTest::addColumn<QStringList>("expected");
    // Every command line starts with the ini path and the channel id 7 passed to driverArguments.
    const QStringList base {"/p/tmp/C.ini", "7"};
    const QStringList pg {"-user", "scada", "-password", "s3cret", "-server", "db.local",
        "-database", "plant", "-port", "5433"};
    // Among these rows, only protocols 13 and 62 get extra arguments. For 13 with SQLite the only
    // extra is -databaselite with the database name. For 13 with PostgreSQL it is the login list
    // and then -appport. For 62 with Oracle, -tnsname comes between the login list and -appport.
    // Global db (15) gets nothing beyond the base.
    QTest::newRow("modbus, sqlite") << 0 << int(DB_SQLITE) << base;
    QTest::newRow("modbus, postgres") << 0 << int(DB_PGSQL) << base;
    QTest::newRow("db, sqlite") << 13 << int(DB_SQLITE)
                                << base + QStringList {"-databaselite", "plant"};
    QTest::newRow("db, postgres") << 13 << int(DB_PGSQL)
                                  << base + pg + QStringList {"-appport", "3344"};
    QTest::newRow("api writer, oracle")
        << 62 << int(DB_ORACLE)
        << base + pg + QStringList {"-tnsname", "PLANTDB", "-appport", "3344"};
    QTest::newRow("global db, postgres") << 15 << int(DB_PGSQL) << base;
}

void tst_ChannelIni::arguments()
{
    QFETCH(int, protocol);
    QFETCH(int, dbType);
    QFETCH(QStringList, expected);
    // Each login field has a distinct value so its place in the expected list can be traced. The
    // last argument to driverArguments, 3344, is the one expected after -appport.
    LoginData login;
    login.dbType = DatabaseType(dbType);
    login.dbName = QStringLiteral("plant");
    login.host = QStringLiteral("db.local");
    login.userName = QStringLiteral("scada");
    login.password = QStringLiteral("s3cret");
    login.port = 5433;
    login.tnsName = QStringLiteral("PLANTDB");
    QCOMPARE(
        DriverPrograms::driverArguments(QStringLiteral("/p/tmp/C.ini"), 7, protocol, login, 3344),
        expected);
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(tst_ChannelIni)
#include "tst_channelini.moc"
