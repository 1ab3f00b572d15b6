/*
 * Routes HTTP requests under /api to handlers and gives every other path to the context's
 * fallback. handle() checks in order: OPTIONS answered empty, the OpenAPI document and login
 * without a session, then the address lists, then a session token from a Bearer header or the
 * session cookie. For cookie-authenticated POSTs it also needs a CSRF header equal to the cookie.
 * Handlers turn bad query parameters or JSON bodies into 400 replies and pass the rest to the
 * backend or live data with the respond callback, which may be called later. Sessions, login
 * throttling and pending-login counts live in the shared WebContext.
 */
#include "web/apirouter.h"

#include "web/webcontext_p.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

// The cookie that carries the session token: set at login, cleared at logout, and compared with
// the X-ZD-CSRF header on cookie-authenticated POSTs.
const char *const ApiRouter::CookieName = "zd_session";

// Wall-clock milliseconds, used for session use times, login failure windows and loginTime.
qint64 WebContext::nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

namespace {

// Logins of one address waiting for the credential check at once.
constexpr int MostPendingLoginsPerAddress = 32;

WebReply notFound()
{
    return WebReply::error(404, QStringLiteral("no such route"));
}

// JSON numbers are doubles; only a value with no fraction inside [low, high] passes. For example
// 3.0 gives 3, while 3.5, the string "3" or a missing key fail. The bounds are checked before the
// cast, so the cast cannot overflow.
bool wholeNumber(const QJsonValue &v, qint64 low, qint64 high, qint64 *out)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    if (std::floor(d) != d || d < double(low) || d > double(high))
        return false;
    *out = qint64(d);
    return true;
}

// The body as a JSON object, or the 400 that says why not.
bool bodyObject(const WebRequest &request, QJsonObject *object, WebReply *refusal)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError) {
        *refusal = WebReply::error(400,
            QStringLiteral("malformed JSON at offset %1: %2")
                .arg(error.offset)
                .arg(error.errorString()));
        return false;
    }
    if (!doc.isObject()) {
        *refusal = WebReply::error(400, QStringLiteral("the body must be a JSON object"));
        return false;
    }
    *object = doc.object();
    return true;
}

// Only a plain integer after trimming passes: "1.5" or a date text fails, and so does a missing
// parameter (empty text); negative values are accepted.
bool parseTime(const QString &text, qint64 *ms)
{
    bool ok = false;
    *ms = text.trimmed().toLongLong(&ok);
    return ok;
}

// The body's object and its "id" as a whole number, or the 400 that says why not.
bool bodyWithId(const WebRequest &request, const QString &idMeaning, QJsonObject *object, int *id,
    WebReply *refusal)
{
    if (!bodyObject(request, object, refusal))
        return false;
    qint64 number = -1;
    // The id must lie in 0..INT_MAX, so -1 or 2147483648 is refused with the caller's wording,
    // e.g. "\"id\" must be a tag id".
    if (!wholeNumber(
            object->value(QStringLiteral("id")), 0, std::numeric_limits<int>::max(), &number)) {
        *refusal = WebReply::error(400, QStringLiteral("\"id\" must be %1").arg(idMeaning));
        return false;
    }
    *id = int(number);
    return true;
}

// from and to of a history request, or the 400 that says why not.
bool parseRange(const WebRequest &request, qint64 *from, qint64 *to, WebReply *refusal)
{
    // from equal to to is allowed; both must parse, and from may not exceed to.
    if (parseTime(request.parameter("from"), from) && parseTime(request.parameter("to"), to)
        && *from <= *to)
        return true;
    *refusal = WebReply::error(400,
        QStringLiteral("from and to must be milliseconds since 1970 (UTC), from not after to"));
    return false;
}

// "1,2,3": at most MaxIdsPerSubscription whole numbers.
bool parseIds(const QString &text, QList<int> *ids, QString *error)
{
    if (text.trimmed().isEmpty()) {
        *error = QStringLiteral("ids is missing (ids=1,2,3)");
        return false;
    }
    // Parts are counted before any is parsed, so "1,,2" counts three and then fails on the empty
    // part; duplicate ids are kept.
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() > WebConfig::MaxIdsPerSubscription) {
        *error
            = QStringLiteral("at most %1 ids in one request").arg(WebConfig::MaxIdsPerSubscription);
        return false;
    }
    for (const QString &part : parts) {
        bool ok = false;
        const int id = part.trimmed().toInt(&ok);
        if (!ok) {
            *error = QStringLiteral("\"%1\" is not a tag id").arg(part.left(40));
            return false;
        }
        ids->append(id);
    }
    return true;
}

// Only "1" or "true" in any letter case is true; "yes", "0" or a missing parameter is false.
bool parseFlag(const QString &text)
{
    return text == QLatin1String("1")
        || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// Splits the header on ';' and returns the first pair whose name matches exactly, with the value
// as it stands. For example "a=1; zd_session=xyz" gives "xyz". A pair with an empty name (eq == 0)
// or no '=' is skipped; no match gives an empty array.
QByteArray cookieValue(const QByteArray &header, const char *name)
{
    for (const QByteArray &part : header.split(';')) {
        const QByteArray pair = part.trimmed();
        const int eq = pair.indexOf('=');
        if (eq > 0 && pair.left(eq) == name)
            return pair.mid(eq + 1);
    }
    return QByteArray();
}

// Empty tokens never match, so a missing header cannot equal a missing cookie.
bool sameToken(const QByteArray &a, const QByteArray &b)
{
    // Constant time: how far a guess matched must not show in the timing.
    if (a.size() != b.size() || a.isEmpty())
        return false;
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QByteArray openApiDocument()
{
    // Read once on first call and kept; if the resource cannot be opened, an empty body is kept
    // and served from then on.
    static const QByteArray document = [] {
        QFile f(QStringLiteral(":/web/openapi.json"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    return document;
}

QJsonObject userJson(const UserData_t &user)
{
    return QJsonObject {{QStringLiteral("id"), user.user_id},
        {QStringLiteral("name"), user.username}, {QStringLiteral("firstname"), user.firstname},
        {QStringLiteral("lastname"), user.lastname},
        {QStringLiteral("rights"), QString::number(user.rights)},
        {QStringLiteral("rights2"), QString::number(user.rights2)},
        {QStringLiteral("roles"), user.specialroles}};
}

// The body is passed through without parsing; status and content type are WebReply's own defaults.
WebReply rawJson(const QByteArray &body)
{
    WebReply r;
    r.body = body;
    return r;
}

} // namespace

ApiRouter::ApiRouter(WebContext &context)
    : m_context(context)
{
}

// A Bearer header wins over the cookie. The prefix is matched in any letter case and must be
// followed by at least one character. byCookie is true only when the token came from the cookie,
// which is what makes POSTs need the CSRF header and live sockets need a matching origin.
// sessions.use finds the session with the current time and gives null for an unknown or ended one.
std::shared_ptr<const WebSession> ApiRouter::authenticate(
    const WebRequest &request, WebReply *refusal, bool *byCookie)
{
    QByteArray token;
    *byCookie = false;
    const QByteArray auth = request.authorization.trimmed();
    if (auth.size() > 7 && auth.left(7).compare("Bearer ", Qt::CaseInsensitive) == 0) {
        token = auth.mid(7).trimmed();
    } else {
        token = cookieValue(request.cookie, CookieName);
        *byCookie = !token.isEmpty();
    }
    if (token.isEmpty()) {
        *refusal = WebReply::error(401, QStringLiteral("not logged in"));
        return nullptr;
    }
    auto session = m_context.sessions.use(token.toStdString(), WebContext::nowMs());
    if (!session) {
        *refusal = WebReply::error(401, QStringLiteral("the session has ended; log in again"));
        return nullptr;
    }
    return session;
}

bool ApiRouter::sameOrigin(const WebRequest &request) const
{
    const QByteArray origin = request.origin.trimmed().toLower();
    if (origin.isEmpty())
        return true; // not a browser: nothing to forge
    if (origin == "https://" + request.host.trimmed().toLower())
        return true;
    return m_context.config.allowOrigins.contains(QString::fromLatin1(origin));
}

// Checks a WebSocket upgrade in the same order as handle: path, address lists, session. A
// browser's WebSocket cannot add the CSRF header, so a cookie-authenticated socket must come from
// an allowed origin instead.
std::shared_ptr<const WebSession> ApiRouter::acceptLive(
    const WebRequest &request, WebReply *refusal)
{
    if (request.path != QLatin1String("/api/live")) {
        *refusal = notFound();
        return nullptr;
    }
    const QString refused = m_context.backend->refusedAddress(request.address);
    if (!refused.isEmpty()) {
        *refusal = WebReply::error(403, refused);
        return nullptr;
    }
    bool byCookie = false;
    auto session = authenticate(request, refusal, &byCookie);
    if (session && byCookie && !sameOrigin(request)) {
        // A page of another site would use the browser's cookie.
        *refusal = WebReply::error(403, QStringLiteral("origin not allowed"));
        return nullptr;
    }
    return session;
}

void ApiRouter::handle(const WebRequest &request, const WebRespond &respond)
{
    const QString &path = request.path;
    // Both "/api" and anything under "/api/" are routed here; every other path goes to the
    // fallback, or gets 404 when there is none.
    if (!path.startsWith(QLatin1String("/api/")) && path != QLatin1String("/api")) {
        if (m_context.fallback)
            m_context.fallback(request, respond);
        else
            respond(WebReply::error(404, QStringLiteral("not found")));
        return;
    }
    const QByteArray &method = request.method;
    // Preflight requests are answered before any address or session check, with 204, no content
    // type and no body.
    if (method == "OPTIONS") {
        WebReply r;
        r.status = 204;
        r.contentType.clear();
        respond(r);
        return;
    }
    const bool get = method == "GET" || method == "HEAD";
    const bool post = method == "POST";
    if (get && path == QLatin1String("/api/openapi.json")) {
        respond(rawJson(openApiDocument()));
        return;
    }
    // Login comes before the address check because login() checks the address itself, in its own
    // order with the throttle.
    if (post && path == QLatin1String("/api/login")) {
        login(request, respond);
        return;
    }

    // The address lists are checked before the token, so a refused address gets 403 even with a
    // valid session.
    const QString refused = m_context.backend->refusedAddress(request.address);
    if (!refused.isEmpty()) {
        respond(WebReply::error(403, refused));
        return;
    }
    WebReply refusal;
    bool byCookie = false;
    const auto session = authenticate(request, &refusal, &byCookie);
    if (!session) {
        respond(refusal);
        return;
    }
    // Only cookie-authenticated POSTs need the header; a Bearer caller sends the token itself,
    // which another site's page cannot do. The header is compared with the cookie, not with the
    // session.
    if (post && byCookie && !sameToken(request.csrf, cookieValue(request.cookie, CookieName))) {
        respond(WebReply::error(
            403, QStringLiteral("the header X-ZD-CSRF with the session's token is missing")));
        return;
    }

    if (get) {
        if (path == QLatin1String("/api/tags")) {
            respond(rawJson(m_context.live->tagsJson(session->user)));
        } else if (path == QLatin1String("/api/values")) {
            values(*session, request, respond);
        } else if (path == QLatin1String("/api/alarms")) {
            respond(rawJson(m_context.live->alarmsJson(session->user)));
        } else if (path == QLatin1String("/api/trend")) {
            trend(*session, request, respond);
        } else if (path == QLatin1String("/api/report")) {
            report(*session, request, respond);
        } else if (path == QLatin1String("/api/pages")) {
            m_context.backend->pages(*session, respond);
        } else if (path.startsWith(QLatin1String("/api/pages/")) && path.size() > 11) {
            m_context.backend->page(*session, path.mid(11), respond);
        } else if (path.startsWith(QLatin1String("/api/components/")) && path.size() > 16) {
            const QString rest = path.mid(16);
            // For "/api/components/abc/images/2", rest is "abc/images/2", images is 3, the uid is
            // "abc" and the index text is "2".
            const int images = rest.indexOf(QLatin1String("/images/"));
            if (images < 0)
                m_context.backend->component(*session, rest, respond);
            else
                componentImage(*session, rest.left(images), rest.mid(images + 8), respond);
        } else if (path == QLatin1String("/api/live")) {
            respond(WebReply::error(400, QStringLiteral("/api/live takes a WebSocket upgrade")));
        } else {
            respond(notFound());
        }
        return;
    }
    if (post) {
        // Logout is reached only after authentication, so a cookie caller also needs the CSRF
        // header to log out.
        if (path == QLatin1String("/api/logout"))
            logout(request, respond);
        else if (path == QLatin1String("/api/write"))
            write(*session, request, respond);
        else if (path == QLatin1String("/api/alarms/ack"))
            acknowledge(*session, request, respond);
        else
            respond(notFound());
        return;
    }
    // Any other method, such as PUT or DELETE, gets 404, but only after the address and session
    // checks.
    respond(notFound());
}

void ApiRouter::login(const WebRequest &request, const WebRespond &respond)
{
    QJsonObject body;
    WebReply refusal;
    if (!bodyObject(request, &body, &refusal)) {
        respond(refusal);
        return;
    }
    const QJsonValue user = body.value(QStringLiteral("user"));
    const QJsonValue password = body.value(QStringLiteral("password"));
    // An empty user is refused; an empty password is passed on to the credential check.
    if (!user.isString() || user.toString().isEmpty() || !password.isString()) {
        respond(WebReply::error(400, QStringLiteral("\"user\" and \"password\" must be texts")));
        return;
    }
    const qint64 now = WebContext::nowMs();
    const QString address = request.address;
    // The address lists first: a refused address hears why. An address that
    // keeps trying after LoginFailuresPerAddress refusals is answered here,
    // without the credential check and its records: 403 while the lists
    // refuse it, else 429 until its window has passed.
    const QString refused = m_context.backend->refusedAddress(address);
    // loginWait gives the seconds left to wait for this address, which also go into Retry-After.
    const int wait = m_context.sessions.loginWait(
        address, now, WebConfig::LoginFailuresPerAddress, WebConfig::LoginWindowSeconds * 1000LL);
    if (wait > 0) {
        if (!refused.isEmpty()) {
            respond(WebReply::error(403, refused));
            return;
        }
        WebReply r = WebReply::error(429,
            QStringLiteral("too many failed logins from this address; try again in %1 s")
                .arg(wait));
        r.headers.append({"Retry-After", QByteArray::number(wait)});
        respond(r);
        return;
    }
    // A refused address with no wait still goes to the backend's login, without counting against
    // the session cap or the pending logins. Its non-ok answer is recorded as a failure, which
    // moves it toward the throttle.
    const bool admitted = refused.isEmpty();
    if (admitted) {
        if (m_context.sessions.count() >= m_context.config.maxSessions) {
            respond(WebReply::error(429,
                QStringLiteral("the server has its most sessions (%1); log out of one first")
                    .arg(m_context.config.maxSessions)));
            return;
        }
        // Only admitted attempts take a pending slot, and only they call endLogin in the answer,
        // which keeps the count per address balanced.
        if (!m_context.sessions.beginLogin(address, MostPendingLoginsPerAddress)) {
            respond(
                WebReply::error(429, QStringLiteral("too many logins at once from this address")));
            return;
        }
    }
    WebLogin attempt;
    attempt.user = user.toString();
    attempt.password = password.toString();
    attempt.address = address;
    // The session key is made before the check and travels in the attempt, so the backend sees the
    // key the session will have.
    attempt.sessionKey = m_context.sessions.newKey();
    WebContext &context = m_context;
    m_context.backend->login(
        attempt, [&context, attempt, admitted, respond](const WebLoginAnswer &answer) {
            if (admitted)
                context.sessions.endLogin(attempt.address);
            if (!answer.ok()) {
                // Every answer that is not ok counts as a failure for the address, refusals by the
                // address lists included.
                context.sessions.loginFailed(attempt.address, WebContext::nowMs());
                respond(answer.refusal);
                return;
            }
            WebSession session;
            session.key = attempt.sessionKey;
            session.user = answer.user;
            session.address = attempt.address;
            session.loginTime = WebContext::nowMs();
            const QByteArray token
                = QByteArray::fromStdString(context.sessions.add(session, session.loginTime));
            WebReply reply
                = WebReply::json(QJsonObject {{QStringLiteral("token"), QString::fromLatin1(token)},
                    {QStringLiteral("user"), userJson(answer.user)}});
            reply.headers.append({"Set-Cookie",
                QByteArray(CookieName) + '=' + token
                    + "; Path=/; HttpOnly; Secure; SameSite=Strict"});
            respond(reply);
        });
}

void ApiRouter::logout(const WebRequest &request, const WebRespond &respond)
{
    QByteArray token;
    const QByteArray auth = request.authorization.trimmed();
    if (auth.size() > 7 && auth.left(7).compare("Bearer ", Qt::CaseInsensitive) == 0)
        token = auth.mid(7).trimmed();
    else
        token = cookieValue(request.cookie, CookieName);
    // If the session is already gone, the reply is the same and only the cookie is cleared.
    const auto session = m_context.sessions.remove(token.toStdString());
    if (session) {
        // The session's live sockets are closed before the backend hears that the session ended.
        if (m_context.closeSockets)
            m_context.closeSockets(session->key);
        m_context.backend->sessionEnded(*session, WebSessionEnd::LoggedOut);
    }
    WebReply reply = WebReply::json(QJsonObject {{QStringLiteral("ok"), true}});
    // The empty value with Max-Age=0 makes the browser drop the cookie.
    reply.headers.append({"Set-Cookie",
        QByteArray(CookieName) + "=; Path=/; Max-Age=0; HttpOnly; Secure; SameSite=Strict"});
    respond(reply);
}

void ApiRouter::values(
    const WebSession &session, const WebRequest &request, const WebRespond &respond)
{
    QList<int> ids;
    QString error;
    if (!parseIds(request.parameter("ids"), &ids, &error)) {
        respond(WebReply::error(400, error));
        return;
    }
    std::vector<int> list(ids.cbegin(), ids.cend());
    std::string text = "{\"values\":[";
    // The ids go to appendValues as a plain array with the session's user, and the reply text is
    // built around what it appends.
    m_context.live->appendValues(text, list.data(), list.size(), session.user, false);
    text += "]}";
    respond(rawJson(QByteArray::fromStdString(text)));
}

void ApiRouter::write(
    const WebSession &session, const WebRequest &request, const WebRespond &respond)
{
    QJsonObject body;
    WebReply refusal;
    int tagId = -1;
    if (!bodyWithId(request, QStringLiteral("a tag id"), &body, &tagId, &refusal)) {
        respond(refusal);
        return;
    }
    if (!body.contains(QStringLiteral("value"))) {
        respond(WebReply::error(400, QStringLiteral("\"value\" is missing")));
        return;
    }
    // A tag the user may neither read nor write is answered as if it did
    // not exist; one he may read but not write is refused by the backend.
    if (!m_context.live->isTag(tagId)) {
        respond(WebReply::error(404, QStringLiteral("unknown tag")));
        return;
    }
    // The value is passed on as any JSON type; checking it is the backend's task.
    m_context.backend->write(session, tagId, body.value(QStringLiteral("value")), respond);
}

void ApiRouter::acknowledge(
    const WebSession &session, const WebRequest &request, const WebRespond &respond)
{
    QJsonObject body;
    WebReply refusal;
    int id = -1;
    if (!bodyWithId(request, QStringLiteral("an alarm id"), &body, &id, &refusal)) {
        respond(refusal);
        return;
    }
    const QJsonValue text = body.value(QStringLiteral("text"));
    // The text is optional; a missing one becomes an empty string through toString().
    if (!text.isUndefined() && !text.isString()) {
        respond(WebReply::error(400, QStringLiteral("\"text\" must be a text")));
        return;
    }
    m_context.backend->acknowledge(session, id, text.toString(), respond);
}

void ApiRouter::trend(
    const WebSession &session, const WebRequest &request, const WebRespond &respond)
{
    WebTrendQuery q;
    QString error;
    WebReply refusal;
    if (!parseIds(request.parameter("ids"), &q.ids, &error)) {
        respond(WebReply::error(400, error));
        return;
    }
    // Every id must be readable by the session's user, or the reply is 404 for the first one that
    // is not.
    if (!parseRange(request, &q.from, &q.to, &refusal) || !readable(q.ids, session, &refusal)) {
        respond(refusal);
        return;
    }
    q.sampled = parseFlag(request.parameter("sampled"));
    m_context.backend->trend(session, q, respond);
}

void ApiRouter::report(
    const WebSession &session, const WebRequest &request, const WebRespond &respond)
{
    // The position of a name in this list is stored as q.content and compared with
    // WebReportQuery's values, so the order must match them.
    static const QStringList contents {QStringLiteral("tags"), QStringLiteral("alarms"),
        QStringLiteral("events"), QStringLiteral("aggregated")};
    // The empty first entry keeps real periods at 1 and up: "minute" gives 1, and an unknown name
    // gives -1, which the check below refuses.
    static const QStringList periods {QString(), QStringLiteral("minute"), QStringLiteral("hour"),
        QStringLiteral("day"), QStringLiteral("week"), QStringLiteral("month"),
        QStringLiteral("year")};
    WebReportQuery q;
    const QString content = request.parameter("content");
    // A missing content parameter leaves q.content at WebReportQuery's default.
    if (!content.isEmpty()) {
        q.content = contents.indexOf(content);
        if (q.content < 0) {
            respond(WebReply::error(
                400, QStringLiteral("content is tags, alarms, events or aggregated")));
            return;
        }
    }
    QString error;
    const QString idText = request.parameter("ids");
    // An events report may omit ids; every other content needs a valid ids list.
    if ((q.content != WebReportQuery::Events || !idText.isEmpty())
        && !parseIds(idText, &q.ids, &error)) {
        respond(WebReply::error(400, error));
        return;
    }
    WebReply refusal;
    if (!parseRange(request, &q.from, &q.to, &refusal)) {
        respond(refusal);
        return;
    }
    bool ok = true;
    // A type that is not a number gives 400; a missing one keeps the default.
    if (!request.parameter("type").isEmpty())
        q.type = request.parameter("type").toInt(&ok);
    if (!ok) {
        respond(WebReply::error(400, QStringLiteral("type is a report type number")));
        return;
    }
    if (!request.parameter("period").isEmpty()) {
        q.period = periods.indexOf(request.parameter("period"));
        if (q.period < 1) {
            respond(WebReply::error(
                400, QStringLiteral("period is minute, hour, day, week, month or year")));
            return;
        }
    }
    if (!request.parameter("limit").isEmpty())
        q.limit = request.parameter("limit").toInt(&ok);
    // A negative limit is refused; 0 passes.
    if (!ok || q.limit < 0) {
        respond(WebReply::error(400, QStringLiteral("limit is a number of rows")));
        return;
    }
    const QString format = request.parameter("format");
    if (!format.isEmpty() && format != QLatin1String("json") && format != QLatin1String("csv")) {
        respond(WebReply::error(400, QStringLiteral("format is json or csv")));
        return;
    }
    q.csv = format == QLatin1String("csv");
    // Read rights per id are checked here only for tag and aggregated reports.
    const bool tags = q.content == WebReportQuery::Tags || q.content == WebReportQuery::Aggregated;
    if (tags && !readable(q.ids, session, &refusal)) {
        respond(refusal);
        return;
    }
    m_context.backend->report(session, q, respond);
}

// Answers 404 for the first id the user cannot read, so a forbidden tag looks the same as one that
// does not exist; an empty list passes.
bool ApiRouter::readable(const QList<int> &ids, const WebSession &session, WebReply *refusal) const
{
    for (int id : ids) {
        if (!m_context.live->canRead(id, session.user)) {
            *refusal = WebReply::error(404, QStringLiteral("unknown tag %1").arg(id));
            return false;
        }
    }
    return true;
}

void ApiRouter::componentImage(const WebSession &session, const QString &uid,
    const QString &indexText, const WebRespond &respond)
{
    bool ok = false;
    const int index = indexText.toInt(&ok);
    // An index that is not a number is answered as an unknown route.
    if (!ok) {
        respond(notFound());
        return;
    }
    // The component's answer, cut down to the one image as itself: a
    // browser draws it from its address (data: addresses are not 'self').
    m_context.backend->component(session, uid, [index, respond](const WebReply &answer) {
        if (answer.isError()) {
            respond(answer);
            return;
        }
        // A body that is not JSON, or has no images array, gives an empty array and ends in the
        // 404 below.
        const QJsonArray images = QJsonDocument::fromJson(answer.body)
                                      .object()
                                      .value(QStringLiteral("images"))
                                      .toArray();
        for (const QJsonValue &v : images) {
            const QJsonObject image = v.toObject();
            // toInt() of a missing index is 0, so an image without an index is the one served for
            // index 0.
            if (image.value(QStringLiteral("index")).toInt() != index)
                continue;
            WebReply reply;
            static const QHash<QString, QByteArray> types {{QStringLiteral("svg"), "image/svg+xml"},
                {QStringLiteral("png"), "image/png"}, {QStringLiteral("jpg"), "image/jpeg"},
                {QStringLiteral("jpeg"), "image/jpeg"}, {QStringLiteral("gif"), "image/gif"},
                {QStringLiteral("bmp"), "image/bmp"}, {QStringLiteral("webp"), "image/webp"}};
            // The suffix is lowercased before lookup, so "PNG" gives image/png; an unknown suffix
            // is served as application/octet-stream.
            reply.contentType
                = types.value(image.value(QStringLiteral("suffix")).toString().toLower(),
                    QByteArrayLiteral("application/octet-stream"));
            reply.body
                = QByteArray::fromBase64(image.value(QStringLiteral("data")).toString().toLatin1());
            // A page shows the same image in many blocks: the browser keeps
            // it a while instead of asking for every one.
            reply.headers.append(
                {QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("private, max-age=300")});
            respond(reply);
            return;
        }
        respond(WebReply::error(404, QStringLiteral("the component has no image %1").arg(index)));
    });
}
