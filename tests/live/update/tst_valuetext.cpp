/*
 * Checks that ValueText formats numbers the way Qt does. fixed6 must match the text of
 * QString::number(value, 'f', 6) exactly, both for a table of edge values and for 100000
 * pseudo-random doubles. monitorNumber is checked against a reference built from Qt calls. Each
 * table row reaches its test through QFETCH.
 */
#include "live/update/valuetext.h"

#include <QtTest>

#include <cmath>
#include <cstring>
#include <random>

class tst_ValueText : public QObject {
    Q_OBJECT
private slots:
    void fixed6_data();
    void fixed6();
    void fixed6MatchesQtOnRandomValues();
    void monitorNumber_data();
    void monitorNumber();
};

void tst_ValueText::fixed6_data()
{
    QTest::addColumn<double>("value");
    QTest::newRow("zero") << 0.0;
    QTest::newRow("negative zero") << -0.0;
    QTest::newRow("tiny negative") << -1e-7;
    QTest::newRow("half micro") << 0.0000005;
    QTest::newRow("tie above") << 70115323075917.6640625 / 8;
    QTest::newRow("integer") << 235.0;
    QTest::newRow("negative") << -12.5;
    QTest::newRow("largest fast") << 1.7999e13;
    QTest::newRow("large") << 1e20;
    QTest::newRow("nan") << std::nan("");
    QTest::newRow("infinity") << -HUGE_VAL;
    QTest::newRow("smallest") << 5e-324;
}

void tst_ValueText::fixed6()
{
    QFETCH(double, value);
    // Plain string equality, so the sign of zero, the rounding and the spelling of nan and inf
    // must all match Qt.
    QCOMPARE(ValueText::fixed6(value), QString::number(value, 'f', 6));
}

void tst_ValueText::fixed6MatchesQtOnRandomValues()
{
    // A fixed seed makes every run draw the same values, so any failure reproduces.
    std::mt19937_64 rng(20260312);
    for (int i = 0; i < 100000; ++i) {
        double v;
        switch (i % 4) {
        case 0:
            // Shifting by 11 leaves 53 bits, which a double holds exactly; the exponent then spans
            // -70 to 9.
            v = std::ldexp(double(rng() >> 11), int(rng() % 80) - 70);
            break;
        case 1:
            v = -double(rng() % 100000000) / 1000.0;
            break;
        case 2:
            // The divisor ranges from 1 to 1000, so it is never zero.
            v = double(int64_t(rng() >> 20)) / double(1 + rng() % 1000);
            break;
        default: {
            const uint64_t bits = rng();
            // Raw bit patterns also reach NaNs, infinities and subnormals.
            std::memcpy(&v, &bits, sizeof v);
        }
        }
        const QString expected = QString::number(v, 'f', 6);
        if (ValueText::fixed6(v) != expected)
            QFAIL(qPrintable(QStringLiteral("%1: %2").arg(expected, ValueText::fixed6(v))));
    }
}

void tst_ValueText::monitorNumber_data()
{
    QTest::addColumn<double>("value");
    QTest::newRow("12.5") << 12.5;
    QTest::newRow("3") << 3.0;
    QTest::newRow("negative") << -0.25;
    QTest::newRow("tiny negative") << -1e-7;
    QTest::newRow("micro") << 0.000001;
    QTest::newRow("large") << 123456789.123456;
    QTest::newRow("nan") << std::nan("");
}

// Against the rule written out: read back, 10 decimals, zeros and point stripped.
void tst_ValueText::monitorNumber()
{
    QFETCH(double, value);
    const QString text = QString::number(value, 'f', 6);
    QString expected = QString::number(text.toDouble(), 'f', 10);
    // Without a point (nan, inf) nothing is stripped. For example, 12.5 becomes "12.500000", then
    // "12.5000000000", then "12.5".
    if (expected.contains(QLatin1Char('.'))) {
        while (expected.endsWith(QLatin1Char('0')))
            expected.chop(1);
        if (expected.endsWith(QLatin1Char('.')))
            expected.chop(1);
    }
    QCOMPARE(ValueText::monitorNumber(text), expected);
}

QTEST_GUILESS_MAIN(tst_ValueText)
#include "tst_valuetext.moc"
