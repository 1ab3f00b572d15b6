/*
 * Keeps the whitelist and blacklist tables and the database's pair of list models in step. Each
 * insert or delete runs its SQL first and changes the model only when the statement succeeded. The
 * init methods reload a model from a full SELECT by clearing it and then adding one row at a time.
 * The models are handed to the context's thread when this object is built and are deleted by its
 * destructor, and the address look-ups pass straight through to them. Inserting into the blacklist
 * skips an address that is listed already; inserting into the whitelist does not.
 */
#include "db/security/addresslists.h"

#include "db/connection/dbconnection.h"
#include "db/connection/sqldialect.h"
#include "db/security/addresslistmodels.h"

#include <QSqlQuery>
#include <QThread>

namespace {
using AddressRows = QVector<QPair<int, QString>>;

// (id, address) of every row of "whitelist" or "blacklist".
bool selectAddressRows(const QSqlDatabase &db, const QString &table, AddressRows &rows)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // The id column takes the table's name as a prefix, so "whitelist" reads whitelist_id and
    // ip_addr FROM whitelist.
    if (!q.exec(QStringLiteral("SELECT %1_id, ip_addr FROM %1").arg(table))) {
        DbConnection::logQueryError(q);
        // A failed statement is logged and rows stays untouched, because rows are appended only
        // after exec succeeded.
        return false;
    }
    while (q.next())
        rows.append({q.value(0).toInt(), q.value(1).toString()});
    return true;
}

// Made in the context's thread (as its child, moving with it), or made
// elsewhere and handed over to that thread.
template<typename Model> Model *makeModel(QObject *context)
{
    // With a null context the model has no parent and stays in the current thread.
    if (!context || context->thread() == QThread::currentThread())
        return new Model(context);
    // A parent must live in the same thread as its child, so a model for another thread's context
    // is made without one and then moved there.
    auto *model = new Model;
    model->moveToThread(context->thread());
    return model;
}

} // namespace

AddressLists::AddressLists(DbConnection &connection, QObject *context)
    : m_connection(connection)
    , m_whitelist(makeModel<WhitelistItemModel>(context))
    , m_blacklist(makeModel<BlacklistItemModel>(context))
{
}

AddressLists::~AddressLists()
{
    delete m_whitelist;
    delete m_blacklist;
}

bool AddressLists::isBlacklisted(const QString &ip) const
{
    return m_blacklist->isBlacklisted(ip);
}

bool AddressLists::isWhitelisted(const QString &ip) const
{
    return m_whitelist->isWhitelisted(ip);
}

bool AddressLists::initWhitelistItemModel()
{
    WhitelistItemModel *model = m_whitelist;
    AddressRows rows;
    if (!m_connection.checkIsOpen()
        || !selectAddressRows(m_connection.database(), QStringLiteral("whitelist"), rows))
        return false;
    // The whole SELECT has finished before the model is touched, so a failed read leaves the old
    // entries in place. Clearing and adding go through the slots, whose changes the copies that
    // follow this model repeat.
    model->slot_clear();
    for (const auto &row : qAsConst(rows))
        model->slot_addWliItem({row.first, row.second});
    return true;
}

bool AddressLists::initBlacklistItemModel()
{
    BlacklistItemModel *model = m_blacklist;
    AddressRows rows;
    if (!m_connection.checkIsOpen()
        || !selectAddressRows(m_connection.database(), QStringLiteral("blacklist"), rows))
        return false;
    // Same order as for the whitelist: read everything first, then clear and add.
    model->slot_clear();
    for (const auto &row : qAsConst(rows))
        model->slot_addBliItem({row.first, row.second});
    return true;
}

QVariant AddressLists::insertListItem(const QString &table, const QString &ipadd, bool onlyIfAbsent)
{
    // An empty entry would be contained in no address and only clutter the list.
    if (ipadd.trimmed().isEmpty() || !m_connection.checkIsOpen())
        return QVariant();
    const SqlDialect &dl = m_connection.dialect();
    const QString idColumn = table + QStringLiteral("_id");
    QString sql;
    QVariantList values {ipadd};
    if (onlyIfAbsent) {
        sql = QStringLiteral("INSERT INTO %1 (ip_addr) SELECT CAST(? AS %2) %3 WHERE NOT EXISTS "
                             "(SELECT 1 FROM %1 WHERE ip_addr=?)")
                  .arg(table, dl.textType(), dl.fromDual());
        // The address is bound twice: once as the inserted value and once for the NOT EXISTS test.
        values.append(ipadd);
    } else {
        sql = QStringLiteral("INSERT INTO %1( ip_addr ) values( ? )").arg(table);
    }
    // Where the dialect has a returning clause, the insert itself yields the new id as a row.
    sql += dl.returningClause(idColumn);

    QSqlQuery q(m_connection.database());
    q.setForwardOnly(true);
    if (!m_connection.prepareAndExec(q, sql, values))
        return QVariant();
    if (dl.hasReturning())
        return q.next() ? QVariant(q.value(0).toInt()) : QVariant();
    // Oracle returns no row: the new row has the highest id, unless the
    // address was listed already and nothing was inserted.
    if (q.numRowsAffected() == 0)
        return QVariant();
    // The insert's result is released before the next query runs on the same connection.
    q.finish();
    const QVariant id
        = m_connection.queryValue(QStringLiteral("select max(%1) from %2").arg(idColumn, table));
    // max over an empty table is null, which gives an invalid QVariant rather than id 0.
    return id.isValid() && !id.isNull() ? QVariant(id.toInt()) : QVariant();
}

QVariant AddressLists::insertWhitelistItem(const QString &ipadd)
{
    // Whitelist inserts are not guarded, so the same address can be stored twice, each time with
    // its own id.
    const QVariant id = insertListItem(QStringLiteral("whitelist"), ipadd, false);
    if (id.isValid())
        m_whitelist->slot_addWliItem({id.toInt(), ipadd});
    return id;
}

QVariant AddressLists::insertBlacklistItem(const QString &ipadd)
{
    const QVariant id = insertListItem(QStringLiteral("blacklist"), ipadd, true);
    if (id.isValid())
        m_blacklist->slot_addBliItem({id.toInt(), ipadd});
    return id;
}

// The row leaves the model only once it left the table: a failed delete
// keeps model and table in step (a blacklisted address stays refused).
bool AddressLists::removeWhitelistItem(int wlid)
{
    QSqlQuery q(m_connection.database());
    if (!m_connection.prepareAndExec(
            q, QStringLiteral("DELETE FROM whitelist WHERE whitelist_id=?"), {wlid}))
        return false;
    m_whitelist->slot_removeWliItem(wlid);
    return true;
}

bool AddressLists::removeBlacklistItem(int wlid)
{
    QSqlQuery q(m_connection.database());
    if (!m_connection.prepareAndExec(
            q, QStringLiteral("DELETE FROM blacklist WHERE blacklist_id=?"), {wlid}))
        return false;
    m_blacklist->slot_removeBliItem(wlid);
    return true;
}

QStringList AddressLists::whitelistItems()
{
    // Reads the table rather than the model, so the result follows the stored rows, duplicates
    // included.
    QStringList items;
    for (const QVariant &v :
        m_connection.queryColumn(QStringLiteral("SELECT ip_addr from whitelist "), 0))
        items.append(v.toString());
    return items;
}
