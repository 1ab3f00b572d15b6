// zd-client against a small server built on the real transport, which
// answers login, tag reads and writes with catalogue messages.

#include "transportfixture.h"

#include "protocol/msg/authmessages.h"
#include "protocol/msg/filemessages.h"
#include "protocol/msg/jsondatamessage.h"
#include "protocol/msg/tagmessages.h"
#include "protocol/server/servertls.h"
#include "protocol/user/clientinfomessagedata.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cstring>

using namespace zdtest;
using namespace qorv::qRti;
using qorv::qRti::msg::Message;
using qorv::qRti::srvr::ServerProcess;

namespace {

// A fixed timestamp, so the dates in the expected output are stable.
const quint32 Ts = 1765540800; // 2025-12-12T12:00:00Z

pEtiketItem_t tag(int id, int type, double value, uint32_t flags = TagFlagValid)
{
    // Counter 4 and the fixed timestamp are what the read tests expect; the double's bit pattern
    // goes into value in big-endian byte order.
    pEtiketItem_t r;
    r.tagId = id;
    r.typeFlags = uint32_t(type) | flags;
    r.counter = 4;
    r.timestamp = Ts;
    quint64 raw;
    std::memcpy(&raw, &value, sizeof raw);
    qToBigEndian<quint64>(raw, r.value);
    return r;
}

// What the live data and session services answer, reduced to what the
// client needs.
class ScadaStub {
public:
    ScadaStub()
    {
        // Every message the server receives is routed to respond() together with the process it
        // came from.
        server.responder = [this](ServerProcess *p, Message &m) { respond(p, m); };
        tags.insert(3, tag(3, Int16, 25.0));
        // Tag 4 carries the comm-fail flag, so its expected flags differ from the other tags'.
        tags.insert(4, tag(4, Int32WordSwap, -1.5, TagFlagValid | TagFlagCommFail));
        tags.insert(6, tag(6, Float64, 0));
        tags.insert(7, tag(7, Bool, 1));
        tags.insert(8, tag(8, UInt16LE, 0));
        tags.insert(9, tag(9, Float32, 0));
        tags.insert(10, tag(10, Int64WordSwap, 0));
        tags.insert(11, tag(11, Int16, 0));
        // Tag 5 is stored as a normal record but blanked in every answer; tag 11 is refused on
        // writes.
        hidden.insert(5);
        tags.insert(5, tag(5, Int16, 1));
        readOnly.insert(11);
    }

    void respond(ServerProcess *p, Message &m)
    {
        // Each case answers only the messages the client tests use; anything else is ignored.
        switch (m.getMsgId()) {
        case user::ClockUpdateMessage::Type: {
            ++keepAlives;
            user::ClockUpdateMessage answer;
            p->sendMessage(answer);
            // Setting the connection check keeps the session out of the server's zombie sweep, as
            // a real keep-alive would.
            p->setConnectionCheck(true);
            break;
        }
        case user::UserAuthRequestMessage::Type: {
            const user::UserAuthRequestMessage login(m);
            // A blocked user gets a notice first, so the client has its text before the refusal
            // arrives.
            if (login.getUserName() == QLatin1String("blocked")) {
                notice(p, QStringLiteral("Login failed"),
                    QStringLiteral("Login failed  : This IP address is blocked"));
                answerLogin(p, false);
            } else {
                // Only this user, password and project id log in; everything else is refused and
                // the connection dropped.
                answerLogin(p,
                    login.getUserName() == QLatin1String("op")
                        && login.getPassWord() == QLatin1String("secret")
                        && login.getProjectID() == QLatin1String("943"));
            }
            break;
        }
        case user::TagRequestMessage::Type: {
            // Requests before a login get no answer at all.
            if (!p->getIsFederateAuthOk())
                return;
            QVector<pEtiketItem_t> records;
            for (qint32 id : user::TagRequestMessage(m).getTagIds()) {
                pEtiketItem_t r;
                // Ids from 64000 up get an all-ones type word, which the client shows as an
                // unknown type (code 255).
                if (id >= 64000) {
                    r.tagId = id;
                    r.typeFlags = 0xffffffffu;
                } else {
                    // Unknown ids below that get an Int32 record with no flags.
                    r = tags.value(id, tag(id, Int32, 0, 0));
                    if (hidden.contains(id)) {
                        // A hidden tag has counter -1, timestamp 0 and zero value bytes, which the
                        // client reports as hidden.
                        r.counter = -1;
                        r.timestamp = 0;
                        std::memset(r.value, 0, 8);
                    }
                }
                records.append(r);
            }
            user::TagStateMessage answer;
            answer.setTagData(records);
            p->sendMessage(answer);
            // reads counts from 1, so the default of -1 never matches and nothing is dropped.
            if (++reads == dropAfterReads)
                drop(p);
            break;
        }
        case user::DataWriteRequestMessage::Type: {
            if (!p->getIsFederateAuthOk())
                return;
            const user::DataWriteRequestMessage write(m);
            // A read-only tag gets a notice and no record, so writes stays empty for it.
            if (readOnly.contains(write.getTagID())) {
                notice(p, QStringLiteral("Write Failed!"),
                    QStringLiteral(
                        "Write Request DENIED  from op --> Etiketid: %1 . You don't have "
                        "write access for this data")
                        .arg(write.getTagID()));
                return;
            }
            writes.append(qMakePair(write.getTagID(), write.getData()));
            break;
        }
        case user::ProdatRequestMessage::Type:
            if (p->getIsFederateAuthOk())
                sendFile(p, user::FileProjectData, QDateTime::currentMSecsSinceEpoch(), QString(),
                    "project archive");
            break;
        case user::FileRequestMessage::Type: {
            if (!p->getIsFederateAuthOk())
                return;
            const user::FileRequestMessage request(m);
            // As the server: a file it cannot read gets no answer.
            if (request.getFileName() == QLatin1String("missing"))
                return;
            // The answer keeps the requested response type and transaction id, but names the file
            // servedName, whatever was asked for.
            sendFile(p, request.getResponseType(), request.getTransactionId(), servedName,
                "file " + request.getFileName().toUtf8());
            break;
        }
        case user::JsonDataMessage::Type:
            // A logout is counted and the session closed, which is how the tests see that the
            // client logged out before exiting.
            if (user::JsonDataMessage(m).jsonMsgId() == user::JsonLogout) {
                ++logouts;
                drop(p);
            }
            break;
        default:
            break;
        }
    }

    void notice(ServerProcess *p, const QString &title, const QString &content)
    {
        user::ClientInfoMessageData data;
        data.messageTitle = title;
        // The title also fills the description; the content carries the text the client passes on.
        data.messageDescription = title;
        data.messageContent = content;
        data.senderUname = QStringLiteral("Server");
        user::JsonDataMessage m;
        m.setJsonMsgId(user::JsonClientNotice);
        m.setJsonData(data.toJsonString());
        p->sendMessage(m);
    }

    // In one part, under the name the server chose.
    void sendFile(
        ServerProcess *p, int type, qint64 transno, const QString &name, const QByteArray &data)
    {
        // Part 0 of 1 with a qChecksum over the data, so the client has one complete, checkable
        // part.
        user::FileTransferMessage part;
        part.setResponseType(type);
        part.setTotalPartCount(1);
        part.setCurrentPartNo(0);
        part.setChecksum(qChecksum(data.constData(), uint(data.size())));
        part.setFileName(name);
        part.setFileData(data);
        part.setTransactionId(transno);
        p->sendMessage(part);
    }

    void answerLogin(ServerProcess *p, bool ok)
    {
        user::UserAuthAcceptMessage answer;
        answer.setAuthState(ok);
        // Rights are sent in both cases; only the auth state says whether the login passed.
        answer.setRights(7);
        p->sendMessage(answer);
        if (ok) {
            p->setIsFederateAuthOk(true);
            ++logins;
        } else {
            // A refused login ends the connection as well.
            drop(p);
        }
    }

    void drop(ServerProcess *p)
    {
        // The key is removed first so the manager no longer finds the process; since a requested
        // close leaves deletion to the caller, finished is tied to deleteLater().
        srvr::ClientManager::instance()->removeKey(p);
        QObject::connect(p, &ServerProcess::finished, p, &QObject::deleteLater);
        p->disconnectFromHost();
    }

    TestServer server;
    QHash<int, pEtiketItem_t> tags;
    QSet<int> hidden;
    QSet<int> readOnly;
    // Empty unless a test sets it, which is the case for the project archive.
    QString servedName; // of every file answer
    // Each write's tag id and the raw eight value bytes the client sent.
    QList<QPair<int, QByteArray>> writes;
    int keepAlives = 0;
    int logins = 0;
    int logouts = 0;
    int reads = 0;
    int dropAfterReads = -1;
};

struct Run {
    // -1 means the client did not finish in time and was killed; run() sets -2 for a crash.
    int code = -1;
    QString out;
    QString err;
};

} // namespace

class tst_ZdClient : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void read_data();
    void read();
    void loginRefused_data();
    void loginRefused();
    void write_data();
    void write();
    void writeFailures_data();
    void writeFailures();
    void watchKeepsAliveAndLogsOut();
    void terminateEndsWatchCleanly();
    void lostConnectionFailsWatch();
    void commandLineAndConnectionErrors_data();
    void commandLineAndConnectionErrors();
    void firstHostThatAnswers_data();
    void firstHostThatAnswers();
    void downloadUnderOwnName_data();
    void downloadUnderOwnName();
    void serverTrustedOnFirstUse();

private:
    Run run(const QStringList &args, bool login = true, const QString &workDir = QString());
    QProcess *start(const QStringList &args, const QString &workDir = QString());

    std::unique_ptr<ScadaStub> stub;
    // The client's settings directory (its known-servers file), one per test.
    std::unique_ptr<QTemporaryDir> config;
};

QProcess *tst_ZdClient::start(const QStringList &args, const QString &workDir)
{
    // Parented to the test object, so a process left running is deleted with it.
    auto *p = new QProcess(this);
    p->setProgram(QStringLiteral(ZD_BIN_DIR "/zd-client"));
    p->setArguments(args);
    p->setWorkingDirectory(workDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Pointing XDG_CONFIG_HOME at a fresh directory gives every test its own known-servers file.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config->path());
    p->setProcessEnvironment(env);
    p->start();
    return p;
}

Run tst_ZdClient::run(const QStringList &args, bool login, const QString &workDir)
{
    // Every run is pointed at the stub's port and, unless login is false, logs in with the
    // credentials the stub accepts.
    QStringList all {QStringLiteral("--port"), QString::number(stub->server.port())};
    if (login)
        all << QStringLiteral("--user") << QStringLiteral("op") << QStringLiteral("--password")
            << QStringLiteral("secret");
    all += args;
    std::unique_ptr<QProcess> p(start(all, workDir));
    QSignalSpy finished(p.get(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    Run r;
    // Twice LongWait, since the client's own time-outs must expire first; on time-out the process
    // is killed and an empty Run is returned.
    if (!finished.wait(LongWait * 2)) {
        p->kill();
        p->waitForFinished();
        return r;
    }
    r.code = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -2;
    r.out = QString::fromUtf8(p->readAllStandardOutput());
    r.err = QString::fromUtf8(p->readAllStandardError());
    return r;
}

void tst_ZdClient::init()
{
    // QSignalSpy needs the ExitStatus argument type of finished() registered.
    qRegisterMetaType<QProcess::ExitStatus>();
    config = std::make_unique<QTemporaryDir>();
    stub = std::make_unique<ScadaStub>();
    QVERIFY(stub->server.listen());
}

void tst_ZdClient::cleanup()
{
    stub.reset();
    // Destroying the stub closes the server; every session has to be gone before the next test
    // starts.
    QTRY_COMPARE_WITH_TIMEOUT(sessionCount(), 0, LongWait);
}

void tst_ZdClient::read_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected");

    // Each line is id, value, time and flags; the hidden tag gets only its id, and the unknown id
    // shows "-" for its zero time.
    QTest::newRow("text") << QStringList {"read", "3", "5", "4", "70000"}
                          << "3 25 2025-12-12T12:00:00Z 0x40000000\n"
                             "5 hidden\n"
                             "4 -1.5 2025-12-12T12:00:00Z 0xc000000a\n"
                             "70000 0 - 0xffffffff\n";
    // Keys appear in alphabetical order, as QJsonDocument writes them; the hidden tag has only id
    // and hidden.
    QTest::newRow("json")
        << QStringList {"--json", "read", "3", "5"}
        << R"({"tags":[{"commFail":false,"counter":4,"flags":1073741824,"hidden":false,)"
           R"("id":3,"time":"2025-12-12T12:00:00Z","timestamp":1765540800,"type":"Int16",)"
           R"("valid":true,"value":25},{"hidden":true,"id":5}]})"
           "\n";
}

void tst_ZdClient::read()
{
    QFETCH(QStringList, args);
    QFETCH(QString, expected);
    const Run r = run(args);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, expected);
    // The client logs out before it exits, which the stub counts.
    QTRY_COMPARE_WITH_TIMEOUT(stub->logouts, 1, LongWait);
}

void tst_ZdClient::loginRefused_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("notice");

    QTest::newRow("blocked, with notice")
        << "blocked"
        << "login refused: Login failed  : This IP address is blocked" << true;
    QTest::newRow("wrong password")
        << "op2"
        << "login refused: the user name or password was not accepted" << false;
}

void tst_ZdClient::loginRefused()
{
    QFETCH(QString, user);
    QFETCH(QString, reason);
    QFETCH(bool, notice);
    // login is false so run() adds no credentials of its own; these come from the row.
    const Run r = run({"--json", "--user", user, "--password", "x", "read", "3"}, false);
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(reason), qPrintable(r.err));
    QCOMPARE(r.err.contains(QLatin1String("notice from the server: Login failed")), notice);
    // Even on failure stdout holds a JSON object with the error and any notices received.
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(o.value(QLatin1String("error")).toString(), reason);
    QCOMPARE(o.value(QLatin1String("notices")).toArray().size(), notice ? 1 : 0);
    // No login was ever accepted in either case.
    QCOMPARE(stub->logins, 0);
}

void tst_ZdClient::write_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("bytes");

    // The value field is eight bytes with the value at the front: Int16 -3 is fffd followed by
    // zeros.
    QTest::newRow("Int16 negative") << 3 << "-3" << QByteArray::fromHex("fffd000000000000");
    // Word-swapped types exchange 16-bit words: 0x11223344 is sent as 3344 1122, and in
    // Int64WordSwap below all four words of 0x0102030405060708 are reversed.
    QTest::newRow("Int32WordSwap hex")
        << 4 << "0x11223344" << QByteArray::fromHex("3344112200000000");
    QTest::newRow("Float64") << 6 << "1" << QByteArray::fromHex("3ff0000000000000");
    QTest::newRow("Bool") << 7 << "true" << QByteArray::fromHex("0100000000000000");
    // A little-endian 16-bit value puts its low byte first: 258 is 02 01.
    QTest::newRow("UInt16LE") << 8 << "258" << QByteArray::fromHex("0201000000000000");
    // Float32 1.5 is 3fc00000, sent in the first four bytes.
    QTest::newRow("Float32") << 9 << "1.5" << QByteArray::fromHex("3fc0000000000000");
    QTest::newRow("Int64WordSwap")
        << 10 << "0x0102030405060708" << QByteArray::fromHex("0708050603040102");
}

void tst_ZdClient::write()
{
    QFETCH(int, id);
    QFETCH(QString, value);
    QFETCH(QByteArray, bytes);
    const Run r = run({"write", QString::number(id), value});
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    // The printed line starts with the id, "written" and the value as given; what follows in
    // parentheses is not checked.
    QVERIFY2(
        r.out.startsWith(QStringLiteral("%1 written %2 (").arg(id).arg(value)), qPrintable(r.out));
    QCOMPARE(stub->writes.size(), 1);
    QCOMPARE(stub->writes.first().first, id);
    QCOMPARE(stub->writes.first().second.toHex(), bytes.toHex());
}

void tst_ZdClient::writeFailures_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    // 70000 is outside the Int16 range, so the client refuses before sending anything.
    QTest::newRow("out of range") << QStringList {"write", "3", "70000"}
                                  << "tag 3: \"70000\" is not a valid Int16 value";
    QTest::newRow("not a bool") << QStringList {"write", "7", "maybe"}
                                << "tag 7: \"maybe\" is not a valid Bool value";
    QTest::newRow("hidden tag") << QStringList {"write", "5", "1"}
                                << "tag 5 is hidden from this user";
    // The stub's all-ones type word for ids from 64000 up makes the client name code 255.
    QTest::newRow("no such tag") << QStringList {"write", "70000", "1"}
                                 << "tag 70000: the tag has no known variable type (code 255)";
    // The only row that reaches the server; the client reports the stub's notice text as the
    // reason.
    QTest::newRow("refused by the server")
        << QStringList {"write", "11", "1"}
        << "write refused: Write Request DENIED  from op --> Etiketid: 11 . You don't have write "
           "access for this data";
}

void tst_ZdClient::writeFailures()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const Run r = run(args);
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    // No row leaves a write behind, neither those stopped by the client nor the one refused by the
    // server.
    QVERIFY(stub->writes.isEmpty());
}

void tst_ZdClient::watchKeepsAliveAndLogsOut()
{
    const Run r = run(
        {"--json", "--keepalive", "100", "watch", "3", "5", "--interval", "400", "--count", "3"});
    QCOMPARE(r.err, QString());
    QCOMPARE(r.code, 0);
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    for (const QString &line : lines) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        // Each of the three JSON lines carries both tags, the hidden one included.
        QCOMPARE(o.value(QLatin1String("tags")).toArray().size(), 2);
        QVERIFY(o.contains(QLatin1String("time")));
    }
    QVERIFY(stub->keepAlives >= 1);
    QTRY_COMPARE_WITH_TIMEOUT(stub->logouts, 1, LongWait);
}

void tst_ZdClient::terminateEndsWatchCleanly()
{
    std::unique_ptr<QProcess> p(start({"--port", QString::number(stub->server.port()), "--user",
        "op", "--password", "secret", "watch", "3", "--interval", "100"}));
    // A first line of output shows the watch is running before it gets terminate().
    QTRY_VERIFY_WITH_TIMEOUT(p->canReadLine(), LongWait);
    p->terminate();
    QSignalSpy finished(p.get(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    QVERIFY(finished.wait(LongWait));
    // After terminate() the client must still exit normally with code 0 and log out.
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(stub->logouts, 1, LongWait);
}

void tst_ZdClient::lostConnectionFailsWatch()
{
    // The stub closes the connection after the second read, so exactly two reads are printed
    // before the error.
    stub->dropAfterReads = 2;
    const Run r = run({"watch", "3", "--interval", "100"});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(QLatin1String("the server closed the connection")), qPrintable(r.err));
    QCOMPARE(r.out.count(QLatin1String("3 25 ")), 2);
}

void tst_ZdClient::commandLineAndConnectionErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("login");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    // Usage errors exit with 2, failures at run time with 1.
    QTest::newRow("unknown command")
        << QStringList {"frobnicate"} << true << 2 << "unknown command";
    QTest::newRow("no user") << QStringList {"read", "3"} << false << 2 << "--user is required";
    QTest::newRow("bad id") << QStringList {"read", "x"} << true << 2 << "\"x\" is not a tag id";
    QTest::newRow("write without value")
        << QStringList {"write", "3"} << true << 2 << "write takes a tag id and a value";
    QTest::newRow("unreadable CA file") << QStringList {"--ca-file", "/nonexistent/ca.pem", "read",
        "3"} << true << 1 << "Cannot read the CA file /nonexistent/ca.pem";
    QTest::newRow("negative id") << QStringList {"read", "-4"} << true << 2
                                 << "\"-4\" is not a tag id";
    // PORT is replaced in the test with a port on which nothing listens any more.
    QTest::newRow("nobody listening")
        << QStringList {"--port", "PORT", "read", "3"} << true << 1 << "Connection refused";
    // This server answers no history or file request: each ends at the time-out, with why.
    QTest::newRow("trend unanswered") << QStringList {"--timeout", "500", "trend", "3", "--last",
        "1h"} << true << 1 << "no answer from the server within 500 ms while reading the trend";
    QTest::newRow("report unanswered") << QStringList {"--timeout", "500", "report",
        "3"} << true << 1 << "no answer from the server within 500 ms while reading the report";
    QTest::newRow("value unanswered")
        << QStringList {"--timeout", "500", "--json", "value", "last-change", "3"} << true << 1
        << "no answer from the server within 500 ms while reading the value";
    QTest::newRow("queries unanswered")
        << QStringList {"--timeout", "500", "queries", "list"} << true << 1
        << "no answer from the server within 500 ms while listing the saved queries";
    QTest::newRow("download unanswered")
        << QStringList {"--timeout", "500", "download", "file", "missing", "--output",
               "/tmp/zd-never"}
        << true << 1 << "no answer from the server within 500 ms while downloading missing";
    QTest::newRow("download with an empty output") << QStringList {"download", "project",
        "--output", ""} << true << 2 << "--output needs a file name";
    QTest::newRow("download of nothing") << QStringList {"download", "web", "--output",
        "x"} << true << 2 << "download takes project, web NAME, component UID or file NAME";
    QTest::newRow("unknown value kind")
        << QStringList {"value", "median", "3"} << true << 2 << "unknown value kind \"median\"";
    QTest::newRow("bad duration") << QStringList {"trend", "3", "--last", "soon"} << true << 2
                                  << "--last takes a duration";
}

void tst_ZdClient::commandLineAndConnectionErrors()
{
    QFETCH(QStringList, args);
    QFETCH(bool, login);
    QFETCH(int, code);
    QFETCH(QString, message);
    if (args.contains(QLatin1String("PORT"))) {
        // A port that was free a moment ago.
        const int port = stub->server.port();
        stub->server.acceptor.cancelListen();
        args.replace(args.indexOf(QLatin1String("PORT")), QString::number(port));
    }
    const Run r = run(args, login);
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
}

void tst_ZdClient::firstHostThatAnswers_data()
{
    QTest::addColumn<QString>("hosts");
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // The server listens on 127.0.0.2 only: a primary gone, its backup serving.
    QTest::newRow("the second answers") << "127.0.0.3,127.0.0.2"
                                        << "op" << 0 << "";
    QTest::newRow("the first answers") << "127.0.0.2, 127.0.0.3"
                                       << "op" << 0 << "";
    // A refused login counts as an answer, so the client reports it instead of trying the next
    // host.
    QTest::newRow("refused login is an answer") << "127.0.0.2,127.0.0.3"
                                                << "blocked" << 1 << "login refused: Login failed";
    QTest::newRow("nobody answers") << "127.0.0.3,127.0.0.4"
                                    << "op" << 1 << "no server answered at 127.0.0.3, 127.0.0.4";
    // Blank entries after splitting on the comma leave no address, which is a usage error.
    QTest::newRow("no address") << " , "
                                << "op" << 2 << "--host takes an address";
}

void tst_ZdClient::firstHostThatAnswers()
{
    QFETCH(QString, hosts);
    QFETCH(QString, user);
    QFETCH(int, code);
    QFETCH(QString, message);
    const int port = stub->server.port();
    stub->server.acceptor.cancelListen();
    QVERIFY(stub->server.acceptor.startListen(port, QHostAddress(QStringLiteral("127.0.0.2"))));
    const Run r = run(
        {"--host", hosts, "--user", user, "--password", "secret", "--timeout", "5000", "read", "3"},
        false);
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    if (code == 0) {
        QCOMPARE(r.out, QStringLiteral("3 25 2025-12-12T12:00:00Z 0x40000000\n"));
        QCOMPARE(stub->logins, 1);
    } else {
        QCOMPARE(stub->logins, 0);
    }
}

void tst_ZdClient::downloadUnderOwnName_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("served"); // the file name in the server's answer
    QTest::addColumn<QString>("existing"); // a file in the directory before
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("written"); // the file that holds the download
    QTest::addColumn<QString>("message");
    const QString exists = QStringLiteral("exists; give --force to overwrite it");
    QTest::newRow("project") << QStringList {"download", "project"} << ""
                             << "" << 0 << "project.zip"
                             << "written to project.zip";
    QTest::newRow("file of a folder")
        << QStringList {"download", "file", "screens/main.svg"} << "main.svg"
        << "" << 0 << "main.svg"
        << "";
    QTest::newRow("component under its file's name")
        << QStringList {"download", "component", "pump-01"} << "pump.cmp"
        << "" << 0 << "pump.cmp"
        << "";
    // Only the last part of a server-given name is used, so "../" components cannot put the file
    // outside the working directory.
    QTest::newRow("server name with folders")
        << QStringList {"download", "web", "index.html"} << "../../etc/evil.html"
        << "" << 0 << "evil.html"
        << "";
    // Backslashes are treated as separators too, leaving evil.cmp.
    QTest::newRow("server name with backslashes")
        << QStringList {"download", "component", "p"} << "..\\..\\evil.cmp"
        << "" << 0 << "evil.cmp"
        << "";
    // A served name of ".." is unusable, so a file download falls back to the last part of the
    // requested path.
    QTest::newRow("server name .., own name taken")
        << QStringList {"download", "file", "doc/notes.txt"} << ".."
        << "" << 0 << "notes.txt"
        << "";
    // A component has no path of its own to fall back on, so ".." ends the download with an error.
    QTest::newRow("component named ..") << QStringList {"download", "component", "p"} << ".."
                                        << "" << 1 << ""
                                        << "the server gave no usable file name";
    // An existing file is left as it was unless --force or --output is given.
    QTest::newRow("project.zip kept") << QStringList {"download", "project"} << ""
                                      << "project.zip" << 1 << ""
                                      << "project.zip " + exists;
    QTest::newRow("component file kept")
        << QStringList {"download", "component", "pump-01"} << "pump.cmp"
        << "pump.cmp" << 1 << ""
        << "pump.cmp " + exists;
    QTest::newRow("--force overwrites") << QStringList {"download", "project", "--force"} << ""
                                        << "project.zip" << 0 << "project.zip"
                                        << "";
    QTest::newRow("--output overwrites")
        << QStringList {"download", "project", "--output", "project.zip"} << ""
        << "project.zip" << 0 << "project.zip"
        << "";
}

void tst_ZdClient::downloadUnderOwnName()
{
    QFETCH(QStringList, args);
    QFETCH(QString, served);
    QFETCH(QString, existing);
    QFETCH(int, code);
    QFETCH(QString, written);
    QFETCH(QString, message);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The client runs in a folder of its own; nothing may appear beside it.
    const QDir dir(root.filePath(QStringLiteral("a/b/here")));
    QVERIFY(QDir().mkpath(dir.path()));
    const QByteArray old("kept as it was");
    if (!existing.isEmpty()) {
        QFile f(dir.filePath(existing));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(old) == old.size());
    }
    stub->servedName = served;
    const Run r = run(args, true, dir.path());
    QVERIFY2(r.code == code, qPrintable(r.err));
    QVERIFY2(r.out.contains(message) || r.err.contains(message), qPrintable(r.out + r.err));

    QStringList expected;
    if (!written.isEmpty())
        expected << written;
    if (!existing.isEmpty() && existing != written)
        expected << existing;
    expected.sort();
    // Hidden entries are listed too, so a leftover temporary file would also fail the comparison.
    QCOMPARE(
        dir.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden), expected);
    QCOMPARE(QDir(root.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
        QStringList {"a"});
    QCOMPARE(
        QDir(root.filePath(QStringLiteral("a"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        QStringList {"b"});
    if (!written.isEmpty()) {
        QFile f(dir.filePath(written));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray data = f.readAll();
        // The content shows which answer was saved: the project archive or a file answer starting
        // with "file ".
        QVERIFY2(
            data.startsWith(args.at(1) == QLatin1String("project") ? "project archive" : "file "),
            data.constData());
    }
    // A file that was kept still has its old content.
    if (!existing.isEmpty() && existing != written) {
        QFile f(dir.filePath(existing));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), old);
    }
}

// The server's certificate is remembered at the first connection and must
// stay the same; --ca-file verifies against a CA instead, --insecure skips
// the check.
void tst_ZdClient::serverTrustedOnFirstUse()
{
    const QString knownServers
        = config->filePath(QStringLiteral("Quorvane/zd-client/known_servers"));
    QVERIFY(!QFile::exists(knownServers));
    Run r = run({"read", "3"});
    QCOMPARE(r.code, 0);
    // Without a terminal the client says nothing when it stores a new fingerprint.
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err)); // not at a terminal: nothing said
    QFile file(knownServers);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString line = QString::fromUtf8(file.readAll()).trimmed();
    file.close();
    // One entry: the address in brackets, the port, then the fingerprint as "SHA256:..."
    QVERIFY2(line.startsWith(QStringLiteral("[127.0.0.1]:%1 SHA256:").arg(stub->server.port())),
        qPrintable(line));
    // Everything after the first space, the fingerprint that must appear again in the later error.
    const QString firstPrint = line.section(QLatin1Char(' '), 1);
    r = run({"read", "3"});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));

    // The same host and port with another certificate (and a login that the
    // stub would accept): refused before the password leaves.
    QTemporaryDir other;
    const QString cert = other.filePath(QStringLiteral("cert.pem"));
    const QString key = other.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days",
            "2", "-subj", "/CN=impostor", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key,
            "-out", cert});
    QVERIFY(openssl.waitForFinished(LongWait) && openssl.exitCode() == 0);
    QString error;
    const QSslConfiguration tls = srvr::serverTlsConfiguration(cert, key, &error);
    QVERIFY2(!tls.isNull(), qPrintable(error));
    // The stub now presents the new certificate on the same address and port.
    stub->server.acceptor.setTlsConfiguration(tls);
    const int loginsBefore = stub->logins;
    r = run({"read", "3"});
    QCOMPARE(r.code, 1);
    // The error says the certificate changed, shows the stored fingerprint and at least two
    // fingerprints in all, the old and the new.
    QVERIFY2(r.err.contains(QLatin1String("changed")) && r.err.contains(firstPrint)
            && r.err.count(QLatin1String("SHA256:")) >= 2,
        qPrintable(r.err));
    QCOMPARE(stub->logins, loginsBefore);

    r = run({"--insecure", "read", "3"});
    QCOMPARE(r.code, 0);
    // With --ca-file the new certificate is checked against itself as CA and accepted without a
    // known-servers entry.
    r = run({"--ca-file", cert, "read", "3"});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    // The known-servers entry stays as it was: the impostor is still refused.
    r = run({"read", "3"});
    QCOMPARE(r.code, 1);
    // --insecure and --ca-file together are a usage error, exit code 2.
    QVERIFY2(run({"--insecure", "--ca-file", cert, "read", "3"}).code == 2, "exclusive options");
}

QTEST_GUILESS_MAIN(tst_ZdClient)
#include "tst_zdclient.moc"
