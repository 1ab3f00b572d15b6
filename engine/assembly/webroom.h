#pragma once

// The web API hooked into the server: the WebServer with this object as
// its backend. It feeds the server the tags at every project load, the
// update cycle's changes of every tick and the users' active alarms, and
// answers the server's calls with the client service's own rules and
// paths: the login rules and credential check, the session and event
// records, writes through the live data service, acknowledgements through
// the alarm evaluator, trends and reports through the report manager,
// pages and components from the project folder.
//
// Lives in the main thread. The web threads reach it only through queued
// calls (every backend call but refusedAddress hops here first) and get
// their answers through the callbacks; the update cycle hands its changes
// straight to the web server, whose table takes them under its lock.

#include "alarms/alarmtypes.h"
#include "core/console/console.h"
#include "core/records/logrecords.h"
#include "core/records/records.h"
#include "web/webbackend.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>
#include <QThreadPool>

#include <memory>

class AlarmProject;
class AlarmSystem;
class Comm;
class CoreApp;
class ProjectDatabase;
class QueryRoom;
class QTimer;
class UpdateView;
class WebServer;

namespace qorv {
namespace qRti {
namespace msg {
class Message;
}
} // namespace qRti
} // namespace qorv

class WebRoom : public QObject, public WebBackend {
    Q_OBJECT
public:
    WebRoom(CoreApp *core, Comm *comm, UpdateView *update, AlarmSystem *alarms,
        const Console &console, QObject *parent = nullptr);
    ~WebRoom() override;

    // The login checks, the records and the history, once the databases
    // are open and the report manager runs.
    void databasesOpened(
        ProjectDatabase *mainDatabase, ProjectDatabase *logDatabase, QueryRoom *queries);
    // After every project load.
    void projectLoaded(const QList<pEtiketDef_t> &tags);
    // With the client service: the same key and certificate.
    void start(const QSslConfiguration &tls);
    void stop();
    WebServer *server() const { return m_server.get(); }

    // WebBackend
    QString refusedAddress(const QString &address) const override;
    void login(const WebLogin &login, std::function<void(const WebLoginAnswer &)> done) override;
    void sessionEnded(const WebSession &session, WebSessionEnd how) override;
    void write(const WebSession &session, int tagId, const QJsonValue &value, Done done) override;
    void acknowledge(
        const WebSession &session, int alarmId, const QString &text, Done done) override;
    void trend(const WebSession &session, const WebTrendQuery &query, Done done) override;
    void report(const WebSession &session, const WebReportQuery &query, Done done) override;
    void pages(const WebSession &session, Done done) override;
    void page(const WebSession &session, const QString &file, Done done) override;
    void component(const WebSession &session, const QString &uid, Done done) override;

signals:
    void authRequest(const UserData_t &user, int seskey);
    void logSessionData(const SessionLog &log);
    void logEventData(const EventLog &log);
    void acknowledgeRequested(const AckRequest &request);
    // To the report manager, with a transaction number of the web's own.
    void processMessage(const qorv::qRti::msg::Message &message, qint64 transno);

private:
    struct PendingLogin {
        WebLogin login;
        std::function<void(const WebLoginAnswer &)> done;
        qint64 expiresAtMs = 0;
    };
    struct PendingQuery {
        bool report = false;
        bool csv = false;
        QList<int> ids;
        QByteArray data;
        QByteArray notice;
        Done done;
        qint64 expiresAtMs = 0;
    };
    struct PendingAck {
        Done done;
        qint64 expiresAtMs = 0;
    };

    void startLogin(const WebLogin &login, std::function<void(const WebLoginAnswer &)> done);
    void onAuthResponse(bool ok, const UserData_t &user, int seskey, const QString &failReason);
    void refuseLogin(const WebLogin &login, int status, const QString &reason,
        const std::function<void(const WebLoginAnswer &)> &done);
    static SessionLog sessionRecord(
        int key, const QString &user, const QString &address, const QString &event);
    // The session and event records of a step of a login.
    void records(int key, const QString &user, const QString &address, const QString &event);
    void onAcknowledgeFinished(const AckRequest &request, AckResult result);
    void sendQuery(qorv::qRti::msg::Message &message, PendingQuery query);
    void onQueryMessage(const qorv::qRti::msg::Message &message);
    void onQueryFile(qint64 transno, const QByteArray &data);
    void onQueryNotice(qint64 transno, const QString &title, const QString &content);
    void onQueryFailed(qint64 transno, const QString &reason);
    void onQueryFinished(qint64 transno);
    void expire();
    void alarmProjectChanged(const AlarmProject &project);
    // Runs a job of the file readers; its answer leaves from there.
    void onFileThread(std::function<void()> job);

    Console m_console;
    CoreApp *m_core;
    QPointer<Comm> m_comm;
    AlarmSystem *m_alarms;
    std::shared_ptr<WebServer> m_server;
    QPointer<ProjectDatabase> m_mainDatabase;
    QList<QMetaObject::Connection> m_databaseConnections;
    QHash<int, PendingLogin> m_logins; // by session key
    QHash<qint64, PendingQuery> m_queries; // by transaction number
    QHash<int, PendingAck> m_acks; // by request number
    QSet<int> m_sessionRows; // keys of web sessions in the window's sessions model
    qint64 m_nextTransno;
    int m_nextAck = 1;
    QTimer *m_expiry;
    QThreadPool m_files; // page and component files are read here
};
