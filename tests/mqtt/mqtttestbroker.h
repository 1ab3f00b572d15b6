#pragma once

// For the MQTT tests: a real mosquitto broker of the test's own on a
// loopback port (optionally with TLS from a CA the test makes, with a
// password file, with an ACL), and a plain libmosquitto client that plays a
// device or a subscriber. Header only; every MQTT test program includes it.

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <mosquitto.h>

#include <pwd.h>
#include <unistd.h>

namespace MqttTest {

// Binds a listener on a port the system chooses just to learn a free number; the listener closes
// when probe goes out of scope, so the port is only known to be free at that moment. Returns -1 if
// binding fails.
inline int freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : -1;
}

// Runs a helper tool in dir and waits up to 60 s; a timeout, a crash or a non-zero exit code
// counts as failure and logs the tool's merged stdout and stderr.
inline bool run(const QString &program, const QStringList &args, const QString &dir = QString())
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning().noquote() << program << args << p.readAll();
        return false;
    }
    return true;
}

// A CA and a server certificate for 127.0.0.1 and localhost, made with the
// openssl tool in dir. The CA is ca.crt; another CA, other-ca.crt, signed
// nothing here.
inline bool makeCertificates(const QString &dir)
{
    const QString openssl = QStringLiteral("openssl");
    QFile ext(QDir(dir).filePath(QStringLiteral("san.cnf")));
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    ext.close();
    // Arguments for a self-signed certificate with an unencrypted key (-nodes), written as
    // name.crt and name.key inside dir, since run() works there.
    const auto req = [&](const QString &name, const QString &cn) {
        return QStringList {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
            "-keyout", name + ".key", "-out", name + ".crt", "-subj", "/CN=" + cn};
    };
    // Two independent self-signed CAs, then a server key and request signed by ca only; && stops
    // at the first failing step, and -CAcreateserial lets openssl create the CA serial file on
    // first use.
    return run(openssl, req("ca", "ZD test CA"), dir)
        && run(openssl, req("other-ca", "ZD other CA"), dir)
        && run(openssl,
            {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
                "-subj", "/CN=127.0.0.1"},
            dir)
        && run(openssl,
            {"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile", "san.cnf"},
            dir);
}

struct BrokerOptions {
    bool tls = false; // certificates of makeCertificates() in the broker's dir
    QString user; // with a password: anonymous clients are refused
    QString password;
    QString acl; // text of an ACL file
    QByteArray extraConfig; // more lines for mosquitto.conf
    bool quiet = false; // errors only in the log (benchmarks)
};

class Broker {
public:
    using Options = BrokerOptions;

    ~Broker() { stop(); }

    // Starts mosquitto in dir (config, log) on port (0: a free one) and waits
    // until it accepts connections.
    bool start(const QString &dir, int port = 0, const Options &options = Options())
    {
        m_dir = dir;
        // A port of 0 or less asks freePort() for one.
        m_port = port > 0 ? port : freePort();
        const QDir d(dir);
        QByteArray conf = "listener " + QByteArray::number(m_port) + " 127.0.0.1\n";
        // Run as root, mosquitto would change to its own user, which cannot
        // read the test's files.
        if (const passwd *pw = ::getpwuid(::getuid()))
            conf += "user " + QByteArray(pw->pw_name) + '\n';
        // persistence false keeps nothing across restarts, so a broker restarted on the same port
        // has lost every retained message.
        conf += "log_dest file " + QFile::encodeName(d.filePath(QStringLiteral("mosquitto.log")))
            + (options.quiet ? "\nlog_type error\n" : "\nlog_type all\n") + "persistence false\n";
        // A subscriber that asks for thousands of retained values gets them all.
        conf += "max_queued_messages 1000000\n";
        // These paths assume makeCertificates() was run on the same dir.
        if (options.tls) {
            conf += "cafile " + QFile::encodeName(d.filePath("ca.crt")) + '\n';
            conf += "certfile " + QFile::encodeName(d.filePath("server.crt")) + '\n';
            conf += "keyfile " + QFile::encodeName(d.filePath("server.key")) + '\n';
        }
        if (!options.user.isEmpty()) {
            const QString pwfile = d.filePath(QStringLiteral("passwords"));
            // The old file is removed so that -c creates it afresh holding only this user; -b
            // takes the password from the command line.
            QFile::remove(pwfile);
            if (!run(QStringLiteral("mosquitto_passwd"),
                    {"-c", "-b", pwfile, options.user, options.password}))
                return false;
            conf += "allow_anonymous false\npassword_file " + QFile::encodeName(pwfile) + '\n';
        } else {
            conf += "allow_anonymous true\n";
        }
        if (!options.acl.isEmpty()) {
            const QString aclFile = d.filePath(QStringLiteral("acl"));
            QFile f(aclFile);
            if (!f.open(QIODevice::WriteOnly))
                return false;
            f.write(options.acl.toUtf8());
            f.close();
            conf += "acl_file " + QFile::encodeName(aclFile) + '\n';
        }
        // Appended raw after every generated line, so it can add settings the options do not
        // cover.
        conf += options.extraConfig;
        // The log of this broker alone.
        QFile::remove(d.filePath(QStringLiteral("mosquitto.log")));
        const QString confFile = d.filePath(QStringLiteral("mosquitto.conf"));
        QFile f(confFile);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(conf);
        f.close();

        // A new QProcess replaces any earlier one; its output is discarded because the broker logs
        // to mosquitto.log.
        m_process.reset(new QProcess);
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->setStandardOutputFile(QProcess::nullDevice());
        m_process->start(QStringLiteral("mosquitto"), {"-c", confFile});
        if (!m_process->waitForStarted(20000))
            return false;
        // Each poll tries a 200 ms connect; the lambda also ends the wait when mosquitto has
        // exited, for example on a bad config, and the state check after it turns that case into
        // false.
        return QTest::qWaitFor(
                   [this] {
                       if (m_process->state() != QProcess::Running)
                           return true;
                       QTcpSocket s;
                       s.connectToHost(QHostAddress::LocalHost, quint16(m_port));
                       return s.waitForConnected(200);
                   },
                   20000)
            && m_process->state() == QProcess::Running;
    }

    void stop()
    {
        if (!m_process || m_process->state() == QProcess::NotRunning)
            return;
        // Asks mosquitto to end first and kills it only if it has not exited within 15 s; does
        // nothing when no broker runs.
        m_process->terminate();
        if (!m_process->waitForFinished(15000)) {
            m_process->kill();
            m_process->waitForFinished(15000);
        }
    }

    // Gone without a word, as a broker on a host that lost power.
    void kill()
    {
        if (!m_process || m_process->state() == QProcess::NotRunning)
            return;
        // Unlike stop(), gives the broker no chance to end by itself, so its clients see their
        // connections simply drop.
        m_process->kill();
        m_process->waitForFinished(15000);
    }

    int port() const { return m_port; }
    // 0 when the broker was never started.
    qint64 processId() const { return m_process ? m_process->processId() : 0; }
    QString caFile() const { return QDir(m_dir).filePath(QStringLiteral("ca.crt")); }
    QByteArray log() const
    {
        QFile f(QDir(m_dir).filePath(QStringLiteral("mosquitto.log")));
        // An empty array when the log file does not exist yet.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QString m_dir;
    int m_port = -1;
    std::unique_ptr<QProcess> m_process;
};

struct Message {
    QByteArray topic;
    QByteArray payload;
    int qos = 0;
    bool retain = false;
};

// A client in libmosquitto's own thread; what it receives is kept in order.
class Peer {
public:
    // The id becomes the MQTT client id, so peers connected at the same time need different ids.
    explicit Peer(const QString &id)
        : m_id(id.toUtf8())
    {
        mosquitto_lib_init();
    }
    ~Peer() { disconnect(); }

    bool connect(int port, const QString &user = QString(), const QString &password = QString(),
        const QString &caFile = QString())
    {
        // A second connect() drops the earlier client first.
        disconnect();
        // Clean session is on; this Peer is passed as user data so the static callbacks can reach
        // it.
        m_mosq = mosquitto_new(m_id.constData(), true, this);
        if (!m_mosq)
            return false;
        mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        // 0 removes the client's limit on messages in flight, so floods from send() are not held
        // back.
        mosquitto_max_inflight_messages_set(m_mosq, 0);
        // All callbacks run on the loop thread started below, which is why m_connected is atomic
        // and the other shared members are guarded by m_mutex.
        mosquitto_connect_callback_set(m_mosq, [](mosquitto *, void *obj, int rc) {
            static_cast<Peer *>(obj)->m_connected = rc == 0;
        });
        mosquitto_message_callback_set(
            m_mosq, [](mosquitto *, void *obj, const mosquitto_message *m) {
                auto *self = static_cast<Peer *>(obj);
                QMutexLocker lock(&self->m_mutex);
                // Topic and payload are copied, since the library owns the message only while the
                // callback runs.
                self->m_messages.append(Message {QByteArray(m->topic),
                    QByteArray(static_cast<const char *>(m->payload), m->payloadlen), m->qos,
                    m->retain});
            });
        // Publish and subscribe acknowledgements share one set, as both carry ids from this
        // client's one message counter.
        mosquitto_publish_callback_set(m_mosq, [](mosquitto *, void *obj, int mid) {
            auto *self = static_cast<Peer *>(obj);
            QMutexLocker lock(&self->m_mutex);
            self->m_acked.insert(mid);
        });
        mosquitto_subscribe_callback_set(
            m_mosq, [](mosquitto *, void *obj, int mid, int, const int *) {
                auto *self = static_cast<Peer *>(obj);
                QMutexLocker lock(&self->m_mutex);
                self->m_acked.insert(mid);
            });
        if (!user.isEmpty())
            mosquitto_username_pw_set(
                m_mosq, user.toUtf8().constData(), password.toUtf8().constData());
        // With a CA file the client uses TLS and checks the broker's certificate against it; no
        // client certificate is sent.
        if (!caFile.isEmpty()
            && mosquitto_tls_set(m_mosq, QFile::encodeName(caFile).constData(), nullptr, nullptr,
                   nullptr, nullptr)
                != MOSQ_ERR_SUCCESS)
            return false;
        // Keep-alive is 30 s; the loop thread then handles the network while the test waits for a
        // CONNACK with return code 0, and a refused connect leaves m_connected false so connect()
        // returns false after 20 s.
        if (mosquitto_connect(m_mosq, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS
            || mosquitto_loop_start(m_mosq) != MOSQ_ERR_SUCCESS)
            return false;
        return QTest::qWaitFor([this] { return m_connected.load(); }, 20000);
    }

    void disconnect()
    {
        if (!m_mosq)
            return;
        // The loop thread is stopped before destroy, because it calls back into this Peer.
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, false);
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
        m_connected = false;
    }

    // Without waiting for anything: for floods.
    bool send(const QByteArray &topic, const QByteArray &payload, int qos)
    {
        // No message id is asked for, so nothing can wait for an acknowledgement; the result only
        // says whether libmosquitto took the message.
        return mosquitto_publish(m_mosq, nullptr, topic.constData(), payload.size(),
                   payload.constData(), qos, false)
            == MOSQ_ERR_SUCCESS;
    }

    // Waits for the broker's acknowledgement (QoS 1).
    bool publish(
        const QByteArray &topic, const QByteArray &payload, bool retain = false, int qos = 1)
    {
        int mid = -1;
        if (mosquitto_publish(
                m_mosq, &mid, topic.constData(), payload.size(), payload.constData(), qos, retain)
            != MOSQ_ERR_SUCCESS)
            return false;
        // QoS 0 gets no acknowledgement from the broker, so it returns at once.
        return qos == 0 || waitAck(mid);
    }

    bool subscribe(const QByteArray &pattern, int qos = 1)
    {
        int mid = -1;
        // Waits for the SUBACK, after which retained messages for the pattern may arrive.
        return mosquitto_subscribe(m_mosq, &mid, pattern.constData(), qos) == MOSQ_ERR_SUCCESS
            && waitAck(mid);
    }

    QList<Message> messages() const
    {
        QMutexLocker lock(&m_mutex);
        // A copy taken under the lock, so later arrivals do not change it.
        return m_messages;
    }
    // Messages on one topic, in order.
    QList<Message> messages(const QByteArray &topic) const
    {
        QList<Message> list;
        for (const Message &m : messages()) {
            if (m.topic == topic)
                list.append(m);
        }
        return list;
    }
    QByteArray lastPayload(const QByteArray &topic) const
    {
        const QList<Message> list = messages(topic);
        // An empty array both when the topic received nothing and when its last payload was empty.
        return list.isEmpty() ? QByteArray() : list.last().payload;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        // Only messages are cleared; acknowledged ids stay.
        m_messages.clear();
    }
    bool isConnected() const { return m_connected.load(); }

private:
    bool waitAck(int mid)
    {
        // True once the callbacks have recorded mid, false after 20 s.
        return QTest::qWaitFor(
            [this, mid] {
                QMutexLocker lock(&m_mutex);
                return m_acked.contains(mid);
            },
            20000);
    }

    QByteArray m_id;
    mosquitto *m_mosq = nullptr;
    std::atomic<bool> m_connected {false};
    mutable QMutex m_mutex;
    QList<Message> m_messages;
    // Only grows: the callbacks add ids and nothing removes them.
    QSet<int> m_acked;
};

} // namespace MqttTest
