#pragma once

// What a driver program receives from the server: its command line (ini
// path, channel id, database arguments) and the channel ini file with the
// "Kanal" group and one "PollItem" subgroup per tag.

#include <QList>
#include <QString>
#include <QStringList>

struct DriverArguments {
    QString iniPath;
    int channelId = -1;
    // Database arguments of the database and API-writer drivers.
    QString databaseLite; // "-databaselite"
    QString user;
    QString password;
    QString server;
    QString database;
    int port = -1;
    QString tnsName;
    int appPort = -1;

    // args without the program name. Unknown options are an error, so a
    // mistyped option is not silently ignored.
    bool parse(const QStringList &args, QString *error);
};

struct DriverChannel {
    QString name;
    uint baudrate = 0;
    uint comport = 0;
    uint connectionTimeout = 0; // ms
    uint databit = 0;
    QString filterIp;
    uint frameTimeout = 0; // ms
    uint listenPort = 0;
    int mediaType = 0;
    int parity = 0;
    uint responseTimeout = 0; // ms
    QString serverIp;
    uint serverPort = 0;
    int socketType = 0;
    int stopbit = 0;
    int protocolType = 0;
    int groupId = -1;
};

struct DriverPollItem {
    QString group; // "1", "2", ...
    int tagId = -1;
    int pollFrequency = 0; // ms
    QString equipment;
    QString deviceAddress;
    QString variableAddress;
    int variableSize = 0;
    uint variableType = 0;
    QString channelName; // "KanalName"
    int tagType = 0;
    QString macro; // "EtiketMacro"
    QString formula;
    QString sql; // "EtiketSql"
    QString apiQuery; // "EtiketApiQuery"
};

struct DriverConfig {
    DriverChannel channel;
    QList<DriverPollItem> items; // in subgroup order "1", "2", ...

    // False with a message when the file is missing, unreadable or has no
    // "Kanal" group. Items without a valid "EtiketId" are skipped with a
    // warning in *warnings.
    bool load(const QString &iniPath, QString *error, QStringList *warnings = nullptr);
};
