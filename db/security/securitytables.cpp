#include "db/security/securitytables.h"

#include "db/connection/dbconnection.h"
#include "db/connection/sqldialect.h"
#include "db/project/usertables.h"

#include <QDateTime>
#include <QSqlQuery>

namespace {
QString localTimeText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}
} // namespace

SecurityTables::SecurityTables(DbConnection &connection, UserTables &users)
    : m_connection(connection)
    , m_users(users)
{
}

SecurityTables::Authentication SecurityTables::authenticateUser(const UserData_t &ud)
{
    Authentication result;
    if (!m_connection.isOpen())
        return result;
    result.answered = true;
    int count = 0;
    {
        QSqlQuery q(m_connection.database());
        q.setForwardOnly(true);
        const QString sql = QStringLiteral("SELECT count(username) from users WHERE username = "
                                           ":username AND password = :password AND active = %1")
                                .arg(m_connection.dialect().activeLiteral());
        if (!q.prepare(sql)) {
            DbConnection::logQueryError(q);
        } else {
            q.bindValue(QStringLiteral(":username"), ud.username);
            q.bindValue(QStringLiteral(":password"), ud.password);
            if (m_connection.execBound(q) && q.next())
                count = q.value(0).toInt();
        }
    }

    const QString address = ud.remoteIp;
    if (count > 0) {
        UserData_t user = ud;
        if (m_users.getUser(ud.username, user)) {
            FailedLogin fl;
            fl.user_name = ud.username;
            fl.ip_addr = address;
            removeFailedLogin(fl);
            result.accepted = true;
            result.user = user;
            return result;
        }
        // The row vanished between the two reads: a failure that counts nothing.
        count = 0;
    } else {
        count = incrementFailedlogin(ud.username, address);
    }
    result.user = ud;
    result.failReason = QStringLiteral("ERR_USER_PASSWORD : %1").arg(count);
    return result;
}

QString SecurityTables::failedLoginsTable() const
{
    return m_connection.dialect().storedTableName(QStringLiteral("failedlogins"));
}

QString SecurityTables::appSettingsTable() const
{
    return m_connection.dialect().storedTableName(QStringLiteral("appsettings"));
}

bool SecurityTables::getFailedlogin(
    const QString &user_name, const QString &ip_addr, FailedLogin &fl)
{
    if (!m_connection.checkIsOpen())
        return false;
    QSqlQuery q(m_connection.database());
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT failedlogin_id, user_name, ip_addr, failcount, "
                                  "lastfailtime from %1 WHERE user_name = :user_name AND "
                                  "ip_addr = :ip_addr ")
                       .arg(failedLoginsTable()))) {
        DbConnection::logQueryError(q);
        return false;
    }
    q.bindValue(QStringLiteral(":user_name"), user_name);
    q.bindValue(QStringLiteral(":ip_addr"), ip_addr);
    if (!m_connection.execBound(q) || !q.next())
        return false;
    fl.failedlogin_id = q.value(0).toInt();
    fl.user_name = q.value(1).toString();
    fl.ip_addr = q.value(2).toString();
    fl.failcount = q.value(3).toInt();
    fl.lastfailtime = q.value(4).toLongLong();
    return true;
}

int SecurityTables::incrementFailedlogin(const QString &user_name, const QString &ip_addr)
{
    FailedLogin fl;
    const int count = getFailedlogin(user_name, ip_addr, fl) ? fl.failcount + 1 : 1;
    fl.user_name = user_name;
    fl.ip_addr = ip_addr;
    fl.failcount = count;
    fl.lastfailtime = QDateTime::currentMSecsSinceEpoch();
    upsertFailedLogin(fl);
    return count;
}

bool SecurityTables::insertFailedLogin(const FailedLogin &fl)
{
    const SqlDialect &dl = m_connection.dialect();
    // Typed casts: PostgreSQL reads an untyped parameter of a SELECT list as text.
    const QString sql
        = QStringLiteral(" INSERT INTO %1 ( user_name,ip_addr, failcount, lastfailtime, "
                         "lastfaildate) SELECT CAST(? AS %2), CAST(? AS %2), CAST(? AS integer), "
                         "CAST(? AS %3), to_timestamp(?, 'YYYY-MM-DD HH24:MI:SS') %4 WHERE NOT "
                         "EXISTS (SELECT 1 FROM %1 WHERE ip_addr=? AND user_name=?) ")
              .arg(failedLoginsTable(), dl.textType(), dl.bigType(), dl.fromDual());
    QSqlQuery q(m_connection.database());
    return m_connection.prepareAndExec(q, sql,
        {fl.user_name, fl.ip_addr, fl.failcount, fl.lastfailtime, localTimeText(fl.lastfailtime),
            fl.ip_addr, fl.user_name});
}

bool SecurityTables::updateFailedLogin(const FailedLogin &fl)
{
    const QString sql = QStringLiteral(" UPDATE %1 SET failcount = ?, lastfailtime=?, lastfaildate "
                                       "= to_timestamp(?, 'YYYY-MM-DD HH24:MI:SS') WHERE "
                                       "ip_addr=? AND user_name=? ")
                            .arg(failedLoginsTable());
    QSqlQuery q(m_connection.database());
    return m_connection.prepareAndExec(q, sql,
        {fl.failcount, fl.lastfailtime, localTimeText(fl.lastfailtime), fl.ip_addr, fl.user_name});
}

bool SecurityTables::upsertFailedLogin(const FailedLogin &fl)
{
    updateFailedLogin(fl);
    return insertFailedLogin(fl);
}

bool SecurityTables::removeFailedLogin(const FailedLogin &fl)
{
    QSqlQuery q(m_connection.database());
    return m_connection.prepareAndExec(q,
        QStringLiteral("DELETE FROM %1 WHERE ip_addr=? AND user_name=? ").arg(failedLoginsTable()),
        {fl.ip_addr, fl.user_name});
}

QString SecurityTables::getSetting(const QString &code, const QString &defaultValue)
{
    if (!m_connection.checkIsOpen())
        return defaultValue;
    QSqlQuery q(m_connection.database());
    q.setForwardOnly(true);
    if (!q.prepare(
            QStringLiteral("SELECT value from %1 WHERE code = :code").arg(appSettingsTable()))) {
        DbConnection::logQueryError(q);
        return defaultValue;
    }
    q.bindValue(QStringLiteral(":code"), code);
    if (!m_connection.execBound(q) || !q.next())
        return defaultValue;
    return q.value(0).toString();
}

bool SecurityTables::updateSetting(const QString &code, const QString &value)
{
    if (!m_connection.checkIsOpen())
        return false;
    const SqlDialect &dl = m_connection.dialect();
    const QString table = appSettingsTable();
    {
        QSqlQuery q(m_connection.database());
        if (!m_connection.prepareAndExec(q,
                QStringLiteral(" UPDATE %1 SET value = ? WHERE code=?").arg(table), {value, code}))
            return false;
    }
    QSqlQuery q(m_connection.database());
    return m_connection.prepareAndExec(q,
        QStringLiteral(" INSERT INTO %1 ( code, value) SELECT CAST(? AS %2), CAST(? AS %2) %3 "
                       "WHERE NOT EXISTS (SELECT 1 FROM %1 WHERE code=?) ")
            .arg(table, dl.textType(), dl.fromDual()),
        {code, value, code});
}
