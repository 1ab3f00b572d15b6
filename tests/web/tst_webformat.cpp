// What the web API writes without a server around it: the value entries of
// the live table (rights, no sample yet, numbers JSON cannot hold) and the
// CSV form of a report table.

#include "web/livetable.h"
#include "web/webreply.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cmath>
#include <limits>

// QtTest runs each slot once per row that its matching _data slot adds, so valueEntries and
// csvFields each see every row below in turn.
class tst_WebFormat : public QObject {
    Q_OBJECT

private slots:
    void valueEntries_data();
    void valueEntries();
    void csvFields_data();
    void csvFields();
};

void tst_WebFormat::valueEntries_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<qint64>("userRights");
    QTest::addColumn<QByteArray>("entry");

    // Tag 1 has a plain sample, so its entry gives back the value, the millisecond time and both
    // flags exactly as they were applied.
    QTest::newRow("value")
        << 1 << qint64(0)
        << QByteArray(
               R"({"id":1,"value":12.5,"time":1700000000123,"valid":true,"commFail":false})");
    // Tag 2 is known to the table but apply gives it no sample, so value and time are null and
    // valid is false.
    QTest::newRow("no sample yet")
        << 2 << qint64(0)
        << QByteArray(R"({"id":2,"value":null,"time":null,"valid":false,"commFail":false})");
    // NaN has no JSON form, so value turns into null, while the sample's time and its commFail
    // flag still come through.
    QTest::newRow("not a number")
        << 3 << qint64(0)
        << QByteArray(
               R"({"id":3,"value":null,"time":1700000000000,"valid":false,"commFail":true})");
    // Infinity is written as null too, but unlike the case with no sample, valid stays true.
    QTest::newRow("infinite")
        << 4 << qint64(0)
        << QByteArray(R"({"id":4,"value":null,"time":5,"valid":true,"commFail":false})");
    // 1e300 is finite and still written as a number, in exponent form.
    QTest::newRow("large and small")
        << 5 << qint64(0)
        << QByteArray(R"({"id":5,"value":1e+300,"time":5,"valid":true,"commFail":false})");
    // Tag 6 has readright1 = 2. With rights 1 the entry is the same as the one for an id with no
    // tag, so a hidden tag looks like a missing one.
    QTest::newRow("hidden") << 6 << qint64(1) << QByteArray(R"({"id":6,"error":"unknown tag"})");
    QTest::newRow("readable with the right")
        << 6 << qint64(3)
        << QByteArray(R"({"id":6,"value":-0.25,"time":5,"valid":true,"commFail":false})");
    // Rights -1 still get "unknown tag" for an id that was never set up, and for ids far out of
    // range or negative.
    QTest::newRow("no such tag") << 9 << qint64(-1)
                                 << QByteArray(R"({"id":9,"error":"unknown tag"})");
    QTest::newRow("beyond the tag ids")
        << 64000 << qint64(-1) << QByteArray(R"({"id":64000,"error":"unknown tag"})");
    QTest::newRow("negative") << -1 << qint64(-1)
                              << QByteArray(R"({"id":-1,"error":"unknown tag"})");
}

void tst_WebFormat::valueEntries()
{
    QFETCH(int, id);
    QFETCH(qint64, userRights);
    QFETCH(QByteArray, entry);

    // Only tag 6 gets a read mask, so the rights in each row matter only for id 6.
    LiveTable table;
    QVector<WebTag> tags;
    for (int i = 1; i <= 6; ++i) {
        WebTag t;
        t.id = i;
        t.name = QStringLiteral("t%1").arg(i);
        if (i == 6)
            t.masks.readright1 = 2;
        tags.append(t);
    }
    table.setTags(tags);
    const double inf = std::numeric_limits<double>::infinity();
    // Each sample is id, value, time, valid, commFail. Tag 2 is left out on purpose.
    table.apply(
        {{1, 12.5, 1700000000123, true, false}, {3, std::nan(""), 1700000000000, false, true},
            {4, inf, 5, true, false}, {5, 1e300, 5, true, false}, {6, -0.25, 5, true, false}},
        0);
    UserData_t user;
    user.rights = userRights;
    // appendValues appends to an existing string. Starting with "[" lets the entry be closed as an
    // array and parsed below, and substr(1) takes the "[" off again before the exact comparison.
    std::string out = "[";
    table.appendValues(out, &id, 1, user, false);
    QCOMPARE(QByteArray::fromStdString(out.substr(1)), entry);
    // What it writes is JSON.
    out += ']';
    QJsonParseError error;
    QJsonDocument::fromJson(QByteArray::fromStdString(out), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
}

void tst_WebFormat::csvFields_data()
{
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QByteArray>("field");

    // A CSV field is quoted only when it holds a comma, a quote or a line break, and any quote
    // inside is doubled. Text outside ASCII is passed through as UTF-8.
    QTest::newRow("plain") << "12.5" << QByteArray("12.5");
    QTest::newRow("empty") << "" << QByteArray("");
    QTest::newRow("comma") << "a,b" << QByteArray("\"a,b\"");
    QTest::newRow("quote") << "say \"hi\"" << QByteArray("\"say \"\"hi\"\"\"");
    QTest::newRow("line break") << "two\nlines" << QByteArray("\"two\nlines\"");
    QTest::newRow("not ASCII") << QStringLiteral("Sıcaklık °C")
                               << QStringLiteral("Sıcaklık °C").toUtf8();
}

void tst_WebFormat::csvFields()
{
    QFETCH(QString, cell);
    QFETCH(QByteArray, field);
    // With true the table comes out as CSV: the header line, then one line per row, each ending in
    // CRLF.
    const WebReply csv = WebReply::table({"Time", "Value"}, {{"t", cell}}, true);
    QCOMPARE(csv.body, "Time,Value\r\nt," + field + "\r\n");
    QVERIFY(csv.contentType.startsWith("text/csv"));
    // With false the same table comes out as JSON under "rows", and the cell comes back unchanged,
    // so CSV quoting never reaches the JSON form.
    const WebReply json = WebReply::table({"Time", "Value"}, {{"t", cell}}, false);
    QCOMPARE(QJsonDocument::fromJson(json.body)
                 .object()
                 .value("rows")
                 .toArray()
                 .at(0)
                 .toArray()
                 .at(1)
                 .toString(),
        cell);
}

QTEST_GUILESS_MAIN(tst_WebFormat)
#include "tst_webformat.moc"
