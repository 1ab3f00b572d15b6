// The live data path end to end, with real processes: the server started
// headless on a SQLite project, one ModbusLink per channel, zd-modbus-sim as
// the device. Every process runs with this test's own TMPDIR (the segment
// keys), XDG_CONFIG_HOME and single-instance port, so the test never meets
// another server.

#include "core/records/records.h"
#include "drivers/link/driverlink.h"
#include "e2eprocesses.h"
#include "live/shm/valuecodec.h"
#include "projectfiles/tgchfileprocessor.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <modbus/modbus.h>

#include <cmath>
#include <cstring>

namespace {

// Names both databases below projectDir(): <ProjectName>.db and <ProjectName>_logs.db.
const QString ProjectName = QStringLiteral("plant");
using E2e::WaitMs;

// One tag of the generated definitions. address is the Modbus address text, type is a value type
// constant that ValueCodec sizes, and formula is applied to the value before it is logged; an
// empty formula means none.
struct TagSpec {
    int id;
    const char *name;
    int channel;
    const char *address;
    int type;
    const char *formula;
};

// Channel 1 "North" and channel 2 "South" poll the same simulated device.
const TagSpec Tags[] = {
    {10, "NorthFloat", 1, "40001", Float32, ""},
    {11, "NorthInt32", 1, "40003", Int32, ""},
    {12, "NorthUInt16", 1, "40005", UInt16, ""},
    {13, "NorthFloat64", 1, "40006", Float64, ""},
    {14, "NorthCoil", 1, "00001", Bool, ""},
    {15, "NorthScaled", 1, "40001", Float32, "a*2+1"},
    {20, "SouthInt16", 2, "40010", Int16, ""},
};

// Starting register values, one --set pair per address in Tags. NorthScaled shares 40001 with
// NorthFloat, so both read 12.5. Two registers for 32-bit types and four for Float64 keep 40001,
// 40003, 40006 and 40010 from overlapping.
const QStringList SimulatorValues
    = {"--set", "40001=Float32:12.5", "--set", "40003=Int32:-70000", "--set", "40005=UInt16:65000",
        "--set", "40006=Float64:-2.25", "--set", "00001=Bool:1", "--set", "40010=Int16:-5"};

// Asks for an unused local port by listening on port 0; nothing holds the port once the probe
// closes. Gives 0 when listening fails.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// Parent pid of a process, from /proc/<pid>/stat (after the command name).
qint64 parentPid(const QString &pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Searching from the last ')' skips a command name that contains spaces or parentheses, and
    // the +2 skips ") ", leaving the state and then the parent pid. The result is -1 when the file
    // cannot be read or the line is too short.
    const int close = text.lastIndexOf(')');
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() : -1;
}

bool writeBytes(const QString &file, const QByteArray &data)
{
    // Missing folders are created first, so nested names such as screens/main.svg can be written.
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    // True only when every byte was written.
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// More than two file parts of bytes that do not compress.
QByteArray projectArchive()
{
    // 200000 bytes computed from their index alone, so every call returns the same content and
    // clientDownloads can compare the download with a second call.
    QByteArray data(200000, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 7919) >> 3);
    return data;
}

QByteArray readBytes(const QString &file)
{
    QFile f(file);
    // An empty array when the file cannot be opened, so a missing download never equals non-empty
    // content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// One server, simulator and project serve all slots and are set up once in initTestCase. The slots
// run in declaration order and later ones rely on earlier ones: clientHistory reads the value that
// clientReadsAndWrites wrote, and deviceLossSetsCommFailAndLogsNaN kills the simulator, so it
// comes last.
class tst_E2e : public QObject {
    Q_OBJECT

private:
    QString path(const QString &name) const { return m_root.filePath(name); }
    QString projectDir() const { return path(QStringLiteral("project")); }
    bool startSimulator(int port);
    bool runTool(const QStringList &args);
    QProcessEnvironment environment() const;
    // The driver of a channel: a child of the server whose command line
    // names the channel's ini file; 0 when there is none.
    qint64 driverPid(const QString &channelName) const;
    bool readRecord(int tagId, pEtiketItem_t *record);
    QVariant segmentValue(int tagId);
    // A query on the project's log database; an invalid value when no row.
    QVariant logValue(const QString &sql);

    QTemporaryDir m_root;
    QProcess m_sim;
    QProcess m_server;
    // Everything the server printed, with standard output and error merged, appended by the
    // readyRead handler; tests search it for log lines.
    QByteArray m_serverOutput;
    // The port the simulator reported. deviceLossSetsCommFailAndLogsNaN reuses it to bring the
    // device back where the drivers expect it.
    int m_simPort = 0;
    int m_clientPort = 0;
    // Attached to the server's segments in initTestCase; while it is null, readRecord returns
    // false.
    DriverLink *m_link = nullptr;
    // Runs zd-client against the server; its exit code, -1 when it hung.
    int runClient(const QStringList &args, QByteArray *output);

private slots:
    void initTestCase();
    void cleanupTestCase();
    void valuesDecodedAndLogged_data();
    void valuesDecodedAndLogged();
    void writeCommandReachesDevice();
    void clientReadsAndWrites();
    // zd-client download, trend, report and value as the README shows them.
    void clientDownloads();
    void clientHistory();
    // After the reload: the reload clears the status bits of the tags whose
    // driver keeps running, and their outage must still be logged.
    void reloadRestartsOnlyChangedChannel();
    void deviceLossSetsCommFailAndLogsNaN();
};

// Gives the same isolation the tools and clients get. No instance port is set here; only the
// server receives one, in initTestCase.
QProcessEnvironment tst_E2e::environment() const
{
    return E2e::environment(m_root.path());
}

bool tst_E2e::runTool(const QStringList &args)
{
    return E2e::runTool(environment(), args);
}

int tst_E2e::runClient(const QStringList &args, QByteArray *output)
{
    // Connects to m_clientPort, which initTestCase writes into the project settings.
    return E2e::runClient(environment(), m_clientPort, args, output);
}

bool tst_E2e::startSimulator(int port)
{
    m_sim.setProcessEnvironment(environment());
    m_sim.setProcessChannelMode(QProcess::MergedChannels);
    m_sim.start(QStringLiteral(ZD_BIN_DIR "/zd-modbus-sim"),
        QStringList {"--port", QString::number(port), "--size", "1000", "--static"}
            + SimulatorValues);
    const QRegularExpression listening(QStringLiteral("listening on \\S+ port (\\d+)"));
    QByteArray output;
    const bool ready = QTest::qWaitFor(
        [&] {
            output += m_sim.readAll();
            return listening.match(QString::fromLocal8Bit(output)).hasMatch()
                || m_sim.state() == QProcess::NotRunning;
        },
        WaitMs);
    // The match is redone on the final output because the lambda keeps none. ready alone is not
    // enough, since it is also true when the simulator has exited.
    const auto match = listening.match(QString::fromLocal8Bit(output));
    if (!ready || !match.hasMatch())
        return false;
    m_simPort = match.captured(1).toInt();
    return true;
}

// Builds the plant in a fixed order. The simulator comes first so its port can go into the
// channels, then the definitions file, then the project with its settings and files through
// zd-project, then the server. The driver link comes last because it needs the server's segments.
void tst_E2e::initTestCase()
{
    QVERIFY(m_root.isValid());
    // Each program the test starts must already be built and executable in ZD_BIN_DIR; the failure
    // message names the missing one.
    for (const char *program : {"zuziriderazu", "zd-project", "zd-modbus-sim", "ModbusLink"})
        QVERIFY2(QFileInfo(QStringLiteral(ZD_BIN_DIR "/") + QLatin1String(program)).isExecutable(),
            program);
    QVERIFY(QDir().mkpath(path(QStringLiteral("tmp"))));
    QVERIFY(QDir().mkpath(path(QStringLiteral("config"))));
    // This process attaches to the server's segments: same TMPDIR.
    qputenv("TMPDIR", path(QStringLiteral("tmp")).toUtf8());

    QVERIFY(startSimulator(0));

    FileDataTree tree;
    for (int id : {1, 2}) {
        auto *channel = new pKanalDef_t;
        channel->kanal_id = id;
        channel->kanal_name = id == 1 ? QStringLiteral("North") : QStringLiteral("South");
        channel->protocoltype_id = 0; // Modbus TCP
        channel->serverip = QStringLiteral("127.0.0.1");
        channel->serverport = m_simPort;
        channel->responseto = 1000;
        channel->connectionto = 1000;
        channel->enabled = true;
        tree.channels << channel;
    }
    for (const TagSpec &def : Tags) {
        auto *tag = new pEtiketDef_t;
        tag->tag_id = def.id;
        tag->tagname = QLatin1String(def.name);
        tag->kanal_id = def.channel;
        // Channel ids 1 and 2 were appended in that order, so id - 1 is the index of the tag's
        // channel.
        tag->KanalName = tree.channels.at(def.channel - 1)->kanal_name;
        tag->deviceaddress = QStringLiteral("1");
        tag->variableaddress = QLatin1String(def.address);
        tag->variabletype = def.type;
        // The byte size follows from the type, as ValueCodec counts it.
        tag->variablesize = ValueCodec::byteCount(def.type);
        tag->polfreq = 200;
        tag->islogging = true;
        tag->loggingmethod = AbsoluteDeadband;
        tag->loggingfreq = 0; // every change
        tag->formula = QLatin1String(def.formula);
        tag->enabled = true;
        tree.tags << tag;
    }
    const QString definitions = path(QStringLiteral("plant.xml"));
    QVERIFY(TgchFileProcessor::writeToFile(&tree, definitions));
    QVERIFY(runTool({"create", projectDir(), "--name", ProjectName}));
    QVERIFY(runTool({"import", projectDir(), definitions}));
    // Turns on logging of disconnections; deviceLossSetsCommFailAndLogsNaN expects the outage row
    // this produces.
    QVERIFY(runTool({"settings", projectDir(), "Logging/IsLoggingDisconnections=true"}));
    // Clients connect on a port of this run only.
    m_clientPort = freePort();
    QVERIFY(runTool({"settings", projectDir(),
        QStringLiteral("Connection/Port=%1").arg(m_clientPort), "Web/Listen="}));
    QVERIFY(runTool({"user", projectDir(), "operator", "--password", "op-pw", "--rights", "-1"}));
    // Files served to clients: an archive of our own, a project file and a web folder.
    QVERIFY(writeBytes(projectDir() + QStringLiteral("/project.zip"), projectArchive()));
    QVERIFY(writeBytes(projectDir() + QStringLiteral("/screens/main.svg"), "<svg/>"));
    // Sits in the root, one level above the project folder, as the target of the "../secret.txt"
    // name that clientDownloads expects to be refused.
    QVERIFY(writeBytes(path(QStringLiteral("secret.txt")), "secret"));
    // The web folder lies outside the project; Files/WebDir below points the server at it.
    QVERIFY(writeBytes(path(QStringLiteral("web/index.html")), "<html>plant</html>"));
    QVERIFY(runTool({"settings", projectDir(), "Files/WebDir=" + path(QStringLiteral("web"))}));

    QProcessEnvironment env = environment();
    // A fresh single-instance port for this run's server.
    env.insert(QStringLiteral("ZD_INSTANCE_PORT"), QString::number(freePort()));
    m_server.setProcessEnvironment(env);
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    // Drains the output as it arrives. m_serverOutput therefore grows only while the event loop
    // runs, which the QTRY macros and qWaitFor do.
    connect(&m_server, &QProcess::readyRead, this, [this] {
        const QByteArray chunk = m_server.readAll();
        m_serverOutput += chunk;
        if (qEnvironmentVariableIsSet("ZD_E2E_VERBOSE"))
            qDebug().noquote() << chunk.trimmed();
    });
    m_server.start(
        QStringLiteral(ZD_BIN_DIR "/zuziriderazu"), {"-headless", "-dir", projectDir(), "-start"});
    QVERIFY(m_server.waitForStarted(WaitMs));
    // Waits for the ready line or an early exit, so a crash fails quickly with the output as the
    // message.
    QTRY_VERIFY2_WITH_TIMEOUT(m_serverOutput.contains("Scada Server is running")
            || m_server.state() == QProcess::NotRunning,
        m_serverOutput.constData(), WaitMs);
    QVERIFY2(m_server.state() == QProcess::Running, m_serverOutput.constData());

    m_link = new DriverLink(this);
    // One attach. Both the tag data segment and the command segment must be present, for reading
    // values and for placing writes.
    m_link->attach();
    QVERIFY(m_link->isTagDataAttached());
    QVERIFY(m_link->isCommandAttached());
}

void tst_E2e::cleanupTestCase()
{
    // The link is deleted before the server ends and set to null, so readRecord returns false
    // afterwards.
    delete m_link;
    m_link = nullptr;
    if (m_server.state() != QProcess::NotRunning) {
        // SIGTERM must end the server on its own with exit code 0. kill is only a fallback so the
        // run leaves nothing behind, and the check still fails in that case.
        m_server.terminate();
        const bool ended = m_server.waitForFinished(WaitMs);
        if (!ended)
            m_server.kill();
        QVERIFY2(ended, "the server did not end on SIGTERM");
        QCOMPARE(m_server.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_server.exitCode(), 0);
    }
    // The drivers went with the server.
    QTRY_COMPARE_WITH_TIMEOUT(driverPid(QStringLiteral("North")), qint64(0), WaitMs);
    if (m_sim.state() != QProcess::NotRunning) {
        m_sim.kill();
        m_sim.waitForFinished(WaitMs);
    }
}

// Only a ModbusLink process whose second argument is this channel's ini file counts.
qint64 tst_E2e::driverPid(const QString &channelName) const
{
    // The ini path is projectDir()/tmp/<channel>.ini. Both sides are cleaned before comparing, so
    // an equivalent path with extra slashes or dot segments still matches.
    const QString ini = QDir(projectDir()).filePath(QStringLiteral("tmp/%1.ini").arg(channelName));
    const qint64 server = m_server.processId();
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : pids) {
        bool numeric = false;
        pid.toLongLong(&numeric);
        // The parent filter applies only while the server has a pid. Once it ends, processId() is
        // 0 and any ModbusLink with that ini counts, which is how cleanupTestCase detects a driver
        // left behind.
        if (!numeric || (server > 0 && parentPid(pid) != server))
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> args = cmdline.readAll().split('\0');
        if (args.size() > 1 && args.at(0).endsWith("ModbusLink")
            && QDir::cleanPath(QString::fromLocal8Bit(args.at(1))) == QDir::cleanPath(ini))
            return pid.toLongLong();
    }
    return 0;
}

bool tst_E2e::readRecord(int tagId, pEtiketItem_t *record)
{
    // False when the link was never made or has been deleted.
    return m_link && m_link->readRecord(tagId, record);
}

QVariant tst_E2e::segmentValue(int tagId)
{
    pEtiketItem_t record;
    // Gives an invalid value for a missing, invalid or comm-failed record, so the QTRY comparisons
    // keep waiting until the driver delivers a good value.
    if (!readRecord(tagId, &record) || !record.isValid() || record.isCommFail())
        return {};
    // The value type is taken from the bits of typeFlags under TagFlagTypeMask.
    return ValueCodec::decode(record.value, int(record.typeFlags & TagFlagTypeMask));
}

QVariant tst_E2e::logValue(const QString &sql)
{
    return E2e::logValue(
        QDir(projectDir()).filePath(ProjectName + QStringLiteral("_logs.db")), sql);
}

// Each row pairs a tag with the value the driver leaves and the value that is logged. For tag 15
// the formula a*2+1 turns 12.5 into 12.5*2+1 = 26.
void tst_E2e::valuesDecodedAndLogged_data()
{
    QTest::addColumn<int>("tagId");
    QTest::addColumn<double>("raw"); // as the driver leaves it in the segment
    QTest::addColumn<double>("logged"); // after the formula

    QTest::newRow("Float32") << 10 << 12.5 << 12.5;
    QTest::newRow("Int32") << 11 << -70000.0 << -70000.0;
    QTest::newRow("UInt16") << 12 << 65000.0 << 65000.0;
    QTest::newRow("Float64") << 13 << -2.25 << -2.25;
    QTest::newRow("Bool coil") << 14 << 1.0 << 1.0;
    QTest::newRow("formula a*2+1") << 15 << 12.5 << 26.0;
    QTest::newRow("second channel Int16") << 20 << -5.0 << -5.0;
}

void tst_E2e::valuesDecodedAndLogged()
{
    QFETCH(int, tagId);
    QFETCH(double, raw);
    QFETCH(double, logged);

    // The segment is checked first, then tag_log, then lct_table. Each check is retried for up to
    // WaitMs, since the log side follows the driver later.
    QTRY_COMPARE_WITH_TIMEOUT(segmentValue(tagId).toDouble(), raw, WaitMs);

    // data_value IS NOT NULL skips outage rows, and only the newest row by taglog_id is compared.
    const QString tagLog
        = QStringLiteral("SELECT data_value FROM tag_log WHERE tag_id = %1 AND data_value IS NOT "
                         "NULL ORDER BY taglog_id DESC LIMIT 1")
              .arg(tagId);
    QTRY_COMPARE_WITH_TIMEOUT(logValue(tagLog).toDouble(), logged, WaitMs);
    const QString lct
        = QStringLiteral("SELECT dataVal FROM lct_table WHERE tag_id = %1").arg(tagId);
    QTRY_COMPARE_WITH_TIMEOUT(logValue(lct).toDouble(), logged, WaitMs);
}

void tst_E2e::writeCommandReachesDevice()
{
    // As the client service places a write: Float64 value, the driver
    // re-encodes it for the tag's Float32 register.
    unsigned char value[8];
    // Eight bytes hold a Float64, and the same size is passed to placeCommand.
    QVERIFY(ValueCodec::encode(QVariant(42.25), Float64, value));
    QVERIFY(m_link->placeCommand(10, Float64, value, 8));

    // Reads the device directly, not through the server. It reads holding registers 0 and 1, which
    // the one-based 4xxxx number 40001 names, high word first. Any failure gives NaN, which never
    // equals 42.25, so the retry continues.
    auto deviceValue = [this]() -> double {
        uint16_t regs[2] = {};
        modbus_t *ctx = modbus_new_tcp("127.0.0.1", m_simPort);
        double result = std::nan("");
        if (ctx && modbus_connect(ctx) == 0 && modbus_read_registers(ctx, 0, 2, regs) == 2) {
            const quint32 bits = (quint32(regs[0]) << 16) | regs[1]; // ABCD
            float f;
            std::memcpy(&f, &bits, sizeof f);
            result = f;
        }
        if (ctx) {
            modbus_close(ctx);
            modbus_free(ctx);
        }
        return result;
    };
    QTRY_COMPARE_WITH_TIMEOUT(deviceValue(), 42.25, WaitMs);
    // Read back by the driver, and through the formula tag's log.
    QTRY_COMPARE_WITH_TIMEOUT(segmentValue(10).toDouble(), 42.25, WaitMs);
    // Tag 15 reads the same register through a*2+1, so 42.25 is logged as 42.25*2+1 = 85.5.
    QTRY_COMPARE_WITH_TIMEOUT(logValue(QStringLiteral("SELECT data_value FROM tag_log WHERE "
                                                      "tag_id = 15 ORDER BY taglog_id DESC "
                                                      "LIMIT 1"))
                                  .toDouble(),
        85.5, WaitMs);
}

void tst_E2e::clientReadsAndWrites()
{
    // As a user runs the client tool: a write reaches the device and the
    // formula tag of the same register follows.
    QByteArray out;
    const QStringList login {"--user", "operator", "--password", "op-pw"};
    QCOMPARE(runClient(login + QStringList {"write", "10", "17.5"}, &out), 0);
    QVERIFY2(out.contains("10 written 17.5"), out.constData());
    QTRY_COMPARE_WITH_TIMEOUT(segmentValue(10).toDouble(), 17.5, WaitMs);
    QCOMPARE(runClient(login + QStringList {"read", "10", "70000"}, &out), 0);
    // The output begins with the id and value of tag 10, written just above.
    QVERIFY2(out.startsWith("10 17.5 "), out.constData());
    QVERIFY2(out.contains("70000 "), out.constData());

    // A wrong password must give exit code 1 and the refusal in the merged output.
    QCOMPARE(runClient({"--user", "operator", "--password", "wrong", "read", "10"}, &out), 1);
    QVERIFY2(out.contains("login refused"), out.constData());
}

void tst_E2e::clientDownloads()
{
    QByteArray out;
    const QStringList login {"--user", "operator", "--password", "op-pw"};
    const QString target = path(QStringLiteral("downloaded.zip"));
    // The archive written in initTestCase must arrive whole; the 200000 bytes are expected in four
    // parts.
    QCOMPARE(runClient(login + QStringList {"download", "project", "--output", target}, &out), 0);
    QVERIFY2(out.contains("4/4 parts"), out.constData()); // progress on standard error
    QCOMPARE(readBytes(target), projectArchive());

    const QString svg = path(QStringLiteral("main.svg"));
    // The requested name uses a backslash separator and must still find screens/main.svg, written
    // in initTestCase.
    QCOMPARE(runClient(login + QStringList {"download", "file", "screens\\main.svg", "--output", svg, "--json"}, &out), 0);
    QVERIFY2(out.contains("\"name\":\"main.svg\""), out.constData());
    QCOMPARE(readBytes(svg), QByteArray("<svg/>"));
    // The web file goes to the same output path as the svg, so the check also shows that it
    // replaced the svg.
    QCOMPARE(runClient(login + QStringList {"download", "web", "index.html", "--output", svg}, &out), 0);
    QCOMPARE(readBytes(svg), QByteArray("<html>plant</html>"));

    // A name that leaves the project folder gets no file and a reason.
    const QString stolen = path(QStringLiteral("stolen.txt"));
    QCOMPARE(runClient(login + QStringList {"download", "file", "../secret.txt", "--output", stolen}, &out), 1);
    QVERIFY2(out.contains("is not available"), out.constData());
    QVERIFY(!QFile::exists(stolen));
    // The server logs the refusal. Seeing it in m_serverOutput depends on the event loop that the
    // QTRY macro runs.
    QTRY_VERIFY_WITH_TIMEOUT(m_serverOutput.contains("refused"), WaitMs);
}

void tst_E2e::clientHistory()
{
    QByteArray out;
    const QStringList login {"--user", "operator", "--password", "op-pw"};
    // Tag 10 was written and logged by clientReadsAndWrites.
    QVERIFY2(runClient(login + QStringList {"value", "last-change", "10", "--json"}, &out) == 0, out.constData());
    QVERIFY2(out.contains("\"tag\":10"), out.constData());
    // The last change reported must not be a zero value.
    QVERIFY2(!out.contains("\"value\":0,"), out.constData());

    // The log writer writes in batches: the written value comes with one of them.
    QTRY_VERIFY2_WITH_TIMEOUT(
        runClient(login + QStringList {"trend", "10", "--last", "1h", "--json"}, &out) == 0
            && out.contains("17.5"),
        out.constData(), WaitMs);
    QVERIFY2(out.contains("\"id\":10"), out.constData());

    const QString xml = path(QStringLiteral("report.xml"));
    QVERIFY2(runClient(login + QStringList {"report", "10", "--last", "1h", "--json"}, &out) == 0, out.constData());
    QVERIFY2(out.contains("17.5"), out.constData());
    // The report names the tag in its "c1.Tag" column.
    QVERIFY2(out.contains("\"c1.Tag\":\"NorthFloat\""), out.constData());
    QVERIFY2(runClient(login + QStringList {"report", "10", "--last", "1h", "--output", xml}, &out) == 0, out.constData());
    QVERIFY(readBytes(xml).startsWith("<?xml"));

    QVERIFY2(runClient(login + QStringList {"value", "previous-average", "10", "--unit", "hour"}, &out) == 0, out.constData());
    QVERIFY2(out.startsWith("10\tprevious-average\t"), out.constData());

    // A name containing an apostrophe and quotes must pass through save, list and delete
    // unchanged.
    QVERIFY2(runClient(login + QStringList {"queries", "save", "it's \"north\"", "10", "11"}, &out) == 0, out.constData());
    QVERIFY2(runClient(login + QStringList {"queries", "list"}, &out) == 0, out.constData());
    QVERIFY2(out.contains("it's \"north\""), out.constData());
    QVERIFY2(runClient(login + QStringList {"queries", "delete", "it's \"north\""}, &out) == 0, out.constData());
}

void tst_E2e::reloadRestartsOnlyChangedChannel()
{
    qint64 north = 0;
    qint64 south = 0;
    // The assignment inside the condition keeps the pid found on the successful try.
    QTRY_VERIFY_WITH_TIMEOUT((north = driverPid(QStringLiteral("North"))) > 0, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT((south = driverPid(QStringLiteral("South"))) > 0, WaitMs);

    {
        // Edits the project database behind the server's back: South gets a new response timeout
        // and is marked modified, and project_version is raised, which the server must notice as a
        // reload.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "e2e-project");
        db.setDatabaseName(QDir(projectDir()).filePath(ProjectName + QStringLiteral(".db")));
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY2(q.exec("UPDATE channels SET responseto = 1500, modified = 1 WHERE kanal_id = 2"),
            qPrintable(q.lastError().text()));
        QVERIFY2(q.exec("UPDATE project_stats SET project_version = project_version + 1"),
            qPrintable(q.lastError().text()));
    }
    // The scope above ends first, so no handle still uses the connection when it is removed.
    QSqlDatabase::removeDatabase("e2e-project");

    QTRY_VERIFY2_WITH_TIMEOUT(
        m_serverOutput.contains("Project Version Changed"), "no project reload", WaitMs);
    // South must come back with a new pid, while the check below requires North to keep its old
    // one.
    QTRY_VERIFY_WITH_TIMEOUT(
        driverPid(QStringLiteral("South")) > 0 && driverPid(QStringLiteral("South")) != south,
        WaitMs);
    QCOMPARE(driverPid(QStringLiteral("North")), north);
    // The restarted driver serves its tag again.
    QTRY_COMPARE_WITH_TIMEOUT(segmentValue(20).toDouble(), -5.0, WaitMs);
}

void tst_E2e::deviceLossSetsCommFailAndLogsNaN()
{
    const QString nanRows
        = QStringLiteral("SELECT count(*) FROM tag_log WHERE tag_id = 11 AND data_value IS NULL");
    // There is no outage row before the simulator goes, so the later count of 1 means exactly one
    // new row.
    QCOMPARE(logValue(nanRows).toInt(), 0);
    // Killing the simulator takes the device away from both drivers at once.
    m_sim.kill();
    QVERIFY(m_sim.waitForFinished(WaitMs));

    pEtiketItem_t record;
    // Tag 11 must be flagged comm-failed in the segment before its outage row is looked for.
    QTRY_VERIFY_WITH_TIMEOUT(readRecord(11, &record) && record.isCommFail(), WaitMs);
    // One NaN row marks the start of the outage (its time is that of the
    // last sample, in whole seconds).
    QTRY_VERIFY2_WITH_TIMEOUT(logValue(nanRows).toInt() == 1,
        qPrintable(QStringLiteral("no single NaN row for tag 11; last rows: %1\nserver: %2")
                       .arg(logValue(QStringLiteral("SELECT group_concat(coalesce(data_value, "
                                                    "'NULL') || '@' || logtime, ' ') FROM "
                                                    "(SELECT * FROM tag_log WHERE tag_id = 11 "
                                                    "ORDER BY taglog_id DESC LIMIT 5)"))
                                .toString(),
                           QString::fromLocal8Bit(m_serverOutput.right(3000)))),
        WaitMs);

    // The device comes back on its port: the driver reconnects by itself.
    QVERIFY(startSimulator(m_simPort));
    // The restarted simulator gets the same SimulatorValues, so tag 11 returns to -70000 once its
    // driver reconnects.
    QTRY_COMPARE_WITH_TIMEOUT(segmentValue(11).toDouble(), -70000.0, WaitMs);
}

// Runs without a GUI application object; the event loop still serves QProcess signals and the QTRY
// waits.
QTEST_GUILESS_MAIN(tst_E2e)
#include "tst_e2e.moc"
