// Whether the MQTT export keeps up with a full project: 64,000 tags that all
// change every second, handed over as the update cycle does (one list per
// tick), published retained with QoS 1 to a real broker on loopback. Prints
// per second the values acknowledged by the broker, the largest queue seen
// and the values dropped, with the export thread's and the broker's CPU.
//   bench_mqttexport [seconds, default 10] [tags, default 64000] [--watch] [--window N]
//                    [--connections N]
// --watch adds a subscriber that takes every value, as a dashboard would;
// --connections and --window default to the export's own defaults.

#include "bench/mqtt/procstat.h"
#include "mqtt/mqttexport.h"
#include "tests/mqtt/mqtttestbroker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool watch = args.contains(QStringLiteral("--watch"));
    QStringList numbers = args.mid(1);
    numbers.removeAll(QStringLiteral("--watch"));
    const auto takeOption = [&numbers](const QString &name, int fallback) {
        const int at = numbers.indexOf(name);
        if (at < 0 || at + 1 >= numbers.size())
            return fallback;
        const int value = qMax(1, numbers.at(at + 1).toInt());
        numbers.erase(numbers.begin() + at, numbers.begin() + at + 2);
        return value;
    };
    const int window = takeOption(QStringLiteral("--window"), MqttExportConfig().window);
    const int connections = qMin(MqttExportConfig::MaxConnections,
        takeOption(QStringLiteral("--connections"), MqttExportConfig().connections));
    const int seconds = numbers.size() > 0 ? qMax(1, numbers.at(0).toInt()) : 10;
    const int tags = numbers.size() > 1 ? qBound(1, numbers.at(1).toInt(), 64000) : 64000;

    QTemporaryDir tmp;
    MqttTest::Broker broker;
    MqttTest::BrokerOptions options;
    options.quiet = true;
    if (!broker.start(tmp.path(), 0, options)) {
        std::fprintf(stderr, "mosquitto did not start\n");
        return 1;
    }
    std::unique_ptr<MqttTest::Peer> watcher;
    if (watch) {
        watcher.reset(new MqttTest::Peer(QStringLiteral("dashboard")));
        if (!watcher->connect(broker.port()) || !watcher->subscribe("bench/#", 0)) {
            std::fprintf(stderr, "the watcher cannot subscribe\n");
            return 1;
        }
    }

    QThread thread;
    auto *exporter = new MqttExport;
    exporter->moveToThread(&thread);
    thread.start();

    QHash<int, QString> names;
    for (int id = 0; id < tags; ++id)
        names.insert(id, QStringLiteral("area%1/tag%2").arg(id / 1000).arg(id));
    MqttExportConfig config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = broker.port();
    config.prefix = QStringLiteral("bench");
    config.window = window;
    config.connections = connections;
    QMetaObject::invokeMethod(exporter, [exporter, names, config] {
        exporter->setTagNames(names);
        exporter->start(config);
    });
    QElapsedTimer wait;
    wait.start();
    while (!exporter->isConnected() && wait.elapsed() < 20000)
        QThread::msleep(10);
    if (!exporter->isConnected()) {
        std::fprintf(stderr, "the export did not connect\n");
        return 1;
    }

    std::printf(
        "MQTT export, %d tags changing every second, %d s, QoS 1 retained, %d connections with "
        "%d in flight each%s\n",
        tags, seconds, connections, window, watch ? ", one subscriber taking everything" : "");
    std::printf("%6s %12s %12s %10s %10s %12s %12s %10s\n", "second", "handed over", "acknowledged",
        "max queue", "dropped", "export CPU %", "broker CPU %", "machine %");
    ProcStat::MachineTicks machine = ProcStat::machineTicks();
    // The export's threads are all of this process but the main one, which
    // only builds a tick a second.
    const QString exportStat = QStringLiteral("self");
    const QString brokerStat = QString::number(broker.processId());
    qint64 handed = 0;
    qint64 ackedBefore = exporter->acknowledgedCount();
    double exportCpu = ProcStat::cpuSeconds(exportStat);
    double brokerCpu = ProcStat::cpuSeconds(brokerStat);
    const double exportCpuStart = exportCpu;
    const double brokerCpuStart = brokerCpu;
    const qint64 ackedStart = ackedBefore;
    bool keptUp = true;
    QElapsedTimer clock;
    clock.start();
    for (int s = 0; s < seconds; ++s) {
        // One tick: every tag changed, as UpdateView::upsertLctDataList hands it over.
        QVector<TagLog> tick(tags);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (int id = 0; id < tags; ++id) {
            TagLog &t = tick[id];
            t.tagId = id;
            t.value = s * 1000.0 + id * 0.25;
            t.logtime = now / 1000 * 1000;
            t.channelOk = 1;
        }
        QMetaObject::invokeMethod(exporter, [exporter, tick] { exporter->publishChanges(tick); });
        handed += tags;
        qint64 maxQueue = 0;
        while (clock.elapsed() < (s + 1) * 1000) {
            maxQueue = qMax(maxQueue, exporter->waitingCount());
            QThread::msleep(5);
        }
        const qint64 acked = exporter->acknowledgedCount();
        const double e = ProcStat::cpuSeconds(exportStat);
        const double b = ProcStat::cpuSeconds(brokerStat);
        const ProcStat::MachineTicks m = ProcStat::machineTicks();
        std::printf("%6d %12d %12lld %10lld %10lld %12.1f %12.1f %10.0f\n", s + 1, tags,
            static_cast<long long>(acked - ackedBefore), static_cast<long long>(maxQueue),
            static_cast<long long>(exporter->droppedCount()), (e - exportCpu) * 100.0,
            (b - brokerCpu) * 100.0, ProcStat::machineBusyPercent(machine, m));
        machine = m;
        std::fflush(stdout);
        ackedBefore = acked;
        exportCpu = e;
        brokerCpu = b;
    }
    // Whatever is left must go within a second of the last tick.
    QElapsedTimer drain;
    drain.start();
    while (exporter->waitingCount() > 0 && drain.elapsed() < 10000)
        QThread::msleep(5);
    const qint64 lastMs = drain.elapsed();
    keptUp = exporter->droppedCount() == 0 && exporter->acknowledgedCount() >= handed
        && lastMs <= 1000;
    std::printf("handed over %lld, acknowledged %lld, dropped %lld, rest sent %lld ms after the "
                "last second: %s\n",
        static_cast<long long>(handed), static_cast<long long>(exporter->acknowledgedCount()),
        static_cast<long long>(exporter->droppedCount()), static_cast<long long>(lastMs),
        keptUp ? "kept up" : "did NOT keep up");
    // CPU time per value: what the two cores can carry when nobody else runs.
    const double values = double(qMax<qint64>(1, exporter->acknowledgedCount() - ackedStart));
    const double exportUs = (ProcStat::cpuSeconds(exportStat) - exportCpuStart) * 1e6 / values;
    const double brokerUs = (ProcStat::cpuSeconds(brokerStat) - brokerCpuStart) * 1e6 / values;
    std::printf("CPU per value: export %.1f us, broker %.1f us (one core carries %.0f "
                "values/s of the export)\n",
        exportUs, brokerUs, exportUs > 0 ? 1e6 / exportUs : 0.0);
    if (watcher)
        std::printf("the subscriber received %d values\n", watcher->messages().size());
    QMetaObject::invokeMethod(
        exporter, [exporter] { exporter->stop(); }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    delete exporter;
    return keptUp ? 0 : 2;
}
