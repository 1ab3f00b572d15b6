/*
 * Gives each editor view a SqlQueryModel that is made on first use and kept in a hash by the Model
 * enum, and refills it with a query on the shared connection. Fixed queries go straight to
 * SqlQueryModel::setQuery. Queries that carry a user name or a group bit go through setBoundModel,
 * which prepares, binds positional values and executes before it hands the finished query to the
 * model. Group membership comes from bit masks in the users table and is worked out in SQL by
 * memberOfGroupsSql.
 */
#include "db/project/editormodels.h"

#include "db/connection/dbconnection.h"
#include "db/connection/sqldialect.h"
#include "db/project/columntables.h"
#include "db/project/sqlquerymodel.h"
#include "db/project/usertables.h"

#include <QSqlQuery>

namespace {
// For each group, tests the user's bit: groups 1 to 64 use bit group_id-1 of groups, and higher
// ids use bit group_id-65 of groups2. Group 3 tests bit 2 of groups, and group 70 tests bit 5 of
// groups2. The username fills the one ? placeholder, and condition picks members (ismember!=0) or
// non-members (ismember=0).
QString memberOfGroupsSql(const char *condition)
{
    return QStringLiteral(" WITH step1 as ( SELECT group_id, CASE  WHEN group_id < 65 THEN (CAST(1 "
                          "AS BIGINT)<< (group_id-1) )&groups  ELSE (CAST(1 AS BIGINT)<< "
                          "(group_id-1-64) )&groups2  END AS ismember  ,group_name FROM  "
                          "users,user_groups WHERE username= ?)  SELECT group_id,group_name FROM "
                          "step1 WHERE %1 ORDER BY group_id ")
        .arg(QLatin1String(condition));
}
} // namespace

EditorModels::EditorModels(DbConnection &connection, QObject *modelParent)
    : m_connection(connection)
    , m_modelParent(modelParent)
{
}

EditorModels::~EditorModels()
{
    // Deletes every model that model() made, including those given a parent.
    qDeleteAll(m_models);
}

SqlQueryModel *EditorModels::model(Model which)
{
    // A reference into the hash, so assigning slot stores a new model; operator[] inserts a null
    // entry the first time.
    SqlQueryModel *&slot = m_models[which];
    if (!slot)
        slot = new SqlQueryModel(m_modelParent);
    return slot;
}

void EditorModels::clear()
{
    for (SqlQueryModel *model : qAsConst(m_models))
        model->clear();
}

bool EditorModels::setBoundModel(
    SqlQueryModel *model, const QString &sql, const QVariantList &values)
{
    QSqlQuery q(m_connection.database());
    // On failure the model is emptied, so the view shows no stale rows, and false is returned.
    if (!q.prepare(sql)) {
        DbConnection::logQueryError(q);
        model->clear();
        return false;
    }
    // The values bind in order to the ? placeholders.
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec()) {
        DbConnection::logQueryError(q);
        model->clear();
        return false;
    }
    // The executed query is handed to the model, and the model's result is returned.
    return model->setQuery(q);
}

bool EditorModels::initUserListModel()
{
    return model(UserListModel)
        ->setQuery(QStringLiteral("SELECT username from users"), m_connection.database());
}

bool EditorModels::initAuthedUserListModel()
{
    // The literal for the active flag differs by dialect, so the dialect supplies it.
    return model(AuthedUserListModel)
        ->setQuery(QStringLiteral("SELECT username from users where active = %1")
                       .arg(m_connection.dialect().activeLiteral()),
            m_connection.database());
}

bool EditorModels::initUserDataModel(const QString &username)
{
    return setBoundModel(model(UserDataModel),
        QStringLiteral("SELECT user_id, active, firstname, lastname, username, "
                       "password, privilegelevel, phonenumber, email, create_date, "
                       "project, rights, rights2, groups, groups2, specialroles, "
                       "mailnotifications, leftpane from users WHERE username = ?"),
        {username});
}

bool EditorModels::initGroupsListModel()
{
    return model(GroupsListModel)
        ->setQuery(QStringLiteral("SELECT group_id,group_name from user_groups ORDER BY group_id"),
            m_connection.database());
}

bool EditorModels::initGroupDataModel(int groupId)
{
    // groupId is formatted into the SQL as a number rather than bound.
    return model(GroupDataModel)
        ->setQuery(QStringLiteral("SELECT group_name, rights, rights2  from user_groups where "
                                  "group_id = %1")
                       .arg(groupId),
            m_connection.database());
}

bool EditorModels::initGroupMembers(int groupId)
{
    // The group's column and bit come from UserTables; the column name goes into the text and the
    // bit is bound as a value.
    return setBoundModel(model(GroupMembersModel),
        QStringLiteral("SELECT username  from users where (%1 & (?)) != 0 ")
            .arg(UserTables::groupColumn(groupId)),
        {UserTables::groupBit(groupId)});
}

bool EditorModels::initGroupNonMembersModel(int groupId)
{
    return setBoundModel(model(GroupNonMembersModel),
        QStringLiteral("SELECT user_id,username  from users where (%1 & (?)) = 0 ")
            .arg(UserTables::groupColumn(groupId)),
        {UserTables::groupBit(groupId)});
}

bool EditorModels::initUserMemberOfGroupsModel(const QString &username)
{
    return setBoundModel(
        model(UserMemberOfGroupsModel), memberOfGroupsSql("ismember!=0"), {username});
}

bool EditorModels::initUserNonMemberOfGroupsModel(const QString &username)
{
    return setBoundModel(
        model(UserNonMemberOfGroupsModel), memberOfGroupsSql("ismember=0"), {username});
}

bool EditorModels::initAccessRightsModel()
{
    return model(AccessRightsModel)
        ->setQuery(QStringLiteral("SELECT right_id, right_name from user_roles ORDER BY right_id"),
            m_connection.database());
}

bool EditorModels::initAlarmListModel()
{
    return model(AlarmListModel)
        ->setQuery(QStringLiteral("SELECT alarm_name FROM alarms"), m_connection.database());
}

bool EditorModels::initTagListModel()
{
    return model(TagListModel)
        ->setQuery(QStringLiteral("SELECT tag_id,tagname FROM tags"), m_connection.database());
}

bool EditorModels::initDetailTagListModel()
{
    return model(DetailTagListModel)
        ->setQuery(QStringLiteral("SELECT  * FROM taglist_detail_table"), m_connection.database());
}

bool EditorModels::initAlarmsOfUserModel(int userId)
{
    // The dialect supplies the subscriber condition that is appended to the plain alarm SELECT.
    return model(AlarmsOfUserModel)
        ->setQuery(ColumnTables::alarmSelect() + m_connection.dialect().subscriberCondition(userId),
            m_connection.database());
}
