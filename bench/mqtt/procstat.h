#pragma once

// CPU time and memory of a process or thread, from /proc.

#include <QFile>
#include <QString>

#include <unistd.h>

namespace ProcStat {

// User + system CPU seconds of /proc/<path>/stat ("1234" or "self/task/5678").
inline double cpuSeconds(const QString &path)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(path));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = f.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Fields 14 and 15 of stat; the list starts at field 3.
    if (fields.size() < 13)
        return 0;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong())
        / double(::sysconf(_SC_CLK_TCK));
}

// A "Vm..." line of /proc/<pid>/status in MiB ("VmRSS", "VmHWM").
inline double memoryMiB(qint64 pid, const char *key)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key)) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            return parts.size() > 1 ? parts.at(1).toDouble() / 1024.0 : 0;
        }
    }
    return 0;
}

// Busy and total CPU ticks of the whole machine, from /proc/stat: how much
// of the two cores everything else (other builds, other tests) took.
struct MachineTicks {
    qint64 busy = 0;
    qint64 total = 0;
};

inline MachineTicks machineTicks()
{
    QFile f(QStringLiteral("/proc/stat"));
    MachineTicks t;
    if (!f.open(QIODevice::ReadOnly))
        return t;
    const QList<QByteArray> fields = f.readLine().simplified().split(' ');
    for (int i = 1; i < fields.size(); ++i) {
        const qint64 v = fields.at(i).toLongLong();
        t.total += v;
        if (i != 4 && i != 5) // idle, iowait
            t.busy += v;
    }
    return t;
}

// Percent of all cores busy between two readings (200 = both cores).
inline double machineBusyPercent(const MachineTicks &a, const MachineTicks &b, int cores = 2)
{
    const qint64 total = b.total - a.total;
    return total > 0 ? 100.0 * cores * double(b.busy - a.busy) / double(total) : 0;
}

} // namespace ProcStat
