#pragma once

#include "core/records/logindata.h"

#include <QObject>

// Tests login data for the database settings dialog. One object per
// process, created on first use; it owns its own connection.
class DefaultDatabase : public QObject {
    Q_OBJECT
public:
    static DefaultDatabase *instance();
    ~DefaultDatabase() override;

    // Registers a fresh connection for the login; false when the dialect's
    // driver is missing.
    bool setLoginInfo(const LoginData &login);
    // True when the connection is open or opens now (it stays open).
    bool testConnection();
    QString lastError() const;

private:
    DefaultDatabase() = default;
    void closeConnection();

    LoginData m_login;
    QString m_connectionName;
};
