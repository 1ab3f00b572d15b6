/*
 * Runs the login check and the bookkeeping around it against the project's tables.
 * authenticateUser reads the user's stored password and active flag, verifies them through
 * PasswordHash, and then either clears the failure row of (name, address) or raises its count.
 * Failure rows and setting rows are written as an update followed by an insert guarded by NOT
 * EXISTS, so no dialect-specific upsert is needed. Table names come from the dialect, and every
 * user name, address and value is bound rather than spliced.
 */
#include "db/security/securitytables.h"

#include "db/connection/dbconnection.h"
#include "db/connection/sqldialect.h"
#include "db/dblogging.h"
#include "db/project/usertables.h"
#include "db/security/passwordhash.h"

#include <QDateTime>
#include <QMutex>
#include <QSet>
#include <QSqlQuery>

namespace {
// Local time to the second, in the text form that the 'YYYY-MM-DD HH24:MI:SS' pattern of
// to_timestamp in the failure statements reads.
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
    // A closed connection leaves answered false, so the caller can tell it apart from a refusal,
    // and no failure is counted.
    if (!m_connection.isOpen())
        return result;
    result.answered = true;

    // One row read, then one password check whatever the row says: an
    // unknown or inactive user costs what a known one costs.
    QString stored;
    bool active = false;
    {
        QSqlQuery q(m_connection.database());
        q.setForwardOnly(true);
        // The CASE turns the dialect's stored form of an active flag into 1 or 0, so active is
        // read the same way on every backend.
        const QString sql = QStringLiteral("SELECT password, CASE WHEN active = %1 THEN 1 ELSE 0 "
                                           "END from users WHERE username = :username")
                                .arg(m_connection.dialect().activeLiteral());
        // A failed prepare or execution, or no row for the name, leaves stored null and active
        // false. verify still spends one hash, and the login is counted as a failure.
        if (!q.prepare(sql)) {
            DbConnection::logQueryError(q);
        } else {
            q.bindValue(QStringLiteral(":username"), ud.username);
            if (m_connection.execBound(q) && q.next()) {
                stored = q.value(0).toString();
                active = q.value(1).toInt() == 1;
            }
        }
    }
    const PasswordHash::Verdict verdict = PasswordHash::verify(ud.password, stored);

    // Only active users are warned. verify never matches the default value, so such a login falls
    // into the failure branch.
    if (active && PasswordHash::isSchemaDefault(stored))
        warnDefaultPassword(ud.username);

    const QString address = ud.remoteIp;
    int count = 0;
    // Both conditions must hold: an inactive user with the right password counts a failure, just
    // as a wrong password does.
    if (active && verdict.match) {
        UserData_t user = ud;
        if (verdict.rehash)
            storeHash(ud.username, stored, PasswordHash::hash(ud.password));
        // On success result.user is what getUser gives, not the submitted data, and the failure
        // row of this name and address is deleted.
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
    } else {
        // count is the new failure count: a third wrong password from one address gives 3 and
        // failReason "ERR_USER_PASSWORD : 3". In the vanished-row case count stays 0.
        count = incrementFailedlogin(ud.username, address);
    }
    result.user = ud;
    result.failReason = QStringLiteral("ERR_USER_PASSWORD : %1").arg(count);
    return result;
}

void SecurityTables::storeHash(const QString &username, const QString &old, const QString &hash)
{
    // An empty hash comes from an empty password or a failed hash, so the plain value stays in
    // place and is tried again at the next successful login.
    if (hash.isEmpty())
        return;
    // Only the value that was checked: a password changed meanwhile stays.
    QSqlQuery q(m_connection.database());
    if (m_connection.prepareAndExec(q,
            QStringLiteral("UPDATE users SET password = ? WHERE username = ? AND password = ?"),
            {hash, username, old}))
        qCInfo(lcDatabase).noquote()
            << QStringLiteral("The password of user %1 is stored as a hash now").arg(username);
}

void SecurityTables::warnDefaultPassword(const QString &username)
{
    // Function-local statics shared by every SecurityTables in the process; the mutex guards the
    // set across threads.
    static QMutex lock;
    static QSet<QString> warned;
    {
        QMutexLocker locker(&lock);
        // The key holds the connection name and the user, so the same user name on two connections
        // is warned once on each.
        const QString key = m_connection.name() + QLatin1Char('/') + username;
        if (warned.contains(key))
            return;
        // The key is inserted before the message goes out and the lock is released first. A
        // concurrent login of the same user then skips the message, and the console call runs
        // outside the lock.
        warned.insert(key);
    }
    m_connection.reportConsole(
        QStringLiteral("User %1 still has the default password of a new project, known to "
                       "everyone, and may not log in. Set a password: zd-project user "
                       "PROJECT_DIR %1 --password NEW_PASSWORD")
            .arg(username),
        DebugError);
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
    // One row is expected per (name, address); if there are more, only the first is read.
    if (!q.prepare(QStringLiteral("SELECT failedlogin_id, user_name, ip_addr, failcount, "
                                  "lastfailtime from %1 WHERE user_name = :user_name AND "
                                  "ip_addr = :ip_addr ")
                       .arg(failedLoginsTable()))) {
        DbConnection::logQueryError(q);
        return false;
    }
    q.bindValue(QStringLiteral(":user_name"), user_name);
    q.bindValue(QStringLiteral(":ip_addr"), ip_addr);
    // No row and a failed read both return false, which incrementFailedlogin treats as a first
    // failure.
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
    // A stored failcount of 2 gives 3; no row gives 1.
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
    // lastfailtime is bound both as milliseconds and as local text for lastfaildate. The last two
    // values, address then name, feed the NOT EXISTS test.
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
    // The update's result is not used. When a row exists it takes the new count and the guarded
    // insert adds nothing. When none exists the update matches nothing and the insert adds the
    // row.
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
    // No row, a failed prepare and a failed execution all end in defaultValue.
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
        // Here a failed update returns before the insert. A successful update that matched no row
        // leaves the insert to add the code; when the row existed, NOT EXISTS makes the insert add
        // nothing.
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
