// History: an aggregation pass, a one-month trend and a year of daily
// statistics, on SQLite and PostgreSQL.
//   bench_history [aggregation|trend|stats ...] [--tags N] [--seconds N]
// Default: all three; the pass over 10,000 tags logged every second for an
// hour (36 million rows, some 4 GB of SQLite files). SQLite in a temporary
// directory under ZD_BENCH_DIR (default the system's); PostgreSQL too when
// ZD_PG_HOST and ZD_PG_PORT name a server. ZD_BENCH_KEEP=DIR keeps the data
// (SQLite files in DIR, PostgreSQL databases zd_bench_history_*) for the
// next run, which then only measures.
// Goals: the pass under 30 s with bounded memory, the trend under 200 ms,
// the statistics under 100 ms.

#include "benchdb.h"
#include "db/history/historycalendar.h"
#include "db/projectdatabase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include <sys/resource.h>

using namespace qorv::qRti::user;

namespace {

using BenchDb::open;
using BenchDb::run;

// Durations in milliseconds, matching the logtime values.
constexpr qint64 kHour = 3600000;
constexpr qint64 kDay = 86400000;

// Raw rows straight into the table the log writer fills: tags 1..tags, one
// value each every step ms over [from, from + seconds s), in time order.
bool fill(ProjectDatabase &db, int tags, qint64 seconds, qint64 from, qint64 stepMs)
{
    // Steps per tag are seconds × 1000 / stepMs. For example, an hour at 1000 ms gives 3600 steps,
    // which is 36,000,000 rows for 10,000 tags. Values come from step s and tag t as
    // ((s*7+t)%1000)/8.0, which ranges from 0 to 124.875.
    const qint64 steps = seconds * 1000 / stepMs;
    const QString values = QStringLiteral("((s * 7 + t) % 1000) / 8.0");
    if (db.getDbType() == DB_PGSQL) {
        // Month by month into the monthly child tables, as the writer stores them.
        qint64 done = 0;
        // Each pass asks the server for the child table of the month holding t0 and for the epoch
        // milliseconds where the next month starts.
        while (done < steps) {
            const qint64 t0 = from + done * stepMs;
            const QString child
                = db.queryCustomCommand(
                        QStringLiteral("SELECT logs.taglog_partition_create(%1)").arg(t0))
                      .toString();
            const qint64 monthEnd
                = db.queryCustomCommand(
                        QStringLiteral("SELECT CAST(extract(epoch FROM date_trunc('month', "
                                       "to_timestamp(%1 / 1000.0)) + interval '1 month') * 1000 "
                                       "AS bigint)")
                            .arg(t0))
                      .toLongLong();
            // The number of steps left in the month is rounded up. For example, 10,500 ms before
            // the month end at a 1000 ms step gives 11 steps, t0 through t0 + 10000, all before
            // monthEnd.
            const qint64 n = qMin(steps - done, (monthEnd - t0 + stepMs - 1) / stepMs);
            // Both generate_series bounds are inclusive, so done to done + n - 1 is n steps.
            // logtime and logdate come from the same millisecond value. ANALYZE runs on each child
            // table so the planner has statistics before anything is measured.
            if (!run(db,
                    QStringLiteral("INSERT INTO logs.\"%1\" (tag_id, data_value, logtime, logdate) "
                                   "SELECT t, %2, %3 + s * %4::bigint, to_timestamp((%3 + s * "
                                   "%4::bigint) / 1000.0) FROM generate_series(%5, %6) s, "
                                   "generate_series(1, %7) t")
                        .arg(child, values)
                        .arg(from)
                        .arg(stepMs)
                        .arg(done)
                        .arg(done + n - 1)
                        .arg(tags))
                || !run(db, QStringLiteral("ANALYZE logs.\"%1\"").arg(child)))
                return false;
            done += n;
        }
        return true;
    }
    // In SQLite, two recursive CTEs produce s from 0 to steps - 1 and t from 1 to tags. One INSERT
    // takes their cross product, with logdate left empty.
    return run(db,
        QStringLiteral("WITH RECURSIVE s(s) AS (SELECT 0 UNION ALL SELECT s + 1 FROM s WHERE s < "
                       "%1), t(t) AS (SELECT 1 UNION ALL SELECT t + 1 FROM t WHERE t < %2) "
                       "INSERT INTO logs.tag_log (tag_id, data_value, logtime, logdate) SELECT t, "
                       "%3, %4 + s * %5, '' FROM s, t")
            .arg(steps - 1)
            .arg(tags)
            .arg(values)
            .arg(from)
            .arg(stepMs));
}

// CPU seconds this process has used (user and system).
double cpuSeconds()
{
    // Adds user and system time, seconds plus microseconds / 1e6. RUSAGE_SELF covers only this
    // process, so work done in a separate database server is not included.
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
        + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The process's anonymous resident memory (heap, not mapped file pages), in MiB.
double anonMemoryMiB()
{
    // RssAnon is given in kB and divided by 1024 to get MiB. Returns 0 when the file or the line
    // is missing.
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// Samples the anonymous memory every 20 ms while it lives; peak() the highest.
class MemorySampler {
public:
    // The thread's loop reads m_stop with acquire semantics and updates m_peak every 20 ms. It
    // starts only in the constructor body, after m_stop and m_peak are initialized.
    MemorySampler()
        : m_thread(QThread::create([this] {
            while (!m_stop.loadAcquire()) {
                const double now = anonMemoryMiB();
                if (now > m_peak)
                    m_peak = now;
                QThread::msleep(20);
            }
        }))
    {
        m_thread->start();
    }
    ~MemorySampler() { stop(); }
    // Sets the flag and waits for the thread to end before reading m_peak. The destructor calls
    // this again; by then the thread has already finished, and the call repeats the wait.
    double stop()
    {
        m_stop.storeRelease(1);
        m_thread->wait();
        return m_peak;
    }

private:
    // Zero until stop(). The release store pairs with the sampler thread's acquire load.
    QAtomicInt m_stop;
    double m_peak = 0;
    std::unique_ptr<QThread> m_thread;
};

// The hour start lies 30 days back. Kept data is reused only when its row count is exactly tags ×
// seconds, for example 10,000 × 3600 = 36,000,000. Any other count wipes and refills the raw
// table.
void aggregation(const LoginData &login, int tags, qint64 seconds)
{
    auto db = open(login);
    if (!db)
        return;
    const char *name = login.dbType == DB_PGSQL ? "postgresql" : "sqlite";
    const HistoryCalendar cal;
    qint64 hour
        = cal.periodStart(CalendarUnit::Hour, QDateTime::currentMSecsSinceEpoch()) - 30 * kDay;
    QElapsedTimer timer;
    timer.start();
    const qint64 rows = qint64(tags) * seconds;
    // A database kept from an earlier run (ZD_BENCH_KEEP) is aggregated again.
    const qint64 present = db->queryCustomCommand(QStringLiteral("SELECT count(*) FROM "
                                                                 "logs.tag_log"))
                               .toLongLong();
    // The aggregate tables are emptied on every run, so each pass aggregates the whole raw range
    // from scratch.
    for (const char *t : {"tag_log_agrstate", "tag_log_agrhour", "tag_log_agrday",
             "tag_log_agrweek", "tag_log_agrmonth", "tag_log_agryear"})
        run(*db, QStringLiteral("DELETE FROM logs.%1").arg(QLatin1String(t)));
    // Kept rows were written at an earlier run's time, so the start is taken from their earliest
    // logtime instead of from the clock.
    if (present == rows) {
        hour = db->queryCustomCommand(QStringLiteral("SELECT min(logtime) FROM logs.tag_log"))
                   .toLongLong();
    } else {
        if (present > 0)
            run(*db, QStringLiteral("DELETE FROM logs.tag_log"));
        if (!fill(*db, tags, seconds, hour, 1000))
            return;
        std::printf("%-10s filled %lld raw rows in %.1f s\n", name, static_cast<long long>(rows),
            timer.elapsed() / 1000.0);
        std::fflush(stdout);
    }
    // The heap is read before the sampler starts, and the CPU and time baselines are taken right
    // before the pass, so all three figures cover only updateAgrTables.
    const double before = anonMemoryMiB();
    MemorySampler sampler;
    const double cpu = cpuSeconds();
    timer.restart();
    // Aggregates up to the end of the filled range, which is hour plus seconds.
    const bool ok = db->updateAgrTables(hour + seconds * 1000);
    const qint64 ms = timer.elapsed();
    const double passCpu = cpuSeconds() - cpu;
    const double peak = sampler.stop();
    const qint64 hourRows
        = db->queryCustomCommand(QStringLiteral("SELECT count(*) FROM logs.tag_log_agrhour"))
              .toLongLong();
    std::printf("%-10s aggregation pass over %lld rows (%d tags, %lld s): %.1f s %s (%.1f s CPU "
                "in this process), %lld hour rows, peak heap of this process %.0f MiB (%.0f MiB "
                "before the pass)\n",
        name, static_cast<long long>(rows), tags, static_cast<long long>(seconds), ms / 1000.0,
        ok ? "ok" : "FAILED", passCpu, static_cast<long long>(hourRows), peak, before);
    std::fflush(stdout);
}

// Milliseconds of the fastest and the median of runs calls.
struct Timing {
    double best = 0;
    double median = 0;
};

// Sorts the times, then takes the smallest as best and the element at size / 2 as the median. With
// 21 runs that is index 10, the middle one. runs must be at least 1, because first() is taken on
// the vector.
Timing timeRuns(int runs, const std::function<void()> &call)
{
    QVector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        call();
        ms << t.nsecsElapsed() / 1e6;
    }
    std::sort(ms.begin(), ms.end());
    return {ms.first(), ms.at(ms.size() / 2)};
}

// An absolute interval from start to end, with a one-day period and a time factor of 1.
ReportQueryJsonData request(int repTip, const QList<int> &tags, qint64 start, qint64 end)
{
    ReportQueryJsonData rq;
    rq.contentType = ContentTagValues;
    rq.reptypedef.repTip = repTip;
    rq.reptypedef.periodTip = PeriodDay;
    rq.reptypedef.timeFactor = 1;
    rq.timeinterval.intervaltip = IntervalAbsolute;
    rq.timeinterval.startTime = start;
    rq.timeinterval.endTime = end;
    rq.tagfilter.itemIdList = tags;
    return rq;
}

// A month of one tag logged every second, aggregated as the server does;
// then the client's trend request over the month.
void trend(const LoginData &login)
{
    auto db = open(login);
    if (!db)
        return;
    const char *name = login.dbType == DB_PGSQL ? "postgresql" : "sqlite";
    const HistoryCalendar cal;
    // end is the start of the current hour, and the month is the 30 days before it: 2,592,000 rows
    // of one tag.
    const qint64 end = cal.periodStart(CalendarUnit::Hour, QDateTime::currentMSecsSinceEpoch());
    const qint64 start = end - 30 * kDay;
    const qint64 rows = 30 * 86400;
    QElapsedTimer timer;
    timer.start();
    if (db->queryCustomCommand(QStringLiteral("SELECT count(*) FROM logs.tag_log")).toLongLong()
        != rows) {
        // After a refill the aggregation state is cleared, so the aggregation that follows covers
        // the new rows.
        run(*db, QStringLiteral("DELETE FROM logs.tag_log"));
        if (!fill(*db, 1, 30 * 86400, start, 1000))
            return;
        run(*db, QStringLiteral("DELETE FROM logs.tag_log_agrstate"));
    }
    // Aggregation runs only when it has not yet reached end, so a kept, already aggregated
    // database is measured directly.
    if (db->aggregationCompleteUntil() < end && !db->updateAgrTables(end)) {
        std::fprintf(stderr, "aggregation failed\n");
        return;
    }
    std::printf("%-10s a month of one tag every second (%lld raw rows) stored and aggregated in "
                "%.1f s\n",
        name, static_cast<long long>(rows), timer.elapsed() / 1000.0);
    const ReportQueryJsonData rq = request(ReportSampled, {1}, start, end);
    int points = 0;
    // points keeps the result size from the last of the 21 calls.
    const Timing t = timeRuns(21, [&] { points = db->readTrendData(rq).size(); });
    std::printf("%-10s trend over the month (sampled): %.1f ms median, %.1f ms best, %d bytes "
                "(goal under 200 ms)\n",
        name, t.median, t.best, points);
    // The last day, drawn from the raw values.
    const ReportQueryJsonData day = request(ReportSampled, {1}, end - kDay, end);
    // The same request over just the last day.
    const Timing d = timeRuns(21, [&] { db->readTrendData(day); });
    std::printf("%-10s trend over its last day (1000 raw values at random): %.1f ms median, %.1f "
                "ms best\n",
        name, d.median, d.best);
    std::fflush(stdout);
}

// A year of daily statistics rows of 100 tags; the statistics report.
void stats(const LoginData &login)
{
    auto db = open(login);
    if (!db)
        return;
    const char *name = login.dbType == DB_PGSQL ? "postgresql" : "sqlite";
    const HistoryCalendar cal;
    // The year runs from the start of the current calendar year to the start of the next.
    const qint64 first = cal.periodStart(CalendarUnit::Year, QDateTime::currentMSecsSinceEpoch());
    const qint64 last = cal.nextPeriod(CalendarUnit::Year, first);
    // Rows are inserted only into an empty day table, so a kept database is measured as it is.
    if (db->queryCustomCommand(QStringLiteral("SELECT count(*) FROM logs.tag_log_agrday"))
            .toLongLong()
        == 0) {
        QSqlDatabase conn = db->database();
        conn.transaction();
        QSqlQuery q(conn);
        q.prepare(QStringLiteral("INSERT INTO logs.tag_log_agrday (tag_id, data_avg, data_sum, "
                                 "data_max, data_min, data_median, logtime, samplecount) VALUES "
                                 "(?, ?, ?, ?, ?, ?, ?, ?)"));
        int day = 0;
        // Days advance through the calendar, giving 365 or 366 days with 100 rows each.
        for (qint64 t = first; t < last; t = cal.nextPeriod(CalendarUnit::Day, t), ++day) {
            for (int tag = 1; tag <= 100; ++tag) {
                // For day 0 and tag 1, v = 1.75, giving sum 151,200, max 4.75 and min -1.25, with
                // 86400 samples.
                const double v = (day * 13 + tag * 7) % 1000 / 4.0;
                for (const QVariant &x :
                    QVariantList {tag, v, v * 86400, v + 3, v - 3, v, t, 86400})
                    q.addBindValue(x);
                // On a failed insert the function returns without committing.
                if (!q.exec()) {
                    std::fprintf(stderr, "%s\n", qPrintable(q.lastError().text()));
                    return;
                }
            }
        }
        conn.commit();
        if (login.dbType == DB_PGSQL)
            run(*db, QStringLiteral("ANALYZE logs.tag_log_agrday"));
    }
    QList<int> tags;
    for (int tag = 1; tag <= 100; ++tag)
        tags << tag;
    // Statistics averages over the aggregated values of all 100 tags for the year.
    ReportQueryJsonData rq = request(ReportStatAvg, tags, first, last);
    rq.contentType = ContentAggregatedTagValues;
    int rows = 0;
    const Timing t = timeRuns(21, [&] { rows = db->readTagLogs(rq).rows.size(); });
    std::printf("%-10s a year of daily statistics of 100 tags: %d rows, %.1f ms median, %.1f ms "
                "best (goal under 100 ms)\n",
        name, rows, t.median, t.best);
    // The same request laid out side by side, read through readStatisticsTable.
    rq.viewMethod = ViewSideBySide;
    int days = 0;
    const Timing s = timeRuns(21, [&] { days = db->readStatisticsTable(rq, 0).rows.size(); });
    std::printf("%-10s the same side by side (a row per day, a column per tag): %d rows, %.1f ms "
                "median, %.1f ms best\n",
        name, days, s.median, s.best);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int tags = 10000;
    qint64 seconds = 3600;
    QStringList what;
    // --tags or --seconds with no value after it is treated as a test name. Any other argument is
    // also a test name, and names matching none of the three are skipped.
    for (int i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--tags") && i + 1 < args.size())
            tags = args.at(++i).toInt();
        else if (args.at(i) == QLatin1String("--seconds") && i + 1 < args.size())
            seconds = args.at(++i).toLongLong();
        else
            what << args.at(i);
    }
    if (what.isEmpty())
        what = QStringList {
            QStringLiteral("aggregation"), QStringLiteral("trend"), QStringLiteral("stats")};

    // ZD_BENCH_KEEP=DIR keeps the databases in DIR for the next run.
    const QString keep = qEnvironmentVariable("ZD_BENCH_KEEP");
    // Without ZD_BENCH_KEEP, the files go in a fresh directory under ZD_BENCH_DIR or the system
    // temporary path, and they are removed when main returns.
    std::unique_ptr<QTemporaryDir> tmp;
    if (keep.isEmpty()) {
        tmp.reset(new QTemporaryDir(qEnvironmentVariable("ZD_BENCH_DIR", QDir::tempPath())
            + QStringLiteral("/zd-bench-XXXXXX")));
    }
    auto path = [&](const QString &file) {
        return tmp ? tmp->filePath(file) : QDir(keep).filePath(file);
    };
    QList<LoginData> logins;
    if (BenchDb::havePostgres())
        logins << BenchDb::loginFor(DB_PGSQL, QStringLiteral("zd_bench_history"));
    // SQLite is always placed first, and PostgreSQL is added only when a server is configured. The
    // SQLite file name here is replaced for each test.
    logins.prepend(BenchDb::loginFor(DB_SQLITE, path(QStringLiteral("history.db"))));
    for (const LoginData &base : logins) {
        for (const QString &w : qAsConst(what)) {
            LoginData login = base;
            // Each test gets its own database: PostgreSQL's name gets the test name as a suffix,
            // and SQLite gets a file named after the test.
            if (login.dbType == DB_PGSQL) {
                login.dbName += QLatin1Char('_') + w;
                if (!BenchDb::pgCreateDatabase(login, !keep.isEmpty())) {
                    std::fprintf(stderr, "cannot create the PostgreSQL database\n");
                    return 1;
                }
            } else {
                login.dbName = path(w + QStringLiteral(".db"));
            }
            if (w == QLatin1String("aggregation"))
                aggregation(login, tags, seconds);
            else if (w == QLatin1String("trend"))
                trend(login);
            else if (w == QLatin1String("stats"))
                stats(login);
        }
    }
    return 0;
}
