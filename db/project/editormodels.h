#pragma once

// The read-only query models of the editor views (users, groups, rights,
// alarms, tags), each re-queried on the connection by its init operation.
//
// Thread: the connection's. A model is made on first use (child of
// modelParent when given) and lets go of its query before the connection
// closes (clear).

#include <QHash>
#include <QString>

class DbConnection;
class QObject;
class SqlQueryModel;

class EditorModels {
public:
    enum Model {
        UserListModel,
        AuthedUserListModel,
        UserDataModel,
        GroupsListModel,
        GroupDataModel,
        GroupMembersModel,
        GroupNonMembersModel,
        UserMemberOfGroupsModel,
        UserNonMemberOfGroupsModel,
        AccessRightsModel,
        AlarmListModel,
        TagListModel,
        DetailTagListModel,
        AlarmsOfUserModel,
    };

    explicit EditorModels(DbConnection &connection, QObject *modelParent = nullptr);
    ~EditorModels();
    EditorModels(const EditorModels &) = delete;
    EditorModels &operator=(const EditorModels &) = delete;

    SqlQueryModel *model(Model which);
    // Empties every model, so that none holds a query of the connection.
    void clear();

    bool initUserListModel();
    bool initAuthedUserListModel();
    bool initUserDataModel(const QString &username);
    bool initGroupsListModel();
    bool initGroupDataModel(int groupId);
    bool initGroupMembers(int groupId);
    bool initGroupNonMembersModel(int groupId);
    bool initUserMemberOfGroupsModel(const QString &username);
    bool initUserNonMemberOfGroupsModel(const QString &username);
    bool initAccessRightsModel();
    bool initAlarmListModel();
    bool initTagListModel();
    bool initDetailTagListModel();
    bool initAlarmsOfUserModel(int userId);

private:
    bool setBoundModel(SqlQueryModel *model, const QString &sql, const QVariantList &values);

    DbConnection &m_connection;
    QObject *m_modelParent;
    QHash<int, SqlQueryModel *> m_models;
};
