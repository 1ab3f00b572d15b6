#pragma once

// Finding and killing processes of the current user by executable name.
// The server uses it to clear driver processes left behind by an earlier
// run before it starts its own.

#include <QList>
#include <QString>
#include <QStringList>

namespace Platform {

struct ProcessKillResult {
    QList<qint64> killed; // SIGKILL was sent
    QList<qint64> survivors; // still alive when the wait ran out
    bool ok() const { return survivors.isEmpty(); }
};

// Which processes of the current user a search finds.
struct ProcessQuery {
    // Executable file names (from /proc/<pid>/exe, or the command name).
    QStringList names;
    // Non-empty: only executables in this directory, so that a same-named
    // program of another installation is left alone.
    QString executableDirectory;
    // Non-empty: only processes with an absolute path to a file in this
    // directory among their arguments. Drivers get their ini file there, so
    // this picks the drivers of one project and leaves those of another
    // server on the same machine alone.
    QString argumentDirectory;
};

QList<qint64> findProcesses(const ProcessQuery &query);
// Sends SIGKILL to every process findProcesses() returns and waits up to
// `timeoutMs` until they are gone (a zombie counts as gone).
ProcessKillResult killProcesses(const ProcessQuery &query, int timeoutMs = 5000);

// Process ids of the current user's processes (the caller excluded) whose
// executable file name (from /proc/<pid>/exe, or the command name in
// /proc/<pid>/comm) is one of `names`. A non-empty `directory` narrows the
// match to executables in that directory, so that a same-named program of
// another installation is left alone.
QList<qint64> findProcessesByName(const QStringList &names, const QString &directory = QString());

// Sends SIGKILL to every process findProcessesByName() returns and waits up
// to `timeoutMs` until they are gone (a zombie counts as gone).
ProcessKillResult killProcessesByName(
    const QStringList &names, const QString &directory = QString(), int timeoutMs = 5000);

// Kills one process, but only when it still belongs to the current user and
// runs an executable named `expectedName`: a pid remembered for a long time
// may have been reused by an unrelated program. True when the process is
// gone afterwards (also when it was gone already).
bool killProcess(qint64 pid, const QString &expectedName, int timeoutMs = 5000);

// True while the process exists and is not a zombie.
bool isProcessAlive(qint64 pid);

} // namespace Platform
