#pragma once

// Security tables: the credential check of a login, the failed logins per
// user name and address, and the client settings rows (appsettings). User
// names, passwords, addresses and setting texts are bound values.
//
// The folder also holds AddressLists with the list models
// (addresslistmodels.h) that the client service and the views follow.
//
// Thread: the connection's.

#include "core/records/records.h"
#include "db/projecttypes.h"

#include <QString>

class DbConnection;
class UserTables;

class SecurityTables {
public:
    // What a credential check answers.
    struct Authentication {
        bool answered = false; // false: the connection is closed, nothing to answer
        bool accepted = false;
        UserData_t user; // with its effective rights when accepted
        QString failReason;
    };

    SecurityTables(DbConnection &connection, UserTables &users);
    SecurityTables(const SecurityTables &) = delete;
    SecurityTables &operator=(const SecurityTables &) = delete;

    // The one password check of every login (the client service's and the
    // web API's): name, password (hashed or, from other tools, as given)
    // and the active flag. A success clears the failures of (name, address)
    // and rewrites a password stored as given as a hash; a refusal counts
    // one more. The schema's default password never logs in (the console
    // says once per user how to set one). Takes the same time for an
    // unknown user as for a wrong password.
    Authentication authenticateUser(const UserData_t &ud);

    bool getFailedlogin(const QString &user_name, const QString &ip_addr, FailedLogin &fl);
    bool insertFailedLogin(const FailedLogin &fl);
    bool updateFailedLogin(const FailedLogin &fl);
    // Update, then insert when there is no row; the insert's result.
    bool upsertFailedLogin(const FailedLogin &fl);
    bool removeFailedLogin(const FailedLogin &fl);
    // The new failure count of (user name, address).
    int incrementFailedlogin(const QString &user_name, const QString &ip_addr);

    // The value of an appsettings code, or defaultValue when there is no
    // row or it cannot be read.
    QString getSetting(const QString &code, const QString &defaultValue);
    bool updateSetting(const QString &code, const QString &value);

private:
    void storeHash(const QString &username, const QString &old, const QString &hash);
    void warnDefaultPassword(const QString &username);
    QString failedLoginsTable() const;
    QString appSettingsTable() const;

    DbConnection &m_connection;
    UserTables &m_users;
};
