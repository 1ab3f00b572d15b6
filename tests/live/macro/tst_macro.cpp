/*
 * Checks the macro layer in two stages. MacroTokenizer::parse rewrites tag references such as ${n}
 * and server functions such as :ALARMCOUNT(x) into numbered parameter placeholders, and reports
 * bad ids. ScaMacro::evaluate then runs the rewritten body in a MacroEngine against fixed tag
 * records and a fixed ServerStatus. Both reach it through MacroInputs pointers, so they must
 * outlive the call. Further tests cover a time budget, an outside cancel flag, a tag value that
 * arrives between two runs, and script globals that must vanish between beginBatch/endBatch
 * cycles.
 */
#include "live/macro/macroengine.h"
#include "live/macro/macrotokenizer.h"
#include "live/macro/scamacro.h"
#include "live/macro/serverstatus.h"
#include "live/shm/valuecodec.h"

#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// Builds one tag record as a driver would leave it: the type in the low bits of typeFlags joined
// with the valid flag and, if asked, the communication failure flag, plus the value encoded for
// that type. Counter defaults to 1; the table passes 0 for a tag that evaluation must treat as
// having no value yet.
pEtiketItem_t record(
    int tagId, int type, const QVariant &value, int counter = 1, bool commFail = false)
{
    pEtiketItem_t r;
    r.tagId = tagId;
    r.typeFlags = uint32_t(type) | TagFlagValid | (commFail ? TagFlagCommFail : 0u);
    r.counter = counter;
    r.timestamp = 1700000000;
    ValueCodec::encode(value, type, r.value);
    return r;
}

// The tags the macros below read.
QHash<int, pEtiketItem_t> records()
{
    const double inf = std::numeric_limits<double>::infinity();
    QHash<int, pEtiketItem_t> r;
    // Tag 7 (counter 0) and tag 11 (failure flag) make evaluation fail. Tag 12 holds a value above
    // the signed 32-bit range, which reaches the script unchanged.
    r.insert(5, record(5, Int16, -5));
    r.insert(6, record(6, Float64, inf));
    r.insert(7, record(7, Float64, 1.0, 0)); // never delivered
    r.insert(8, record(8, Float64, 2.5));
    r.insert(9, record(9, Float64, std::nan("")));
    r.insert(10, record(10, Bool, true));
    r.insert(11, record(11, Float32, 3.0, 4, true)); // device lost
    r.insert(12, record(12, UInt32, 4000000000u));
    return r;
}

ServerStatus status()
{
    ServerStatus s;
    // Read in the order definitions, active, acknowledged: :ALARMCOUNT() gives 10,
    // :ACTALARMCOUNT() 3, :ACKEDALARMCOUNT() 1, and :ACTALARMCOUNT(Pump) + 1 gives 2 + 1 = 3.
    s.alarms = {10, 3, 1};
    s.alarmsByClass.insert(QStringLiteral("Pump"), {3, 2, 1});
    s.alarmsByClass.insert(QStringLiteral("Valve"), {2, 1, 0});
    // Matching is by name part in any case: plc finds PLC1 and myplc among the connected (2),
    // boiler finds only Boiler 2 among the unconnected (1), and an empty argument counts all five.
    s.channels = {{QStringLiteral("PLC1"), true}, {QStringLiteral("myplc"), true},
        {QStringLiteral("plc-old"), false}, {QStringLiteral("Boiler"), true},
        {QStringLiteral("Boiler 2"), false}};
    s.timeMs = 1700000000123;
    return s;
}

} // namespace

class tst_Macro : public QObject {
    Q_OBJECT
private slots:
    void tokens_data();
    void tokens();
    void evaluate_data();
    void evaluate();
    void valueArrivesOnceDelivered();
    void runawayMacroIsStopped();
    void cancelStopsARunningMacro();
    void globalsDoNotOutliveTheCycle();
};

// Each row gives a macro, the body the tokenizer must emit, the count of distinct parameters and a
// fragment the error must contain, empty for none. Placeholders are numbered by first use and
// padded with blanks. Text in quotes or comments, an argument with a blank, an argument to
// :SYSTEMTIME and a $ glued to a name all stay as written.
void tst_Macro::tokens_data()
{
    QTest::addColumn<QString>("macro");
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("parameters");
    QTest::addColumn<QString>("error");
    QTest::newRow("statistics") << "return :ALARMCOUNT() + :ALARMCOUNT(Pump);"
                                << "return  zd$0  +  zd$1 ;" << 2 << "";
    QTest::newRow("equal references share a parameter")
        << "return ${3} * ${3} + ${4};"
        << "return  zd$0  *  zd$0  +  zd$1 ;" << 2 << "";
    QTest::newRow("comparison after the reference")
        << "return ${3} == 1 || ${4} <= 2;"
        << "return  zd$0  == 1 ||  zd$1  <= 2;" << 2 << "";
    QTest::newRow("var assignment") << "var v = ${3}; return v;"
                                    << "var v =  zd$0 ; return v;" << 1 << "";
    QTest::newRow("inside a string") << "return ':SYSTEMTIME()' + \"${3}\";"
                                     << "return ':SYSTEMTIME()' + \"${3}\";" << 0 << "";
    QTest::newRow("inside comments") << "// ${3}\n/* :ALARMCOUNT() */ return 1;"
                                     << "// ${3}\n/* :ALARMCOUNT() */ return 1;" << 0 << "";
    QTest::newRow("argument with a blank is not a reference")
        << "return :ALARMCOUNT(Pump A);"
        << "return :ALARMCOUNT(Pump A);" << 0 << "";
    QTest::newRow("system time takes no argument") << "return :SYSTEMTIME(x);"
                                                   << "return :SYSTEMTIME(x);" << 0 << "";
    QTest::newRow("dollar inside a name") << "var a${3} = 1;"
                                          << "var a${3} = 1;" << 0 << "";
    // 63999 is the highest accepted id. 64000 and an id too large for any integer still become a
    // parameter, but they set an error.
    QTest::newRow("last tag id") << "return ${63999};"
                                 << "return  zd$0 ;" << 1 << "";
    QTest::newRow("tag id out of range") << "return ${64000};"
                                         << "return  zd$0 ;" << 1 << "${64000} names no tag";
    QTest::newRow("tag id overflowing") << "return ${99999999999999999999999};"
                                        << "return  zd$0 ;" << 1 << "names no tag";
    // The write target ${/n} stays text; only the read on the right becomes a parameter.
    QTest::newRow("write target stays text") << "${/7} = ${8};"
                                             << "${/7} =  zd$0 ;" << 1 << "";
}

void tst_Macro::tokens()
{
    QFETCH(QString, macro);
    QFETCH(QString, body);
    QFETCH(int, parameters);
    QFETCH(QString, error);
    const MacroSource s = MacroTokenizer::parse(macro);
    QCOMPARE(s.body, body);
    QCOMPARE(s.parameters.size(), parameters);
    // An expected error is matched by contains, so a fragment suffices. With none expected, the
    // actual error must be empty and is printed on failure.
    if (error.isEmpty())
        QVERIFY2(s.error.isEmpty(), qPrintable(s.error));
    else
        QVERIFY2(s.error.contains(error), qPrintable(s.error));
}

// Rows give the macro, the expected MacroOutcome::State as int, the result and an error fragment.
// Worked with records(): ${5} + ${8} is -5 + 2.5 = -2.5, 2-${5} is 2 - (-5) = 7. Booleans and
// numeric strings count as numbers, while 'pump' fails as not a number.
void tst_Macro::evaluate_data()
{
    QTest::addColumn<QString>("macro");
    QTest::addColumn<int>("state"); // MacroOutcome::State
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("error");
    const int value = MacroOutcome::Value;
    const int failed = MacroOutcome::Failed;
    const double inf = std::numeric_limits<double>::infinity();

    QTest::newRow("active alarms of a class plus one")
        << "return :ACTALARMCOUNT(Pump) + 1;" << value << 3.0 << "";
    QTest::newRow("alarm definitions") << "return :ALARMCOUNT();" << value << 10.0 << "";
    QTest::newRow("definitions of a class") << "return :ALARMCOUNT(Valve);" << value << 2.0 << "";
    QTest::newRow("class is case-sensitive") << "return :ALARMCOUNT(pump);" << value << 0.0 << "";
    QTest::newRow("active alarms") << "return :ACTALARMCOUNT();" << value << 3.0 << "";
    QTest::newRow("acknowledged alarms") << "return :ACKEDALARMCOUNT();" << value << 1.0 << "";
    QTest::newRow("acknowledged of a class")
        << "return :ACKEDALARMCOUNT(Valve);" << value << 0.0 << "";
    QTest::newRow("system time") << "return :SYSTEMTIME();" << value << 1700000000123.0 << "";
    QTest::newRow("connected channels by name part, any case")
        << "return :CONNECTEDCHANNELS(plc);" << value << 2.0 << "";
    QTest::newRow("unconnected channels")
        << "return :UNCONNECTEDCHANNELS(boiler);" << value << 1.0 << "";
    QTest::newRow("every channel")
        << "return :CONNECTEDCHANNELS() + :UNCONNECTEDCHANNELS();" << value << 5.0 << "";
    QTest::newRow("sum of two tags") << "return ${5} + ${8};" << value << -2.5 << "";
    QTest::newRow("negative value after a minus") << "return 2-${5};" << value << 7.0 << "";
    QTest::newRow("equality after a reference")
        << "return ${5} == -5 ? 1 : 0;" << value << 1.0 << "";
    QTest::newRow("less or equal") << "return ${8} <= 2.5;" << value << 1.0 << "";
    QTest::newRow("var assignment") << "var v = ${8}; v = v * 2; return v;" << value << 5.0 << "";
    QTest::newRow("infinity") << "return ${6};" << value << inf << "";
    QTest::newRow("infinity compared") << "return ${6} > 1e308 ? 1 : 0;" << value << 1.0 << "";
    QTest::newRow("nan seen by isNaN") << "return isNaN(${9}) ? 1 : 0;" << value << 1.0 << "";
    QTest::newRow("boolean tag") << "return ${10} ? 10 : 20;" << value << 10.0 << "";
    QTest::newRow("unsigned beyond int") << "return ${12};" << value << 4000000000.0 << "";
    QTest::newRow("boolean result") << "return ${8} > 1;" << value << 1.0 << "";
    QTest::newRow("numeric string result") << "return '12.5';" << value << 12.5 << "";
    // The quoted text stays literal, so its length is the 13 characters of :ALARMCOUNT().
    QTest::newRow("reference in a string is text")
        << "return ':ALARMCOUNT()'.length;" << value << 13.0 << "";
    QTest::newRow("reference in a comment is ignored")
        << "// ${7} has no value\nreturn 4;" << value << 4.0 << "";
    QTest::newRow("several lines")
        << "var a = ${8};\nif (a > 2)\n  return 1;\nreturn 0;" << value << 1.0 << "";

    // From here each row must end Failed with a message, such as the line of a script error or a
    // missing return.
    QTest::newRow("tag without value")
        << "return ${7};" << failed << 0.0 << "tag 7 has no value yet";
    QTest::newRow("tag not read at all")
        << "return ${300};" << failed << 0.0 << "tag 300 has no value yet";
    QTest::newRow("tag with communication failure")
        << "return ${11};" << failed << 0.0 << "tag 11 reports a communication failure";
    QTest::newRow("tag id out of range") << "return ${64000};" << failed << 0.0 << "names no tag";
    QTest::newRow("script error") << "return nosuchname + 1;" << failed << 0.0
                                  << "line 1: ReferenceError";
    QTest::newRow("error on a later line")
        << "var x = 1;\n\nreturn x.y.z;" << failed << 0.0 << "line 3: TypeError";
    QTest::newRow("syntax error") << "return (1;" << failed << 0.0 << "line 1";
    QTest::newRow("reference with a blank is a syntax error")
        << "return :ALARMCOUNT(Pump A);" << failed << 0.0 << "line 1";
    QTest::newRow("no return") << "${8} + 1;" << failed << 0.0 << "\"return\" missing";
    QTest::newRow("text result") << "return 'pump';" << failed << 0.0 << "not a number";
    QTest::newRow("empty macro") << "  " << failed << 0.0 << "no macro";
    QTest::newRow("breaking out of the function body")
        << "}); 5; var f = (function(){ return 1;" << failed << 0.0 << "not a function body";
    // A macro that writes a tag is not run at all, so its state is NotRun rather than Failed.
    QTest::newRow("write target") << "${/7} = ${8};" << int(MacroOutcome::NotRun) << 0.0
                                  << "writes to tag 7";
}

void tst_Macro::evaluate()
{
    QFETCH(QString, macro);
    QFETCH(int, state);
    QFETCH(double, value);
    QFETCH(QString, error);
    MacroEngine engine;
    const ServerStatus s = status();
    const QHash<int, pEtiketItem_t> r = records();
    MacroInputs inputs;
    inputs.status = &s;
    inputs.records = &r;
    ScaMacro m(100, macro);
    engine.beginBatch();
    const MacroOutcome out = m.evaluate(engine, inputs);
    engine.endBatch();
    // contains with an empty fragment always holds, so value rows check for an empty error
    // separately below.
    QVERIFY2(out.error.contains(error), qPrintable(out.error));
    QCOMPARE(int(out.state), state);
    if (state == MacroOutcome::Value) {
        QVERIFY2(out.error.isEmpty(), qPrintable(out.error));
        QCOMPARE(out.value, value);
    } else {
        QVERIFY(!out.error.isEmpty());
    }
}

// Tag 7 starts with counter 0, so the first run fails. After a delivered record is put into the
// same hash, the same macro returns 42.25, so the failure is not kept between evaluations.
void tst_Macro::valueArrivesOnceDelivered()
{
    MacroEngine engine;
    const ServerStatus s = status();
    QHash<int, pEtiketItem_t> r = records();
    MacroInputs inputs {&s, &r, {}};
    ScaMacro m(100, QStringLiteral("return ${7};"));
    QCOMPARE(m.evaluate(engine, inputs).state, MacroOutcome::Failed);
    r.insert(7, record(7, Float64, 42.25));
    const MacroOutcome out = m.evaluate(engine, inputs);
    QCOMPARE(out.state, MacroOutcome::Value);
    QCOMPARE(out.value, 42.25);
    engine.endBatch();
}

// With a 100 ms budget the endless loop must end Failed with a message naming the limit, well
// within 5 s. The engine then still runs another macro (2.5 * 2 = 5) and stops the same loop
// again.
void tst_Macro::runawayMacroIsStopped()
{
    MacroEngine engine;
    engine.setTimeBudget(100);
    const ServerStatus s = status();
    const QHash<int, pEtiketItem_t> r = records();
    MacroInputs inputs {&s, &r, {}};
    ScaMacro loop(100, QStringLiteral("while (true) {}"));
    ScaMacro next(101, QStringLiteral("return ${8} * 2;"));
    QElapsedTimer clock;
    clock.start();
    const MacroOutcome out = loop.evaluate(engine, inputs);
    QCOMPARE(out.state, MacroOutcome::Failed);
    QVERIFY2(out.error.contains("longer than 100 ms"), qPrintable(out.error));
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    // The engine goes on with the next macro and with the same one later.
    const MacroOutcome after = next.evaluate(engine, inputs);
    QCOMPARE(after.state, MacroOutcome::Value);
    QCOMPARE(after.value, 5.0);
    QCOMPARE(loop.evaluate(engine, inputs).state, MacroOutcome::Failed);
    engine.endBatch();
}

// The 60 s budget is far beyond the 10 s checked here, so only the cancel flag can end the loop. A
// timer on this thread sets the flag after 200 ms, so the test can pass only if queued events
// still run while the script spins.
void tst_Macro::cancelStopsARunningMacro()
{
    MacroEngine engine;
    engine.setTimeBudget(60000);
    std::atomic_bool cancel {false};
    engine.setCancelFlag(&cancel);
    const ServerStatus s = status();
    const QHash<int, pEtiketItem_t> r = records();
    MacroInputs inputs {&s, &r, {}};
    ScaMacro loop(100, QStringLiteral("for (;;) {}"));
    QTimer::singleShot(200, this, [&cancel] { cancel = true; });
    QElapsedTimer clock;
    clock.start();
    const MacroOutcome out = loop.evaluate(engine, inputs);
    QCOMPARE(out.state, MacroOutcome::Failed);
    QVERIFY2(out.error.contains("stopping"), qPrintable(out.error));
    QVERIFY(clock.elapsed() < 10000);
    engine.endBatch();
}

// The first macro sets an undeclared global and replaces Math. Had either survived endBatch, later
// cycles would return 2, 3 and reader would break on Math.max. Instead every cycle sees 1 and
// Math.max(2.5, 1) = 2.5.
void tst_Macro::globalsDoNotOutliveTheCycle()
{
    MacroEngine engine;
    const ServerStatus s = status();
    const QHash<int, pEtiketItem_t> r = records();
    MacroInputs inputs {&s, &r, {}};
    ScaMacro leak(100,
        QStringLiteral("counter = (typeof counter == 'undefined') ? 1 : counter + 1; "
                       "Math = null; return counter;"));
    ScaMacro reader(101, QStringLiteral("return Math.max(${8}, 1);"));
    for (int cycle = 0; cycle < 3; ++cycle) {
        engine.beginBatch();
        const MacroOutcome out = leak.evaluate(engine, inputs);
        engine.endBatch();
        QCOMPARE(out.state, MacroOutcome::Value);
        QCOMPARE(out.value, 1.0); // as on a fresh engine every cycle
        engine.beginBatch();
        const MacroOutcome max = reader.evaluate(engine, inputs);
        engine.endBatch();
        QCOMPARE(max.state, MacroOutcome::Value);
        QCOMPARE(max.value, 2.5);
    }
}

QTEST_GUILESS_MAIN(tst_Macro)
#include "tst_macro.moc"
