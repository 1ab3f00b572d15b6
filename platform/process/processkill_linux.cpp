/*
 * Finds the current user's processes by scanning /proc. Each numeric entry is checked for owner
 * (status), for liveness (stat), and for executable name and directory (the exe link, falling back
 * to comm). When asked, it is also checked for a file argument in a given directory (cmdline).
 * killProcesses sends SIGKILL to each match and polls until the matches are gone or the timeout
 * runs out. killProcess does the same for one remembered pid, after checking that it still runs
 * the expected program. A process that vanishes mid-scan reads as empty data and fails the owner
 * test.
 */
#include "platform/process/processkill.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <sys/types.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcProcess, "zd.platform.process")

namespace Platform {
namespace {

// The kernel keeps at most 15 bytes of the command name.
constexpr int CommLength = 15;

QByteArray procPath(qint64 pid, const char *entry)
{
    return "/proc/" + QByteArray::number(pid) + '/' + entry;
}

QByteArray readProcFile(qint64 pid, const char *entry)
{
    QFile f(QString::fromLatin1(procPath(pid, entry)));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// The first Uid field is the real uid, compared with getuid(). A missing status file or Uid line
// counts as not ours.
bool ownedByCurrentUser(qint64 pid)
{
    const QByteArray status = readProcFile(pid, "status");
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith("Uid:")) {
            const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
            bool ok = false;
            const uint uid = fields.value(0).toUInt(&ok);
            return ok && uid == uint(getuid());
        }
    }
    return false;
}

// The executable's path, without the " (deleted)" mark the kernel adds
// once the file was replaced, for example by an upgrade.
QString executablePath(qint64 pid)
{
    char buf[PATH_MAX];
    // readlink does not terminate the buffer, so only n bytes are used. n <= 0 means the link
    // could not be read, and the path comes back empty.
    const ssize_t n = ::readlink(procPath(pid, "exe").constData(), buf, sizeof(buf) - 1);
    if (n <= 0)
        return QString();
    QString path = QString::fromLocal8Bit(buf, int(n));
    const QLatin1String deleted(" (deleted)");
    if (path.endsWith(deleted))
        path.chop(deleted.size());
    return path;
}

QString commandName(qint64 pid)
{
    return QString::fromLocal8Bit(readProcFile(pid, "comm").trimmed());
}

bool matches(qint64 pid, const QStringList &names, const QString &canonicalDir)
{
    const QString exe = executablePath(pid);
    // With a directory, a process whose executable path cannot be read is rejected before any name
    // test, and the directory must match exactly.
    if (!canonicalDir.isEmpty()) {
        if (exe.isEmpty() || QFileInfo(exe).absolutePath() != canonicalDir)
            return false;
    }
    if (!exe.isEmpty() && names.contains(QFileInfo(exe).fileName()))
        return true;
    // A program started through a symbolic link has the link's name here.
    const QString comm = commandName(pid);
    if (comm.isEmpty())
        return false;
    for (const QString &name : names) {
        // comm holds only the first CommLength characters, so each name is cut to that length
        // before comparing.
        if (name.left(CommLength) == comm)
            return true;
    }
    return false;
}

// The directory as given and as the file system resolves it: a command line
// may name either.
struct DirectoryNames {
    QString clean;
    QString canonical;
    bool contains(const QString &file) const
    {
        // First compares the cleaned text of the file's directory, then its resolved form. The
        // second catches a symbolic link on either side; a directory that cannot be resolved gives
        // an empty path that never matches.
        const QString dir = QFileInfo(file).absolutePath();
        if (QDir::cleanPath(dir) == clean)
            return true;
        const QString resolved = QFileInfo(dir).canonicalFilePath();
        return !resolved.isEmpty() && resolved == canonical;
    }
};

bool namesFileIn(qint64 pid, const DirectoryNames &directory)
{
    // cmdline separates arguments with NUL bytes. The trailing NUL gives an empty last element,
    // which fails the '/' test like any relative path.
    const QList<QByteArray> args = readProcFile(pid, "cmdline").split('\0');
    // The first is the program itself.
    for (int i = 1; i < args.size(); ++i) {
        const QString arg = QString::fromLocal8Bit(args.at(i));
        if (arg.startsWith(QLatin1Char('/')) && directory.contains(arg))
            return true;
    }
    return false;
}

void waitUntilGone(QList<qint64> &pids, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Walks backwards so removeAt does not shift entries still to be checked. Every pid is
        // checked at least once, even with a timeout of 0, then again every 10 ms.
        for (int i = pids.size() - 1; i >= 0; --i) {
            if (!isProcessAlive(pids.at(i)))
                pids.removeAt(i);
        }
        if (pids.isEmpty() || clock.elapsed() >= timeoutMs)
            return;
        QThread::msleep(10);
    }
}

} // namespace

bool isProcessAlive(qint64 pid)
{
    if (pid <= 0)
        return false;
    const QByteArray stat = readProcFile(pid, "stat");
    if (stat.isEmpty())
        return false;
    // "pid (comm) S ...": the command name may itself hold spaces and parentheses.
    const int close = stat.lastIndexOf(')');
    if (close < 0 || close + 2 >= stat.size())
        return true;
    const char state = stat.at(close + 2);
    return state != 'Z' && state != 'X' && state != 'x';
}

QList<qint64> findProcesses(const ProcessQuery &query)
{
    QList<qint64> found;
    // Empty names find nothing. A non-existent executable directory also finds nothing, since no
    // canonical path can match.
    if (query.names.isEmpty())
        return found;
    QString canonicalDir;
    if (!query.executableDirectory.isEmpty()) {
        canonicalDir = QFileInfo(query.executableDirectory).canonicalFilePath();
        if (canonicalDir.isEmpty())
            return found; // no such directory, so nothing runs from it
    }
    DirectoryNames argumentDir;
    if (!query.argumentDirectory.isEmpty()) {
        argumentDir.clean = QDir::cleanPath(QFileInfo(query.argumentDirectory).absoluteFilePath());
        argumentDir.canonical = QFileInfo(query.argumentDirectory).canonicalFilePath();
    }
    // The caller's own pid is skipped, so a search for its own name never kills it.
    const qint64 self = getpid();
    const QStringList entries
        = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok || pid == self)
            continue;
        // The owner test comes first because a foreign process's exe link and cmdline may not be
        // readable.
        if (!ownedByCurrentUser(pid) || !isProcessAlive(pid)
            || !matches(pid, query.names, canonicalDir))
            continue;
        if (!argumentDir.clean.isEmpty() && !namesFileIn(pid, argumentDir))
            continue;
        found.append(pid);
    }
    return found;
}

QList<qint64> findProcessesByName(const QStringList &names, const QString &directory)
{
    ProcessQuery query;
    query.names = names;
    query.executableDirectory = directory;
    return findProcesses(query);
}

ProcessKillResult killProcesses(const ProcessQuery &query, int timeoutMs)
{
    ProcessKillResult result;
    const QList<qint64> pids = findProcesses(query);
    for (qint64 pid : pids) {
        // ESRCH means the process ended between the search and the kill: it is neither listed in
        // killed nor warned about.
        if (::kill(pid_t(pid), SIGKILL) == 0)
            result.killed.append(pid);
        else if (errno != ESRCH)
            qCWarning(lcProcess) << "cannot kill process" << pid << ::strerror(errno);
    }
    // Survivors start as every killed pid and shrink as they disappear; ok() is true once none is
    // left.
    result.survivors = result.killed;
    waitUntilGone(result.survivors, timeoutMs);
    for (qint64 pid : qAsConst(result.survivors))
        qCWarning(lcProcess) << "process" << pid << "still alive after SIGKILL";
    return result;
}

ProcessKillResult killProcessesByName(
    const QStringList &names, const QString &directory, int timeoutMs)
{
    ProcessQuery query;
    query.names = names;
    query.executableDirectory = directory;
    return killProcesses(query, timeoutMs);
}

bool killProcess(qint64 pid, const QString &expectedName, int timeoutMs)
{
    if (pid <= 0 || pid == getpid())
        return false;
    if (!isProcessAlive(pid))
        return true;
    // An empty directory accepts the executable wherever it lies. The name may match the exe file
    // name or the cut-down comm.
    if (!ownedByCurrentUser(pid) || !matches(pid, QStringList {expectedName}, QString())) {
        // The pid now belongs to someone else: our process is long gone.
        qCInfo(lcProcess) << "process" << pid << "is no longer" << expectedName;
        return true;
    }
    // ESRCH here means the process ended on its own, which the wait below then confirms.
    if (::kill(pid_t(pid), SIGKILL) != 0 && errno != ESRCH) {
        qCWarning(lcProcess) << "cannot kill process" << pid << ::strerror(errno);
        return false;
    }
    QList<qint64> pids {pid};
    waitUntilGone(pids, timeoutMs);
    return pids.isEmpty();
}

} // namespace Platform
