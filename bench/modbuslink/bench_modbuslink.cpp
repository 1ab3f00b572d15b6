// Tag values per second that the Modbus poller brings from a device into the
// tag segment: 2000 holding-register tags polled as fast as the device
// answers, with neighbouring registers joined into one request and, for
// comparison, one request per tag. The device is zd-modbus-sim on loopback.
//   bench_modbuslink [seconds per run, default 3]

#include "drivers/modbuslink/modbuspoller.h"
#include "live/shm/sharedmemoryaccessor.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int TagCount = 2000;

// Sums the counters of tag records 0 to 1999, skipping any record that cannot be read. The
// difference of two sums counts the counter increments made between them.
qint64 counterSum(SharedMemoryAccessor &server)
{
    qint64 sum = 0;
    pEtiketItem_t item;
    for (int id = 0; id < TagCount; ++id) {
        if (server.readTagRecord(id, &item))
            sum += item.counter;
    }
    return sum;
}

double run(SharedMemoryAccessor &server, int port, int maxSpan, int seconds)
{
    QVector<ModbusTag> tags;
    for (int id = 0; id < TagCount; ++id) {
        ModbusTag t;
        t.tagId = id;
        t.address.area = ModbusArea::HoldingRegister;
        // Offset equal to id puts the 2000 tags on consecutive registers, which is what lets
        // neighbouring tags be joined into one request.
        t.address.offset = id;
        t.type = Int16;
        t.pollMs = 10;
        tags << t;
    }
    ModbusDevice device;
    device.port = port;
    DriverLink link;
    link.attach();
    QThread thread;
    // The poller has no parent so it can be moved to the thread; it is deleted through deleteLater
    // when the thread finishes.
    auto *poller = new ModbusPoller(device, tags, &link);
    // A span of 125 lets one request cover up to 125 registers, so 2000 tags need at least 16
    // requests. A span of 1 needs 2000 requests per round.
    poller->setMaxSpan(maxSpan, maxSpan);
    poller->moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, poller, &ModbusPoller::start);
    QObject::connect(&thread, &QThread::finished, poller, &QObject::deleteLater);
    thread.start();

    // Measure after the first second, once connected and settled.
    QThread::sleep(1);
    // The first second is left out so connecting and settling do not count.
    const qint64 before = counterSum(server);
    QElapsedTimer t;
    t.start();
    QThread::sleep(ulong(seconds));
    const qint64 delivered = counterSum(server) - before;
    // The rate is in values per second: for example, 600000 increments over 3000 ms gives 200000
    // values/s.
    const double rate = delivered * 1000.0 / double(t.elapsed());
    // The blocking queued call runs stop in the poller's own thread and waits for it to finish
    // before the thread is told to quit.
    QMetaObject::invokeMethod(poller, &ModbusPoller::stop, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    return rate;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? qMax(1, atoi(argv[1])) : 3;
    QTemporaryDir tmp;
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    SharedMemoryAccessor server;
    server.createSegments(tmp.path());
    QList<pEtiketDef_t> defs;
    for (int id = 0; id < TagCount; ++id) {
        pEtiketDef_t d;
        d.tag_id = id;
        d.variabletype = Int16;
        defs << d;
    }
    server.initTagRecords(defs);

    QProcess sim;
    sim.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zd-modbus-sim"),
        {"--port", "0", "--static", "--size", QString::number(TagCount)});
    QByteArray out;
    const QRegularExpression listening(QStringLiteral("port (\\d+)"));
    // Output is read until a "port N" line appears, or until 10 s pass without new output.
    while (!listening.match(QString::fromLatin1(out)).hasMatch() && sim.waitForReadyRead(10000))
        out += sim.readAll();
    const int port = listening.match(QString::fromLatin1(out)).captured(1).toInt();
    // If no port line was matched, the empty capture converts to 0 and the benchmark gives up.
    if (port <= 0) {
        std::fprintf(stderr, "zd-modbus-sim did not start\n");
        return 1;
    }
    // The two runs share the segment one after the other; each measures only the counter
    // difference within its own window, so counts left from the first run do not matter.
    const double joined = run(server, port, 125, seconds);
    const double single = run(server, port, 1, seconds);
    std::printf("%d Int16 tags, polled every 10 ms from zd-modbus-sim on loopback:\n", TagCount);
    std::printf("  joined requests (up to 125 registers): %10.0f values/s\n", joined);
    std::printf("  one request per tag:                   %10.0f values/s\n", single);
    sim.terminate();
    sim.waitForFinished(10000);
    server.detachSegments();
    return 0;
}
