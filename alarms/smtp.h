#pragma once

// A small SMTP client that delivers one message: TLS from the first byte
// (port 465 by default) or STARTTLS, the server's certificate checked
// against the system's CAs or the given ones, AUTH LOGIN, one recipient.
//
// One object per message, used in the thread it lives in; it never blocks.
// It ends with exactly one finished(): accepted, or why not. A server that
// stops answering ends the dialogue after the time-out.

#include "alarms/alarmtypes.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>

class QSslSocket;
class QTimer;

class Smtp : public QObject {
    Q_OBJECT
public:
    enum State {
        Idle,
        AwaitGreeting,
        AwaitHello,
        AwaitStartTls,
        AwaitEncryption,
        AwaitSecureHello,
        AwaitAuthChallenge,
        AwaitPasswordChallenge,
        AwaitAuthResult,
        AwaitSenderOk,
        AwaitRecipientOk,
        AwaitDataGo,
        AwaitQueued,
        Closed,
    };
    Q_ENUM(State)

    Smtp(const QString &user, const QString &password, const QString &host, int port,
        int timeoutMs = 30000, QObject *parent = nullptr);
    ~Smtp() override;

    void setSecurity(SmtpSettings::Security security) { m_security = security; }
    // The CAs the server's certificate must chain to, instead of the system's.
    void setCaCertificates(const QList<QSslCertificate> &certificates);
    // Reads the CAs from a PEM file; false (and nothing changed) when it has none.
    bool setCaFile(const QString &path, QString *error = nullptr);

    // Builds the message (see AlarmMail::message) and starts the dialogue.
    void sendMail(
        const QString &from, const QString &to, const QString &subject, const QString &htmlBody);
    // Starts the dialogue for a message already built.
    void sendMessage(const QString &from, const QString &to, const QByteArray &message);

    State state() const { return m_state; }
    // Whether TLS is used from the first byte, by the security mode and port.
    bool implicitTls() const;

signals:
    void finished(bool accepted, const QString &error);
    // A line for the console: why the dialogue ended, if it failed.
    void infoMessage(const QString &text);

private:
    void onConnected();
    void onEncrypted();
    void onReadyRead();
    void onDisconnected();
    void onError();
    void onTimeout();
    void handleReply(int code, const QStringList &lines);
    void send(const QByteArray &line);
    void fail(const QString &reason);
    void finish(bool accepted, const QString &error);

    QString m_user;
    QString m_password;
    QString m_host;
    int m_port;
    int m_timeoutMs;
    SmtpSettings::Security m_security = SmtpSettings::SecurityAuto;
    bool m_customCas = false;
    QList<QSslCertificate> m_cas;

    QSslSocket *m_socket;
    QTimer *m_timer;
    State m_state = Idle;
    QString m_from;
    QString m_to;
    QByteArray m_data;
    QByteArray m_buffer;
    QStringList m_replyLines;
    bool m_done = false;
};
