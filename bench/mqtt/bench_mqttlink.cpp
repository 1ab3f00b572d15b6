// Messages per second that reach the tag segment through a real broker and
// the real MqttLink program: 10,000 tags on 10,000 topics, published by a
// libmosquitto client in this program at a rising rate. A rate passes when
// every message sent was delivered to the tag segment (the sum of the tag
// counters grew by exactly the number sent) within one second after the
// last was sent. Prints the driver's CPU and memory for every rate.
//   bench_mqttlink [seconds per rate, default 5] [publish QoS, default 1]

#include "bench/mqtt/procstat.h"
#include "live/shm/sharedmemoryaccessor.h"
#include "tests/mqtt/mqtttestbroker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

constexpr int TagCount = 10000;

qint64 counterSum(SharedMemoryAccessor &server, const QVector<qint32> &ids)
{
    QVector<pEtiketItem_t> items(ids.size());
    QVector<char> read(ids.size());
    if (!server.readTagRecords(ids.constData(), ids.size(), items.data(),
            reinterpret_cast<bool *>(read.data())))
        return -1;
    qint64 sum = 0;
    for (const pEtiketItem_t &item : qAsConst(items))
        sum += quint32(item.counter);
    return sum;
}

QByteArray topic(int id)
{
    return "bench/t" + QByteArray::number(id);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? qMax(1, atoi(argv[1])) : 5;
    const int qos = argc > 2 ? qBound(0, atoi(argv[2]), 1) : 1;
    QTemporaryDir tmp;
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    const QDir dir(tmp.path());
    dir.mkpath(QStringLiteral("project/tmp"));

    SharedMemoryAccessor server;
    if (!server.createSegments(dir.filePath(QStringLiteral("project")))) {
        std::fprintf(stderr, "no shared memory\n");
        return 1;
    }
    QList<pEtiketDef_t> defs;
    QVector<qint32> ids;
    const QString ini = dir.filePath(QStringLiteral("project/tmp/Bench.ini"));
    {
        QSettings s(ini, QSettings::IniFormat);
        s.setValue(QStringLiteral("Kanal/Name"), QStringLiteral("Bench"));
        s.setValue(QStringLiteral("Kanal/ProtokolType"), 19);
        s.setValue(QStringLiteral("Kanal/ServerIP"), QStringLiteral("127.0.0.1"));
        s.beginGroup(QStringLiteral("PollItem"));
        for (int id = 0; id < TagCount; ++id) {
            s.beginGroup(QString::number(id + 1));
            s.setValue(QStringLiteral("EtiketId"), id);
            s.setValue(QStringLiteral("VariableAddress"), QString::fromLatin1(topic(id)));
            s.setValue(QStringLiteral("VariableType"), uint(Float64));
            s.endGroup();
            pEtiketDef_t def;
            def.tag_id = id;
            def.variabletype = Float64;
            defs << def;
            ids << id;
        }
        s.endGroup();
    }
    server.initTagRecords(defs);

    // The broker keeps every message for a slow subscriber instead of
    // dropping beyond 1000, so that a loss is the driver's, not the broker's.
    MqttTest::Broker broker;
    dir.mkpath(QStringLiteral("broker"));
    if (!broker.start(dir.filePath(QStringLiteral("broker")))) {
        std::fprintf(stderr, "mosquitto did not start\n");
        return 1;
    }
    {
        QSettings s(ini, QSettings::IniFormat);
        s.setValue(QStringLiteral("Kanal/ServerPORT"), broker.port());
    }

    QProcess driver;
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(QStringLiteral(ZD_BIN_DIR "/MqttLink"), {ini, QStringLiteral("1")});
    if (!driver.waitForStarted(20000)) {
        std::fprintf(stderr, "MqttLink did not start\n");
        return 1;
    }
    const qint64 pid = driver.processId();

    MqttTest::Peer device(QStringLiteral("bench-device"));
    if (!device.connect(broker.port())) {
        std::fprintf(stderr, "cannot connect to the broker\n");
        return 1;
    }
    // Subscribed once a probe value arrives on the last topic.
    const qint64 start = counterSum(server, ids);
    QElapsedTimer wait;
    wait.start();
    while (counterSum(server, ids) == start && wait.elapsed() < 30000) {
        device.publish(topic(TagCount - 1), "0", false, qos);
        QThread::msleep(100);
    }
    QThread::msleep(500);

    std::printf("MqttLink, %d tags, publisher QoS %d, %d s per rate; driver subscribes with QoS 1\n",
        TagCount, qos, seconds);
    std::printf("%10s %10s %10s %8s %9s %10s %9s\n", "rate/s", "sent", "delivered", "lag ms",
        "CPU %", "RSS MiB", "result");
    int best = 0;
    for (int rate : {5000, 10000, 20000, 30000, 40000, 50000, 60000, 70000, 80000, 100000, 120000,
             150000}) {
        const qint64 before = counterSum(server, ids);
        const double cpuBefore = ProcStat::cpuSeconds(QString::number(pid));
        QElapsedTimer clock;
        clock.start();
        const qint64 total = qint64(rate) * seconds;
        qint64 sent = 0;
        int next = 0;
        // Paced in 5 ms slices.
        while (sent < total) {
            const qint64 due = qMin(total, qint64(rate) * (clock.elapsed() + 5) / 1000);
            for (; sent < due; ++sent) {
                const QByteArray payload = QByteArray::number(double(sent % 100000) / 4.0);
                // Publishes queue in libmosquitto's thread; no wait for each.
                device.send(topic(next), payload, qos);
                next = (next + 1) % TagCount;
            }
            QThread::usleep(2000);
        }
        const qint64 sendMs = clock.elapsed();
        qint64 delivered = 0;
        qint64 lagMs = -1;
        QElapsedTimer drain;
        drain.start();
        while (drain.elapsed() < 10000) {
            delivered = counterSum(server, ids) - before;
            if (delivered >= total) {
                lagMs = clock.elapsed() - sendMs;
                break;
            }
            QThread::msleep(5);
        }
        const double cpu = (ProcStat::cpuSeconds(QString::number(pid)) - cpuBefore) * 100.0
            / (double(clock.elapsed()) / 1000.0);
        const double achieved = double(total) * 1000.0 / double(qMax<qint64>(1, sendMs));
        const bool pass = delivered == total && lagMs >= 0 && lagMs <= 1000
            && achieved >= rate * 0.95;
        std::printf("%10d %10lld %10lld %8lld %9.1f %10.1f %9s\n", rate,
            static_cast<long long>(total), static_cast<long long>(delivered),
            static_cast<long long>(lagMs), cpu, ProcStat::memoryMiB(pid, "VmRSS"),
            pass ? "ok" : (achieved < rate * 0.95 ? "sender" : "LOST/LATE"));
        std::fflush(stdout);
        if (!pass)
            break;
        best = rate;
        QThread::msleep(500);
    }
    std::printf("highest rate with every value in the tag segment: %d messages/s; driver peak RSS "
                "%.1f MiB\n",
        best, ProcStat::memoryMiB(pid, "VmHWM"));
    driver.terminate();
    driver.waitForFinished(10000);
    return 0;
}
