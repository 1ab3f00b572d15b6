#pragma once

// A project directory as the server sees it when started with "-dir DIR":
// its configuration file, machine-local settings and database login.

#include "core/app/projectconfig.h"
#include "core/settings/serversettings.h"

#include <QString>

class ProjectDatabase;

struct Project {
    QString dir; // absolute, no trailing separator
    ProjectConfig config;
    ServerSettings settings;

    QString iniPath() const;
    LoginData login() const { return settings.loginData(config.dbType, config.databaseName); }

    // Reads DIR/QuorvaneScada.ini and the project's settings; false with a
    // reason when DIR or its configuration is missing.
    static bool open(const QString &dir, Project *project, QString *error);

    // Connects to the project database, which must exist already. The
    // caller owns the result; null with a reason on failure.
    ProjectDatabase *connect(QString *error) const;
};

// "Connection name, driver error" of a database that failed.
QString databaseError(const ProjectDatabase &db);
