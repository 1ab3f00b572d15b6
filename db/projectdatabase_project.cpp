// Project tables: each forwards to ProjectTables, ProjectEditor, UserTables
// or EditorModels (project/), or to the column tables.

#include "db/projectdatabase.h"

#include "db/project/columntables.h"
#include "db/project/sqlquerymodel.h"
#include "db/projectdatabase_p.h"

// The facade's names for the editor models are the job's.
static_assert(int(ProjectDatabase::UserListModel) == int(EditorModels::UserListModel)
        && int(ProjectDatabase::AccessRightsModel) == int(EditorModels::AccessRightsModel)
        && int(ProjectDatabase::AlarmsOfUserModel) == int(EditorModels::AlarmsOfUserModel),
    "ProjectDatabase::EditorModel follows EditorModels::Model");

// ---- Column tables ----

QVector<DbColumnDef> ProjectDatabase::tagColumns()
{
    // The column helpers are static on ColumnTables, so they make no job of this database.
    return ColumnTables::tagColumns();
}

QVector<DbColumnDef> ProjectDatabase::channelColumns()
{
    return ColumnTables::channelColumns();
}

// Both flags go through unchanged to ColumnTables, as they do for the channel version below.
QString ProjectDatabase::selectTagColumnNames(bool withId, bool asPlaceholders)
{
    return ColumnTables::selectTagColumnNames(withId, asPlaceholders);
}

QString ProjectDatabase::selectChannelColumnNames(bool withId, bool asPlaceholders)
{
    return ColumnTables::selectChannelColumnNames(withId, asPlaceholders);
}

// Maps a column index of the tag list to its column name; the channel and alarm versions below do
// the same for their lists.
QString ProjectDatabase::indexToTaglistColumn(int index)
{
    return ColumnTables::indexToTaglistColumn(index);
}

QString ProjectDatabase::indexToChannellistColumn(int index)
{
    return ColumnTables::indexToChannellistColumn(index);
}

QString ProjectDatabase::indexToAlarmlistColumn(int index)
{
    return ColumnTables::indexToAlarmlistColumn(index);
}

void ProjectDatabase::copyQueryResultsIntoChannel(
    const QSqlQuery &query, pKanalDef_t &channel, bool withId)
{
    // withId is passed on unchanged, as it is for the select text above.
    ColumnTables::copyQueryResultsIntoChannel(query, channel, withId);
}

void ProjectDatabase::copyQueryResultsIntoEtiket(
    const QSqlQuery &query, pEtiketDef_t &tag, bool withId)
{
    ColumnTables::copyQueryResultsIntoEtiket(query, tag, withId);
}

void ProjectDatabase::copyQueryResultsIntoAlarm(const QSqlQuery &query, pAlarmItem_t &alarm)
{
    ColumnTables::copyQueryResultsIntoAlarm(query, alarm);
}

// subscribersText and subscribersFromText are a pair: one turns an id list into text, the other
// reads such text back into ids.
QString ProjectDatabase::subscribersText(const QList<int> &ids)
{
    return ColumnTables::subscribersText(ids);
}

QList<int> ProjectDatabase::subscribersFromText(const QString &text)
{
    return ColumnTables::subscribersFromText(text);
}

// ---- Loading, editors, users ----

TagChannelItemModel *ProjectDatabase::tagChannelItemModel()
{
    // The pointer comes from the ProjectTables job, which projectTables() makes on first use.
    return d_func()->projectTables().tagChannelItemModel();
}

UserModel *ProjectDatabase::userModel()
{
    // users() likewise makes the UserTables job on first use.
    return d_func()->users().userModel();
}

bool ProjectDatabase::initTagChannelItemModel()
{
    return d_func()->projectTables().initTagChannelItemModel();
}

bool ProjectDatabase::initAlarmModel()
{
    return d_func()->projectTables().initAlarmModel();
}

bool ProjectDatabase::initUserModel()
{
    return d_func()->users().initUserModel();
}

QList<pKanalDef_t *> ProjectDatabase::kanalList()
{
    return d_func()->projectTables().kanalList();
}

QList<pEtiketDef_t *> ProjectDatabase::tagList(int kanalId)
{
    return d_func()->projectTables().tagList(kanalId);
}

QList<pAlarmItem_t *> ProjectDatabase::alarmList(const QString &alarmClass)
{
    return d_func()->projectTables().alarmList(alarmClass);
}

QList<UserData_t *> ProjectDatabase::userList()
{
    return d_func()->users().userList();
}

bool ProjectDatabase::loadTagInfo(int tagId, pEtiketDef_t &tag)
{
    return d_func()->projectTables().loadTagInfo(tagId, tag);
}

bool ProjectDatabase::loadAlarmInfo(int alarmId, pAlarmItem_t &alarm)
{
    return d_func()->projectTables().loadAlarmInfo(alarmId, alarm);
}

bool ProjectDatabase::loadChannelInfo(int kanalId, pKanalDef_t &channel)
{
    return d_func()->projectTables().loadChannelInfo(kanalId, channel);
}

bool ProjectDatabase::getUser(const QString &username, UserData_t &user)
{
    return d_func()->users().getUser(username, user);
}

QList<int> ProjectDatabase::modifiedChannels()
{
    // Reading the modified flags and clearing them are separate calls to the same job. Nothing
    // here ties one to the other, so the caller picks the order.
    return d_func()->projectTables().modifiedChannels();
}

QList<int> ProjectDatabase::channelsOfModifiedTags()
{
    return d_func()->projectTables().channelsOfModifiedTags();
}

bool ProjectDatabase::clearFlagModifiedChannels()
{
    return d_func()->projectTables().clearFlagModifiedChannels();
}

bool ProjectDatabase::clearFlagModifiedTags()
{
    return d_func()->projectTables().clearFlagModifiedTags();
}

int ProjectDatabase::getIdForAdmin()
{
    return d_func()->users().getIdForAdmin();
}

int ProjectDatabase::insertChannel(pKanalDef_t *channel)
{
    // Editing goes to the ProjectEditor job. insertChannel and insertChannelWithId differ only in
    // which ProjectEditor call they reach, and each returns that call's int unchanged; the tag and
    // alarm pairs below follow the same pattern.
    return d_func()->editor().insertChannel(channel);
}

int ProjectDatabase::insertChannelWithId(pKanalDef_t *channel)
{
    return d_func()->editor().insertChannelWithId(channel);
}

int ProjectDatabase::insertTag(pEtiketDef_t *tag)
{
    return d_func()->editor().insertTag(tag);
}

int ProjectDatabase::insertTagWithId(pEtiketDef_t *tag)
{
    return d_func()->editor().insertTagWithId(tag);
}

int ProjectDatabase::insertAlarm(pAlarmItem_t *alarm)
{
    return d_func()->editor().insertAlarm(alarm);
}

int ProjectDatabase::insertAlarmWithId(pAlarmItem_t *alarm)
{
    return d_func()->editor().insertAlarmWithId(alarm);
}

bool ProjectDatabase::deleteChannel(int kanalId)
{
    return d_func()->editor().deleteChannel(kanalId);
}

bool ProjectDatabase::deleteTag(int tagId)
{
    return d_func()->editor().deleteTag(tagId);
}

bool ProjectDatabase::deleteAlarm(int alarmId)
{
    return d_func()->editor().deleteAlarm(alarmId);
}

bool ProjectDatabase::deleteAlarmClass(const QString &alarmClass)
{
    return d_func()->editor().deleteAlarmClass(alarmClass);
}

bool ProjectDatabase::removeAllTagChannels()
{
    return d_func()->editor().removeAllTagChannels();
}

// Three dublicateTag overloads, each reaching the ProjectEditor overload with the same arguments:
// by id, by id with a prefix and channel, and from a tag already at hand.
pEtiketDef_t ProjectDatabase::dublicateTag(int tagId)
{
    return d_func()->editor().dublicateTag(tagId);
}

pEtiketDef_t ProjectDatabase::dublicateTag(int tagId, const QString &prefix, int kanalId)
{
    return d_func()->editor().dublicateTag(tagId, prefix, kanalId);
}

pEtiketDef_t ProjectDatabase::dublicateTag(const pEtiketDef_t &source)
{
    return d_func()->editor().dublicateTag(source);
}

pKanalDef_t ProjectDatabase::dublicateChannel(int kanalId, const QString &prefix)
{
    return d_func()->editor().dublicateChannel(kanalId, prefix);
}

pAlarmItem_t ProjectDatabase::dublicateAlarm(int alarmId)
{
    return d_func()->editor().dublicateAlarm(alarmId);
}

pAlarmItem_t ProjectDatabase::dublicateAlarm(const pAlarmItem_t &source)
{
    return d_func()->editor().dublicateAlarm(source);
}

QString ProjectDatabase::dublicateAlarmClass(const QString &alarmClass, const QString &prefix)
{
    return d_func()->editor().dublicateAlarmClass(alarmClass, prefix);
}

// The name checks run on the editor job, not on ProjectTables.
bool ProjectDatabase::checkIfTagnameExists(const QString &name)
{
    return d_func()->editor().checkIfTagnameExists(name);
}

bool ProjectDatabase::checkIfChannelnameExists(const QString &name)
{
    return d_func()->editor().checkIfChannelnameExists(name);
}

bool ProjectDatabase::checkIfAlarmnameExists(const QString &name)
{
    return d_func()->editor().checkIfAlarmnameExists(name);
}

bool ProjectDatabase::checkIfAlarmClassNameExists(const QString &name)
{
    return d_func()->editor().checkIfAlarmClassNameExists(name);
}

int ProjectDatabase::totalTagCount()
{
    return d_func()->editor().totalTagCount();
}

// Subscriptions are handled by the editor job, not by UserTables, even though they take a user id.
bool ProjectDatabase::subscribeUserToAlarm(int alarmId, int userId)
{
    return d_func()->editor().subscribeUserToAlarm(alarmId, userId);
}

bool ProjectDatabase::unsubscribeUserFromAlarm(int alarmId, int userId)
{
    return d_func()->editor().unsubscribeUserFromAlarm(alarmId, userId);
}

// Two insertUser overloads: the first passes a full record and autoId, the second only a name.
// Both reach UserTables.
bool ProjectDatabase::insertUser(const UserData_t &user, bool autoId)
{
    return d_func()->users().insertUser(user, autoId);
}

bool ProjectDatabase::insertUser(const QString &name)
{
    return d_func()->users().insertUser(name);
}

bool ProjectDatabase::updateUser(const UserData_t &user, bool withPassword)
{
    // withPassword is passed on as given; updateUserPwd below is a separate call to the same job.
    return d_func()->users().updateUser(user, withPassword);
}

bool ProjectDatabase::updateUserPwd(const UserData_t &user)
{
    return d_func()->users().updateUserPwd(user);
}

bool ProjectDatabase::checkUser(const QString &name)
{
    return d_func()->users().checkUser(name);
}

bool ProjectDatabase::removeAllUserData()
{
    return d_func()->users().removeAllUserData();
}

QList<GroupInfo> ProjectDatabase::groupList()
{
    return d_func()->users().groupList();
}

bool ProjectDatabase::insertGroup(const GroupInfo &group)
{
    return d_func()->users().insertGroup(group);
}

bool ProjectDatabase::updateGroup(const GroupInfo &group)
{
    return d_func()->users().updateGroup(group);
}

qint64 ProjectDatabase::getGroupRight(int groupId)
{
    // The group's rights come as two qint64 values, from getGroupRight and getGroupRight2 in turn.
    return d_func()->users().getGroupRight(groupId);
}

qint64 ProjectDatabase::getGroupRight2(int groupId)
{
    return d_func()->users().getGroupRight2(groupId);
}

QStringList ProjectDatabase::rightsList()
{
    return d_func()->users().rightsList();
}

QList<RightInfo> ProjectDatabase::rightsDataList()
{
    return d_func()->users().rightsDataList();
}

bool ProjectDatabase::insertRight(const RightInfo &right)
{
    return d_func()->users().insertRight(right);
}

// Group membership is changed by user name and group id.
bool ProjectDatabase::addUserToGroup(const QString &user, int groupId)
{
    return d_func()->users().addUserToGroup(user, groupId);
}

bool ProjectDatabase::removeUserFromGroup(const QString &user, int groupId)
{
    return d_func()->users().removeUserFromGroup(user, groupId);
}

bool ProjectDatabase::initUserListModel()
{
    // The init calls fill models held by the EditorModels job; editorModel() below hands those
    // models out by enum.
    return d_func()->editorModels().initUserListModel();
}

bool ProjectDatabase::initAuthedUserListModel()
{
    return d_func()->editorModels().initAuthedUserListModel();
}

bool ProjectDatabase::initUserDataModel(const QString &username)
{
    return d_func()->editorModels().initUserDataModel(username);
}

bool ProjectDatabase::initGroupsListModel()
{
    return d_func()->editorModels().initGroupsListModel();
}

bool ProjectDatabase::initGroupDataModel(int groupId)
{
    return d_func()->editorModels().initGroupDataModel(groupId);
}

bool ProjectDatabase::initGroupMembers(int groupId)
{
    return d_func()->editorModels().initGroupMembers(groupId);
}

bool ProjectDatabase::initGroupNonMembersModel(int groupId)
{
    return d_func()->editorModels().initGroupNonMembersModel(groupId);
}

bool ProjectDatabase::initUserMemberOfGroupsModel(const QString &username)
{
    return d_func()->editorModels().initUserMemberOfGroupsModel(username);
}

bool ProjectDatabase::initUserNonMemberOfGroupsModel(const QString &username)
{
    return d_func()->editorModels().initUserNonMemberOfGroupsModel(username);
}

bool ProjectDatabase::initAccessRightsModel()
{
    return d_func()->editorModels().initAccessRightsModel();
}

bool ProjectDatabase::initAlarmListModel()
{
    return d_func()->editorModels().initAlarmListModel();
}

bool ProjectDatabase::initTagListModel()
{
    return d_func()->editorModels().initTagListModel();
}

bool ProjectDatabase::initDetailTagListModel()
{
    return d_func()->editorModels().initDetailTagListModel();
}

bool ProjectDatabase::initAlarmsOfUserModel(int userId)
{
    return d_func()->editorModels().initAlarmsOfUserModel(userId);
}

SqlQueryModel *ProjectDatabase::editorModel(EditorModel which)
{
    // The facade enum is cast straight to EditorModels::Model. The static_assert at the top of the
    // file checks that UserListModel, AccessRightsModel and AlarmsOfUserModel have the same values
    // on both sides, so any enumerator added must be kept in step in both enums.
    return d_func()->editorModels().model(EditorModels::Model(which));
}

// ---- Cell updates ----

bool ProjectDatabase::queryCommand(
    SQL_TABLE_ID table, int columnIndex, int elementId, const QString &value)
{
    // table, columnIndex and elementId name the cell, and the value always reaches ProjectTables
    // as text.
    return d_func()->projectTables().queryCommand(table, columnIndex, elementId, value);
}

bool ProjectDatabase::queryCommand(SQL_TABLE_ID table, int columnIndex, int elementId, int value)
{
    // Turns the value into text with QString::number, so 42 becomes "42", then goes through the
    // string overload; both overloads share one path.
    return queryCommand(table, columnIndex, elementId, QString::number(value));
}
