/*
 * Serves one byte document over HTTP through libmicrohttpd. listen() parses a numeric address and
 * starts a daemon that polls on its own thread, and that thread calls Private::answer for each
 * request. setDocument() replaces the document and its content type under a mutex, and answer
 * takes both under the same mutex before it replies. The owner therefore waits on a request only
 * for the length of that hand-over. close() stops the daemon and resets the port, and the
 * destructor calls it.
 */
#include "metrics/metricsendpoint.h"

#include <QMutex>

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <atomic>
#include <cerrno>
#include <cstring>

struct MetricsEndpoint::Private {
    MHD_Daemon *daemon = nullptr;
    int port = 0;
    // Written by the owner's thread, read by the HTTP thread.
    QMutex lock;
    QByteArray document;
    QByteArray contentType = QByteArrayLiteral("text/plain; charset=utf-8");
    // Relaxed order is enough because only the count is read; no other data is ordered by it.
    std::atomic<qint64> requests {0};

    static MHD_Result answer(void *cls, MHD_Connection *connection, const char *url,
        const char *method, const char *, const char *, size_t *uploadSize, void **state);
};

namespace {

MHD_Result reply(MHD_Connection *connection, unsigned int status, const QByteArray &body,
    const QByteArray &contentType)
{
    // MUST_COPY makes libmicrohttpd keep its own bytes, so the QByteArray can go away once this
    // returns; destroying the response afterwards drops only this function's reference to the
    // queued one.
    MHD_Response *response = MHD_create_response_from_buffer(
        size_t(body.size()), const_cast<char *>(body.constData()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType.constData());
    // A 405 names the methods that answer accepts.
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

} // namespace

MHD_Result MetricsEndpoint::Private::answer(void *cls, MHD_Connection *connection,
    const char *url, const char *method, const char *, const char *, size_t *uploadSize,
    void **state)
{
    auto *d = static_cast<Private *>(cls);
    // The first call only announces the request; a body is not expected.
    static int announced;
    // libmicrohttpd calls the handler more than once per request with the same *state, which
    // starts out null; the address of a static marker tells the first call from the later ones.
    if (*state != &announced) {
        *state = &announced;
        return MHD_YES;
    }
    // Setting the size to zero tells libmicrohttpd that the uploaded chunk was consumed.
    if (*uploadSize != 0) {
        *uploadSize = 0; // ignore what a client sends along
        return MHD_YES;
    }
    const QByteArray plain = QByteArrayLiteral("text/plain; charset=utf-8");
    // Only GET and HEAD pass, so a POST gets a 405 before its path is looked at.
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0
        && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
        return reply(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed\n", plain);
    if (std::strcmp(url, "/metrics") != 0 && std::strcmp(url, "/") != 0)
        return reply(connection, MHD_HTTP_NOT_FOUND, "not found; the metrics are at /metrics\n",
            plain);
    QByteArray body;
    QByteArray type;
    {
        // The lock is held only while the two arrays are taken, not while the reply is built.
        QMutexLocker locker(&d->lock);
        body = d->document;
        type = d->contentType;
    }
    // Only requests that reach the document are counted; 404 and 405 replies are not.
    d->requests.fetch_add(1, std::memory_order_relaxed);
    return reply(connection, MHD_HTTP_OK, body, type);
}

MetricsEndpoint::MetricsEndpoint()
    : d(new Private)
{
}

MetricsEndpoint::~MetricsEndpoint()
{
    close();
}

bool MetricsEndpoint::listen(const QString &address, int port, QString *error)
{
    close();
    // inet_pton accepts only numeric addresses, so "localhost" is the one name mapped by hand; any
    // other host name is refused below.
    const QByteArray host = address == QLatin1String("localhost")
        ? QByteArrayLiteral("127.0.0.1")
        : address.toLatin1();
    sockaddr_in v4 {};
    sockaddr_in6 v6 {};
    sockaddr *socketAddress = nullptr;
    unsigned int flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO;
    // IPv4 is tried first: "::1" fails it, parses as IPv6 and adds MHD_USE_IPv6.
    if (inet_pton(AF_INET, host.constData(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(quint16(port));
        socketAddress = reinterpret_cast<sockaddr *>(&v4);
    } else if (inet_pton(AF_INET6, host.constData(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(quint16(port));
        socketAddress = reinterpret_cast<sockaddr *>(&v6);
        flags |= MHD_USE_IPv6;
    } else {
        if (error)
            *error = QStringLiteral("\"%1\" is not an IP address").arg(address);
        return false;
    }
    // Cleared so that a failed start that leaves errno alone gives the generic message instead of
    // an old error.
    errno = 0;
    // A scraper asks every few seconds: a handful of connections, short time-outs.
    d->daemon = MHD_start_daemon(flags, quint16(port), nullptr, nullptr, &Private::answer,
        d.get(), MHD_OPTION_SOCK_ADDR, socketAddress, MHD_OPTION_CONNECTION_LIMIT,
        static_cast<unsigned int>(16), MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned int>(10),
        MHD_OPTION_END);
    if (!d->daemon) {
        if (error)
            *error = errno ? QString::fromLocal8Bit(std::strerror(errno))
                           : QStringLiteral("the HTTP server did not start");
        return false;
    }
    // With port 0 the system picks the port, so the bound port is read back; the requested port is
    // used if the daemon gives no answer.
    const MHD_DaemonInfo *info = MHD_get_daemon_info(d->daemon, MHD_DAEMON_INFO_BIND_PORT);
    d->port = info ? info->port : port;
    return true;
}

void MetricsEndpoint::close()
{
    // Works when not listening too; the port is then only set to 0.
    if (d->daemon) {
        MHD_stop_daemon(d->daemon);
        d->daemon = nullptr;
    }
    d->port = 0;
}

bool MetricsEndpoint::isListening() const
{
    return d->daemon != nullptr;
}

int MetricsEndpoint::port() const
{
    return d->port;
}

void MetricsEndpoint::setDocument(const QByteArray &text, const QByteArray &contentType)
{
    QMutexLocker locker(&d->lock);
    d->document = text;
    d->contentType = contentType;
}

qint64 MetricsEndpoint::requestCount() const
{
    return d->requests.load(std::memory_order_relaxed);
}
