// Users, groups and rights, and the item models of the editor views. User
// names, passwords and texts are bound values: a quote in a name is stored
// as given and never read as SQL.

#include "db/dblogging.h"
#include "db/projectdatabase.h"
#include "db/projectdatabase_p.h"
#include "db/sqlquerymodel.h"

#include <QDateTime>
#include <QSqlQuery>

namespace {
// Bit of a group id (1..128) and the column that holds it.
qint64 groupBit(int groupId)
{
    // Ids 1..64 map to bits 0..63 of groups and 65..128 to bits 0..63 of groups2. Id 3 gives 4,
    // and id 65 gives (64 & 63) = 0, so the value 1 in groups2. Ids 64 and 128 set bit 63, which
    // makes the qint64 negative. The shift is done on an unsigned value so that bit 63 is well
    // defined.
    return qint64(quint64(1) << ((groupId - 1) & 63));
}

QString groupColumn(int groupId)
{
    // Must agree with groupBit: only an id above 64 goes to groups2, so id 64 stays in groups.
    return groupId > 64 ? QStringLiteral("groups2") : QStringLiteral("groups");
}
} // namespace

// With autoId the user_id column and its placeholder are both left out, so the database assigns
// the id. Otherwise u.user_id is bound last, after the 17 fixed values. The bound values follow
// the column list one to one, so a column added to the list needs its value at the same position.
// Booleans go through the dialect's boolValue.
bool ProjectDatabase::insertUser(const UserData_t &u, bool autoId)
{
    const SqlDialect &dl = dialect();
    QSqlQuery q(d_func()->db());
    const QString sql = QStringLiteral(
        "INSERT INTO users(username, active,firstname,lastname,password,privilegelevel,"
        "phoneNumber,email, rights,rights2,groups,groups2, project ,specialroles, create_date, "
        "mailNotifications,leftpane %1) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?%2)")
                            .arg(autoId ? QString() : QStringLiteral(",user_id"),
                                autoId ? QString() : QStringLiteral(",?"));
    QVariantList values = {u.username, dl.boolValue(u.active), u.firstname, u.lastname, u.password,
        u.privilegelevel, u.phonenumber, u.email, u.rights, u.rights2, u.groups, u.groups2,
        u.project, u.specialroles, u.create_date, dl.boolValue(u.mailnotifications),
        dl.boolValue(u.leftpane)};
    if (!autoId)
        values.append(u.user_id);
    return prepareAndExec(q, sql, values);
}

// A new active account with fixed placeholder names, phone and mail, and an id from the database;
// every other field keeps the UserData_t default.
bool ProjectDatabase::insertUser(const QString &name)
{
    UserData_t u;
    u.username = name;
    u.active = true;
    u.firstname = QStringLiteral("User");
    u.lastname = QStringLiteral("User");
    u.password = QStringLiteral("u864209");
    u.phonenumber = QStringLiteral("0-000-0000000");
    u.email = QStringLiteral("user@localhost");
    // Seconds since the epoch.
    u.create_date = QDateTime::currentSecsSinceEpoch();
    u.mailnotifications = false;
    u.leftpane = true;
    return insertUser(u, true);
}

// The row is found by username, which is itself never changed. The password placeholder and its
// value are added together so that later positions stay aligned; with withPassword false the
// stored password is kept. groups and groups2 are not written here: addUserToGroup and
// removeUserFromGroup change them.
bool ProjectDatabase::updateUser(const UserData_t &u, bool withPassword)
{
    const SqlDialect &dl = dialect();
    QVariantList values = {dl.boolValue(u.active), u.firstname, u.lastname};
    if (withPassword)
        values.append(u.password);
    values << u.privilegelevel << u.phonenumber << u.email << u.rights << u.rights2 << u.project
           << u.specialroles << dl.boolValue(u.mailnotifications) << dl.boolValue(u.leftpane)
           << u.username;
    const QString sql = QStringLiteral("UPDATE users SET active=? ,firstname=? ,lastname=?")
        + (withPassword ? QStringLiteral(" ,password=?") : QString())
        + QStringLiteral(" ,privilegelevel=? ,phoneNumber=? ,email=? ,rights= ? ,rights2= ? "
                         ",project= ? ,specialroles= ? ,mailnotifications= ? ,leftpane= ? "
                         "WHERE username = ?");
    QSqlQuery q(d_func()->db());
    return prepareAndExec(q, sql, values);
}

bool ProjectDatabase::updateUserPwd(const UserData_t &u)
{
    QSqlQuery q(d_func()->db());
    return prepareAndExec(q, QStringLiteral("UPDATE users SET password =? WHERE username = ?"),
        {u.password, u.username});
}

// True only when the query runs, returns a row and the count is above zero, so a database error
// reads as no such user.
bool ProjectDatabase::checkUser(const QString &name)
{
    QSqlQuery q(d_func()->db());
    q.setForwardOnly(true);
    return prepareAndExec(
               q, QStringLiteral("SELECT count(username) from users where username = ?"), {name})
        && q.next() && q.value(0).toInt() > 0;
}

// Every delete runs even after an earlier one failed, and the result is false if any of them
// failed. The VACUUM outcome does not count.
bool ProjectDatabase::removeAllUserData()
{
    bool ok = executeQuery(QStringLiteral("DELETE FROM user_groups"));
    ok = executeQuery(QStringLiteral("DELETE FROM users")) && ok;
    ok = executeQuery(QStringLiteral("DELETE FROM user_roles")) && ok;
    executeQuery(QStringLiteral("VACUUM"));
    return ok;
}

// Empty when the database is closed or the query fails; rows come in the order the database
// returns them, with no ORDER BY.
QList<GroupInfo> ProjectDatabase::groupList()
{
    QList<GroupInfo> groups;
    if (!checkIsOpen())
        return groups;
    QSqlQuery q(d_func()->db());
    q.setForwardOnly(true);
    if (!q.exec(
            QStringLiteral("SELECT group_id ,group_name, rights, rights2  from user_groups "))) {
        logQueryError(q);
        return groups;
    }
    while (q.next())
        groups.append({q.value(0).toInt(), q.value(1).toString(), q.value(2).toLongLong(),
            q.value(3).toLongLong()});
    return groups;
}

bool ProjectDatabase::insertGroup(const GroupInfo &g)
{
    QSqlQuery q(d_func()->db());
    return prepareAndExec(q,
        QStringLiteral("insert into user_groups(group_id,group_name, rights, "
                       "rights2) values( ? ,? , ?, ?)"),
        {g.id, g.name, g.rights, g.rights2});
}

bool ProjectDatabase::updateGroup(const GroupInfo &g)
{
    // The numbers are formatted straight into the SQL; the group name is not changed.
    return executeQuery(
        QStringLiteral("UPDATE user_groups SET  rights= %1,rights2= %2 WHERE group_id = %3")
            .arg(g.rights)
            .arg(g.rights2)
            .arg(g.id));
}

qint64 ProjectDatabase::getGroupRight(int groupId)
{
    // An invalid result from queryCustomCommand converts to 0.
    return queryCustomCommand(
        QStringLiteral("SELECT rights  from user_groups WHERE group_id = %1").arg(groupId))
        .toLongLong();
}

qint64 ProjectDatabase::getGroupRight2(int groupId)
{
    return queryCustomCommand(
        QStringLiteral("SELECT rights2  from user_groups WHERE group_id = %1").arg(groupId))
        .toLongLong();
}

// Names only, in right_id order as rightsDataList returns them; empty when the database is closed
// or the query fails.
QStringList ProjectDatabase::rightsList()
{
    QStringList names;
    const QList<RightInfo> rights = rightsDataList();
    for (const RightInfo &r : rights)
        names.append(r.name);
    return names;
}

QList<RightInfo> ProjectDatabase::rightsDataList()
{
    QList<RightInfo> rights;
    if (!checkIsOpen())
        return rights;
    QSqlQuery q(d_func()->db());
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT right_id ,right_name  from user_roles ORDER BY right_id"))) {
        logQueryError(q);
        return rights;
    }
    while (q.next())
        rights.append({q.value(0).toInt(), q.value(1).toString()});
    return rights;
}

bool ProjectDatabase::insertRight(const RightInfo &r)
{
    QSqlQuery q(d_func()->db());
    return prepareAndExec(q,
        QStringLiteral("insert into user_roles(right_id, right_name) values(?,?)"), {r.id, r.name});
}

bool ProjectDatabase::addUserToGroup(const QString &user, int groupId)
{
    QSqlQuery q(d_func()->db());
    // Sets the group's bit with a bitwise OR, so adding a user who is already a member changes
    // nothing.
    return prepareAndExec(q,
        QStringLiteral(" UPDATE users  SET %1 = (%1 | (?) ) where username = ? ")
            .arg(groupColumn(groupId)),
        {groupBit(groupId), user});
}

bool ProjectDatabase::removeUserFromGroup(const QString &user, int groupId)
{
    QSqlQuery q(d_func()->db());
    // Clears the bit with an AND against the complemented mask: group 3 binds ~4, which is every
    // bit but bit 2. Removing a user who is not a member leaves the column as it was.
    return prepareAndExec(q,
        // The mask is complemented here: "~" of an untyped parameter is
        // ambiguous to PostgreSQL.
        QStringLiteral(" UPDATE users  SET %1 = (%1 & (?) ) where username = ? ")
            .arg(groupColumn(groupId)),
        {~groupBit(groupId), user});
}

// ---- Editor item models ------------------------------------------------------

SqlQueryModel *ProjectDatabase::editorModel(EditorModel which)
{
    // There is one model per kind. It is made on first use with the database as its parent and is
    // kept in d->editorModels. Later init calls rerun the query on the same object, so views that
    // hold the pointer keep working.
    Q_D(ProjectDatabase);
    SqlQueryModel *&model = d->editorModels[which];
    if (!model)
        model = new SqlQueryModel(this);
    return model;
}

// Prepares the statement, binds the values by position, runs it, and then hands the executed query
// to the model. When prepare or exec fails, the error is logged and the model is cleared. This way
// a view shows no rows left from an earlier user or group.
static bool setBoundModel(
    ProjectDatabase *db, SqlQueryModel *model, const QString &sql, const QVariantList &values)
{
    QSqlQuery q(db->database());
    if (!q.prepare(sql)) {
        ProjectDatabase::logQueryError(q);
        model->clear();
        return false;
    }
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec()) {
        ProjectDatabase::logQueryError(q);
        model->clear();
        return false;
    }
    return model->setQuery(q);
}

bool ProjectDatabase::initUserListModel()
{
    return editorModel(UserListModel)
        ->setQuery(QStringLiteral("SELECT username from users"), database());
}

bool ProjectDatabase::initAuthedUserListModel()
{
    // The literal for an active user comes from the dialect, because active is stored through the
    // dialect's boolValue.
    return editorModel(AuthedUserListModel)
        ->setQuery(QStringLiteral("SELECT username from users where active = %1")
                       .arg(dialect().activeLiteral()),
            database());
}

bool ProjectDatabase::initUserDataModel(const QString &username)
{
    return setBoundModel(this, editorModel(UserDataModel),
        QStringLiteral("SELECT user_id, active, firstname, lastname, username, "
                       "password, privilegelevel, phonenumber, email, create_date, "
                       "project, rights, rights2, groups, groups2, specialroles, "
                       "mailnotifications, leftpane from users WHERE username = ?"),
        {username});
}

bool ProjectDatabase::initGroupsListModel()
{
    return editorModel(GroupsListModel)
        ->setQuery(QStringLiteral("SELECT group_id,group_name from user_groups ORDER BY group_id"),
            database());
}

bool ProjectDatabase::initGroupDataModel(int groupId)
{
    // groupId is an int formatted into the SQL, not a bound value.
    return editorModel(GroupDataModel)
        ->setQuery(QStringLiteral("SELECT group_name, rights, rights2  from user_groups where "
                                  "group_id = %1")
                       .arg(groupId),
            database());
}

bool ProjectDatabase::initGroupMembers(int groupId)
{
    // Members are the users whose bit is set in the column groupColumn picks; for example, group
    // 66 tests bit 1 of groups2.
    return setBoundModel(this, editorModel(GroupMembersModel),
        QStringLiteral("SELECT username  from users where (%1 & (?)) != 0 ")
            .arg(groupColumn(groupId)),
        {groupBit(groupId)});
}

bool ProjectDatabase::initGroupNonMembersModel(int groupId)
{
    // The complement of initGroupMembers: users with the bit clear, with user_id included.
    return setBoundModel(this, editorModel(GroupNonMembersModel),
        QStringLiteral("SELECT user_id,username  from users where (%1 & (?)) = 0 ")
            .arg(groupColumn(groupId)),
        {groupBit(groupId)});
}

static QString memberOfGroupsSql(const char *condition)
{
    // Pairs the one user who matches the bound name with every group, and computes ismember per
    // group using the same mapping as groupBit: group 5 tests bit 4 of groups, and group 70 tests
    // bit 5 of groups2. A name that matches no user gives no rows. condition is formatted in; both
    // callers here pass fixed text.
    return QStringLiteral(" WITH step1 as ( SELECT group_id, CASE  WHEN group_id < 65 THEN (CAST(1 "
                          "AS BIGINT)<< (group_id-1) )&groups  ELSE (CAST(1 AS BIGINT)<< "
                          "(group_id-1-64) )&groups2  END AS ismember  ,group_name FROM  "
                          "users,user_groups WHERE username= ?)  SELECT group_id,group_name FROM "
                          "step1 WHERE %1 ORDER BY group_id ")
        .arg(QLatin1String(condition));
}

bool ProjectDatabase::initUserMemberOfGroupsModel(const QString &username)
{
    return setBoundModel(
        this, editorModel(UserMemberOfGroupsModel), memberOfGroupsSql("ismember!=0"), {username});
}

bool ProjectDatabase::initUserNonMemberOfGroupsModel(const QString &username)
{
    return setBoundModel(
        this, editorModel(UserNonMemberOfGroupsModel), memberOfGroupsSql("ismember=0"), {username});
}

bool ProjectDatabase::initAccessRightsModel()
{
    return editorModel(AccessRightsModel)
        ->setQuery(QStringLiteral("SELECT right_id, right_name from user_roles ORDER BY right_id"),
            database());
}

bool ProjectDatabase::initAlarmListModel()
{
    return editorModel(AlarmListModel)
        ->setQuery(QStringLiteral("SELECT alarm_name FROM alarms"), database());
}

bool ProjectDatabase::initTagListModel()
{
    return editorModel(TagListModel)
        ->setQuery(QStringLiteral("SELECT tag_id,tagname FROM tags"), database());
}

bool ProjectDatabase::initDetailTagListModel()
{
    return editorModel(DetailTagListModel)
        ->setQuery(QStringLiteral("SELECT  * FROM taglist_detail_table"), database());
}

bool ProjectDatabase::initAlarmsOfUserModel(int userId)
{
    // The dialect's subscriber condition for userId is appended to the select that alarmSelect
    // builds.
    return editorModel(AlarmsOfUserModel)
        ->setQuery(alarmSelect() + dialect().subscriberCondition(userId), database());
}
