#include "db/aggregation/logretention.h"

#include "db/aggregation/agrpass_p.h"
#include "db/connection/dbconnection.h"
#include "db/connection/sqldialect.h"
#include "db/dblogging.h"

#include <QDateTime>
#include <QSqlQuery>

using namespace AgrStatements;
using namespace Internal;

namespace {

constexpr qint64 kDayMs = 86400000;
// Rows deleted per statement where the dialect deletes in slices: the write lock is let go between
// them, so the log writer is never kept waiting long.
constexpr int kDeleteSlice = 50000;

QString logTableName(LogType type)
{
    switch (type) {
    case TagLogs:
        return QStringLiteral("tag_log");
    case AlarmLogs:
        return QStringLiteral("alarm_log");
    case EventLogs:
        return QStringLiteral("event_log");
    case AgrHourLogs:
        return tableName(HourLevel);
    case AgrDayLogs:
        return tableName(DayLevel);
    case AgrWeekLogs:
        return tableName(WeekLevel);
    case AgrMonthLogs:
        return tableName(MonthLevel);
    case AgrYearLogs:
        return tableName(YearLevel);
    }
    return QString();
}

// Deletes the rows of a log table before an instant (all rows for
// before < 0). In slices where the dialect asks for them.
bool deleteRows(
    const QSqlDatabase &db, const SqlDialect &dialect, const QString &table, qint64 before)
{
    const QString where = before < 0 ? QString() : QStringLiteral(" WHERE logtime < ?");
    const QVariantList values = before < 0 ? QVariantList() : QVariantList {before};
    const QString sql = dialect.slicedDelete(table, where, kDeleteSlice);
    if (sql.isEmpty())
        return execSql(db, QStringLiteral("DELETE FROM %1%2").arg(table, where), values);
    for (;;) {
        QSqlQuery query(db);
        if (!execSql(query, sql, values))
            return false;
        if (query.numRowsAffected() < kDeleteSlice)
            return true;
    }
}

} // namespace

LogRetention::LogRetention(DbConnection &connection)
    : m_connection(connection)
{
}

bool LogRetention::clearLogs(LogType ltip, qint64 olderthan)
{
    const QString name = logTableName(ltip);
    if (name.isEmpty() || olderthan < -1) {
        qCWarning(lcDatabase).noquote()
            << QStringLiteral("clearLogs: nothing deleted for log type %1, %2 days")
                   .arg(int(ltip))
                   .arg(olderthan);
        return false;
    }
    if (!m_connection.checkIsOpen())
        return false;
    const qint64 before
        = olderthan == -1 ? -1 : QDateTime::currentMSecsSinceEpoch() - olderthan * kDayMs;
    // On PostgreSQL a deletion from tag_log reaches its monthly child tables.
    return deleteRows(m_connection.database(), m_connection.dialect(),
        m_connection.dialect().logTable(name), before);
}

QVariant LogRetention::clearTagLogs(qint64 before)
{
    if (!m_connection.checkIsOpen())
        return QVariant();
    return deleteRows(m_connection.database(), m_connection.dialect(),
        m_connection.dialect().logTable(QStringLiteral("tag_log")), qMax<qint64>(before, 0));
}

QVariant LogRetention::clearAlarmLogs(int days)
{
    return days < 0 ? QVariant(false) : QVariant(clearLogs(AlarmLogs, days));
}

QVariant LogRetention::clearEventLogs(int days)
{
    return days < 0 ? QVariant(false) : QVariant(clearLogs(EventLogs, days));
}

bool LogRetention::cleanRecentDatabase()
{
    if (!m_connection.checkIsOpen())
        return false;
    const qint64 cutoff = QDateTime::currentMSecsSinceEpoch()
        - qint64(qMax(m_connection.recentDbMaxdays(), 0)) * kDayMs;
    return deleteRows(m_connection.database(), m_connection.dialect(),
        m_connection.dialect().logTable(QStringLiteral("tag_log_recent")), cutoff);
}

bool LogRetention::vacuumDatabase()
{
    if (!m_connection.checkIsOpen())
        return false;
    const QString vacuum = m_connection.dialect().vacuumStatement();
    const bool ok = vacuum.isEmpty() || m_connection.executeQuery(vacuum);
    return cleanRecentDatabase() && ok;
}
