/*
 * Checks FormulaEvaluator, which replaces each lowercase a in a formula text with a raw value's
 * text and runs the result as script. Errors and non-numeric results come back as NaN. Each
 * evaluate row also compares against a reference: the same substituted text run on a new
 * QScriptEngine. That comparison means the evaluator's shared engine and result cache may never
 * change a result. equalsFreshEngine runs programs that try to leave globals or altered built-ins
 * behind and checks that the next program does not see them. runawayScriptIsAborted checks that a
 * time limit ends endless loops; the rules of FormulaInternal::isPureExpression are tested on
 * their own.
 */
#include "live/formula/formulaevaluator.h"
#include "live/formula/purescript_p.h"

#include <QScriptEngine>
#include <QtTest>

#include <cmath>

class tst_FormulaEvaluator : public QObject {
    Q_OBJECT
private slots:
    void applies_data();
    void applies();
    void evaluate_data();
    void evaluate();
    void pureExpression_data();
    void pureExpression();
    void equalsFreshEngine();
    void runawayScriptIsAborted();
};

static bool sameNumber(double a, double b)
{
    // NaN never equals itself, so two NaN results count as the same outcome; everything else
    // compares exactly.
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

static double onFreshEngine(const QString &program)
{
    QScriptEngine engine;
    // A new engine per call carries no state over, which makes this the reference result.
    const QScriptValue v = engine.evaluate(program, QString(), 1);
    // An uncaught exception, such as a ReferenceError for an unknown name or a syntax error, maps
    // to NaN as in the evaluator; otherwise toNumber converts, giving NaN for text that is not
    // numeric.
    return engine.hasUncaughtException() ? std::nan("") : v.toNumber();
}

void tst_FormulaEvaluator::applies_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<bool>("applies");
    QTest::newRow("empty") << QString() << false;
    // applies is false for a bare a, for text without a lowercase a, and for an uppercase A, since
    // matching is case-sensitive.
    QTest::newRow("a alone") << "a" << false;
    QTest::newRow("no a") << "x*2" << false;
    QTest::newRow("capital A only") << "A/10" << false;
    QTest::newRow("scaling") << "a/10" << true;
    // Any lowercase a counts, even one inside the identifiers Math and max.
    QTest::newRow("a inside a word") << "Math.max(a,0)" << true;
}

void tst_FormulaEvaluator::applies()
{
    QFETCH(QString, formula);
    QFETCH(bool, applies);
    QCOMPARE(FormulaEvaluator::applies(formula), applies);
}

void tst_FormulaEvaluator::evaluate_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<QString>("valueText");
    QTest::addColumn<double>("expected");
    const double nan = std::nan("");
    QTest::newRow("a/10") << "a/10"
                          << "235" << 23.5;
    QTest::newRow("negative raw") << "a-1"
                                  << "-5" << -6.0;
    // Substitution replaces every lowercase a, including those in Math and max, giving
    // M5th.m5x(5,0), whose unknown name throws and yields NaN.
    QTest::newRow("replacement breaks Math.max") << "Math.max(a,0)"
                                                 << "5" << nan;
    // -5 placed after a minus gives 2--5, a decrement of a literal and so a syntax error, not 7.
    QTest::newRow("2-a with -5 is 2--5") << "2-a"
                                         << "-5" << nan;
    QTest::newRow("fahrenheit") << "a*1.8+32"
                                << "100" << 212.0;
    QTest::newRow("square") << "a*a"
                            << "1.5" << 2.25;
    QTest::newRow("condition") << "a>10?1:0"
                               << "11" << 1.0;
    // The text true becomes true*5, which the script engine evaluates to 5.
    QTest::newRow("boolean raw") << "a*5"
                                 << "true" << 5.0;
    QTest::newRow("unknown name") << "a*k"
                                  << "2" << nan;
    QTest::newRow("syntax error") << "(a"
                                  << "2" << nan;
    // The result '7' is a string that converts to the number 7.
    QTest::newRow("string result is converted") << "'a'"
                                                << "7" << 7.0;
    // 'x'+7 is the string x7, which has no numeric value.
    QTest::newRow("non-numeric result") << "'x'+a"
                                        << "7" << nan;
    // Number(5.25).toFixed(1) gives the string 5.3, which then converts to a number.
    QTest::newRow("number method") << "Number(a).toFixed(1)"
                                   << "5.25" << 5.3;
    // Assignment to an undeclared name works within one program; equalsFreshEngine checks that k
    // does not stay behind.
    QTest::newRow("statements") << "k = a; k * 2"
                                << "4" << 8.0;
    // The a in var is replaced too, so the text starts with v4r and is a syntax error.
    QTest::newRow("a inside var") << "var k = a; k"
                                  << "4" << nan;
}

void tst_FormulaEvaluator::evaluate()
{
    QFETCH(QString, formula);
    QFETCH(QString, valueText);
    QFETCH(double, expected);
    FormulaEvaluator evaluator;
    const double result = evaluator.evaluate(formula, valueText);
    QVERIFY2(sameNumber(result, expected), qPrintable(QString::number(result)));
    // The same text again (now from the result cache where it applies).
    QVERIFY(sameNumber(evaluator.evaluate(formula, valueText), expected));
    // The reference runs exactly what substitute produced, so evaluate may add nothing beyond that
    // text's own result.
    QVERIFY(sameNumber(result, onFreshEngine(FormulaEvaluator::substitute(formula, valueText))));
}

void tst_FormulaEvaluator::pureExpression_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("pure");
    // Accepted rows contain only number literals, operators, Math members and number methods; an
    // unknown plain name such as y or M5th is still accepted, since running it can only throw.
    QTest::newRow("arithmetic") << "235/10*(1.5-0.5)%7" << true;
    QTest::newRow("literals") << "1e3+0x1F+.5+2.E2+1e-3" << true;
    QTest::newRow("comparison and logic") << "5>3&&2<=2||!0?1:0" << true;
    QTest::newRow("equality") << "1===1!=0" << true;
    QTest::newRow("bits") << "5>>>1<<2^3&1|~4" << true;
    QTest::newRow("Math call") << "Math.max(1,Math.PI)" << true;
    QTest::newRow("number method") << "1.5.toFixed(1)" << true;
    // On an integer literal the first dot belongs to the number, so a method call needs a second
    // dot.
    QTest::newRow("method on integer needs two dots") << "5..toFixed(1)" << true;
    // Assignment in any form is refused, including compound assignment, ++ and --, even on a
    // literal as in 2--5.
    QTest::newRow("assignment") << "x=1" << false;
    QTest::newRow("compound assignment") << "1;Math.PI+=1" << false;
    QTest::newRow("increment") << "Math.PI++" << false;
    QTest::newRow("decrement of literal") << "2--5" << false;
    QTest::newRow("unknown name throws") << "y+1" << true;
    QTest::newRow("member of unknown name") << "M5th.m5x(5,0)" << true;
    // Names of the engine's own globals, such as print and Object, and eval are refused even when
    // combined with allowed parts.
    QTest::newRow("engine function") << "print(1)" << false;
    QTest::newRow("engine object") << "Object" << false;
    QTest::newRow("eval") << "ev5l(1)+eval(1)" << false;
    QTest::newRow("keyword") << "typeof y" << false;
    // (1).m5x is refused, although an unknown plain name like y is accepted.
    QTest::newRow("unknown member of a number") << "(1).m5x" << false;
    QTest::newRow("random") << "Math.random()" << false;
    QTest::newRow("Function") << "Function(1)()" << false;
    // Strings, bracket access, call, constructor and escaped identifiers are refused, as is a
    // dangling dot.
    QTest::newRow("string") << "'1'" << false;
    QTest::newRow("brackets") << "Math['max'](1)" << false;
    QTest::newRow("call member") << "Math.max.call(null,1)" << false;
    QTest::newRow("constructor") << "1..constructor" << false;
    QTest::newRow("escape") << "\\u0078" << false;
    QTest::newRow("dot at end") << "Math." << false;
}

void tst_FormulaEvaluator::pureExpression()
{
    QFETCH(QString, program);
    QFETCH(bool, pure);
    QCOMPARE(FormulaInternal::isPureExpression(program), pure);
}

// One evaluator runs programs that try to leave state behind; each result must
// be what a fresh engine gives for that program alone.
void tst_FormulaEvaluator::equalsFreshEngine()
{
    // Each program that changes state is followed by one that reads it. On a fresh engine x
    // throws, so the shared one must give NaN too, and Math.abs(-2) must be 2 again after the
    // override. NaN = 1 has no effect on NaN, so isNaN(NaN) stays true, which converts to 1.
    const QStringList programs {
        "x = 5; 1",
        "x",
        "var y = 3; y",
        "y",
        "this.z = 4; z",
        "z",
        "Math.abs = function() { return 7 }; Math.abs(-2)",
        "Math.abs(-2)",
        "Number.prototype.toFixed = function() { return 9 }; (1.5).toFixed(0)",
        "(1.5).toFixed(0)",
        "Object.prototype.valueOf = function() { return 11 }; 1",
        "Math.max(1, 2) + 1",
        "Math.max = Math.min; 0",
        "Math.max(1, 2)",
        "NaN = 1; isNaN(NaN)",
        "isNaN(NaN)",
        "235/10",
    };
    // One evaluator runs every program in turn, so anything one leaves behind would reach the
    // next.
    FormulaEvaluator evaluator;
    for (const QString &program : programs) {
        // evaluateProgram runs the text as given, with no substitution of a.
        const double shared = evaluator.evaluateProgram(program);
        const double fresh = onFreshEngine(program);
        QVERIFY2(sameNumber(shared, fresh),
            qPrintable(QStringLiteral("%1: %2 vs fresh %3").arg(program).arg(shared).arg(fresh)));
    }
}

void tst_FormulaEvaluator::runawayScriptIsAborted()
{
    FormulaEvaluator evaluator;
    // The limit is set before the calls below; an aborted run returns NaN.
    evaluator.setTimeLimit(200);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(std::isnan(evaluator.evaluate("while (true) {}; a", "1")));
    // The nested loops check that the limit also ends an inner loop that never returns to the
    // outer one.
    QVERIFY(std::isnan(evaluator.evaluate("for (;;) { for (;;); }; a", "1")));
    // A wide wall-clock bound that only fails if the loops were not cut short.
    QVERIFY(timer.elapsed() < 60000);
    // After two aborts the evaluator still runs scripts: k = 1; k + 1 gives 2.
    QCOMPARE(evaluator.evaluate("k = a; k + 1", "1"), 2.0);
}

QTEST_GUILESS_MAIN(tst_FormulaEvaluator)
#include "tst_formulaevaluator.moc"
