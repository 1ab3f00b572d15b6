// Aggregation of the tag log into hour, day, week, month and year rows, on
// SQLite and PostgreSQL, and retention: the daily clean-up and the recent
// window.

#include "dbfixture.h"
#include "historyfixture.h"

#include "db/aggregation/agrstatements.h"
#include "db/aggregation/tagstatsaccumulator.h"
#include "db/connection/sqldialect.h"
#include "db/history/historycalendar.h"
#include "db/projectdatabase.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlRecord>

#include <cmath>
#include <ctime>
#include <limits>
#include <memory>

using namespace HistoryFixture;

namespace {

// NaN stands for SQL NULL both in read-back rows and in written tag values; the passes count NaN
// values as nulls, as nullAndEmptyTags and medians expect.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr qint64 kMinute = 60000;
// Milliseconds; every hour row's logtime must be a multiple of kHour.
constexpr qint64 kHour = 3600000;

// One aggregate row as read back: the statistics and the sample count.
struct AgrRow {
    // The -1 and NaN defaults make a field that was never filled stand out in a comparison.
    int tagId = -1;
    qint64 logtime = 0;
    double avg = NaN, sum = NaN, max = NaN, min = NaN, median = NaN;
    qint64 samplecount = -1;
    // Local time text: for the hour level on PostgreSQL it is built in SQL from the history zone,
    // otherwise it is the stored logdate column as text.
    QString logdate;
};

// Maps NULL to NaN so that same() and std::isnan can treat nulls alike on both backends.
double number(const QVariant &v)
{
    return v.isNull() ? NaN : v.toDouble();
}

// Reads every row of one aggregate level; where is put into the SQL text as given. Rows come
// sorted by logtime and then tag_id, so the rows of two databases can be paired by index.
QVector<AgrRow> rows(ProjectDatabase &db, AgrStatements::Level level, const QString &where = {})
{
    QVector<AgrRow> out;
    // Only PostgreSQL needs logdate converted to text; SQLite returns the column as it is.
    const bool pg = db.getDbType() == DB_PGSQL;
    // The hour table's time stamp as local text of the history zone.
    const QString logdate = level == AgrStatements::HourLevel
        ? (pg ? QStringLiteral("to_char(logdate AT TIME ZONE '%1', 'YYYY-MM-DD HH24:MI:SS')")
                    .arg(QString::fromLatin1(db.historyCalendar().zoneId()))
              : QStringLiteral("logdate"))
        : (pg ? QStringLiteral("to_char(logdate, 'YYYY-MM-DD')") : QStringLiteral("logdate"));
    QSqlQuery q(db.database());
    // The three-argument arg() fills %1 with the table, %2 with the filter and %3 with the logdate
    // expression, which places the filter after FROM.
    const QString sql = QStringLiteral("SELECT tag_id, logtime, data_avg, data_sum, data_max, "
                                       "data_min, data_median, samplecount, %3 FROM %1 %2 ORDER "
                                       "BY logtime, tag_id")
                            .arg(AgrStatements::table(db.dialect(), level), where, logdate);
    // A failed query only prints a warning; the caller then gets an empty vector and fails on its
    // own checks.
    if (!q.exec(sql))
        qWarning() << q.lastError().text() << sql;
    while (q.next()) {
        AgrRow r;
        r.tagId = q.value(0).toInt();
        r.logtime = q.value(1).toLongLong();
        r.avg = number(q.value(2));
        r.sum = number(q.value(3));
        r.max = number(q.value(4));
        r.min = number(q.value(5));
        r.median = number(q.value(6));
        // A NULL sample count reads as 0.
        r.samplecount = q.value(7).toLongLong();
        r.logdate = q.value(8).toString();
        out.append(r);
    }
    return out;
}

// Returns the first row with both tag and logtime, or null; the pointer points into rows and is
// valid only while that vector lives.
const AgrRow *find(const QVector<AgrRow> &rows, int tagId, qint64 logtime)
{
    for (const AgrRow &r : rows) {
        if (r.tagId == tagId && r.logtime == logtime)
            return &r;
    }
    return nullptr;
}

bool same(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return a == b || std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b));
}

// The table name is inserted as is, so callers pass the dialect's qualified name.
qint64 count(ProjectDatabase &db, const QString &table)
{
    return db.queryCustomCommand(QStringLiteral("SELECT count(*) FROM %1").arg(table)).toLongLong();
}

// The signals of the update cycle and the server core that reach the
// retention slots.
class RetentionSignals : public QObject {
    Q_OBJECT
signals:
    // These signals take qlonglong where the slots take qint64; retentionSlotsByName connects them
    // by meta method to show that the two match.
    void clearDbLogs(LogType ltip, qlonglong days);
    void updateAgrData(qlonglong ms);
    void execVacuum();
};

} // namespace

class tst_DbAggregation : public QObject {
    Q_OBJECT

private slots:
    void calendar_data();
    void calendar();
    void calendarOfAPosixRule();
    void accumulatorSpills();
    void statementTexts();

    // addBackends gives each such test one SQLite row and one PostgreSQL row.
    void passInsideAndOnTheHour_data() { DbFixture::addBackends(); }
    void passInsideAndOnTheHour();
    void weeksMonthsYears_data() { DbFixture::addBackends(); }
    void weeksMonthsYears();
    void nullAndEmptyTags_data() { DbFixture::addBackends(); }
    void nullAndEmptyTags();
    void medians_data() { DbFixture::addBackends(); }
    void medians();
    void restartAfterDowntime_data() { DbFixture::addBackends(); }
    void restartAfterDowntime();
    void lateRows_data() { DbFixture::addBackends(); }
    void lateRows();
    void daylightSaving_data();
    void daylightSaving();
    void localDaysOfEveryZone_data();
    void localDaysOfEveryZone();
    void sqliteSpillsToDisk();
    void sameRowsOnBothBackends();

    void pgFunctions();
    void oracleProcedureTexts();
    void retentionSlotsByName();

    void clearLogs_data() { DbFixture::addBackends(); }
    void clearLogs();
    void cleanUpInSlices_data() { DbFixture::addBackends(); }
    void cleanUpInSlices();
    void recentWindow_data() { DbFixture::addBackends(); }
    void recentWindow();
};

// Each row: a zone, a local instant, a unit, and the local start of the period holding the instant
// and of the next period.
void tst_DbAggregation::calendar_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("instant");
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("next");

    // Stored as int because the column is int; calendar() turns them back into CalendarUnit.
    const int hour = int(CalendarUnit::Hour), day = int(CalendarUnit::Day),
              week = int(CalendarUnit::Week), month = int(CalendarUnit::Month),
              year = int(CalendarUnit::Year);
    QTest::newRow("hour") << QByteArray("Europe/Berlin") << "2024-05-06 10:37:12" << hour
                          << "2024-05-06 10:00:00"
                          << "2024-05-06 11:00:00";
    // Weeks start on Monday: Sunday 12 May 2024 at 23:59 still belongs to the week of Monday 6
    // May.
    QTest::newRow("sunday in monday's week")
        << QByteArray("Europe/Berlin") << "2024-05-12 23:59:00" << week << "2024-05-06 00:00:00"
        << "2024-05-13 00:00:00";
    QTest::newRow("monday starts a week")
        << QByteArray("Europe/Berlin") << "2024-05-13 00:00:00" << week << "2024-05-13 00:00:00"
        << "2024-05-20 00:00:00";
    QTest::newRow("month") << QByteArray("Europe/Berlin") << "2024-02-29 12:00:00" << month
                           << "2024-02-01 00:00:00"
                           << "2024-03-01 00:00:00";
    QTest::newRow("year") << QByteArray("Europe/Berlin") << "2024-12-31 23:59:59" << year
                          << "2024-01-01 00:00:00"
                          << "2025-01-01 00:00:00";
    // 31 March 2024: 02:00 CET became 03:00 CEST, a day of 23 hours.
    QTest::newRow("spring forward day")
        << QByteArray("Europe/Berlin") << "2024-03-31 15:00:00" << day << "2024-03-31 00:00:00"
        << "2024-04-01 00:00:00";
    // Local time jumped from 02:00 to 03:00, so 03:30 lies in the hour that starts at 03:00 CEST.
    QTest::newRow("hour after the gap")
        << QByteArray("Europe/Berlin") << "2024-03-31 03:30:00" << hour << "2024-03-31 03:00:00"
        << "2024-03-31 04:00:00";
    // Adelaide is 9:30 or 10:30 ahead of UTC: hours are multiples of 3,600,000 ms
    // everywhere, so there they start at half past on the local clock.
    QTest::newRow("half-hour zone hour") << QByteArray("Australia/Adelaide")
                                         << "2024-05-06 10:37:00" << hour << "2024-05-06 10:30:00"
                                         << "2024-05-06 11:30:00";
    // Kathmandu is 5:45 ahead: 10:37 local is 04:52 UTC, whose hour starts at 04:00 UTC, which is
    // 09:45 local.
    QTest::newRow("quarter-hour zone hour")
        << QByteArray("Asia/Kathmandu") << "2024-05-06 10:37:00" << hour << "2024-05-06 09:45:00"
        << "2024-05-06 10:45:00";
    // 6 October 2024: 02:00 ACST became 03:00 ACDT.
    QTest::newRow("half-hour zone dst day")
        << QByteArray("Australia/Adelaide") << "2024-10-06 12:00:00" << day << "2024-10-06 00:00:00"
        << "2024-10-07 00:00:00";
    // Santiago moves its clocks at midnight: 8 September 2024 began at 01:00.
    QTest::newRow("day without midnight")
        << QByteArray("America/Santiago") << "2024-09-08 12:00:00" << day << "2024-09-08 01:00:00"
        << "2024-09-09 00:00:00";
}

// Checks periodStart and nextPeriod against local text and that addPeriods of -1 from the next
// period returns the start, which must hold on 23- and 25-hour days too.
void tst_DbAggregation::calendar()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, instant);
    QFETCH(int, unit);
    QFETCH(QString, start);
    QFETCH(QString, next);
    const QTimeZone tz(zone);
    QVERIFY(tz.isValid());
    const HistoryCalendar cal(tz);
    const qint64 p = cal.periodStart(CalendarUnit(unit), at(tz, instant));
    QCOMPARE(cal.localText(p, QStringLiteral("yyyy-MM-dd hh:mm:ss")), start);
    QCOMPARE(
        cal.localText(cal.nextPeriod(CalendarUnit(unit), p), QStringLiteral("yyyy-MM-dd hh:mm:ss")),
        next);
    // Round trip: stepping back one period from the next period gives the same instant as
    // periodStart.
    QCOMPARE(cal.addPeriods(CalendarUnit(unit), cal.nextPeriod(CalendarUnit(unit), p), -1), p);
}

// TZ may hold a rule that names no zone Qt knows; the periods then follow
// the C library's local time, which does know it.
void tst_DbAggregation::calendarOfAPosixRule()
{
    // Both the value and whether TZ was set are kept, so an unset TZ is unset again rather than
    // set to empty.
    const QByteArray saved = qgetenv("TZ");
    const bool hadTz = qEnvironmentVariableIsSet("TZ");
    // A POSIX rule for Central European time that names no zone identifier.
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    // tzset makes the C library read the changed TZ.
    tzset();
    // Built without a zone, this calendar follows the process's local time, here the rule above.
    const HistoryCalendar system;
    const HistoryCalendar berlin(QTimeZone("Europe/Berlin"));
    const bool unknown = !system.zone().isValid();
    QList<qint64> got, expected;
    // A spring-change day, the autumn-change day before its change, and a summer midnight, each
    // checked for hour, day and week periods.
    for (const char *text : {"2024-03-31 15:00:00", "2024-10-27 01:30:00", "2024-07-01 00:00:00"}) {
        const qint64 t = at(QTimeZone("Europe/Berlin"), QLatin1String(text));
        for (CalendarUnit u : {CalendarUnit::Hour, CalendarUnit::Day, CalendarUnit::Week}) {
            got << system.periodStart(u, t) << system.nextPeriod(u, system.periodStart(u, t));
            expected << berlin.periodStart(u, t) << berlin.nextPeriod(u, berlin.periodStart(u, t));
        }
    }
    // TZ is put back before any check, since a failing QVERIFY returns at once and would leave the
    // rule in place for later tests.
    if (hadTz)
        qputenv("TZ", saved);
    else
        qunsetenv("TZ");
    tzset();
    // The rule must be unknown to Qt for this test to cover the fall-back to the C library.
    QVERIFY(unknown);
    QCOMPARE(got, expected);
}

// The exact medians do not depend on whether the values fitted in memory.
void tst_DbAggregation::accumulatorSpills()
{
    // A fixed seed makes every run draw the same values.
    QRandomGenerator rng(7);
    // 300000 values are far over 65536, so small must spill while large keeps everything in
    // memory.
    TagStatsAccumulator small(1 << 20); // 1 MiB: 65536 values before a spill
    TagStatsAccumulator large(1 << 30);
    QVector<QVector<double>> byTag(50);
    for (int i = 0; i < 300000; ++i) {
        const int tag = int(rng.bounded(50));
        // Values are multiples of 1/8, which a double holds exactly, so the medians can be
        // compared with QCOMPARE and no tolerance.
        const double v = double(rng.bounded(100000)) / 8.0;
        byTag[tag].append(v);
        small.add(tag, v);
        large.add(tag, v);
    }
    // Tag 77 gets only a null: it must still produce a row, with count 0.
    small.addNull(77);
    large.addNull(77);
    QVector<TagStats> a, b;
    QVERIFY2(small.finish(&a), qPrintable(small.errorString()));
    QVERIFY(large.finish(&b));
    // 50 value tags plus tag 77; a[i].tagId == i below needs the result ordered by tag id, so tag
    // 77 comes last at index 50.
    QCOMPARE(a.size(), 51);
    QCOMPARE(b.size(), 51);
    for (int i = 0; i < 50; ++i) {
        QVector<double> v = byTag[i];
        std::sort(v.begin(), v.end());
        const int n = v.size();
        // Odd count: the middle value; even count: the lower middle plus half the gap, e.g. 4 and
        // 6 give 4 + 2 × 0.5 = 5.
        const double median = n % 2 ? v[n / 2] : v[n / 2 - 1] + (v[n / 2] - v[n / 2 - 1]) * 0.5;
        QCOMPARE(a[i].tagId, i);
        QCOMPARE(a[i].count, qint64(n));
        QCOMPARE(a[i].median, median);
        QCOMPARE(b[i].median, median);
        QCOMPARE(a[i].min, v.first());
        QCOMPARE(a[i].max, v.last());
    }
    QCOMPARE(a[50].tagId, 77);
    QCOMPARE(a[50].count, qint64(0));
}

// No Oracle server here: the pass's statements are checked as text.
void tst_DbAggregation::statementTexts()
{
    // An Oracle dialect needs no connection to build statement text.
    const SqlDialect ora(DB_ORACLE);
    // A day row is made from hour rows: the average is total sum over total count, NULLIF making
    // it null when every count is 0, and the median is the median of the hourly medians.
    QCOMPARE(AgrStatements::insertPeriod(ora, AgrStatements::DayLevel),
        QStringLiteral("INSERT INTO TAG_LOG_AGRDAY (tag_id, data_avg, data_sum, data_max, "
                       "data_min, data_median, logtime, logdate, samplecount) SELECT tag_id, "
                       "SUM(data_sum) / NULLIF(SUM(samplecount), 0), SUM(data_sum), "
                       "MAX(data_max), MIN(data_min), MEDIAN(data_median), CAST(? AS "
                       "NUMBER(19)), TO_DATE(?, 'YYYY-MM-DD'), SUM(samplecount) FROM "
                       "TAG_LOG_AGRHOUR WHERE logtime >= ? AND logtime < ? GROUP BY tag_id"));
    QCOMPARE(AgrStatements::selectHourStats(ora),
        QStringLiteral("SELECT tag_id, COUNT(data_value), SUM(data_value), MAX(data_value), "
                       "MIN(data_value), MEDIAN(data_value) FROM TAG_LOG WHERE logtime >= ? AND "
                       "logtime < ? GROUP BY tag_id"));
    QCOMPARE(AgrStatements::insertRow(ora, AgrStatements::HourLevel),
        QStringLiteral("INSERT INTO TAG_LOG_AGRHOUR (tag_id, data_avg, data_sum, data_max, "
                       "data_min, data_median, logtime, logdate, samplecount) VALUES (?, ?, ?, ?, "
                       "?, ?, ?, millis_to_timestamp(?), ?)"));
    // Selects the distinct hour numbers, logtime divided by 3,600,000 and floored, of log rows
    // whose id is above a given id and whose time is before a bound.
    QCOMPARE(AgrStatements::lateHours(ora),
        QStringLiteral("SELECT FLOOR(logtime / 3600000) FROM TAG_LOG WHERE taglog_id > ? AND "
                       "logtime < ? GROUP BY FLOOR(logtime / 3600000)"));
    // Years are made from month rows and months from day rows.
    QCOMPARE(AgrStatements::insertPeriod(ora, AgrStatements::YearLevel)
                 .contains("FROM TAG_LOG_AGRMONTH"),
        true);
    QCOMPARE(
        AgrStatements::insertPeriod(ora, AgrStatements::MonthLevel).contains("FROM TAG_LOG_AGRDAY"),
        true);
    QCOMPARE(AgrStatements::deletePeriod(ora, AgrStatements::WeekLevel),
        QStringLiteral("DELETE FROM TAG_LOG_AGRWEEK WHERE logtime >= ? AND logtime < ?"));
}

// A pass at 10:37 writes the 10:00 row from [10:00, 10:37) and the rows above
// it; 10:47 replaces them; 11:00 completes the hour.
void tst_DbAggregation::passInsideAndOnTheHour()
{
    ZD_DB_BACKEND(tdb);
    const QTimeZone zone("Europe/Berlin");
    auto db = openDb(tdb.login(), zone);
    const qint64 h10 = at(zone, "2024-05-08 10:00:00");
    QVector<TagLog> raw;
    for (int m = 0; m < 60; ++m)
        raw << tagLog(1, m, h10 + m * kMinute) << tagLog(2, 100 + m % 2, h10 + m * kMinute + 500);
    QVERIFY_SQL(*db, write(*db, raw));

    // A pass at 10:37 sees minutes 0 to 36: 37 samples, sum 36 × 37 / 2 = 666, average and median
    // 18.
    QVERIFY_SQL(*db, db->updateAgrTables(h10 + 37 * kMinute));
    QVector<AgrRow> hour = rows(*db, AgrStatements::HourLevel);
    QCOMPARE(hour.size(), 2);
    const AgrRow *r = find(hour, 1, h10);
    QVERIFY(r);
    QCOMPARE(r->samplecount, qint64(37));
    QCOMPARE(r->sum, 666.0); // 0 + 1 + … + 36
    QCOMPARE(r->avg, 18.0);
    QCOMPARE(r->min, 0.0);
    QCOMPARE(r->max, 36.0);
    QCOMPARE(r->median, 18.0);
    QCOMPARE(r->logdate, QStringLiteral("2024-05-08 10:00:00"));
    const qint64 day = at(zone, "2024-05-08 00:00:00");
    // The partial hour already reaches every level above; at(0) is tag 1 since rows are sorted by
    // logtime and then tag_id.
    for (auto level : {AgrStatements::DayLevel, AgrStatements::WeekLevel, AgrStatements::MonthLevel,
             AgrStatements::YearLevel}) {
        const QVector<AgrRow> above = rows(*db, level);
        QCOMPARE(above.size(), 2);
        QCOMPARE(above.at(0).samplecount, qint64(37));
        QCOMPARE(above.at(0).sum, 666.0);
    }
    QCOMPARE(rows(*db, AgrStatements::DayLevel).at(0).logtime, day);
    QCOMPARE(rows(*db, AgrStatements::DayLevel).at(0).logdate, QStringLiteral("2024-05-08"));
    // 8 May 2024 is a Wednesday, so its week starts on Monday 6 May.
    QCOMPARE(rows(*db, AgrStatements::WeekLevel).at(0).logtime, at(zone, "2024-05-06 00:00:00"));
    QCOMPARE(rows(*db, AgrStatements::MonthLevel).at(0).logtime, at(zone, "2024-05-01 00:00:00"));
    QCOMPARE(rows(*db, AgrStatements::YearLevel).at(0).logtime, at(zone, "2024-01-01 00:00:00"));

    // The 10:47 pass replaces the hour row instead of adding one: still two rows, now with 47
    // samples.
    QVERIFY_SQL(*db, db->updateAgrTables(h10 + 47 * kMinute));
    hour = rows(*db, AgrStatements::HourLevel);
    QCOMPARE(hour.size(), 2);
    QCOMPARE(find(hour, 1, h10)->samplecount, qint64(47));
    QCOMPARE(rows(*db, AgrStatements::DayLevel).size(), 2);

    // On the hour: tag 1 has 60 samples, sum 0 + … + 59 = 1770, median (29 + 30) / 2 = 29.5; tag 2
    // has thirty 100s and thirty 101s, so average and median are 100.5.
    QVERIFY_SQL(*db, db->updateAgrTables(h10 + kHour));
    hour = rows(*db, AgrStatements::HourLevel);
    QCOMPARE(hour.size(), 2);
    r = find(hour, 1, h10);
    QCOMPARE(r->samplecount, qint64(60));
    QCOMPARE(r->sum, 1770.0);
    QCOMPARE(r->median, 29.5);
    r = find(hour, 2, h10);
    QCOMPARE(r->avg, 100.5);
    QCOMPARE(r->median, 100.5);
    // The pass marks aggregation complete up to the end of the last whole hour.
    QCOMPARE(db->aggregationCompleteUntil(), h10 + kHour);
    const QVector<AgrRow> days = rows(*db, AgrStatements::DayLevel);
    QCOMPARE(days.size(), 2);
    QCOMPARE(find(days, 1, day)->samplecount, qint64(60));
}

// A Sunday belongs to the week that began on the Monday before; months are
// built from days; a pass at 1 January 00:00 completes the year before.
void tst_DbAggregation::weeksMonthsYears()
{
    ZD_DB_BACKEND(tdb);
    const QTimeZone zone("Europe/Berlin");
    auto db = openDb(tdb.login(), zone);
    // Saturday 30 and Sunday 31 December 2023 both fall in the week of Monday 25 December.
    const qint64 sunday = at(zone, "2023-12-31 22:15:00"); // a Sunday
    const qint64 saturday = at(zone, "2023-12-30 08:00:00");
    QVERIFY_SQL(*db,
        write(*db,
            {tagLog(5, 4, saturday), tagLog(5, 6, saturday + kMinute), tagLog(5, 20, sunday)}));
    // A pass at midnight of 1 January completes 31 December and with it the month and the year
    // 2023.
    QVERIFY_SQL(*db, db->updateAgrTables(at(zone, "2024-01-01 00:00:00")));

    const QVector<AgrRow> weeks = rows(*db, AgrStatements::WeekLevel);
    QCOMPARE(weeks.size(), 1);
    QCOMPARE(weeks.at(0).logtime, at(zone, "2023-12-25 00:00:00"));
    QCOMPARE(weeks.at(0).logdate, QStringLiteral("2023-12-25"));
    QCOMPARE(weeks.at(0).samplecount, qint64(3));
    QCOMPARE(weeks.at(0).sum, 30.0);
    // Saturday's average is (4 + 6) / 2 = 5 and Sunday's is 20.
    QCOMPARE(weeks.at(0).avg, 10.0); // Σsum ÷ Σcount, not the mean of the daily means (12.5)
    const QVector<AgrRow> days = rows(*db, AgrStatements::DayLevel);
    QCOMPARE(days.size(), 2);
    QCOMPARE(days.at(0).avg, 5.0);
    QCOMPARE(days.at(1).avg, 20.0);
    // Median of the daily medians (5 and 20), as documented.
    QCOMPARE(weeks.at(0).median, 12.5);
    const QVector<AgrRow> years = rows(*db, AgrStatements::YearLevel);
    QCOMPARE(years.size(), 1);
    QCOMPARE(years.at(0).logtime, at(zone, "2023-01-01 00:00:00"));
    QCOMPARE(years.at(0).logdate, QStringLiteral("2023-01-01"));
    QCOMPARE(years.at(0).samplecount, qint64(3));
    const QVector<AgrRow> months = rows(*db, AgrStatements::MonthLevel);
    QCOMPARE(months.size(), 1);
    QCOMPARE(months.at(0).logdate, QStringLiteral("2023-12-01"));
}

// A tag whose values are all null gets a row with null statistics and
// sample count 0; a tag without rows in the hour gets none.
void tst_DbAggregation::nullAndEmptyTags()
{
    ZD_DB_BACKEND(tdb);
    const QTimeZone zone("Europe/Berlin");
    auto db = openDb(tdb.login(), zone);
    // Tag 1 has only nulls, tag 2 one value, tag 3 a value only in the hour before.
    const qint64 h = at(zone, "2024-05-08 14:00:00");
    QVERIFY_SQL(*db,
        write(*db,
            {tagLog(1, NaN, h + 1000), tagLog(1, NaN, h + 2000), tagLog(2, 7.25, h + 3000),
                tagLog(3, 1, h - kHour)}));
    QVERIFY_SQL(*db, db->updateAgrTables(h + kHour));
    const QVector<AgrRow> hour = rows(*db, AgrStatements::HourLevel);
    const AgrRow *nulls = find(hour, 1, h);
    QVERIFY(nulls);
    QCOMPARE(nulls->samplecount, qint64(0));
    QVERIFY(std::isnan(nulls->avg));
    QVERIFY(std::isnan(nulls->sum));
    QVERIFY(std::isnan(nulls->max));
    QVERIFY(std::isnan(nulls->min));
    QVERIFY(std::isnan(nulls->median));
    // Tag 3 has no rows in hour h, so that hour gets no row for it; its earlier hour does get one.
    QVERIFY(!find(hour, 3, h));
    QVERIFY(find(hour, 3, h - kHour));
    QCOMPARE(find(hour, 2, h)->median, 7.25);
    const QVector<AgrRow> day = rows(*db, AgrStatements::DayLevel);
    // A day made only of all-null hours keeps count 0 and null statistics.
    const AgrRow *dayNulls = find(day, 1, at(zone, "2024-05-08 00:00:00"));
    QVERIFY(dayNulls);
    QCOMPARE(dayNulls->samplecount, qint64(0));
    QVERIFY(std::isnan(dayNulls->avg));
    QVERIFY(std::isnan(dayNulls->median));
}

void tst_DbAggregation::medians()
{
    ZD_DB_BACKEND(tdb);
    // In UTC, local hours and days match the epoch's.
    const QTimeZone zone = QTimeZone::utc();
    auto db = openDb(tdb.login(), zone);
    const qint64 h = at(zone, "2024-05-08 14:00:00");
    // Tag 1: 3, 1, 4, 2 sort to 1, 2, 3, 4, median 2.5; tag 2: 5 and 1 with a null, median 3 from
    // 2 samples; tag 3: a single −2.5.
    QVERIFY_SQL(*db,
        write(*db,
            {tagLog(1, 3, h + 1000), tagLog(1, 1, h + 2000), tagLog(1, 4, h + 3000),
                tagLog(1, 2, h + 4000), tagLog(2, 5, h + 1000), tagLog(2, NaN, h + 2000),
                tagLog(2, 1, h + 3000), tagLog(3, -2.5, h + 1000)}));
    QVERIFY_SQL(*db, db->updateAgrTables(h + kHour));
    const QVector<AgrRow> hour = rows(*db, AgrStatements::HourLevel);
    QCOMPARE(find(hour, 1, h)->median, 2.5);
    QCOMPARE(find(hour, 2, h)->median, 3.0);
    QCOMPARE(find(hour, 2, h)->samplecount, qint64(2));
    QCOMPARE(find(hour, 3, h)->median, -2.5);

    // The same aggregate answers hand-written SQL on both backends.
    QCOMPARE(
        db->queryCustomCommand(QStringLiteral("SELECT %1 FROM %2 WHERE tag_id = 1")
                                   .arg(db->dialect().medianAggregate(QStringLiteral("data_value")),
                                       db->dialect().logTable(QStringLiteral("tag_log"))))
            .toDouble(),
        2.5);
    // Over no rows, the median is NULL.
    QVERIFY(
        db->queryCustomCommand(QStringLiteral("SELECT %1 FROM %2 WHERE tag_id = 99")
                                   .arg(db->dialect().medianAggregate(QStringLiteral("data_value")),
                                       db->dialect().logTable(QStringLiteral("tag_log"))))
            .isNull());
}

// Two hours of downtime: the first pass after it completes the hours missed.
void tst_DbAggregation::restartAfterDowntime()
{
    ZD_DB_BACKEND(tdb);
    const QTimeZone zone("Europe/Berlin");
    auto db = openDb(tdb.login(), zone);
    const qint64 h9 = at(zone, "2024-05-08 09:00:00");
    QVector<TagLog> raw;
    // A value every 10 minutes from 09:00 to 11:50: 18 rows, 6 per hour.
    for (qint64 t = h9; t < h9 + 3 * kHour; t += 10 * kMinute)
        raw << tagLog(1, 1, t);
    QVERIFY_SQL(*db, write(*db, raw));
    // At 09:10 only the 09:00 value is in the open hour.
    QVERIFY_SQL(*db, db->updateAgrTables(h9 + 10 * kMinute));
    QCOMPARE(find(rows(*db, AgrStatements::HourLevel), 1, h9)->samplecount, qint64(1));
    // Down from 09:10 to 11:30.
    QVERIFY_SQL(*db, db->updateAgrTables(h9 + 2 * kHour + 30 * kMinute));
    const QVector<AgrRow> hour = rows(*db, AgrStatements::HourLevel);
    QCOMPARE(hour.size(), 3);
    QCOMPARE(find(hour, 1, h9)->samplecount, qint64(6));
    QCOMPARE(find(hour, 1, h9 + kHour)->samplecount, qint64(6));
    QCOMPARE(find(hour, 1, h9 + 2 * kHour)->samplecount, qint64(3));
    QCOMPARE(rows(*db, AgrStatements::DayLevel).at(0).samplecount, qint64(15));

    // A database that never had a pass starts from its oldest raw row.
    DbFixture::TestDatabase fresh(tdb.type());
    auto db2 = openDb(fresh.login(), zone);
    QVERIFY_SQL(*db2, write(*db2, raw));
    // -1 means no pass has ever run on this database.
    QCOMPARE(db2->aggregationCompleteUntil(), qint64(-1));
    QVERIFY_SQL(*db2, db2->updateAgrTables(h9 + 3 * kHour));
    QCOMPARE(rows(*db2, AgrStatements::HourLevel).size(), 3);
    // At 12:00 all 18 values are in three complete hours.
    QCOMPARE(rows(*db2, AgrStatements::DayLevel).at(0).samplecount, qint64(18));
}

// Rows that reach the table after the pass that completed their hour are
// folded in by the next pass.
void tst_DbAggregation::lateRows()
{
    ZD_DB_BACKEND(tdb);
    const QTimeZone zone("Europe/Berlin");
    auto db = openDb(tdb.login(), zone);
    const qint64 h = at(zone, "2024-05-08 09:00:00");
    // Values at 09:01 and 14:00.
    QVERIFY_SQL(*db, write(*db, {tagLog(1, 2, h + kMinute), tagLog(1, 4, h + 5 * kHour)}));
    // The 14:10 pass completes the hours up to 14:00; the 09:00 hour holds only the value 2.
    QVERIFY_SQL(*db, db->updateAgrTables(h + 5 * kHour + 10 * kMinute));
    QCOMPARE(find(rows(*db, AgrStatements::HourLevel), 1, h)->sum, 2.0);
    // A backlog arrives: a value for 09:30 and one for the previous day.
    QVERIFY_SQL(*db, write(*db, {tagLog(1, 10, h + 30 * kMinute), tagLog(1, 7, h - 24 * kHour)}));
    QVERIFY_SQL(*db, db->updateAgrTables(h + 5 * kHour + 20 * kMinute));
    const QVector<AgrRow> hour = rows(*db, AgrStatements::HourLevel);
    // The 09:00 hour now holds 2 + 10 = 12 from 2 samples.
    QCOMPARE(find(hour, 1, h)->sum, 12.0);
    QCOMPARE(find(hour, 1, h)->samplecount, qint64(2));
    QVERIFY(find(hour, 1, h - 24 * kHour));
    const QVector<AgrRow> days = rows(*db, AgrStatements::DayLevel);
    QCOMPARE(days.size(), 2);
    // 8 May: 2 + 10 + 4 = 16; 7 May: 7; the month: 16 + 7 = 23.
    QCOMPARE(find(days, 1, at(zone, "2024-05-08 00:00:00"))->sum, 16.0);
    QCOMPARE(find(days, 1, at(zone, "2024-05-07 00:00:00"))->sum, 7.0);
    QCOMPARE(rows(*db, AgrStatements::MonthLevel).at(0).sum, 23.0);
}

// hours is the length of the local day: 23 on a spring change, 25 on an autumn change.
void tst_DbAggregation::daylightSaving_data()
{
    QTest::addColumn<int>("backend");
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("day");
    QTest::addColumn<int>("hours");
    for (const auto &b : DbFixture::backendNames()) {
        QTest::addRow("%s berlin spring", b.first.constData())
            << int(b.second) << QByteArray("Europe/Berlin") << "2024-03-31" << 23;
        QTest::addRow("%s berlin autumn", b.first.constData())
            << int(b.second) << QByteArray("Europe/Berlin") << "2024-10-27" << 25;
        QTest::addRow("%s adelaide spring", b.first.constData())
            << int(b.second) << QByteArray("Australia/Adelaide") << "2024-10-06" << 23;
        // Kolkata does not change its clocks: a 24-hour day in a half-hour zone.
        QTest::addRow("%s kolkata", b.first.constData())
            << int(b.second) << QByteArray("Asia/Kolkata") << "2024-10-06" << 24;
    }
}

// One value every 30 minutes through a day whose clock changes: the day row
// holds the day's real hours, the hour rows are multiples of 3,600,000 ms
// (in a half-hour zone the day's first and last half hours come from the
// two hours that it cuts).
void tst_DbAggregation::daylightSaving()
{
    ZD_DB_BACKEND(tdb);
    QFETCH(QByteArray, zone);
    QFETCH(QString, day);
    QFETCH(int, hours);
    const QTimeZone tz(zone);
    const HistoryCalendar cal(tz);
    auto db = openDb(tdb.login(), tz);
    // The instant at which the local day begins in this zone.
    const qint64 start = cal.startOfDay(QDate::fromString(day, Qt::ISODate));
    const qint64 end = cal.nextPeriod(CalendarUnit::Day, start);
    // For example Berlin's 31 March lasts 23 hours, so (end − start) / kHour is 23.
    QCOMPARE((end - start) / kHour, qint64(hours));
    QVector<TagLog> raw;
    // Every 30 minutes from an hour before the day to an hour after, so every hour holds 2 values.
    for (qint64 t = start - kHour; t < end + kHour; t += 30 * kMinute)
        raw << tagLog(1, 1, t);
    QVERIFY_SQL(*db, write(*db, raw));
    // Two hours past the day's end every hour touching the day is complete.
    QVERIFY_SQL(*db, db->updateAgrTables(end + 2 * kHour));

    const QVector<AgrRow> days = rows(*db, AgrStatements::DayLevel);
    const AgrRow *r = find(days, 1, start);
    QVERIFY(r);
    // Two values per real hour, e.g. 50 on Berlin's 25-hour autumn day.
    QCOMPARE(r->samplecount, qint64(2 * hours));
    QCOMPARE(r->logdate, day);
    // In Adelaide the day starts at half past a UTC hour, so the first hour row in the range
    // starts half an hour after start, and the range still holds exactly hours rows.
    const QVector<AgrRow> hourRows = rows(*db, AgrStatements::HourLevel,
        QStringLiteral("WHERE logtime >= %1 AND logtime < %2").arg(start).arg(end));
    QCOMPARE(hourRows.size(), hours);
    for (const AgrRow &h : hourRows) {
        QCOMPARE(h.samplecount, qint64(2));
        // Hour rows start on multiples of 3,600,000 ms whatever the zone.
        QCOMPARE(h.logtime % kHour, qint64(0));
    }
}

void tst_DbAggregation::localDaysOfEveryZone_data()
{
    QTest::addColumn<int>("backend");
    QTest::addColumn<QByteArray>("zone");
    for (const auto &b : DbFixture::backendNames()) {
        for (const char *zone : {"Europe/Berlin", "Australia/Adelaide", "Asia/Kolkata"})
            QTest::addRow("%s %s", b.first.constData(), zone) << int(b.second) << QByteArray(zone);
    }
}

// Hour rows at multiples of 3,600,000 ms in every zone, and each local day's
// row made of exactly that day's values, also where midnight falls on half
// past a UTC hour.
void tst_DbAggregation::localDaysOfEveryZone()
{
    ZD_DB_BACKEND(tdb);
    QFETCH(QByteArray, zone);
    const QTimeZone tz(zone);
    const HistoryCalendar cal(tz);
    auto db = openDb(tdb.login(), tz);
    // Three local days, 6 to 8 May.
    const qint64 first = cal.startOfDay(QDate(2024, 5, 6));
    const qint64 end = cal.startOfDay(QDate(2024, 5, 9));
    QRandomGenerator rng(23);
    QVector<TagLog> raw;
    // A value every 7 minutes from three hours before to three hours after, tag 2 eleven seconds
    // later; 7 does not divide 60, so the samples fall at changing minutes around the boundaries.
    for (qint64 t = first - 3 * kHour; t < end + 3 * kHour; t += 7 * kMinute) {
        raw << tagLog(1, double(rng.bounded(1000)) / 4, t)
            << tagLog(2, double(rng.bounded(1000)) / 4, t + 11 * 1000);
    }
    QVERIFY_SQL(*db, write(*db, raw));
    QVERIFY_SQL(*db, db->updateAgrTables(end + 4 * kHour));

    for (const AgrRow &h : rows(*db, AgrStatements::HourLevel))
        QCOMPARE(h.logtime % kHour, qint64(0));
    const QVector<AgrRow> days = rows(*db, AgrStatements::DayLevel);
    // Each local day's expected count, sum, min and max are worked out from the raw rows in [day,
    // next) and compared with its day row.
    for (qint64 day = first; day < end; day = cal.nextPeriod(CalendarUnit::Day, day)) {
        const qint64 next = cal.nextPeriod(CalendarUnit::Day, day);
        for (int tag : {1, 2}) {
            qint64 count = 0;
            // The start values lie outside every drawn value, which are at most 999 / 4.
            double sum = 0, mn = 1e9, mx = -1e9;
            for (const TagLog &t : qAsConst(raw)) {
                if (t.tagId == tag && t.logtime >= day && t.logtime < next) {
                    ++count;
                    sum += t.value;
                    mn = qMin(mn, t.value);
                    mx = qMax(mx, t.value);
                }
            }
            const AgrRow *r = find(days, tag, day);
            QVERIFY2(r, qPrintable(cal.localText(day, QStringLiteral("yyyy-MM-dd"))));
            QCOMPARE(r->samplecount, count);
            // The sum allows a small gap, since the backend may add the values in another order.
            QVERIFY(qAbs(r->sum - sum) < 1e-6);
            QCOMPARE(r->min, mn);
            QCOMPARE(r->max, mx);
            QCOMPARE(r->logdate, cal.localText(day, QStringLiteral("yyyy-MM-dd")));
        }
    }
}

// A pass on SQLite with a small memory budget spills the values of the hour
// to disk and stores the same medians.
void tst_DbAggregation::sqliteSpillsToDisk()
{
    // Two separate SQLite databases; only spill gets a small memory budget.
    DbFixture::TestDatabase a(DB_SQLITE), b(DB_SQLITE);
    const QTimeZone zone = QTimeZone::utc();
    auto spill = openDb(a.login(), zone);
    auto memory = openDb(b.login(), zone);
    spill->setAggregationMemoryBudget(1 << 20);
    const qint64 h = at(zone, "2024-05-08 14:00:00");
    QRandomGenerator rng(11);
    QVector<TagLog> raw;
    // i stays below kHour, so i % kHour is i: all 200000 values fall in the first 200 seconds of
    // the hour, spread over 40 tags.
    for (int i = 0; i < 200000; ++i)
        raw << tagLog(int(rng.bounded(40)), double(rng.bounded(10000)) / 4, h + i % kHour);
    QVERIFY(write(*spill, raw));
    QVERIFY(write(*memory, raw));
    QVERIFY(spill->updateAgrTables(h + kHour));
    QVERIFY(memory->updateAgrTables(h + kHour));
    // The pass reads the log file through a mapping; left mapped, it would
    // count as resident memory of the server up to the file's size.
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (maps.open(QIODevice::ReadOnly)) {
        const QString dir = QFileInfo(a.login().dbName).absolutePath();
        for (const QByteArray &line : maps.readAll().split('\n')) {
            // The last space-separated field of a maps line is the mapped file's path.
            const QString path = QString::fromLocal8Bit(line).section(QLatin1Char(' '), -1);
            QVERIFY2(!(path.startsWith(dir) && path.endsWith(QLatin1String(".db"))),
                qPrintable(path + QStringLiteral(" stays mapped after the aggregation pass")));
        }
    }
    const QVector<AgrRow> x = rows(*spill, AgrStatements::HourLevel);
    const QVector<AgrRow> y = rows(*memory, AgrStatements::HourLevel);
    // One hour row per tag for both budgets, with equal medians and counts.
    QCOMPARE(x.size(), 40);
    QCOMPARE(y.size(), 40);
    for (int i = 0; i < x.size(); ++i) {
        QCOMPARE(x[i].median, y[i].median);
        QCOMPARE(x[i].samplecount, y[i].samplecount);
    }
}

// The same raw values give the same aggregate rows on both backends.
void tst_DbAggregation::sameRowsOnBothBackends()
{
    // The SQLite database is always made; the test skips only if PostgreSQL is missing.
    DbFixture::TestDatabase lite(DB_SQLITE), pg(DB_PGSQL);
    if (!pg.available())
        QSKIP(qPrintable(pg.skipReason()));
    const QTimeZone zone("Australia/Adelaide");
    auto a = openDb(lite.login(), zone);
    auto b = openDb(pg.login(), zone);
    // Twelve days from 27 September 2024 span Adelaide's clock change of 6 October.
    const qint64 from = at(zone, "2024-09-27 20:00:00");
    QRandomGenerator rng(3);
    QVector<TagLog> raw;
    for (qint64 t = from; t < from + 12 * 24 * kHour; t += 7 * kMinute) {
        for (int tag = 1; tag <= 4; ++tag) {
            const quint32 r = rng.bounded(1000);
            // Draws below 20 give a null, about 2% of the values; the rest are multiples of 1/4.
            raw << tagLog(tag, r < 20 ? NaN : double(r) / 4, t + tag);
        }
    }
    QVERIFY(write(*a, raw));
    QVERIFY(write(*b, raw));
    // Passes every 10 hours, then one after the end.
    for (qint64 t = from + 10 * kHour; t < from + 13 * 24 * kHour; t += 10 * kHour) {
        QVERIFY_SQL(*a, a->updateAgrTables(t));
        QVERIFY_SQL(*b, b->updateAgrTables(t));
    }
    for (auto level : {AgrStatements::HourLevel, AgrStatements::DayLevel, AgrStatements::WeekLevel,
             AgrStatements::MonthLevel, AgrStatements::YearLevel}) {
        const QVector<AgrRow> x = rows(*a, level);
        const QVector<AgrRow> y = rows(*b, level);
        QVERIFY(!x.isEmpty());
        // Both backends sort by logtime and tag_id, so rows pair up by index.
        QCOMPARE(x.size(), y.size());
        for (int i = 0; i < x.size(); ++i) {
            const AgrRow &p = x[i], &q = y[i];
            QCOMPARE(p.tagId, q.tagId);
            QCOMPARE(p.logtime, q.logtime);
            QCOMPARE(p.logdate, q.logdate);
            QCOMPARE(p.samplecount, q.samplecount);
            // Statistics are compared with same(): nulls match nulls and small rounding gaps pass.
            QVERIFY2(same(p.avg, q.avg) && same(p.sum, q.sum) && same(p.min, q.min)
                    && same(p.max, q.max) && same(p.median, q.median),
                qPrintable(QStringLiteral("level %1 tag %2 at %3: %4/%5 %6/%7")
                               .arg(level)
                               .arg(p.tagId)
                               .arg(p.logtime)
                               .arg(p.avg)
                               .arg(q.avg)
                               .arg(p.median)
                               .arg(q.median)));
        }
    }
}

void tst_DbAggregation::clearLogs()
{
    ZD_DB_BACKEND(tdb);
    auto db = openDb(tdb.login(), QTimeZone::utc());
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 day = 86400000;
    AlarmLog old;
    old.alarmId = 1;
    // With 7 days kept, the alarm 8 days old goes and the one 6 days old stays.
    old.logtime = now - 8 * day;
    AlarmLog recent = old;
    recent.logtime = now - 6 * day;
    db->logAlarmData(old);
    db->logAlarmData(recent);
    QVERIFY(write(*db,
        {tagLog(1, 1, now - 40 * day), tagLog(1, 2, now - 35 * day), tagLog(1, 3, now - day)}));
    const QString alarms = db->dialect().logTable(QStringLiteral("alarm_log"));
    const QString tags = db->dialect().logTable(QStringLiteral("tag_log"));
    QCOMPARE(count(*db, alarms), qint64(2));

    QVERIFY_SQL(*db, db->clearLogs(AlarmLogs, 7));
    QCOMPARE(count(*db, alarms), qint64(1));
    QCOMPARE(
        db->queryCustomCommand(QStringLiteral("SELECT logtime FROM %1").arg(alarms)).toLongLong(),
        recent.logtime);
    // The tag log spans monthly child tables on PostgreSQL.
    QVERIFY_SQL(*db, db->clearLogs(TagLogs, 30));
    QCOMPARE(count(*db, tags), qint64(1));
    // -1 days empties the tag log.
    QVERIFY_SQL(*db, db->clearLogs(TagLogs, -1));
    QCOMPARE(count(*db, tags), qint64(0));
    // The test expects false for EventLogs with -5 days and for the unknown type 42.
    QVERIFY(!db->clearLogs(EventLogs, -5));
    QVERIFY(!db->clearLogs(LogType(42), 1));

    // A row two hours old, so the pass at now completes its hour.
    QVERIFY(write(*db, {tagLog(1, 1, now - 2 * kHour)}));
    QVERIFY_SQL(*db, db->updateAgrTables(now));
    QVERIFY(count(*db, db->dialect().logTable(QStringLiteral("tag_log_agrhour"))) > 0);
    // Clearing the hour rows leaves the day rows standing.
    QVERIFY_SQL(*db, db->clearLogs(AgrHourLogs, -1));
    QCOMPARE(count(*db, db->dialect().logTable(QStringLiteral("tag_log_agrhour"))), qint64(0));
    QVERIFY(count(*db, db->dialect().logTable(QStringLiteral("tag_log_agrday"))) > 0);
}

// tag_log_recent keeps the last recentdb_maxdays days; with 0 days the
// nightly clean-up empties it.
// Old tag rows go in slices: the log writer of the same thread writes what
// reached it meanwhile, PostgreSQL drops whole old months, SQLite hands the
// space back beyond a day of new rows.
void tst_DbAggregation::cleanUpInSlices()
{
    ZD_DB_BACKEND(tdb);
    auto db = openDb(tdb.login(), QTimeZone::utc());
    const bool pg = tdb.type() == DB_PGSQL;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 day = 86400000;
    QVector<TagLog> raw;
    // Every 20 minutes for 100 days, 8 tags: 7200 instants and 57600 rows.
    for (qint64 t = now - 100 * day + 7 * kMinute; t < now; t += 20 * kMinute) {
        for (int tag = 1; tag <= 8; ++tag)
            raw << tagLog(tag, tag, t);
    }
    QVERIFY(write(*db, raw));
    const QString tags = db->dialect().logTable(QStringLiteral("tag_log"));
    // kept counts the raw rows at or after the cut-off; the clean-up must leave exactly those plus
    // the queued one.
    const qint64 cutoff = now - 30 * day;
    qint64 kept = 0;
    for (const TagLog &t : qAsConst(raw))
        kept += t.logtime >= cutoff ? 1 : 0;
    // Page count of the attached logs file, used only on SQLite.
    auto pages = [&] {
        return db->queryCustomCommand(QStringLiteral("PRAGMA logs.page_count")).toLongLong();
    };
    const qint64 pagesBefore = pg ? 0 : pages();
    QStringList children;
    if (pg) {
        for (const QVariant &c :
            db->queryCustomCommandForColumn(db->dialect().tagLogChildrenQuery(), 0))
            children << c.toString();
        // On PostgreSQL the tag log's child tables are listed before the clean-up; 100 days reach
        // into at least 4 of them.
        QVERIFY(children.size() >= 4);
    }

    // A value on its way to the writer, as from the update cycle.
    const qint64 fresh = now - 1000;
    // A queued call is delivered only by this thread's event loop, which does not run during
    // clearLogs, so the clean-up itself must write the row between slices.
    QMetaObject::invokeMethod(db.get(), "logTagDataList", Qt::QueuedConnection,
        Q_ARG(QVector<TagLog>, QVector<TagLog> {tagLog(9, 9, fresh)}));
    // The clean-up must report on the console at least once.
    QSignalSpy console(db.get(), &ProjectDatabase::print_debug_message);
    QVERIFY_SQL(*db, db->clearLogs(TagLogs, 30));
    // Written between two slices, without this thread's event loop.
    QCOMPARE(db->logQueueDepth(), qint64(0));
    // The rows after the cut-off plus the queued fresh row.
    QCOMPARE(count(*db, tags), kept + 1);
    QCOMPARE(
        db->queryCustomCommand(QStringLiteral("SELECT MIN(logtime) FROM %1").arg(tags)).toLongLong()
            >= cutoff,
        true);
    QVERIFY(console.count() >= 1);
    if (pg) {
        QStringList left;
        for (const QVariant &c :
            db->queryCustomCommandForColumn(db->dialect().tagLogChildrenQuery(), 0))
            left << c.toString();
        // The months wholly before the cut-off are gone, the rest stay.
        QVERIFY(left.size() < children.size());
        // The children left must be the tail of the earlier list, so only leading entries of that
        // list were dropped.
        QCOMPARE(left, children.mid(children.size() - left.size()));
    } else {
        // SQLite must have handed back over a third of the file's pages.
        QVERIFY2(pages() < pagesBefore * 2 / 3, qPrintable(QString::number(pages())));
    }
}

void tst_DbAggregation::recentWindow()
{
    ZD_DB_BACKEND(tdb);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 day = 86400000;
    {
        // This connection is destroyed before the next opens, and the next one reads
        // recentdb_maxdays as 30.
        auto setup = openDb(tdb.login(), QTimeZone::utc());
        QVERIFY(
            setup->executeQuery(QStringLiteral("UPDATE project_stats SET recentdb_maxdays = 30")));
    }
    auto db = openDb(tdb.login(), QTimeZone::utc());
    QCOMPARE(db->recentDbMaxdays(), 30);
    // The rows 31 and 29 days old both reach tag_log_recent; vacuumDatabase removes the one
    // outside the 30-day window.
    QVERIFY(write(*db, {tagLog(1, 1, now - 31 * day), tagLog(1, 2, now - 29 * day)}));
    const QString recent = db->dialect().logTable(QStringLiteral("tag_log_recent"));
    QCOMPARE(count(*db, recent), qint64(2));
    QVERIFY_SQL(*db, db->vacuumDatabase());
    QCOMPARE(count(*db, recent), qint64(1));

    QVERIFY(db->executeQuery(QStringLiteral("UPDATE project_stats SET recentdb_maxdays = 0")));
    // A new connection reads the 0, and cleanRecentDatabase then empties the recent table.
    auto zero = openDb(tdb.login(), QTimeZone::utc());
    QCOMPARE(zero->recentDbMaxdays(), 0);
    QVERIFY_SQL(*zero, zero->cleanRecentDatabase());
    QCOMPARE(count(*zero, recent), qint64(0));
}

// The function script on PostgreSQL: the aggregate, the value, time and
// maintenance functions, and a regeneration by hand that stores what the
// server's passes store.
void tst_DbAggregation::pgFunctions()
{
    DbFixture::TestDatabase tdb(DB_PGSQL);
    if (!tdb.available())
        QSKIP(qPrintable(tdb.skipReason()));
    const QTimeZone zone("Australia/Adelaide");
    const QString tz = QString::fromLatin1(zone.id());
    auto db = openDb(tdb.login(), zone);
    // Each function of the script must exist in pg_proc.
    for (const char *name : {"median", "_final_median", "local_period_start", "local_period_add",
             "gen_agrperiod", "gen_agrhour", "gen_agrday", "gen_agrweek", "gen_agrmonth",
             "gen_agryear", "generate_agrdata", "generate_agrdata_nohour", "clear_agrdata",
             "clear_taglog", "run_totaliser", "tag_value_at", "tag_value_at_lower",
             "tag_value_at_upper", "tag_value_at_nearest", "tag_average", "tag_average_timeseries",
             "tag_average_periodical", "tag_difference", "tag_difference_periodical", "currenthour",
             "currentday", "currentweek", "currentmonth", "currentyear",
             "taglog_partition_function", "taglog_partition_create"}) {
        QVERIFY2(db->queryCustomCommand(QStringLiteral("SELECT count(*) FROM pg_proc WHERE "
                                                       "proname = '%1'")
                                            .arg(QLatin1String(name)))
                     .toInt()
                > 0,
            name);
    }
    auto value = [&](const QString &sql) { return db->queryCustomCommand(sql); };
    // Four values give 2.5; a null is skipped (5 and 1 give 3); no rows give NULL.
    QCOMPARE(value("SELECT median(x) FROM (VALUES (1),(2),(3),(4)) v(x)").toDouble(), 2.5);
    QCOMPARE(value("SELECT median(x) FROM (VALUES (5.0),(NULL),(1)) v(x)").toDouble(), 3.0);
    QVERIFY(value("SELECT median(x) FROM (VALUES (1.0)) v(x) WHERE false").isNull());

    // Values at 100 and 300 (and a null at 250).
    QVERIFY(write(*db, {tagLog(1, 10, 100), tagLog(1, NaN, 250), tagLog(1, 30, 300)}));
    // 200 lies halfway between 100 and 300 and gives 10, 201 gives 30; times before or after all
    // values give the first or last value.
    QCOMPARE(value("SELECT logs.tag_value_at_nearest(1, 200)").toDouble(), 10.0);
    QCOMPARE(value("SELECT logs.tag_value_at_nearest(1, 201)").toDouble(), 30.0);
    QCOMPARE(value("SELECT logs.tag_value_at_nearest(1, 50)").toDouble(), 10.0);
    QCOMPARE(value("SELECT logs.tag_value_at_nearest(1, 999)").toDouble(), 30.0);
    // At 260 tag_value_at gives NULL, while tag_value_at_lower gives 10, the value at 100.
    QVERIFY(value("SELECT logs.tag_value_at(1, 260)").isNull());
    QCOMPARE(value("SELECT logs.tag_value_at_lower(1, 260)").toDouble(), 10.0);
    // The values at 300 and 100: 30 − 10 = 20.
    QCOMPARE(value("SELECT logs.tag_difference(1, 100, 300)").toDouble(), 20.0);
    // No non-null value at or before the end, although one follows it.
    QVERIFY(value("SELECT logs.tag_difference(1, 10, 50)").isNull());
    // The start value's time after the end value's.
    QVERIFY(value("SELECT logs.tag_difference(1, 290, 120)").isNull());
    // With end 300 the average is 10; with end 301 it is 20, so the value at 300 counts only once
    // the window goes past it.
    QCOMPARE(value("SELECT logs.tag_average(1, 100, 300)").toDouble(), 10.0);
    QCOMPARE(value("SELECT logs.tag_average(1, 100, 301)").toDouble(), 20.0);
    QCOMPARE(value("SELECT count(*) FROM logs.tag_difference_periodical(1, 0, 400, 1)").toInt(), 1);

    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const HistoryCalendar cal(zone);
    // The local day computed here and the one the server computes may differ by one day turn.
    const qint64 today = cal.periodStart(CalendarUnit::Day, now);
    const qint64 dayNow = value(QStringLiteral("SELECT currentday(0, '%1')").arg(tz)).toLongLong();
    // The day may turn between the two readings.
    QVERIFY(dayNow == today || dayNow == cal.nextPeriod(CalendarUnit::Day, today));
    // currentmonth(-13) is the start of the month 13 months before this one.
    QCOMPARE(value(QStringLiteral("SELECT currentmonth(-13, '%1')").arg(tz)).toLongLong(),
        cal.addPeriods(CalendarUnit::Month, cal.periodStart(CalendarUnit::Month, dayNow), -13));
    // Sunday 6 October 2024, the day of Adelaide's clock change, lies in the week of Monday 30
    // September.
    QCOMPARE(value(QStringLiteral("SELECT logs.local_period_start('week', %1, '%2')")
                       .arg(at(zone, "2024-10-06 12:00:00"))
                       .arg(tz))
                 .toLongLong(),
        at(zone, "2024-09-30 00:00:00"));

    // Regeneration by hand gives the rows of the passes.
    QVERIFY(db->executeQuery(QStringLiteral("DELETE FROM logs.tag_log")));
    const qint64 from = at(zone, "2024-09-28 20:00:00");
    QRandomGenerator rng(5);
    QVector<TagLog> raw;
    for (qint64 t = from; t < from + 10 * 24 * kHour; t += 13 * kMinute) {
        for (int tag = 1; tag <= 3; ++tag)
            raw << tagLog(tag, double(rng.bounded(400)) / 2, t + tag);
    }
    QVERIFY(write(*db, raw));
    // One day past the data, so every period holding data is complete.
    const qint64 end = from + 11 * 24 * kHour;
    QVERIFY_SQL(*db, db->updateAgrTables(end));
    QVector<QVector<AgrRow>> passes;
    // Levels 0 to 4 are read in the order of AgrStatements::Level; index 1 is compared with the
    // day level below.
    for (int level = 0; level < 5; ++level)
        passes << rows(*db, AgrStatements::Level(level));
    // clear_agrdata(0) empties the aggregates; the hour table must then be empty.
    QVERIFY(db->executeQuery(QStringLiteral("SELECT logs.clear_agrdata(0)")));
    QCOMPARE(rows(*db, AgrStatements::HourLevel).size(), 0);
    // The rebuild over [from, end) in the same zone must give the same rows as the passes, level
    // by level.
    QVERIFY_SQL(*db,
        db->executeQuery(QStringLiteral("SELECT logs.generate_agrdata(%1, %2, '%3')")
                             .arg(from)
                             .arg(end)
                             .arg(tz)));
    for (int level = 0; level < 5; ++level) {
        const QVector<AgrRow> byHand = rows(*db, AgrStatements::Level(level));
        QCOMPARE(byHand.size(), passes[level].size());
        for (int i = 0; i < byHand.size(); ++i) {
            QCOMPARE(byHand[i].logtime, passes[level][i].logtime);
            QCOMPARE(byHand[i].samplecount, passes[level][i].samplecount);
            QVERIFY(same(byHand[i].avg, passes[level][i].avg));
            QVERIFY(same(byHand[i].median, passes[level][i].median));
            QCOMPARE(byHand[i].logdate, passes[level][i].logdate);
        }
    }
    // Day, week, month and year rows again from the hour rows alone.
    QVERIFY(db->executeQuery(QStringLiteral("DELETE FROM logs.tag_log_agrday")));
    // Rebuilds the levels above the hour from the hour rows alone; the day table must get back as
    // many rows as the passes made.
    QVERIFY(db->executeQuery(QStringLiteral("SELECT logs.generate_agrdata_nohour('%1')").arg(tz)));
    QCOMPARE(rows(*db, AgrStatements::DayLevel).size(), passes[1].size());

    // A call on an hour boundary computes the hour before it.
    QVERIFY(db->executeQuery(QStringLiteral("SELECT logs.clear_agrdata(0)")));
    // Called with an hour's start, gen_agrhour fills the hour before it: one row for each of the 3
    // tags.
    const qint64 hour = cal.periodStart(CalendarUnit::Hour, from + 5 * kHour);
    QVERIFY(db->executeQuery(
        QStringLiteral("SELECT logs.gen_agrhour(%1, false, '%2')").arg(hour).arg(tz)));
    const QVector<AgrRow> one = rows(*db, AgrStatements::HourLevel);
    QCOMPARE(one.size(), 3);
    QCOMPARE(one.at(0).logtime, cal.addPeriods(CalendarUnit::Hour, hour, -1));

    // The totaliser logs the sum of the nearest values as another tag.
    QVERIFY(db->executeQuery(QStringLiteral("SELECT logs.clear_taglog(3)")));
    // Tag 900 gets one row per 60000 ms from the start to the end, both included: 3 rows for 2
    // minutes.
    QVERIFY(db->executeQuery(QStringLiteral("SELECT logs.run_totaliser(900, 60000, %1, %2, "
                                            "ARRAY[1, 2])")
                                 .arg(from + kHour)
                                 .arg(from + kHour + 2 * kMinute)));
    QCOMPARE(value("SELECT count(*) FROM logs.tag_log WHERE tag_id = 900").toInt(), 3);
    QCOMPARE(value("SELECT count(*) FROM logs.tag_log WHERE tag_id = 3").toInt(), 0);
    const double total = value(QStringLiteral("SELECT data_value FROM logs.tag_log WHERE tag_id "
                                              "= 900 AND logtime = %1")
                                   .arg(from + kHour))
                             .toDouble();
    const double expected = value(QStringLiteral("SELECT logs.tag_value_at_nearest(1, %1) + "
                                                 "logs.tag_value_at_nearest(2, %1)")
                                      .arg(from + kHour))
                                .toDouble();
    // Each row of tag 900 is the sum of the nearest values of tags 1 and 2 at that instant.
    QCOMPARE(total, expected);
}

// No Oracle server here: the procedures are checked as text.
void tst_DbAggregation::oracleProcedureTexts()
{
    QFile file(QStringLiteral(":/files/scripts/functions_oracle.sql"));
    // Must come before the file is opened, since the resource is registered by this construction.
    ProjectDatabase init(DB_SQLITE, QStringLiteral("res")); // registers the scripts
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The whole script is a single line, its units separated by "<=>".
    QVERIFY(!text.contains(QLatin1Char('\n')));
    QStringList parts = text.split(QStringLiteral("<=>"));
    QStringList names;
    for (const QString &part : parts) {
        const QRegularExpression create(
            QStringLiteral("CREATE OR REPLACE (FUNCTION|PROCEDURE) (\\w+)"));
        const QRegularExpressionMatch m = create.match(part);
        QVERIFY2(m.hasMatch(), qPrintable(part));
        names << m.captured(2);
        // One unit per part, ending its block.
        QCOMPARE(part.count(QStringLiteral("CREATE OR REPLACE")), 1);
        QVERIFY2(part.trimmed().endsWith(QLatin1String("END;")), qPrintable(part));
    }
    for (const char *name : {"millis_to_timestamp", "convert_timestamp", "gen_agrhour",
             "gen_agrday", "gen_agrweek", "gen_agrmonth", "gen_agryear", "generate_agrdata"})
        QVERIFY2(names.contains(QLatin1String(name)), name);
    // Averages must be built as sum over count, medians as the median of medians, and weeks as ISO
    // weeks starting Monday; an average of averages must not appear.
    QVERIFY(text.contains(QLatin1String("SUM(data_sum) / NULLIF(SUM(samplecount), 0)")));
    QVERIFY(text.contains(QLatin1String("MEDIAN(data_median)")));
    QVERIFY(text.contains(QLatin1String("TRUNC(v_local, 'IW')")));
    QVERIFY(!text.contains(QLatin1String("AVG(data_avg)"), Qt::CaseInsensitive));
}

// The server wires the retention slots by their names and the signals'
// types (qlonglong); these lookups must find them.
void tst_DbAggregation::retentionSlotsByName()
{
    ProjectDatabase db(DB_SQLITE, QStringLiteral("slots"));
    const QMetaObject *mo = db.metaObject();
    // Each slot must be found by its normalized signature.
    for (const char *slot : {"updateAgrTables(qint64)", "vacuumDatabase()",
             "clearLogs(LogType,qint64)", "cleanRecentDatabase()"})
        QVERIFY2(mo->indexOfSlot(QMetaObject::normalizedSignature(slot).constData()) >= 0, slot);
    // Connected the way the server's wiring does: by meta methods.
    RetentionSignals source;
    const QMetaObject *so = source.metaObject();
    // Each signal and slot differ only in qlonglong against qint64.
    const QPair<const char *, const char *> pairs[]
        = {{"clearDbLogs(LogType,qlonglong)", "clearLogs(LogType,qint64)"},
            {"updateAgrData(qlonglong)", "updateAgrTables(qint64)"},
            {"execVacuum()", "vacuumDatabase()"}};
    for (const auto &p : pairs) {
        const int si = so->indexOfSignal(QMetaObject::normalizedSignature(p.first).constData());
        const int ri = mo->indexOfSlot(QMetaObject::normalizedSignature(p.second).constData());
        QVERIFY(si >= 0 && ri >= 0);
        // The connect by meta methods succeeds only when the argument types match, so it fails
        // here if the types differ.
        QVERIFY2(QObject::connect(&source, so->method(si), &db, mo->method(ri)), p.second);
    }
}

QTEST_MAIN(tst_DbAggregation)
#include "tst_dbaggregation.moc"
