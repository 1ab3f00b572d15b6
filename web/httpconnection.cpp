// The HTTP side of a connection: TLS detected on the first bytes (anything
// else gets a plain-text 400 and is closed), the handshake, then one
// request after another through the router, and the upgrade to a live
// socket.

#include "web/webserver_p.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/beast/core/detect_ssl.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

using namespace webnet;

namespace {

// Bounds TLS detection, the TLS handshake and the write of the plain-text refusal.
constexpr auto HandshakeTimeout = std::chrono::seconds(10);
// One deadline set in readHeader covers the header read, any 100 Continue write and the body read;
// it is set again for each reply written.
constexpr auto RequestTimeout = std::chrono::seconds(30);
// After a refusal that closes the connection, what the client still sends
// is read and dropped for this long, so that the refusal is not lost to a
// reset.
constexpr auto DrainTimeout = std::chrono::seconds(2);
// A client that keeps sending after a closing refusal is cut off once more than 8 MiB has been
// dropped, even before DrainTimeout.
constexpr size_t DrainBytes = 8 * 1024 * 1024;

// An IPv4 client reached through a dual-stack socket is reported in plain dotted IPv4 form, not as
// an IPv4-mapped IPv6 address.
QString plainAddress(const tcp::endpoint &endpoint)
{
    net::ip::address a = endpoint.address();
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        a = net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6());
    return QString::fromStdString(a.to_string());
}

// The plain-text answer to a client that did not start with TLS.
class PlainRefusal : public std::enable_shared_from_this<PlainRefusal> {
public:
    // Bytes already read during detection are not passed in; they are dropped with the detect
    // buffer.
    PlainRefusal(std::shared_ptr<WebCore> core, beast::tcp_stream &&stream)
        : m_core(std::move(core))
        , m_stream(std::move(stream))
    {
    }
    // Runs once the write handler lets go of the last reference, so the connection is counted
    // until the socket is closed.
    ~PlainRefusal() { m_core->removeConnection(this); }
    void run()
    {
        // When the core refuses the connection nothing is written, and the object goes when its
        // last reference is dropped.
        if (!m_core->addConnection(this,
                closerOf(shared_from_this(), m_stream.get_executor(),
                    [](PlainRefusal &r) { r.m_stream.close(); })))
            return;
        // Static, so the bytes are built once and outlive the asynchronous write that refers to
        // them.
        static const std::string body = "{\"error\":\"this port speaks HTTPS (TLS) only\"}";
        static const std::string answer
            = "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\n"
              "Content-Length: "
            + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        // A client that does not read cannot hold this connection longer than HandshakeTimeout.
        m_stream.expires_after(HandshakeTimeout);
        net::async_write(m_stream, net::buffer(answer),
            [self = shared_from_this()](beast::error_code, std::size_t) {
                // The write's outcome does not matter: the socket is shut down and closed either
                // way.
                beast::error_code ec;
                self->m_stream.socket().shutdown(tcp::socket::shutdown_both, ec);
                self->m_stream.socket().close(ec);
            });
    }

private:
    std::shared_ptr<WebCore> m_core;
    beast::tcp_stream m_stream;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    // m_stream is built from m_core->tls() and m_executor from m_stream, so these members must
    // stay declared in this order.
    HttpSession(std::shared_ptr<WebCore> core, beast::tcp_stream &&stream,
        beast::flat_buffer &&buffer, QString address)
        : m_core(std::move(core))
        , m_stream(std::move(stream), m_core->tls())
        , m_executor(m_stream.get_executor())
        , m_buffer(std::move(buffer))
        , m_address(std::move(address))
    {
    }
    ~HttpSession() { m_core->removeConnection(this); }

    void run()
    {
        // The stream was moved in, so on refusal it is closed here; nothing else would close it.
        if (!m_core->addConnection(this,
                closerOf(shared_from_this(), m_executor, [](HttpSession &s) { s.abort(); }))) {
            abort();
            return;
        }
        // The handshake starts from the bytes detection already read. The part it used is
        // consumed, and what remains begins the first request.
        beast::get_lowest_layer(m_stream).expires_after(HandshakeTimeout);
        m_stream.async_handshake(ssl::stream_base::server, m_buffer.data(),
            [self = shared_from_this()](beast::error_code ec, std::size_t used) {
                if (ec)
                    return self->abort();
                self->m_buffer.consume(used);
                self->readHeader();
            });
    }

private:
    void abort()
    {
        // After the upgrade m_stream has moved to the live socket, and a closer call must not
        // touch it.
        if (m_handedOver)
            return;
        beast::error_code ec;
        beast::get_lowest_layer(m_stream).socket().close(ec);
    }

    void readHeader()
    {
        // Checked before each request, so a keep-alive connection ends once the server stops.
        if (!m_core->context().running)
            return abort();
        // A fresh parser per request, with the limits applied before any read.
        m_parser.emplace();
        limitHttpParser(*m_parser);
        beast::get_lowest_layer(m_stream).expires_after(RequestTimeout);
        http::async_read_header(m_stream, m_buffer, *m_parser,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
    }

    void onHeader(beast::error_code ec)
    {
        if (ec)
            return onReadError(ec);
        // For Expect: 100-continue, the interim answer goes first. The shared_ptr held by the
        // handler keeps it alive during the write.
        if (expectsContinue(m_parser->get())) {
            auto answer
                = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
            http::async_write(m_stream, *answer,
                [self = shared_from_this(), answer](beast::error_code ec, std::size_t) {
                    if (ec)
                        return self->abort();
                    self->readBody();
                });
            return;
        }
        readBody();
    }

    void readBody()
    {
        http::async_read(m_stream, m_buffer, *m_parser,
            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec)
                    return self->onReadError(ec);
                self->dispatch();
            });
    }

    void onReadError(beast::error_code ec)
    {
        WebReply refusal;
        // An error that readRefusal gives no answer for closes the connection at once.
        if (!readRefusal(ec, &refusal))
            return abort();
        // An error after which the connection cannot go on.
        m_closeAfter = true;
        // Built from what the parser got, so the refusal can be shaped to the request, even an
        // unfinished one.
        m_request = unreadRequest(m_parser ? &*m_parser : nullptr);
        sendReply(refusal);
    }

    void dispatch()
    {
        m_request = m_parser->release();
        // A request that does not allow keep-alive makes its reply the last one on this
        // connection.
        m_closeAfter = !m_request.keep_alive();
        const WebRequest request = webRequest(m_request, m_address);
        if (request.upgrade) {
            WebReply refusal;
            auto session = m_core->router().acceptLive(request, &refusal);
            if (!session) {
                m_closeAfter = true;
                return sendReply(refusal);
            }
            // The live socket sets its own timeouts. m_handedOver is set before the move, so a
            // closer run afterwards does nothing.
            beast::get_lowest_layer(m_stream).expires_never();
            m_handedOver = true;
            auto socket = std::make_shared<LiveSocket>(m_core, std::move(m_stream), session);
            socket->accept(std::move(m_request));
            return; // the live socket owns the stream now
        }
        // No deadline while the router works. Its answer may come from another thread, so respond
        // posts sendReply back to the stream's executor, with a copy of the reply.
        beast::get_lowest_layer(m_stream).expires_never();
        m_core->router().handle(request, [self = shared_from_this()](const WebReply &reply) {
            self->m_core->post(
                self->m_stream.get_executor(), [self, reply] { self->sendReply(reply); });
        });
    }

    void sendReply(const WebReply &reply)
    {
        // The reply carries keep-alive only when the connection stays open; the response is held
        // by the write handler until the write ends.
        auto res = std::make_shared<HttpResponse>(
            httpResponse(m_request, reply, !m_closeAfter, m_core->context().config));
        beast::get_lowest_layer(m_stream).expires_after(RequestTimeout);
        http::async_write(
            m_stream, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
                if (ec)
                    return self->abort();
                // After a closing reply the client's remaining bytes are drained; otherwise the
                // next request is read on the same connection.
                if (self->m_closeAfter)
                    return self->drain();
                self->readHeader();
            });
    }

    // The answer is out: end the sending side and read what the client
    // still sends until it closes, or for DrainTimeout.
    void drain()
    {
        beast::error_code ec;
        // Only the sending side is shut down, so the client sees the end of the answer while its
        // remaining bytes are still read rather than left to cause a reset.
        beast::get_lowest_layer(m_stream).socket().shutdown(tcp::socket::shutdown_send, ec);
        beast::get_lowest_layer(m_stream).expires_after(DrainTimeout);
        // One 16 KiB buffer is reused for every read while draining.
        m_scratch.resize(16384);
        readAndDrop();
    }

    void readAndDrop()
    {
        m_stream.async_read_some(net::buffer(m_scratch),
            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                // Each read adds its size; with 16 KiB reads the limit is passed after 513 reads.
                // The end of stream and the deadline also arrive as an error and close the socket.
                self->m_drained += n;
                if (ec || self->m_drained > DrainBytes)
                    return self->abort();
                self->readAndDrop();
            });
    }

    std::shared_ptr<WebCore> m_core;
    TlsStream m_stream;
    net::any_io_executor m_executor; // the stream's strand, also once the stream moved on
    bool m_handedOver = false; // to a live socket
    beast::flat_buffer m_buffer;
    QString m_address;
    std::optional<HttpParser> m_parser;
    Request m_request;
    bool m_closeAfter = false;
    std::vector<char> m_scratch;
    size_t m_drained = 0;
};

// Waits for the first bytes: a TLS handshake or not.
class DetectSession : public std::enable_shared_from_this<DetectSession> {
public:
    // m_executor is taken before the stream can move, so the closer can still reach this strand
    // after the handover.
    DetectSession(std::shared_ptr<WebCore> core, tcp::socket &&socket)
        : m_core(std::move(core))
        , m_stream(std::move(socket))
        , m_executor(m_stream.get_executor())
    {
    }
    ~DetectSession() { m_core->removeConnection(this); }
    void run()
    {
        // Beyond the connection limit a connection is closed at once.
        if (!m_core->addConnection(
                this, closerOf(shared_from_this(), m_executor, [](DetectSession &d) {
                    // After the handover the stream is moved out, and the new owner registers its
                    // own closer.
                    if (!d.m_handedOver)
                        d.m_stream.close();
                })))
            return;
        beast::error_code ec;
        // The peer may already be gone; the connection is then dropped without a read.
        const tcp::endpoint peer = m_stream.socket().remote_endpoint(ec);
        if (ec)
            return;
        m_address = plainAddress(peer);
        // Small replies go out without waiting to be coalesced.
        m_stream.socket().set_option(tcp::no_delay(true), ec);
        m_stream.expires_after(HandshakeTimeout);
        // Reads into m_buffer only until TLS can be told from plain text; those bytes move on with
        // the stream.
        beast::async_detect_ssl(
            m_stream, m_buffer, [self = shared_from_this()](beast::error_code ec, bool tls) {
                // On an error, a timeout or a stopping server, nothing takes over, and the socket
                // closes when this object goes.
                if (ec || !self->m_core->context().running)
                    return;
                self->m_handedOver = true;
                if (tls) {
                    std::make_shared<HttpSession>(self->m_core, std::move(self->m_stream),
                        std::move(self->m_buffer), self->m_address)
                        ->run();
                } else {
                    std::make_shared<PlainRefusal>(self->m_core, std::move(self->m_stream))->run();
                }
            });
    }

private:
    std::shared_ptr<WebCore> m_core;
    beast::tcp_stream m_stream;
    net::any_io_executor m_executor;
    bool m_handedOver = false;
    beast::flat_buffer m_buffer;
    QString m_address;
};

} // namespace

// Each accepted socket starts here; the session keeps itself alive through its pending handlers.
void startConnection(const std::shared_ptr<WebCore> &core, tcp::socket socket)
{
    std::make_shared<DetectSession>(core, std::move(socket))->run();
}
