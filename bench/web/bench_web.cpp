// Load client of the web API (run by bench_web.sh against a real server):
//
//   bench_web live --port P --ca FILE [--sessions 500] [--per-session 1000]
//                  [--tags 10000] [--seconds 60]
//     logs in N sessions, opens a live socket for each and subscribes it to
//     its own window of tags; counts every pushed value, the time from the
//     update tick (the message's "tick") to its arrival, and at the end
//     compares each session's last value of every tag with the server's.
//   bench_web logins --port P --ca FILE [--rate 100] [--seconds 60]
//     logs in and out RATE times a second, while another address keeps
//     trying a wrong password (the failed-login rules at work).
//
// One io thread, TLS verified against the server's certificate.

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

namespace {

// Command-line settings. main overwrites them from "--key value" pairs, and every field except
// mode has a default.
struct Options {
    std::string mode;
    int port = 8443;
    std::string ca;
    std::string user = "bench";
    std::string password = "bench-pw";
    int sessions = 500;
    int perSession = 1000;
    int tags = 10000;
    int seconds = 60;
    int rate = 100;
};

// Wall-clock milliseconds since the epoch, with microsecond resolution. take subtracts a message's
// tick from this value, so the two must share the same epoch-based scale.
double nowMs()
{
    using namespace std::chrono;
    return double(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count())
        / 1000.0;
}

// A JSON number: the fast way for plain decimals, strtod for the rest.
const char *parseNumber(const char *p, double *out)
{
    const char *start = p;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    // Digits are gathered by hand: "12.5," gives 12 and then 12.5, and the returned pointer sits
    // at the comma.
    double value = 0;
    while (*p >= '0' && *p <= '9')
        value = value * 10 + (*p++ - '0');
    if (*p == '.') {
        double scale = 0.1;
        for (++p; *p >= '0' && *p <= '9'; ++p, scale /= 10)
            value += (*p - '0') * scale;
    }
    // An exponent, no digits at all (p still at start), or an 'n' right after the parsed part
    // sends the whole text from start to strtod instead; "1e3" comes out as 1000.
    if (*p == 'e' || *p == 'E' || p == start || *p == 'n') {
        char *end = nullptr;
        *out = std::strtod(start, &end);
        return end;
    }
    *out = negative ? -value : value;
    return p;
}

// Takes a copy, since it sorts. The index is floor(p * size), clamped to the last element: with 10
// values, 0.5 picks index 5, 0.99 picks 9, and 1.0 computes 10, clamped to 9, the maximum.
double percentile(std::vector<float> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// The password is a parameter so that the logins mode can send a wrong one for the same user.
std::string loginBody(const Options &o, const std::string &password)
{
    return "{\"user\":\"" + o.user + "\",\"password\":\"" + password + "\"}";
}

// The token of a login answer, empty when none.
std::string tokenOf(const std::string &body)
{
    const auto at = body.find("\"token\":\"");
    if (at == std::string::npos)
        return std::string();
    // 9 is the length of the key text "token":" matched above; the token runs up to the next
    // quote.
    const auto start = at + 9;
    return body.substr(start, body.find('"', start) - start);
}

// A TLS connection to the server, verified, with one HTTP exchange at a time.
class Connection {
public:
    // Each connection's stream runs on its own strand of the shared io_context. An empty source
    // lets the system pick the local address; otherwise the socket is bound to it before
    // connecting.
    Connection(net::io_context &io, ssl::context &tls, const std::string &source)
        : m_stream(net::make_strand(io), tls)
        , m_source(source)
    {
    }
    TlsStream &stream() { return m_stream; }

    // Opens the socket, binds it if a source is set (port 0 = any port), then connects to the
    // server with a 30 s deadline and runs the TLS handshake. done gets the first error, or
    // success after the handshake.
    void open(int port, std::function<void(beast::error_code)> done)
    {
        auto &socket = beast::get_lowest_layer(m_stream).socket();
        beast::error_code ec;
        socket.open(tcp::v4(), ec);
        if (!m_source.empty())
            socket.bind(tcp::endpoint(net::ip::make_address(m_source), 0), ec);
        if (ec)
            return done(ec);
        m_stream.set_verify_mode(ssl::verify_peer);
        // The peer certificate must chain to the --ca file loaded in main and must name the host
        // being connected to.
        m_stream.set_verify_callback(ssl::host_name_verification("127.0.0.1"));
        beast::get_lowest_layer(m_stream).expires_after(std::chrono::seconds(30));
        beast::get_lowest_layer(m_stream).async_connect(
            tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)),
            [this, done](beast::error_code ec) {
                if (ec)
                    return done(ec);
                m_stream.async_handshake(ssl::stream_base::client, done);
            });
    }

    // One exchange at a time: the request, response and buffer are members reused by each call, so
    // a second call before done would overwrite them. done gets status 0 and an empty body when
    // the write fails.
    void exchange(http::verb verb, const std::string &target, const std::string &body,
        const std::string &token, std::function<void(beast::error_code, int, std::string)> done)
    {
        // 11 is HTTP/1.1, so the connection stays open for further exchanges or a websocket
        // upgrade.
        m_request = {verb, target, 11};
        m_request.set(http::field::host, "127.0.0.1");
        m_request.set(http::field::content_type, "application/json");
        if (!token.empty())
            m_request.set(http::field::authorization, "Bearer " + token);
        m_request.body() = body;
        m_request.prepare_payload();
        // Cleared so that the previous answer's headers and body do not leak into this parse.
        m_response = {};
        // One 30 s deadline covers both the write and the read that follows it.
        beast::get_lowest_layer(m_stream).expires_after(std::chrono::seconds(30));
        http::async_write(m_stream, m_request, [this, done](beast::error_code ec, std::size_t) {
            if (ec)
                return done(ec, 0, std::string());
            http::async_read(
                m_stream, m_buffer, m_response, [this, done](beast::error_code ec, std::size_t) {
                    done(ec, int(m_response.result_int()), m_response.body());
                });
        });
    }

private:
    TlsStream m_stream;
    std::string m_source;
    beast::flat_buffer m_buffer;
    http::request<http::string_body> m_request;
    http::response<http::string_body> m_response;
};

// ---- live ----

// Shared by the sessions on both client threads: under the lock.
struct LiveStats {
    std::mutex lock;
    std::vector<float> latencies;
    // Keyed by tick across all sessions: the smallest and largest latency seen for that tick's
    // messages.
    std::map<double, std::pair<float, float>> spread; // tick -> first and last arrival
    long long messages = 0;
    long long values = 0;
    int connected = 0;
    int failed = 0;
    int closed = 0;
    // Messages whose tick equals the tick of the same session's previous message.
    int twicePerTick = 0;
    // take records messages only while this is set; phase clears it when the measurement ends.
    bool counting = true;
};

// Sequence: start connects, logs in over HTTP, upgrades the same connection to a websocket,
// subscribes, then loops on reads. Every callback holds self, so the session lives while an
// operation is pending. m_ready is called once: true after the subscription is written, false on
// failure.
class LiveSession : public std::enable_shared_from_this<LiveSession> {
public:
    LiveSession(
        net::io_context &io, ssl::context &tls, const Options &o, int index, LiveStats &stats)
        : m_connection(io, tls, std::string())
        , m_options(o)
        , m_first((index * o.perSession) % o.tags)
        , m_last(o.perSession, -1.0)
        , m_stats(stats)
    {
    }
    void start(std::function<void(bool)> ready)
    {
        m_ready = std::move(ready);
        auto self = shared_from_this();
        m_connection.open(m_options.port, [self](beast::error_code ec) {
            if (ec)
                return self->fail("connect", ec);
            self->m_connection.exchange(http::verb::post, "/api/login",
                loginBody(self->m_options, self->m_options.password), std::string(),
                [self](beast::error_code ec, int status, std::string body) {
                    if (ec || status != 200)
                        return self->fail("login " + std::to_string(status), ec);
                    self->upgrade(tokenOf(body));
                });
        });
    }
    const std::vector<double> &last() const { return m_last; }
    int first() const { return m_first; }

private:
    void fail(const std::string &what, beast::error_code ec)
    {
        std::fprintf(stderr, "bench_web: session: %s %s\n", what.c_str(), ec.message().c_str());
        {
            std::lock_guard<std::mutex> lock(m_stats.lock);
            ++m_stats.failed;
        }
        // Moved out before the call, so later failures of the same session do not call the starter
        // again.
        if (m_ready)
            std::exchange(m_ready, nullptr)(false);
    }
    void upgrade(const std::string &token)
    {
        // The websocket wraps a reference to the connection's TLS stream, reusing the link on
        // which the login was done.
        m_ws = std::make_unique<websocket::stream<TlsStream &>>(m_connection.stream());
        // The 30 s deadline left over from the login exchange is switched off; the websocket's
        // suggested client timeouts take over for the idle live socket.
        beast::get_lowest_layer(m_connection.stream()).expires_never();
        m_ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
        m_ws->set_option(websocket::stream_base::decorator([token](websocket::request_type &r) {
            r.set(http::field::authorization, "Bearer " + token);
        }));
        auto self = shared_from_this();
        m_ws->async_handshake("127.0.0.1", "/api/live", [self](beast::error_code ec) {
            if (ec)
                return self->fail("upgrade", ec);
            std::string request = "{\"subscribe\":[";
            for (int i = 0; i < self->m_options.perSession; ++i) {
                if (i)
                    request += ',';
                // Consecutive ids from m_first, wrapping at tags: first 9500 with 1000 per session
                // subscribes to 9500..9999 and then 0..499.
                request += std::to_string((self->m_first + i) % self->m_options.tags);
            }
            request += "]}";
            // Kept in a member so the buffer stays valid until async_write completes.
            self->m_out = request;
            self->m_ws->text(true);
            self->m_ws->async_write(
                net::buffer(self->m_out), [self](beast::error_code ec, std::size_t) {
                    if (ec)
                        return self->fail("subscribe", ec);
                    {
                        std::lock_guard<std::mutex> lock(self->m_stats.lock);
                        ++self->m_stats.connected;
                    }
                    std::exchange(self->m_ready, nullptr)(true);
                    // The read loop starts only after the subscription is written.
                    self->read();
                });
        });
    }
    void read()
    {
        auto self = shared_from_this();
        // One read at a time: each completed message is taken, the buffer emptied, and the next
        // read issued. The first error ends the loop and counts as closed.
        m_ws->async_read(m_in, [self](beast::error_code ec, std::size_t) {
            if (ec) {
                std::lock_guard<std::mutex> lock(self->m_stats.lock);
                ++self->m_stats.closed;
                return;
            }
            self->take(static_cast<const char *>(self->m_in.cdata().data()), self->m_in.size());
            self->m_in.consume(self->m_in.size());
            self->read();
        });
    }
    // {"tick":T,"values":[{"id":N,"value":V,...},...]} or the snapshot.
    void take(const char *p, size_t n)
    {
        // The arrival time is taken before parsing, so parsing cost is not part of the latency.
        const double arrived = nowMs();
        const std::string_view text(p, n);
        double tick = -1;
        bool twice = false;
        // Only messages that begin with a tick key carry one. The snapshot keeps tick at -1: it is
        // kept out of the statistics, but its values still fill m_last.
        if (text.substr(0, 8) == "{\"tick\":") {
            parseNumber(p + 8, &tick);
            twice = tick == m_lastTick;
            m_lastTick = tick;
        }
        long long count = 0;
        size_t at = 0;
        while ((at = text.find("{\"id\":", at)) != std::string_view::npos) {
            double number = 0;
            const char *end = parseNumber(p + at + 6, &number);
            const long id = long(number);
            at = size_t(end - p);
            // When no value follows the id, scanning goes on from just after the id.
            if (text.compare(at, 9, ",\"value\":") != 0)
                continue;
            double v = 0;
            end = parseNumber(p + at + 9, &v);
            at = size_t(end - p);
            // Position of the tag in this session's window: first 9500, id 10 gives (10 - 9500 +
            // 10000) % 10000 = 510. Ids outside the window give 1000 or more and are only counted.
            const int slot = int((id - m_first + m_options.tags) % m_options.tags);
            if (slot >= 0 && slot < m_options.perSession)
                m_last[size_t(slot)] = v;
            ++count;
        }
        std::lock_guard<std::mutex> lock(m_stats.lock);
        if (twice)
            ++m_stats.twicePerTick;
        // tick > 0 keeps the snapshot out; counting limits recording to the measurement window.
        if (tick > 0 && m_stats.counting) {
            ++m_stats.messages;
            m_stats.values += count;
            const float latency = float(arrived - tick);
            m_stats.latencies.push_back(latency);
            // emplace inserts only for the first message of a tick; later messages of the same
            // tick widen the min/max.
            auto range = m_stats.spread.emplace(tick, std::make_pair(latency, latency)).first;
            range->second.first = std::min(range->second.first, latency);
            range->second.second = std::max(range->second.second, latency);
        }
    }

    Connection m_connection;
    std::unique_ptr<websocket::stream<TlsStream &>> m_ws;
    const Options &m_options;
    int m_first;
    std::vector<double> m_last;
    LiveStats &m_stats;
    beast::flat_buffer m_in;
    std::string m_out;
    double m_lastTick = -1;
    std::function<void(bool)> m_ready;
};

// Ramps up the sessions, waits for all to finish starting, measures for --seconds, waits 8 s, then
// compares every session's last values with the server's over a fresh connection. Two threads run
// the io_context.
int runLive(const Options &o, ssl::context &tls)
{
    net::io_context io;
    LiveStats stats;
    std::vector<std::shared_ptr<LiveSession>> sessions;
    int started = 0;
    std::mutex startLock;
    const double begin = nowMs();
    // A few logins at a time: the server takes a bounded number at once per address.
    std::function<void()> next = [&] {
        std::shared_ptr<LiveSession> s;
        {
            std::lock_guard<std::mutex> lock(startLock);
            if (started >= o.sessions)
                return;
            s = std::make_shared<LiveSession>(io, tls, o, started++, stats);
            sessions.push_back(s);
        }
        s->start([&](bool) { next(); });
    };
    for (int i = 0; i < 4; ++i)
        next();
    net::steady_timer timer(io);
    std::function<void(beast::error_code)> phase;
    int step = 0;
    double measureStart = 0;
    // Timer-driven steps, run under stats.lock. Step 0 polls every 200 ms until all sessions have
    // connected or failed; step 1 stops counting and prints the results; the final step checks the
    // values. While phase holds the lock, take waits.
    phase = [&](beast::error_code) {
        std::unique_lock<std::mutex> lock(stats.lock);
        if (step == 0) {
            // Wait until everybody is in, then measure.
            if (stats.connected + stats.failed < o.sessions && nowMs() - begin < 300000) {
                timer.expires_after(std::chrono::milliseconds(200));
                return timer.async_wait(phase);
            }
            std::printf("sessions                 %d connected, %d failed, in %.1f s\n",
                stats.connected, stats.failed, (nowMs() - begin) / 1000);
            std::fflush(stdout);
            // Drops whatever was recorded while sessions were still connecting, so the measurement
            // starts from zero.
            stats.latencies.clear();
            stats.spread.clear();
            stats.messages = 0;
            stats.values = 0;
            stats.closed = 0;
            stats.twicePerTick = 0;
            stats.counting = true;
            measureStart = nowMs();
            step = 1;
            timer.expires_after(std::chrono::seconds(o.seconds));
            return timer.async_wait(phase);
        }
        if (step == 1) {
            stats.counting = false;
            const double seconds = (nowMs() - measureStart) / 1000;
            std::printf("measured                 %.1f s\n", seconds);
            std::printf("messages                 %lld (%.0f a second)\n", stats.messages,
                double(stats.messages) / seconds);
            std::printf("values                   %lld (%.0f a second)\n", stats.values,
                double(stats.values) / seconds);
            std::printf("tick to arrival          p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                percentile(stats.latencies, 0.5), percentile(stats.latencies, 0.99),
                percentile(stats.latencies, 1.0));
            std::vector<float> first;
            std::vector<float> last;
            // Per tick, the first and last arrival across sessions; the medians of these show the
            // spread of one tick over all sockets.
            for (const auto &t : stats.spread) {
                first.push_back(t.second.first);
                last.push_back(t.second.second);
            }
            std::printf("per tick, first message  p50 %.1f ms; last message p50 %.1f ms\n",
                percentile(first, 0.5), percentile(last, 0.5));
            std::printf("two messages in a tick   %d\n", stats.twicePerTick);
            std::printf("sockets closed           %d\n", stats.closed);
            std::fflush(stdout);
            step = 2;
            // The load stops with the measurement: then every session must
            // hold what the server holds.
            timer.expires_after(std::chrono::seconds(8));
            return timer.async_wait(phase);
        }
        // The lock is released: the final check runs in callbacks later and reads only each
        // session's m_last.
        lock.unlock();
        // The callbacks hold check, which keeps the connection alive across its exchanges.
        auto check = std::make_shared<Connection>(io, tls, std::string());
        check->open(o.port, [&, check](beast::error_code ec) {
            if (ec) {
                std::printf("final check              cannot connect: %s\n", ec.message().c_str());
                return io.stop();
            }
            check->exchange(http::verb::post, "/api/login", loginBody(o, o.password), std::string(),
                [&, check](beast::error_code, int, std::string body) {
                    std::string ids;
                    for (int i = 0; i < o.tags; ++i)
                        ids += (i ? "," : "") + std::to_string(i);
                    check->exchange(http::verb::get, "/api/values?ids=" + ids, std::string(),
                        tokenOf(body),
                        [&, check](beast::error_code ec, int status, std::string body) {
                            // -1 matches the -1 that m_last starts with, so a tag absent on both
                            // sides counts as equal.
                            std::vector<double> truth(size_t(o.tags), -1);
                            size_t at = 0;
                            while ((at = body.find("{\"id\":", at)) != std::string::npos) {
                                char *end = nullptr;
                                const long id = std::strtol(body.c_str() + at + 6, &end, 10);
                                at = size_t(end - body.c_str());
                                if (body.compare(at, 9, ",\"value\":") == 0 && id >= 0
                                    && id < o.tags)
                                    truth[size_t(id)] = std::strtod(body.c_str() + at + 9, &end);
                            }
                            long long wrong = 0;
                            for (const auto &s : sessions) {
                                for (int i = 0; i < o.perSession; ++i) {
                                    const int id = (s->first() + i) % o.tags;
                                    // Exact comparison: a session's value must be identical to the
                                    // server's.
                                    if (s->last()[size_t(i)] != truth[size_t(id)])
                                        ++wrong;
                                }
                            }
                            std::printf("latest values wrong      %lld of %lld (HTTP %d%s)\n",
                                wrong, (long long)sessions.size() * o.perSession, status,
                                ec ? ", error" : "");
                            std::fflush(stdout);
                            // Stops both run calls, ending the sessions' pending reads.
                            io.stop();
                        });
                });
        });
    };
    timer.expires_after(std::chrono::milliseconds(200));
    timer.async_wait(phase);
    // Two threads: the client takes what both cores give it, as many
    // separate clients would.
    std::thread second([&io] { io.run(); });
    // The main thread is the second runner; join waits for the other after io.stop.
    io.run();
    second.join();
    return 0;
}

// ---- logins ----

int runLogins(const Options &o, ssl::context &tls)
{
    net::io_context io;
    std::map<int, int> statuses;
    std::map<int, int> wrongStatuses;
    std::vector<float> latencies;
    int errors = 0;
    int outstanding = 0;
    // Example: rate 100 for 60 s gives 6000 logins.
    const int total = o.rate * o.seconds;
    int launched = 0;
    net::steady_timer pace(io);
    net::steady_timer wrongPace(io);
    const auto start = std::chrono::steady_clock::now();
    std::function<void(beast::error_code)> tick;
    tick = [&](beast::error_code) {
        // Launch what the schedule says by now.
        const double elapsed
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Catches up to the schedule: at 0.5 s with rate 100, logins are launched until 50 have
        // started, however late the timer fired.
        while (launched < total && launched < int(elapsed * o.rate)) {
            ++launched;
            ++outstanding;
            auto c = std::make_shared<Connection>(io, tls, std::string());
            const double t0 = nowMs();
            c->open(o.port, [&, c, t0](beast::error_code ec) {
                if (ec) {
                    ++errors;
                    --outstanding;
                    return;
                }
                c->exchange(http::verb::post, "/api/login", loginBody(o, o.password), std::string(),
                    [&, c, t0](beast::error_code ec, int status, std::string body) {
                        // Measured from before connecting to the login answer, so it includes the
                        // TCP connect and TLS handshake; it is recorded even when the exchange
                        // failed.
                        latencies.push_back(float(nowMs() - t0));
                        if (ec) {
                            ++errors;
                            --outstanding;
                            return;
                        }
                        ++statuses[status];
                        if (status != 200) {
                            --outstanding;
                            return;
                        }
                        // The logout ends the cycle whatever its result.
                        c->exchange(http::verb::post, "/api/logout", std::string(), tokenOf(body),
                            [&, c](beast::error_code, int, std::string) { --outstanding; });
                    });
            });
        }
        // Polls every 5 ms until all logins are launched, then stops rescheduling.
        if (launched < total) {
            pace.expires_after(std::chrono::milliseconds(5));
            pace.async_wait(tick);
        }
    };
    // Wrong passwords from another address, ten a second.
    std::function<void(beast::error_code)> wrong;
    int wrongLaunched = 0;
    wrong = [&](beast::error_code) {
        // --seconds times ten attempts, one every 100 ms: 600 for 60 s.
        if (wrongLaunched++ >= o.seconds * 10)
            return;
        // Bound to a separate local source address, so the server sees these failures coming from
        // a different address than the paced logins.
        auto c = std::make_shared<Connection>(io, tls, "127.0.0.3");
        c->open(o.port, [&, c](beast::error_code ec) {
            if (ec)
                return;
            c->exchange(http::verb::post, "/api/login", loginBody(o, "not-the-password"),
                std::string(),
                [&, c](beast::error_code, int status, std::string) { ++wrongStatuses[status]; });
        });
        wrongPace.expires_after(std::chrono::milliseconds(100));
        wrongPace.async_wait(wrong);
    };
    // Each loop starts by calling its handler directly with an empty error code.
    tick({});
    wrong({});
    io.run();
    // Covers the time until the last pending exchange finished, not just the launch schedule.
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("logins                   %d in %.1f s (%.0f a second), %d connection errors\n",
        launched, seconds, launched / seconds, errors);
    for (const auto &s : statuses)
        std::printf("  HTTP %d                 %d\n", s.first, s.second);
    std::printf("login time               p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
        percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0));
    std::printf("wrong passwords (127.0.0.3):");
    for (const auto &s : wrongStatuses)
        std::printf("  HTTP %d x %d", s.first, s.second);
    std::printf("\n");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_web live|logins --port P --ca FILE [options]\n");
        return 2;
    }
    o.mode = argv[1];
    // Options come as pairs after the mode; a trailing key without a value is skipped silently,
    // and atoi gives 0 for a value that is not a number.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--port")
            o.port = std::atoi(value.c_str());
        else if (key == "--ca")
            o.ca = value;
        else if (key == "--user")
            o.user = value;
        else if (key == "--password")
            o.password = value;
        else if (key == "--sessions")
            o.sessions = std::atoi(value.c_str());
        else if (key == "--per-session")
            o.perSession = std::atoi(value.c_str());
        else if (key == "--tags")
            o.tags = std::atoi(value.c_str());
        else if (key == "--seconds")
            o.seconds = std::atoi(value.c_str());
        else if (key == "--rate")
            o.rate = std::atoi(value.c_str());
        else {
            std::fprintf(stderr, "bench_web: unknown option %s\n", key.c_str());
            return 2;
        }
    }
    ssl::context tls(ssl::context::tls_client);
    beast::error_code ec;
    // The client verifies the server only against the certificates in the --ca file; an unreadable
    // file ends the run with status 2.
    tls.load_verify_file(o.ca, ec);
    if (ec) {
        std::fprintf(stderr, "bench_web: cannot read %s: %s\n", o.ca.c_str(), ec.message().c_str());
        return 2;
    }
    if (o.mode == "live")
        return runLive(o, tls);
    if (o.mode == "logins")
        return runLogins(o, tls);
    std::fprintf(stderr, "bench_web: the mode is live or logins\n");
    return 2;
}
