/*
 * Runs a libmosquitto client without libmosquitto's own thread. attempt() creates a client, starts
 * a non-blocking connect and hands the socket to two QSocketNotifiers. onReadable, onWritable and
 * the one-second onMisc timer then drive mosquitto_loop_read, loop_write and loop_misc.
 * libmosquitto's C callbacks reach the object through MqttClientCallbacks. Failures that arise
 * while m_depth counts a call into the library are only recorded, and settle() acts on them once
 * the outermost call returns, then flushes queued writes. fail() tears the client down and, while
 * the client is open, schedules the next attempt after a doubling pause.
 */
#include "mqtt/mqttclient.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>

Q_LOGGING_CATEGORY(lcMqtt, "zd.mqtt", QtInfoMsg)

namespace {

// Packets read before the event loop gets its turn again.
constexpr int MaxBurst = 20000;

void initLibrary()
{
    static std::once_flag once;
    // call_once runs the library's global initialisation once per process, even when clients are
    // constructed on several threads at the same time.
    std::call_once(once, [] { mosquitto_lib_init(); });
}

QByteArray nullIfEmpty(const QString &text)
{
    // An empty path becomes a null array, which orNull turns into nullptr; other paths get the
    // file-name encoding.
    return text.isEmpty() ? QByteArray() : QFile::encodeName(text);
}

const char *orNull(const QByteArray &bytes)
{
    return bytes.isNull() ? nullptr : bytes.constData();
}

} // namespace

// libmosquitto's C callbacks, turned into calls on the client.
struct MqttClientCallbacks {
    // obj is the userdata given to mosquitto_new, which is the client itself.
    static MqttClient *client(void *obj) { return static_cast<MqttClient *>(obj); }

    static void onConnect(mosquitto *, void *obj, int rc)
    {
        MqttClient *c = client(obj);
        // A non-zero code is a refused CONNACK. This runs inside mosquitto_loop_read, so the
        // failure is only recorded and settle() acts on it.
        if (rc != 0) {
            c->m_failurePending = true;
            c->m_failureReason = QStringLiteral("refused by the broker: %1")
                                     .arg(QString::fromUtf8(mosquitto_connack_string(rc)));
            return;
        }
        c->m_connectTimer.stop();
        c->m_connected = true;
        c->m_failedAttempts = 0;
        // The misc timer runs only while connected and drives keep-alive through onMisc.
        c->m_miscTimer.start();
        c->m_listener->onMqttConnected();
    }

    static void onDisconnect(mosquitto *, void *obj, int rc)
    {
        MqttClient *c = client(obj);
        // An earlier reason, such as a refusal recorded by onConnect just before, is kept rather
        // than overwritten.
        if (!c->m_failurePending) {
            c->m_failurePending = true;
            c->m_failureReason = rc == MOSQ_ERR_KEEPALIVE
                ? QStringLiteral("no answer from the broker")
                : QStringLiteral("closed by the broker");
        }
    }

    static void onMessage(mosquitto *, void *obj, const mosquitto_message *msg)
    {
        client(obj)->m_listener->onMqttMessage(
            msg->topic, static_cast<const char *>(msg->payload), msg->payloadlen);
    }

    static void onPublish(mosquitto *, void *obj, int mid)
    {
        client(obj)->m_listener->onMqttPublished(mid);
    }

    static void onSubscribe(mosquitto *, void *obj, int mid, int count, const int *granted)
    {
        QVector<int> qos(count);
        // The count granted codes are copied into a QVector that the listener gets.
        std::copy(granted, granted + count, qos.begin());
        client(obj)->m_listener->onMqttSubscribed(mid, qos);
    }

    static void onLog(mosquitto *, void *, int level, const char *text)
    {
        // Only errors and warnings are passed on, and only at debug level.
        if (level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING))
            qCDebug(lcMqtt) << "libmosquitto:" << text;
    }
};

MqttClient::MqttClient(IMqttClientListener *listener, QObject *parent)
    : QObject(parent)
    , m_listener(listener)
    , m_retryTimer(this)
    , m_connectTimer(this)
    , m_miscTimer(this)
{
    initLibrary();
    m_retryTimer.setSingleShot(true);
    m_connectTimer.setSingleShot(true);
    m_miscTimer.setInterval(1000);
    // The retry timer fires once and starts the next attempt; the connect timer fires once and
    // gives the attempt up; the misc timer repeats every second.
    connect(&m_retryTimer, &QTimer::timeout, this, &MqttClient::attempt);
    connect(&m_connectTimer, &QTimer::timeout, this,
        [this] { fail(QStringLiteral("no answer within %1 ms").arg(m_config.connectTimeoutMs)); });
    connect(&m_miscTimer, &QTimer::timeout, this, &MqttClient::onMisc);
}

MqttClient::~MqttClient()
{
    m_wanted = false;
    teardown();
}

void MqttClient::setConfig(const MqttBrokerConfig &config)
{
    // Takes effect at the next attempt, which reads m_config afresh.
    m_config = config;
}

void MqttClient::open()
{
    // A second open() does nothing, so it does not reset the failure count of a running series of
    // attempts.
    if (m_wanted)
        return;
    m_wanted = true;
    m_failedAttempts = 0;
    attempt();
}

void MqttClient::close()
{
    m_wanted = false;
    m_retryTimer.stop();
    // The goodbye is sent only over an accepted connection, and runUntil drives the socket for up
    // to 500 ms until nothing is left to write.
    if (m_mosq && m_connected) {
        mosquitto_disconnect(m_mosq);
        // DISCONNECT is written at once unless the socket is full; give it
        // a moment so the broker does not publish the will.
        runUntil([this] { return !m_mosq || !mosquitto_want_write(m_mosq); }, 500);
    }
    teardown();
}

void MqttClient::attempt()
{
    // A live m_mosq means an attempt or connection is already under way, so a retry timer that
    // fires then does nothing.
    if (!m_wanted || m_mosq)
        return;
    const QByteArray clientId = m_config.clientId.toUtf8();
    // Clean session is set, and the client pointer is the userdata that the callbacks get back.
    m_mosq = mosquitto_new(clientId.isEmpty() ? nullptr : clientId.constData(), true, this);
    if (!m_mosq) {
        fail(QStringLiteral("cannot create an MQTT client: %1").arg(errorText(MOSQ_ERR_ERRNO)));
        return;
    }
    mosquitto_connect_callback_set(m_mosq, &MqttClientCallbacks::onConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MqttClientCallbacks::onDisconnect);
    mosquitto_message_callback_set(m_mosq, &MqttClientCallbacks::onMessage);
    mosquitto_publish_callback_set(m_mosq, &MqttClientCallbacks::onPublish);
    mosquitto_subscribe_callback_set(m_mosq, &MqttClientCallbacks::onSubscribe);
    // libmosquitto formats a line for every packet once a log callback is
    // set: only when someone reads them.
    if (lcMqtt().isDebugEnabled())
        mosquitto_log_callback_set(m_mosq, &MqttClientCallbacks::onLog);
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // The caller paces its publishes; libmosquitto's own limit would only
    // queue them a second time.
    mosquitto_max_inflight_messages_set(m_mosq, 0);

    int rc = MOSQ_ERR_SUCCESS;
    if (!m_config.user.isEmpty()) {
        // An empty password is passed as nullptr.
        rc = mosquitto_username_pw_set(m_mosq, m_config.user.toUtf8().constData(),
            m_config.password.isEmpty() ? nullptr : m_config.password.toUtf8().constData());
    }
    if (rc == MOSQ_ERR_SUCCESS && !m_config.willTopic.isEmpty()) {
        // The will goes out at QoS 1.
        rc = mosquitto_will_set(m_mosq, m_config.willTopic.constData(), m_config.willPayload.size(),
            m_config.willPayload.constData(), 1, m_config.willRetain);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        fail(QStringLiteral("bad connection settings: %1").arg(errorText(rc)));
        return;
    }
    // TLS is set up only with a CA file; a certificate or key given without one is ignored.
    if (!m_config.caFile.isEmpty()) {
        const QByteArray ca = nullIfEmpty(m_config.caFile);
        const QByteArray cert = nullIfEmpty(m_config.certFile);
        const QByteArray key = nullIfEmpty(m_config.keyFile);
        rc = mosquitto_tls_set(m_mosq, ca.constData(), nullptr, orNull(cert), orNull(key), nullptr);
        // Peer verification on; no version given means TLS 1.2 and later.
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_opts_set(m_mosq, 1, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            fail(QStringLiteral("TLS settings refused (CA file %1): %2")
                     .arg(m_config.caFile, errorText(rc)));
            return;
        }
    }

    rc = mosquitto_connect_async(
        m_mosq, m_config.host.toUtf8().constData(), m_config.port, m_config.keepAliveSeconds);
    // The socket can be asked for only after the connect call has succeeded.
    const int fd = rc == MOSQ_ERR_SUCCESS ? mosquitto_socket(m_mosq) : -1;
    if (fd < 0) {
        fail(rc == MOSQ_ERR_SUCCESS ? QStringLiteral("no socket") : errorText(rc));
        return;
    }
    m_readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &MqttClient::onReadable);
    m_writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &MqttClient::onWritable);
    // The time-out has a floor of 100 ms, so a connectTimeoutMs of 0 still allows 100 ms.
    m_connectTimer.start(qMax(100, m_config.connectTimeoutMs));
    updateWriteNotifier();
}

void MqttClient::teardown()
{
    // Resets the connection state only; m_wanted, m_failedAttempts and the retry timer are kept,
    // so a scheduled retry survives.
    m_connectTimer.stop();
    m_miscTimer.stop();
    // The notifiers go before the socket they watch.
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    if (m_mosq) {
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
    }
    m_connected = false;
    m_failurePending = false;
    m_failureReason.clear();
}

void MqttClient::fail(const QString &reason)
{
    // A non-zero depth means a libmosquitto call is on the stack and m_mosq must stay alive; only
    // the first reason is kept.
    if (m_depth > 0) {
        // Inside libmosquitto: the client is torn down once it returns.
        if (!m_failurePending) {
            m_failurePending = true;
            m_failureReason = reason;
        }
        return;
    }
    const bool wasConnected = m_connected;
    teardown();
    // After close() the client is still torn down, but there is no retry and no listener call.
    if (!m_wanted)
        return; // closed by the owner: nothing to report
    ++m_failedAttempts;
    {
        // Capping the shift at 16 keeps the left shift in range. With 200 ms first and 5000 ms
        // max, failures 1 to 6 wait 200, 400, 800, 1600, 3200 and 5000 ms, since 6400 is cut to
        // the max.
        const int shift = qMin(m_failedAttempts - 1, 16);
        const qint64 pause = qint64(qMax(1, m_config.firstRetryMs)) << shift;
        m_retryTimer.start(int(qMin<qint64>(pause, qMax(1, m_config.maxRetryMs))));
    }
    qCDebug(lcMqtt).noquote() << m_config.endpoint() << (wasConnected ? "lost:" : "failed:")
                              << reason;
    // The listener hears of it last, when the client is torn down and the retry is already
    // scheduled.
    m_listener->onMqttDisconnected(reason, wasConnected);
}

void MqttClient::settle()
{
    // A pending failure is handled only at depth zero; fail() then tears down, so nothing below
    // applies.
    if (m_depth == 0 && m_failurePending) {
        const QString reason = m_failureReason;
        m_failurePending = false;
        fail(reason);
        return;
    }
    if (m_depth > 0 || !m_mosq)
        return;
    // What callbacks queued goes out now: the socket is nearly always
    // writable, and a trip through the event loop costs more than the write.
    if (mosquitto_want_write(m_mosq)) {
        ++m_depth;
        const int rc = mosquitto_loop_write(m_mosq, 1);
        if (rc != MOSQ_ERR_SUCCESS)
            fail(errorText(rc));
        --m_depth;
        if (m_failurePending) {
            settle();
            return;
        }
    }
    updateWriteNotifier();
}

void MqttClient::updateWriteNotifier()
{
    // The notifier is enabled only while libmosquitto has bytes to send; otherwise it would fire
    // again and again on a socket that is nearly always writable.
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(m_mosq && mosquitto_want_write(m_mosq));
}

void MqttClient::onReadable()
{
    if (!m_mosq)
        return;
    if (!m_connected) {
        // An end of the connection that libmosquitto does not see while it
        // is still in its TLS handshake.
        char probe;
        // A peek of 0 bytes is an orderly close; EAGAIN, EWOULDBLOCK or EINTR only mean that
        // nothing has arrived yet.
        const ssize_t peeked = ::recv(mosquitto_socket(m_mosq), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        if (peeked == 0) {
            fail(QStringLiteral("closed by the broker"));
            return;
        }
        if (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            fail(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
    }

    ++m_depth;
    // At most MaxBurst packets are read per notification, so the event loop gets its turn; the
    // loop stops earlier on an error, a pending failure or an empty socket.
    for (int i = 0; i < MaxBurst; ++i) {
        // libmosquitto reads one packet per call and says "nothing more" by
        // returning success with errno EAGAIN.
        errno = 0;
        const int rc = mosquitto_loop_read(m_mosq, 1);
        if (rc != MOSQ_ERR_SUCCESS) {
            fail(errorText(rc));
            break;
        }
        if (m_failurePending || errno == EAGAIN || errno == EWOULDBLOCK)
            break;
    }
    // The depth is still raised here, so publishes made by the listener are queued and then
    // flushed by settle().
    if (!m_failurePending)
        m_listener->onMqttReadDone();
    --m_depth;
    settle();
}

void MqttClient::onWritable()
{
    if (!m_mosq)
        return;
    ++m_depth;
    const int rc = mosquitto_loop_write(m_mosq, 1);
    if (rc != MOSQ_ERR_SUCCESS)
        fail(errorText(rc));
    --m_depth;
    settle();
    // During a TLS handshake libmosquitto holds CONNECT back although the
    // socket is writable: look again shortly instead of spinning on it.
    if (m_writeNotifier && !m_connected && m_writeNotifier->isEnabled()) {
        m_writeNotifier->setEnabled(false);
        QTimer::singleShot(10, this, [this] { updateWriteNotifier(); });
    }
}

void MqttClient::onMisc()
{
    if (!m_mosq)
        return;
    ++m_depth;
    const int rc = mosquitto_loop_misc(m_mosq);
    if (rc != MOSQ_ERR_SUCCESS)
        fail(rc == MOSQ_ERR_NO_CONN ? QStringLiteral("no answer from the broker") : errorText(rc));
    --m_depth;
    settle();
}

int MqttClient::publish(const QByteArray &topic, const QByteArray &payload, int qos, bool retain)
{
    if (!m_connected || !m_mosq)
        return -1;
    int mid = -1;
    ++m_depth;
    const int rc = mosquitto_publish(
        m_mosq, &mid, topic.constData(), payload.size(), payload.constData(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        // These codes concern only this message (bad topic, too large, bad UTF-8), so it is logged
        // and the connection stays; any other code counts as a lost connection.
        if (rc == MOSQ_ERR_INVAL || rc == MOSQ_ERR_PAYLOAD_SIZE || rc == MOSQ_ERR_MALFORMED_UTF8)
            qCWarning(lcMqtt).noquote() << "publish to" << topic << "refused:" << errorText(rc);
        else
            fail(errorText(rc));
        mid = -1;
    }
    --m_depth;
    settle();
    return mid;
}

int MqttClient::subscribe(const QVector<QByteArray> &topics, int qos)
{
    if (!m_connected || !m_mosq || topics.isEmpty())
        return -1;
    QVector<char *> list;
    list.reserve(topics.size());
    for (const QByteArray &t : topics)
        list.append(const_cast<char *>(t.constData()));
    int mid = -1;
    ++m_depth;
    const int rc
        = mosquitto_subscribe_multiple(m_mosq, &mid, list.size(), list.data(), qos, 0, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        fail(errorText(rc));
        mid = -1;
    }
    --m_depth;
    settle();
    return mid;
}

bool MqttClient::runUntil(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (!m_mosq || deadline.hasExpired())
            return false;
        pollfd p = {};
        p.fd = mosquitto_socket(m_mosq);
        p.events = short(POLLIN | (mosquitto_want_write(m_mosq) ? POLLOUT : 0));
        // Each poll waits at most 100 ms, so done() and the deadline are checked at least that
        // often; EINTR only starts another round.
        const int n = ::poll(&p, 1, int(qBound<qint64>(0, deadline.remainingTime(), 100)));
        if (n < 0 && errno != EINTR)
            return false;
        // Errors and hang-ups go through onReadable so that the read reports the failure.
        if (p.revents & (POLLIN | POLLERR | POLLHUP))
            onReadable();
        // onReadable may have torn the client down, so m_mosq is checked again.
        if (m_mosq && (p.revents & POLLOUT))
            onWritable();
    }
    return true;
}

QString MqttClient::errorText(int rc)
{
    // MOSQ_ERR_ERRNO means the reason is in errno, not in libmosquitto's table.
    if (rc == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QString::fromUtf8(mosquitto_strerror(rc));
}
