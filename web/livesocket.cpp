// A live socket: {"subscribe": [ids]}, {"unsubscribe": [ids]} and
// {"alarms": true} in, the current values at once and then, at most once
// per update tick, {"tick": ms, "values": [...]} with the latest value of
// every subscribed tag that changed since the last message, and
// {"alarms": {"active": [...]}} when the user's active alarms change.
//
// A socket whose client does not keep up never queues more than one value
// per tag: the ids wait in the dirty list and their values are read when
// the message is built. One that stays behind for SlowClientSeconds is
// closed.

#include "web/webserver_p.h"

#include <boost/beast/websocket/ssl.hpp>

using namespace webnet;

namespace {

// Answers to a client's own requests that may wait for its socket before
// it counts as not reading at all.
constexpr size_t MostQueuedBytes = 16 * 1024 * 1024;
constexpr int SendBufferBytes = 512 * 1024;

} // namespace

LiveSocket::LiveSocket(
    std::shared_ptr<WebCore> core, TlsStream &&stream, std::shared_ptr<const WebSession> session)
    : m_core(std::move(core))
    , m_ws(std::move(stream))
    , m_session(std::move(session))
    , m_dirtyFlag(LiveTable::TagIdLimit, false)
{
}

LiveSocket::~LiveSocket()
{
    m_core->removeConnection(this);
}

void LiveSocket::accept(Request request)
{
    std::weak_ptr<LiveSocket> weak = shared_from_this();
    if (!m_core->addConnection(this,
            closerOf(shared_from_this(), m_ws.get_executor(), [](LiveSocket &s) { s.abort(); })))
        return;
    // A tick's message goes into the kernel in one write, whatever the
    // client's pace: the socket's strand is free again at once.
    beast::error_code ec;
    beast::get_lowest_layer(m_ws).socket().set_option(
        net::socket_base::send_buffer_size(SendBufferBytes), ec);
    limitLiveStream(m_ws);
    websocket::stream_base::timeout timeouts;
    timeouts.handshake_timeout = std::chrono::seconds(10);
    timeouts.idle_timeout = std::chrono::seconds(60);
    timeouts.keep_alive_pings = true;
    m_ws.set_option(timeouts);
    // A ping of the client counts as activity of its session.
    m_ws.control_callback([weak](websocket::frame_type kind, beast::string_view) {
        auto self = weak.lock();
        if (self && kind == websocket::frame_type::ping)
            self->m_core->context().sessions.touch(self->sessionKey(), WebContext::nowMs());
    });
    auto held = std::make_shared<Request>(std::move(request));
    m_ws.async_accept(*held, [self = shared_from_this(), held](beast::error_code ec) {
        if (ec)
            return self->finish();
        self->m_core->addSocket(self);
        self->read();
    });
}

void LiveSocket::read()
{
    m_ws.async_read(
        m_in, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
}

void LiveSocket::onRead(beast::error_code ec)
{
    if (ec) {
        // Too big, a bad frame, a closed socket: Beast has sent the close
        // frame with its code where one could go; the socket ends here.
        return finish();
    }
    m_core->context().sessions.touch(sessionKey(), WebContext::nowMs());
    if (!m_ws.got_text()) {
        send(LiveRequests::errorMessage(
            QStringLiteral("binary messages are not understood; send JSON text")));
    } else {
        const auto data = m_in.cdata();
        std::vector<std::string> answers;
        m_requests.handle(std::string(static_cast<const char *>(data.data()), data.size()),
            *m_core->context().live, m_session->user, &answers);
        for (std::string &answer : answers)
            send(std::move(answer));
    }
    m_in.consume(m_in.size());
    if (!m_closed)
        read();
}

void LiveSocket::onTick(std::shared_ptr<const LiveTick> tick)
{
    m_core->post(m_ws.get_executor(), [self = shared_from_this(), tick] {
        if (self->m_closed)
            return;
        for (int id : tick->ids) {
            if (!self->m_requests.subscribed(id) || self->m_dirtyFlag[size_t(id)])
                continue;
            self->m_dirtyFlag[size_t(id)] = true;
            self->m_dirty.push_back(id);
        }
        if (self->m_dirty.empty())
            return;
        self->m_pendingTick = tick->sequence;
        self->m_pendingTickMs = tick->timeMs;
        if (!self->m_writing) {
            self->flushValues();
            return;
        }
        const qint64 now = WebContext::nowMs();
        if (self->m_behindSinceMs < 0) {
            self->m_behindSinceMs = now;
        } else if (now - self->m_behindSinceMs
            > qint64(self->m_core->context().config.slowClientSeconds) * 1000) {
            // It has not taken a message for that long: it goes, and its
            // place is free for a client that reads.
            self->abort();
        }
    });
}

void LiveSocket::flushValues()
{
    if (m_dirty.empty() || m_closed)
        return;
    std::string message;
    message.reserve(m_dirty.size() * 96 + 48);
    message += "{\"tick\":";
    LiveTable::appendNumber(message, m_pendingTickMs);
    message += ",\"values\":[";
    // Rights are read again: a project reload may have changed them.
    m_core->context().live->appendValues(
        message, m_dirty.data(), m_dirty.size(), m_session->user, true);
    message += "]}";
    for (int id : m_dirty)
        m_dirtyFlag[size_t(id)] = false;
    m_dirty.clear();
    m_pendingTick = 0;
    send(std::move(message));
}

void LiveSocket::onAlarms()
{
    m_core->post(m_ws.get_executor(), [self = shared_from_this()] {
        if (self->m_requests.alarms() && !self->m_closed)
            self->sendAlarms();
    });
}

void LiveSocket::sendAlarms()
{
    send(LiveRequests::alarmsMessage(*m_core->context().live, userId()));
}

void LiveSocket::send(std::string message)
{
    if (m_closed)
        return;
    m_outBytes += message.size();
    m_out.push_back(std::move(message));
    if (m_outBytes > MostQueuedBytes)
        return abort(); // it asks and does not read the answers
    if (!m_writing)
        writeNext();
}

void LiveSocket::writeNext()
{
    if (m_out.empty() || m_closed) {
        m_writing = false;
        return;
    }
    m_writing = true;
    m_ws.text(true);
    m_ws.async_write(
        net::buffer(m_out.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec)
                return self->finish();
            self->m_outBytes -= self->m_out.front().size();
            self->m_out.pop_front();
            self->m_behindSinceMs = -1;
            if (!self->m_out.empty())
                return self->writeNext();
            self->m_writing = false;
            // A tick that came while this was written: its message goes now.
            if (self->m_pendingTick)
                self->flushValues();
        });
}

void LiveSocket::endSession()
{
    m_core->post(m_ws.get_executor(), [self = shared_from_this()] {
        if (self->m_closed)
            return;
        if (self->m_writing)
            return self->abort();
        self->m_closed = true;
        self->m_ws.async_close(
            websocket::close_reason(websocket::close_code::policy_error, "session ended"),
            [self](beast::error_code) { self->finish(); });
    });
}

void LiveSocket::abort()
{
    m_closed = true;
    beast::error_code ec;
    beast::get_lowest_layer(m_ws).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(m_ws).socket().close(ec);
    finish();
}

void LiveSocket::finish()
{
    m_closed = true;
    m_core->removeSocket(this);
}
