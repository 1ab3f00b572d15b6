/*
 * Builds the command line, working folder and environment for the external report viewer, then
 * starts it detached. prepare only assembles a Launch from the configured program and the login
 * data. start resolves and checks the program and starts it, reporting QProcess::FailedToStart
 * through error when it cannot.
 */
#include "reports/reportviewerlauncher.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

ReportViewerLauncher::Launch ReportViewerLauncher::prepare(const QString &program,
    const QString &projectDir, const QString &projectName, const LoginData &login)
{
    Launch l;
    l.program = program.trimmed();
    l.workingDirectory = projectDir;
    l.environment = QProcessEnvironment::systemEnvironment();
    l.arguments = QStringList {QStringLiteral("-dir"), projectDir};
    // PostgreSQL gets user, host, the project name as database and the port; the password travels
    // only in PGPASSWORD, and an empty one is not set.
    if (login.dbType == DB_PGSQL) {
        l.arguments += QStringList {QStringLiteral("-user"), login.userName,
            QStringLiteral("-server"), login.host, QStringLiteral("-database"), projectName,
            QStringLiteral("-port"), QString::number(login.port)};
        if (!login.password.isEmpty())
            l.environment.insert(QStringLiteral("PGPASSWORD"), login.password);
    } else if (login.dbType == DB_SQLITE) {
        l.arguments += QStringList {QStringLiteral("-databaselite"), login.dbName};
    }
    return l;
}

ReportViewerLauncher::Result ReportViewerLauncher::start(const Launch &launch, int *error, qint64 *pid)
{
    if (launch.program.isEmpty())
        return NotConfigured;
    // A program containing a slash is taken as a path; a bare name is looked up on PATH, and
    // findExecutable gives an empty path when nothing matches.
    const QString path = launch.program.contains(QLatin1Char('/'))
        ? launch.program
        : QStandardPaths::findExecutable(launch.program);
    QProcess process;
    process.setProgram(path);
    process.setArguments(launch.arguments);
    process.setWorkingDirectory(launch.workingDirectory);
    process.setProcessEnvironment(launch.environment);
    // A detached start does not tell why it failed; a missing program is the
    // common case.
    if (!path.isEmpty() && QFileInfo(path).isExecutable() && process.startDetached(pid))
        return Started;
    if (error)
        *error = int(QProcess::FailedToStart);
    return FailedToStart;
}
