#pragma once

#include <QMetaType>
#include <QString>

// Dialect of the project database.
enum DatabaseType : int {
    DB_SQLITE = 0,
    DB_PGSQL = 1,
    DB_ORACLE = 2,
};

// Where and how to log in to the project database. The server core fills it
// from the machine-local settings and the project configuration.
struct LoginData {
    QString host;
    int port = 5432;
    QString tnsName;
    QString dbName;
    QString userName;
    QString password;
    DatabaseType dbType = DB_SQLITE;
};

Q_DECLARE_METATYPE(LoginData)
