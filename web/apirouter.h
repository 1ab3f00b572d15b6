#pragma once

// The routes of /api/: login and logout, tags, values, writes, alarms,
// history, pages and components, the OpenAPI description. Every call but
// the login and the description needs a session (the cookie, or
// "Authorization: Bearer TOKEN"); a POST of a cookie session needs the
// header X-ZD-CSRF with the session's token. Requests outside /api/ go to
// the fallback. Beast-free: the connection hands requests in and writes
// the answers out.

#include "web/webrequest.h"

#include <QList>

#include <memory>

struct WebContext;
struct WebSession;

class ApiRouter {
public:
    explicit ApiRouter(WebContext &context);

    void handle(const WebRequest &request, const WebRespond &respond);

    // The session of a WebSocket upgrade on /api/live, or null with the
    // refusal in *refusal (404 for any other path). A cookie session must come from a page of this
    // server or of an allowed origin.
    std::shared_ptr<const WebSession> acceptLive(const WebRequest &request, WebReply *refusal);

    static const char *const CookieName;

private:
    // The session of the request, or null with the refusal in *refusal.
    std::shared_ptr<const WebSession> authenticate(
        const WebRequest &request, WebReply *refusal, bool *byCookie);
    void login(const WebRequest &request, const WebRespond &respond);
    void logout(const WebRequest &request, const WebRespond &respond);
    void values(const WebSession &session, const WebRequest &request, const WebRespond &respond);
    void write(const WebSession &session, const WebRequest &request, const WebRespond &respond);
    void acknowledge(
        const WebSession &session, const WebRequest &request, const WebRespond &respond);
    void trend(const WebSession &session, const WebRequest &request, const WebRespond &respond);
    void report(const WebSession &session, const WebRequest &request, const WebRespond &respond);
    // GET /api/components/UID/images/N: one image of a component, as itself.
    void componentImage(const WebSession &session, const QString &uid, const QString &indexText,
        const WebRespond &respond);
    bool sameOrigin(const WebRequest &request) const;
    // False with the 404 when an id is no tag the user may read.
    bool readable(const QList<int> &ids, const WebSession &session, WebReply *refusal) const;

    WebContext &m_context;
};
