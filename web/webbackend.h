#pragma once

// What the web API needs of the rest of the server, behind an interface of
// its own so that the web server depends on no other part of it: the login
// rules, the session records, writes, acknowledgements, history and the
// project's pages and components. Tags, live values and alarms are handed
// in instead (WebServer::live()).
//
// The server calls these on its own threads and never waits for them:
// every answer comes through the callback, exactly once, from any thread.
// Only refusedAddress() answers at once and must be safe in any thread.

#include "core/records/records.h"
#include "web/webreply.h"

#include <QJsonValue>
#include <QList>
#include <QString>

#include <functional>

// A logged-in web session, as the server hands it to the backend.
struct WebSession {
    int key = -1; // the session key of its session records
    UserData_t user; // as the credential check filled it
    QString address; // the client's address, without "::ffff:"
    qint64 loginTime = 0; // ms since the epoch
};

struct WebLogin {
    QString user;
    QString password;
    QString address;
    int sessionKey = -1;
};

struct WebLoginAnswer {
    WebReply refusal; // status 200 when the login stands
    UserData_t user;
    bool ok() const { return !refusal.isError(); }
};

enum class WebSessionEnd { LoggedOut, Idle };

struct WebTrendQuery {
    QList<int> ids;
    qint64 from = 0; // ms since the epoch
    qint64 to = 0;
    bool sampled = false;
};

struct WebReportQuery {
    enum Content { Tags = 0, Alarms = 1, Events = 2, Aggregated = 3 };
    int content = Tags;
    QList<int> ids; // tag ids, or alarm ids for Alarms
    qint64 from = 0;
    qint64 to = 0;
    int type = 0; // report type: 0 all values, 21 to 26 statistics, 28 sampled
    int period = 2; // 1 minute, 2 hour, 3 day, 4 week, 5 month, 6 year
    int limit = 0; // most rows; 0: the server's limit
    bool csv = false;
};

class WebBackend {
public:
    using Done = std::function<void(const WebReply &)>;

    virtual ~WebBackend() = default;

    // The refusal text of the address lists ("This IP address is blocked"),
    // empty when the address is admitted.
    virtual QString refusedAddress(const QString &address) const = 0;
    // The login rules and the credential check, with their session and
    // event records. A refusal carries 401 (wrong user or password) or 403
    // (address lists, another session of the user).
    virtual void login(const WebLogin &login, std::function<void(const WebLoginAnswer &)> done) = 0;
    // The session record of the end of a session.
    virtual void sessionEnded(const WebSession &session, WebSessionEnd how) = 0;
    // A write in the tag's own type, through the path of a client write.
    virtual void write(const WebSession &session, int tagId, const QJsonValue &value, Done done)
        = 0;
    virtual void acknowledge(const WebSession &session, int alarmId, const QString &text, Done done)
        = 0;
    // The ids are tags the user may read.
    virtual void trend(const WebSession &session, const WebTrendQuery &query, Done done) = 0;
    virtual void report(const WebSession &session, const WebReportQuery &query, Done done) = 0;
    virtual void pages(const WebSession &session, Done done) = 0;
    virtual void page(const WebSession &session, const QString &file, Done done) = 0;
    virtual void component(const WebSession &session, const QString &uid, Done done) = 0;
};
