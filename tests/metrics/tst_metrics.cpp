// The OpenMetrics text and the HTTP endpoint serving it, over real
// loopback connections.

#include "metrics/metricsendpoint.h"
#include "metrics/openmetricstext.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

constexpr int WaitMs = 10000;

// Result of one exchange as request() parses it; status stays 0 when no connection was made or no
// status line came back.
struct Reply {
    int status = 0;
    QByteArray headers;
    QByteArray body;
};

// One request written by hand, so that the test sees exactly what goes over
// the wire; the server side is the library's.
Reply request(int port, const QByteArray &method, const QByteArray &path)
{
    Reply reply;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    // If the connection fails, as after close(), the empty Reply with status 0 is returned;
    // endpointServesDocument relies on that.
    if (!socket.waitForConnected(WaitMs))
        return reply;
    // Connection: close asks the server to end the connection after its answer, which lets the
    // loop below stop well before the timeout.
    socket.write(method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray all;
    QElapsedTimer timer;
    timer.start();
    // Reads until the server closes the socket or WaitMs passes; each wait lasts at most 200 ms so
    // the state is checked often.
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < WaitMs) {
        socket.waitForReadyRead(200);
        all += socket.readAll();
    }
    // Picks up bytes that arrived between the last read and the state change that ended the loop.
    all += socket.readAll();
    const int split = all.indexOf("\r\n\r\n");
    reply.headers = all.left(split);
    // The body is everything after the four bytes of the blank line; with no blank line it stays
    // empty.
    reply.body = split >= 0 ? all.mid(split + 4) : QByteArray();
    // The status is the second space-separated word of the first line: "HTTP/1.1 200 OK\r" splits
    // into "HTTP/1.1", "200" and "OK\r", giving 200; with nothing received value(1) is empty and
    // toInt() yields 0.
    const QList<QByteArray> first = reply.headers.split('\n').value(0).split(' ');
    reply.status = first.value(1).toInt();
    return reply;
}

} // namespace

class tst_Metrics : public QObject {
    Q_OBJECT
private slots:
    void textFormat();
    void labelValuesEscaped();
    void endpointServesDocument();
    void endpointAnswers_data();
    void endpointAnswers();
    void endpointRefuses_data();
    void endpointRefuses();
};

void tst_Metrics::textFormat()
{
    OpenMetricsText m;
    // A stateset writes one sample per state, labelled with the metric's own name, 1 for the
    // current state and 0 for the others.
    m.stateset("zd_state", "State", {"stopped", "running"}, "running");
    m.gauge("zd_tags", "Tags", 7);
    // Each sample is a list of label pairs and a value; the counter's samples come out in the
    // given order under zd_rows_total, and finish() appends the # EOF line.
    m.counter("zd_rows", "Rows written", {{{{"writer", "log"}}, 12}, {{{"writer", "lct"}}, 3}});
    m.gauge("zd_tick_seconds", "Tick", 0.00025);
    const QByteArray text = m.finish();
    QCOMPARE(text,
        QByteArray("# TYPE zd_state stateset\n# HELP zd_state State\n"
                   "zd_state{zd_state=\"stopped\"} 0\nzd_state{zd_state=\"running\"} 1\n"
                   "# TYPE zd_tags gauge\n# HELP zd_tags Tags\nzd_tags 7\n"
                   "# TYPE zd_rows counter\n# HELP zd_rows Rows written\n"
                   "zd_rows_total{writer=\"log\"} 12\nzd_rows_total{writer=\"lct\"} 3\n"
                   "# TYPE zd_tick_seconds gauge\n# HELP zd_tick_seconds Tick\n"
                   "zd_tick_seconds 0.00025\n# EOF\n"));
}

void tst_Metrics::labelValuesEscaped()
{
    OpenMetricsText m;
    // In both help text and label value, backslashes are doubled and newlines become backslash-n;
    // the quote in the label value gets a backslash before it, and a NaN value is written as NaN.
    m.gauge("zd_x", "Help with \\ and\nline", {{{{"name", "a\"b\\c\nd"}}, qQNaN()}});
    QCOMPARE(m.finish(),
        QByteArray("# TYPE zd_x gauge\n# HELP zd_x Help with \\\\ and\\nline\n"
                   "zd_x{name=\"a\\\"b\\\\c\\nd\"} NaN\n# EOF\n"));
}

void tst_Metrics::endpointServesDocument()
{
    MetricsEndpoint endpoint;
    QString error;
    // Port 0 lets the system choose a free port, which port() then reports.
    QVERIFY2(endpoint.listen(QStringLiteral("127.0.0.1"), 0, &error), qPrintable(error));
    QVERIFY(endpoint.port() > 0);
    endpoint.setDocument("first\n", OpenMetricsText::ContentType);
    Reply r = request(endpoint.port(), "GET", "/metrics");
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, QByteArray("first\n"));
    QVERIFY(r.headers.contains(
        "application/openmetrics-text; version=1.0.0; charset=utf-8"));
    // A later document replaces the first for the next request.
    endpoint.setDocument("second\n", OpenMetricsText::ContentType);
    // The root path serves the same document as /metrics, and both requests are counted.
    QCOMPARE(request(endpoint.port(), "GET", "/").body, QByteArray("second\n"));
    QCOMPARE(endpoint.requestCount(), qint64(2));
    const int port = endpoint.port();
    endpoint.close();
    QVERIFY(!endpoint.isListening());
    // Once closed, the connection is refused and request() reports status 0.
    QCOMPARE(request(port, "GET", "/metrics").status, 0);
}

void tst_Metrics::endpointAnswers_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    // HEAD is answered like GET; /admin gets 404, and methods other than GET and HEAD on /metrics
    // get 405.
    QTest::newRow("head") << QByteArray("HEAD") << QByteArray("/metrics") << 200;
    QTest::newRow("other path") << QByteArray("GET") << QByteArray("/admin") << 404;
    QTest::newRow("post") << QByteArray("POST") << QByteArray("/metrics") << 405;
    QTest::newRow("delete") << QByteArray("DELETE") << QByteArray("/metrics") << 405;
}

void tst_Metrics::endpointAnswers()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    MetricsEndpoint endpoint;
    QString error;
    QVERIFY2(endpoint.listen(QStringLiteral("::1"), 0, &error), qPrintable(error));
    endpoint.setDocument("doc\n", OpenMetricsText::ContentType);
    QTcpSocket probe;
    // Over IPv6 loopback: the request helper speaks IPv4, so ask directly.
    probe.connectToHost(QHostAddress::LocalHostIPv6, quint16(endpoint.port()));
    QVERIFY(probe.waitForConnected(WaitMs));
    probe.write(method + ' ' + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    QByteArray all;
    // Reads until the end of the headers, all a HEAD reply has; the status is the second
    // space-separated word, so a reply starting "HTTP/1.1 405" gives 405.
    QTRY_VERIFY_WITH_TIMEOUT((all += probe.readAll()).contains("\r\n\r\n"), WaitMs);
    QCOMPARE(all.split(' ').value(1).toInt(), status);
}

void tst_Metrics::endpointRefuses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("portTaken");
    QTest::newRow("not an address") << QStringLiteral("metrics.example") << false;
    QTest::newRow("port taken") << QStringLiteral("127.0.0.1") << true;
}

void tst_Metrics::endpointRefuses()
{
    QFETCH(QString, address);
    QFETCH(bool, portTaken);
    QTcpServer other;
    // The other server listens in both rows, so in the port-taken row its port is already bound
    // when the endpoint tries it.
    QVERIFY(other.listen(QHostAddress::LocalHost, 0));
    MetricsEndpoint endpoint;
    QString error;
    // A host name instead of a numeric address, or a port in use, must make listen() fail with a
    // message and leave the endpoint not listening.
    QVERIFY(!endpoint.listen(address, portTaken ? other.serverPort() : 0, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!endpoint.isListening());
}

QTEST_GUILESS_MAIN(tst_Metrics)
#include "tst_metrics.moc"
