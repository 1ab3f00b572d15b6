#pragma once

// Starts the report viewer, a program outside this system named in the
// settings ("[Reports] ViewerProgram"), detached, in the project folder and
// with it on its command line, together with where the database is. The
// database password never appears on a command line (other users can read
// those): a PostgreSQL viewer finds it in PGPASSWORD of its environment.

#include "core/records/logindata.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class ReportViewerLauncher {
public:
    struct Launch {
        QString program;
        QStringList arguments;
        QString workingDirectory;
        QProcessEnvironment environment;
    };
    enum Result { Started, NotConfigured, FailedToStart };

    // program as configured: a path, or a name found on PATH.
    static Launch prepare(const QString &program, const QString &projectDir,
        const QString &projectName, const LoginData &login);
    // error: QProcess::ProcessError on failure.
    static Result start(const Launch &launch, int *error = nullptr, qint64 *pid = nullptr);
};
