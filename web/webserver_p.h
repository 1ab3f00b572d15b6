#pragma once

// The insides of one run of the web server, on Boost.Beast over
// Boost.Asio SSL: the io_context and its threads, the acceptor, every
// connection (detection of TLS, the HTTP loop, the live sockets).
//
// Threads: WebServer's owner (start, stop), the update cycle (publish) and
// the io threads. Each connection lives on a strand of its own; the core's
// registry of connections and live sockets is guarded by its mutex. A
// connection holds the core, so the io_context outlives every socket.

#include "web/apirouter.h"
#include "web/webcontext_p.h"
#include "web/webwire.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace webnet {
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using Request = HttpRequest;
} // namespace webnet

class LiveSocket;
class WebCore;

// What the core runs at shutdown for a connection: close() on the
// connection's strand, while it still exists.
template<typename Owner, typename Executor, typename Close>
std::function<void()> closerOf(const std::shared_ptr<Owner> &owner, Executor executor, Close close)
{
    std::weak_ptr<Owner> weak = owner;
    return [weak, executor, close] {
        if (auto self = weak.lock())
            webnet::net::post(executor, [self, close] { close(*self); });
    };
}

// Takes a new TCP connection: TLS or a plain refusal, then HTTP.
void startConnection(const std::shared_ptr<WebCore> &core, webnet::tcp::socket socket);

class WebCore : public std::enable_shared_from_this<WebCore> {
public:
    WebCore(const WebConfig &config, WebBackend *backend, LiveTable *live);
    ~WebCore();

    bool listen(QString *error);
    void run(); // starts the io threads
    // Closes every connection and waits for the io threads.
    void shutdown();
    quint16 port() const { return m_port; }

    // From any thread: the tick's changes to every live socket, the
    // alarms of a user to that user's live sockets.
    void fanOut(const std::shared_ptr<const LiveTick> &tick);
    void alarmsChanged(int userId);
    void closeSockets(int sessionKey);

    // The connection registry: closers run at shutdown.
    bool addConnection(const void *owner, std::function<void()> closer);
    void removeConnection(const void *owner);
    void addSocket(const std::shared_ptr<LiveSocket> &socket);
    void removeSocket(const LiveSocket *socket);

    // Posts the handler to an executor of this core unless it stops: a
    // handler posted after the io threads drained would never run.
    template<typename Executor, typename Handler> bool post(Executor executor, Handler &&handler)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_context.running)
            return false;
        webnet::net::post(executor, std::forward<Handler>(handler));
        return true;
    }

    webnet::net::io_context &io() { return m_io; }
    webnet::ssl::context &tls() { return m_tls; }
    WebContext &context() { return m_context; }
    ApiRouter &router() { return m_router; }

private:
    void accept();
    void sweep();
    template<typename F> void forSockets(F f);

    WebContext m_context;
    ApiRouter m_router;
    webnet::net::io_context m_io;
    webnet::ssl::context m_tls;
    webnet::tcp::acceptor m_acceptor;
    webnet::net::steady_timer m_sweepTimer;
    std::optional<webnet::net::executor_work_guard<webnet::net::io_context::executor_type>> m_work;
    std::vector<std::thread> m_threads;
    quint16 m_port = 0;

    std::mutex m_mutex; // guards the two registries
    std::unordered_map<const void *, std::function<void()>> m_connections;
    std::unordered_map<const LiveSocket *, std::weak_ptr<LiveSocket>> m_sockets;
};

// One live socket (/api/live): subscriptions, the values that changed
// since its last message, its alarm subscription. All on its strand.
class LiveSocket : public std::enable_shared_from_this<LiveSocket> {
public:
    LiveSocket(std::shared_ptr<WebCore> core, webnet::TlsStream &&stream,
        std::shared_ptr<const WebSession> session);
    ~LiveSocket();

    void accept(webnet::Request request);
    int sessionKey() const { return m_session->key; }
    int userId() const { return m_session->user.user_id; }
    // Posted to the strand by the core.
    void onTick(std::shared_ptr<const LiveTick> tick);
    void onAlarms();
    // The session ended: a close frame when the socket can take one.
    void endSession();
    void abort();

private:
    void read();
    void onRead(webnet::beast::error_code ec);
    void flushValues();
    void sendAlarms();
    void send(std::string message);
    void writeNext();
    void finish();

    std::shared_ptr<WebCore> m_core;
    webnet::websocket::stream<webnet::TlsStream> m_ws;
    std::shared_ptr<const WebSession> m_session;
    webnet::beast::flat_buffer m_in;
    std::deque<std::string> m_out;
    size_t m_outBytes = 0;
    bool m_writing = false;
    bool m_closed = false;
    LiveRequests m_requests;
    std::vector<bool> m_dirtyFlag;
    std::vector<int> m_dirty;
    quint64 m_pendingTick = 0; // newest tick not sent yet, 0: none
    qint64 m_pendingTickMs = 0;
    qint64 m_behindSinceMs = -1; // a tick found a write still going
};
