#pragma once

// The web API: HTTPS (TLS 1.2 or later) with HTTP/1.1 and WebSocket on one
// port, on threads of its own. It serves /api/ from the live table and
// through the backend; what it needs of the rest of the server comes
// through WebBackend, and the owner feeds it the tags, the values of every
// update tick and the users' active alarms.
//
// start(), stop() and setFallback() belong to the owner's thread; live(),
// publish(), setActiveAlarms() and the session queries may be called from
// any thread. Nothing here ever waits for the owner's thread.

#include "web/livetable.h"
#include "web/webconfig.h"
#include "web/webrequest.h"

#include <QString>

#include <memory>
#include <mutex>

class WebBackend;
class WebCore;

class WebServer {
public:
    explicit WebServer(WebBackend *backend);
    ~WebServer();
    WebServer(const WebServer &) = delete;
    WebServer &operator=(const WebServer &) = delete;

    // Listens and serves; false with the reason when it cannot.
    bool start(const WebConfig &config, QString *error);
    // Closes every connection and forgets every session.
    void stop();
    bool isRunning() const;
    quint16 port() const;

    LiveTable &live() { return m_live; }
    // The values that changed in one update tick: into the table, and to
    // the live sockets that subscribe them.
    void publish(const QVector<WebValue> &changes);
    void setActiveAlarms(int userId, const QList<AlarmLog> &alarms);
    // The address of a web session of the user, empty when none.
    QString sessionAddressOf(const QString &userName) const;
    int sessionCount() const;
    // Requests outside /api/ from the next start on (the browser screens
    // unless replaced).
    void setFallback(const WebFallback &fallback) { m_fallback = fallback; }

private:
    std::shared_ptr<WebCore> core() const;

    WebBackend *m_backend;
    LiveTable m_live;
    WebFallback m_fallback;
    mutable std::mutex m_mutex; // guards m_core
    std::shared_ptr<WebCore> m_core;
};
