/*
 * Writes one AlarmWriteBatch in four steps: transitions into alarm_log, deletions from aalm_table,
 * inserts for alarms whose row was cleared, then update-or-insert for the rest. On SQLite it uses
 * sqlite3 directly, each statement prepared once per batch. With array binding each step is one
 * statement whose values arrive as PgArray literals unnested by the server. Otherwise one prepared
 * QSqlQuery runs per row. Every path stops at the first failure and returns false.
 */
#include "db/logs/alarmrowwriter_p.h"

#include "db/connection/dbconnection.h"
#include "db/connection/sqldialect.h"
#include "db/dblogging.h"
#include "db/logs/alarmwritebatch_p.h"
#include "db/logs/logvalue.h"

#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

#include <cmath>
#include <cstdio>

namespace {

// alarm_log keeps 6 significant digits; NaN and infinities are NULL, so
// that the recovery row of a lost value is written all the same.
bool transitionValue(double value, double *stored)
{
    // NaN and the infinities give false, so the caller binds NULL, but the row itself is still
    // written.
    if (!std::isfinite(value))
        return false;
    *stored = QString::number(value, 'g', 6).toDouble();
    return true;
}

QVariant transitionVariant(double value)
{
    double stored = 0;
    // QVariant(QVariant::Double) is a null double, which QSqlQuery binds as SQL NULL rather than
    // 0.
    return transitionValue(value, &stored) ? QVariant(stored) : QVariant(QVariant::Double);
}

// A PostgreSQL array literal, built in place: it travels as one bound
// value, so that a batch of rows costs one statement.
class PgArray {
public:
    // 24 bytes hold the 20 characters of the most negative long long plus the terminator; n is the
    // printed length.
    void add(qint64 v)
    {
        char buf[24];
        const int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
        next().append(QLatin1String(buf, n));
    }
    // Exact, or NULL when there is no value.
    void add(double v, bool has)
    {
        if (!has) {
            next().append(QLatin1String("NULL"));
            return;
        }
        char buf[32];
        // %.17g prints enough digits to read back the identical double, e.g. 0.1 prints as
        // 0.10000000000000001.
        const int n = std::snprintf(buf, sizeof buf, "%.17g", v);
        next().append(QLatin1String(buf, n));
    }
    // t and f are the boolean element literals of a PostgreSQL array.
    void add(bool v) { next().append(v ? QLatin1Char('t') : QLatin1Char('f')); }
    // Quoted, quotes and backslashes escaped.
    void add(const QString &s)
    {
        // Every string element is quoted, so an empty string becomes "" rather than an empty
        // element, and the text NULL stays text instead of an SQL NULL.
        QString &t = next();
        t.append(QLatin1Char('"'));
        for (const QChar c : s) {
            if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
                t.append(QLatin1Char('\\'));
            t.append(c);
        }
        t.append(QLatin1Char('"'));
    }
    QString text() const
    {
        // An array with no elements is {}; otherwise the closing brace ends what next() opened,
        // e.g. add(1) then add(2) gives {1,2}.
        return m_text.isEmpty() ? QStringLiteral("{}") : m_text + QLatin1Char('}');
    }

private:
    QString &next()
    {
        // The first element opens the literal with {, each later one is preceded by a comma; the
        // caller then appends the element text itself.
        m_text.append(m_text.isEmpty() ? QLatin1Char('{') : QLatin1Char(','));
        return m_text;
    }
    QString m_text;
};

// Owns one prepared sqlite3 statement over its own UTF-8 copy of the SQL; parameters are 1-based,
// and step resets the statement so it can be rebound for the next row.
class SqliteStatement {
public:
    SqliteStatement(sqlite3 *handle, const QString &sql)
        : m_handle(handle)
        , m_sql(sql.toUtf8())
    {
        // m_sql is a member, so the SQL text lives as long as the statement; a failed prepare
        // leaves isValid false.
        m_ok = sqlite3_prepare_v2(handle, m_sql.constData(), m_sql.size(), &m_stmt, nullptr)
            == SQLITE_OK;
    }
    ~SqliteStatement() { sqlite3_finalize(m_stmt); }
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    bool isValid() const { return m_ok; }
    void bind(int i, int v) { sqlite3_bind_int(m_stmt, i, v); }
    void bind(int i, qint64 v) { sqlite3_bind_int64(m_stmt, i, v); }
    void bindValue(int i, bool has, double v)
    {
        if (has)
            sqlite3_bind_double(m_stmt, i, v);
        else
            sqlite3_bind_null(m_stmt, i);
    }
    void bind(int i, const QByteArray &utf8)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as the result of
        // m_dates.utf8() may be destroyed right after the call.
        sqlite3_bind_text(m_stmt, i, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
    }
    bool step()
    {
        // Only SQLITE_DONE counts as success, since these statements return no rows. The reset
        // runs either way so the next bind and step start afresh; bindings stay until rebound.
        const bool ok = sqlite3_step(m_stmt) == SQLITE_DONE;
        sqlite3_reset(m_stmt);
        return ok;
    }
    QString error() const { return QString::fromUtf8(sqlite3_errmsg(m_handle)); }
    QByteArray sql() const { return m_sql; }

private:
    sqlite3 *m_handle;
    QByteArray m_sql;
    sqlite3_stmt *m_stmt = nullptr;
    bool m_ok = false;
};

// %2 is spliced in as SQL text, ? on SQLite or what LogDateText::localDateParameter gives
// otherwise; it is the eighth bound value, after the seven plain ones.
QString transitionInsert(const QString &table, const QString &date)
{
    return QStringLiteral("INSERT INTO %1( alarm_id, dataVal, actType, trigertime, acktime, "
                          "recovtime, logtime, logdate ) values( ?, ?, ?, ?, ?, ?, ?, %2 )")
        .arg(table, date);
}

// The same values in the same order as activeUpdate binds them.
QString activeInsert(const QString &table, const QString &date)
{
    // alarm_id comes last so that parameter 11 is the alarm in both this statement and
    // activeUpdate, whose WHERE clause needs it last.
    return QStringLiteral(" INSERT INTO %1 (dataval, currentState, trigertime, acktime, "
                          "recovtime, logtime, logdate, mailsent, user_name, ackmessage, "
                          "alarm_id) values( ?, ?, ?, ?, ?, ?, %2, ?, ?, ?, ? )")
        .arg(table, date);
}

} // namespace

namespace Internal {

AlarmRowWriter::AlarmRowWriter(DbConnection &connection, LogDateText &dates)
    : m_connection(connection)
    , m_dates(dates)
{
}

QString AlarmRowWriter::activeUpdate(const QString &table, const QString &date)
{
    // A missing row makes this update change nothing; callers detect that by the affected-row
    // count and then run activeInsert with the same values.
    return QStringLiteral(" UPDATE %1 SET dataval=?, currentState = ?, trigertime = ?, acktime = "
                          "?, recovtime = ?, logtime = ?, logdate = %2, mailsent = ?, user_name "
                          "=?, ackmessage =? WHERE alarm_id=? ")
        .arg(table, date);
}

QVariant AlarmRowWriter::activeValue(double value)
{
    // Whatever LogValue::stored turns into NaN is bound as NULL; any other result is bound as that
    // double.
    const double stored = LogValue::stored(value);
    return std::isnan(stored) ? QVariant(QVariant::Double) : QVariant(stored);
}

QString AlarmRowWriter::text(const QString &s)
{
    return s.isNull() ? QString(QLatin1String("")) : s;
}

bool AlarmRowWriter::write(const AlarmWriteBatch &batch)
{
    // With nothing to write no statement is prepared, not even on SQLite.
    if (batch.isEmpty())
        return true;
    // A non-null sqlite3 handle means the connection is SQLite; that path does all four steps
    // itself.
    if (sqlite3 *handle = SqlDialect::sqliteHandle(m_connection.database()))
        return writeSqlite(handle, batch);
    // The && chain runs the steps in order and stops at the first false: removals precede the
    // inserted rows, whose old row must already be gone, and the updated rows come last.
    return writeTransitions(batch) && removeActive(batch) && writeActive(batch.inserted(), true)
        && writeActive(batch.updated(), false);
}

bool AlarmRowWriter::writeTransitions(const AlarmWriteBatch &batch)
{
    const QVector<const AlarmLog *> &rows = batch.transitions();
    if (rows.isEmpty())
        return true;
    const QString table = m_connection.dialect().logTable(QStringLiteral("alarm_log"));
    // One INSERT ... SELECT over unnest of eight parallel arrays: element i of each array makes
    // row i, and WITH ORDINALITY with ORDER BY n inserts the rows in batch order.
    if (m_connection.dialect().hasArrayBinding()) {
        PgArray ids, values, states, trig, ack, recov, times, dates;
        for (const AlarmLog *a : rows) {
            double v = 0;
            // When has is false, v stays 0 and the values array gets NULL for this element, so all
            // eight arrays keep one element per row.
            const bool has = transitionValue(a->dataVal, &v);
            ids.add(qint64(a->alarmId));
            values.add(v, has);
            states.add(qint64(a->actType));
            trig.add(a->trigertime);
            ack.add(a->acktime);
            recov.add(a->recovtime);
            times.add(a->logtime);
            // The logdate travels as text and the server parses it with to_timestamp using the
            // YYYY-MM-DD HH24:MI:SS format.
            dates.add(m_dates.text(a->logtime));
        }
        QSqlQuery query(m_connection.database());
        return m_connection.prepareAndExec(query,
            QStringLiteral(
                "INSERT INTO %1( alarm_id, dataVal, actType, trigertime, acktime, recovtime, "
                "logtime, logdate ) SELECT a, v, s, t, k, r, l, to_timestamp(d, 'YYYY-MM-DD "
                "HH24:MI:SS') FROM unnest(CAST(? AS integer[]), CAST(? AS double precision[]), "
                "CAST(? AS integer[]), CAST(? AS bigint[]), CAST(? AS bigint[]), CAST(? AS "
                "bigint[]), CAST(? AS bigint[]), CAST(? AS text[])) WITH ORDINALITY AS u(a, v, s, "
                "t, k, r, l, d, n) ORDER BY n")
                .arg(table),
            {ids.text(), values.text(), states.text(), trig.text(), ack.text(), recov.text(),
                times.text(), dates.text()});
    }
    // Without array binding, one prepared statement is executed once per row with its bindings
    // replaced; QSqlQuery positions are 0-based, unlike SqliteStatement's.
    QSqlQuery query(m_connection.database());
    if (!query.prepare(transitionInsert(table, LogDateText::localDateParameter()))) {
        m_connection.setLastStatementError(query.lastError().text());
        DbConnection::logQueryError(query);
        return false;
    }
    for (const AlarmLog *a : rows) {
        query.bindValue(0, a->alarmId);
        query.bindValue(1, transitionVariant(a->dataVal));
        query.bindValue(2, a->actType);
        query.bindValue(3, a->trigertime);
        query.bindValue(4, a->acktime);
        query.bindValue(5, a->recovtime);
        query.bindValue(6, a->logtime);
        query.bindValue(7, m_dates.text(a->logtime));
        // A failed row ends the batch there; the rows already executed are left to the enclosing
        // transaction.
        if (!m_connection.execBound(query))
            return false;
    }
    return true;
}

bool AlarmRowWriter::removeActive(const AlarmWriteBatch &batch)
{
    const QVector<int> &ids = batch.removed();
    if (ids.isEmpty())
        return true;
    const QString table = m_connection.dialect().logTable(QStringLiteral("aalm_table"));
    if (m_connection.dialect().hasArrayBinding()) {
        PgArray list;
        for (int id : ids)
            list.add(qint64(id));
        QSqlQuery query(m_connection.database());
        return m_connection.prepareAndExec(query,
            QStringLiteral("DELETE FROM %1 WHERE alarm_id = ANY(CAST(? AS integer[]))").arg(table),
            {list.text()});
    }
    QSqlQuery query(m_connection.database());
    if (!query.prepare(QStringLiteral("DELETE FROM %1 WHERE alarm_id=?").arg(table))) {
        m_connection.setLastStatementError(query.lastError().text());
        DbConnection::logQueryError(query);
        return false;
    }
    for (int id : ids) {
        query.bindValue(0, id);
        if (!m_connection.execBound(query))
            return false;
    }
    return true;
}

bool AlarmRowWriter::writeActive(const QVector<const AlarmLog *> &rows, bool insertOnly)
{
    if (rows.isEmpty())
        return true;
    const QString table = m_connection.dialect().logTable(QStringLiteral("aalm_table"));
    if (m_connection.dialect().hasArrayBinding()) {
        // Eleven parallel arrays in the column order of rowsOf's u(...) alias list; element i of
        // each array describes one record.
        PgArray ids, values, states, trig, ack, recov, times, dates, mails, users, messages;
        for (const AlarmLog *a : rows) {
            const double stored = LogValue::stored(a->dataVal);
            ids.add(qint64(a->alarmId));
            // Unlike the transitions, the active value goes through LogValue::stored, and only a
            // NaN result is sent as NULL.
            values.add(stored, !std::isnan(stored));
            states.add(qint64(a->actType));
            trig.add(a->trigertime);
            ack.add(a->acktime);
            recov.add(a->recovtime);
            times.add(a->logtime);
            dates.add(m_dates.text(a->logtime));
            mails.add(a->mailsent);
            users.add(a->user_name);
            messages.add(a->ackmessage);
        }
        const QString rowsOf = QStringLiteral(
            "SELECT * FROM unnest(CAST(? AS integer[]), CAST(? AS double precision[]), CAST(? AS "
            "integer[]), CAST(? AS bigint[]), CAST(? AS bigint[]), CAST(? AS bigint[]), CAST(? "
            "AS bigint[]), CAST(? AS text[]), CAST(? AS boolean[]), CAST(? AS text[]), CAST(? AS "
            "text[])) AS u(alarm_id, val, st, tt, at, rt, lt, ld, ms, un, am)");
        const QString insert = QStringLiteral(
            "INSERT INTO %1 (alarm_id, dataval, currentState, trigertime, acktime, recovtime, "
            "logtime, logdate, mailsent, user_name, ackmessage) SELECT v.alarm_id, v.val, v.st, "
            "v.tt, v.at, v.rt, v.lt, to_timestamp(v.ld, 'YYYY-MM-DD HH24:MI:SS'), v.ms, v.un, v.am "
            "FROM v")
                                   .arg(table);
        // Rows that may be there are updated, the others inserted.
        const QString sql = insertOnly
            ? QStringLiteral("WITH v AS (%1) %2").arg(rowsOf, insert)
            : QStringLiteral("WITH v AS (%1), up AS (UPDATE %2 a SET dataval = v.val, "
                             "currentState = v.st, trigertime = v.tt, acktime = v.at, recovtime "
                             "= v.rt, logtime = v.lt, logdate = to_timestamp(v.ld, 'YYYY-MM-DD "
                             "HH24:MI:SS'), mailsent = v.ms, user_name = v.un, ackmessage = v.am "
                             "FROM v WHERE a.alarm_id = v.alarm_id RETURNING a.alarm_id) %3 WHERE "
                             "NOT EXISTS (SELECT 1 FROM up WHERE up.alarm_id = v.alarm_id)")
                  .arg(rowsOf, table, insert);
        // In the update form the up CTE updates rows whose alarm_id matches and returns those ids;
        // the INSERT then takes only the v rows with no id in up, so each record is updated or
        // inserted, not both, in one statement.
        QSqlQuery query(m_connection.database());
        return m_connection.prepareAndExec(query, sql,
            {ids.text(), values.text(), states.text(), trig.text(), ack.text(), recov.text(),
                times.text(), dates.text(), mails.text(), users.text(), messages.text()});
    }
    QSqlQuery update(m_connection.database());
    QSqlQuery insert(m_connection.database());
    // The update statement is prepared only when rows may already exist; with insertOnly it stays
    // unprepared and unused.
    if (!insertOnly && !update.prepare(activeUpdate(table, LogDateText::localDateParameter()))) {
        m_connection.setLastStatementError(update.lastError().text());
        DbConnection::logQueryError(update);
        return false;
    }
    if (!insert.prepare(activeInsert(table, LogDateText::localDateParameter()))) {
        m_connection.setLastStatementError(insert.lastError().text());
        DbConnection::logQueryError(insert);
        return false;
    }
    for (const AlarmLog *a : rows) {
        // Both statements take the row's values in one order.
        const QVariantList values {activeValue(a->dataVal), a->actType, a->trigertime, a->acktime,
            a->recovtime, a->logtime, m_dates.text(a->logtime),
            m_connection.dialect().flagValue(a->mailsent), text(a->user_name), text(a->ackmessage),
            a->alarmId};
        // Update first; zero affected rows means the alarm had no row, so the same values go to
        // the insert. Example: alarm 7 with a row is updated and skips the insert, while alarm 9
        // without one falls through.
        if (!insertOnly) {
            for (int i = 0; i < values.size(); ++i)
                update.bindValue(i, values.at(i));
            if (!m_connection.execBound(update))
                return false;
            if (update.numRowsAffected() > 0)
                continue;
        }
        // insertOnly rows come straight here; their alarms are all in removed(), so removeActive
        // has already deleted any old row.
        for (int i = 0; i < values.size(); ++i)
            insert.bindValue(i, values.at(i));
        if (!m_connection.execBound(insert))
            return false;
    }
    return true;
}

bool AlarmRowWriter::writeSqlite(sqlite3 *handle, const AlarmWriteBatch &batch)
{
    // SQLite's to_timestamp hands back the text it is given: the date text
    // is bound as it is.
    const QString date = QStringLiteral("?");
    const QString logTable = m_connection.dialect().logTable(QStringLiteral("alarm_log"));
    const QString activeTable = m_connection.dialect().logTable(QStringLiteral("aalm_table"));
    // Records SQLite's message on the connection, logs it with the SQL and returns false, so
    // callers can write return failed(s).
    const auto failed = [this](const SqliteStatement &s) {
        m_connection.setLastStatementError(s.error());
        qCWarning(lcDatabase).noquote()
            << "Error with the sql: " << m_connection.lastStatementError();
        qCWarning(lcDatabase).noquote() << "sql: " << s.sql();
        return false;
    };

    if (!batch.transitions().isEmpty()) {
        // Prepared once and stepped once per transition; the date text is bound as parameter 8 in
        // place of the logdate expression.
        SqliteStatement insert(handle, transitionInsert(logTable, date));
        if (!insert.isValid())
            return failed(insert);
        for (const AlarmLog *a : batch.transitions()) {
            double v = 0;
            const bool has = transitionValue(a->dataVal, &v);
            insert.bind(1, a->alarmId);
            insert.bindValue(2, has, v);
            insert.bind(3, a->actType);
            insert.bind(4, a->trigertime);
            insert.bind(5, a->acktime);
            insert.bind(6, a->recovtime);
            insert.bind(7, a->logtime);
            insert.bind(8, m_dates.utf8(a->logtime));
            if (!insert.step())
                return failed(insert);
        }
    }
    if (!batch.removed().isEmpty()) {
        SqliteStatement remove(
            handle, QStringLiteral("DELETE FROM %1 WHERE alarm_id=?").arg(activeTable));
        if (!remove.isValid())
            return failed(remove);
        for (int id : batch.removed()) {
            remove.bind(1, id);
            if (!remove.step())
                return failed(remove);
        }
    }
    // inserted() and updated() build new vectors on every call, so each is taken once here.
    const QVector<const AlarmLog *> inserted = batch.inserted();
    const QVector<const AlarmLog *> updated = batch.updated();
    if (inserted.isEmpty() && updated.isEmpty())
        return true;
    // Both statements are prepared before any row is written, even when one list is empty, so a
    // bad statement fails the batch before the table changes.
    SqliteStatement update(handle, activeUpdate(activeTable, date));
    SqliteStatement insert(handle, activeInsert(activeTable, date));
    if (!update.isValid())
        return failed(update);
    if (!insert.isValid())
        return failed(insert);
    const auto write = [&](const AlarmLog *a, bool mayExist) {
        const double stored = LogValue::stored(a->dataVal);
        const QByteArray dateText = m_dates.utf8(a->logtime);
        const QByteArray user = a->user_name.toUtf8();
        const QByteArray message = a->ackmessage.toUtf8();
        // Both statements take the row's values in one order.
        const auto bind = [&](SqliteStatement &s) {
            s.bindValue(1, !std::isnan(stored), stored);
            s.bind(2, a->actType);
            s.bind(3, a->trigertime);
            s.bind(4, a->acktime);
            s.bind(5, a->recovtime);
            s.bind(6, a->logtime);
            s.bind(7, dateText);
            // mailsent is bound as the integer 1 or 0.
            s.bind(8, a->mailsent ? 1 : 0);
            s.bind(9, user);
            s.bind(10, message);
            s.bind(11, a->alarmId);
        };
        if (mayExist) {
            bind(update);
            if (!update.step())
                return failed(update);
            // sqlite3_changes counts the rows changed by the update just stepped; zero means the
            // alarm had no row, so the insert follows.
            if (sqlite3_changes(handle) > 0)
                return true;
        }
        bind(insert);
        // A successful step returns true; otherwise failed records the error and returns false.
        return insert.step() || failed(insert);
    };
    // Cleared alarms are inserted directly, their row deleted above; the others are updated, or
    // inserted when their row is missing.
    for (const AlarmLog *a : inserted) {
        if (!write(a, false))
            return false;
    }
    for (const AlarmLog *a : updated) {
        if (!write(a, true))
            return false;
    }
    return true;
}

} // namespace Internal
