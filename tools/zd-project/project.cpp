/*
 * Turns a project directory argument into a filled Project. open() resolves the directory, reads
 * its configuration file, and then loads the machine-local settings keyed by project name and
 * database type. connect() uses the login those settings give to open the project database. open()
 * must succeed before connect() or login() is used, since both read config and settings.
 */
#include "tools/zd-project/project.h"

#include "db/projectdatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>

QString Project::iniPath() const
{
    return dir + QLatin1Char('/') + ProjectConfig::fileName;
}

// Every failure writes a reason to error, so error must not be null. On failure, project may
// already hold a changed dir.
bool Project::open(const QString &dirArg, Project *project, QString *error)
{
    const QFileInfo info(dirArg);
    if (!info.exists() || !info.isDir()) {
        *error = QStringLiteral("directory %1 does not exist").arg(dirArg);
        return false;
    }
    project->dir = QDir(info.absoluteFilePath()).absolutePath();
    if (!QFileInfo(project->iniPath()).isFile()) {
        *error = QStringLiteral("%1 holds no project: %2 not found")
                     .arg(dirArg, ProjectConfig::fileName);
        return false;
    }
    if (!project->config.read(project->iniPath(), project->dir + QLatin1Char('/'))
        || project->config.projectName.isEmpty()) {
        *error = QStringLiteral("%1 names no project (key Proje/PROJECT_NAME)")
                     .arg(project->iniPath());
        return false;
    }
    project->settings = ServerSettings::load(project->config.projectName, project->config.dbType);
    return true;
}

ProjectDatabase *Project::connect(QString *error) const
{
    // A missing SQLite file is reported before any database object is made.
    if (config.dbType == DB_SQLITE && !QFileInfo(config.databaseName).isFile()) {
        *error = QStringLiteral("project database %1 not found").arg(config.databaseName);
        return nullptr;
    }
    auto *db = new ProjectDatabase(config.dbType, config.projectName);
    if (!db->dbIsValid()) {
        *error = QStringLiteral("the database driver for this project is not installed here");
        delete db;
        return nullptr;
    }
    db->setLoginInfo(login());
    if (!db->connectDataBase(false, true)) {
        *error = QStringLiteral("cannot connect to the project database %1: %2")
                     .arg(config.databaseName, db->lastError());
        delete db;
        return nullptr;
    }
    return db;
}

QString databaseError(const ProjectDatabase &db)
{
    const QString text = db.lastError().trimmed();
    // An empty driver error falls back to a pointer at the log.
    return text.isEmpty() ? QStringLiteral("see the log above") : text;
}
