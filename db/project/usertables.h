#pragma once

// Users, groups and rights of the project: the user list and one user with
// the effective rights of a login, the editors' inserts and updates, group
// membership bits, and the project's user model.
//
// Thread: the connection's. The user model is made on first use (child of
// modelParent when given) and filled by initUserModel.

#include "core/records/records.h"
#include "db/projecttypes.h"

#include <QList>
#include <QString>
#include <QStringList>

class DbConnection;
class QObject;
class UserModel;

class UserTables {
public:
    explicit UserTables(DbConnection &connection, QObject *modelParent = nullptr);
    ~UserTables();
    UserTables(const UserTables &) = delete;
    UserTables &operator=(const UserTables &) = delete;

    UserModel *userModel();
    bool initUserModel();
    // New records, owned by the caller.
    QList<UserData_t *> userList();
    // The user's row with the rights of its groups ORed in.
    bool getUser(const QString &username, UserData_t &user);
    int getIdForAdmin();

    bool insertUser(const UserData_t &user, bool autoId);
    bool insertUser(const QString &name);
    bool updateUser(const UserData_t &user, bool withPassword);
    bool updateUserPwd(const UserData_t &user);
    bool checkUser(const QString &name);
    bool removeAllUserData();
    QList<GroupInfo> groupList();
    bool insertGroup(const GroupInfo &group);
    bool updateGroup(const GroupInfo &group);
    qint64 getGroupRight(int groupId);
    qint64 getGroupRight2(int groupId);
    QStringList rightsList();
    QList<RightInfo> rightsDataList();
    bool insertRight(const RightInfo &right);
    bool addUserToGroup(const QString &user, int groupId);
    bool removeUserFromGroup(const QString &user, int groupId);

    // Bit of a group id (1..128) and the column that holds it.
    static qint64 groupBit(int groupId);
    static QString groupColumn(int groupId);

private:
    DbConnection &m_connection;
    QObject *m_modelParent;
    UserModel *m_model = nullptr;
};
