// Times the server-information driver with many macro tags in one channel,
// on real shared memory.
//   bench_serverinfo [tags] [cycles]
// Prints the time per poll cycle (in the driver's thread), the time the main
// thread spends per cycle handing over the server's status, and the longest
// the main thread went without turning its event loop meanwhile (a 1 ms
// timer's worst lateness, which includes what the machine itself adds).

#include "core/console/console.h"
#include "drivers/link/driverconfig.h"
#include "drivers/link/driverlink.h"
#include "drivers/serverinfo/channelconnections.h"
#include "drivers/serverinfo/serverinfodriver.h"
#include "drivers/serverinfo/serverstatussource.h"
#include "live/shm/sharedmemoryaccessor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Macro tag ids start at 1000, above the device tag ids 1 to 500, so the two sets never share an
// id.
constexpr int FirstTagId = 1000;
constexpr int DeviceTags = 500; // ids 1 .. 500, delivered by "another driver"
constexpr int Classes = 20;

struct Percentiles {
    double median = 0;
    double p99 = 0;
    double worst = 0;
};

// Takes a copy and sorts it; the median is element size/2 and p99 is element size*99/100, capped
// at the last element. With 30 values the median is v[15] and p99 is v[29], the same as the worst.
// An empty input returns all zeros.
Percentiles percentiles(std::vector<double> v)
{
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)], v.back()};
}

// The server's status, timed: the main thread's share of every cycle.
class TimedSource : public ServerInfoSource {
public:
    explicit TimedSource(const ServerStatusSource *inner)
        : m_inner(inner)
    {
    }
    // Each call to the wrapped source is timed in milliseconds and appended to ms. The vector is
    // mutable because serverStatus is const.
    ServerStatus serverStatus() const override
    {
        QElapsedTimer t;
        t.start();
        ServerStatus s = m_inner->serverStatus();
        // nsecsElapsed / 1e6 keeps fractions of a millisecond, which the three-decimal hand-over
        // line needs.
        ms.push_back(t.nsecsElapsed() / 1e6);
        return s;
    }
    mutable std::vector<double> ms;

private:
    const ServerStatusSource *m_inner;
};

QString macroFor(int i)
{
    // a and b pick device tag ids in 1..500, with b stepping 7 times as fast. For example, i = 3
    // gives a = 4 and b = 1 + 21 = 22.
    const int a = 1 + i % DeviceTags;
    const int b = 1 + (i * 7) % DeviceTags;
    // i % 5 rotates through five macro shapes, so consecutive tags alternate kinds; i = 7 takes
    // case 2, the system-time macro.
    switch (i % 5) {
    case 0:
        return QStringLiteral("return :ACTALARMCOUNT(Class%1) + :ACKEDALARMCOUNT(Class%1);")
            .arg(i % Classes);
    case 1:
        return QStringLiteral("return :CONNECTEDCHANNELS(plc1) * 100 + :UNCONNECTEDCHANNELS();");
    case 2:
        return QStringLiteral("return (:SYSTEMTIME() / 1000) % 86400;");
    case 3:
        return QStringLiteral("return ${%1} * 2 + ${%2};").arg(a).arg(b);
    default:
        return QStringLiteral("var v = ${%1};\nif (v > 50)\n  return 1;\nreturn 0;").arg(a);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, so the clamps keep at least 1 tag and at least 3
    // cycles; the defaults are 5000 tags and 30 cycles.
    const int tags = argc > 1 ? qMax(1, atoi(argv[1])) : 5000;
    const int cycles = argc > 2 ? qMax(3, atoi(argv[2])) : 30;

    QTemporaryDir tmp;
    // TMPDIR points at the temporary directory before the segments are created there, and it stays
    // set for the rest of the run.
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    SharedMemoryAccessor server;
    if (!server.createSegments(tmp.path())) {
        std::fprintf(stderr, "bench_serverinfo: cannot create the segments\n");
        return 1;
    }

    // The project: device tags of another driver, and the macro tags.
    QList<pEtiketDef_t> defs;
    for (int id = 1; id <= DeviceTags; ++id) {
        pEtiketDef_t t;
        t.tag_id = id;
        t.variabletype = Float32;
        defs.append(t);
    }
    DriverConfig config;
    config.channel.name = QStringLiteral("Info");
    config.channel.protocolType = 20;
    config.channel.frameTimeout = 200;
    for (int i = 0; i < tags; ++i) {
        pEtiketDef_t t;
        t.tag_id = FirstTagId + i;
        // Odd macro tags are Float64 and even ones are Int32, so both result types get converted.
        t.variabletype = i % 2 ? Float64 : Int32;
        defs.append(t);
        DriverPollItem item;
        // Every item gets its own group, numbered 1 up to tags.
        item.group = QString::number(i + 1);
        item.tagId = t.tag_id;
        item.macro = macroFor(i);
        config.items.append(item);
    }
    // The records of both the device tags and the macro tags must exist before any value is
    // delivered or any macro reads them.
    server.initTagRecords(defs);
    DriverLink device;
    device.attach();
    // Each device tag gets id * 0.25, for example tag 4 gets 1.0. This gives the ${id} references
    // in the macros a value to read.
    for (int id = 1; id <= DeviceTags; ++id)
        device.deliverValue(id, id * 0.25);

    // The server around it: 200 channels, 2000 alarm definitions in 20
    // classes, 300 active alarms.
    ChannelConnections connections;
    QList<pKanalDef_t> channels;
    QVector<TagLog> lct;
    for (int c = 0; c < 200; ++c) {
        pKanalDef_t k;
        k.kanal_id = c + 1;
        k.kanal_name = QStringLiteral("PLC%1").arg(c);
        channels.append(k);
        TagLog l;
        l.kanalId = k.kanal_id;
        // Channels with c divisible by 3 are marked not OK: 67 of the 200 (0, 3, ..., 198).
        l.channelOk = c % 3 ? 1 : 0;
        lct.append(l);
    }
    connections.onUpsertLctDataList(lct);
    QList<pAlarmItem_t> alarms;
    for (int a = 0; a < 2000; ++a) {
        pAlarmItem_t alarm;
        alarm.alarm_id = a;
        alarm.alarm_class = QStringLiteral("Class%1").arg(a % Classes);
        alarms.append(alarm);
    }
    QStandardItemModel active(0, 12);
    for (int r = 0; r < 300; ++r) {
        QList<QStandardItem *> row;
        for (int c = 0; c < 12; ++c)
            row.append(new QStandardItem);
        // Column 0 holds 2 for every fourth row (75 of 300 rows) and 1 for the rest; column 6
        // holds the alarm class name that the alarm-count macros ask for.
        row[0]->setData(r % 4 == 0 ? 2 : 1, Qt::DisplayRole);
        row[6]->setText(QStringLiteral("Class%1").arg(r % Classes));
        active.appendRow(row);
    }
    ServerStatusSource status(&connections);
    status.setChannels(channels);
    status.setAlarmDefinitions(alarms);
    status.setActiveAlarmModel(&active);
    // The driver is given the timing wrapper rather than the status source itself, so every status
    // it requests is measured.
    TimedSource source(&status);

    // The main thread's pulse: how late a 1 ms timer gets.
    QElapsedTimer pulseClock;
    qint64 lastPulse = -1;
    double worstGapMs = 0;
    QTimer pulse;
    pulse.setTimerType(Qt::PreciseTimer);
    pulse.setInterval(1);
    // Keeps the largest interval between two consecutive ticks. lastPulse starts at -1 so the
    // first tick, which has nothing before it, only sets the reference point.
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        const qint64 now = pulseClock.nsecsElapsed();
        if (lastPulse >= 0)
            worstGapMs = std::max(worstGapMs, (now - lastPulse) / 1e6);
        lastPulse = now;
    });

    ServerInfoDriver driver(config, &source);
    // A first-cycle delay of 0 makes polling begin as soon as the driver starts.
    driver.setFirstCycleDelay(0);
    std::vector<double> cycleMs;
    int failed = 0;
    ConsoleSink console;
    driver.setConsole(Console(&console));
    QObject::connect(&console, &ConsoleSink::reported,
        [](const QString &text, DebugType) { std::fprintf(stderr, "%s\n", qPrintable(text)); });
    QObject::connect(
        &driver, &ServerInfoDriver::cycleFinished, [&](int macros, int failedMacros, qint64 us) {
            // Cycles that report a macro count other than tags are ignored and not recorded.
            if (macros != tags)
                return;
            // The first cycle compiles every macro: reported apart.
            cycleMs.push_back(us / 1000.0);
            // failed keeps the largest count of failed macros in any single cycle, not a total.
            failed = std::max(failed, failedMacros);
            // Quitting only after cycles+1 recorded cycles leaves cycles of them once the first is
            // removed: with 30 cycles, 31 are recorded and 30 kept.
            if (int(cycleMs.size()) > cycles)
                app.quit();
        });
    QElapsedTimer wall;
    wall.start();
    pulseClock.start();
    pulse.start();
    driver.start();
    app.exec();
    // The driver is stopped only after the event loop has returned, so no cycleFinished handler
    // runs during the report.
    driver.stop();

    // The first recorded cycle is printed on its own line and taken out before the percentiles.
    const double first = cycleMs.front();
    cycleMs.erase(cycleMs.begin());
    const Percentiles cycle = percentiles(cycleMs);
    const Percentiles handover = percentiles(source.ms);
    std::printf("bench_serverinfo: %d macro tags in one channel, %zu cycles, %d failed macros\n",
        tags, cycleMs.size(), failed);
    std::printf("  first cycle (compiles every macro): %.1f ms\n", first);
    std::printf("  poll cycle, driver thread:   median %.1f ms, p99 %.1f ms, worst %.1f ms\n",
        cycle.median, cycle.p99, cycle.worst);
    std::printf("  status hand-over, main thread: median %.3f ms, worst %.3f ms\n", handover.median,
        handover.worst);
    std::printf("  main thread's longest pause between 1 ms timer ticks: %.1f ms (%.1f s run)\n",
        worstGapMs, wall.elapsed() / 1000.0);
    // The exit status is 1 if any recorded cycle had a failed macro.
    return failed == 0 ? 0 : 1;
}
