// Security tables: the credential check, failed logins, the address
// whitelist and blacklist with their item models, and the client settings
// rows. User names, passwords, addresses and setting texts are bound values:
// a quote in any of them is stored as given and never read as SQL.

#include "db/addresslistmodels.h"
#include "db/dblogging.h"
#include "db/projectdatabase.h"
#include "db/projectdatabase_p.h"

#include <QDateTime>
#include <QSqlQuery>

namespace {
QString localTimeText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}
} // namespace

QString ProjectDatabase::failedLoginsTable() const
{
    return dialect().storedTableName(QStringLiteral("failedlogins"));
}

QString ProjectDatabase::appSettingsTable() const
{
    return dialect().storedTableName(QStringLiteral("appsettings"));
}

// ---- Credential check ----------------------------------------------------------

bool ProjectDatabase::authenticateUser(UserData_t ud, int seskey)
{
    if (!isOpened())
        return false;
    int count = 0;
    {
        QSqlQuery q(d_func()->db());
        q.setForwardOnly(true);
        const QString sql = QStringLiteral("SELECT count(username) from users WHERE username = "
                                           ":username AND password = :password AND active = %1")
                                .arg(dialect().activeLiteral());
        if (!q.prepare(sql)) {
            logQueryError(q);
        } else {
            q.bindValue(QStringLiteral(":username"), ud.username);
            q.bindValue(QStringLiteral(":password"), ud.password);
            if (execBound(q) && q.next())
                count = q.value(0).toInt();
        }
    }

    const QString address = ud.remoteIp;
    if (count > 0) {
        UserData_t user = ud;
        if (getUser(ud.username, user)) {
            FailedLogin fl;
            fl.user_name = ud.username;
            fl.ip_addr = address;
            removeFailedLogin(fl);
            emit authUserResponse(true, user, seskey, QString());
            return true;
        }
        // The row vanished between the two reads: a failure that counts nothing.
        count = 0;
    } else {
        count = incrementFailedlogin(ud.username, address);
    }
    emit authUserResponse(false, ud, seskey, QStringLiteral("ERR_USER_PASSWORD : %1").arg(count));
    return false;
}

// ---- Failed logins -----------------------------------------------------------------

bool ProjectDatabase::getFailedlogin(
    const QString &user_name, const QString &ip_addr, FailedLogin &fl)
{
    if (!checkIsOpen())
        return false;
    QSqlQuery q(d_func()->db());
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT failedlogin_id, user_name, ip_addr, failcount, "
                                  "lastfailtime from %1 WHERE user_name = :user_name AND "
                                  "ip_addr = :ip_addr ")
                       .arg(failedLoginsTable()))) {
        logQueryError(q);
        return false;
    }
    q.bindValue(QStringLiteral(":user_name"), user_name);
    q.bindValue(QStringLiteral(":ip_addr"), ip_addr);
    if (!execBound(q) || !q.next())
        return false;
    fl.failedlogin_id = q.value(0).toInt();
    fl.user_name = q.value(1).toString();
    fl.ip_addr = q.value(2).toString();
    fl.failcount = q.value(3).toInt();
    fl.lastfailtime = q.value(4).toLongLong();
    return true;
}

int ProjectDatabase::incrementFailedlogin(const QString &user_name, const QString &ip_addr)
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

bool ProjectDatabase::insertFailedLogin(const FailedLogin &fl)
{
    const SqlDialect &dl = dialect();
    // Typed casts: PostgreSQL reads an untyped parameter of a SELECT list as text.
    const QString sql
        = QStringLiteral(" INSERT INTO %1 ( user_name,ip_addr, failcount, lastfailtime, "
                         "lastfaildate) SELECT CAST(? AS %2), CAST(? AS %2), CAST(? AS integer), "
                         "CAST(? AS %3), to_timestamp(?, 'YYYY-MM-DD HH24:MI:SS') %4 WHERE NOT "
                         "EXISTS (SELECT 1 FROM %1 WHERE ip_addr=? AND user_name=?) ")
              .arg(failedLoginsTable(), dl.textType(), dl.bigType(), dl.fromDual());
    QSqlQuery q(d_func()->db());
    return prepareAndExec(q, sql,
        {fl.user_name, fl.ip_addr, fl.failcount, fl.lastfailtime, localTimeText(fl.lastfailtime),
            fl.ip_addr, fl.user_name});
}

bool ProjectDatabase::updateFailedLogin(const FailedLogin &fl)
{
    const QString sql = QStringLiteral(" UPDATE %1 SET failcount = ?, lastfailtime=?, lastfaildate "
                                       "= to_timestamp(?, 'YYYY-MM-DD HH24:MI:SS') WHERE "
                                       "ip_addr=? AND user_name=? ")
                            .arg(failedLoginsTable());
    QSqlQuery q(d_func()->db());
    return prepareAndExec(q, sql,
        {fl.failcount, fl.lastfailtime, localTimeText(fl.lastfailtime), fl.ip_addr, fl.user_name});
}

bool ProjectDatabase::upsertFailedLogin(const FailedLogin &fl)
{
    updateFailedLogin(fl);
    return insertFailedLogin(fl);
}

bool ProjectDatabase::removeFailedLogin(const FailedLogin &fl)
{
    QSqlQuery q(d_func()->db());
    return prepareAndExec(q,
        QStringLiteral("DELETE FROM %1 WHERE ip_addr=? AND user_name=? ").arg(failedLoginsTable()),
        {fl.ip_addr, fl.user_name});
}

// ---- Address lists ---------------------------------------------------------------

WhitelistItemModel *ProjectDatabase::whitelistItemModel()
{
    Q_D(ProjectDatabase);
    if (!d->whitelistModel)
        d->whitelistModel = new WhitelistItemModel(this);
    return d->whitelistModel;
}

BlacklistItemModel *ProjectDatabase::blacklistItemModel()
{
    Q_D(ProjectDatabase);
    if (!d->blacklistModel)
        d->blacklistModel = new BlacklistItemModel(this);
    return d->blacklistModel;
}

namespace {
using AddressRows = QVector<QPair<int, QString>>;

// (id, address) of every row of "whitelist" or "blacklist".
bool selectAddressRows(const QSqlDatabase &db, const QString &table, AddressRows &rows)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT %1_id, ip_addr FROM %1").arg(table))) {
        ProjectDatabase::logQueryError(q);
        return false;
    }
    while (q.next())
        rows.append({q.value(0).toInt(), q.value(1).toString()});
    return true;
}
} // namespace

bool ProjectDatabase::initWhitelistItemModel()
{
    WhitelistItemModel *model = whitelistItemModel();
    AddressRows rows;
    if (!checkIsOpen() || !selectAddressRows(d_func()->db(), QStringLiteral("whitelist"), rows))
        return false;
    model->slot_clear();
    for (const auto &row : qAsConst(rows))
        model->slot_addWliItem({row.first, row.second});
    return true;
}

bool ProjectDatabase::initBlacklistItemModel()
{
    BlacklistItemModel *model = blacklistItemModel();
    AddressRows rows;
    if (!checkIsOpen() || !selectAddressRows(d_func()->db(), QStringLiteral("blacklist"), rows))
        return false;
    model->slot_clear();
    for (const auto &row : qAsConst(rows))
        model->slot_addBliItem({row.first, row.second});
    return true;
}

QVariant ProjectDatabase::insertListItem(
    const QString &table, const QString &ipadd, bool onlyIfAbsent)
{
    // An empty entry would be contained in no address and only clutter the list.
    if (ipadd.trimmed().isEmpty() || !checkIsOpen())
        return QVariant();
    const SqlDialect &dl = dialect();
    const QString idColumn = table + QStringLiteral("_id");
    QString sql;
    QVariantList values {ipadd};
    if (onlyIfAbsent) {
        sql = QStringLiteral("INSERT INTO %1 (ip_addr) SELECT CAST(? AS %2) %3 WHERE NOT EXISTS "
                             "(SELECT 1 FROM %1 WHERE ip_addr=?)")
                  .arg(table, dl.textType(), dl.fromDual());
        values.append(ipadd);
    } else {
        sql = QStringLiteral("INSERT INTO %1( ip_addr ) values( ? )").arg(table);
    }
    sql += dl.returningClause(idColumn);

    QSqlQuery q(d_func()->db());
    q.setForwardOnly(true);
    if (!prepareAndExec(q, sql, values))
        return QVariant();
    if (dl.hasReturning())
        return q.next() ? QVariant(q.value(0).toInt()) : QVariant();
    // Oracle returns no row: the new row has the highest id, unless the
    // address was listed already and nothing was inserted.
    if (q.numRowsAffected() == 0)
        return QVariant();
    q.finish();
    const QVariant id
        = queryCustomCommand(QStringLiteral("select max(%1) from %2").arg(idColumn, table));
    return id.isValid() && !id.isNull() ? QVariant(id.toInt()) : QVariant();
}

QVariant ProjectDatabase::insertWhitelistItem(const QString &ipadd)
{
    const QVariant id = insertListItem(QStringLiteral("whitelist"), ipadd, false);
    if (id.isValid())
        whitelistItemModel()->slot_addWliItem({id.toInt(), ipadd});
    return id;
}

QVariant ProjectDatabase::insertBlacklistItem(const QString &ipadd)
{
    const QVariant id = insertListItem(QStringLiteral("blacklist"), ipadd, true);
    if (id.isValid())
        blacklistItemModel()->slot_addBliItem({id.toInt(), ipadd});
    return id;
}

// The row leaves the model only once it left the table: a failed delete
// keeps model and table in step (a blacklisted address stays refused).
bool ProjectDatabase::removeWhitelistItem(int wlid)
{
    QSqlQuery q(d_func()->db());
    if (!prepareAndExec(q, QStringLiteral("DELETE FROM whitelist WHERE whitelist_id=?"), {wlid}))
        return false;
    whitelistItemModel()->slot_removeWliItem(wlid);
    return true;
}

bool ProjectDatabase::removeBlacklistItem(int wlid)
{
    QSqlQuery q(d_func()->db());
    if (!prepareAndExec(q, QStringLiteral("DELETE FROM blacklist WHERE blacklist_id=?"), {wlid}))
        return false;
    blacklistItemModel()->slot_removeBliItem(wlid);
    return true;
}

void ProjectDatabase::checkIPBlackListed(const QString &ip)
{
    emit isIPBlackListed(ip, blacklistItemModel()->isBlacklisted(ip));
}

void ProjectDatabase::checkIPWhiteListed(const QString &ip)
{
    emit isIPWhiteListedListed(ip, whitelistItemModel()->isWhitelisted(ip));
}

QStringList ProjectDatabase::whitelistItems()
{
    QStringList items;
    for (const QVariant &v :
        queryCustomCommandForColumn(QStringLiteral("SELECT ip_addr from whitelist "), 0))
        items.append(v.toString());
    return items;
}

// ---- Client settings ---------------------------------------------------------------

QString ProjectDatabase::getSetting(const QString &code, const QString &defaultValue)
{
    if (!checkIsOpen())
        return defaultValue;
    QSqlQuery q(d_func()->db());
    q.setForwardOnly(true);
    if (!q.prepare(
            QStringLiteral("SELECT value from %1 WHERE code = :code").arg(appSettingsTable()))) {
        logQueryError(q);
        return defaultValue;
    }
    q.bindValue(QStringLiteral(":code"), code);
    if (!execBound(q) || !q.next())
        return defaultValue;
    return q.value(0).toString();
}

bool ProjectDatabase::updateSetting(const QString &code, const QString &value)
{
    if (!checkIsOpen())
        return false;
    const SqlDialect &dl = dialect();
    const QString table = appSettingsTable();
    {
        QSqlQuery q(d_func()->db());
        if (!prepareAndExec(q, QStringLiteral(" UPDATE %1 SET value = ? WHERE code=?").arg(table),
                {value, code}))
            return false;
    }
    QSqlQuery q(d_func()->db());
    return prepareAndExec(q,
        QStringLiteral(" INSERT INTO %1 ( code, value) SELECT CAST(? AS %2), CAST(? AS %2) %3 "
                       "WHERE NOT EXISTS (SELECT 1 FROM %1 WHERE code=?) ")
            .arg(table, dl.textType(), dl.fromDual()),
        {code, value, code});
}
