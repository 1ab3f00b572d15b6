// The web API's request handling and its live sockets, in process: Beast's
// request parser with the server's limits, the request as the routes see
// it, the router with its session store and an in-memory backend, the
// answers as the server writes them, and after an upgrade Beast's
// WebSocket frames with the live socket's handling of each message.
//
// The first byte chooses what the rest is: bit 0 clear, an HTTP stream of
// one or more requests (an accepted upgrade among them turns the bytes
// after it into WebSocket frames); set, WebSocket frames after an upgrade
// of the session. Bit 1 sends from an address the lists refuse. "@@" in
// the rest stands for the token of a logged-in session (cookie, bearer or
// X-ZD-CSRF), which the fuzzer cannot guess.
//
// Besides crashes and sanitizer findings, it traps when a request gets no
// answer or more than one, a status is not a real one, an answer is not
// framed as its headers say (Content-Length, one message, keep-alive) or a
// live socket's message is not a JSON object.

#include "web/apirouter.h"
#include "web/livetable.h"
#include "web/staticfiles.h"
#include "web/webcontext_p.h"
#include "web/webwire.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

static void initWebResources()
{
    Q_INIT_RESOURCE(web);
    Q_INIT_RESOURCE(webui);
}

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

const QString Refused = QStringLiteral("192.0.2.7");

UserData_t makeUser(int id, const char *name, qint64 rights)
{
    UserData_t u;
    u.user_id = id;
    u.username = QString::fromLatin1(name);
    u.active = true;
    u.rights = rights;
    u.rights2 = rights;
    return u;
}

// The rest of the server as the routes see it: two users, a few pages and
// components, answers at once.
class FuzzBackend : public WebBackend {
public:
    QString refusedAddress(const QString &address) const override
    {
        return address == Refused ? QStringLiteral("This IP address is blocked") : QString();
    }
    void login(const WebLogin &login, std::function<void(const WebLoginAnswer &)> done) override
    {
        WebLoginAnswer answer;
        if (login.password != QLatin1String("pw")) {
            answer.refusal = WebReply::error(401, QStringLiteral("wrong user or password"));
        } else if (login.user == QLatin1String("admin")) {
            answer.user = makeUser(1, "admin", -1);
        } else if (login.user == QLatin1String("op")) {
            answer.user = makeUser(2, "op", 1);
        } else {
            answer.refusal = WebReply::error(403, QStringLiteral("another session of the user"));
        }
        done(answer);
    }
    void sessionEnded(const WebSession &, WebSessionEnd) override { }
    void write(const WebSession &, int tagId, const QJsonValue &value, Done done) override
    {
        if (!value.isDouble() && !value.isBool())
            return done(WebReply::error(400, QStringLiteral("the value must be a number")));
        done(WebReply::json({{QStringLiteral("id"), tagId}, {QStringLiteral("ok"), true}}));
    }
    void acknowledge(const WebSession &, int alarmId, const QString &text, Done done) override
    {
        if (alarmId != 7)
            return done(WebReply::error(404, QStringLiteral("no such active alarm")));
        done(WebReply::json({{QStringLiteral("ok"), true}, {QStringLiteral("text"), text}}));
    }
    void trend(const WebSession &, const WebTrendQuery &query, Done done) override
    {
        QJsonArray series;
        for (int id : query.ids)
            series.append(QJsonObject {{QStringLiteral("id"), id},
                {QStringLiteral("points"), QJsonArray {QJsonArray {double(query.from), 1.5}}}});
        done(WebReply::json({{QStringLiteral("series"), series}}));
    }
    void report(const WebSession &, const WebReportQuery &query, Done done) override
    {
        QVector<QStringList> rows;
        for (int id : query.ids)
            rows.append({QString::number(id), QStringLiteral("a, \"quoted\"\r\nvalue"),
                QString::number(query.from)});
        done(WebReply::table({QStringLiteral("id"), QStringLiteral("text"), QStringLiteral("time")},
            rows, query.csv));
    }
    void pages(const WebSession &, Done done) override
    {
        done(WebReply::json({{QStringLiteral("pages"), QJsonArray {QStringLiteral("main.zdp")}}}));
    }
    void page(const WebSession &, const QString &file, Done done) override
    {
        if (file != QLatin1String("main.zdp"))
            return done(WebReply::error(404, QStringLiteral("no such page")));
        done(WebReply::json(
            {{QStringLiteral("file"), file}, {QStringLiteral("items"), QJsonArray()}}));
    }
    void component(const WebSession &, const QString &uid, Done done) override
    {
        if (uid.isEmpty() || uid.size() > 40)
            return done(WebReply::error(404, QStringLiteral("no such component")));
        const QJsonArray images {QJsonObject {{QStringLiteral("index"), 0},
                                     {QStringLiteral("suffix"), QStringLiteral("png")},
                                     {QStringLiteral("data"), QStringLiteral("iVBORw0KGgo=")}},
            QJsonObject {{QStringLiteral("index"), 1}, {QStringLiteral("suffix"), uid},
                {QStringLiteral("data"), uid}}};
        done(WebReply::json({{QStringLiteral("uid"), uid}, {QStringLiteral("images"), images}}));
    }
};

struct Fixture {
    net::io_context io;
    FuzzBackend backend;
    LiveTable live;
    std::shared_ptr<StaticFiles> files;
    WebConfig config;

    Fixture()
    {
        initWebResources();
        files = std::make_shared<StaticFiles>(QStringLiteral(":/webui"));
        config.allowOrigins = QStringList {QStringLiteral("https://hmi.example")};
        config.maxSessions = 4;
        QVector<WebTag> tags;
        const int ids[] = {1, 2, 3, 40, LiveTable::TagIdLimit - 1};
        for (int id : ids) {
            WebTag t;
            t.id = id;
            t.name = QStringLiteral("tag%1").arg(id);
            t.type = id % 4;
            t.channel = QStringLiteral("ch");
            t.masks.readright1 = id == 2 ? 4 : 0; // only admin reads tag 2
            t.masks.writeright1 = id == 3 ? 8 : 0;
            tags.append(t);
        }
        live.setTags(tags);
        QVector<WebValue> values;
        for (int id : ids)
            values.append(
                {id, id == 40 ? std::nan("") : id * 1.25, 1700000000000, id != 3, id == 3});
        live.apply(values, 1700000000000);
        AlarmLog alarm;
        alarm.aalmId = 7;
        alarm.alarmId = 1;
        alarm.trigertime = 1700000000000;
        alarm.ackmessage = QStringLiteral("\"quoted\"");
        live.setActiveAlarms(1, {alarm});
    }
};

Fixture *fixture = nullptr;

// The state of one connection's worth of requests: a fresh session store
// with one logged-in session.
struct Run {
    WebContext context;
    ApiRouter router {context};
    QString address;
    std::string token;

    explicit Run(bool refused)
        : address(refused ? Refused : QStringLiteral("127.0.0.1"))
    {
        context.config = fixture->config;
        context.backend = &fixture->backend;
        context.live = &fixture->live;
        const auto files = fixture->files;
        context.fallback = [files](const WebRequest &request, const WebRespond &respond) {
            respond(files->serve(request));
        };
        WebSession session;
        session.key = context.sessions.newKey();
        session.user = makeUser(1, "admin", -1);
        session.address = address;
        token = context.sessions.add(session, WebContext::nowMs());
    }

    void answer(const HttpRequest &request, const WebReply &reply, bool keepAlive) const;
    void live(const HttpRequest &request, std::shared_ptr<const WebSession> session,
        const std::string &frames);
};

// The answer as the connection writes it must be one well-framed message
// that says what the reply holds.
void Run::answer(const HttpRequest &request, const WebReply &reply, bool keepAlive) const
{
    if (reply.status < 200 || http::int_to_status(unsigned(reply.status)) == http::status::unknown)
        __builtin_trap();
    if ((reply.status == 204 || reply.status == 304) && !reply.body.isEmpty())
        __builtin_trap();
    const HttpResponse res = httpResponse(request, reply, keepAlive, context.config);
    // The header as it goes out, read back: one header, nothing after it.
    std::ostringstream out;
    out << res.base();
    const std::string wire = out.str();
    http::response_parser<http::empty_body> parser;
    parser.skip(true);
    beast::error_code ec;
    const size_t used = parser.put(net::buffer(wire), ec);
    if (ec || !parser.is_header_done() || used != wire.size())
        __builtin_trap();
    const auto &back = parser.get();
    if (back.result_int() != unsigned(reply.status) || back.keep_alive() != keepAlive)
        __builtin_trap();
    // The body that follows it is the reply's, as long as it says.
    const bool bodyless = reply.status == 204 || reply.status == 304;
    if (!bodyless
        && (!parser.content_length() || *parser.content_length() != size_t(reply.body.size())))
        __builtin_trap();
    const bool head = request.method() == http::verb::head;
    const size_t sent = head ? 0 : size_t(reply.body.size());
    if (res.body().size() != sent || res.body().compare(0, sent, reply.body.constData(), sent) != 0)
        __builtin_trap();
}

// After the upgrade: Beast's handshake and frame parsing with the live
// socket's limits, each message through the live socket's handling.
void Run::live(const HttpRequest &request, std::shared_ptr<const WebSession> session,
    const std::string &frames)
{
    websocket::stream<beast::test::stream> ws(fixture->io, frames);
    beast::test::stream peer(fixture->io);
    ws.next_layer().connect(peer);
    ws.next_layer().close_remote(); // the frames end where the input does
    limitLiveStream(ws);
    beast::error_code ec;
    ws.accept(request, ec);
    if (ec)
        return;
    LiveRequests requests;
    beast::flat_buffer in;
    std::vector<std::string> answers;
    for (int n = 0; n < 256; ++n) {
        ws.read(in, ec);
        if (ec)
            return;
        context.sessions.touch(session->key, WebContext::nowMs());
        answers.clear();
        if (!ws.got_text()) {
            answers.push_back(LiveRequests::errorMessage(QStringLiteral("binary")));
        } else {
            requests.handle(
                beast::buffers_to_string(in.cdata()), *context.live, session->user, &answers);
        }
        in.consume(in.size());
        for (const std::string &a : answers) {
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(a), &error);
            if (error.error != QJsonParseError::NoError || !doc.isObject())
                __builtin_trap();
            ws.text(true);
            ws.write(net::buffer(a), ec);
            if (ec)
                return;
        }
        peer.clear();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    fixture = new Fixture;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    Run run((mode & 2) != 0);
    std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);
    for (size_t at = bytes.find("@@"); at != std::string::npos; at = bytes.find("@@", at)) {
        bytes.replace(at, 2, run.token);
        at += run.token.size();
    }

    if (mode & 1) {
        // A browser's upgrade of the session, then the frames.
        HttpRequest upgrade(http::verb::get, "/api/live", 11);
        upgrade.set(http::field::host, "127.0.0.1");
        upgrade.set(http::field::authorization, "Bearer " + run.token);
        upgrade.set(http::field::connection, "Upgrade");
        upgrade.set(http::field::upgrade, "websocket");
        upgrade.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
        upgrade.set(http::field::sec_websocket_version, "13");
        WebReply refusal;
        const auto session = run.router.acceptLive(webRequest(upgrade, run.address), &refusal);
        if (!session)
            return run.answer(upgrade, refusal, false), 0;
        run.live(upgrade, session, bytes);
        return 0;
    }

    beast::test::stream stream(fixture->io, bytes);
    stream.close_remote();
    // Kept from input to input: its allocation would cost more than the
    // parsing.
    static beast::flat_buffer buffer;
    buffer.consume(buffer.size());
    for (;;) {
        HttpParser parser;
        limitHttpParser(parser);
        beast::error_code ec;
        http::read_header(stream, buffer, parser, ec);
        if (!ec)
            http::read(stream, buffer, parser, ec);
        if (ec) {
            WebReply refusal;
            if (readRefusal(ec, &refusal))
                run.answer(unreadRequest(&parser), refusal, false);
            return 0;
        }
        HttpRequest request = parser.release();
        const bool keepAlive = request.keep_alive();
        const WebRequest webRequest = ::webRequest(request, run.address);
        if (webRequest.upgrade) {
            WebReply refusal;
            const auto session = run.router.acceptLive(webRequest, &refusal);
            if (!session)
                return run.answer(request, refusal, false), 0;
            run.live(request, session,
                beast::buffers_to_string(buffer.cdata()) + std::string(stream.str()));
            return 0;
        }
        int answers = 0;
        WebReply reply;
        run.router.handle(webRequest, [&](const WebReply &r) {
            ++answers;
            reply = r;
        });
        if (answers != 1)
            __builtin_trap();
        run.answer(request, reply, keepAlive);
        if (!keepAlive)
            return 0;
    }
}
