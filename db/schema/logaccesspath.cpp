/*
 * Checks the log for its (tag, time) indexes and builds the ones that are missing. targets lists
 * the raw tables, the monthly children of tag_log and the aggregate tables that exist. upgrade
 * probes each one with exists, drops the indexes that a present one replaces, sums estimatedRows
 * for the console, and hands the rest to build. build runs the dialect's statements one by one,
 * either concurrently or, on a single-writer dialect, through buildSqlite, which reports progress
 * from a SQLite progress handler. m_upToDate records a complete pass, so later upgrade calls
 * return at once.
 */
#include "db/schema/logaccesspath.h"

#include "db/connection/dbconnection.h"
#include "db/connection/sqldialect.h"
#include "db/dblogging.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

namespace {

// The aggregate tables that get a (tag, time) index; a table that is not in the database is
// skipped by targets.
const char *const kAggregateTables[] = {
    "tag_log_agrhour", "tag_log_agrday", "tag_log_agrweek", "tag_log_agrmonth", "tag_log_agryear"};

// A line every this often while SQLite builds (it gives no progress of its own).
constexpr qint64 kProgressEveryMs = 15000;

QString tr(const char *text)
{
    // Translates in the ProjectDatabase context, so these messages share its translations.
    return QCoreApplication::translate("ProjectDatabase", text);
}

QString count(qint64 n)
{
    // Row counts are formatted in the C locale, so the console text does not depend on the system
    // locale.
    return QLocale::c().toString(n);
}

// The state the SQLite progress handler reads: the connection to report on, the table, the time
// since the build began, and the elapsed time of the next line. It lives on buildSqlite's stack
// for a single statement.
struct SqliteProgress {
    DbConnection *connection;
    QString table;
    QElapsedTimer spent;
    qint64 nextReport = kProgressEveryMs;
};

// SQLite calls this every million virtual machine steps (see buildSqlite). nextReport moves on by
// 15 s each time, so lines come at about 15 s, 30 s, 45 s and so on. Returning 0 lets the
// statement go on; a nonzero value would interrupt it.
int sqliteProgress(void *context)
{
    auto *p = static_cast<SqliteProgress *>(context);
    if (p->spent.elapsed() >= p->nextReport) {
        p->nextReport += kProgressEveryMs;
        p->connection->reportConsole(tr("Index by tag and time of %1: still building, %2 s so far")
                                         .arg(p->table)
                                         .arg(p->spent.elapsed() / 1000),
            DebugInfo);
    }
    return 0;
}

} // namespace

LogAccessPath::LogAccessPath(DbConnection &connection)
    : m_connection(connection)
{
}

QString LogAccessPath::indexName(const QString &table)
{
    return table + QStringLiteral("_tagtime");
}

bool LogAccessPath::exists(const QString &index)
{
    // True only when the dialect's probe runs and returns a row.
    QSqlQuery probe(m_connection.database());
    probe.setForwardOnly(true);
    return probe.exec(m_connection.dialect().logIndexProbe(index)) && probe.next();
}

QList<LogAccessPath::Target> LogAccessPath::targets(bool *ok)
{
    // The order is raw tables, then monthly children, then aggregate tables. *ok turns false only
    // when listing the children fails; the rest is still returned so it can be built, and upgrade
    // then stays not up to date.
    const SqlDialect &dialect = m_connection.dialect();
    QList<Target> out;
    *ok = true;
    auto raw = [&](const QString &table, const QString &replaced) {
        if (m_connection.hasRelation(table))
            out.append({table, indexName(table), {replaced}, false});
    };
    raw(QStringLiteral("tag_log"), QStringLiteral("tag_log_indexes"));
    raw(QStringLiteral("tag_log_recent"), QStringLiteral("tag_log_recent_indexes"));
    // Empty for dialects that have no monthly children of tag_log.
    const QString children = dialect.tagLogChildrenQuery();
    if (!children.isEmpty()) {
        QSqlQuery query(m_connection.database());
        query.setForwardOnly(true);
        if (!query.exec(children)) {
            DbConnection::logQueryError(query);
            *ok = false;
        }
        // The newest month first: it is the one queries ask for most.
        QList<Target> months;
        while (query.next()) {
            const QString child = query.value(0).toString();
            // prepend reverses the order the children query gives. Each child's new index replaces
            // that child's own _indx1 index.
            months.prepend({child, indexName(child), {child + QStringLiteral("_indx1")}, false});
        }
        out << months;
    }
    for (const char *table : kAggregateTables) {
        if (m_connection.hasRelation(QLatin1String(table)))
            out.append({QLatin1String(table), indexName(QLatin1String(table)), {}, true});
    }
    return out;
}

qint64 LogAccessPath::estimatedRows(const QString &table)
{
    // The result is used only for messages and for the sum in upgrade. On a partitioned log it is
    // the planner's estimate from pg_class. Otherwise it is the span of taglog_id, gaps included:
    // ids 101..600 give 500. An empty table gives NULL, which reads as 0. A failed query also
    // gives 0, and qMax turns any negative answer into 0.
    const QString sql = m_connection.dialect().hasPartitionedTagLog()
        ? QStringLiteral("SELECT CAST(reltuples AS bigint) FROM pg_class c JOIN pg_namespace n ON "
                         "n.oid = c.relnamespace WHERE n.nspname = 'logs' AND c.relname = %1")
              .arg(SqlDialect::quoted(table))
        : QStringLiteral("SELECT MAX(taglog_id) - MIN(taglog_id) + 1 FROM %1")
              .arg(m_connection.dialect().logTable(table));
    QSqlQuery query(m_connection.database());
    query.setForwardOnly(true);
    if (!query.exec(sql) || !query.next())
        return 0;
    return qMax<qint64>(0, query.value(0).toLongLong());
}

bool LogAccessPath::buildSqlite(const QString &sql, const QString &table)
{
    // The progress handler is installed only around this one statement and is removed before
    // returning, because progress lives on this stack frame. Without a native handle the build
    // runs with no progress lines.
    sqlite3 *handle = SqlDialect::sqliteHandle(m_connection.database());
    SqliteProgress progress {&m_connection, table, {}, kProgressEveryMs};
    progress.spent.start();
    if (handle)
        sqlite3_progress_handler(handle, 1000000, &sqliteProgress, &progress);
    const bool ok = m_connection.executeQuery(sql);
    if (handle)
        sqlite3_progress_handler(handle, 0, nullptr, nullptr);
    return ok;
}

bool LogAccessPath::build(const Target &target, int number, int total)
{
    // Aggregates are built in one statement, with no messages and nothing to replace. For raw
    // tables the dialect's statements run in order; every one is tried, and ok falls if any fails.
    // The indexes the new one replaces are dropped only after all statements succeeded, so a
    // failed build keeps the old access path. number and total appear only in messages.
    const SqlDialect &dialect = m_connection.dialect();
    // Dialects with more than one writer build without blocking the log writer.
    const bool concurrently = !dialect.hasSingleWriter();
    if (target.aggregate) {
        // A few rows per tag and period: built at once.
        return m_connection.executeQuery(
            dialect.aggregateTagIndexStatement(target.table, target.index));
    }
    const qint64 rows = estimatedRows(target.table);
    if (rows > 0) {
        m_connection.reportConsole(
            (concurrently ? tr("Building the index by tag and time of %1 (%2 of %3, about %4 "
                               "rows) while the log is written")
                          : tr("Building the index by tag and time of %1 (%2 of %3, about %4 "
                               "rows); log records wait in memory meanwhile"))
                .arg(target.table)
                .arg(number)
                .arg(total)
                .arg(count(rows)),
            DebugInfo);
    }
    QElapsedTimer spent;
    spent.start();
    const QStringList statements
        = dialect.tagTimeIndexStatements(target.table, target.index, concurrently);
    bool ok = true;
    for (const QString &sql : statements) {
        if (concurrently) {
            // A build broken off (server stopped, connection lost) leaves an
            // unusable index of that name behind: it goes first.
            const QString name = sql.section(QLatin1Char('"'), 1, 1);
            if (!exists(name))
                m_connection.executeQuery(dialect.dropLogIndexStatement(name, true));
            ok = m_connection.executeQuery(sql) && ok;
        } else {
            ok = buildSqlite(sql, target.table) && ok;
        }
    }
    if (!ok) {
        m_connection.reportConsole(
            tr("Index by tag and time of %1 failed (%2); it is tried again at the next start")
                .arg(target.table, m_connection.lastError()),
            DebugError);
        return false;
    }
    // The results of these drops do not affect the return value.
    for (const QString &old : target.replaced)
        m_connection.executeQuery(dialect.dropLogIndexStatement(old, concurrently));
    if (rows > 0) {
        m_connection.reportConsole(tr("Index by tag and time of %1 built in %2 s")
                                       .arg(target.table)
                                       .arg(double(spent.elapsed()) / 1000.0, 0, 'f', 1),
            DebugOk);
    }
    return true;
}

bool LogAccessPath::upgrade()
{
    // m_upToDate is set only from a pass in which everything succeeded, so after a failure the
    // next call checks every target again. A closed connection returns false and leaves it
    // unchanged.
    if (m_upToDate)
        return true;
    if (!m_connection.dialect().hasTimeSlices()) {
        m_upToDate = true;
        return true;
    }
    if (!m_connection.checkIsOpen())
        return false;
    bool ok = true;
    const QList<Target> all = targets(&ok);
    QList<Target> missing;
    for (const Target &t : all) {
        bool present = exists(t.index);
        // PostgreSQL keeps a block range index on the time beside it.
        if (present && !t.aggregate
            && m_connection.dialect().tagTimeIndexStatements(t.table, t.index, true).size() > 1)
            present = exists(t.index + QStringLiteral("_brin"));
        if (!present) {
            missing.append(t);
        } else {
            // The new index is there, so any replaced index that is still found is dropped now.
            for (const QString &old : t.replaced) {
                if (exists(old))
                    m_connection.executeQuery(m_connection.dialect().dropLogIndexStatement(
                        old, !m_connection.dialect().hasSingleWriter()));
            }
        }
    }
    // raw counts the raw targets to build, and rows holds their estimated sum; both are used for
    // the opening message and for the "n of m" in build.
    int raw = 0;
    qint64 rows = 0;
    for (const Target &t : qAsConst(missing)) {
        if (!t.aggregate) {
            ++raw;
            rows += estimatedRows(t.table);
        }
    }
    // An empty log (a new one, or one without rows yet) gets its indexes
    // without a word.
    const bool tell = rows > 0;
    if (tell) {
        m_connection.reportConsole(tr("The log was made by an older version: building its index "
                                      "by tag and time for %1 tables (about %2 rows); history "
                                      "queries are slower until it is done")
                                       .arg(raw)
                                       .arg(count(rows)),
            DebugInfo);
    }
    int number = 0;
    // number counts raw targets only, so an aggregate build reuses the previous number.
    for (const Target &t : qAsConst(missing)) {
        if (!t.aggregate)
            ++number;
        ok = build(t, number, raw) && ok;
    }
    if (tell && ok)
        m_connection.reportConsole(tr("The log's index by tag and time is complete"), DebugOk);
    m_upToDate = ok;
    return ok;
}
