/*
 * Tests the JSON form of report queries, client notices and client settings by writing each record
 * with toJson or toJsonString, reading it back with fromJsonString, and comparing members, key
 * names, JSON value types and layout. ReportQueryJsonData converts to the plain ReportQueryData
 * through toQueryData and back through a constructor, and viewMethod is lost on the way. The
 * readers must leave a record untouched when the text is rejected, and must set absent keys to
 * zero or empty rather than to constructor defaults. Settings can also be filled from the Proje
 * group of an INI file through loadProjectSettings.
 */
#include "protocol/user/clientinfomessagedata.h"
#include "protocol/user/clientsettingsdata.h"
#include "protocol/user/reportquerydata.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace qorv::qRti::user;

namespace {

// Every member away from its default, bounds with fractional parts that a
// float holds exactly only if it is stored as one.
ReportQueryJsonData fullQuery()
{
    ReportQueryJsonData q;
    q.queryname = QStringLiteral("Kazan sıcaklığı");
    q.contentType = ContentAggregatedTagValues;
    q.reptypedef.periodTip = PeriodWeek;
    q.reptypedef.repTip = ReportStatRange;
    q.reptypedef.timeFactor = 3;
    q.reptypedef.targetDatetime = 1700000000123LL;
    q.timeinterval.intervaltip = IntervalPeriodOffset;
    q.timeinterval.startTime = 1690000000001LL;
    q.timeinterval.endTime = 9007199254740993LL; // not representable as a double
    q.timeinterval.timeValue = -1;
    q.timeinterval.timePeriod = PeriodMonth;
    q.tagfilter.ftip = TagFilterByKeywords;
    // The list keeps three ids in order, and the JSON form later compares equal to the array [3,
    // 5, 63999].
    q.tagfilter.itemIdList = {3, 5, 63999};
    q.tagfilter.parentChannel = QStringLiteral("Kanal 1");
    q.tagfilter.parentStation = QStringLiteral("İstasyon");
    q.tagfilter.keywords = QStringLiteral("pump;flow");
    q.alarmfilter.itemIdList = {7, 8};
    q.alarmfilter.alarmclass = QStringLiteral("Critical");
    q.datarange.ftip = ValueFilterOutside;
    q.datarange.limitVal = 0.1f;
    q.datarange.lowerBound = -12.7f;
    // Near the largest finite float, so the round trip must keep the full exponent range of the
    // float member.
    q.datarange.higherBound = 3.4e38f;
    q.viewMethod = ViewSideBySide;
    q.reservedVal = 3600.5;
    q.limitRowCount = 500;
    q.vtype = 7;
    return q;
}

// Parses the serialised record back into an object so tests can check key names and JSON types; if
// parsing failed, object() would give an empty object, which the later size and value checks would
// catch.
QJsonObject objectOf(const JsonMessageContent &record)
{
    return QJsonDocument::fromJson(record.toJson()).object();
}

} // namespace

// Each private slot is a QtTest case, and a slot ending in _data supplies the rows for the slot of
// the same name.
class tst_Json : public QObject {
    Q_OBJECT

private slots:
    void reportQueryRoundTrip();
    void reportQueryJsonForm();
    void queryDataHasNoViewMethod();
    void fromJsonStringRejects_data();
    void fromJsonStringRejects();
    void timeStrings_data();
    void timeStrings();
    void missingKeysReadAsZero();
    void readReplacesIdLists();

    void noticeRoundTrip();
    void settingsRoundTrip();
    void settingsMissingKeys();
    void settingsFromProjectIni();
};

// The explicit comparisons after operator== pin exact values; 9007199254740993 is 2^53+1, which a
// double rounds to 2^53, so endTime can only survive if it travels as text.
void tst_Json::reportQueryRoundTrip()
{
    const ReportQueryJsonData q = fullQuery();
    ReportQueryJsonData back;
    QVERIFY(back.fromJsonString(q.toJsonString()));
    QVERIFY(back == q);
    QCOMPARE(back.datarange.limitVal, 0.1f);
    QCOMPARE(back.datarange.lowerBound, -12.7f);
    QCOMPARE(back.datarange.higherBound, 3.4e38f);
    QCOMPARE(back.timeinterval.endTime, 9007199254740993LL);
    QCOMPARE(back.viewMethod, int(ViewSideBySide));

    // The plain form carries the same members through its own reader.
    const ReportQueryData plain = q.toQueryData();
    ReportQueryData plainBack;
    QVERIFY(plainBack.fromJsonString(plain.toJsonString()));
    QVERIFY(plainBack == plain);
}

// Pins the wire form: enum members are JSON numbers, the 64-bit times and the timeValue and
// timePeriod members of timeinterval are strings of decimal digits, and each nested struct is a
// sub-object keyed by its member name.
void tst_Json::reportQueryJsonForm()
{
    const QJsonObject o = objectOf(fullQuery());
    QCOMPARE(o.value("queryname").toString(), QStringLiteral("Kazan sıcaklığı"));
    QCOMPARE(o.value("contentType").toInt(), 3);
    QCOMPARE(o.value("viewMethod").toInt(), 1);
    QCOMPARE(o.value("reservedVal").toDouble(), 3600.5);
    QCOMPARE(o.value("limitRowCount").toInt(), 500);
    QCOMPARE(o.value("vtype").toInt(), 7);

    const QJsonObject rt = o.value("reptypedef").toObject();
    // periodTip is only required to be a number, unlike timePeriod in timeinterval, which goes out
    // as the string "5".
    QVERIFY(rt.value("periodTip").isDouble());
    QCOMPARE(rt.value("repTip").toInt(), 26);
    QCOMPARE(rt.value("timeFactor").toInt(), 3);
    QCOMPARE(rt.value("targetDatetime").toString(), QStringLiteral("1700000000123"));

    const QJsonObject ti = o.value("timeinterval").toObject();
    QCOMPARE(ti.value("intervaltip").toInt(), 4);
    QCOMPARE(ti.value("startTime").toString(), QStringLiteral("1690000000001"));
    QCOMPARE(ti.value("endTime").toString(), QStringLiteral("9007199254740993"));
    QCOMPARE(ti.value("timeValue").toString(), QStringLiteral("-1"));
    QCOMPARE(ti.value("timePeriod").toString(), QStringLiteral("5"));

    const QJsonObject dr = o.value("datarange").toObject();
    QCOMPARE(dr.value("ftip").toInt(), 5);
    // Compared after narrowing to float, because -12.7f widened to double is not the double -12.7.
    QCOMPARE(float(dr.value("lowerBound").toDouble()), -12.7f);

    const QJsonObject tf = o.value("tagfilter").toObject();
    QCOMPARE(tf.value("ftip").toInt(), 3);
    QCOMPARE(tf.value("itemIdList").toArray(), QJsonArray({3, 5, 63999}));
    QCOMPARE(tf.value("parentStation").toString(), QStringLiteral("İstasyon"));

    const QJsonObject af = o.value("alarmfilter").toObject();
    QCOMPARE(af.value("alarmclass").toString(), QStringLiteral("Critical"));
    QCOMPARE(af.value("itemIdList").toArray(), QJsonArray({7, 8}));

    // Serialised in the indented format.
    QVERIFY(fullQuery().toJson().contains("\n    \"alarmfilter\": {\n"));
}

// ReportQueryData has no viewMethod, so write() emits no such key and the converting constructor
// fills in ViewTopToBottom; once the source is given that value the two records are equal, so
// every other member is carried across both conversions.
void tst_Json::queryDataHasNoViewMethod()
{
    ReportQueryJsonData sideBySide = fullQuery();
    const ReportQueryData plain = sideBySide.toQueryData();
    QJsonObject o;
    plain.write(o);
    QVERIFY(!o.contains("viewMethod"));

    // A request built from the plain record always lays statistics out top to bottom.
    const ReportQueryJsonData request(plain);
    QCOMPARE(request.viewMethod, int(ViewTopToBottom));
    sideBySide.viewMethod = ViewTopToBottom;
    QVERIFY(request == sideBySide);
}

// Each row is text that does not parse to a JSON object: an array, non-JSON text, an empty string,
// a bare number and an unterminated object.
void tst_Json::fromJsonStringRejects_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("array") << "[1, 2, 3]";
    QTest::newRow("not json") << "queryname=x";
    QTest::newRow("empty") << "";
    QTest::newRow("number") << "42";
    QTest::newRow("truncated object") << "{\"queryname\": \"x\"";
}

// All three readers must return false and leave every member as it was, so a rejected text never
// half-updates a record.
void tst_Json::fromJsonStringRejects()
{
    QFETCH(QString, text);
    const ReportQueryJsonData original = fullQuery();
    ReportQueryJsonData q = original;
    QVERIFY(!q.fromJsonString(text));
    QVERIFY(q == original);

    ReportQueryData plain = original.toQueryData();
    QVERIFY(!plain.fromJsonString(text));
    QVERIFY(plain == original.toQueryData());

    ClientInfoMessageData notice;
    notice.messageTitle = QStringLiteral("kept");
    QVERIFY(!notice.fromJsonString(text));
    QCOMPARE(notice.messageTitle, QStringLiteral("kept"));
}

// Only a JSON string made wholly of decimal digits, with an optional leading minus, yields a time;
// a JSON number, null, letters or digits followed by letters all read as 0.
void tst_Json::timeStrings_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("digits") << "\"1700000000123\"" << qint64(1700000000123LL);
    QTest::newRow("negative digits") << "\"-5\"" << qint64(-5);
    QTest::newRow("json number") << "1700000000123" << qint64(0);
    QTest::newRow("letters") << "\"soon\"" << qint64(0);
    QTest::newRow("digits then letters") << "\"12abc\"" << qint64(0);
    QTest::newRow("null") << "null" << qint64(0);
}

void tst_Json::timeStrings()
{
    QFETCH(QString, value);
    QFETCH(qint64, expected);
    // The same value goes into all three 64-bit time keys so that they are held to one parsing
    // rule; for the "json number" row the keys hold 1700000000123 without quotes and each reads as
    // 0.
    const QString text = QStringLiteral("{\"timeinterval\": {\"startTime\": %1, \"endTime\": %1},"
                                        " \"reptypedef\": {\"targetDatetime\": %1}}")
                             .arg(value);
    ReportQueryJsonData q;
    // The read still succeeds when a time value is refused, because the text as a whole is a JSON
    // object.
    QVERIFY(q.fromJsonString(text));
    QCOMPARE(q.timeinterval.startTime, expected);
    QCOMPARE(q.timeinterval.endTime, expected);
    QCOMPARE(q.reptypedef.targetDatetime, expected);
}

// A successful read resets every member whose key is absent, even an unknown key alone being
// enough; the fresh record shows the constructor defaults that this reset does not restore.
void tst_Json::missingKeysReadAsZero()
{
    ReportQueryJsonData q = fullQuery();
    QVERIFY(q.fromJsonString(QStringLiteral("{\"unknown\": 1}")));
    QCOMPARE(q.timeinterval.intervaltip, 0); // not the default 2
    QCOMPARE(q.reservedVal, 0.0); // not the default -1
    QCOMPARE(q.viewMethod, 0);
    QVERIFY(q.queryname.isEmpty());
    QVERIFY(q.tagfilter.itemIdList.isEmpty());
    QCOMPARE(q.datarange.higherBound, 0.0f);

    const ReportQueryJsonData fresh;
    QCOMPARE(fresh.timeinterval.intervaltip, int(IntervalAbsolute));
    QCOMPARE(fresh.reservedVal, -1.0);
}

// Lists are replaced, not merged: [4] overwrites {3, 5, 63999}, and an alarmfilter object with no
// itemIdList empties {7, 8}.
void tst_Json::readReplacesIdLists()
{
    ReportQueryJsonData q = fullQuery();
    QVERIFY(q.fromJsonString(
        QStringLiteral("{\"tagfilter\": {\"itemIdList\": [4]}, \"alarmfilter\": {}}")));
    QCOMPARE(q.tagfilter.itemIdList, QList<int>({4}));
    QVERIFY(q.alarmfilter.itemIdList.isEmpty());
}

// The receiver name carries quotes and a non-ASCII letter, so the round trip through fromUtf8
// checks string escaping and UTF-8 handling.
void tst_Json::noticeRoundTrip()
{
    ClientInfoMessageData notice;
    notice.messageId = 0;
    notice.messageTitle = QStringLiteral("Write Failed!");
    notice.messageDescription = QStringLiteral("Write failure");
    notice.messageContent = QStringLiteral("Write Request DENIED  from op --> Etiketid: 3 . You "
                                           "don't have write access for this data");
    notice.senderUname = QStringLiteral("Server");
    notice.receiverUname = QStringLiteral("operatör \"1\"");
    notice.infoMesTip = 2;

    const QByteArray serialised = notice.toJson();
    QVERIFY(serialised.startsWith("{\n    \""));
    const QJsonObject o = QJsonDocument::fromJson(serialised).object();
    // Seven keys, one for each member set above, with messageId written as a JSON number even when
    // it is 0.
    QCOMPARE(o.size(), 7);
    QVERIFY(o.value("messageId").isDouble());
    QCOMPARE(o.value("infoMesTip").toInt(), 2);

    ClientInfoMessageData back;
    QVERIFY(back.fromJsonString(QString::fromUtf8(serialised)));
    QVERIFY(back == notice);
}

// Fifteen keys are written although only eight members were changed, so untouched members such as
// clientAccDenBgColor go out with their constructor values.
void tst_Json::settingsRoundTrip()
{
    ClientSettingsData s;
    s.clientCfaultBgColor = QStringLiteral("#123456");
    s.clientCfaultTimeout = 45;
    s.clientAlarmsIcon = QStringLiteral("alarm.png");
    s.clientReportsText = QStringLiteral("Raporlar");
    s.clientCustomHelpLink = QStringLiteral("https://help.example/x");
    s.disablePageSelector = true;
    s.enableAutoLogOff = true;
    s.autoLogOffTout = 25;

    const QJsonObject o = objectOf(s);
    QCOMPARE(o.size(), 15);
    // Flags are JSON booleans and timeouts JSON numbers.
    QVERIFY(o.value("disablePageSelector").isBool());
    QVERIFY(o.value("autoLogOffTout").isDouble());
    QCOMPARE(o.value("clientAccDenBgColor").toString(), QStringLiteral("#000080"));

    ClientSettingsData back;
    QVERIFY(back.fromJsonString(s.toJsonString()));
    QVERIFY(back == s);
}

// Constructor defaults such as autoLogOffTout 10 and the "Alarms" text last only until a read;
// reading an object with just enableAutoLogOff clears every other member to 0 or empty.
void tst_Json::settingsMissingKeys()
{
    ClientSettingsData s;
    QCOMPARE(s.autoLogOffTout, 10);
    QCOMPARE(s.clientAlarmsText, QStringLiteral("Alarms"));
    QCOMPARE(s.clientReportsText, QStringLiteral("Reports"));
    QCOMPARE(s.clientWebviewText, QStringLiteral("Webview"));

    QVERIFY(s.fromJsonString(QStringLiteral("{\"enableAutoLogOff\": true}")));
    QCOMPARE(s.autoLogOffTout, 0);
    QVERIFY(s.enableAutoLogOff);
    QVERIFY(s.clientCfaultBgColor.isEmpty());
    QCOMPARE(s.clientCfaultTimeout, 0);
    QVERIFY(s.clientAlarmsText.isEmpty());
}

// The INI file is written in its own scope so that the writing QSettings is destroyed and flushes
// to disk before the second QSettings reads the file.
void tst_Json::settingsFromProjectIni()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("QuorvaneScada.ini"));
    {
        QSettings ini(path, QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("Proje"));
        ini.setValue(QStringLiteral("ClientCfaultTimeout"), 12);
        ini.setValue(QStringLiteral("ClientWebviewText"), QStringLiteral("Web"));
        ini.setValue(QStringLiteral("DisablePageSelector"), true);
        ini.endGroup();
    }
    QSettings ini(path, QSettings::IniFormat);
    ClientSettingsData s;
    s.enableAutoLogOff = true;
    s.autoLogOffTout = 33;
    // Keys present in Proje override the members, absent colour keys take fixed values such as
    // #FF0000, and absent texts and the help link become empty.
    s.loadProjectSettings(ini);
    QCOMPARE(s.clientCfaultTimeout, 12);
    QCOMPARE(s.clientWebviewText, QStringLiteral("Web"));
    QVERIFY(s.disablePageSelector);
    QCOMPARE(s.clientCfaultBgColor, QStringLiteral("#FF0000"));
    QCOMPARE(s.clientAccDenTxtColor, QStringLiteral("#FFFFFF"));
    QVERIFY(s.clientAlarmsText.isEmpty()); // a loaded project without the key has no text
    QVERIFY(s.clientCustomHelpLink.isEmpty());
    // The log-off values belong to the database settings.
    QVERIFY(s.enableAutoLogOff);
    QCOMPARE(s.autoLogOffTout, 33);
    // loadProjectSettings must end the group it entered, leaving ini at the top level for later
    // callers.
    QVERIFY(ini.group().isEmpty());
}

// Creates only a core application object, since no GUI classes are used.
QTEST_GUILESS_MAIN(tst_Json)
#include "tst_json.moc"
