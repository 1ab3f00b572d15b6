// Messages per second that reach the tag segment through a real broker and
// the real MqttLink program: 10,000 tags on 10,000 topics, published by a
// libmosquitto client in this program at a rising rate. A rate passes when
// every message sent was delivered to the tag segment (the sum of the tag
// counters grew by exactly the number sent) within one second after the
// last was sent. Prints the driver's CPU and memory for every rate.
//   bench_mqttlink [seconds per rate, default 5] [publish QoS, default 1]
//                  [broker max_inflight_messages, default mosquitto's 20]

#include "bench/mqtt/procstat.h"
#include "drivers/manager/channelini.h"
#include "live/shm/sharedmemoryaccessor.h"
#include "tests/mqtt/mqtttestbroker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Each tag id from 0 to TagCount - 1 gets its own topic through topic(id), and the publish loop
// cycles through all of them in turn.
constexpr int TagCount = 10000;

// Reads the records of all given ids in one call and adds each counter as an unsigned 32-bit
// value. Callers only compare two sums, so the result is the number of updates between two calls.
// It returns -1 when readTagRecords reports failure.
qint64 counterSum(SharedMemoryAccessor &server, const QVector<qint32> &ids)
{
    QVector<pEtiketItem_t> items(ids.size());
    QVector<char> read(ids.size());
    if (!server.readTagRecords(
            ids.constData(), ids.size(), items.data(), reinterpret_cast<bool *>(read.data())))
        return -1;
    qint64 sum = 0;
    for (const pEtiketItem_t &item : qAsConst(items))
        sum += quint32(item.counter);
    return sum;
}

// For example, id 42 gives "bench/t42". main stores the same string as each tag's variableaddress,
// which is how a topic is tied to its tag.
QByteArray topic(int id)
{
    return "bench/t" + QByteArray::number(id);
}

// Writes MQTT's remaining-length field: 7 bits per byte, lowest group first, with the high bit set
// while more bytes follow. For example, 321 gives 321 % 128 = 65, which becomes 0xC1 because 321 /
// 128 = 2 remains, and then 0x02. Any value up to 127 takes one byte.
void appendLength(QByteArray &out, int length)
{
    do {
        char byte = char(length % 128);
        length /= 128;
        if (length > 0)
            byte = char(byte | 0x80);
        out += byte;
    } while (length > 0);
}

// Writes a two-byte big-endian length and then the bytes. For example, "MQTT" becomes 00 04 'M'
// 'Q' 'T' 'T'. Only lengths up to 65535 fit the prefix.
void appendString(QByteArray &out, const QByteArray &text)
{
    out += char(text.size() >> 8);
    out += char(text.size() & 0xff);
    out += text;
}

// The device side written by hand on a plain socket: MQTT 3.1.1 packets
// built in a buffer and sent by the slice, so that the sender is not what
// limits the rate. The broker's acknowledgements are read and dropped.
class RawPublisher {
public:
    ~RawPublisher()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Opens a new loopback TCP connection, sends CONNECT and waits for the CONNACK. It returns
    // false on a failed connect, a short send, no answer in time or a nonzero return code. Any
    // earlier socket is closed first, so the retry loop in main can call this again.
    bool connect(int port)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(quint16(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            return false;
        // This is the CONNECT variable header: protocol name, level, flags, and the keep-alive as
        // the two bytes 0 and 60, meaning 60 seconds. The client id follows as the payload.
        QByteArray body;
        appendString(body, "MQTT");
        body += char(4); // 3.1.1
        body += char(0x02); // clean session
        body += char(0);
        body += char(60); // keep-alive
        appendString(body, "bench-raw-device");
        // 0x10 is the CONNECT packet type. The remaining length of the body comes right after it.
        QByteArray packet(1, char(0x10));
        appendLength(packet, body.size());
        packet += body;
        // Not through sendAll(), which would read the CONNACK away.
        if (::send(m_fd, packet.constData(), size_t(packet.size()), MSG_NOSIGNAL) != packet.size())
            return false;
        // No answer within 5 s is no answer.
        const timeval fiveSeconds = {5, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &fiveSeconds, sizeof fiveSeconds);
        // A CONNACK is 4 bytes: 0x20, a remaining length of 2, the session flags and the return
        // code. Only code 0 means accepted. MSG_WAITALL waits for all four bytes or for the 5 s
        // timeout.
        char connack[4];
        return ::recv(m_fd, connack, 4, MSG_WAITALL) == 4 && connack[0] == 0x20 && connack[3] == 0;
    }

    // Appends one PUBLISH to the buffer without sending it. For example, topic "bench/t7" (8
    // bytes), payload "0" and QoS 1 give a remaining length of 2 + 8 + 2 + 1 = 13. The first byte
    // is 0x32 for QoS 1 or 0x30 for QoS 0.
    void add(const QByteArray &topic, const QByteArray &payload, int qos)
    {
        const int length = 2 + topic.size() + (qos > 0 ? 2 : 0) + payload.size();
        m_buffer += char(qos > 0 ? 0x32 : 0x30);
        appendLength(m_buffer, length);
        appendString(m_buffer, topic);
        if (qos > 0) {
            // Packet ids run 1 to 65535 and never 0. After 65535 comes 65535 % 65535 + 1 = 1.
            m_id = m_id % 65535 + 1;
            m_buffer += char(m_id >> 8);
            m_buffer += char(m_id & 0xff);
        }
        m_buffer += payload;
    }

    // The buffer is emptied even when sending fails, so the packets of a failed flush are dropped.
    bool flush()
    {
        const bool ok = sendAll(m_buffer);
        m_buffer.clear();
        return ok;
    }

private:
    // Sends without blocking. Before each try it reads away what the broker sent, so the
    // acknowledgements do not pile up in the receive buffer, and it waits up to 100 ms for the
    // socket to become writable. EAGAIN or EWOULDBLOCK means try again; any other error returns
    // false.
    bool sendAll(const QByteArray &bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            drain();
            pollfd p = {m_fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            const ssize_t n = ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done),
                MSG_DONTWAIT | MSG_NOSIGNAL);
            // When n is 0 or the socket would block, done stays the same and the loop tries again
            // after the next poll.
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return false;
            if (n > 0)
                done += n;
        }
        drain();
        return true;
    }

    // Reads and discards until nothing is left, without blocking.
    void drain()
    {
        char sink[65536];
        while (::recv(m_fd, sink, sizeof sink, MSG_DONTWAIT) > 0) { }
    }

    // -1 means no socket is open.
    int m_fd = -1;
    // The last packet id used. Starting at 0 makes the first id 1.
    int m_id = 0;
    // Holds the packets added since the last flush.
    QByteArray m_buffer;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // A non-numeric argument reads as 0. That gives 1 second, QoS 0 or an inflight limit of 0,
    // because seconds is held at 1 or more, QoS is bounded to 0..1 and inflight to 0 or more.
    const int seconds = argc > 1 ? qMax(1, atoi(argv[1])) : 5;
    const int qos = argc > 2 ? qBound(0, atoi(argv[2]), 1) : 1;
    const int inflight = argc > 3 ? qMax(0, atoi(argv[3])) : 20;
    QTemporaryDir tmp;
    // Processes started later, such as the driver through QProcess, inherit this TMPDIR.
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    const QDir dir(tmp.path());
    // project/tmp holds the channel ini written below.
    dir.mkpath(QStringLiteral("project/tmp"));

    SharedMemoryAccessor server;
    if (!server.createSegments(dir.filePath(QStringLiteral("project")))) {
        std::fprintf(stderr, "no shared memory\n");
        return 1;
    }
    QList<pEtiketDef_t> defs;
    QVector<qint32> ids;
    const QString ini = dir.filePath(QStringLiteral("project/tmp/Bench.ini"));
    // There is one Float64 tag per topic, all on channel "Bench". ids lists 0..9999 in order for
    // counterSum.
    for (int id = 0; id < TagCount; ++id) {
        pEtiketDef_t def;
        def.tag_id = id;
        def.KanalName = QStringLiteral("Bench");
        def.variableaddress = QString::fromLatin1(topic(id));
        def.variabletype = Float64;
        defs << def;
        ids << id;
    }
    server.initTagRecords(defs);

    // The broker keeps every message for a slow subscriber instead of
    // dropping beyond 1000, so that a loss is the driver's, not the broker's.
    MqttTest::Broker broker;
    dir.mkpath(QStringLiteral("broker"));
    MqttTest::BrokerOptions options;
    options.quiet = !qEnvironmentVariableIsSet("ZD_BENCH_BROKER_LOG");
    // The broker's inflight limit comes from the third argument.
    options.extraConfig = "max_inflight_messages " + QByteArray::number(inflight) + '\n';
    if (!broker.start(dir.filePath(QStringLiteral("broker")), 0, options)) {
        std::fprintf(stderr, "mosquitto did not start\n");
        return 1;
    }
    // The channel ini as the driver manager writes it.
    pKanalDef_t channel;
    channel.kanal_id = 1;
    channel.kanal_name = QStringLiteral("Bench");
    channel.protocoltype_id = 19;
    channel.serverip = QStringLiteral("127.0.0.1");
    channel.serverport = broker.port();
    // These point into the elements of defs, so defs must stay unchanged while render uses them.
    QVector<const pEtiketDef_t *> pointers;
    for (const pEtiketDef_t &def : qAsConst(defs))
        pointers << &def;
    if (!ChannelIni::write(ini, ChannelIni::render(channel, pointers))) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(ini));
        return 1;
    }

    // Times everything from the driver's launch. It is used both for the publisher's connection
    // time and for the readiness time.
    QElapsedTimer sinceStart;
    sinceStart.start();
    QProcess driver;
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(QStringLiteral(ZD_BIN_DIR "/MqttLink"), {ini, QStringLiteral("1")});
    if (!driver.waitForStarted(20000)) {
        std::fprintf(stderr, "MqttLink did not start\n");
        return 1;
    }
    // The driver's pid, used for the /proc readings of CPU and memory.
    const qint64 pid = driver.processId();

    RawPublisher device;
    bool connected = false;
    // Up to 20 tries, 200 ms apart, on top of the up-to-5 s wait inside each failed connect.
    for (int attempt = 0; attempt < 20 && !connected; ++attempt) {
        connected = device.connect(broker.port());
        if (!connected)
            QThread::msleep(200);
    }
    std::printf(
        "publisher connected after %lld ms\n", static_cast<long long>(sinceStart.elapsed()));
    if (qEnvironmentVariableIsSet("ZD_BENCH_BROKER_LOG"))
        std::printf("%s\n", broker.log().constData());
    if (!connected) {
        std::fprintf(stderr, "cannot connect to the broker:\n%s\n", broker.log().constData());
        return 1;
    }
    // Subscribed once a probe value arrives on the last topic.
    const qint64 start = counterSum(server, ids);
    QElapsedTimer wait;
    wait.start();
    // Publishes "0" to the last topic every 100 ms until the counter sum moves, for at most 30 s.
    // After 30 s the run goes on even if nothing arrived.
    while (counterSum(server, ids) == start && wait.elapsed() < 30000) {
        device.add(topic(TagCount - 1), "0", qos);
        device.flush();
        QThread::msleep(100);
    }
    const qint64 readyMs = sinceStart.elapsed();
    // Gives any probe messages still on their way 500 ms to arrive before the first rate reads its
    // baseline. Each rate also takes its own before-sum.
    QThread::msleep(500);

    std::printf("MqttLink, %d tags, publisher QoS %d, %d s per rate; driver subscribes with QoS 1; "
                "broker max_inflight_messages %d\n",
        TagCount, qos, seconds, inflight);
    std::printf("driver started, connected and subscribed to %d topics within %lld ms\n", TagCount,
        static_cast<long long>(readyMs));
    std::printf("%8s %9s %9s %7s %11s %9s %8s %11s %10s %9s\n", "rate/s", "sent", "delivered",
        "lag ms", "driver CPU%", "us/value", "RSS MiB", "broker CPU%", "machine %", "result");
    const QString brokerStat = QString::number(broker.processId());
    // The last rate that passed, or 0 if the first one fails.
    int best = 0;
    // Rates rise, and the loop stops at the first rate that fails.
    for (int rate :
        {5000, 10000, 20000, 30000, 40000, 50000, 60000, 70000, 80000, 100000, 120000, 150000}) {
        const qint64 before = counterSum(server, ids);
        const double cpuBefore = ProcStat::cpuSeconds(QString::number(pid));
        const double brokerBefore = ProcStat::cpuSeconds(brokerStat);
        const ProcStat::MachineTicks machineBefore = ProcStat::machineTicks();
        QElapsedTimer clock;
        clock.start();
        // For example, 20000/s for 5 s makes 100000 messages.
        const qint64 total = qint64(rate) * seconds;
        qint64 sent = 0;
        int next = 0;
        // Paced in 5 ms slices.
        while (sent < total) {
            // Counts the messages due by 5 ms from now, capped at total. For example, at 20000/s
            // with 100 ms elapsed, due = 20000 * 105 / 1000 = 2100, so the sender keeps one slice
            // ahead of the clock.
            const qint64 due = qMin(total, qint64(rate) * (clock.elapsed() + 5) / 1000);
            for (; sent < due; ++sent) {
                // The values vary: sent 6 gives "1.5". Topics go round-robin, so at 20000/s each
                // of the 10000 topics gets 2 messages per second.
                const QByteArray payload = QByteArray::number(double(sent % 100000) / 4.0);
                device.add(topic(next), payload, qos);
                next = (next + 1) % TagCount;
            }
            device.flush();
            QThread::usleep(2000);
        }
        const qint64 sendMs = clock.elapsed();
        qint64 delivered = 0;
        qint64 lagMs = -1;
        QElapsedTimer drain;
        drain.start();
        // Polls every 5 ms for up to 10 s. If the total is never reached, lagMs stays -1 and
        // delivered keeps the last count.
        while (drain.elapsed() < 10000) {
            delivered = counterSum(server, ids) - before;
            if (delivered >= total) {
                lagMs = clock.elapsed() - sendMs;
                break;
            }
            QThread::msleep(5);
        }
        // Wall time covers both sending and waiting, so the CPU percentages are taken over the
        // whole rate.
        const double wall = double(clock.elapsed()) / 1000.0;
        const double cpu = (ProcStat::cpuSeconds(QString::number(pid)) - cpuBefore) * 100.0 / wall;
        const double brokerCpu = (ProcStat::cpuSeconds(brokerStat) - brokerBefore) * 100.0 / wall;
        // The rate actually sent. For example, 100000 messages in 5200 ms gives about 19231/s,
        // which passes the 95% mark of 19000 for a rate of 20000.
        const double achieved = double(total) * 1000.0 / double(qMax<qint64>(1, sendMs));
        // Delivery must match exactly. A count above total also fails, and it is printed as "late"
        // because delivered < total is then false.
        const bool pass
            = delivered == total && lagMs >= 0 && lagMs <= 1000 && achieved >= rate * 0.95;
        const double machine
            = ProcStat::machineBusyPercent(machineBefore, ProcStat::machineTicks());
        // CPU microseconds of the driver per delivered value, read afresh from /proc.
        const double driverUs = delivered > 0
            ? (ProcStat::cpuSeconds(QString::number(pid)) - cpuBefore) * 1e6 / double(delivered)
            : 0.0;
        // A failure is labelled by the first cause that holds: the sender fell short of the rate,
        // messages were lost, or they arrived after the 1 s limit.
        std::printf("%8d %9lld %9lld %7lld %11.1f %9.2f %8.1f %11.1f %10.0f %9s\n", rate,
            static_cast<long long>(total), static_cast<long long>(delivered),
            static_cast<long long>(lagMs), cpu, driverUs, ProcStat::memoryMiB(pid, "VmRSS"),
            brokerCpu, machine,
            pass                         ? "ok"
                : achieved < rate * 0.95 ? "sender"
                : delivered < total      ? "LOST"
                                         : "late");
        std::fflush(stdout);
        if (!pass)
            break;
        best = rate;
        // A 500 ms pause separates one rate from the next.
        QThread::msleep(500);
    }
    std::printf("highest rate with every value in the tag segment: %d messages/s; driver peak RSS "
                "%.1f MiB\n",
        best, ProcStat::memoryMiB(pid, "VmHWM"));
    // The driver gets up to 10 s to exit after terminate.
    driver.terminate();
    driver.waitForFinished(10000);
    return 0;
}
