#pragma once

// The project configuration file "QuorvaneScada.ini" and the command-line
// rules that locate it.

#include "core/records/logindata.h"

#include <QStringList>
#include <QTime>
#include <QVariantMap>

struct ConfigLocation {
    QString filePath;
    // Directory used for a SQLite database: the "-dir" directory, else
    // the application directory + "/project/". Ends with "/".
    QString defaultDir;
    bool autoStart = false;
    bool hasWatchdogId = false;
    int watchdogId = 0;
};

struct ProjectConfig {
    static const QString fileName; // "QuorvaneScada.ini"

    QString filePath;
    QString projectDir; // absolute directory of the file, no trailing separator
    QString tempDir; // projectDir + "/tmp/"
    int debugLevel = 0;
    QString tagFileName;
    QString projectName; // lower case
    DatabaseType dbType = DB_SQLITE;
    QString databaseName;
    bool enableAutoClean = false;
    int autoCleanOlderThan = 7;
    QTime autoCleanRunTime = QTime(12, 0);
    bool cleanAlarmLogs = false;
    bool cleanEventLogs = false;
    bool cleanTagLogs = false;
    // Client appearance keys, sent to clients as they are.
    QVariantMap clientSettings;

    // args excludes the program name. Without location arguments the file
    // chosen in the window wins (when set); "-headless" is not a location
    // argument.
    static ConfigLocation locate(
        const QStringList &args, const QString &appDir, const QString &chosenFile);

    // Reads every key of an existing file; false when the file is missing.
    bool read(const QString &path, const QString &defaultDir);
};
