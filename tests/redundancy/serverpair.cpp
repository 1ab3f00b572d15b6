#include "tests/redundancy/serverpair.h"

#include "live/shm/valuecodec.h"
#include "platform/process/processkill.h"
#include "projectfiles/tgchfileprocessor.h"
#include "protocol/client/ambassador.h"
#include "protocol/client/ambassadorlisteners.h"
#include "protocol/msg/authmessages.h"
#include "protocol/msg/connectionmessages.h"
#include "protocol/msg/jsondatamessage.h"
#include "protocol/msg/tagmessages.h"
#include "protocol/msg/tessarapi.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <csignal>

#ifndef ZD_BIN_DIR
#error "ZD_BIN_DIR names the directory of the server and its tools"
#endif

namespace zdpair {

using namespace qorv::qRti;

// Both projects get this user from makeProject, and readOnce and startClient log in with it.
const char *const ServerPair::User = "operator";
const char *const ServerPair::Password = "op-pw";

namespace {

// Upper bound for each blocking wait on a tool, a server or a client process.
constexpr int ToolWaitMs = 60000;

QString bin(const char *program)
{
    return QStringLiteral(ZD_BIN_DIR "/") + QLatin1String(program);
}

// A port free on both addresses: the two servers listen on the same one.
int freePairPort()
{
    // Each attempt binds a fresh ephemeral port on .2 and tries the same number on .3; if .3 has
    // it taken, the loop retries, giving up with 0 after 50 attempts or if .2 cannot bind at all.
    // Both listeners close on return, so the port is only likely to stay free.
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpServer first;
        if (!first.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0))
            return 0;
        QTcpServer second;
        if (second.listen(QHostAddress(QStringLiteral("127.0.0.3")), first.serverPort()))
            return first.serverPort();
    }
    return 0;
}

int freeLocalPort()
{
    // The probe closes on return, so the port is free but not reserved; 0 means no port could be
    // bound.
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// The client end of one read: connect, log in, ask for one tag.
class Probe : public QObject,
              public net::IConnectionListener,
              public net::IMessageListener,
              public net::IAmbassadorErrorListener {
public:
    // The probe registers as all three listeners before initialize, so no early callback is
    // missed.
    Probe()
    {
        ambassador.addConnectionListener(this);
        ambassador.addMessageListener(this);
        ambassador.addAmbassadorErrorListener(this);
        ambassador.initialize();
    }
    ~Probe() override
    {
        // This runs before the ambassador member is destroyed, because members are destroyed after
        // the destructor body.
        ambassador.addConnectionListener(nullptr);
        ambassador.addMessageListener(nullptr);
        ambassador.addAmbassadorErrorListener(nullptr);
    }

    void onConnected() override { }
    void onAccepted() override { accepted = true; }
    void onDisconnected() override { lost = true; }
    // auth becomes 1 or 0 from the accept message; each decoded, non-empty tag state overwrites
    // record with its first entry.
    void onMessage(msg::Message &m) override
    {
        if (m.getMsgId() == user::UserAuthAcceptMessage::Type)
            auth = user::UserAuthAcceptMessage(m).getAuthState() ? 1 : 0;
        if (m.getMsgId() == user::TagStateMessage::Type) {
            const user::TagStateMessage state(m);
            if (state.isDecoded() && !state.getTagData().isEmpty()) {
                record = state.getTagData().first();
                answered = true;
            }
        }
    }
    void onMessageSent(msg::Message &) override { }
    void onBytesWritten(qint64) override { }
    // A socket error counts as a loss, so every wait in readOnce ends early instead of running to
    // its deadline.
    void onError(QAbstractSocket::SocketError) override { lost = true; }

    amb::Ambassador ambassador;
    bool accepted = false;
    bool lost = false;
    // -1 means no login answer has arrived yet; readOnce waits for it to change.
    int auth = -1;
    bool answered = false;
    pEtiketItem_t record;
};

} // namespace

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The condition is checked before each loop run, and the 5 ms timer quits the loop so it is
// checked again. Events are delivered only inside exec. If the condition is already true, this
// returns true even with a zero timeout; otherwise it returns false once the deadline passes.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    const qint64 until = nowMs() + timeoutMs;
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    tick.start(5);
    while (!done()) {
        if (nowMs() >= until)
            return false;
        loop.exec();
    }
    return true;
}

// ---- ServerNode ----

ServerNode::ServerNode(const QString &name, const QString &root, const QString &listenAddress)
    : m_name(name)
    , m_dir(root + QLatin1Char('/') + name)
    , m_listenAddress(listenAddress)
{
    // Merging the channels lets stderr and stdout land in one ordered line list.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    connect(&m_process, &QProcess::readyRead, this, &ServerNode::readOutput);
}

ServerNode::~ServerNode()
{
    // SIGCONT resumes a server stopped through sendSignal before the kill and the wait.
    if (isRunning()) {
        ::kill(pid_t(pid()), SIGCONT);
        m_process.kill();
        m_process.waitForFinished(ToolWaitMs);
    }
    // Driver processes are looked up separately, so they are killed even when the server itself
    // has already exited.
    killDrivers();
}

QProcessEnvironment ServerNode::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Giving each node its own directories keeps two instances on one machine from sharing
    // temporary or config files.
    env.insert(QStringLiteral("TMPDIR"), m_dir + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("HOME"), m_dir + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir + QStringLiteral("/config"));
    env.insert(QStringLiteral("ZD_INSTANCE_PORT"), QString::number(m_instancePort));
    // The console lines are what is read; the developer traces are noise.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));
    return env;
}

bool ServerNode::zdProject(const QStringList &args, QString *error) const
{
    // These directories are named in the tool's environment, so they must exist before it starts.
    QDir().mkpath(m_dir + QStringLiteral("/tmp"));
    QDir().mkpath(m_dir + QStringLiteral("/home"));
    QDir().mkpath(m_dir + QStringLiteral("/config"));
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.start(bin("zd-project"), args);
    // Success needs all three: the tool finishes within the wait, exits normally and returns 0. On
    // failure the error holds the arguments and the tool's stderr.
    const bool ok = tool.waitForFinished(ToolWaitMs) && tool.exitStatus() == QProcess::NormalExit
        && tool.exitCode() == 0;
    if (!ok && error)
        *error = QStringLiteral("zd-project %1: %2")
                     .arg(args.join(QLatin1Char(' ')),
                         QString::fromLocal8Bit(tool.readAllStandardError()));
    return ok;
}

bool ServerNode::start()
{
    if (isRunning())
        return false;
    // A new instance port and cleared console on each start mean line indices passed as from refer
    // only to the current run.
    m_instancePort = freeLocalPort();
    m_lines.clear();
    m_partial.clear();
    m_process.setProcessEnvironment(environment());
    // unshare execs the server in place: the pid and the signals are the
    // server's own.
    m_process.start(QStringLiteral("unshare"),
        {QStringLiteral("--ipc"), bin("zuziriderazu"), QStringLiteral("-headless"),
            QStringLiteral("-dir"), projectDir(), QStringLiteral("-start")});
    // This waits only for the launch; callers wait for a console line to know the server is ready.
    return m_process.waitForStarted(ToolWaitMs);
}

void ServerNode::sendSignal(int signal)
{
    if (isRunning())
        ::kill(pid_t(pid()), signal);
}

bool ServerNode::terminate(int timeoutMs)
{
    if (!isRunning())
        return false;
    ::kill(pid_t(pid()), SIGCONT);
    m_process.terminate();
    const bool ended = waitFor([this] { return !isRunning(); }, timeoutMs);
    if (!ended) {
        m_process.kill();
        m_process.waitForFinished(ToolWaitMs);
        return false;
    }
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

void ServerNode::kill()
{
    if (!isRunning())
        return;
    m_process.kill();
    m_process.waitForFinished(ToolWaitMs);
}

void ServerNode::readOutput()
{
    // Chunks accumulate until a newline: "ab\ncd" stores the line "ab" and keeps "cd" for the next
    // read. Every line from one read gets the same timestamp.
    m_partial += m_process.readAll();
    const qint64 now = nowMs();
    int end;
    while ((end = m_partial.indexOf('\n')) >= 0) {
        m_lines.append(qMakePair(now, QString::fromLocal8Bit(m_partial.left(end))));
        m_partial.remove(0, end + 1);
    }
    if (qEnvironmentVariableIsSet("ZD_PAIR_VERBOSE")) {
        // Walks back from the newest line while the timestamp equals this call's, so the echo
        // prints newest first.
        for (int i = m_lines.size() - 1; i >= 0 && m_lines.at(i).first == now; --i)
            qInfo("%s: %s", qPrintable(m_name), qPrintable(m_lines.at(i).second));
    }
}

// from is clamped to 0; returning the index lets callers search again from index + 1.
int ServerNode::findLine(const QString &text, int from) const
{
    for (int i = qMax(0, from); i < m_lines.size(); ++i) {
        if (m_lines.at(i).second.contains(text))
            return i;
    }
    return -1;
}

int ServerNode::countLines(const QString &text, int from) const
{
    int n = 0;
    for (int i = qMax(0, from); i < m_lines.size(); ++i) {
        if (m_lines.at(i).second.contains(text))
            ++n;
    }
    return n;
}

// Returns -1 on timeout; lines keep arriving during the wait because waitFor runs the event loop.
int ServerNode::waitForLine(const QString &text, int timeoutMs, int from)
{
    int found = -1;
    waitFor([&] { return (found = findLine(text, from)) >= 0; }, timeoutMs);
    return found;
}

QString ServerNode::console(int from) const
{
    QStringList text;
    for (int i = qMax(0, from); i < m_lines.size(); ++i)
        text << m_lines.at(i).second;
    return text.join(QLatin1Char('\n'));
}

// The query limits matches to the two driver names started with this node's ini directory.
QList<qint64> ServerNode::driverPids() const
{
    Platform::ProcessQuery query;
    query.names = QStringList {QStringLiteral("ModbusLink"), QStringLiteral("ApiWriterLink")};
    query.argumentDirectory = iniDir();
    return Platform::findProcesses(query);
}

void ServerNode::killDrivers() const
{
    Platform::ProcessQuery query;
    query.names = QStringList {QStringLiteral("ModbusLink"), QStringLiteral("ApiWriterLink")};
    query.argumentDirectory = iniDir();
    Platform::killProcesses(query, ToolWaitMs);
}

// ---- ServerPair ----

ServerPair::ServerPair(const QString &root)
    : m_root(root)
    , m_primary(QStringLiteral("primary"), root, QStringLiteral("127.0.0.2"))
    , m_backup(QStringLiteral("backup"), root, QStringLiteral("127.0.0.3"))
{
    // Merged output lets startSimulator find the listening line in a single readAll stream.
    m_simulator.setProcessChannelMode(QProcess::MergedChannels);
}

ServerPair::~ServerPair()
{
    tearDown();
}

bool ServerPair::canUnshare(QString *why)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // Runs true in a new IPC namespace as a probe; on failure why, which must not be null, gets
    // the command's output.
    p.start(QStringLiteral("unshare"), {QStringLiteral("--ipc"), QStringLiteral("true")});
    if (!p.waitForFinished(ToolWaitMs) || p.exitStatus() != QProcess::NormalExit
        || p.exitCode() != 0) {
        *why = QStringLiteral("unshare --ipc is not permitted here: %1")
                   .arg(QString::fromLocal8Bit(p.readAll()).trimmed());
        return false;
    }
    return true;
}

bool ServerPair::startSimulator(QString *error)
{
    // Port 0 lets the simulator choose; the two fixed registers are the addresses the tags in
    // makeProject read.
    m_simulator.start(bin("zd-modbus-sim"),
        {"--port", "0", "--static", "--set", "40001=Float32:12.5", "--set", "40003=Int16:-5"});
    const QRegularExpression listening(QStringLiteral("listening on \\S+ port (\\d+)"));
    QByteArray output;
    // Polls until the listening line appears or the simulator exits; an early exit leaves
    // m_simPort at 0 and sets the error.
    waitFor(
        [&] {
            output += m_simulator.readAll();
            return listening.match(QString::fromLocal8Bit(output)).hasMatch()
                || m_simulator.state() == QProcess::NotRunning;
        },
        ToolWaitMs);
    const auto match = listening.match(QString::fromLocal8Bit(output));
    m_simPort = match.hasMatch() ? match.captured(1).toInt() : 0;
    if (m_simPort <= 0)
        *error
            = QStringLiteral("zd-modbus-sim did not start: %1").arg(QString::fromLocal8Bit(output));
    return m_simPort > 0;
}

bool ServerPair::makeProject(ServerNode &node, QString *error)
{
    // One channel points at the simulator's port, and two tags poll every 200 ms with
    // absolute-deadband logging.
    FileDataTree tree;
    auto *channel = new pKanalDef_t;
    channel->kanal_id = 1;
    channel->kanal_name = QStringLiteral("Plant");
    channel->protocoltype_id = 0; // Modbus TCP
    channel->serverip = QStringLiteral("127.0.0.1");
    channel->serverport = m_simPort;
    channel->responseto = 1000;
    channel->connectionto = 1000;
    channel->enabled = true;
    tree.channels << channel;
    const struct {
        int id;
        const char *address;
        int type;
    } defs[] = {{FloatTag, "40001", Float32}, {IntTag, "40003", Int16}};
    for (const auto &def : defs) {
        auto *tag = new pEtiketDef_t;
        tag->tag_id = def.id;
        tag->tagname = QStringLiteral("t%1").arg(def.id);
        tag->kanal_id = 1;
        tag->KanalName = channel->kanal_name;
        tag->deviceaddress = QStringLiteral("1");
        tag->variableaddress = QLatin1String(def.address);
        tag->variabletype = def.type;
        // The size is derived from the type, so the two definitions cannot disagree.
        tag->variablesize = ValueCodec::byteCount(def.type);
        tag->polfreq = 200;
        tag->islogging = true;
        tag->loggingmethod = AbsoluteDeadband;
        tag->enabled = true;
        tree.tags << tag;
    }
    // Each node gets its own definitions file under the root, which the import step below reads.
    const QString definitions = m_root + QLatin1Char('/') + node.name() + QStringLiteral(".xml");
    if (!TgchFileProcessor::writeToFile(&tree, definitions)) {
        *error = QStringLiteral("cannot write %1").arg(definitions);
        return false;
    }
    // Both nodes listen on the shared port at their own address; the backup also gets the
    // redundancy keys that point it at the primary's address.
    QStringList settings {QStringLiteral("settings"), node.projectDir(),
        QStringLiteral("Connection/Port=%1").arg(m_port),
        QStringLiteral("Connection/ListenAddress=%1").arg(node.listenAddress()),
        QStringLiteral("Web/Listen="), QStringLiteral("Logging/IsLoggingDisconnections=true")};
    if (&node == &m_backup) {
        settings << QStringLiteral("REDUNDANCY/ServerMode=BACKUP")
                 << QStringLiteral("REDUNDANCY/PrimaryIP=%1").arg(m_primary.listenAddress())
                 << QStringLiteral("REDUNDANCY/Timeout=%1").arg(m_timing.timeoutSeconds)
                 << QStringLiteral("REDUNDANCY/HeartbeatMs=%1").arg(m_timing.heartbeatMs);
    }
    // The steps run in order, and && stops at the first failure, leaving that step's message in
    // error.
    return node.zdProject({"create", node.projectDir(), "--name", "plant"}, error)
        && node.zdProject({"import", node.projectDir(), definitions}, error)
        && node.zdProject(
            {"user", node.projectDir(), User, "--password", Password, "--rights", "-1"}, error)
        && node.zdProject(settings, error);
}

bool ServerPair::setUp(const PairTiming &timing, QString *error)
{
    m_timing = timing;
    // One port, chosen once, serves both nodes and every client.
    m_port = freePairPort();
    if (m_port <= 0) {
        *error = QStringLiteral("no port is free on both 127.0.0.2 and 127.0.0.3");
        return false;
    }
    // The simulator must start first, since makeProject writes m_simPort into the channel.
    return startSimulator(error) && makeProject(m_primary, error) && makeProject(m_backup, error);
}

void ServerPair::tearDown()
{
    // Each running node is terminated first; its drivers are killed either way.
    for (ServerNode *node : {&m_primary, &m_backup}) {
        if (node->isRunning())
            node->terminate(ToolWaitMs);
        node->killDrivers();
    }
    if (m_simulator.state() != QProcess::NotRunning) {
        m_simulator.kill();
        m_simulator.waitForFinished(ToolWaitMs);
    }
}

bool ServerPair::isListening(const QString &address, int port)
{
    QTcpSocket socket;
    socket.connectToHost(address, quint16(port));
    // True only if a TCP connection completes within 5 s.
    return socket.waitForConnected(5000);
}

QProcess *ServerPair::startClient(const QStringList &args) const
{
    // The caller owns the returned process; it is started but not waited for.
    auto *client = new QProcess;
    client->setProcessChannelMode(QProcess::MergedChannels);
    // The servers' certificates are remembered in the pair's own directory:
    // another run's servers on the same ports have other certificates.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root + QStringLiteral("/client-config"));
    client->setProcessEnvironment(env);
    client->start(bin("zd-client"),
        QStringList {"--port", QString::number(m_port), "--user", User, "--password", Password}
            + args);
    return client;
}

int ServerPair::runClient(const QStringList &args, QByteArray *output, int timeoutMs) const
{
    // The process is deleted on every path; -1 means timeout or crash, and output is set only when
    // the client finished.
    std::unique_ptr<QProcess> client(startClient(args));
    if (!waitFor([&] { return client->state() == QProcess::NotRunning; }, timeoutMs)) {
        client->kill();
        client->waitForFinished(ToolWaitMs);
        return -1;
    }
    *output = client->readAll();
    return client->exitStatus() == QProcess::NormalExit ? client->exitCode() : -1;
}

ReadResult ServerPair::readOnce(const QString &address, int id, int timeoutMs) const
{
    const qint64 until = nowMs() + timeoutMs;
    // All three waits share one deadline: with 3000 ms and a 1000 ms connect, the login wait gets
    // about 2000 ms. left never returns a negative value.
    const auto left = [until] { return int(qMax<qint64>(0, until - nowMs())); };
    ReadResult result;
    Probe probe;
    probe.ambassador.connectToHost(address, m_port);
    // Fails when the deadline passes or the connection is lost before acceptance.
    if (!waitFor([&] { return probe.accepted || probe.lost; }, left()) || !probe.accepted) {
        result.status = ReadResult::NoServer;
        result.error = probe.ambassador.getErrorString();
        probe.ambassador.finalize();
        return result;
    }
    user::UserAuthRequestMessage login;
    login.setProjectID(QStringLiteral("943"));
    login.setUserName(QLatin1String(User));
    login.setPassWord(QLatin1String(Password));
    login.setReceiverId(TessarApi::SERVER_ID);
    probe.ambassador.sendMessage(login);
    // An explicit rejection maps to Refused; a timeout or a lost connection maps to NoAnswer.
    if (!waitFor([&] { return probe.auth != -1 || probe.lost; }, left()) || probe.auth != 1) {
        result.status = probe.auth == 0 ? ReadResult::Refused : ReadResult::NoAnswer;
        probe.ambassador.finalize();
        return result;
    }
    user::TagRequestMessage request;
    request.setTagIds({id});
    request.setReceiverId(TessarApi::SERVER_ID);
    probe.ambassador.sendMessage(request);
    waitFor([&] { return probe.answered || probe.lost; }, left());
    // With no tag state in time, the status is NoAnswer and record keeps its default value.
    result.status = probe.answered ? ReadResult::Answered : ReadResult::NoAnswer;
    result.record = probe.record;
    user::JsonDataMessage logout;
    logout.setJsonMsgId(user::JsonLogout);
    logout.setReceiverId(TessarApi::SERVER_ID);
    // Logout is sent only on a live connection, and the disconnect follows in every case.
    if (probe.ambassador.isConnected())
        probe.ambassador.sendMessage(logout);
    probe.ambassador.disconnectFromHost();
    return result;
}

} // namespace zdpair
