// Queries and downloads of logged-in clients over real TLS connections:
// answers routed by session and transaction, transactions that expire,
// failures that reach the client as notices, files cut into parts with the
// checksum of the whole, and file names that must stay inside their folder.

#include "servicefixture.h"

#include "protocol/msg/filemessages.h"
#include "protocol/msg/querymessages.h"
#include "service/filepartsender.h"
#include "service/queryservice.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

using namespace zdtest;
using namespace qorv::qRti::user;

namespace {

QByteArray randomBytes(int size)
{
    // Qt::Uninitialized skips zero-filling, because the loop below writes every byte anyway.
    QByteArray data(size, Qt::Uninitialized);
    // The generator is seeded with the size, so a given size always produces the same bytes and a
    // failing row can be repeated exactly.
    QRandomGenerator gen(size);
    for (int i = 0; i < size; ++i)
        data[i] = char(gen.bounded(256));
    return data;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    // Parent folders are created first, so nested names such as sub/inner.txt or
    // components/pump.cmp can be written into a fresh directory.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // Returns true only when the file opens and every byte is written; a short write counts as a
    // failure.
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Collects the client's file transfer messages in their arrival order; partSplit relies on that
// order when it compares each part number with its index.
QList<FileTransferMessage> fileParts(const TestClient &c)
{
    QList<FileTransferMessage> parts;
    for (const auto &m : c.others) {
        if (m.getMsgId() == FileTransferMessage::Type)
            parts.append(FileTransferMessage(m));
    }
    return parts;
}

void requestFile(TestClient &c, const QString &name, qint64 transno)
{
    FileRequestMessage m;
    m.setFileName(name);
    // Response type 3 is the type that served project files carry back in fileNames_data; the
    // server echoes this value in every part.
    m.setResponseType(3);
    // This is the client's own transaction number, and every file part must repeat it.
    m.setTransactionId(transno);
    m.setReceiverId(qorv::qRti::TessarApi::SERVER_ID);
    c.ambassador.sendMessage(m);
}

// Gives each test its own fixture, with project and web folders inside the fixture directory and a
// QueryService on the fixture's communication object; the server is not started until a test calls
// f.start().
struct Server {
    Server()
    {
        // f is declared first, so it is built before this body runs and f.dir can be used here.
        project = f.dir.filePath(QStringLiteral("project"));
        web = f.dir.filePath(QStringLiteral("web"));
        QDir().mkpath(project);
        QDir().mkpath(web);
        service = std::make_unique<QueryService>(f.comm.get());
        service->setConsole(Console(&console));
        // The folders are configured before any client connects, so every request already resolves
        // against them.
        service->files().setProjectDir(project);
        service->files().setWebDir(web);
    }
    ServiceFixture f;
    QString project;
    QString web;
    ConsoleSink console; // the query service's own lines
    // Members are destroyed in reverse order, so the service goes before console and f, both of
    // which it was handed in the constructor.
    std::unique_ptr<QueryService> service;
};

// A logged-in client of the server s.
bool loggedIn(Server &s, TestClient &c)
{
    // Both the connection and the login must succeed, and login must return 1; each test first
    // adds the user op with password pw.
    return c.connectTo(s.f.port()) && c.login(QStringLiteral("op"), QStringLiteral("pw")) == 1;
}

} // namespace

// Every slot builds its own Server and clients, so no test inherits connections, transactions or
// files from another.
class tst_QueryService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void partSplit_data();
    void partSplit();
    void projectArchive();
    void fileNames_data();
    void fileNames();
    void sameTransactionTwoClients();
    void unansweredTransactionsExpire();
    void failureReachesTheClientAsNotice();
    void lastChangeTimeAnsweredAtOnce();
    void valueAnsweredOnlyAboveZero_data();
    void valueAnsweredOnlyAboveZero();
    void savedQueryRequests_data();
    void savedQueryRequests();

private:
    // Lives as long as the test object, so the directories given to usePrivateDirectories stay in
    // place for every test.
    QTemporaryDir m_root;
};

void tst_QueryService::initTestCase()
{
    // Runs once, before the first test.
    usePrivateDirectories(m_root);
}

void tst_QueryService::partSplit_data()
{
    // The rows sit around the part size of 65535 bytes: for example, 131071 = 2 × 65535 + 1 gives
    // three parts, the last holding 1 byte, while 131070 gives exactly two full parts.
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("parts");
    QTest::addColumn<int>("lastPart");
    QTest::newRow("one byte") << 1 << 1 << 1;
    QTest::newRow("65535: one full part") << 65535 << 1 << 65535;
    QTest::newRow("65536: a full part and one byte") << 65536 << 2 << 1;
    QTest::newRow("131070: two full parts") << 131070 << 2 << 65535;
    QTest::newRow("131071: two full parts and one byte") << 131071 << 3 << 1;
}

void tst_QueryService::partSplit()
{
    QFETCH(int, size);
    QFETCH(int, parts);
    QFETCH(int, lastPart);
    // The static count is checked first, so a wrong split formula fails before any server starts.
    QCOMPARE(FilePartSender::partCount(size), parts);

    Server s;
    QVERIFY(s.f.dbOk);
    QVERIFY(s.f.addUser(storedUser(QStringLiteral("op"), QStringLiteral("pw"), 0)));
    QVERIFY(s.f.start());
    const QByteArray data = randomBytes(size);
    QVERIFY(writeFile(s.project + QStringLiteral("/data.bin"), data));

    TestClient c;
    QVERIFY(loggedIn(s, c));
    requestFile(c, QStringLiteral("data.bin"), 4242);
    // Waits until the expected number of parts has arrived; extra parts would make the comparison
    // fail.
    QTRY_COMPARE_WITH_TIMEOUT(fileParts(c).size(), parts, LongWait);

    const QList<FileTransferMessage> got = fileParts(c);
    QByteArray joined;
    // Part numbers count from 0 in arrival order, and every part repeats the total, the client's
    // transaction, the response type and the bare file name.
    for (int i = 0; i < got.size(); ++i) {
        const FileTransferMessage &p = got.at(i);
        QCOMPARE(p.getCurrentPartNo(), i);
        QCOMPARE(p.getTotalPartCount(), parts);
        QCOMPARE(p.getTransactionId(), 4242);
        // The checksum covers the whole file, not the part it travels in, so it is identical in
        // every part.
        QCOMPARE(p.getChecksum(), qChecksum(data.constData(), uint(data.size())));
        QCOMPARE(p.getResponseType(), 3);
        QCOMPARE(p.getFileName(), QStringLiteral("data.bin"));
        // Every part except the last is exactly PartSize long; the last holds whatever remains, as
        // listed in lastPart.
        QCOMPARE(p.getFileData().size(), i + 1 == parts ? lastPart : FilePartSender::PartSize);
        joined += p.getFileData();
    }
    // Joining the parts in order must rebuild the file byte for byte, which proves that nothing
    // was reordered, dropped or duplicated.
    QCOMPARE(joined, data);
    // Once the last part has been sent, the sender holds no unfinished files.
    QCOMPARE(s.service->fileSender()->pendingFiles(), 0);
}

void tst_QueryService::projectArchive()
{
    Server s;
    QVERIFY(s.f.addUser(storedUser(QStringLiteral("op"), QStringLiteral("pw"), 0)));
    QVERIFY(s.f.start());
    TestClient c;
    QVERIFY(loggedIn(s, c));

    // Without an archive the client is told so instead of waiting.
    ProdatRequestMessage ask;
    ask.setReceiverId(qorv::qRti::TessarApi::SERVER_ID);
    c.ambassador.sendMessage(ask);
    QTRY_COMPARE_WITH_TIMEOUT(c.notices.size(), 1, LongWait);
    // No part may be sent in this case, only the notice.
    QVERIFY(fileParts(c).isEmpty());

    // 200000 bytes split as 3 × 65535 = 196605 plus 3395, which is why four parts are awaited
    // below.
    const QByteArray archive = randomBytes(200000);
    // The lambda captures the archive by value, so the source keeps returning the same bytes after
    // this scope's variable changes.
    s.service->setProjectFileSource([archive] { return archive; });
    // The same request is sent again; this time the service has a source to answer from.
    c.ambassador.sendMessage(ask);
    QTRY_COMPARE_WITH_TIMEOUT(fileParts(c).size(), 4, LongWait);
    QByteArray joined;
    for (const FileTransferMessage &p : fileParts(c)) {
        // Archive parts carry response type 1 and no file name, unlike project files.
        QCOMPARE(p.getResponseType(), 1);
        QVERIFY(p.getFileName().isEmpty());
        joined += p.getFileData();
    }
    QCOMPARE(joined, archive);
}

void tst_QueryService::fileNames_data()
{
    // Each row gives the requested name, whether it is served, and the expected response type and
    // reply name; type 0 and an empty name are placeholders for refused rows.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("served");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("project file") << "plain.txt" << true << 3 << "plain.txt";
    // Both separators are accepted, and the reply names only the last component, never the folder.
    QTest::newRow("subfolder, slash") << "sub/inner.txt" << true << 3 << "inner.txt";
    QTest::newRow("subfolder, backslash") << "sub\\inner.txt" << true << 3 << "inner.txt";
    // The req_www_file_ prefix reads from the web folder with type 5, and req_comx_file_ resolves
    // a component id through the lookup with type 4, replying with that file's own name.
    QTest::newRow("web file") << "req_www_file_index.html" << true << 5 << "index.html";
    QTest::newRow("component by id") << "req_comx_file_pump-1" << true << 4 << "pump.cmp";
    // From here on, every name must be refused: climbing out with .., absolute paths, links that
    // leave their folder, ids that resolve to nothing or to a file outside the components, a
    // folder, and a missing file.
    QTest::newRow("dot-dot") << "../secret.txt" << false << 0 << "";
    QTest::newRow("dot-dot, backslash") << "..\\secret.txt" << false << 0 << "";
    QTest::newRow("dot-dot inside") << "sub/../../secret.txt" << false << 0 << "";
    QTest::newRow("absolute") << "/etc/passwd" << false << 0 << "";
    QTest::newRow("absolute, drive letter") << "C:\\secret.txt" << false << 0 << "";
    QTest::newRow("symbolic link out") << "link-out.txt" << false << 0 << "";
    QTest::newRow("folder link out") << "linked/secret.txt" << false << 0 << "";
    QTest::newRow("web dot-dot") << "req_www_file_../project/plain.txt" << false << 0 << "";
    QTest::newRow("web link out") << "req_www_file_link-out.txt" << false << 0 << "";
    QTest::newRow("unknown component") << "req_comx_file_nope" << false << 0 << "";
    QTest::newRow("component outside its folder") << "req_comx_file_stray" << false << 0 << "";
    QTest::newRow("folder") << "sub" << false << 0 << "";
    QTest::newRow("missing") << "missing.txt" << false << 0 << "";
}

void tst_QueryService::fileNames()
{
    QFETCH(QString, name);
    QFETCH(bool, served);
    QFETCH(int, type);
    QFETCH(QString, fileName);

    Server s;
    QVERIFY(s.f.addUser(storedUser(QStringLiteral("op"), QStringLiteral("pw"), 0)));
    QVERIFY(s.f.start());
    // The secret file sits in the fixture directory, beside the project and web folders but inside
    // neither, so any refused row that were served would expose it.
    const QString secret = s.f.dir.filePath(QStringLiteral("secret.txt"));
    QVERIFY(writeFile(secret, "secret"));
    QVERIFY(writeFile(s.project + QStringLiteral("/plain.txt"), "plain"));
    QVERIFY(writeFile(s.project + QStringLiteral("/sub/inner.txt"), "inner"));
    QVERIFY(writeFile(s.web + QStringLiteral("/index.html"), "<html/>"));
    QVERIFY(writeFile(s.project + QStringLiteral("/components/pump.cmp"), "pump"));
    QVERIFY(QFile::link(secret, s.project + QStringLiteral("/link-out.txt")));
    // linked points at the fixture directory itself, so linked/secret.txt resolves to the secret
    // file through a folder link.
    QVERIFY(QFile::link(s.f.dir.path(), s.project + QStringLiteral("/linked")));
    QVERIFY(QFile::link(secret, s.web + QStringLiteral("/link-out.txt")));
    // pump-1 resolves inside the project's components folder, stray resolves to the secret file,
    // and any other id returns an empty string, meaning unknown.
    s.service->files().setComponentLookup([&s, secret](const QString &uid) -> QString {
        if (uid == QLatin1String("pump-1"))
            return s.project + QStringLiteral("/components/pump.cmp");
        if (uid == QLatin1String("stray"))
            return secret;
        return QString();
    });
    // The spy's second signal argument is the debug level; each refused request must log exactly
    // one line at the error level.
    QSignalSpy console(&s.console, &ConsoleSink::reported);

    TestClient c;
    QVERIFY(loggedIn(s, c));
    requestFile(c, name, 9);
    if (served) {
        // Every served file here is only a few bytes long, so exactly one part is expected.
        QTRY_COMPARE_WITH_TIMEOUT(fileParts(c).size(), 1, LongWait);
        QCOMPARE(fileParts(c).at(0).getResponseType(), type);
        QCOMPARE(fileParts(c).at(0).getFileName(), fileName);
        QVERIFY(c.notices.isEmpty());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(c.notices.size(), 1, LongWait);
        QVERIFY(fileParts(c).isEmpty());
        QCOMPARE(console.size(), 1);
        QCOMPARE(console.at(0).at(1).value<DebugType>(), DebugError);
        // The notice tells nothing about the disk.
        QCOMPARE(c.notices.at(0).messageContent,
            QStringLiteral("The file %1 is not available").arg(name));
    }
}

void tst_QueryService::sameTransactionTwoClients()
{
    Server s;
    QVERIFY(s.f.addUser(storedUser(QStringLiteral("op"), QStringLiteral("pw"), 0)));
    QVERIFY(s.f.start());
    // Stands in for the report manager's thread: answers every request with
    // the server transaction number, the value telling the requests apart.
    QList<qint64> seen;
    // The handler records the server transaction number and answers with the report tag as the
    // value, so each answer shows which client's request it belongs to.
    connect(
        s.service.get(), &QueryService::processMessage, s.service.get(),
        [&s, &seen](const qorv::qRti::msg::Message &request, qint64 transno) {
            seen.append(transno);
            DbqTextResponseMessage answer;
            answer.setResponseData(DbqTextRequestMessage(request).getRequest().reportTag);
            answer.setTransactionId(transno);
            answer.getBuffer();
            // The answer is posted back through the event loop instead of being given inside the
            // signal handler; the response goes first, because after onTransactionFinished the
            // transaction is gone and an answer would be dropped, as the end of this test shows.
            QMetaObject::invokeMethod(
                s.service.get(),
                [&s, answer, transno] {
                    s.service->onSendResponseMessage(answer);
                    s.service->onTransactionFinished(transno);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);

    TestClient a;
    TestClient b;
    QVERIFY(loggedIn(s, a));
    QVERIFY(loggedIn(s, b));
    for (TestClient *c : {&a, &b}) {
        DbqTextRequestMessage m;
        pQueryValueRequest_t r;
        r.reportType = 3;
        // Both clients use transaction 77 and differ only in their tags, 100 and 200.
        r.reportTag = c == &a ? 100 : 200;
        m.setRequest(r);
        m.setTransactionId(77);
        m.setReceiverId(qorv::qRti::TessarApi::SERVER_ID);
        c->ambassador.sendMessage(m);
    }
    const auto answers = [](const TestClient &c) {
        QList<DbqTextResponseMessage> out;
        for (const auto &m : c.others) {
            if (m.getMsgId() == DbqTextResponseMessage::Type)
                out.append(DbqTextResponseMessage(m));
        }
        return out;
    };
    QTRY_COMPARE_WITH_TIMEOUT(answers(a).size(), 1, LongWait);
    QTRY_COMPARE_WITH_TIMEOUT(answers(b).size(), 1, LongWait);
    QCOMPARE(seen.size(), 2);
    // The service gives each request its own server number even though both clients sent 77.
    QVERIFY(seen.at(0) != seen.at(1));
    // Each client gets back its own 77 together with its own tag, so answers are routed by session
    // as well as by transaction.
    QCOMPARE(answers(a).at(0).getTransactionId(), 77);
    QCOMPARE(answers(a).at(0).getResponseData(), 100.0);
    QCOMPARE(answers(b).at(0).getTransactionId(), 77);
    QCOMPARE(answers(b).at(0).getResponseData(), 200.0);
    // Both transactions close once they are finished.
    QTRY_COMPARE(s.service->openTransactions(), 0);

    // A late answer of an ended transaction goes nowhere.
    DbqTextResponseMessage late;
    // The first client's server number is reused after its transaction ended; 200 ms later, no
    // third answer may have reached either client.
    late.setTransactionId(seen.at(0));
    late.getBuffer();
    s.service->onSendResponseMessage(late);
    QTest::qWait(200);
    QCOMPARE(answers(a).size() + answers(b).size(), 2);
}

void tst_QueryService::unansweredTransactionsExpire()
{
    Server s;
    QVERIFY(s.f.addUser(storedUser(QStringLiteral("op"), QStringLiteral("pw"), 0)));
    QVERIFY(s.f.start());
    // Nothing handles processMessage in this test, so the transaction can only end by expiring
    // after this lifetime.
    s.service->setTransactionLifetime(300);
    TestClient c;
    QVERIFY(loggedIn(s, c));
    ReportQueryData query;
    TagTrendRequestMessage m;
    // An empty query is enough, because nothing ever answers it.
    m.setQueryData(query);
    m.setTransactionId(5);
    m.setReceiverId(qorv::qRti::TessarApi::SERVER_ID);
    c.ambassador.sendMessage(m);
    // The request first opens one transaction, then the wait of up to 5000 ms below allows for
    // expiry to close it.
    QTRY_COMPARE_WITH_TIMEOUT(s.service->openTransactions(), 1, LongWait);
    QTRY_COMPARE_WITH_TIMEOUT(s.service->openTransactions(), 0, 5000);
}

void tst_QueryService::failureReachesTheClientAsNotice()
{
    Server s;
    QVERIFY(s.f.addUser(storedUser(QStringLiteral("op"), QStringLiteral("pw"), 0)));
    QVERIFY(s.f.start());
    connect(
        s.service.get(), &QueryService::processMessage, s.service.get(),
        [&s](const qorv::qRti::msg::Message &, qint64 transno) {
            // Every forwarded request fails with code 4; the text must reach the client word for
            // word.
            s.service->onRequestFailed(
                transno, 4, QStringLiteral("The history database cannot be reached"));
        },
        Qt::QueuedConnection);
    TestClient c;
    QVERIFY(loggedIn(s, c));
    TagTrendRequestMessage m;
    m.setTransactionId(6);
    m.setReceiverId(qorv::qRti::TessarApi::SERVER_ID);
    c.ambassador.sendMessage(m);
    QTRY_COMPARE_WITH_TIMEOUT(c.notices.size(), 1, LongWait);
    QCOMPARE(
        c.notices.at(0).messageContent, QStringLiteral("The history database cannot be reached"));
    QVERIFY(fileParts(c).isEmpty());
    // Checked without waiting: by the time the notice has arrived, the failed transaction has
    // already been closed.
    QCOMPARE(s.service->openTransactions(), 0);
}

void tst_QueryService::lastChangeTimeAnsweredAtOnce()
{
    Server s;
    QVERIFY(s.f.addUser(storedUser(QStringLiteral("op"), QStringLiteral("pw"), 0)));
    QVERIFY(s.f.start());
    // The source gives a time only for tag 12 and returns 0 for any other tag.
    s.service->setLastChangeTimeSource(
        [](int tag) { return tag == 12 ? qint64(1700000000123) : 0; });
    // Report type 2 must be answered by the service itself, so this spy has to stay empty.
    QSignalSpy forwarded(s.service.get(), &QueryService::processMessage);
    TestClient c;
    QVERIFY(loggedIn(s, c));
    DbqTextRequestMessage m;
    pQueryValueRequest_t r;
    r.reportType = 2;
    r.reportTag = 12;
    m.setRequest(r);
    m.setTransactionId(31);
    m.setReceiverId(qorv::qRti::TessarApi::SERVER_ID);
    c.ambassador.sendMessage(m);
    QTRY_COMPARE_WITH_TIMEOUT(
        c.others.last().getMsgId(), int(DbqTextResponseMessage::Type), LongWait);
    const DbqTextResponseMessage answer(c.others.last());
    QCOMPARE(answer.getTransactionId(), 31);
    // The value comes back as a double; 1700000000123 is below 2^53, so it converts exactly and
    // the comparison can be exact.
    QCOMPARE(answer.getResponseData(), 1700000000123.0);
    QVERIFY(forwarded.isEmpty());
}

void tst_QueryService::valueAnsweredOnlyAboveZero_data()
{
    QTest::addColumn<int>("reportType");
    QTest::addColumn<qint64>("transno");
    QTest::addColumn<bool>("answered");
    // This builds six rows, types 2 and 3 each with client transactions 1, 0 and -1; only a
    // positive transaction is answered.
    for (int type : {2, 3}) {
        for (qint64 transno : {1, 0, -1}) {
            QTest::addRow(
                "%s, transaction %d", type == 2 ? "last change" : "computed", int(transno))
                << type << transno << (transno > 0);
        }
    }
}

void tst_QueryService::valueAnsweredOnlyAboveZero()
{
    QFETCH(int, reportType);
    QFETCH(qint64, transno);
    QFETCH(bool, answered);
    Server s;
    QVERIFY(s.f.addUser(storedUser(QStringLiteral("op"), QStringLiteral("pw"), 0)));
    QVERIFY(s.f.start());
    // Every tag has a time here, so a type 2 request can only go unanswered because of its
    // transaction number.
    s.service->setLastChangeTimeSource([](int) { return qint64(1700000000123); });
    // Stands in for the report manager: answers every forwarded request.
    QSignalSpy forwarded(s.service.get(), &QueryService::processMessage);
    // The handler answers each forwarded request with 7.5 and then finishes it, synchronously
    // inside one queued call.
    connect(
        s.service.get(), &QueryService::processMessage, s.service.get(),
        [&s](const qorv::qRti::msg::Message &, qint64 serverTransno) {
            DbqTextResponseMessage answer;
            answer.setResponseData(7.5);
            answer.setTransactionId(serverTransno);
            answer.getBuffer();
            s.service->onSendResponseMessage(answer);
            s.service->onTransactionFinished(serverTransno);
        },
        Qt::QueuedConnection);
    TestClient c;
    QVERIFY(loggedIn(s, c));
    // The request under test, then one with transaction 99 of the same kind:
    // once 99 is answered, an answer to the first would have come.
    for (qint64 t : {transno, qint64(99)}) {
        DbqTextRequestMessage m;
        pQueryValueRequest_t r;
        r.reportType = reportType;
        r.reportTag = 12;
        m.setRequest(r);
        m.setTransactionId(t);
        m.setReceiverId(qorv::qRti::TessarApi::SERVER_ID);
        c.ambassador.sendMessage(m);
    }
    const auto answerNumbers = [&c] {
        QList<qint64> numbers;
        for (const auto &m : c.others) {
            if (m.getMsgId() == DbqTextResponseMessage::Type)
                numbers.append(m.getTransactionId());
        }
        return numbers;
    };
    // Requests are sent in order, so once 99 has been answered, any answer to the earlier request
    // would already be present.
    QTRY_VERIFY_WITH_TIMEOUT(answerNumbers().contains(99), LongWait);
    // When the tested request is answered, its answer comes before the answer to 99.
    const QList<qint64> expected = answered ? QList<qint64> {transno, 99} : QList<qint64> {99};
    QCOMPARE(answerNumbers(), expected);
    // Type 2 is never forwarded; type 3 is forwarded only for answered requests, so a request with
    // a zero or negative transaction is dropped before it reaches the workers.
    QCOMPARE(forwarded.size(), reportType == 2 ? 0 : expected.size());
    // A dropped request produces no notice either.
    QVERIFY(c.notices.isEmpty());
    QTRY_COMPARE(s.service->openTransactions(), 0);
}

void tst_QueryService::savedQueryRequests_data()
{
    QTest::addColumn<int>("jsonId");
    QTest::addColumn<QString>("text");
    // Column value is save, remove or list for the signal expected to be emitted, or notice when
    // none may be.
    QTest::addColumn<QString>("signal"); // what reaches the workers, or "notice"
    ReportQueryJsonData named;
    // The apostrophe and quotes check that the name survives the JSON round trip unchanged.
    named.queryname = QStringLiteral("it's \"quoted\"");
    QTest::newRow("save") << int(JsonSaveQuery) << named.toJsonString() << "save";
    QTest::newRow("save without name")
        << int(JsonSaveQuery) << ReportQueryJsonData().toJsonString() << "notice";
    // The text [1] is refused the same way as a save without a name.
    QTest::newRow("save, not JSON") << int(JsonSaveQuery) << "[1]"
                                    << "notice";
    // Remove takes the bare query name as its text, not JSON.
    QTest::newRow("remove") << int(JsonRemoveQuery) << "it's \"quoted\""
                            << "remove";
    QTest::newRow("list") << int(JsonListQueries) << "{}"
                          << "list";
}

void tst_QueryService::savedQueryRequests()
{
    QFETCH(int, jsonId);
    QFETCH(QString, text);
    QFETCH(QString, signal);
    Server s;
    QVERIFY(s.f.addUser(storedUser(QStringLiteral("op"), QStringLiteral("pw"), 0)));
    QVERIFY(s.f.start());
    QSignalSpy saves(s.service.get(), &QueryService::saveQuery);
    QSignalSpy removes(s.service.get(), &QueryService::removeQuery);
    QSignalSpy lists(s.service.get(), &QueryService::listQueries);
    TestClient c;
    QVERIFY(loggedIn(s, c));
    c.sendJson(jsonId, text);
    // In notice rows, none of the three signals may be emitted.
    if (signal == QLatin1String("notice")) {
        QTRY_COMPARE_WITH_TIMEOUT(c.notices.size(), 1, LongWait);
        QCOMPARE(saves.size() + removes.size() + lists.size(), 0);
        return;
    }
    // Exactly one of the three signals must fire.
    QTRY_COMPARE_WITH_TIMEOUT(saves.size() + removes.size() + lists.size(), 1, LongWait);
    UserData_t stored;
    // Each signal's second argument must be the logged-in user's id as stored in the database.
    QVERIFY(s.f.db->getUser(QStringLiteral("op"), stored));
    if (signal == QLatin1String("save")) {
        QCOMPARE(saves.at(0).at(0).value<ReportQueryJsonData>().queryname,
            QStringLiteral("it's \"quoted\""));
        QCOMPARE(saves.at(0).at(1).toInt(), stored.user_id);
    } else if (signal == QLatin1String("remove")) {
        // Remove passes on the raw text exactly as sent.
        QCOMPARE(removes.at(0).at(0).toString(), text);
        QCOMPARE(removes.at(0).at(1).toInt(), stored.user_id);
    } else {
        QCOMPARE(lists.at(0).at(1).toInt(), stored.user_id);
    }
    // Nothing finishes the request here, so it stays open as one transaction after the signal.
    QCOMPARE(s.service->openTransactions(), 1);
}

// No widgets are used, so a GUI-less application object suffices.
QTEST_GUILESS_MAIN(tst_QueryService)
#include "tst_queryservice.moc"
