/*
 * Runs the HTTPS server: WebServer builds a new WebCore for each start, which owns the I/O
 * context, TLS setup, acceptor, idle-sweep timer and the registries of connections and live
 * sockets, all sharing one WebContext. listen must succeed before run starts the accept loop, the
 * sweep and the I/O threads. Values and alarms handed to WebServer go into its live table and are
 * then posted to the I/O threads, where the core passes them to every matching live socket.
 * Stopping marks the context not running, closes the connections, waits briefly and joins the
 * threads.
 */
#include "web/webserver.h"

#include "web/staticfiles.h"
#include "web/webserver_p.h"

#include <QByteArray>

#include <boost/asio/post.hpp>

#include <openssl/ssl.h>

#include <pthread.h>

using namespace webnet;

namespace {

// Connections one run takes at most: several per session (a browser opens a
// few), the rest are closed as soon as they arrive.
int connectionLimit(const WebConfig &config)
{
    // With the default 1000 sessions this allows 4016 connections.
    return config.maxSessions * 4 + 16;
}

// How often idle sessions are looked for.
constexpr int SweepSeconds = 15;

} // namespace

// Outside any namespace: the resource's initialiser is a global function.
static void initWebResources()
{
    Q_INIT_RESOURCE(web);
    Q_INIT_RESOURCE(webui);
}

// ---- WebCore ----

WebCore::WebCore(const WebConfig &config, WebBackend *backend, LiveTable *live)
    : m_router(m_context)
    , m_tls(ssl::context::tls_server)
    , m_acceptor(m_io)
    , m_sweepTimer(m_io)
{
    // The context is filled here so that the router, built on m_context before this body runs,
    // sees the same object.
    m_context.config = config;
    m_context.backend = backend;
    m_context.live = live;
    m_context.closeSockets = [this](int key) { closeSockets(key); };
}

WebCore::~WebCore() = default;

bool WebCore::listen(QString *error)
{
    beast::error_code ec;
    // TLS 1.2 or later with AEAD ciphers and an ephemeral key exchange only
    // (TLS 1.3's suites are all AEAD), as the client service; its
    // certificate and key.
    SSL_CTX_set_min_proto_version(m_tls.native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(
        m_tls.native_handle(), "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:DHE+CHACHA20:!aNULL:!eNULL");
    m_tls.set_options(ssl::context::default_workarounds | ssl::context::no_compression
        | ssl::context::single_dh_use);
    const WebConfig &c = m_context.config;
    // The key is loaded only when the certificate chain loaded; either failure ends listen with
    // the error message.
    m_tls.use_certificate_chain(
        net::buffer(c.certificatePem.constData(), size_t(c.certificatePem.size())), ec);
    if (!ec)
        m_tls.use_private_key(
            net::buffer(c.keyPem.constData(), size_t(c.keyPem.size())), ssl::context::pem, ec);
    if (ec) {
        *error = QStringLiteral("the TLS certificate or key cannot be used: %1")
                     .arg(QString::fromStdString(ec.message()));
        return false;
    }

    tcp::endpoint endpoint;
    // A literal address is used as it is; otherwise the name is resolved and its first result
    // taken.
    const net::ip::address address = net::ip::make_address(c.host.toStdString(), ec);
    if (!ec) {
        endpoint = tcp::endpoint(address, quint16(c.port));
    } else {
        tcp::resolver resolver(m_io);
        const auto found = resolver.resolve(c.host.toStdString(), std::to_string(c.port), ec);
        if (ec || found.empty()) {
            *error = QStringLiteral("the address %1 cannot be resolved").arg(c.host);
            return false;
        }
        endpoint = found.begin()->endpoint();
    }
    m_acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        m_acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        m_acceptor.bind(endpoint, ec);
    if (!ec)
        m_acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        *error = QStringLiteral("cannot listen on %1:%2: %3")
                     .arg(c.host)
                     .arg(c.port)
                     .arg(QString::fromStdString(ec.message()));
        return false;
    }
    // Read back from the socket, so port 0 in the configuration reports the port the system chose.
    m_port = m_acceptor.local_endpoint().port();
    return true;
}

void WebCore::run()
{
    // The work guard keeps io.run from returning while no handler is pending, so the threads stay
    // up until shutdown releases it.
    m_work.emplace(net::make_work_guard(m_io));
    accept();
    sweep();
    // At least one thread runs, even when the configuration asks for none.
    const int threads = std::max(1, m_context.config.threads);
    for (int i = 0; i < threads; ++i) {
        m_threads.emplace_back([this] {
            pthread_setname_np(pthread_self(), "zd-web");
            m_io.run();
        });
    }
}

void WebCore::shutdown()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set first, so accept and sweep handlers that run from now on stop re-arming.
        m_context.running = false;
    }
    // The acceptor and timer are closed on the I/O threads, where their handlers run.
    net::post(m_io, [this] {
        beast::error_code ec;
        m_acceptor.close(ec);
        m_sweepTimer.cancel();
    });
    // The closers are copied under the lock and called after it is released, since
    // removeConnection takes the same mutex.
    std::vector<std::function<void()>> closers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto &entry : m_connections)
            closers.push_back(entry.second);
    }
    for (const auto &close : closers)
        close();
    // The threads end once every connection has finished its last handler;
    // one that does not within a few seconds is cut short.
    m_work.reset();
    // Waits at most 300 times 10 ms, about 3 seconds, for the connections to remove themselves.
    for (int i = 0; i < 300; ++i) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_connections.empty())
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stopping the I/O context abandons the handlers still pending, so join does not hang.
        if (!m_connections.empty())
            m_io.stop();
    }
    for (std::thread &t : m_threads)
        t.join();
    m_threads.clear();
}

void WebCore::accept()
{
    // Each connection gets its own strand; the captured shared pointer keeps the core alive while
    // an accept is pending.
    m_acceptor.async_accept(net::make_strand(m_io),
        [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
            // operation_aborted comes after the acceptor closes and ends the loop; other errors
            // skip the socket but accept again.
            if (ec == net::error::operation_aborted || !self->m_context.running)
                return;
            if (!ec)
                startConnection(self, std::move(socket));
            self->accept();
        });
}

void WebCore::sweep()
{
    m_sweepTimer.expires_after(std::chrono::seconds(SweepSeconds));
    m_sweepTimer.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (ec || !self->m_context.running)
            return;
        WebContext &c = self->m_context;
        const qint64 now = WebContext::nowMs();
        // Failures are forgotten with the same 60-second window that loginWait uses.
        c.sessions.forgetFailures(now, WebConfig::LoginWindowSeconds * 1000LL);
        // idleMinutes 30 gives an idle limit of 1,800,000 ms.
        const auto ended = c.sessions.expire(now, qint64(c.config.idleMinutes) * 60000);
        for (const auto &session : ended) {
            // The session's live sockets close before the backend records the idle end.
            self->closeSockets(session->key);
            c.backend->sessionEnded(*session, WebSessionEnd::Idle);
        }
        self->sweep();
    });
}

bool WebCore::addConnection(const void *owner, std::function<void()> closer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Over the limit the connection is refused without being recorded.
    if (int(m_connections.size()) >= connectionLimit(m_context.config))
        return false;
    m_connections.emplace(owner, std::move(closer));
    return true;
}

void WebCore::removeConnection(const void *owner)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connections.erase(owner);
}

void WebCore::addSocket(const std::shared_ptr<LiveSocket> &socket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sockets.emplace(socket.get(), socket);
}

void WebCore::removeSocket(const LiveSocket *socket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sockets.erase(socket);
}

template<typename F> void WebCore::forSockets(F f)
{
    std::vector<std::shared_ptr<LiveSocket>> sockets;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sockets.reserve(m_sockets.size());
        // Sockets are held weakly; one already destroyed fails lock and is skipped.
        for (const auto &entry : m_sockets) {
            if (auto s = entry.second.lock())
                sockets.push_back(std::move(s));
        }
    }
    // Callbacks run after the lock is released, on strong copies that keep each socket alive
    // meanwhile.
    for (const auto &s : sockets)
        f(s);
}

void WebCore::fanOut(const std::shared_ptr<const LiveTick> &tick)
{
    forSockets([&tick](const std::shared_ptr<LiveSocket> &s) { s->onTick(tick); });
}

void WebCore::alarmsChanged(int userId)
{
    forSockets([userId](const std::shared_ptr<LiveSocket> &s) {
        if (s->userId() == userId)
            s->onAlarms();
    });
}

void WebCore::closeSockets(int sessionKey)
{
    forSockets([sessionKey](const std::shared_ptr<LiveSocket> &s) {
        if (s->sessionKey() == sessionKey)
            s->endSession();
    });
}

// ---- WebServer ----

WebServer::WebServer(WebBackend *backend)
    : m_backend(backend)
{
    // ZD_WEBUI_DIR replaces the built-in resources when set and not empty.
    initWebResources();
    // The browser screens; ZD_WEBUI_DIR serves them from a folder instead
    // (while working on them, without a build).
    const QString dir = qEnvironmentVariable("ZD_WEBUI_DIR");
    const auto files
        = std::make_shared<StaticFiles>(dir.isEmpty() ? QStringLiteral(":/webui") : dir);
    // The lambda holds the files through a shared pointer, so they live as long as any copy of the
    // fallback, including the one each core's context takes.
    m_fallback = [files](const WebRequest &request, const WebRespond &respond) {
        respond(files->serve(request));
    };
}

WebServer::~WebServer()
{
    stop();
}

bool WebServer::start(const WebConfig &config, QString *error)
{
    // Stops any running core first, so at most one runs; if listen fails, the new core is
    // discarded and no core runs.
    stop();
    auto core = std::make_shared<WebCore>(config, m_backend, &m_live);
    core->context().fallback = m_fallback;
    if (!core->listen(error))
        return false;
    core->run();
    std::lock_guard<std::mutex> lock(m_mutex);
    // The core is published only after its threads run, so core() never returns one that is not
    // yet serving.
    m_core = core;
    return true;
}

void WebServer::stop()
{
    std::shared_ptr<WebCore> core;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapping under the lock lets only one caller get the core to shut down; shutdown itself
        // runs without the lock.
        core.swap(m_core);
    }
    if (!core)
        return;
    core->shutdown();
    core->context().sessions.removeAll();
}

std::shared_ptr<WebCore> WebServer::core() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_core;
}

bool WebServer::isRunning() const
{
    return core() != nullptr;
}

quint16 WebServer::port() const
{
    const auto c = core();
    return c ? c->port() : 0;
}

void WebServer::publish(const QVector<WebValue> &changes)
{
    // The live table is updated even while no core runs; a fan-out is posted only when the tick
    // holds ids.
    const auto tick = m_live.apply(changes, WebContext::nowMs());
    const auto c = core();
    if (c && !tick->ids.empty())
        c->post(c->io().get_executor(), [c, tick] { c->fanOut(tick); });
}

void WebServer::setActiveAlarms(int userId, const QList<AlarmLog> &alarms)
{
    // Sockets are told only when the live table's setActiveAlarms returns true.
    if (!m_live.setActiveAlarms(userId, alarms))
        return;
    if (const auto c = core())
        c->post(c->io().get_executor(), [c, userId] { c->alarmsChanged(userId); });
}

QString WebServer::sessionAddressOf(const QString &userName) const
{
    const auto c = core();
    // Without a running core the answer is empty, and sessionCount gives 0.
    return c ? c->context().sessions.addressOf(userName) : QString();
}

int WebServer::sessionCount() const
{
    const auto c = core();
    return c ? c->context().sessions.count() : 0;
}
