/*
 * Drives one SMTP dialogue as a state machine over a QSslSocket. sendMessage() connects;
 * onReadyRead() gathers the server's lines into complete replies; handleReply() checks each code
 * against m_state, sends the next command and moves on. The path runs greeting and EHLO, then
 * either AUTH at once on a socket already encrypted, or STARTTLS and a second EHLO first; after
 * that come user, password, MAIL FROM, RCPT TO, DATA and the message. Socket errors, disconnects,
 * certificate errors and the timer all lead to fail(), and fail() and finish() share m_done, so
 * finished is emitted at most once.
 */
#include "alarms/smtp.h"

#include "alarms/alarmmail.h"
#include "alarms/alarmslog_p.h"

#include <QDateTime>
#include <QFile>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

Smtp::Smtp(const QString &user, const QString &password, const QString &host, int port,
    int timeoutMs, QObject *parent)
    : QObject(parent)
    , m_user(user)
    , m_password(password)
    , m_host(host)
    , m_port(port)
    , m_timeoutMs(timeoutMs)
    , m_socket(new QSslSocket(this))
    , m_timer(new QTimer(this))
{
    // The timer guards each wait for the server; send() and the STARTTLS handshake restart it.
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &Smtp::onTimeout);
    connect(m_socket, &QSslSocket::connected, this, &Smtp::onConnected);
    connect(m_socket, &QSslSocket::encrypted, this, &Smtp::onEncrypted);
    connect(m_socket, &QSslSocket::readyRead, this, &Smtp::onReadyRead);
    connect(m_socket, &QSslSocket::disconnected, this, &Smtp::onDisconnected);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &Smtp::onError);
    // No certificate error is ignored here: any one ends the dialogue before a command is sent
    // over that connection.
    connect(m_socket, qOverload<const QList<QSslError> &>(&QSslSocket::sslErrors), this,
        [this](const QList<QSslError> &errors) {
            QStringList texts;
            for (const QSslError &e : errors)
                texts << e.errorString();
            fail(tr("The mail server's certificate is not trusted: %1")
                     .arg(texts.join(QLatin1String("; "))));
        });
}

Smtp::~Smtp() = default;

void Smtp::setCaCertificates(const QList<QSslCertificate> &certificates)
{
    // Only kept here; the CAs enter the socket's configuration in sendMessage().
    m_customCas = true;
    m_cas = certificates;
}

bool Smtp::setCaFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = tr("Cannot read the CA file %1: %2").arg(path, file.errorString());
        return false;
    }
    const QList<QSslCertificate> cas = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    // A file with no PEM certificate at all is refused, and earlier CAs stay as they were.
    if (cas.isEmpty()) {
        if (error)
            *error = tr("The CA file %1 holds no PEM certificate").arg(path);
        return false;
    }
    setCaCertificates(cas);
    return true;
}

bool Smtp::implicitTls() const
{
    // Auto turns into implicit TLS only on port 465; Auto on port 587, for example, uses STARTTLS.
    return m_security == SmtpSettings::SecurityImplicit
        || (m_security == SmtpSettings::SecurityAuto && m_port == 465);
}

void Smtp::sendMail(
    const QString &from, const QString &to, const QString &subject, const QString &htmlBody)
{
    sendMessage(from, to,
        AlarmMail::message(from, to, subject, htmlBody, QDateTime::currentDateTime(),
            AlarmMail::newMessageId(from)));
}

void Smtp::sendMessage(const QString &from, const QString &to, const QByteArray &message)
{
    // One message per object: any later call is ignored.
    if (m_state != Idle)
        return;
    m_from = from;
    m_to = to;
    // Converted once here and written unchanged after the 354 reply.
    m_data = AlarmMail::dataText(message);
    m_state = AwaitGreeting;
    // An address that could break the dialogue never reaches the server.
    if (!AlarmMail::isMailAddress(from) || !AlarmMail::isMailAddress(to)) {
        const QString reason
            = tr("Not a mail address: %1").arg(AlarmMail::isMailAddress(from) ? to : from);
        // Queued, so finished never fires inside sendMessage(), before the caller has returned.
        QMetaObject::invokeMethod(
            this, [this, reason] { fail(reason); }, Qt::QueuedConnection);
        return;
    }
    QSslConfiguration conf = m_socket->sslConfiguration();
    if (m_customCas)
        conf.setCaCertificates(m_cas);
    // Peer verification is required in both TLS modes; a failed check arrives through sslErrors.
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    m_socket->setSslConfiguration(conf);
    // This first timer covers connecting and the greeting.
    m_timer->start(m_timeoutMs);
    if (implicitTls())
        m_socket->connectToHostEncrypted(m_host, quint16(m_port));
    else
        m_socket->connectToHost(m_host, quint16(m_port));
}

void Smtp::onConnected()
{
    qCDebug(lcMail) << "Connected " << m_host << m_port;
}

void Smtp::onEncrypted()
{
    qCDebug(lcMail) << "encrypted" << m_socket->sessionProtocol();
    // encrypted also fires after an implicit-TLS handshake; only the STARTTLS path waits in
    // AwaitEncryption, so in the implicit case the greeting drives the dialogue.
    if (m_state == AwaitEncryption) {
        m_state = AwaitSecureHello;
        send("EHLO localhost");
    }
}

void Smtp::onReadyRead()
{
    m_buffer += m_socket->readAll();
    int end;
    // m_done stops the parsing once the dialogue has ended, even with lines left in the buffer; a
    // partial line waits for the next readyRead.
    while (!m_done && (end = m_buffer.indexOf('\n')) >= 0) {
        QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        m_replyLines << QString::fromUtf8(line);
        // "250-..." continues a reply, "250 ..." (or "250") ends it.
        if (line.size() > 3 && line.at(3) == '-')
            continue;
        bool ok = false;
        // The first three characters must be a number; a line such as "xyz" fails the dialogue.
        const int code = line.left(3).toInt(&ok);
        const QStringList lines = m_replyLines;
        // Cleared before handling, so the next reply starts empty whatever handleReply() does.
        m_replyLines.clear();
        qCDebug(lcMail) << "Server response: " << lines;
        if (!ok) {
            fail(tr("SMTP client :Unexpected reply from SMTP server: ")
                + lines.join(QLatin1Char(' ')));
            return;
        }
        handleReply(code, lines);
    }
}

void Smtp::send(const QByteArray &line)
{
    m_socket->write(line + "\r\n");
    m_socket->flush();
    // Each command restarts the time-out, so the limit applies to each answer, not to the whole
    // dialogue.
    m_timer->start(m_timeoutMs);
}

void Smtp::handleReply(int code, const QStringList &lines)
{
    const auto unexpected = [&] {
        fail(tr("SMTP client :Unexpected reply from SMTP server: ") + lines.join(QLatin1Char(' ')));
    };
    switch (m_state) {
    case AwaitGreeting:
        if (code != 220)
            return unexpected();
        m_state = AwaitHello;
        send("EHLO localhost");
        return;
    case AwaitHello: {
        if (code != 250)
            return unexpected();
        // After implicit TLS the first EHLO already runs encrypted, so authentication follows at
        // once.
        if (m_socket->isEncrypted()) {
            m_state = AwaitAuthChallenge;
            send("AUTH LOGIN");
            return;
        }
        bool offered = false;
        // Each EHLO line names one extension after the code and separator; "STARTTLS" must stand
        // alone, case ignored: "250-starttls" matches.
        for (const QString &l : lines)
            offered = offered
                || l.mid(4).trimmed().compare(QLatin1String("STARTTLS"), Qt::CaseInsensitive) == 0;
        if (!offered) {
            // The password never goes over a connection without TLS.
            fail(tr("The mail server %1:%2 offers no STARTTLS; the login is not sent unencrypted")
                     .arg(m_host)
                     .arg(m_port));
            return;
        }
        m_state = AwaitStartTls;
        send("STARTTLS");
        return;
    }
    case AwaitStartTls:
        if (code != 220)
            return unexpected();
        m_state = AwaitEncryption;
        // The handshake gets its own time-out; onEncrypted() carries the dialogue on.
        m_timer->start(m_timeoutMs);
        m_socket->startClientEncryption();
        return;
    // A second EHLO follows STARTTLS, as the server drops what it knew before the TLS layer.
    case AwaitSecureHello:
        if (code != 250)
            return unexpected();
        qCDebug(lcMail) << "Auth";
        m_state = AwaitAuthChallenge;
        send("AUTH LOGIN");
        return;
    case AwaitAuthChallenge:
        if (code != 334)
            return unexpected();
        qCDebug(lcMail) << "Username";
        m_state = AwaitPasswordChallenge;
        // AUTH LOGIN takes the user and then the password, each as one Base64 line after a 334
        // challenge.
        send(m_user.toUtf8().toBase64());
        return;
    case AwaitPasswordChallenge:
        if (code != 334)
            return unexpected();
        qCDebug(lcMail) << "Pass";
        m_state = AwaitAuthResult;
        send(m_password.toUtf8().toBase64());
        return;
    case AwaitAuthResult:
        if (code != 235)
            return unexpected();
        m_state = AwaitSenderOk;
        send("MAIL FROM:<" + m_from.toUtf8() + ">");
        return;
    case AwaitSenderOk:
        if (code != 250)
            return unexpected();
        m_state = AwaitRecipientOk;
        send("RCPT TO:<" + m_to.toUtf8() + ">");
        return;
    case AwaitRecipientOk:
        // 251, forwarding to another address, also counts as accepted.
        if (code != 250 && code != 251)
            return unexpected();
        m_state = AwaitDataGo;
        send("DATA");
        return;
    case AwaitDataGo:
        if (code != 354)
            return unexpected();
        m_state = AwaitQueued;
        // The message goes out raw, then the lone dot ends the data; send() restarts the timer for
        // the 250.
        m_socket->write(m_data);
        send(".");
        return;
    case AwaitQueued:
        if (code != 250)
            return unexpected();
        // Accepted: the answer to QUIT is not waited for.
        m_socket->write("QUIT\r\n");
        m_socket->flush();
        qCDebug(lcMail) << "Message sent";
        // finish() comes before the disconnect, so the disconnected signal finds m_done set and
        // reports no failure.
        finish(true, QString());
        m_socket->disconnectFromHost();
        return;
    // No reply is expected in these states, so any that comes is dropped.
    case Idle:
    case AwaitEncryption:
    case Closed:
        return;
    }
}

void Smtp::onDisconnected()
{
    qCDebug(lcMail) << "disconneted";
    if (!m_done)
        fail(tr("The mail server %1:%2 closed the connection").arg(m_host).arg(m_port));
}

void Smtp::onError()
{
    qCDebug(lcMail) << "error " << m_socket->error();
    // Errors after the end, such as those of the close after QUIT, are not reported.
    if (!m_done)
        fail(tr("Mail server %1:%2: %3").arg(m_host).arg(m_port).arg(m_socket->errorString()));
}

void Smtp::onTimeout()
{
    // Fires in any state still waiting, the TLS handshake included.
    fail(tr("No answer from the mail server %1:%2 within %3 s")
             .arg(m_host)
             .arg(m_port)
             .arg(m_timeoutMs / 1000.0));
}

void Smtp::fail(const QString &reason)
{
    if (m_done)
        return;
    qCDebug(lcMail) << "Failed to send message" << reason;
    emit infoMessage(reason);
    finish(false, reason);
    // abort() drops the connection at once; any disconnected or error signal that follows finds
    // m_done set and does nothing.
    m_socket->abort();
}

void Smtp::finish(bool accepted, const QString &error)
{
    if (m_done)
        return;
    // The first outcome is final; stopping the timer keeps a late time-out from following it.
    m_done = true;
    m_timer->stop();
    m_state = Closed;
    emit finished(accepted, error);
}
