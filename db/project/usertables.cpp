// User names, passwords and texts are bound values: a quote in a name is
// stored as given and never read as SQL. Every password written here is
// stored as a salted hash (passwordhash.h).

#include "db/project/usertables.h"

#include "db/connection/dbconnection.h"
#include "db/connection/sqldialect.h"
#include "db/dblogging.h"
#include "db/security/passwordhash.h"
#include "projectfiles/usermodel.h"

#include <QDateTime>
#include <QSqlQuery>

namespace {

// The fifteen shared columns, ending in a comma; each caller appends its last three columns and
// the FROM clause. Indexes 0 to 14 must stay in step with fillUserCommon.
const char kUserColumns[]
    = "SELECT user_id, active, firstname, lastname, username, password, privilegelevel, "
      "phonenumber, email, create_date, project, rights,rights2, groups, groups2, ";

void fillUserCommon(const QSqlQuery &q, UserData_t &u)
{
    u.user_id = q.value(0).toInt();
    u.active = q.value(1).toBool();
    u.firstname = q.value(2).toString();
    u.lastname = q.value(3).toString();
    u.username = q.value(4).toString();
    u.password = q.value(5).toString();
    u.privilegelevel = q.value(6).toInt();
    u.phonenumber = q.value(7).toString();
    u.email = q.value(8).toString();
    u.create_date = q.value(9).toLongLong();
    u.project = q.value(10).toInt();
    u.rights = q.value(11).toLongLong();
    u.rights2 = q.value(12).toLongLong();
    u.groups = q.value(13).toLongLong();
    u.groups2 = q.value(14).toLongLong();
}

} // namespace

UserTables::UserTables(DbConnection &connection, QObject *modelParent)
    : m_connection(connection)
    , m_modelParent(modelParent)
{
}

UserTables::~UserTables()
{
    delete m_model;
}

UserModel *UserTables::userModel()
{
    if (!m_model)
        m_model = new UserModel(m_modelParent);
    return m_model;
}

qint64 UserTables::groupBit(int groupId)
{
    // Groups 1 to 64 map to bits 0 to 63, and groups 65 to 128 wrap onto the same bits. For
    // example, group 70 gives (69 & 63) = 5, which is bit 5 in groups2.
    return qint64(quint64(1) << ((groupId - 1) & 63));
}

QString UserTables::groupColumn(int groupId)
{
    // Group 64 still goes to groups and group 65 is the first in groups2, matching the wrap in
    // groupBit.
    return groupId > 64 ? QStringLiteral("groups2") : QStringLiteral("groups");
}

bool UserTables::initUserModel()
{
    UserModel *model = userModel();
    model->clear();
    // userList hands its records to the caller, so they are freed once added. The result is true
    // even when the list is empty or the query failed.
    const QList<UserData_t *> users = userList();
    for (const UserData_t *u : users)
        model->addUser(*u);
    qDeleteAll(users);
    return true;
}

QList<UserData_t *> UserTables::userList()
{
    QList<UserData_t *> list;
    if (!m_connection.checkIsOpen())
        return list;
    QSqlQuery q(m_connection.database());
    q.setForwardOnly(true);
    if (!q.exec(QLatin1String(kUserColumns)
            + QStringLiteral("mailnotifications, specialroles, leftpane  from users "))) {
        DbConnection::logQueryError(q);
        return list;
    }
    while (q.next()) {
        auto *u = new UserData_t;
        fillUserCommon(q, *u);
        // A NULL mailnotifications reads as false and a NULL leftpane as true. Here specialroles
        // is column 16; getUser selects these two columns in the opposite order.
        u->mailnotifications = q.value(15).isNull() ? false : q.value(15).toBool();
        u->specialroles = q.value(16).toInt();
        u->leftpane = q.value(17).isNull() ? true : q.value(17).toBool();
        list.append(u);
    }
    return list;
}

bool UserTables::getUser(const QString &username, UserData_t &user)
{
    if (!m_connection.checkIsOpen())
        return false;
    QSqlQuery q(m_connection.database());
    q.setForwardOnly(true);
    if (!m_connection.prepareAndExec(q,
            QLatin1String(kUserColumns)
                + QStringLiteral("specialroles, mailNotifications, leftpane  from "
                                 "users WHERE username = ? "),
            {username})
        || !q.next())
        return false;
    // Working on a copy keeps the caller's record unchanged when a query fails. Fields that are
    // not selected keep the caller's values.
    UserData_t u = user;
    fillUserCommon(q, u);
    u.specialroles = q.value(15).toInt();
    u.mailnotifications = q.value(16).isNull() ? false : q.value(16).toBool();
    u.leftpane = q.value(17).isNull() ? true : q.value(17).toBool();
    // finish releases the result before the group-rights queries run on the same connection.
    q.finish();

    // Effective rights: the user's own rights ORed with those of each group.
    // The sign bit (groups 64 and 128) never counts as a membership.
    for (int i = 0; i < 64; ++i) {
        const qint64 bit = qint64(quint64(1) << i);
        if ((u.groups & bit) > 0) {
            qCDebug(lcDatabase) << "group" << i + 1 << "rights of" << username;
            u.rights |= getGroupRight(i + 1);
            u.rights2 |= getGroupRight2(i + 1);
        }
        if ((u.groups2 & bit) > 0) {
            qCDebug(lcDatabase) << "group" << i + 65 << "rights of" << username;
            u.rights |= getGroupRight(i + 65);
            u.rights2 |= getGroupRight2(i + 65);
        }
    }
    user = u;
    return true;
}

int UserTables::getIdForAdmin()
{
    // If there is no user named admin, the first row of any user is taken, and -1 is returned when
    // the table is empty.
    QVariant v = m_connection.queryValue(
        QStringLiteral("SELECT user_id FROM users WHERE username='admin'"));
    if (!v.isValid())
        v = m_connection.queryValue(QStringLiteral("SELECT user_id FROM users WHERE 1=1 ")
            + m_connection.dialect().rowLimit(1));
    return v.isValid() ? v.toInt() : -1;
}

bool UserTables::insertUser(const UserData_t &u, bool autoId)
{
    const SqlDialect &dl = m_connection.dialect();
    QSqlQuery q(m_connection.database());
    // With autoId, user_id and its placeholder are left out, so the database assigns the id.
    // Otherwise user_id is appended last, matching the extra "?" and the value added below.
    const QString sql = QStringLiteral(
        "INSERT INTO users(username, active,firstname,lastname,password,privilegelevel,"
        "phoneNumber,email, rights,rights2,groups,groups2, project ,specialroles, create_date, "
        "mailNotifications,leftpane %1) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?%2)")
                            .arg(autoId ? QString() : QStringLiteral(",user_id"),
                                autoId ? QString() : QStringLiteral(",?"));
    // The values follow the column list exactly: seventeen of them, plus user_id when autoId is
    // false. Booleans pass through the dialect's boolValue.
    QVariantList values = {u.username, dl.boolValue(u.active), u.firstname, u.lastname,
        PasswordHash::forStorage(u.password), u.privilegelevel, u.phonenumber, u.email, u.rights,
        u.rights2, u.groups, u.groups2, u.project, u.specialroles, u.create_date,
        dl.boolValue(u.mailnotifications), dl.boolValue(u.leftpane)};
    if (!autoId)
        values.append(u.user_id);
    return m_connection.prepareAndExec(q, sql, values);
}

bool UserTables::insertUser(const QString &name)
{
    UserData_t u;
    u.username = name;
    u.active = true;
    u.firstname = QStringLiteral("User");
    u.lastname = QStringLiteral("User");
    // No password: the user cannot log in until one is set.
    u.phonenumber = QStringLiteral("0-000-0000000");
    u.email = QStringLiteral("user@localhost");
    u.create_date = QDateTime::currentSecsSinceEpoch();
    u.mailnotifications = false;
    u.leftpane = true;
    return insertUser(u, true);
}

// Rows are matched by username, so the name itself cannot be changed here, and groups are not
// written either. Without withPassword, the stored hash is left as it is.
bool UserTables::updateUser(const UserData_t &u, bool withPassword)
{
    const SqlDialect &dl = m_connection.dialect();
    QVariantList values = {dl.boolValue(u.active), u.firstname, u.lastname};
    if (withPassword)
        values.append(PasswordHash::forStorage(u.password));
    values << u.privilegelevel << u.phonenumber << u.email << u.rights << u.rights2 << u.project
           << u.specialroles << dl.boolValue(u.mailnotifications) << dl.boolValue(u.leftpane)
           << u.username;
    const QString sql = QStringLiteral("UPDATE users SET active=? ,firstname=? ,lastname=?")
        + (withPassword ? QStringLiteral(" ,password=?") : QString())
        + QStringLiteral(" ,privilegelevel=? ,phoneNumber=? ,email=? ,rights= ? ,rights2= ? "
                         ",project= ? ,specialroles= ? ,mailnotifications= ? ,leftpane= ? "
                         "WHERE username = ?");
    QSqlQuery q(m_connection.database());
    return m_connection.prepareAndExec(q, sql, values);
}

bool UserTables::updateUserPwd(const UserData_t &u)
{
    QSqlQuery q(m_connection.database());
    return m_connection.prepareAndExec(q,
        QStringLiteral("UPDATE users SET password =? WHERE username = ?"),
        {PasswordHash::forStorage(u.password), u.username});
}

bool UserTables::checkUser(const QString &name)
{
    QSqlQuery q(m_connection.database());
    q.setForwardOnly(true);
    return m_connection.prepareAndExec(
               q, QStringLiteral("SELECT count(username) from users where username = ?"), {name})
        && q.next() && q.value(0).toInt() > 0;
}

bool UserTables::removeAllUserData()
{
    // Every delete is attempted even after an earlier one fails, and each result feeds the return
    // value. The VACUUM result does not affect it.
    bool ok = m_connection.executeQuery(QStringLiteral("DELETE FROM user_groups"));
    ok = m_connection.executeQuery(QStringLiteral("DELETE FROM users")) && ok;
    ok = m_connection.executeQuery(QStringLiteral("DELETE FROM user_roles")) && ok;
    m_connection.executeQuery(QStringLiteral("VACUUM"));
    return ok;
}

QList<GroupInfo> UserTables::groupList()
{
    QList<GroupInfo> groups;
    if (!m_connection.checkIsOpen())
        return groups;
    QSqlQuery q(m_connection.database());
    q.setForwardOnly(true);
    if (!q.exec(
            QStringLiteral("SELECT group_id ,group_name, rights, rights2  from user_groups "))) {
        DbConnection::logQueryError(q);
        return groups;
    }
    while (q.next())
        groups.append({q.value(0).toInt(), q.value(1).toString(), q.value(2).toLongLong(),
            q.value(3).toLongLong()});
    return groups;
}

bool UserTables::insertGroup(const GroupInfo &g)
{
    QSqlQuery q(m_connection.database());
    return m_connection.prepareAndExec(q,
        QStringLiteral("insert into user_groups(group_id,group_name, rights, "
                       "rights2) values( ? ,? , ?, ?)"),
        {g.id, g.name, g.rights, g.rights2});
}

bool UserTables::updateGroup(const GroupInfo &g)
{
    // All three values are integers, so they are put into the text rather than bound.
    return m_connection.executeQuery(
        QStringLiteral("UPDATE user_groups SET  rights= %1,rights2= %2 WHERE group_id = %3")
            .arg(g.rights)
            .arg(g.rights2)
            .arg(g.id));
}

qint64 UserTables::getGroupRight(int groupId)
{
    // A group with no row gives an invalid QVariant, which toLongLong turns into 0, so it adds no
    // rights in getUser.
    return m_connection
        .queryValue(
            QStringLiteral("SELECT rights  from user_groups WHERE group_id = %1").arg(groupId))
        .toLongLong();
}

qint64 UserTables::getGroupRight2(int groupId)
{
    return m_connection
        .queryValue(
            QStringLiteral("SELECT rights2  from user_groups WHERE group_id = %1").arg(groupId))
        .toLongLong();
}

QStringList UserTables::rightsList()
{
    // The names come in right_id order, as rightsDataList sorts them.
    QStringList names;
    const QList<RightInfo> rights = rightsDataList();
    for (const RightInfo &r : rights)
        names.append(r.name);
    return names;
}

QList<RightInfo> UserTables::rightsDataList()
{
    QList<RightInfo> rights;
    if (!m_connection.checkIsOpen())
        return rights;
    QSqlQuery q(m_connection.database());
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT right_id ,right_name  from user_roles ORDER BY right_id"))) {
        DbConnection::logQueryError(q);
        return rights;
    }
    while (q.next())
        rights.append({q.value(0).toInt(), q.value(1).toString()});
    return rights;
}

bool UserTables::insertRight(const RightInfo &r)
{
    QSqlQuery q(m_connection.database());
    return m_connection.prepareAndExec(q,
        QStringLiteral("insert into user_roles(right_id, right_name) values(?,?)"), {r.id, r.name});
}

bool UserTables::addUserToGroup(const QString &user, int groupId)
{
    QSqlQuery q(m_connection.database());
    // ORs the group's bit into the row's own column, so adding a user who is already a member
    // changes nothing. For example, group 3 sets bit 2 of groups.
    return m_connection.prepareAndExec(q,
        QStringLiteral(" UPDATE users  SET %1 = (%1 | (?) ) where username = ? ")
            .arg(groupColumn(groupId)),
        {groupBit(groupId), user});
}

bool UserTables::removeUserFromGroup(const QString &user, int groupId)
{
    QSqlQuery q(m_connection.database());
    return m_connection.prepareAndExec(q,
        // The mask is complemented here: "~" of an untyped parameter is
        // ambiguous to PostgreSQL.
        QStringLiteral(" UPDATE users  SET %1 = (%1 & (?) ) where username = ? ")
            .arg(groupColumn(groupId)),
        {~groupBit(groupId), user});
}
