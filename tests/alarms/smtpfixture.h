/*
 * Provides helpers for the mail tests. TestCa runs openssl three times to make a CA and a server
 * certificate in its own temporary folder. SmtpServer runs a Python script with those files and
 * learns its port and the received mails from the lines the script prints. The certificate files
 * live only as long as the TestCa, so it must exist when a SmtpServer is built from it. A server
 * counts as ready only after its READY line; isRunning tells whether that arrived during the
 * constructor's wait.
 */
#pragma once

// A real SMTP server for the mail tests: Debian's aiosmtpd (run with
// /usr/bin/python3) with AUTH LOGIN, TLS from the first byte or STARTTLS,
// and a certificate signed by a CA that the test makes with openssl in its
// temporary directory.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace zdtest {

struct ReceivedMail {
    QString from;
    QString to;
    QByteArray content;
};

// A CA and a server certificate for 127.0.0.1, localhost and `extraIp`.
class TestCa {
public:
    explicit TestCa(const QString &name = QStringLiteral("ca"),
        const QString &extraIp = QStringLiteral("127.0.0.1"))
    {
        const QString ext = m_dir.filePath(QStringLiteral("server.ext"));
        QFile f(ext);
        if (f.open(QIODevice::WriteOnly)) {
            f.write(QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1,IP:%1\n"
                                   "basicConstraints=CA:FALSE\n"
                                   "keyUsage=digitalSignature,keyEncipherment\n"
                                   "extendedKeyUsage=serverAuth\n")
                        .arg(extraIp)
                        .toLatin1());
            f.close();
        }
        const QString ec = QStringLiteral("ec");
        const QString curve = QStringLiteral("ec_paramgen_curve:prime256v1");
        // The steps run in order, and && stops at the first one that fails, leaving m_ok false and
        // that step's stderr in m_error. The first step makes a self-signed CA. The second makes a
        // server key and a request for localhost. The third signs that request with the CA, using
        // the extension file written above.
        m_ok = run({"req", "-x509", "-newkey", ec, "-pkeyopt", curve, "-nodes", "-keyout",
                   path("ca.key"), "-out", caFile(), "-days", "2", "-subj",
                   QStringLiteral("/CN=ZD test %1").arg(name), "-addext",
                   "basicConstraints=critical,CA:TRUE", "-addext",
                   "keyUsage=critical,keyCertSign,cRLSign"})
            && run({"req", "-newkey", ec, "-pkeyopt", curve, "-nodes", "-keyout", keyFile(), "-out",
                path("server.csr"), "-subj", "/CN=localhost"})
            && run({"x509", "-req", "-in", path("server.csr"), "-CA", caFile(), "-CAkey",
                path("ca.key"), "-CAcreateserial", "-out", certFile(), "-days", "2", "-extfile",
                ext});
    }

    bool isValid() const { return m_ok; }
    QString error() const { return m_error; }
    QString caFile() const { return path("ca.pem"); }
    QString certFile() const { return path("server.pem"); }
    QString keyFile() const { return path("server.key"); }

private:
    QString path(const char *name) const { return m_dir.filePath(QLatin1String(name)); }
    bool run(const QStringList &args)
    {
        QProcess p;
        p.start(QStringLiteral("openssl"), args);
        // A process that fails to start, or runs longer than 60 seconds, also counts as failure.
        // The exit code is only read once the process has finished.
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            m_error = QString::fromLocal8Bit(p.readAllStandardError());
            return false;
        }
        return true;
    }

    QTemporaryDir m_dir;
    bool m_ok = false;
    QString m_error;
};

class SmtpServer {
public:
    enum Mode { Implicit, StartTls };

    SmtpServer(const TestCa &ca, Mode mode, const QString &user, const QString &password,
        const QString &host = QStringLiteral("127.0.0.1"), int port = 0, bool refuseData = false)
    {
        // The script path is fixed at build time from ZD_SOURCE_DIR.
        QStringList args {QStringLiteral(ZD_SOURCE_DIR "/tests/alarms/smtps_server.py"),
            QStringLiteral("--host"), host, QStringLiteral("--port"), QString::number(port),
            QStringLiteral("--cert"), ca.certFile(), QStringLiteral("--key"), ca.keyFile(),
            QStringLiteral("--mode"),
            mode == Implicit ? QStringLiteral("implicit") : QStringLiteral("starttls"),
            QStringLiteral("--user"), user, QStringLiteral("--password"), password};
        if (refuseData)
            args << QStringLiteral("--refuse-data");
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        // The connection is made before start so that the READY line cannot be missed.
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { read(); });
        m_process.start(QStringLiteral("/usr/bin/python3"), args);
        // qWaitFor runs the event loop, which is what delivers output to read(). The wait stops
        // once the port is known or the script has exited. Its result is dropped because isRunning
        // reports the same thing.
        static_cast<void>(QTest::qWaitFor(
            [this] { return m_port > 0 || m_process.state() == QProcess::NotRunning; }, 30000));
    }

    ~SmtpServer()
    {
        // Stdin is closed first. The process is killed only if it has not ended within 5 seconds.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool isRunning() const { return m_port > 0; }
    int port() const { return m_port; }
    // readAllStandardError consumes the text, so a second call returns only what arrived after the
    // first.
    QString errors() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }
    const QList<ReceivedMail> &mails() const { return m_mails; }
    // count is the total number of mails received since start, not the number since the last call.
    bool waitForMails(int count, int timeoutMs = 30000)
    {
        return QTest::qWaitFor([&] { return m_mails.size() >= count; }, timeoutMs);
    }

private:
    void read()
    {
        // Output arrives in arbitrary chunks, so m_buffer keeps an unfinished line until its
        // newline comes.
        m_buffer += m_process.readAllStandardOutput();
        int end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            // Fields are split on single spaces. A MESSAGE line is taken only with exactly four
            // fields: sender, recipient and base64 content. Any other line is ignored.
            const QList<QByteArray> parts = line.split(' ');
            // If the field after READY is not a number, the port stays 0 and isRunning stays
            // false.
            if (parts.value(0) == "READY") {
                m_port = parts.value(1).toInt();
            } else if (parts.value(0) == "MESSAGE" && parts.size() == 4) {
                m_mails.append({QString::fromUtf8(parts.at(1)), QString::fromUtf8(parts.at(2)),
                    QByteArray::fromBase64(parts.at(3))});
            }
        }
    }

    QProcess m_process;
    QByteArray m_buffer;
    int m_port = 0;
    QList<ReceivedMail> m_mails;
};

} // namespace zdtest
