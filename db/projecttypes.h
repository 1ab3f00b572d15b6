#pragma once

// Small records of the project tables that callers of ProjectDatabase use.

#include <QMetaType>
#include <QString>

// One column of the tag or channel column table: its position in the load
// queries, its name, and the SQL type used when migration adds it.
struct DbColumnDef {
    int index = 0;
    QString name;
    QString type;
};

// The tables a cell update addresses.
enum SQL_TABLE_ID : int {
    SQL_TABLE_CHANNELS = 0,
    SQL_TABLE_TAGS = 1,
    SQL_TABLE_ALARMS = 2,
};

struct GroupInfo {
    int id = -1;
    QString name;
    qint64 rights = 0;
    qint64 rights2 = 0;
};

struct RightInfo {
    int id = -1;
    QString name;
};

// One row of failedlogins: the failures of a user name from one address.
struct FailedLogin {
    int failedlogin_id = -1;
    QString user_name;
    QString ip_addr;
    int failcount = 0;
    qint64 lastfailtime = -1; // ms since the epoch
};

Q_DECLARE_METATYPE(SQL_TABLE_ID)
Q_DECLARE_METATYPE(GroupInfo)
Q_DECLARE_METATYPE(RightInfo)
Q_DECLARE_METATYPE(FailedLogin)
