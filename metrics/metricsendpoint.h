#pragma once

// The monitoring endpoint: serves the latest metrics document over HTTP
// (GET or HEAD of "/metrics" or "/") from libmicrohttpd's own thread. The
// owner replaces the document whenever it likes; a request never waits for
// the server's threads.

#include <QByteArray>
#include <QString>

#include <memory>

class MetricsEndpoint {
public:
    MetricsEndpoint();
    ~MetricsEndpoint();
    MetricsEndpoint(const MetricsEndpoint &) = delete;
    MetricsEndpoint &operator=(const MetricsEndpoint &) = delete;

    // An IPv4 or IPv6 address or "localhost", and a port (0: any free one).
    // False with the reason in *error when it cannot listen.
    bool listen(const QString &address, int port, QString *error);
    void close();
    bool isListening() const;
    // The port listened on; 0 when not listening.
    int port() const;

    // Any thread.
    void setDocument(const QByteArray &text, const QByteArray &contentType);
    // Requests answered so far; any thread.
    qint64 requestCount() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
