/*
 * Writes the tag part of a log batch from the shared LogWriterQueue. writeTagRows stores the first
 * count queued tag rows, and writeLctRows stores the channel states and latest values; each
 * returns false at the first failed statement. The connection's dialect picks the path. With array
 * binding, one unnest statement goes to each target table. A SQLite handle goes through SQLite's C
 * interface. Anything else prepares one statement and runs it once per row. Neither method removes
 * queued records; writeLctRows only updates the queue's known and pending tag sets.
 */
#include "db/logs/tagrowwriter_p.h"

#include "db/connection/dbconnection.h"
#include "db/connection/sqldialect.h"
#include "db/dblogging.h"
#include "db/logs/logwriterqueue_p.h"

#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

#include <algorithm>

namespace {

// Builds an array literal by joining the items as they are, with no quoting; for example, "3" and
// "7" give {3,7}, and an empty list gives {}.
QString arrayLiteral(const QStringList &items)
{
    return QLatin1Char('{') + items.join(QLatin1Char(',')) + QLatin1Char('}');
}

} // namespace

namespace Internal {

TagRowWriter::TagRowWriter(DbConnection &connection, LogWriterQueue &queue)
    : m_connection(connection)
    , m_queue(queue)
{
}

// Ranges are half open, so a logtime equal to a cached partition's endMs falls through to the next
// partition or to the server query.
QString TagRowWriter::tagLogPartition(qint64 logtime)
{
    LogWriterQueue &q = m_queue;
    for (const TagLogPartition &p : qAsConst(q.partitions)) {
        if (logtime >= p.startMs && logtime < p.endMs)
            return p.table;
    }
    // Whether the function exists is asked once and cached in hasPartitionFunction. A failed probe
    // leaves it at -1, so the next call asks again.
    if (q.hasPartitionFunction < 0) {
        QSqlQuery probe(m_connection.database());
        if (!probe.exec(QStringLiteral(
                "SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                "WHERE n.nspname = 'logs' AND p.proname = 'taglog_partition_create'"))
            || !probe.next()) {
            DbConnection::logQueryError(probe);
            return QStringLiteral("!");
        }
        q.hasPartitionFunction = probe.value(0).toInt() > 0 ? 1 : 0;
    }
    // Without the function every row goes to the parent table, which writeTagRows picks for the
    // empty name.
    if (q.hasPartitionFunction == 0)
        return QString();
    // The server names the month in its session time zone, as the trigger does.
    QSqlQuery query(m_connection.database());
    query.setForwardOnly(true);
    // The same logtime fills both placeholders. The function's result is taken as the table name,
    // and the month's start and the next month's start come back in seconds since the epoch. A
    // failure returns "!" and caches nothing, so the next row asks again.
    if (!m_connection.prepareAndExec(query,
            QStringLiteral("SELECT b.tbl, CAST(extract(epoch FROM b.m) AS bigint), "
                           "CAST(extract(epoch FROM b.m + interval '1 month') AS bigint) FROM "
                           "(SELECT logs.taglog_partition_create(CAST(? AS bigint)) AS tbl, "
                           "date_trunc('month', to_timestamp(CAST(? AS bigint) / 1000)) AS m) b"),
            {logtime, logtime})
        || !query.next())
        return QStringLiteral("!");
    TagLogPartition p;
    p.table = query.value(0).toString();
    // Seconds become milliseconds so the range compares directly with logtime; a month start of
    // 1700000000 s gives startMs 1700000000000.
    p.startMs = query.value(1).toLongLong() * 1000;
    p.endMs = query.value(2).toLongLong() * 1000;
    // Cached for the queue's life; later rows of the same month are matched by the loop above
    // without a round trip.
    q.partitions.append(p);
    return p.table;
}

// Reads only the first count entries of tagRows, so at least that many must be queued. Each row
// goes to tag_log and, while recentDbMaxdays is above 0, also to tag_log_recent. Any failure
// returns false at once and leaves the statements already sent to the caller's transaction.
bool TagRowWriter::writeTagRows(int count)
{
    LogWriterQueue &q = m_queue;
    if (count <= 0)
        return true;
    const bool recent = m_connection.recentDbMaxdays() > 0;
    // Used only on the per-row path, where logdate is parsed on the server from the date text
    // formatted by q.dates.
    const QString insert
        = QStringLiteral("INSERT INTO %1( tag_id , data_value, logtime, logdate ) values(?, ?, ?, "
                         "to_timestamp(?, 'YYYY-MM-DD HH24:MI:SS'))");

    if (m_connection.dialect().hasArrayBinding()) {
        // One statement per child table and batch: the rows travel as arrays,
        // so the server neither answers per row nor runs the trigger for them.
        QHash<QString, QVector<int>> byTable;
        QStringList order;
        // Groups row indices by target table and keeps first-seen order in order, so the
        // statements run in a fixed sequence. For example, rows falling in months A, B, A give
        // A:[0,2] and B:[1], which is two statements. Without partitioning every row maps to the
        // empty name: one group.
        for (int i = 0; i < count; ++i) {
            const QString table = m_connection.dialect().hasPartitionedTagLog()
                ? tagLogPartition(q.tagRows[size_t(i)].logtime)
                : QString();
            // A failed look-up aborts the call before any array insert of this batch is sent.
            if (table == QLatin1String("!"))
                return false;
            auto it = byTable.find(table);
            if (it == byTable.end()) {
                it = byTable.insert(table, {});
                order.append(table);
            }
            it->append(i);
        }
        // logdate is the log time's whole second, the instant itself: no
        // date text to format here and parse there.
        const QString arrayInsert = QStringLiteral(
            "INSERT INTO %1( tag_id , data_value, logtime, logdate ) SELECT t, v, l, "
            "to_timestamp(floor(l / 1000.0)) FROM unnest(CAST(? AS integer[]), "
            "CAST(? AS double precision[]), CAST(? AS bigint[])) AS u(t, v, l)");
        for (const QString &table : qAsConst(order)) {
            const QVector<int> &rows = byTable[table];
            QStringList ids, values, times;
            ids.reserve(rows.size());
            values.reserve(rows.size());
            times.reserve(rows.size());
            for (int i : rows) {
                const TagLog &t = q.tagRows[size_t(i)];
                ids.append(QString::number(t.tagId));
                values.append(LogValue::text(t.value));
                times.append(QString::number(t.logtime));
            }
            // The three arrays are parallel: element k of each belongs to the same queued row, in
            // queue order within the table.
            const QVariantList bound {arrayLiteral(ids), arrayLiteral(values), arrayLiteral(times)};
            QStringList targets;
            // The empty name means the parent table; any other name is a child table quoted inside
            // the logs schema. The recent table, when used, gets the same rows.
            targets << (table.isEmpty() ? m_connection.dialect().logTable(QStringLiteral("tag_log"))
                                        : QStringLiteral("logs.\"%1\"").arg(table));
            if (recent)
                targets << m_connection.dialect().logTable(QStringLiteral("tag_log_recent"));
            for (const QString &target : qAsConst(targets)) {
                QSqlQuery query(m_connection.database());
                if (!m_connection.prepareAndExec(query, arrayInsert.arg(target), bound))
                    return false;
            }
        }
        return true;
    }

    // Reached only without array binding; a native SQLite handle takes the direct path below
    // instead of the generic one.
    if (sqlite3 *handle = SqlDialect::sqliteHandle(m_connection.database()))
        return writeSqliteTagRows(handle, count, recent);

    QStringList targets {m_connection.dialect().logTable(QStringLiteral("tag_log"))};
    if (recent)
        targets << m_connection.dialect().logTable(QStringLiteral("tag_log_recent"));
    for (const QString &target : qAsConst(targets)) {
        QSqlQuery query(m_connection.database());
        // A prepare failure is kept as the connection's last statement error and logged before
        // returning.
        if (!query.prepare(insert.arg(target))) {
            m_connection.setLastStatementError(query.lastError().text());
            DbConnection::logQueryError(query);
            return false;
        }
        for (int i = 0; i < count; ++i) {
            const TagLog &t = q.tagRows[size_t(i)];
            query.bindValue(0, t.tagId);
            query.bindValue(1, LogValue::variant(t.value));
            query.bindValue(2, t.logtime);
            // logdate travels as text that the statement's to_timestamp parses with the given
            // format.
            query.bindValue(3, q.dates.text(t.logtime));
            if (!m_connection.execBound(query))
                return false;
        }
    }
    return true;
}

// SQLite straight through its own interface: the per-row cost of the
// generic layer would halve what one writer stores per second. The stored
// row is the same: SQLite's to_timestamp returns the text it is given.
bool TagRowWriter::writeSqliteTagRows(sqlite3 *handle, int count, bool recent)
{
    LogWriterQueue &q = m_queue;
    QStringList targets {m_connection.dialect().logTable(QStringLiteral("tag_log"))};
    if (recent)
        targets << m_connection.dialect().logTable(QStringLiteral("tag_log_recent"));
    for (const QString &target : qAsConst(targets)) {
        const QByteArray sql
            = QStringLiteral("INSERT INTO %1( tag_id , data_value, logtime, logdate ) values(?, ?, "
                             "?, ?)")
                  .arg(target)
                  .toUtf8();
        sqlite3_stmt *stmt = nullptr;
        // One statement per target table, reused for every row through sqlite3_reset. It is
        // finalized on every exit, including after a failed prepare, where finalizing a null
        // statement does nothing.
        if (sqlite3_prepare_v2(handle, sql.constData(), sql.size(), &stmt, nullptr) != SQLITE_OK) {
            m_connection.setLastStatementError(QString::fromUtf8(sqlite3_errmsg(handle)));
            qCWarning(lcDatabase).noquote()
                << "Error with the sql: " << m_connection.lastStatementError();
            qCWarning(lcDatabase).noquote() << "sql: " << sql;
            sqlite3_finalize(stmt);
            return false;
        }
        bool ok = true;
        // Stops at the first row whose step does not end with SQLITE_DONE; the error text is read
        // below before the statement is finalized.
        for (int i = 0; ok && i < count; ++i) {
            const TagLog &t = q.tagRows[size_t(i)];
            double stored = 0;
            sqlite3_bind_int(stmt, 1, t.tagId);
            // A value LogValue cannot give as a number is stored as NULL.
            if (LogValue::storedValue(t.value, &stored))
                sqlite3_bind_double(stmt, 2, stored);
            else
                sqlite3_bind_null(stmt, 2);
            sqlite3_bind_int64(stmt, 3, t.logtime);
            const QByteArray &date = q.dates.utf8(t.logtime);
            // SQLITE_STATIC tells SQLite not to copy the text, so the bytes that date refers to
            // must stay unchanged until this row's step.
            sqlite3_bind_text(stmt, 4, date.constData(), date.size(), SQLITE_STATIC);
            ok = sqlite3_step(stmt) == SQLITE_DONE;
            // Reset keeps the bindings, but every parameter is bound again for the next row
            // anyway.
            sqlite3_reset(stmt);
        }
        if (!ok) {
            m_connection.setLastStatementError(QString::fromUtf8(sqlite3_errmsg(handle)));
            qCWarning(lcDatabase).noquote()
                << "Error with the sql: " << m_connection.lastStatementError();
            qCWarning(lcDatabase).noquote() << "sql: " << sql;
        }
        sqlite3_finalize(stmt);
        if (!ok)
            return false;
    }
    return true;
}

// Channel states go first, one UPDATE per channel; a channel id with no row updates nothing and is
// not treated as an error.
bool TagRowWriter::writeLctRows()
{
    LogWriterQueue &q = m_queue;
    {
        QSqlQuery query(m_connection.database());
        if (!query.prepare(QStringLiteral(" UPDATE channels SET state=? WHERE kanal_id=? "))) {
            DbConnection::logQueryError(query);
            return false;
        }
        for (auto it = q.channelStates.cbegin(); it != q.channelStates.cend(); ++it) {
            query.bindValue(0, it.value() ? 1 : 0);
            query.bindValue(1, it.key());
            if (!m_connection.execBound(query))
                return false;
        }
    }
    // Channel states alone still count as success when no latest value is queued.
    if (q.lctRows.isEmpty())
        return true;
    const QString table = m_connection.dialect().logTable(QStringLiteral("lct_table"));
    const QString date = m_connection.dialect().logDateParameter();

    if (m_connection.dialect().hasArrayBinding()) {
        // The whole batch in one statement, in tag order (neighbouring rows
        // share pages). Tags this connection has seen in the table need only
        // the update; a batch with a new tag also inserts what the update
        // did not find.
        QVector<int> order;
        order.reserve(q.lctRows.size());
        // allKnown stays true only when every tag in the batch is in lctKnownTags; one unseen tag
        // sends the whole batch through the insert form below.
        bool allKnown = true;
        for (auto it = q.lctRows.cbegin(); it != q.lctRows.cend(); ++it) {
            order.append(it.key());
            allKnown = allKnown && q.lctKnownTags.contains(it.key());
        }
        std::sort(order.begin(), order.end());
        QStringList ids, values, times;
        ids.reserve(order.size());
        values.reserve(order.size());
        times.reserve(order.size());
        for (int id : qAsConst(order)) {
            const TagLog &t = q.lctRows[id];
            ids.append(QString::number(t.tagId));
            values.append(LogValue::text(t.value));
            times.append(QString::number(t.logtime));
        }
        const QString rows = QStringLiteral(
            "SELECT * FROM unnest(CAST(? AS integer[]), CAST(? AS double precision[]), "
            "CAST(? AS bigint[])) AS u(tag_id, val, lt)");
        const QString update
            = QStringLiteral("UPDATE %1 l SET logtime = v.lt, dataval = v.val, logdate = "
                             "to_timestamp(floor(v.lt / 1000.0)) FROM v WHERE l.tag_id = v.tag_id")
                  .arg(table);
        QSqlQuery query(m_connection.database());
        const QVariantList bound {arrayLiteral(ids), arrayLiteral(values), arrayLiteral(times)};
        if (allKnown) {
            if (!m_connection.prepareAndExec(
                    query, QStringLiteral("WITH v AS (%1) %2").arg(rows, update), bound))
                return false;
            // Fewer updated rows than tags sent means some known row no longer exists. The cache
            // is dropped, and the full statement below runs the update again together with the
            // insert, in the same transaction.
            if (query.numRowsAffected() == order.size())
                return true;
            // A row went behind this writer's back: the full form puts it back.
            q.lctKnownTags.clear();
        }
        // The update returns the tag ids it found, and the insert adds rows only for the ids it
        // did not return, so each tag ends with one row written once.
        const bool ok = m_connection.prepareAndExec(query,
            QStringLiteral("WITH v AS (%1), up AS (%2 RETURNING l.tag_id) INSERT INTO %3 "
                           "(tag_id, logtime, dataval, logdate) SELECT v.tag_id, v.lt, v.val, "
                           "to_timestamp(floor(v.lt / 1000.0)) FROM v WHERE NOT EXISTS "
                           "(SELECT 1 FROM up WHERE up.tag_id = v.tag_id)")
                .arg(rows, update, table),
            bound);
        // Known once the transaction commits; a failed batch forgets them all.
        if (ok)
            q.lctPendingTags = order;
        return ok;
    }

    // Per row, the update runs first, and the insert runs only when the update touched nothing.
    // The insert's NOT EXISTS guard and the dialect's fromDual text make it a SELECT with no
    // source table.
    QSqlQuery update(m_connection.database());
    QSqlQuery insert(m_connection.database());
    if (!update.prepare(QStringLiteral(" UPDATE %1 SET logtime=?, dataval = ?, logdate = %2 WHERE "
                                       "tag_id=? ")
                            .arg(table, date))) {
        DbConnection::logQueryError(update);
        return false;
    }
    if (!insert.prepare(QStringLiteral(" INSERT INTO %1 (tag_id, logtime, dataval, logdate) SELECT "
                                       "?, ?, ?, %2 %3  WHERE NOT EXISTS (SELECT 1 FROM %1 WHERE "
                                       "tag_id=?) ")
                            .arg(table, date, m_connection.dialect().fromDual()))) {
        DbConnection::logQueryError(insert);
        return false;
    }
    for (const TagLog &t : qAsConst(q.lctRows)) {
        const QVariant value = LogValue::variant(t.value);
        const QString dateText = q.dates.text(t.logtime);
        update.bindValue(0, t.logtime);
        update.bindValue(1, value);
        update.bindValue(2, dateText);
        update.bindValue(3, t.tagId);
        if (!m_connection.execBound(update))
            return false;
        if (update.numRowsAffected() > 0)
            continue;
        // The tag id is bound twice: once as the new row's value and once for the NOT EXISTS
        // check.
        insert.bindValue(0, t.tagId);
        insert.bindValue(1, t.logtime);
        insert.bindValue(2, value);
        insert.bindValue(3, dateText);
        insert.bindValue(4, t.tagId);
        if (!m_connection.execBound(insert))
            return false;
    }
    return true;
}

} // namespace Internal
