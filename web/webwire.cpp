/*
 * Converts between Beast's HTTP messages and the server's own request and reply types, and parses
 * what clients send on live sockets. A parsed HttpRequest becomes a WebRequest for the routes. A
 * WebReply becomes an HttpResponse that carries the fixed security headers and, when the Origin is
 * allowed, the CORS headers. Read errors are sorted into refusals that get an answer and ends that
 * are closed without one. LiveRequests keeps one socket's subscription flags, indexed by tag id,
 * and turns each JSON message into the answers to send.
 */
#include "web/webwire.h"

#include "web/livetable.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

// A missing header and a header with an empty value both give an empty QByteArray.
QByteArray header(const HttpRequest &request, http::field field)
{
    const auto it = request.find(field);
    if (it == request.end())
        return QByteArray();
    return QByteArray(it->value().data(), int(it->value().size()));
}

// The ids of a JSON array, or false with the reason.
bool idList(const QJsonValue &value, std::vector<int> *ids, QString *error)
{
    if (!value.isArray()) {
        *error = QStringLiteral("ids must be an array of tag ids");
        return false;
    }
    const QJsonArray array = value.toArray();
    // The size is checked before reserve(), so an oversized array is refused without allocating
    // for it.
    if (array.size() > WebConfig::MaxIdsPerSubscription) {
        *error = QStringLiteral("at most %1 ids in one subscription")
                     .arg(WebConfig::MaxIdsPerSubscription);
        return false;
    }
    ids->reserve(size_t(array.size()));
    for (const QJsonValue &v : array) {
        // A non-number gives NaN, and the floor and range checks then keep int(d) defined: 3.5 is
        // refused because its floor is 3, and 2147483648.0 is refused as out of range.
        const double d = v.toDouble(std::nan(""));
        if (!v.isDouble() || std::floor(d) != d || d < -2147483648.0 || d > 2147483647.0) {
            *error = QStringLiteral("ids must be whole numbers");
            return false;
        }
        ids->push_back(int(d));
    }
    return true;
}

} // namespace

// ---- HTTP ----

void limitHttpParser(HttpParser &parser)
{
    parser.header_limit(WebConfig::MaxHeaderBytes);
    parser.body_limit(std::uint64_t(WebConfig::MaxBodyBytes));
}

bool expectsContinue(const HttpRequest &header)
{
    const auto expect = header.find(http::field::expect);
    return expect != header.end() && beast::iequals(expect->value(), "100-continue");
}

WebRequest webRequest(const HttpRequest &r, const QString &address)
{
    WebRequest w;
    w.method = QByteArray(r.method_string().data(), int(r.method_string().size()));
    const QByteArray target(r.target().data(), int(r.target().size()));
    const int question = target.indexOf('?');
    // The target is split at its first '?'. Only the path is percent-decoded, and the raw query
    // goes to QUrlQuery. For example, "/api/a%20b?x=1" gives the path "/api/a b" and the query
    // "x=1".
    w.path = QUrl::fromPercentEncoding(question < 0 ? target : target.left(question));
    if (question >= 0)
        w.query = QUrlQuery(QString::fromUtf8(target.mid(question + 1)));
    w.authorization = header(r, http::field::authorization);
    w.cookie = header(r, http::field::cookie);
    // X-ZD-CSRF has no http::field enum, so it is looked up by its name.
    const auto csrf = r.find("X-ZD-CSRF");
    if (csrf != r.end())
        w.csrf = QByteArray(csrf->value().data(), int(csrf->value().size()));
    w.origin = header(r, http::field::origin);
    w.host = header(r, http::field::host);
    w.ifNoneMatch = header(r, http::field::if_none_match);
    w.body = QByteArray::fromStdString(r.body());
    w.address = address;
    w.upgrade = boost::beast::websocket::is_upgrade(r);
    return w;
}

bool readRefusal(beast::error_code ec, WebReply *refusal)
{
    if (ec == http::error::body_limit) {
        *refusal = WebReply::error(413, QStringLiteral("the body is larger than 1 MiB"));
        return true;
    }
    if (ec == http::error::header_limit) {
        *refusal = WebReply::error(431, QStringLiteral("the request's header is too large"));
        return true;
    }
    // These errors mean the peer left, timed out or broke TLS, so no answer is written. Any other
    // parse error gets a 400 that carries Beast's own message.
    if (ec == http::error::end_of_stream || ec == net::error::eof || ec == beast::error::timeout
        || ec == net::error::operation_aborted || ec.category() == net::error::get_ssl_category()
        || ec == net::ssl::error::stream_truncated || ec == net::error::connection_reset)
        return false;
    *refusal = WebReply::error(400,
        QStringLiteral("malformed HTTP request: %1").arg(QString::fromStdString(ec.message())));
    return true;
}

HttpRequest unreadRequest(const HttpParser *parser)
{
    HttpRequest request;
    // When the header was never read, the refusal still answers as HTTP/1.1 with no request
    // headers to follow.
    request.version(11);
    // The header when it was read: the answer's headers follow it.
    if (parser && parser->is_header_done())
        request.base() = parser->get().base();
    return request;
}

HttpResponse httpResponse(
    const HttpRequest &request, const WebReply &reply, bool keepAlive, const WebConfig &config)
{
    HttpResponse res(
        http::int_to_status(unsigned(reply.status)), request.version() ? request.version() : 11);
    res.set("Content-Security-Policy", "default-src 'self'");
    res.set(http::field::strict_transport_security, "max-age=31536000");
    res.set("X-Content-Type-Options", "nosniff");
    const auto target = request.target();
    // A reply that sets its own Cache-Control keeps it. Otherwise every answer under /api gets
    // no-store.
    const bool ownCaching = std::any_of(reply.headers.cbegin(), reply.headers.cend(),
        [](const QPair<QByteArray, QByteArray> &h) { return h.first == "Cache-Control"; });
    if ((target.starts_with("/api/") || target == "/api") && !ownCaching)
        res.set(http::field::cache_control, "no-store");
    const auto origin = request.find(http::field::origin);
    if (origin != request.end()) {
        const QString o
            = QString::fromLatin1(origin->value().data(), int(origin->value().size())).toLower();
        // The comparison with allowOrigins uses the lowercased Origin, but the answer echoes the
        // value exactly as sent. Vary: Origin lets caches keep one answer per origin.
        if (config.allowOrigins.contains(o)) {
            res.set(http::field::access_control_allow_origin, origin->value());
            res.set(http::field::vary, "Origin");
            // The preflight headers are added only for OPTIONS from an allowed origin.
            if (request.method() == http::verb::options) {
                res.set(http::field::access_control_allow_methods, "GET, POST, OPTIONS");
                res.set(http::field::access_control_allow_headers,
                    "Authorization, Content-Type, X-ZD-CSRF");
                res.set(http::field::access_control_max_age, "600");
            }
        }
    }
    if (!reply.contentType.isEmpty())
        res.set(http::field::content_type, reply.contentType.toStdString());
    // insert() adds a field even when one of that name is already set, so reply headers come after
    // the server's own and can repeat a field.
    for (const auto &h : reply.headers)
        res.insert(beast::string_view(h.first.constData(), size_t(h.first.size())),
            beast::string_view(h.second.constData(), size_t(h.second.size())));
    const bool head = request.method() == http::verb::head;
    if (!head)
        res.body().assign(reply.body.constData(), size_t(reply.body.size()));
    res.keep_alive(keepAlive);
    // For HEAD the body is empty, so prepare_payload() sets Content-Length to 0. The next step
    // puts back the size the body would have had.
    res.prepare_payload();
    if (head)
        res.content_length(size_t(reply.body.size()));
    return res;
}

// ---- Live sockets ----

LiveRequests::LiveRequests()
    : m_subscribed(LiveTable::TagIdLimit, false)
{
}

std::string LiveRequests::errorMessage(const QString &text)
{
    return QJsonDocument(QJsonObject {{QStringLiteral("error"), text}})
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

std::string LiveRequests::alarmsMessage(const LiveTable &live, int userId)
{
    // The version that activeAlarmsJson reports is not used here.
    quint64 version = 0;
    return "{\"alarms\":{\"active\":" + live.activeAlarmsJson(userId, &version).toStdString()
        + "}}";
}

void LiveRequests::handle(const std::string &text, const LiveTable &live, const UserData_t &user,
    std::vector<std::string> *answers)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        answers->push_back(errorMessage(parseError.error != QJsonParseError::NoError
                ? QStringLiteral("malformed JSON at offset %1: %2")
                      .arg(parseError.offset)
                      .arg(parseError.errorString())
                : QStringLiteral("a request is a JSON object")));
        return;
    }
    const QJsonObject o = doc.object();
    bool understood = false;
    QString error;
    // One message may hold several keys. They are handled in the order subscribe, unsubscribe,
    // alarms, and each adds its own answer, so one message can produce up to three answers.
    if (o.contains(QStringLiteral("subscribe"))) {
        understood = true;
        std::vector<int> ids;
        if (!idList(o.value(QStringLiteral("subscribe")), &ids, &error)) {
            answers->push_back(errorMessage(error));
        } else {
            for (int id : ids) {
                // Only ids the user can read are flagged for ticks. The immediate answer passes
                // every requested id, together with the user, to appendValues.
                if (live.canRead(id, user))
                    m_subscribed[size_t(id)] = true;
            }
            std::string answer = "{\"values\":[";
            live.appendValues(answer, ids.data(), ids.size(), user, false);
            answer += "]}";
            answers->push_back(std::move(answer));
        }
    }
    if (o.contains(QStringLiteral("unsubscribe"))) {
        understood = true;
        std::vector<int> ids;
        if (!idList(o.value(QStringLiteral("unsubscribe")), &ids, &error)) {
            answers->push_back(errorMessage(error));
        } else {
            for (int id : ids) {
                // Clearing a flag needs no read check, only the range check. Ids out of range are
                // skipped silently.
                if (id >= 0 && id < LiveTable::TagIdLimit)
                    m_subscribed[size_t(id)] = false;
            }
        }
    }
    if (o.contains(QStringLiteral("alarms"))) {
        understood = true;
        const QJsonValue v = o.value(QStringLiteral("alarms"));
        if (!v.isBool()) {
            answers->push_back(errorMessage(QStringLiteral("alarms takes true or false")));
        } else {
            m_alarms = v.toBool();
            // Turning alarms on answers at once with the user's active alarms. Turning them off
            // sends nothing.
            if (m_alarms)
                answers->push_back(alarmsMessage(live, user.user_id));
        }
    }
    // This error comes only when none of the three keys is present. Unknown keys beside a known
    // one are ignored.
    if (!understood)
        answers->push_back(
            errorMessage(QStringLiteral("a request holds subscribe, unsubscribe or alarms")));
}
