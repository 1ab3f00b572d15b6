/*
 * Builds a client service over a SQLite database in a temporary folder, TLS on a loopback port
 * chosen by the system, and test clients that connect to it. ServiceFixture creates the database
 * first, hands it and the console, TLS setup and session model to Comm, and listens only once
 * start() is called; createSegments() adds shared memory and tag records for the live tests.
 * TestClient sends requests through its Ambassador and sorts every message it receives into lists
 * that tests poll. Each wait runs the event loop through QTest::qWaitFor, so a server in the same
 * thread keeps serving, and each gives up after LongWait. The fixture's destructor waits for
 * sessions to close and resets global login and server settings so the next test starts from
 * defaults.
 */
#pragma once

// The client service on real parts: a SQLite project database in its own
// thread, the three shared-memory segments under a private TMPDIR, Comm
// listening on a free loopback port, and clients that are real Ambassadors
// over TLS.

#include "core/console/console.h"
#include "core/records/records.h"
#include "core/settings/loginpolicy.h"
#include "core/settings/serversettings.h"
#include "db/projectdatabase.h"
#include "db/security/addresslistmodels.h"
#include "drivers/link/driverlink.h"
#include "engine/assembly/serverassembly.h"
#include "live/shm/sharedmemoryaccessor.h"
#include "protocol/client/ambassador.h"
#include "protocol/client/ambassadorlisteners.h"
#include "protocol/msg/authmessages.h"
#include "protocol/msg/connectionmessages.h"
#include "protocol/msg/jsondatamessage.h"
#include "protocol/msg/tagmessages.h"
#include "protocol/msg/tessarapi.h"
#include "protocol/server/clientmanager.h"
#include "protocol/server/serverprocess.h"
#include "protocol/server/testtls.h"
#include "protocol/user/clientinfomessagedata.h"
#include "service/comm.h"

#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace zdtest {

// In milliseconds; every wait in these helpers gives up after this long.
constexpr int LongWait = 20000;

// Builds an active user record with the given rights; rights2 and specialroles default to 0.
inline UserData_t storedUser(const QString &name, const QString &password, qint64 rights,
    qint64 rights2 = 0, int specialroles = 0)
{
    UserData_t u;
    u.username = name;
    u.password = password;
    u.active = true;
    u.rights = rights;
    u.rights2 = rights2;
    u.specialroles = specialroles;
    return u;
}

// One client: an Ambassador and what it received.
class TestClient : public QObject,
                   public qorv::qRti::net::IConnectionListener,
                   public qorv::qRti::net::IMessageListener {
public:
    TestClient()
    {
        ambassador.addConnectionListener(this);
        ambassador.addMessageListener(this);
        ambassador.initialize();
    }

    bool connectTo(int port)
    {
        ambassador.connectToHost(QStringLiteral("127.0.0.1"), port);
        // Returns false if onAccepted has not fired within LongWait.
        return QTest::qWaitFor([this] { return accepted; }, LongWait);
    }

    void sendLogin(const QString &user, const QString &password,
        const QString &projectId = QStringLiteral("943"))
    {
        qorv::qRti::user::UserAuthRequestMessage login;
        login.setProjectID(projectId);
        login.setUserName(user);
        login.setPassWord(password);
        login.setReceiverId(qorv::qRti::TessarApi::SERVER_ID);
        ambassador.sendMessage(login);
    }

    // Waits for the login answer; -1 when none came.
    int login(const QString &user, const QString &password,
        const QString &projectId = QStringLiteral("943"))
    {
        // The count is taken before sending, so an answer that was already there is not taken for
        // this login's answer.
        const int before = authAnswers.size();
        sendLogin(user, password, projectId);
        if (!QTest::qWaitFor([&] { return authAnswers.size() > before; }, LongWait))
            return -1;
        // 1 when the newest answer accepts the login, 0 when it refuses it.
        return authAnswers.last().getAuthState() ? 1 : 0;
    }

    // Answers to this message are only counted, in clockAnswers.
    void keepAlive()
    {
        qorv::qRti::user::ClockUpdateMessage m;
        m.setReceiverId(qorv::qRti::TessarApi::SERVER_ID);
        ambassador.sendMessage(m);
    }

    void requestTags(const QVector<qint32> &ids)
    {
        qorv::qRti::user::TagRequestMessage m;
        m.setTagIds(ids);
        m.setReceiverId(qorv::qRti::TessarApi::SERVER_ID);
        ambassador.sendMessage(m);
    }

    // Sends a request and waits for its answer; empty when none came.
    QVector<pEtiketItem_t> readTags(const QVector<qint32> &ids)
    {
        // Same pattern as login(): the newest TagStateMessage's tag data is returned once the
        // count grows.
        const int before = tagStates.size();
        requestTags(ids);
        if (!QTest::qWaitFor([&] { return tagStates.size() > before; }, LongWait))
            return {};
        return tagStates.last().getTagData();
    }

    void writeTag(qint32 id, const QByteArray &bytes)
    {
        qorv::qRti::user::DataWriteRequestMessage m;
        m.setTagID(id);
        m.setData(bytes);
        m.setReceiverId(qorv::qRti::TessarApi::SERVER_ID);
        ambassador.sendMessage(m);
    }

    void sendJson(
        int jsonMsgId, const QString &json, int msgId = qorv::qRti::user::JsonDataMessage::Type)
    {
        qorv::qRti::user::JsonDataMessage m;
        m.setMsgId(msgId);
        m.setJsonMsgId(jsonMsgId);
        m.setJsonData(json);
        m.setReceiverId(qorv::qRti::TessarApi::SERVER_ID);
        ambassador.sendMessage(m);
    }

    bool waitDisconnected()
    {
        return QTest::qWaitFor([this] { return disconnected; }, LongWait);
    }

    void onConnected() override { }
    void onAccepted() override { accepted = true; }
    void onDisconnected() override { disconnected = true; }
    // Sorts incoming messages by id: auth answers, tag states and client notices go into their own
    // lists, clock answers are only counted, and anything else goes into others.
    void onMessage(qorv::qRti::msg::Message &m) override
    {
        using namespace qorv::qRti::user;
        switch (m.getMsgId()) {
        case UserAuthAcceptMessage::Type:
            authAnswers.append(UserAuthAcceptMessage(m));
            break;
        case TagStateMessage::Type:
            tagStates.append(TagStateMessage(m));
            break;
        case ClockUpdateMessage::Type:
            ++clockAnswers;
            break;
        case JsonDataMessage::Type: {
            const JsonDataMessage j(m);
            // Only client notices are kept; JSON messages with any other JSON id are dropped and
            // do not reach others.
            if (j.jsonMsgId() == JsonClientNotice) {
                ClientInfoMessageData notice;
                notice.fromJsonString(j.jsonData());
                notices.append(notice);
            }
            break;
        }
        default:
            others.append(m);
        }
    }
    void onMessageSent(qorv::qRti::msg::Message &) override { }
    void onBytesWritten(qint64) override { }

    qorv::qRti::amb::Ambassador ambassador;
    bool accepted = false;
    bool disconnected = false;
    int clockAnswers = 0;
    QList<qorv::qRti::user::UserAuthAcceptMessage> authAnswers;
    QList<qorv::qRti::user::TagStateMessage> tagStates;
    QList<qorv::qRti::user::ClientInfoMessageData> notices;
    QList<qorv::qRti::msg::Message> others;
};

// The server side. Made fresh for each test function.
class ServiceFixture {
public:
    ServiceFixture()
    {
        LoginData login;
        login.dbType = DB_SQLITE;
        login.dbName = dir.filePath(QStringLiteral("service.db"));
        db = std::make_unique<ProjectDatabase>(DB_SQLITE, QStringLiteral("svc"));
        db->setLoginInfo(login);
        // The result is stored, not checked here, so each test can verify dbOk itself.
        dbOk = db->connectDataBase(false, true);
        comm = std::make_unique<Comm>();
        comm->setConsole(Console(&console));
        comm->setTlsConfiguration(qorv::qRti::srvr::testServerTlsConfiguration());
        // Wires the client service to the database before the session model and project details
        // are set.
        ServerAssembly::connectClientService(comm.get(), db.get());
        comm->setSessionModel(&sessionModel);
        comm->setProjectName(QStringLiteral("TestProject"));
        comm->setProjectVersion(7);
    }

    ~ServiceFixture()
    {
        // The connections close gracefully after the service stops; they
        // are gone before the next test starts.
        QList<QPointer<qorv::qRti::srvr::ServerProcess>> open;
        for (auto *process : qorv::qRti::srvr::ClientManager::instance()->sessionKeys())
            open.append(process);
        comm.reset();
        const bool closed = QTest::qWaitFor(
            [&open] {
                // Runs pending deleteLater calls, which would otherwise wait for the event loop,
                // so deleted sessions clear their pointers.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return std::all_of(open.cbegin(), open.cend(),
                    [](const QPointer<qorv::qRti::srvr::ServerProcess> &p) { return p.isNull(); });
            },
            LongWait);
        // Only a warning: the destructor cannot fail a test.
        if (!closed)
            qWarning("connections of the test did not close");
        shm.detachSegments();
        // The login policy and server settings are global, so a test that changed them would
        // otherwise affect the next one.
        LoginPolicy::setDontAllowMultipleConnect(false);
        LoginPolicy::setEnableBlacklistUserAfterFail(false);
        ServerSettings s = ServerSettings::current();
        s.securityWhitelisting = false;
        s.localOpsLogin = true;
        ServerSettings::setCurrent(s);
    }

    bool addUser(const UserData_t &u) { return db->insertUser(u, true); }

    // The database answers through queued calls, as from its own thread in
    // the server.
    void loadAddressLists()
    {
        db->initWhitelistItemModel();
        db->initBlacklistItemModel();
    }

    // Port 0 lets the system pick a free port; port() returns the one actually bound.
    bool start() { return comm->startClientService(0); }
    static int sessionCount()
    {
        // Counted on the ClientManager singleton, so sessions left over from an earlier fixture
        // are included too.
        return qorv::qRti::srvr::ClientManager::instance()->connectionCount();
    }
    int port() const { return comm->listeningPort(); }

    // Segments and tag records (for the live data tests).
    bool createSegments(const QList<pEtiketDef_t> &tags)
    {
        // The segments are created in the temporary folder; if either segment fails to attach,
        // false is returned before any tag records are written or Comm is given the memory.
        shm.createSegments(dir.path());
        if (!shm.isTagDataAttached() || !shm.isCommandAttached())
            return false;
        shm.initTagRecords(tags);
        comm->setSharedMemory(&shm);
        comm->setTags(tags);
        return true;
    }

    // Declared first, so the folder exists before the database file is opened in it and is removed
    // only after every other member is destroyed.
    QTemporaryDir dir;
    std::unique_ptr<ProjectDatabase> db;
    bool dbOk = false;
    SharedMemoryAccessor shm;
    QStandardItemModel sessionModel;
    // What the service reports to the console.
    ConsoleSink console;
    std::unique_ptr<Comm> comm;
};

// Every test run gets its own segments and settings files.
inline void usePrivateDirectories(QTemporaryDir &root)
{
    // Both values change the process environment, so this must run before any segment is created
    // or any settings file is read.
    qputenv("TMPDIR", root.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toLocal8Bit());
}

} // namespace zdtest
