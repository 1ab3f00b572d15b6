#pragma once

// The byte-level side of the web API's connections, apart from any socket:
// the HTTP parser with the server's limits, the request as the routes see
// it, the refusal of a request that could not be read, the answer with the
// server's headers, and what a browser's messages on a live socket ask for.
// The connections and the fuzz target both use them.

#include "web/webconfig.h"
#include "web/webrequest.h"

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <string>
#include <vector>

class LiveTable;
struct UserData_t;

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;
using HttpParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// The server's limits on a parser made for the next request.
void limitHttpParser(HttpParser &parser);
// True when the client waits for "100 Continue" before it sends the body.
bool expectsContinue(const HttpRequest &header);
WebRequest webRequest(const HttpRequest &request, const QString &address);
// The refusal of a request that could not be read, or false when the
// connection just ends (the client went, timed out or broke TLS).
bool readRefusal(boost::beast::error_code ec, WebReply *refusal);
// What the refusal of an unread request answers: its header when it was read.
HttpRequest unreadRequest(const HttpParser *parser);
// The answer to request, with the server's headers; Content-Length is the
// body's also for HEAD, which gets no body.
HttpResponse httpResponse(
    const HttpRequest &request, const WebReply &reply, bool keepAlive, const WebConfig &config);

// The server's limits and headers on a live socket's WebSocket stream.
template<typename Stream> void limitLiveStream(boost::beast::websocket::stream<Stream> &ws)
{
    namespace http = boost::beast::http;
    namespace websocket = boost::beast::websocket;
    ws.read_message_max(std::uint64_t(WebConfig::MaxSocketMessageBytes));
    ws.auto_fragment(false);
    ws.set_option(websocket::stream_base::decorator([](websocket::response_type &res) {
        res.set("Content-Security-Policy", "default-src 'self'");
        res.set(http::field::strict_transport_security, "max-age=31536000");
        res.set("X-Content-Type-Options", "nosniff");
        res.set(http::field::cache_control, "no-store");
    }));
}

// The subscriptions of one live socket and the answers to its client's
// messages: {"subscribe": [ids]}, {"unsubscribe": [ids]}, {"alarms": bool}.
class LiveRequests {
public:
    LiveRequests();

    // The answers to one text message, in the order they go out.
    void handle(const std::string &text, const LiveTable &live, const UserData_t &user,
        std::vector<std::string> *answers);
    bool subscribed(int id) const { return m_subscribed[size_t(id)]; }
    bool alarms() const { return m_alarms; }

    static std::string errorMessage(const QString &text);
    // {"alarms": {"active": [...]}} of the user.
    static std::string alarmsMessage(const LiveTable &live, int userId);

private:
    std::vector<bool> m_subscribed; // by tag id
    bool m_alarms = false;
};
