/*
 * Client keeps one QSslSocket and one byte buffer, m_buffer, from whose front both HTTP reads and
 * WebSocket frame reads consume, topped up by fill; bytes that arrive right after a 101 answer
 * therefore stay queued for the first readFrame. request connects by itself when not yet
 * connected, writes a whole HTTP/1.1 request at once and parses exactly one response, so several
 * requests can share a keep-alive connection. upgrade is request with the handshake headers added,
 * after which sendFrame and readFrame speak frames on the same socket. Server carries the port and
 * CA list, hands out a new Client per call, and login posts one JSON body through such a fresh
 * client.
 */
#pragma once

// A small HTTPS and WebSocket client for the web API tests, over QSslSocket
// with the test's own CA: byte-level control over what goes out (bodies of
// any size, frames of any kind, plain bytes) and blocking reads with
// time-outs. The server is another process, so waiting here is safe.

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QtEndian>

#include <memory>

#include <sys/socket.h>

namespace WebTest {

// Default wait in milliseconds for the TLS handshake and for each blocking read.
constexpr int TimeoutMs = 15000;

struct Response {
    int status = 0; // 0: no answer
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    // An empty object when the body is not a JSON object, so error() then gives an empty string.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QString error() const { return json().value(QStringLiteral("error")).toString(); }
    // Look-ups must use lower-case names, since readResponse stores them lowered;
    // header("Content-Length") finds nothing.
    QByteArray header(const char *name) const { return headers.value(QByteArray(name)); }
};

// The RFC 6455 opcode values, as carried in the low four bits of a frame's first byte.
enum Opcode : int { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

struct Frame {
    int opcode = -1; // -1: none within the time-out, or the connection ended
    bool fin = true;
    QByteArray payload;

    int closeCode() const
    {
        // The status code from the first two payload bytes in network order, e.g. 0x03 0xE8 gives
        // 1000; -1 for a close frame without a code.
        return payload.size() >= 2 ? qFromBigEndian<quint16>(payload.constData()) : -1;
    }
    QJsonObject json() const { return QJsonDocument::fromJson(payload).object(); }
};

class Client {
public:
    // Settings go on the socket before any connection; a non-empty source binds it to that local
    // address with any port, which also creates the descriptor setReceiveBuffer needs.
    Client(quint16 port, const QList<QSslCertificate> &ca, const QString &source = QString())
        : m_port(port)
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(ca);
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        m_socket.setSslConfiguration(tls);
        if (!source.isEmpty())
            m_socket.bind(QHostAddress(source), 0);
    }

    // A small receive buffer, before connect() (bind first: the socket
    // exists then): a client that reads slowly fills the server's.
    bool setReceiveBuffer(int bytes)
    {
        const qintptr fd = m_socket.socketDescriptor();
        // False while the socket has no descriptor yet (-1), that is when no source was bound.
        return fd >= 0 && ::setsockopt(int(fd), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
    }

    bool connect()
    {
        m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_port);
        return m_socket.waitForEncrypted(TimeoutMs);
    }
    bool isOpen() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    QSslSocket &socket() { return m_socket; }

    // One request on the connection (keep-alive); the answer, status 0
    // when none came.
    Response request(const QByteArray &method, const QByteArray &path,
        const QByteArray &body = QByteArray(),
        const QList<QPair<QByteArray, QByteArray>> &headers = {})
    {
        // A failed lazy connect gives a Response with status 0.
        if (!isOpen() && !connect())
            return Response();
        QByteArray text = method + ' ' + path
            + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port) + "\r\n";
        for (const auto &h : headers)
            text += h.first + ": " + h.second + "\r\n";
        // A POST always carries Content-Type and Content-Length, even with an empty body
        // (Content-Length: 0); other methods carry them only with a body.
        if (!body.isEmpty() || method == "POST")
            text += "Content-Type: application/json\r\nContent-Length: "
                + QByteArray::number(body.size()) + "\r\n";
        text += "\r\n";
        m_socket.write(text + body);
        return readResponse();
    }

    Response readResponse()
    {
        Response r;
        int headerEnd = -1;
        // Waits for the blank line ending the headers over as many reads as needed; if the socket
        // goes quiet first, status stays 0 and the partial bytes stay buffered.
        while ((headerEnd = m_buffer.indexOf("\r\n\r\n")) < 0) {
            if (!fill())
                return r;
        }
        const QList<QByteArray> lines = m_buffer.left(headerEnd).split('\n');
        // "HTTP/1.1 404 Not Found" gives 404 from the second space-separated field; an unreadable
        // status line gives 0.
        const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
        r.status = status.value(1).toInt();
        // Lines were split on LF only; trimmed drops the CR. A repeated header keeps only its last
        // value.
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines.at(i).indexOf(':');
            if (colon > 0)
                r.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                    lines.at(i).mid(colon + 1).trimmed());
        }
        m_buffer.remove(0, headerEnd + 4);
        // Without Content-Length the body is empty and any buffered bytes wait for the next read;
        // chunked bodies are not decoded.
        const int length = r.headers.value("content-length").toInt();
        // If data stops before the full length, the body is cut to what arrived rather than
        // failing.
        while (m_buffer.size() < length) {
            if (!fill())
                break;
        }
        r.body = m_buffer.left(length);
        m_buffer.remove(0, length);
        return r;
    }

    // The WebSocket handshake; the response (101 when upgraded).
    Response upgrade(
        const QByteArray &path, const QList<QPair<QByteArray, QByteArray>> &headers = {})
    {
        // The fixed key makes the expected Sec-WebSocket-Accept the same on every run; caller
        // headers go first.
        QList<QPair<QByteArray, QByteArray>> h = headers;
        h << qMakePair(QByteArray("Upgrade"), QByteArray("websocket"))
          << qMakePair(QByteArray("Connection"), QByteArray("Upgrade"))
          << qMakePair(QByteArray("Sec-WebSocket-Key"), QByteArray("dGhlIHNhbXBsZSBub25jZQ=="))
          << qMakePair(QByteArray("Sec-WebSocket-Version"), QByteArray("13"));
        return request("GET", path, QByteArray(), h);
    }

    // A frame as a client sends it (masked).
    void sendFrame(int opcode, const QByteArray &payload, bool fin = true)
    {
        QByteArray frame;
        // FIN bit plus opcode; nothing checks the opcode or payload, so any kind of frame can be
        // sent.
        frame.append(char((fin ? 0x80 : 0) | opcode));
        const quint64 n = quint64(payload.size());
        // The mask bit is set in the second byte with the length: under 126 fits in seven bits, up
        // to 65535 uses 126 and two bytes, larger uses 127 and eight; e.g. 300 bytes gives 0xFE,
        // 0x01, 0x2C.
        if (n < 126) {
            frame.append(char(0x80 | n));
        } else if (n < 65536) {
            frame.append(char(0x80 | 126));
            frame.append(char(n >> 8)).append(char(n & 0xff));
        } else {
            frame.append(char(0x80 | 127));
            for (int i = 7; i >= 0; --i)
                frame.append(char((n >> (8 * i)) & 0xff));
        }
        // A fresh random key per frame, sent in big-endian order; payload byte i is XORed with
        // key[i % 4].
        const quint32 mask = QRandomGenerator::global()->generate();
        char key[4];
        qToBigEndian(mask, key);
        frame.append(key, 4);
        QByteArray masked = payload;
        for (int i = 0; i < masked.size(); ++i)
            masked[i] = char(masked[i] ^ key[i % 4]);
        m_socket.write(frame + masked);
        // Pushes the bytes out now, since no event loop runs between calls.
        m_socket.flush();
    }
    void sendText(const QByteArray &json) { sendFrame(Text, json); }

    // Reads in three stages (two header bytes, the extended length, then the payload) and expects
    // no mask key from the server; a time-out at any stage gives opcode -1 and leaves what was
    // read in the buffer.
    Frame readFrame(int timeoutMs = TimeoutMs)
    {
        Frame f;
        while (m_buffer.size() < 2) {
            if (!fill(timeoutMs))
                return f;
        }
        const auto b0 = quint8(m_buffer.at(0));
        const auto b1 = quint8(m_buffer.at(1));
        int header = 2;
        // A second byte of 0x7E means a 16-bit length follows in bytes 2 and 3, 0x7F a 64-bit one
        // in bytes 2 to 9.
        quint64 n = b1 & 0x7f;
        if (n == 126)
            header = 4;
        else if (n == 127)
            header = 10;
        while (m_buffer.size() < header) {
            if (!fill(timeoutMs))
                return f;
        }
        if (header == 4)
            n = qFromBigEndian<quint16>(m_buffer.constData() + 2);
        else if (header == 10)
            n = qFromBigEndian<quint64>(m_buffer.constData() + 2);
        while (quint64(m_buffer.size()) < header + n) {
            if (!fill(timeoutMs))
                return f;
        }
        f.opcode = b0 & 0x0f;
        f.fin = b0 & 0x80;
        // Fragments come back one by one with fin as sent; continuation frames are not joined.
        f.payload = m_buffer.mid(header, int(n));
        m_buffer.remove(0, header + int(n));
        return f;
    }

    // The next text message whose JSON has the key, pongs and others passed over.
    Frame readMessageWith(const QString &key, int timeoutMs = TimeoutMs)
    {
        QElapsedTimer t;
        t.start();
        // The time-out covers the whole search, each readFrame getting only what is left; frames
        // passed over are dropped from the buffer.
        while (t.elapsed() < timeoutMs) {
            const Frame f = readFrame(int(timeoutMs - t.elapsed()));
            // A timed-out read or a Close frame ends the search at once; the caller tells them
            // apart by opcode.
            if (f.opcode < 0 || f.opcode == Close)
                return f;
            // Answers a ping with a pong echoing its payload, as RFC 6455 asks of an endpoint.
            if (f.opcode == Ping)
                sendFrame(Pong, f.payload);
            // A text frame whose JSON lacks the key, or is not an object, is passed over like any
            // other.
            if (f.opcode == Text && f.json().contains(key))
                return f;
        }
        return Frame();
    }

    // True once the server has closed the connection (EOF or reset).
    bool waitForClosed(int timeoutMs)
    {
        m_socket.setReadBufferSize(0); // what is still on its way, as fast as it comes
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            // Both m_buffer and the socket's data are thrown away each round; only the connection
            // state counts.
            m_buffer.clear();
            if (m_socket.state() != QAbstractSocket::ConnectedState)
                return true;
            // Waits at most 200 ms per round, so the state is checked at least that often.
            m_socket.waitForReadyRead(200);
            m_socket.readAll();
        }
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }

private:
    bool fill(int timeoutMs = TimeoutMs)
    {
        // Blocks only when nothing is waiting; false when nothing arrived within the time-out or
        // the wait failed, as on a closed connection.
        if (m_socket.bytesAvailable() == 0 && !m_socket.waitForReadyRead(timeoutMs))
            return false;
        m_buffer += m_socket.readAll();
        return true;
    }

    quint16 m_port;
    QSslSocket m_socket;
    QByteArray m_buffer;
};

// The server under test as its clients see it: the port and the
// certificate to trust.
struct Server {
    quint16 port = 0;
    QList<QSslCertificate> trust;

    // Each call makes a new client with its own connection.
    std::unique_ptr<Client> client(const QString &source = QString()) const
    {
        return std::make_unique<Client>(port, trust, source);
    }
    Response login(
        const QByteArray &user, const QByteArray &password, const QString &source = QString()) const
    {
        // User and password are read as UTF-8 and sent as a compact JSON object.
        const QByteArray body = QJsonDocument(QJsonObject {{"user", QString::fromUtf8(user)},
                                                  {"password", QString::fromUtf8(password)}})
                                    .toJson(QJsonDocument::Compact);
        // The temporary client is destroyed at the end of the statement, so each login uses its
        // own connection and drops it.
        return client(source)->request("POST", "/api/login", body);
    }
};

} // namespace WebTest
