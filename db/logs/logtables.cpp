/*
 * Runs single SQL statements against the log tables through the shared DbConnection: channel
 * state, the latest-value table, active alarms and the API write buffer. Table names always come
 * from the connection's dialect via logTable, and dialect helpers supply the date placeholder, the
 * FROM clause and row limits. Read methods first check that the connection is open and treat a
 * closed one like a failed query. Date text for logdate is produced by the member m_dates, which
 * reformats only when the log time's second changes.
 */
#include "db/logs/logtables.h"

#include "db/connection/dbconnection.h"
#include "db/connection/sqldialect.h"
#include "db/dblogging.h"
#include "db/logs/alarmrowwriter_p.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <cmath>

LogTables::LogTables(DbConnection &connection)
    : m_connection(connection)
{
}

// The flag is bound as 1 or 0 rather than as a bool.
bool LogTables::updateChannelState(int kanalId, bool state)
{
    QSqlQuery query(m_connection.database());
    return m_connection.prepareAndExec(query,
        QStringLiteral(" UPDATE channels SET state=? WHERE kanal_id=? "), {state ? 1 : 0, kanalId});
}

bool LogTables::updateLctData(const TagLog &tlog)
{
    // NaN or infinity is refused before any statement runs, so no row ever gets a non-finite value
    // from here.
    if (!std::isfinite(tlog.value))
        return false;
    const SqlDialect &dl = m_connection.dialect();
    const QString date = dl.logDateParameter();
    QSqlQuery query(m_connection.database());
    // The value is bound through LogValue::variant, so the row holds it rounded as its 10-decimal
    // text would read; logdate is built by the database from the bound date text.
    return m_connection.prepareAndExec(query,
        QStringLiteral(" UPDATE %1 SET logtime=?, dataval = ?, logdate = %2 WHERE tag_id=? ")
            .arg(dl.logTable(QStringLiteral("lct_table")), date),
        {tlog.logtime, LogValue::variant(tlog.value), m_dates.text(tlog.logtime), tlog.tagId});
}

bool LogTables::insertLctData(const TagLog &tlog)
{
    if (!std::isfinite(tlog.value))
        return false;
    const SqlDialect &dl = m_connection.dialect();
    const QString date = dl.logDateParameter();
    QSqlQuery query(m_connection.database());
    // Inserts only when no row for the tag exists yet, so a second call for the same tag changes
    // nothing. The tag id is bound twice, first for the new row and last for the NOT EXISTS check.
    return m_connection.prepareAndExec(query,
        QStringLiteral(" INSERT INTO %1 (tag_id, logtime, dataval, logdate) SELECT ?, ?, ?, %2 %3  "
                       "WHERE NOT EXISTS (SELECT 1 FROM %1 WHERE tag_id=?) ")
            .arg(dl.logTable(QStringLiteral("lct_table")), date, dl.fromDual()),
        {tlog.tagId, tlog.logtime, LogValue::variant(tlog.value), m_dates.text(tlog.logtime),
            tlog.tagId});
}

bool LogTables::checkLctIfTagExists(int tagId)
{
    if (!m_connection.checkIsOpen())
        return false;
    QSqlQuery query(m_connection.database());
    query.setForwardOnly(true);
    // False covers a closed connection, a failed query and a missing row alike, so callers cannot
    // tell them apart.
    return m_connection.prepareAndExec(query,
               QStringLiteral("SELECT count(tag_id) from %1 WHERE tag_id = ? ")
                   .arg(m_connection.dialect().logTable(QStringLiteral("lct_table"))),
               {tagId})
        && query.next() && query.value(0).toInt() > 0;
}

bool LogTables::readLatestTagValues(QHash<int, TagLog> &values)
{
    if (!m_connection.checkIsOpen())
        return false;
    QSqlQuery query(m_connection.database());
    query.setForwardOnly(true);
    // Existing entries in values are kept; a row whose tag id is already a key replaces that
    // entry. Zero rows still return true.
    if (!query.exec(QStringLiteral("SELECT lct_id, tag_id, dataVal, logtime from %1")
                        .arg(m_connection.dialect().logTable(QStringLiteral("lct_table"))))) {
        DbConnection::logQueryError(query);
        return false;
    }
    while (query.next()) {
        TagLog t;
        t.logId = query.value(0).toInt();
        t.tagId = query.value(1).toInt();
        const QVariant v = query.value(2);
        // A NULL dataVal leaves the value at TagLog's default instead of 0.
        if (!v.isNull())
            t.value = v.toDouble();
        t.logtime = query.value(3).toLongLong();
        values.insert(t.tagId, t);
    }
    return true;
}

bool LogTables::updateAlogData(const AlarmLog &alog)
{
    const SqlDialect &dl = m_connection.dialect();
    QSqlQuery query(m_connection.database());
    // Values are bound positionally, so their order has to follow the placeholders of the
    // statement activeUpdate builds, with the alarm id last.
    return m_connection.prepareAndExec(query,
        Internal::AlarmRowWriter::activeUpdate(
            dl.logTable(QStringLiteral("aalm_table")), LogDateText::localDateParameter()),
        {Internal::AlarmRowWriter::activeValue(alog.dataVal), alog.actType, alog.trigertime,
            alog.acktime, alog.recovtime, alog.logtime, m_dates.text(alog.logtime),
            dl.flagValue(alog.mailsent), Internal::AlarmRowWriter::text(alog.user_name),
            Internal::AlarmRowWriter::text(alog.ackmessage), alog.alarmId});
}

bool LogTables::insertAlogData(const AlarmLog &alog)
{
    const SqlDialect &dl = m_connection.dialect();
    QSqlQuery query(m_connection.database());
    // QString::arg numbers its arguments, so %3, the date placeholder, is filled correctly even
    // though it appears before %2, the dialect's FROM clause. The alarm id is bound first for the
    // row and last for the NOT EXISTS check, as in insertLctData.
    return m_connection.prepareAndExec(query,
        QStringLiteral(" INSERT INTO %1 (alarm_id, dataval, currentState, trigertime, acktime, "
                       "recovtime, logtime, logdate, mailsent, user_name,ackmessage)  SELECT ?, ?, "
                       "?, ?, ?, ?, ?, %3, ?, ?, ? %2  WHERE NOT EXISTS (SELECT 1 FROM %1 WHERE "
                       "alarm_id=?) ")
            .arg(dl.logTable(QStringLiteral("aalm_table")), dl.fromDual(),
                LogDateText::localDateParameter()),
        {alog.alarmId, Internal::AlarmRowWriter::activeValue(alog.dataVal), alog.actType,
            alog.trigertime, alog.acktime, alog.recovtime, alog.logtime, m_dates.text(alog.logtime),
            dl.flagValue(alog.mailsent), Internal::AlarmRowWriter::text(alog.user_name),
            Internal::AlarmRowWriter::text(alog.ackmessage), alog.alarmId});
}

bool LogTables::checkAAlogIfAlmExists(int alarmId)
{
    if (!m_connection.checkIsOpen())
        return false;
    QSqlQuery query(m_connection.database());
    query.setForwardOnly(true);
    return m_connection.prepareAndExec(query,
               QStringLiteral("SELECT count(alarm_id) from %1 WHERE alarm_id = ? ")
                   .arg(m_connection.dialect().logTable(QStringLiteral("aalm_table"))),
               {alarmId})
        && query.next() && query.value(0).toInt() > 0;
}

// A closed connection or a failed query also yields an empty list, the same as having no active
// alarms.
QList<AlarmLog *> LogTables::activeAlarms()
{
    QList<AlarmLog *> alarms;
    if (!m_connection.checkIsOpen())
        return alarms;
    QSqlQuery query(m_connection.database());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT aalm_id,alarm_id,dataval,currentstate, trigertime,"
                                   "acktime,recovtime,logtime,mailsent,user_name,ackmessage  FROM "
                                   "%1 ")
                        .arg(m_connection.dialect().logTable(QStringLiteral("aalm_table"))))) {
        DbConnection::logQueryError(query);
        return alarms;
    }
    while (query.next()) {
        // Each record is heap-allocated and handed over; the list does not delete them.
        auto *a = new AlarmLog;
        a->aalmId = query.value(0).toInt();
        a->alarmId = query.value(1).toInt();
        if (!query.value(2).isNull())
            a->dataVal = query.value(2).toDouble();
        a->actType = query.value(3).toInt();
        a->trigertime = query.value(4).toLongLong();
        a->acktime = query.value(5).toLongLong();
        a->recovtime = query.value(6).toLongLong();
        a->logtime = query.value(7).toLongLong();
        a->mailsent = query.value(8).toBool();
        a->user_name = query.value(9).toString();
        a->ackmessage = query.value(10).toString();
        alarms.append(a);
    }
    return alarms;
}

QList<TagBufferLog> LogTables::apiWriteBuffer(int maxRows, bool *ok)
{
    QList<TagBufferLog> rows;
    // *ok stays false until the query has run, so an empty list with *ok true means an empty
    // buffer.
    if (ok)
        *ok = false;
    if (!m_connection.checkIsOpen())
        return rows;
    QSqlQuery query(m_connection.database());
    query.setForwardOnly(true);
    QString sql = QStringLiteral("select buf_id, tag_id, data_value, username, logtime from %1 "
                                 "order by buf_id")
                      .arg(m_connection.dialect().logTable(QStringLiteral("api_write_buffer")));
    // With maxRows 0 or below, every row is read; otherwise the dialect wraps the ordered
    // statement so only the first maxRows come back.
    if (maxRows > 0)
        sql = m_connection.dialect().firstRows(sql, maxRows);
    if (!query.exec(sql)) {
        DbConnection::logQueryError(query);
        return rows;
    }
    if (ok)
        *ok = true;
    while (query.next()) {
        TagBufferLog b;
        b.buf_id = query.value(0).toLongLong();
        b.tagId = query.value(1).toInt();
        if (!query.value(2).isNull())
            b.value = query.value(2).toDouble();
        b.username = query.value(3).toString();
        b.logtime = query.value(4).toLongLong();
        rows.append(b);
    }
    return rows;
}

bool LogTables::apiClearBuffer(const QList<qint64> &ids)
{
    bool ok = true;
    if (ids.isEmpty()) {
        // An empty condition would be a broken statement; nothing to delete.
        qCWarning(lcDatabase) << "apiClearBuffer: no buffer ids given, nothing deleted";
        ok = false;
    } else if (m_connection.checkIsOpen()) {
        const QString table = m_connection.dialect().logTable(QStringLiteral("api_write_buffer"));
        QSqlDatabase db = m_connection.database();
        // If no transaction can be started, slices are deleted one by one, and slices deleted
        // before a failure stay deleted.
        const bool inTransaction = db.transaction();
        // In slices: every dialect limits the number of bound values.
        constexpr int kSlice = 500;
        // The loop stops at the first failed slice. Example: 1201 ids run as slices of 500, 500
        // and 201, binding "buf_id=? OR ..." with one placeholder per id.
        for (int from = 0; ok && from < ids.size(); from += kSlice) {
            const int n = qMin(kSlice, ids.size() - from);
            QStringList marks;
            QVariantList values;
            for (int i = 0; i < n; ++i) {
                marks.append(QStringLiteral("buf_id=?"));
                values.append(ids.at(from + i));
            }
            QSqlQuery query(db);
            ok = m_connection.prepareAndExec(query,
                QStringLiteral("DELETE FROM %1 WHERE %2")
                    .arg(table, marks.join(QLatin1String(" OR "))),
                values);
        }
        // A failed commit turns the result into false even when every slice succeeded.
        if (inTransaction) {
            if (ok)
                ok = db.commit();
            else
                db.rollback();
        }
    } else {
        ok = false;
    }
    // Reached on every path, including the empty-list and closed-connection cases.
    m_connection.reportCompleted();
    return ok;
}
