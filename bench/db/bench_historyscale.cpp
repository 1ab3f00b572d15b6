// History that must not grow with the log: one tag's answers on a log of
// many tags, on a log of one day and of N days, on SQLite, PostgreSQL and
// InfluxDB 1.x side by side.
//   bench_historyscale [--tags N] [--days N] [--no-influx]
// Default 500 tags every second for 2 days (86.4 million rows), the one-day
// log half of that. The logs are kept in ZD_BENCH_CACHE (default
// ~/.cache/zd-bench-historyscale: SQLite files, InfluxDB's data) and in
// PostgreSQL databases zd_bench_hs_<tags>_<days> when ZD_PG_HOST and
// ZD_PG_PORT name a server, so that the next run only measures. influxd
// (Debian's influxdb) is started on 127.0.0.1 with its files in the cache.
// Goals for one tag: an hour of raw values under 20 ms, eight hours under
// 100 ms, the sampled trend of a day under 100 ms, the report of a day under
// 300 ms; each within 1.5x of the one-day log and within 2x of InfluxDB.

#include "benchdb.h"
#include "db/connection/sqldialect.h"
#include "db/projectdatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSqlError>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

using namespace qorv::qRti::user;

namespace {

using BenchDb::open;
using BenchDb::run;

constexpr qint64 kHour = 3600000;
constexpr qint64 kDay = 86400000;
// Every log ends here (a fixed instant, so that a kept log stays valid).
constexpr qint64 kLogEnd = 1793577600000; // 2026-11-02 00:00 UTC
// Each question is timed this many times and the median is kept; with 15 sorted timings the middle
// one is at index 7.
constexpr int kRuns = 15;
// The one tag every question asks about; main refuses fewer tags than this, so the tag exists in
// every log.
constexpr int kTag = 7;

// The questions, each over a range that ends at the log's end.
struct Question {
    const char *name;
    // Length in milliseconds of the range asked, which always ends at kLogEnd: [kLogEnd - span,
    // kLogEnd).
    qint64 span;
    // Only printed beside the measured time; nothing compares against it.
    double goalMs;
};
// The order is relied on: measureServer and measureInflux choose the read by index, 2 being the
// sampled trend and 3 the report.
const Question kQuestions[]
    = {{"raw values of one hour", kHour, 20}, {"raw values of eight hours", 8 * kHour, 100},
        {"sampled trend of a day", kDay, 100}, {"report of a day", kDay, 300}};
// Must equal the entry count of kQuestions, since the arrays of Figures are sized by it.
constexpr int kQuestionCount = 4;

// The figures of one backend on one log length.
struct Figures {
    double ingestRowsPerS = 0; // 0: kept from an earlier run
    // The backend's on-disk size divided by tags * days * 86400 rows.
    double bytesPerRow = 0;
    // Median milliseconds per question, and the rows the last timed call returned.
    double ms[kQuestionCount] = {};
    int rows[kQuestionCount] = {};
};

// Calls call kRuns times, timing each in milliseconds from nanoseconds; *rows is overwritten on
// every run, so it holds the last call's count.
double median(const std::function<int()> &call, int *rows)
{
    QVector<double> ms;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        *rows = call();
        ms << double(t.nsecsElapsed()) / 1e6;
    }
    std::sort(ms.begin(), ms.end());
    return ms.at(ms.size() / 2);
}

// The query for kTag alone over [start, end), one report period of a day.
ReportQueryJsonData request(int repTip, qint64 start, qint64 end)
{
    ReportQueryJsonData rq;
    rq.contentType = ContentTagValues;
    rq.reptypedef.repTip = repTip;
    rq.reptypedef.periodTip = PeriodDay;
    rq.reptypedef.timeFactor = 1;
    rq.timeinterval.intervaltip = IntervalAbsolute;
    rq.timeinterval.startTime = start;
    // Subtracting 1 makes the inclusive end match the half-open range, e.g. an hour asks start ..
    // kLogEnd - 1, the same rows InfluxDB gets with time < end.
    rq.timeinterval.endTime = end - 1; // both ends included
    rq.tagfilter.itemIdList = {kTag};
    return rq;
}

// tags rows a second over the days before kLogEnd, in time order, an hour
// of rows per statement as the log writer stores them (its index in place).
bool fill(ProjectDatabase &db, int tags, int days)
{
    const bool pg = db.getDbType() == DB_PGSQL;
    // days is int but kDay is qint64, so the product is computed in 64 bits.
    const qint64 from = kLogEnd - days * kDay;
    // Each statement writes one hour: tags * 3600 rows, e.g. 500 tags give 1,800,000 rows per
    // statement.
    for (qint64 h = from; h < kLogEnd; h += kHour) {
        QString sql;
        if (pg) {
            // The partition function returns the name of the child table for hour h, and the rows
            // go straight into that child.
            const QString child
                = db.queryCustomCommand(
                        QStringLiteral("SELECT logs.taglog_partition_create(%1)").arg(h))
                      .toString();
            // Values ((s * 7 + t) % 1000) / 8.0 lie in 0 .. 124.875 in steps of 0.125; logtime is
            // h plus s seconds in milliseconds, logdate the same instant as a timestamp; ORDER BY
            // s, t writes the rows in time order.
            sql = QStringLiteral("INSERT INTO logs.\"%1\" (tag_id, data_value, logtime, logdate) "
                                 "SELECT t, ((s * 7 + t) %% 1000) / 8.0, %2 + s * 1000, "
                                 "to_timestamp(%2 / 1000 + s) FROM generate_series(0, 3599) s, "
                                 "generate_series(1, %3) t ORDER BY s, t")
                      .arg(child)
                      .arg(h)
                      .arg(tags);
            // The SQL modulo is written %% in the template and reduced to a single % after the
            // arg() calls.
            sql.replace(QLatin1String("%%"), QLatin1String("%"));
        } else {
            // Recursive CTEs give the same cross product: s from 0 to 3599 seconds, t from 1 to
            // tags; logdate is formatted from the hour's start in seconds plus s.
            sql = QStringLiteral(
                "WITH RECURSIVE s(s) AS (SELECT 0 UNION ALL SELECT s + 1 FROM s WHERE s < 3599), "
                "t(t) AS (SELECT 1 UNION ALL SELECT t + 1 FROM t WHERE t < %1) INSERT INTO "
                "logs.tag_log (tag_id, data_value, logtime, logdate) SELECT t, ((s * 7 + t) %% "
                "1000) / 8.0, %2 + s * 1000, strftime('%Y-%m-%d %H:%M:%S', %3 + s, 'unixepoch') "
                "FROM s, t")
                      .arg(tags)
                      .arg(h)
                      .arg(h / 1000);
            sql.replace(QLatin1String("%%"), QLatin1String("%"));
        }
        // A failed hour stops the fill with the earlier hours stored; no marker is written then,
        // so the next run empties and refills the log.
        if (!run(db, sql))
            return false;
        // A progress line every six hours of log; the \r makes each line overwrite the last.
        if ((h - from) % (6 * kHour) == 0) {
            std::fprintf(stderr, "  %s: %lld of %d hours\r", pg ? "postgresql" : "sqlite",
                static_cast<long long>((h - from) / kHour), days * 24);
        }
    }
    std::fprintf(stderr, "\n");
    if (!pg)
        return true;
    // As autovacuum leaves a log that has run a while: the visibility map
    // set, so that reads by the index need not visit the table.
    const QVariantList children = db.queryCustomCommandForColumn(
        QStringLiteral("SELECT c.relname FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid "
                       "JOIN pg_class p ON p.oid = i.inhparent WHERE p.relname = 'tag_log'"),
        0);
    for (const QVariant &child : children) {
        // Each child is vacuumed and analyzed on its own.
        if (!run(db, QStringLiteral("VACUUM ANALYZE logs.\"%1\"").arg(child.toString())))
            return false;
    }
    // Statistics for the parent table too, which the planner reads for queries on tag_log.
    return run(db, QStringLiteral("ANALYZE logs.tag_log"));
}

// Sums the sizes of all files, hidden ones included, under dir and its subdirectories; 0 for a
// missing directory.
qint64 dirBytes(const QString &dir)
{
    qint64 bytes = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
    }
    return bytes;
}

// Opens the log, fills it unless the marker shows a finished fill, measures its size and times the
// four questions; on a failed connect or fill the figures stay zero.
Figures measureServer(const LoginData &login, int tags, int days)
{
    Figures f;
    auto db = open(login);
    if (!db)
        return f;
    // qint64(tags) first keeps the product in 64 bits, e.g. 500 * 2 * 86400 = 86,400,000.
    const qint64 rows = qint64(tags) * days * 86400;
    const bool pg = login.dbType == DB_PGSQL;
    // The marker table gets its single row only after a full fill, so a count of exactly 1 means
    // the log can be kept as it is.
    const QString marker = QStringLiteral("SELECT count(*) FROM logs.bench_filled");
    if (db->queryCustomCommand(marker).toLongLong() != 1) {
        // Clears whatever rows a broken earlier fill left.
        run(*db, QStringLiteral("DELETE FROM logs.tag_log"));
        QElapsedTimer t;
        t.start();
        if (!fill(*db, tags, days))
            return f;
        // Rows per second over the whole fill, the PostgreSQL vacuum and analyze included.
        f.ingestRowsPerS = double(rows) / (double(t.elapsed()) / 1000.0);
        // Made only after fill succeeded.
        run(*db, QStringLiteral("CREATE TABLE logs.bench_filled (n integer)"));
        run(*db, QStringLiteral("INSERT INTO logs.bench_filled VALUES (1)"));
    }
    if (pg) {
        // tag_log and its children (plain tables only, the tag_log_agr tables left out);
        // pg_total_relation_size counts their indexes and TOAST data as well.
        f.bytesPerRow = double(db->queryCustomCommand(
                                     QStringLiteral("SELECT sum(pg_total_relation_size(c.oid)) "
                                                    "FROM pg_class c JOIN pg_namespace n ON n.oid "
                                                    "= c.relnamespace WHERE n.nspname = 'logs' AND "
                                                    "c.relkind = 'r' AND c.relname LIKE 'tag_log%' "
                                                    "AND c.relname NOT LIKE 'tag_log_agr%'"))
                                   .toLongLong())
            / double(rows);
    } else {
        // The SQLite figure is the size of the log file SqlDialect names for this database.
        f.bytesPerRow
            = double(QFileInfo(SqlDialect::sqliteLogFilePath(login.dbName)).size()) / double(rows);
    }
    for (int i = 0; i < kQuestionCount; ++i) {
        // Question 2 asks for a sampled trend, the others for all values.
        const ReportQueryJsonData rq = request(
            i == 2 ? ReportSampled : ReportAllValues, kLogEnd - kQuestions[i].span, kLogEnd);
        // Questions 0 and 1 use readTagLogs, 2 readTrendData, and 3 readTagLogTable with a limit
        // of 100000 rows.
        std::function<int()> call;
        if (i < 2)
            call = [&] { return db->readTagLogs(rq).rows.size(); };
        else if (i == 2)
            call = [&] {
                TagLogResult r;
                db->readTrendData(rq, &r);
                return r.rows.size();
            };
        else
            call = [&] { return int(db->readTagLogTable(rq, 100000).rows.size()); };
        // The lambdas hold rq and db by reference; both outlive the median call that uses them.
        f.ms[i] = median(call, &f.rows[i]);
    }
    return f;
}

// ---- InfluxDB ----

quint16 freePort()
{
    QTcpServer probe;
    // Port 0 lets the system pick a free port; the probe closes it on return, and 0 comes back
    // when listening fails.
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

class Influx {
public:
    explicit Influx(const QString &dir)
        : m_dir(dir)
    {
    }
    // Asks influxd to stop and kills it if it has not exited within 30 s.
    ~Influx()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(30000))
                m_process.kill();
        }
    }

    // Writes the config into m_dir, launches influxd and polls /ping every 100 ms, up to 300 times
    // (30 s); true once it answers 204.
    bool start()
    {
        QDir().mkpath(m_dir);
        m_port = freePort();
        // The arg() order fills %1 with rpc (the top-level bind-address), %2 with the directory
        // and %3 with m_port for [http].
        const quint16 rpc = freePort();
        QFile conf(m_dir + QStringLiteral("/influxdb.conf"));
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        // max-row-limit = 0 lifts the cap on rows per answer, so the row counts are complete.
        conf.write(QStringLiteral("reporting-disabled = true\nbind-address = \"127.0.0.1:%1\"\n"
                                  "[meta]\n  dir = \"%2/meta\"\n[data]\n  dir = \"%2/data\"\n"
                                  "  wal-dir = \"%2/wal\"\n  query-log-enabled = false\n"
                                  "[http]\n  bind-address = \"127.0.0.1:%3\"\n"
                                  "  log-enabled = false\n  max-row-limit = 0\n")
                       .arg(rpc)
                       .arg(m_dir)
                       .arg(m_port)
                       .toUtf8());
        conf.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // influxd's merged output goes to a log file in its directory.
        m_process.setStandardOutputFile(m_dir + QStringLiteral("/influxd.log"));
        m_process.start(QStringLiteral("influxd"), {"run", "-config", conf.fileName()});
        if (!m_process.waitForStarted(30000))
            return false;
        for (int i = 0; i < 300; ++i) {
            // Until the HTTP service listens, the request fails and its status reads 0.
            if (get(QStringLiteral("/ping"), {}).second == 204)
                return true;
            QThread::msleep(100);
        }
        return false;
    }

    // Blocks until the reply is finished; returns the body and HTTP status.
    QPair<QByteArray, int> post(const QString &path, const QUrlQuery &query, const QByteArray &body)
    {
        QUrl url(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
        url.setQuery(query);
        QNetworkRequest req(url);
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/plain"));
        return wait(m_net.post(req, body));
    }
    QPair<QByteArray, int> get(const QString &path, const QUrlQuery &query)
    {
        QUrl url(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
        url.setQuery(query);
        return wait(m_net.get(QNetworkRequest(url)));
    }

    // Rows of the first series of an InfluxQL answer; -1 on an error.
    int query(const QString &db, const QString &q)
    {
        const auto answer = get(QStringLiteral("/query"), QUrlQuery {{"db", db}, {"q", q}});
        if (answer.second != 200) {
            std::fprintf(stderr, "influx: %d %s\n", answer.second, answer.first.left(300).data());
            return -1;
        }
        const QJsonArray series = QJsonDocument::fromJson(answer.first)
                                      .object()
                                      .value(QStringLiteral("results"))
                                      .toArray()
                                      .at(0)
                                      .toObject()
                                      .value(QStringLiteral("series"))
                                      .toArray();
        // 0 when the answer has no series, i.e. no point matched.
        return series.isEmpty()
            ? 0
            : series.at(0).toObject().value(QStringLiteral("values")).toArray().size();
    }

private:
    // Spins a local event loop until the reply finishes; the status is 0 when no HTTP answer came
    // back; the body is read before the reply is scheduled for deletion.
    QPair<QByteArray, int> wait(QNetworkReply *reply)
    {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        return {body, status};
    }

    QString m_dir;
    QProcess m_process;
    QNetworkAccessManager m_net;
    // 0 until start picks a port.
    quint16 m_port = 0;
};

// Fills the InfluxDB database of this tag count and length unless it is complete, then measures
// its files and times the four questions.
Figures measureInflux(Influx &influx, const QString &dir, int tags, int days)
{
    Figures f;
    // One database per tag count and day count, so every log shares one server directory.
    const QString name = QStringLiteral("hs_%1_%2").arg(tags).arg(days);
    const qint64 rows = qint64(tags) * days * 86400;
    const QString count
        = QStringLiteral("SELECT count(value) FROM v WHERE \"tag\" = '%1'").arg(kTag);
    const auto present
        = influx.get(QStringLiteral("/query"), QUrlQuery {{"db", name}, {"q", count}});
    // The count answer ends its value row with the count, so a complete log has e.g. "172800]" for
    // 2 days; a partial one shows less and is written again, new points replacing those with the
    // same tag and time.
    const bool filled = present.first.contains(QByteArray::number(qint64(days) * 86400) + "]");
    if (!filled) {
        influx.post(QStringLiteral("/query"), QUrlQuery {{"q", "CREATE DATABASE " + name}}, {});
        QElapsedTimer t;
        t.start();
        const qint64 from = kLogEnd - days * kDay;
        // About 100000 points per write: 500 tags give 200 seconds per batch; above 100000 tags
        // each batch is one second.
        const int secondsPerBatch = qMax(1, 100000 / tags);
        QByteArray body;
        for (qint64 s = 0; s < qint64(days) * 86400; s += secondsPerBatch) {
            body.clear();
            // The last batch stops at the log's end.
            for (qint64 k = s; k < qMin<qint64>(s + secondsPerBatch, qint64(days) * 86400); ++k) {
                const QByteArray time = QByteArray::number(from + k * 1000);
                for (int tag = 1; tag <= tags; ++tag) {
                    // Line protocol: measurement v, tag tag, field value, time in milliseconds; 17
                    // significant digits keep the double exact.
                    body += "v,tag=" + QByteArray::number(tag) + " value="
                        + QByteArray::number(double((k * 7 + tag) % 1000) / 8.0, 'g', 17) + ' '
                        + time + '\n';
                }
            }
            const auto answer = influx.post(
                QStringLiteral("/write"), QUrlQuery {{"db", name}, {"precision", "ms"}}, body);
            // InfluxDB answers a successful write with 204; any other status ends the fill.
            if (answer.second != 204) {
                std::fprintf(
                    stderr, "influx write: %d %s\n", answer.second, answer.first.left(300).data());
                return f;
            }
            // True for the batch that reaches each multiple of six hours.
            if (s % (6 * 3600) < secondsPerBatch) {
                std::fprintf(stderr, "  influxdb: %lld of %d hours\r",
                    static_cast<long long>(s / 3600), days * 24);
            }
        }
        std::fprintf(stderr, "\n");
        f.ingestRowsPerS = double(rows) / (double(t.elapsed()) / 1000.0);
    }
    // The database's own files: its shards and write-ahead log.
    f.bytesPerRow = double(dirBytes(dir + QStringLiteral("/data/") + name)
                        + dirBytes(dir + QStringLiteral("/wal/") + name))
        / double(rows);
    // The same half-open range as the SQL questions, with times in milliseconds.
    auto range = [&](qint64 span) {
        return QStringLiteral("\"tag\" = '%1' AND time >= %2ms AND time < %3ms")
            .arg(kTag)
            .arg(kLogEnd - span)
            .arg(kLogEnd);
    };
    for (int i = 0; i < kQuestionCount; ++i) {
        // The sampled trend uses sample(value, 1000), at most 1000 points; the report is asked as
        // plain raw values here.
        const QString q = i == 2
            ? QStringLiteral("SELECT sample(value, 1000) FROM v WHERE %1")
                  .arg(range(kQuestions[i].span))
            : QStringLiteral("SELECT value FROM v WHERE %1").arg(range(kQuestions[i].span));
        // The time includes the HTTP round trip and the JSON parse; rows is -1 after an error.
        f.ms[i] = median([&] { return influx.query(name, q); }, &f.rows[i]);
    }
    return f;
}

void print(const char *what, int tags, int days, const Figures &f)
{
    // An ingest rate of 0 marks a log kept from an earlier run.
    std::printf("%-11s %3d tags x %d day(s): ingest %s rows/s, %.1f bytes per raw row on disk\n",
        what, tags, days,
        f.ingestRowsPerS > 0 ? qPrintable(QString::number(qint64(f.ingestRowsPerS)))
                             : "(kept from an earlier run)",
        f.bytesPerRow);
    for (int i = 0; i < kQuestionCount; ++i) {
        std::printf("%-11s   %-26s %6d rows %9.2f ms (goal under %.0f ms)\n", what,
            kQuestions[i].name, f.rows[i], f.ms[i], kQuestions[i].goalMs);
    }
    // Flushed so the results keep their place among the progress lines on stderr.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Arguments without the program name; unknown ones, and a flag missing its value, are ignored.
    const QStringList args = app.arguments().mid(1);
    int tags = 500;
    int days = 2;
    bool influx = true;
    for (int i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--tags") && i + 1 < args.size())
            tags = args.at(++i).toInt();
        else if (args.at(i) == QLatin1String("--days") && i + 1 < args.size())
            days = args.at(++i).toInt();
        else if (args.at(i) == QLatin1String("--no-influx"))
            influx = false;
    }
    // Text that is not a number reads as 0 and is refused here; at least two days keeps the long
    // log distinct from the one-day log.
    if (tags < kTag || days < 2) {
        std::fprintf(stderr,
            "usage: bench_historyscale [--tags N >= 7] [--days N >= 2] "
            "[--no-influx]\n");
        return 2;
    }
    const QString cache = qEnvironmentVariable(
        "ZD_BENCH_CACHE", QDir::homePath() + QStringLiteral("/.cache/zd-bench-historyscale"));
    QDir().mkpath(cache);
    // Two runs filling the same logs would leave them with rows twice over.
    QLockFile lock(cache + QStringLiteral("/run.lock"));
    // Fails at once instead of waiting for the other run.
    if (!lock.tryLock(0)) {
        std::fprintf(stderr, "another bench_historyscale uses %s\n", qPrintable(cache));
        return 1;
    }
    std::printf("logs of %d tags every second, cached in %s\n", tags, qPrintable(cache));

    // name, days -> figures; each backend's two logs side by side at the end.
    QList<QPair<QString, QVector<Figures>>> all;
    // SQLite is always measured, PostgreSQL only when its server is named.
    QList<LoginData> logins {BenchDb::loginFor(DB_SQLITE, QString())};
    if (BenchDb::havePostgres())
        logins << BenchDb::loginFor(DB_PGSQL, QString());
    for (const LoginData &base : logins) {
        const bool pg = base.dbType == DB_PGSQL;
        QVector<Figures> figures;
        // Index 0 always holds the one-day log and index 1 the long one; the table at the end
        // reads them that way.
        for (int d : {1, days}) {
            LoginData login = base;
            if (pg) {
                login.dbName = QStringLiteral("zd_bench_hs_%1_%2").arg(tags).arg(d);
                // keep leaves an existing database, and with it a cached log.
                if (!BenchDb::pgCreateDatabase(login, true))
                    return 1;
            } else {
                login.dbName = cache + QStringLiteral("/hs_%1_%2.db").arg(tags).arg(d);
            }
            const Figures f = measureServer(login, tags, d);
            print(pg ? "postgresql" : "sqlite", tags, d, f);
            figures << f;
        }
        all.append({QLatin1String(pg ? "postgresql" : "sqlite"), figures});
    }
    if (influx) {
        const QString dir = cache + QStringLiteral("/influxdb");
        // Lives to the end of this block, whose destructor stops influxd.
        Influx server(dir);
        if (!server.start()) {
            std::fprintf(stderr, "influxd did not start\n");
            return 1;
        }
        QVector<Figures> figures;
        for (int d : {1, days}) {
            const Figures f = measureInflux(server, dir, tags, d);
            print("influxdb", tags, d, f);
            figures << f;
        }
        all.append({QStringLiteral("influxdb"), figures});
    }

    // Side by side: the log of `days` days, and its growth over the one-day log.
    std::printf(
        "\none tag, log of %d tags x %d days (ms; in brackets: x the one-day log)\n", tags, days);
    // The header row: one column per backend.
    std::printf("%-28s", "");
    for (const auto &b : all)
        std::printf("%22s", qPrintable(b.first));
    std::printf("\n");
    for (int i = 0; i < kQuestionCount; ++i) {
        std::printf("%-28s", kQuestions[i].name);
        for (const auto &b : all) {
            const Figures &one = b.second.at(0), &many = b.second.at(1);
            // The ratio reads 0 when the one-day time is 0, e.g. 12.00 ms against 8.00 ms prints
            // 1.50x.
            std::printf("%14.2f (%4.2fx)", many.ms[i], one.ms[i] > 0 ? many.ms[i] / one.ms[i] : 0);
        }
        std::printf("\n");
    }
    std::printf("%-28s", "bytes per raw row");
    for (const auto &b : all)
        std::printf("%22.1f", b.second.at(1).bytesPerRow);
    std::printf("\n");
    return 0;
}
