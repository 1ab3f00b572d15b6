#include "drivers/modbuslink/modbusaddress.h"
#include "live/shm/sharedmemoryaccessor.h"
#include "live/shm/valuecodec.h"
#include "modbusreadback.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <modbus.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// End to end: the test plays the server (creates the segments, writes the
// channel ini, starts build/bin/ModbusLink with the server's command line)
// against a real Modbus TCP device on loopback, and checks the device's
// registers with its own libmodbus client.

namespace {

struct TagSpec {
    int id;
    const char *address;
    int type;
    int unit = 1;
};

// A port the kernel just handed out, for servers that cannot report theirs.
int freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr *>(&addr), len) == 0
        && ::getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (s >= 0)
        ::close(s);
    return port;
}

QString raw(int word)
{
    return QStringLiteral("UInt16:") + QString::number(word);
}

} // namespace

class tst_ModbusLink : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void addresses_data();
    void addresses();
    void startupErrors_data();
    void startupErrors();
    void valuesArriveByType();
    void writesReachTheDevice();
    void commFailAndReconnect();
    void silentDevice();
    void killedDriverLeavesNoLock();
    void independentDevice();

private:
    QProcess *startProcess(const QString &program, const QStringList &args);
    int startSimulator(const QStringList &args, int port = 0);
    void startDriver(int port, const QList<TagSpec> &tags, uint responseTimeoutMs = 3000);
    pEtiketItem_t record(int tagId);
    QVariant value(int tagId);
    // Every tag delivered twice: the first poll of all of them is complete.
    bool pollCompleted(const QList<int> &tagIds);
    static void stop(QProcess *p);

    QTemporaryDir m_tmp;
    std::unique_ptr<SharedMemoryAccessor> m_server;
    QProcess *m_sim = nullptr;
    QProcess *m_driver = nullptr;
    QList<pEtiketDef_t> m_defs;
    QList<QProcess *> m_processes;
    QHash<QProcess *, QByteArray> m_output;
};

void tst_ModbusLink::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    // The driver inherits TMPDIR and so finds this test's segments only.
    qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
    QVERIFY(QFileInfo(QStringLiteral(ZD_BIN_DIR "/ModbusLink")).isExecutable());
    QVERIFY(QFileInfo(QStringLiteral(ZD_BIN_DIR "/zd-modbus-sim")).isExecutable());
    m_server.reset(new SharedMemoryAccessor);
    QVERIFY(m_server->createSegments(m_tmp.path()));
}

void tst_ModbusLink::cleanup()
{
    // Driver first, so the device's end is not reported as a failure.
    stop(m_driver);
    for (QProcess *p : qAsConst(m_processes)) {
        stop(p);
        if (QTest::currentTestFailed() || qEnvironmentVariableIsSet("ZD_SHOW_OUTPUT"))
            qWarning().noquote() << p->program() << "printed:\n" << m_output.value(p);
    }
    qDeleteAll(m_processes);
    m_processes.clear();
    m_output.clear();
    m_sim = m_driver = nullptr;
}

void tst_ModbusLink::stop(QProcess *p)
{
    if (!p || p->state() == QProcess::NotRunning)
        return;
    p->terminate();
    if (!p->waitForFinished(15000)) {
        p->kill();
        p->waitForFinished(15000);
    }
}

QProcess *tst_ModbusLink::startProcess(const QString &program, const QStringList &args)
{
    auto *p = new QProcess;
    p->setProcessChannelMode(QProcess::MergedChannels);
    connect(p, &QProcess::readyRead, this, [this, p] { m_output[p] += p->readAll(); });
    m_processes << p;
    p->start(program, args);
    return p;
}

int tst_ModbusLink::startSimulator(const QStringList &args, int port)
{
    m_sim = startProcess(QStringLiteral(ZD_BIN_DIR "/zd-modbus-sim"),
        QStringList {"--port", QString::number(port), "--size", "1000"} + args);
    const QRegularExpression listening(QStringLiteral("listening on \\S+ port (\\d+)"));
    [[maybe_unused]] const bool ready = QTest::qWaitFor(
        [&] {
            return listening.match(QString::fromLocal8Bit(m_output.value(m_sim))).hasMatch()
                || m_sim->state() == QProcess::NotRunning;
        },
        20000);
    const auto match = listening.match(QString::fromLocal8Bit(m_output.value(m_sim)));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

void tst_ModbusLink::startDriver(int port, const QList<TagSpec> &tags, uint responseTimeoutMs)
{
    // The channel ini as the driver manager writes it.
    const QString ini = QDir(m_tmp.path()).filePath(QStringLiteral("PLC 1.ini"));
    QFile::remove(ini);
    QList<pEtiketDef_t> defs;
    {
        QSettings s(ini, QSettings::IniFormat);
        s.beginGroup(QStringLiteral("Kanal"));
        s.setValue(QStringLiteral("Name"), QStringLiteral("PLC 1"));
        s.setValue(QStringLiteral("ConnectionTimeout"), 3000u);
        s.setValue(QStringLiteral("ResponseTimeout"), responseTimeoutMs);
        s.setValue(QStringLiteral("ServerIP"), QStringLiteral("127.0.0.1"));
        s.setValue(QStringLiteral("ServerPORT"), uint(port));
        s.setValue(QStringLiteral("ProtokolType"), 0);
        s.setValue(QStringLiteral("GroupID"), -1);
        s.endGroup();
        s.beginGroup(QStringLiteral("PollItem"));
        int n = 0;
        for (const TagSpec &t : tags) {
            s.beginGroup(QString::number(++n));
            s.setValue(QStringLiteral("EtiketId"), t.id);
            s.setValue(QStringLiteral("PollFrequency"), 100);
            s.setValue(QStringLiteral("Equipment"), QString());
            s.setValue(QStringLiteral("DeviceAddress"), QString::number(t.unit));
            s.setValue(QStringLiteral("VariableAddress"), QString::fromLatin1(t.address));
            s.setValue(QStringLiteral("VariableSize"), ValueCodec::byteCount(t.type));
            s.setValue(QStringLiteral("VariableType"), uint(t.type));
            s.setValue(QStringLiteral("KanalName"), QStringLiteral("PLC 1"));
            s.setValue(QStringLiteral("TagType"), 0);
            s.endGroup();
            pEtiketDef_t def;
            def.tag_id = t.id;
            def.variabletype = t.type;
            defs << def;
        }
        s.endGroup();
    }
    m_defs = defs;
    m_server->initTagRecords(defs); // project load: clears the status bits
    m_driver = startProcess(QStringLiteral(ZD_BIN_DIR "/ModbusLink"),
        {QDir::toNativeSeparators(ini), QStringLiteral("7")});
    QVERIFY(m_driver->waitForStarted(20000));
}

pEtiketItem_t tst_ModbusLink::record(int tagId)
{
    pEtiketItem_t item;
    if (!m_server->readTagRecord(tagId, &item))
        qFatal("no tag record %d", tagId);
    return item;
}

QVariant tst_ModbusLink::value(int tagId)
{
    const pEtiketItem_t item = record(tagId);
    return item.isValid() ? ValueCodec::decode(item.value, item.variableType()) : QVariant();
}

bool tst_ModbusLink::pollCompleted(const QList<int> &tagIds)
{
    for (int id : tagIds) {
        if (record(id).counter < 2)
            return false;
    }
    return true;
}

void tst_ModbusLink::addresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("area"); // -1: refused
    QTest::addColumn<int>("offset");
    QTest::newRow("40001") << "40001" << int(ModbusArea::HoldingRegister) << 0;
    QTest::newRow("49999") << "49999" << int(ModbusArea::HoldingRegister) << 9998;
    QTest::newRow("465536") << "465536" << int(ModbusArea::HoldingRegister) << 65535;
    QTest::newRow("30001") << "30001" << int(ModbusArea::InputRegister) << 0;
    QTest::newRow("00001") << "00001" << int(ModbusArea::Coil) << 0;
    QTest::newRow("1 is coil 0") << "1" << int(ModbusArea::Coil) << 0;
    QTest::newRow("10017") << " 10017 " << int(ModbusArea::DiscreteInput) << 16;
    QTest::newRow("40000") << "40000" << -1 << 0;
    QTest::newRow("465537") << "465537" << -1 << 0;
    QTest::newRow("20001") << "20001" << -1 << 0;
    QTest::newRow("4x0001") << "4x0001" << -1 << 0;
    QTest::newRow("empty") << "" << -1 << 0;
    QTest::newRow("seven digits") << "4000001" << -1 << 0;
}

void tst_ModbusLink::addresses()
{
    QFETCH(QString, text);
    QFETCH(int, area);
    QFETCH(int, offset);
    ModbusAddress a;
    QString error;
    QCOMPARE(ModbusAddress::parse(text, &a, &error), area >= 0);
    QCOMPARE(error.isEmpty(), area >= 0);
    if (area < 0)
        return;
    QCOMPARE(int(a.area), area);
    QCOMPARE(a.offset, offset);
    ModbusAddress back;
    QVERIFY(ModbusAddress::parse(a.text(), &back, &error));
    QCOMPARE(back.offset, offset);
}

void tst_ModbusLink::startupErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("no arguments") << QStringList() << 2 << "usage";
    QTest::newRow("channel id not a number") << QStringList {"a.ini", "x"} << 2 << "not a number";
    QTest::newRow("missing ini") << QStringList {"/nonexistent/PLC.ini", "1"} << 1
                                 << "cannot read ini file /nonexistent/PLC.ini";
}

void tst_ModbusLink::startupErrors()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QProcess *p = startProcess(QStringLiteral(ZD_BIN_DIR "/ModbusLink"), args);
    QVERIFY(p->waitForFinished(30000));
    m_output[p] += p->readAll();
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), exitCode);
    QVERIFY2(m_output.value(p).contains(message.toUtf8()), m_output.value(p).constData());
}

void tst_ModbusLink::valuesArriveByType()
{
    // Register contents written by hand, so the driver's decoding is checked
    // against known words rather than against its own encoder.
    const QStringList sets = {
        "--set",
        "40001=" + raw(0xFB2E), // Int16 -1234
        "--set",
        "40002=" + raw(0xD431), // UInt16 54321
        "--set",
        "40003=" + raw(0xF8A4),
        "--set",
        "40004=" + raw(0x32EB), // Int32 -123456789
        "--set",
        "40005=" + raw(0x4148), // Float32 12.5 (ABCD)
        "--set",
        "40007=" + raw(0x3344),
        "--set",
        "40008=" + raw(0x1122), // Int32WordSwap
        "--set",
        "40010=" + raw(0xC020), // Float32WordSwap -2.5 (CDAB)
        "--set",
        "40011=" + raw(0xCCDD),
        "--set",
        "40012=" + raw(0xAABB), // UInt32WordSwap
        "--set",
        "40013=" + raw(0x3FF8), // Float64 1.5
        "--set",
        "40020=" + raw(0xC004), // Float64WordSwap -2.5
        "--set",
        "40021=" + raw(0x1234), // Int16LE reads the register byte-swapped
        "--set",
        "00001=Bool:1",
    };
    const int port = startSimulator(sets);
    QVERIFY(port > 0);
    startDriver(port,
        {{1, "40001", Int16}, {2, "40002", UInt16}, {3, "40003", Int32}, {5, "40005", Float32},
            {7, "40007", Int32WordSwap}, {9, "40009", Float32WordSwap},
            {11, "40011", UInt32WordSwap}, {13, "40013", Float64}, {17, "40017", Float64WordSwap},
            {21, "40021", Int16LE, 5}, {22, "40021", Bool, 5}, {30, "00001", Bool},
            {23, "40001", Int16, 0}, {24, "40001", Int16, 255}, // any unit id reaches a TCP device
            {31, "00002", Bool}, {32, "10001", Bool}, {33, "30001", UInt16},
            {40, "41000", Int32}, // runs past the device's 1000 registers
            {41, "40999", Int16}});

    QTRY_VERIFY_WITH_TIMEOUT(
        pollCompleted({1, 2, 3, 5, 7, 9, 11, 13, 17, 21, 22, 23, 24, 30, 31}), 30000);
    QCOMPARE(value(1), QVariant::fromValue(qint16(-1234)));
    QCOMPARE(value(2), QVariant::fromValue(quint16(54321)));
    QCOMPARE(value(3), QVariant(-123456789));
    QCOMPARE(value(5), QVariant(12.5f));
    QCOMPARE(value(7), QVariant(0x11223344));
    QCOMPARE(value(9), QVariant(-2.5f));
    QCOMPARE(value(11), QVariant(0xAABBCCDDu));
    QCOMPARE(value(13), QVariant(1.5));
    QCOMPARE(value(17), QVariant(-2.5));
    QCOMPARE(value(21), QVariant::fromValue(qint16(0x3412)));
    QCOMPARE(value(22), QVariant(true));
    QCOMPARE(value(23), value(1));
    QCOMPARE(value(24), value(1));
    QCOMPARE(value(30), QVariant(true));
    QCOMPARE(value(31), QVariant(false));

    const pEtiketItem_t r = record(5);
    QVERIFY(!r.isCommFail());
    QCOMPARE(r.tagId, 5);
    QVERIFY(qAbs(qint64(r.timestamp) - QDateTime::currentSecsSinceEpoch()) < 60);
    // Polled every 100 ms: the counter keeps rising.
    QTRY_VERIFY_WITH_TIMEOUT(record(5).counter > r.counter + 3, 20000);

    // Values that change by themselves on the device arrive as they change.
    const QVariant seconds = value(33);
    QTRY_VERIFY_WITH_TIMEOUT(value(33).toInt() > seconds.toInt(), 20000);
    const bool input = value(32).toBool();
    QTRY_COMPARE_WITH_TIMEOUT(value(32).toBool(), !input, 20000);

    // A refused address fails alone; its neighbour in the same request is read.
    QTRY_VERIFY_WITH_TIMEOUT(record(40).isCommFail(), 20000);
    QVERIFY(!record(40).isValid());
    QCOMPARE(value(41), QVariant::fromValue(qint16(0)));
    QVERIFY(!record(41).isCommFail());
    QTRY_VERIFY_WITH_TIMEOUT(m_output.value(m_driver).contains("Tag 40: unit 1, 41000"), 10000);
    QVERIFY(
        m_output.value(m_driver).contains("Connected to 127.0.0.1:" + QByteArray::number(port)));
}

void tst_ModbusLink::writesReachTheDevice()
{
    const int port = startSimulator({"--static"});
    QVERIFY(port > 0);
    startDriver(port,
        {{2, "40002", UInt16}, {5, "40005", Float32}, {7, "40007", Int32WordSwap},
            {9, "40009", Float64}, {30, "00001", Bool}, {33, "30001", UInt16}});
    QTRY_VERIFY_WITH_TIMEOUT(record(30).isValid() && record(33).isValid(), 30000);

    const auto write = [this](int tagId, int type, const QVariant &v) {
        unsigned char bytes[8] = {};
        QVERIFY(ValueCodec::encode(v, type, bytes));
        QVERIFY(m_server->writeCommand(tagId, uint32_t(type) | TagFlagValid, bytes, 8));
    };
    write(5, Float32, 99.25);
    write(7, Int32WordSwap, -2);
    write(9, Float64, -0.125);
    write(2, Float64, 4660.0); // a command encoded by another type is converted
    write(30, Bool, true);
    write(33, UInt16, 1); // an input register cannot be written
    write(500, Int16, 1); // another driver's tag

    QTRY_COMPARE_WITH_TIMEOUT(
        ModbusReadback::registers(port, 4, 2), QVector<uint16_t>({0x42C6, 0x8000}), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(
        ModbusReadback::registers(port, 6, 2), QVector<uint16_t>({0xFFFE, 0xFFFF}), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(
        ModbusReadback::registers(port, 8, 4), QVector<uint16_t>({0xBFC0, 0, 0, 0}), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(
        ModbusReadback::registers(port, 1, 1), QVector<uint16_t>({4660}), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(ModbusReadback::coil(port, 0), 1, 30000);
    // The driver reads the written values back into the tag records.
    QTRY_COMPARE_WITH_TIMEOUT(value(5), QVariant(99.25f), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(value(30), QVariant(true), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(
        m_output.value(m_driver).contains("Tag 33: write to 30001 refused"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(
        m_output.value(m_sim).contains("write holding registers from 4 = 17094 32768"), 10000);

    // Every own command was consumed; the foreign one still waits.
    QSharedMemory cmd(QStringLiteral("Quorvane_Command"));
    QVERIFY(cmd.attach(QSharedMemory::ReadOnly));
    cmd.lock();
    const auto *slots_ = static_cast<const uint32_t *>(cmd.constData());
    int waiting = 0, foreignTag = -1;
    for (int i = 0; i < 1000; ++i) {
        if (slots_[i * 6] == 0x55667788u) {
            ++waiting;
            foreignTag = int(slots_[i * 6 + 2]);
        }
    }
    cmd.unlock();
    QCOMPARE(waiting, 1);
    QCOMPARE(foreignTag, 500);
    // Leave the segment clean for the next test.
    m_server->initTagRecords({});
    for (int i = 0; i < 1000; ++i)
        m_server->writeCommand(0, 0, nullptr, 0);
    m_server->writeCommand(0, 0, nullptr, 0); // full: the server clears it
}

void tst_ModbusLink::commFailAndReconnect()
{
    const QStringList sets = {"--static", "--set", "40001=Float32:21.5"};
    const int port = startSimulator(sets);
    QVERIFY(port > 0);
    startDriver(port, {{1, "40001", Float32}, {3, "00001", Bool}});
    QTRY_COMPARE_WITH_TIMEOUT(value(1), QVariant(21.5f), 30000);
    QVERIFY(!record(1).isCommFail());

    // The device goes away without a word.
    m_sim->kill();
    QVERIFY(m_sim->waitForFinished(15000));
    QTRY_VERIFY_WITH_TIMEOUT(record(1).isCommFail() && record(3).isCommFail(), 30000);
    QVERIFY(record(1).isValid()); // the last value stays, marked
    QTRY_VERIFY_WITH_TIMEOUT(m_output.value(m_driver).contains("lost"), 10000);
    // A project reload clears the status bits while the driver runs on.
    m_server->initTagRecords(m_defs);
    QTRY_VERIFY_WITH_TIMEOUT(record(1).isCommFail() && record(3).isCommFail(), 30000);

    // Back on the same port: the driver reconnects by itself.
    const QStringList again = {"--static", "--set", "40001=Float32:22.5"};
    QCOMPARE(startSimulator(again, port), port);
    QTRY_VERIFY_WITH_TIMEOUT(!record(1).isCommFail() && !record(3).isCommFail(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(value(1), QVariant(22.5f), 30000);
    // Its output comes through a pipe and may trail the shared memory.
    QTRY_COMPARE_WITH_TIMEOUT(
        m_output.value(m_driver).count("Connected to 127.0.0.1:" + QByteArray::number(port)), 2,
        10000);
}

void tst_ModbusLink::silentDevice()
{
    // A device that takes the connection and never answers, like one that
    // lost power behind a switch: the test accepts and keeps quiet. Its
    // sockets must not leak into the driver it starts.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    QVERIFY(::bind(s, reinterpret_cast<sockaddr *>(&addr), len) == 0);
    QVERIFY(::listen(s, 8) == 0);
    QVERIFY(::getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) == 0);
    QList<int> accepted;
    auto closeSockets = qScopeGuard([&] {
        for (int fd : qAsConst(accepted))
            ::close(fd);
        ::close(s);
    });
    const auto acceptAll = [&] {
        for (int fd; (fd = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
            accepted << fd;
        return accepted.size();
    };

    startDriver(ntohs(addr.sin_port), {{1, "40001", Int16}, {2, "30001", UInt16, 2}}, 300);
    QTRY_VERIFY_WITH_TIMEOUT(record(1).isCommFail() && record(2).isCommFail(), 30000);
    QVERIFY(!record(1).isValid());
    // Two time-outs in a row: the connection is given up and opened anew,
    // without a pair of lines for every new attempt.
    QTRY_VERIFY_WITH_TIMEOUT(acceptAll() >= 3, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(
        m_output.value(m_driver).contains("lost: Connection timed out"), 10000);
    QCOMPARE(m_output.value(m_driver).count("Connected to"), 1);
    QCOMPARE(m_output.value(m_driver).count("lost:"), 1);

    // The device comes to life on the same port.
    const int port = ntohs(addr.sin_port);
    closeSockets.dismiss();
    for (int fd : qAsConst(accepted)) {
        // Reset, so no half-closed connection keeps the port from the device.
        const linger reset = {1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
    }
    ::close(s);
    QCOMPARE(startSimulator({"--static", "--set", "40001=Int16:-7"}, port), port);
    QTRY_VERIFY_WITH_TIMEOUT(!record(1).isCommFail() && !record(2).isCommFail(), 30000);
    QCOMPARE(value(1), QVariant::fromValue(qint16(-7)));
    QTRY_VERIFY_WITH_TIMEOUT(m_output.value(m_driver).contains("answers again"), 10000);
}

void tst_ModbusLink::killedDriverLeavesNoLock()
{
    // The server kills drivers with SIGKILL, possibly while one holds the
    // segment lock; the lock must come back, or every later read would hang.
    // A copy of this program takes the lock like a driver and is killed.
    QProcess *holder = startProcess(QCoreApplication::applicationFilePath(), {"--hold-lock"});
    QTRY_VERIFY_WITH_TIMEOUT(m_output.value(holder).contains("locked"), 30000);
    holder->kill();
    QVERIFY(holder->waitForFinished(15000));

    std::atomic<bool> done {false};
    std::thread reader([this, &done] {
        pEtiketItem_t item;
        m_server->readTagRecord(1, &item);
        done = true;
    });
    if (!QTest::qWaitFor([&done] { return done.load(); }, 20000)) {
        reader.detach();
        QFAIL("the tag segment stayed locked after its holder was killed");
    }
    reader.join();
}

void tst_ModbusLink::independentDevice()
{
    const QString python = QStringLiteral("/usr/bin/python3");
    QProcess probe;
    probe.start(python, {"-c", "import pymodbus.server"});
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0)
        QSKIP("Debian's python3-pymodbus is not installed");

    // A free port, taken from the kernel and handed to the server.
    const int port = freePort();
    QVERIFY(port > 0);
    QProcess *server = startProcess(python,
        {QStringLiteral(ZD_SOURCE_DIR "/tests/drivers/pymodbus_server.py"), QString::number(port)});
    QTRY_VERIFY_WITH_TIMEOUT(ModbusReadback::registers(port, 0, 1).size() == 1
            || server->state() == QProcess::NotRunning,
        60000);
    QVERIFY2(server->state() == QProcess::Running, m_output.value(server).constData());

    startDriver(port,
        {{1, "40001", Int16}, {2, "40002", Float32}, {4, "40004", Float32WordSwap},
            {6, "00001", Bool}, {7, "30001", UInt16}});
    QTRY_VERIFY_WITH_TIMEOUT(pollCompleted({1, 2, 4, 6, 7}), 30000);
    QCOMPARE(value(1), QVariant::fromValue(qint16(-1234)));
    QCOMPARE(value(2), QVariant(12.5f));
    QCOMPARE(value(4), QVariant(-2.5f));
    QCOMPARE(value(6), QVariant(true));
    QCOMPARE(value(7), QVariant::fromValue(quint16(7)));

    unsigned char bytes[8] = {};
    QVERIFY(ValueCodec::encode(3.0, Float32, bytes));
    QVERIFY(m_server->writeCommand(2, Float32, bytes, 8));
    QTRY_COMPARE_WITH_TIMEOUT(
        ModbusReadback::registers(port, 1, 2), QVector<uint16_t>({0x4040, 0x0000}), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(value(2), QVariant(3.0f), 30000);
}

// "--hold-lock": attach the tag segment, lock it and wait to be killed.
static int holdLock()
{
    QSharedMemory tagData(QStringLiteral("QRV_TAGDATA_BUFFER"));
    if (!tagData.attach() || !tagData.lock())
        return 1;
    std::printf("locked\n");
    std::fflush(stdout);
    QThread::sleep(600);
    return 0;
}

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--hold-lock") == 0)
        return holdLock();
    QCoreApplication app(argc, argv);
    tst_ModbusLink test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_modbuslink.moc"
