// bench_failover: how long a plant is without a server when the primary of a
// pair dies, and how quickly the backup gives the plant back.
//
//   bench_failover [--runs N] [--timeout S] [--heartbeat MS]
//
// Two real servers side by side (each in its own IPC namespace, on
// 127.0.0.2 and 127.0.0.3), one Modbus channel each against zd-modbus-sim.
// Every run waits a random part of a heartbeat, SIGKILLs the primary and
// measures until a client read is answered by the backup (a login and a
// read, tried every 20 ms), and until the value read is the device's,
// fresh from the backup's own driver. Then it starts the primary again and
// measures from the primary's "running" line to the backup's step-back and
// to the closing of the backup's clients.
//
// Goal: failover under 8 s in every run with Timeout 6 s and heartbeats of
// 2 s; step-back under 4 s.

#include "tests/redundancy/serverpair.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace zdpair;

namespace {

constexpr int Wait = 60000;

struct Run {
    qint64 dead = -1; // "Primary Server is DEAD..."
    qint64 started = -1; // "Backup Server started..."
    qint64 firstRead = -1; // a read answered by the backup
    qint64 freshRead = -1; // ... with the device's value
    qint64 stepBack = -1; // primary running -> "Primary Server is back again..."
    qint64 clientsClosed = -1; // primary running -> backup "Scada Server Stopped"
};

void fail(const QString &what, const ServerNode *node = nullptr)
{
    std::fprintf(stderr, "bench_failover: %s\n", qPrintable(what));
    if (node)
        std::fprintf(stderr, "%s console:\n%s\n", qPrintable(node->name()),
            qPrintable(node->console(qMax(0, node->lineCount() - 40))));
}

QString figures(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    if (values.isEmpty())
        return QStringLiteral("-");
    return QStringLiteral("min %1  median %2  max %3 ms")
        .arg(values.first())
        .arg(values.at(values.size() / 2))
        .arg(values.last());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("Failover time of a primary/backup pair."));
    options.addHelpOption();
    options.addOptions({
        {QStringLiteral("runs"), QStringLiteral("Failovers to measure (default 5)."),
            QStringLiteral("N"), QStringLiteral("5")},
        {QStringLiteral("timeout"), QStringLiteral("REDUNDANCY/Timeout in s (default 6)."),
            QStringLiteral("S"), QStringLiteral("6")},
        {QStringLiteral("heartbeat"), QStringLiteral("REDUNDANCY/HeartbeatMs (default 2000)."),
            QStringLiteral("MS"), QStringLiteral("2000")},
    });
    options.process(app);
    const int runs = qMax(1, options.value(QStringLiteral("runs")).toInt());
    PairTiming timing;
    timing.timeoutSeconds = options.value(QStringLiteral("timeout")).toInt();
    timing.heartbeatMs = options.value(QStringLiteral("heartbeat")).toInt();

    QString why;
    if (!ServerPair::canUnshare(&why)) {
        fail(why);
        return 1;
    }
    QTemporaryDir root;
    ServerPair pair(root.path());
    QString error;
    if (!pair.setUp(timing, &error)) {
        fail(error);
        return 1;
    }
    ServerNode &primary = pair.primary();
    ServerNode &backup = pair.backup();
    std::printf("pair: primary 127.0.0.2, backup 127.0.0.3, port %d, Timeout %d s, heartbeat %d "
                "ms, %d runs\n",
        pair.port(), timing.timeoutSeconds, timing.heartbeatMs, runs);

    if (!primary.start()
        || primary.waitForLine(QStringLiteral("Scada Server is running"), Wait) < 0) {
        fail(QStringLiteral("the primary did not start"), &primary);
        return 1;
    }
    if (!backup.start()
        || backup.waitForLine(QStringLiteral("Primary Server is ALIVE..."), Wait) < 0) {
        fail(QStringLiteral("the backup does not watch"), &backup);
        return 1;
    }

    std::printf("%4s %10s %10s %12s %12s %10s %14s\n", "run", "dead", "started", "first read",
        "fresh read", "step-back", "clients closed");
    QList<Run> results;
    for (int r = 0; r < runs; ++r) {
        // The kill falls anywhere between two heartbeats, as in the field.
        waitFor([] { return false; },
            2 * timing.heartbeatMs
                + int(QRandomGenerator::global()->bounded(quint32(timing.heartbeatMs))));
        Run run;
        const int from = backup.lineCount();
        const qint64 killed = nowMs();
        primary.kill();
        while (run.freshRead < 0 && nowMs() - killed < Wait) {
            const ReadResult read
                = pair.readOnce(QStringLiteral("127.0.0.3"), ServerPair::FloatTag, 2000);
            if (read.status == ReadResult::Answered) {
                if (run.firstRead < 0)
                    run.firstRead = nowMs() - killed;
                if (read.record.isValid() && !read.record.isCommFail())
                    run.freshRead = nowMs() - killed;
            }
            if (run.freshRead < 0)
                waitFor([] { return false; }, 20);
        }
        const int dead = backup.findLine(QStringLiteral("Primary Server is DEAD..."), from);
        const int started = backup.findLine(QStringLiteral("Backup Server started..."), from);
        if (run.freshRead < 0 || dead < 0 || started < 0) {
            fail(QStringLiteral("run %1: no takeover").arg(r + 1), &backup);
            return 1;
        }
        run.dead = backup.lineTime(dead) - killed;
        run.started = backup.lineTime(started) - killed;

        // The primary returns.
        const int back = backup.lineCount();
        if (!primary.start()) {
            fail(QStringLiteral("run %1: the primary did not start again").arg(r + 1), &primary);
            return 1;
        }
        const int running = primary.waitForLine(QStringLiteral("Scada Server is running"), Wait);
        const int steppedBack
            = backup.waitForLine(QStringLiteral("Primary Server is back again..."), Wait, back);
        const int stopped = backup.waitForLine(QStringLiteral("Scada Server Stopped"), Wait, back);
        if (running < 0 || steppedBack < 0 || stopped < 0) {
            fail(QStringLiteral("run %1: no step-back").arg(r + 1), &backup);
            return 1;
        }
        run.stepBack = backup.lineTime(steppedBack) - primary.lineTime(running);
        run.clientsClosed = backup.lineTime(stopped) - primary.lineTime(running);
        if (backup.waitForLine(QStringLiteral("Primary Server is ALIVE..."), Wait, stopped) < 0) {
            fail(QStringLiteral("run %1: the backup does not watch again").arg(r + 1), &backup);
            return 1;
        }
        results << run;
        std::printf("%4d %8lld ms %7lld ms %9lld ms %9lld ms %7lld ms %11lld ms\n", r + 1, run.dead,
            run.started, run.firstRead, run.freshRead, run.stepBack, run.clientsClosed);
        std::fflush(stdout);
    }

    QList<qint64> firstReads, freshReads, stepBacks;
    for (const Run &run : qAsConst(results)) {
        firstReads << run.firstRead;
        freshReads << run.freshRead;
        stepBacks << run.stepBack;
    }
    const qint64 worstFailover = *std::max_element(firstReads.cbegin(), firstReads.cend());
    const qint64 worstStepBack = *std::max_element(stepBacks.cbegin(), stepBacks.cend());
    std::printf("failover, kill to first read answered by the backup: %s\n",
        qPrintable(figures(firstReads)));
    std::printf("failover, kill to the device's value from the backup: %s\n",
        qPrintable(figures(freshReads)));
    std::printf(
        "step-back, primary running to backup stepping back: %s\n", qPrintable(figures(stepBacks)));
    std::printf("goal failover < 8000 ms every run: %s; goal step-back < 4000 ms: %s\n",
        worstFailover < 8000 ? "met" : "MISSED", worstStepBack < 4000 ? "met" : "MISSED");
    pair.tearDown();
    return 0;
}
