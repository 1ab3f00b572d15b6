/*
 * Checks LoggingRules::shouldLog, which decides whether a tag's new value is logged. Its inputs
 * are the tag's logging method and frequency, an optional range or rate filter with refval1 and
 * refval2, the last logged value and time, the driver's sample counter and an explicit current
 * time in ms. Each row fills a pEtiketDef_t and calls shouldLog once with the fixed Now. It also
 * checks loggingmethod afterwards, because shouldLog may rewrite it: a frequency of zero or below
 * turns the method into AbsoluteDeadband. For the "or interval" methods the interval in seconds is
 * added to the method shifted left by eight bits.
 */
#include "core/records/records.h"
#include "live/update/loggingrules.h"

#include <QtTest>

#include <cmath>

class tst_LoggingRules : public QObject {
    Q_OBJECT
private slots:
    void shouldLog_data();
    void shouldLog();
};

namespace {
// A fixed clock in ms, so rows can place lastLogTime exactly 60000 or 60001 ms before it.
constexpr qint64 Now = 1'700'000'000'000;
// NaN marks an unset reference or a missing last value.
const double NaN = std::nan("");
} // namespace

void tst_LoggingRules::shouldLog_data()
{
    QTest::addColumn<double>("freq");
    QTest::addColumn<int>("method");
    QTest::addColumn<bool>("islogging");
    QTest::addColumn<int>("filter");
    QTest::addColumn<double>("ref1");
    QTest::addColumn<double>("ref2");
    QTest::addColumn<double>("last");
    QTest::addColumn<qint64>("lastTime");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("counter");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<int>("methodAfter");

    // 60 << 8 is 15360; added to an "or interval" method it sets a 60 s interval.
    const int every60s = 60 << 8;
    // clang-format off
    QTest::newRow("freq 0 logs a change, becomes absolute")   << 0.0 << int(Periodic) << true << int(NoFilter) << NaN << NaN << 1.0 << Now << 2.0 << 5 << true << int(AbsoluteDeadband);
    // With freq 0 an unchanged value (1 to 1) is not logged, yet the method is still rewritten.
    QTest::newRow("freq 0 no change")                         << 0.0 << int(Periodic) << true << int(NoFilter) << NaN << NaN << 1.0 << Now << 1.0 << 5 << false << int(AbsoluteDeadband);
    // A negative frequency is treated like zero, and a NaN arriving after 1.0 counts as a change.
    QTest::newRow("negative freq NaN value")                  << -1.0 << int(PercentDeadband) << true << int(NoFilter) << NaN << NaN << 1.0 << Now << NaN << 5 << true << int(AbsoluteDeadband);
    // The rewrite happens even when islogging is false and nothing is logged.
    QTest::newRow("not logging")                              << 0.0 << int(Periodic) << false << int(NoFilter) << NaN << NaN << 1.0 << Now << 2.0 << 5 << false << int(AbsoluteDeadband);
    // A counter of 0 means no delivered sample, so nothing is logged, not even a first value.
    QTest::newRow("counter 0")                                << 1.0 << int(AbsoluteDeadband) << true << int(NoFilter) << NaN << NaN << NaN << qint64(0) << 2.0 << 0 << false << int(AbsoluteDeadband);
    // Periodic logs only once more than freq seconds have passed: 60001 ms is due, exactly 60000
    // ms is not, and the changed value 7 in the next row does not matter.
    QTest::newRow("periodic due")                             << 60.0 << int(Periodic) << true << int(NoFilter) << NaN << NaN << 1.0 << Now - 60001 << 1.0 << 5 << true << int(Periodic);
    QTest::newRow("periodic not due")                         << 60.0 << int(Periodic) << true << int(NoFilter) << NaN << NaN << 1.0 << Now - 60000 << 7.0 << 5 << false << int(Periodic);
    QTest::newRow("percent first value")                      << 10.0 << int(PercentDeadband) << true << int(NoFilter) << NaN << NaN << NaN << qint64(0) << 5.0 << 5 << true << int(PercentDeadband);
    // The percent band is freq percent of the last value: 10 % of 100 is 10, so 109 (off by 9)
    // stays quiet and 90 (off by 10) logs, because a difference equal to the band counts.
    QTest::newRow("percent inside band")                      << 10.0 << int(PercentDeadband) << true << int(NoFilter) << NaN << NaN << 100.0 << Now << 109.0 << 5 << false << int(PercentDeadband);
    QTest::newRow("percent at band")                          << 10.0 << int(PercentDeadband) << true << int(NoFilter) << NaN << NaN << 100.0 << Now << 90.0 << 5 << true << int(PercentDeadband);
    // The band uses the last value's magnitude: 10 % of -100 is 10, and -101 is only 1 away.
    QTest::newRow("percent of a negative value")              << 10.0 << int(PercentDeadband) << true << int(NoFilter) << NaN << NaN << -100.0 << Now << -101.0 << 5 << false << int(PercentDeadband);
    // A NaN last value with lastLogTime 0 means nothing has been logged yet, so the first value
    // logs.
    QTest::newRow("absolute first value")                     << 0.5 << int(AbsoluteDeadband) << true << int(NoFilter) << NaN << NaN << NaN << qint64(0) << 5.0 << 5 << true << int(AbsoluteDeadband);
    // With a band of 0.5, 1.4 is 0.4 from 1.0 and stays quiet, while 0.5 is exactly 0.5 away and
    // logs.
    QTest::newRow("absolute inside band")                     << 0.5 << int(AbsoluteDeadband) << true << int(NoFilter) << NaN << NaN << 1.0 << Now << 1.4 << 5 << false << int(AbsoluteDeadband);
    QTest::newRow("absolute at band")                         << 0.5 << int(AbsoluteDeadband) << true << int(NoFilter) << NaN << NaN << 1.0 << Now << 0.5 << 5 << true << int(AbsoluteDeadband);
    // Under AbsoluteDeadband with a positive frequency a NaN value is not logged, unlike the
    // freq-0 case above.
    QTest::newRow("absolute NaN value")                       << 0.5 << int(AbsoluteDeadband) << true << int(NoFilter) << NaN << NaN << 1.0 << Now << NaN << 5 << false << int(AbsoluteDeadband);
    // The "or interval" methods log if either test passes: 111 is 11 % above 100, or 60001 ms pass
    // with no change; 101 after exactly 60000 ms passes neither.
    QTest::newRow("percent or interval by band")              << 10.0 << int(PercentDeadbandOrInterval) + every60s << true << int(NoFilter) << NaN << NaN << 100.0 << Now << 111.0 << 5 << true << int(PercentDeadbandOrInterval) + every60s;
    QTest::newRow("percent or interval by time")              << 10.0 << int(PercentDeadbandOrInterval) + every60s << true << int(NoFilter) << NaN << NaN << 100.0 << Now - 60001 << 100.0 << 5 << true << int(PercentDeadbandOrInterval) + every60s;
    QTest::newRow("percent or interval neither")              << 10.0 << int(PercentDeadbandOrInterval) + every60s << true << int(NoFilter) << NaN << NaN << 100.0 << Now - 60000 << 101.0 << 5 << false << int(PercentDeadbandOrInterval) + every60s;
    // A NaN last value with a nonzero lastLogTime is not a first value, so the tag waits for the
    // interval even for 50.
    QTest::newRow("absolute or interval NaN last waits")      << 1.0 << int(AbsoluteDeadbandOrInterval) + every60s << true << int(NoFilter) << NaN << NaN << NaN << Now - 1000 << 50.0 << 5 << false << int(AbsoluteDeadbandOrInterval) + every60s;
    QTest::newRow("absolute or interval by band")             << 1.0 << int(AbsoluteDeadbandOrInterval) + every60s << true << int(NoFilter) << NaN << NaN << 3.0 << Now << 4.0 << 5 << true << int(AbsoluteDeadbandOrInterval) + every60s;
    // A method number the rules do not know logs nothing and is left unchanged.
    QTest::newRow("unknown method")                           << 1.0 << 7 << true << int(NoFilter) << NaN << NaN << NaN << qint64(0) << 4.0 << 5 << false << 7;
    // Filter rows use freq 0, so any change would log and the filter alone decides. InsideRange
    // passes values from refval1 to refval2, here 0 to 10: 5 passes and 11 is rejected.
    QTest::newRow("inside range passes")                      << 0.0 << int(AbsoluteDeadband) << true << int(InsideRange) << 0.0 << 10.0 << 1.0 << Now << 5.0 << 5 << true << int(AbsoluteDeadband);
    QTest::newRow("inside range rejects")                     << 0.0 << int(AbsoluteDeadband) << true << int(InsideRange) << 0.0 << 10.0 << 1.0 << Now << 11.0 << 5 << false << int(AbsoluteDeadband);
    // OutsideRange rejects 5, which lies inside 0 to 10.
    QTest::newRow("outside range rejects")                    << 0.0 << int(AbsoluteDeadband) << true << int(OutsideRange) << 0.0 << 10.0 << 1.0 << Now << 5.0 << 5 << false << int(AbsoluteDeadband);
    // FallLimited with refval1 5 rejects any rise and passes a fall of 4, from 10 to 6.
    QTest::newRow("fall limited rejects a rise")              << 0.0 << int(AbsoluteDeadband) << true << int(FallLimited) << 5.0 << NaN << 10.0 << Now << 11.0 << 5 << false << int(AbsoluteDeadband);
    QTest::newRow("fall limited passes a small fall")         << 0.0 << int(AbsoluteDeadband) << true << int(FallLimited) << 5.0 << NaN << 10.0 << Now << 6.0 << 5 << true << int(AbsoluteDeadband);
    // RiseLimited with refval1 5 rejects a rise of 6, from 10 to 16.
    QTest::newRow("rise limited rejects a big rise")          << 0.0 << int(AbsoluteDeadband) << true << int(RiseLimited) << 5.0 << NaN << 10.0 << Now << 16.0 << 5 << false << int(AbsoluteDeadband);
    // clang-format on
}

void tst_LoggingRules::shouldLog()
{
    QFETCH(double, freq);
    QFETCH(int, method);
    QFETCH(bool, islogging);
    QFETCH(int, filter);
    QFETCH(double, ref1);
    QFETCH(double, ref2);
    QFETCH(double, last);
    QFETCH(qint64, lastTime);
    QFETCH(double, value);
    QFETCH(int, counter);
    QFETCH(bool, expected);
    QFETCH(int, methodAfter);

    // A default tag; only the fields the rules read are set from the row.
    pEtiketDef_t tag;
    tag.loggingfreq = freq;
    tag.loggingmethod = method;
    tag.islogging = islogging;
    tag.filtertype = filter;
    tag.refval1 = ref1;
    tag.refval2 = ref2;
    tag.lastLogValue = last;
    tag.lastLogTime = lastTime;
    // Passing Now keeps the result independent of the real clock.
    QCOMPARE(LoggingRules::shouldLog(tag, value, counter, Now), expected);
    // shouldLog takes the tag by reference, so its rewrite of the method is visible here.
    QCOMPARE(tag.loggingmethod, methodAfter);
}

QTEST_GUILESS_MAIN(tst_LoggingRules)
#include "tst_loggingrules.moc"
