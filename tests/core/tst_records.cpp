/*
 * Checks the plain record types and the Records helpers: default field values and the packed size
 * of pEtiketItem_t, the subscriber list text, log-filter options stored as JSON text, the
 * log-filter pass decision, and registration with the meta-type system. Parsers are fed malformed
 * input, and each result is also written back to text and parsed again, so reading and writing
 * must agree.
 */
#include "core/records/logrecords.h"
#include "core/records/records.h"

#include <QtTest>

class tst_Records : public QObject {
    Q_OBJECT
private slots:
    void defaults();
    void subscribers_data();
    void subscribers();
    void logFilterOptions_data();
    void logFilterOptions();
    void logFilter_data();
    void logFilter();
    void metaTypes();
};

void tst_Records::defaults()
{
    const pKanalDef_t k;
    QCOMPARE(k.kanal_name, QStringLiteral("Channel0"));
    QCOMPARE(k.kanal_id, -1);
    QCOMPARE(k.serverport, 1080);
    QCOMPARE(k.station, QStringLiteral(" "));
    QVERIFY(k.enabled);

    const pEtiketDef_t t;
    QCOMPARE(t.tagname, QStringLiteral("Tag"));
    QCOMPARE(t.variabletype, int(Int32));
    QCOMPARE(t.polfreq, 1000);
    QVERIFY(t.needsCacheInit);
    QCOMPARE(t.filtertype, int(NoFilter));
    // Both refs start as NaN, so a filter without refs can be told apart from one with zero refs.
    QVERIFY(std::isnan(t.refval1) && std::isnan(t.refval2));

    const pAlarmItem_t a;
    QCOMPARE(a.alarm_class, QStringLiteral("General"));
    QVERIFY(!a.enabled && a.ackrequired && a.islogging);
    QCOMPARE(a.limit_tag_id, -1);

    // Pins the item at 24 bytes; any added or widened field changes the size and fails here.
    QCOMPARE(sizeof(pEtiketItem_t), size_t(24));
    pEtiketItem_t item;
    // typeFlags holds both the variable type and flag bits. variableType() returns only the type
    // part, while isValid() and isCommFail() test the flags.
    item.typeFlags = Float64 | TagFlagValid;
    QCOMPARE(item.variableType(), int(Float64));
    QVERIFY(item.isValid() && !item.isCommFail());
    QCOMPARE(item.counter, 0);

    pEtiketDef_t m;
    // The method code sits below bit 8 and the interval in seconds above it, so (90 << 8) | code,
    // which is 23040 plus the code, decodes back to the code and 90.
    m.loggingmethod = (90 << 8) | AbsoluteDeadbandOrInterval;
    QCOMPARE(m.loggingMethodCode(), int(AbsoluteDeadbandOrInterval));
    QCOMPARE(m.loggingIntervalSeconds(), 90);
}

void tst_Records::subscribers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("ids");
    QTest::newRow("empty") << QString() << QList<int>();
    QTest::newRow("braces only") << "{}" << QList<int>();
    // Tokens that are not integers are dropped, braces are optional and negative ids are kept.
    QTest::newRow("junk dropped") << "{ 3 , x , 5 }" << QList<int>{3, 5};
    QTest::newRow("no braces") << "7,8" << QList<int>{7, 8};
    QTest::newRow("negative") << "{-1,2}" << QList<int>{-1, 2};
}

void tst_Records::subscribers()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, ids);
    QCOMPARE(Records::parseSubscribers(text), ids);
    // Writing the ids and parsing them back must give the same list.
    QCOMPARE(Records::parseSubscribers(Records::subscribersText(ids)), ids);
}

void tst_Records::logFilterOptions_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("ref1");
    QTest::addColumn<double>("ref2");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Empty text, non-JSON text and a JSON array all leave filtertype 0 and both refs NaN; a
    // missing refval2 stays NaN.
    QTest::newRow("empty") << QString() << 0 << nan << nan;
    QTest::newRow("not json") << "range 1..2" << 0 << nan << nan;
    QTest::newRow("array") << "[1,2]" << 0 << nan << nan;
    QTest::newRow("full") << R"({"filtertype":3,"refval1":1.5,"refval2":9})" << 3 << 1.5 << 9.0;
    QTest::newRow("one ref") << R"({"filtertype":1,"refval1":2})" << 1 << 2.0 << nan;
}

void tst_Records::logFilterOptions()
{
    QFETCH(QString, json);
    QFETCH(int, type);
    QFETCH(double, ref1);
    QFETCH(double, ref2);
    pEtiketDef_t t;
    Records::applyLogFilterOptions(t, json);
    QCOMPARE(t.filtertype, type);
    QCOMPARE(std::isnan(t.refval1), std::isnan(ref1));
    QCOMPARE(std::isnan(t.refval2), std::isnan(ref2));
    if (!std::isnan(ref1))
        QCOMPARE(t.refval1, ref1);
    if (!std::isnan(ref2))
        QCOMPARE(t.refval2, ref2);

    pEtiketDef_t back;
    // The options text written from t must read back to the same type and the same set or unset
    // ref.
    Records::applyLogFilterOptions(back, Records::logFilterOptionsText(t));
    QCOMPARE(back.filtertype, t.filtertype);
    QCOMPARE(std::isnan(back.refval1), std::isnan(t.refval1));
}

void tst_Records::logFilter_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("oldValue");
    QTest::addColumn<double>("newValue");
    QTest::addColumn<bool>("passes");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // refs are 2 and 10 in every row
    QTest::newRow("none") << 0 << 5.0 << 100.0 << true;
    QTest::newRow("fall within") << 1 << 5.0 << 3.0 << true;
    QTest::newRow("fall too far") << 1 << 5.0 << 2.0 << false;
    QTest::newRow("fall but rising") << 1 << 5.0 << 6.0 << false;
    QTest::newRow("fall no old") << 1 << nan << 100.0 << true;
    QTest::newRow("rise within") << 2 << 5.0 << 7.0 << true;
    QTest::newRow("rise too far") << 2 << 5.0 << 7.5 << false;
    // Type 3 passes values inside 2 to 10 with the edges included. Type 4 passes only values
    // beyond them, so 2 fails there. An unknown type fails.
    QTest::newRow("inside") << 3 << 0.0 << 10.0 << true;
    QTest::newRow("inside below") << 3 << 0.0 << 1.0 << false;
    QTest::newRow("outside") << 4 << 0.0 << 11.0 << true;
    QTest::newRow("outside edge") << 4 << 0.0 << 2.0 << false;
    QTest::newRow("unknown") << 9 << 0.0 << 5.0 << false;
}

void tst_Records::logFilter()
{
    QFETCH(int, type);
    QFETCH(double, oldValue);
    QFETCH(double, newValue);
    QFETCH(bool, passes);
    QCOMPARE(Records::logFilterPasses(type, oldValue, newValue, 2.0, 10.0), passes);
}

void tst_Records::metaTypes()
{
    // Registering twice must be harmless; afterwards each name, the list type included, resolves
    // from its string.
    Records::registerMetaTypes();
    Records::registerMetaTypes();
    for (const char *name : { "pEtiketItem_t", "UserData_t", "DebugType", "TagLog", "AlarmLog", "EventLog",
                              "SessionLog", "QList<AlarmLog>" })
        QVERIFY2(QMetaType::type(name) != QMetaType::UnknownType, name);
}

QTEST_GUILESS_MAIN(tst_Records)
#include "tst_records.moc"
