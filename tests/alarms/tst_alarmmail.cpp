// The alarm e-mail: the message as it leaves (headers, encoding, line ends,
// dot-stuffing, escaping), and its delivery to a real SMTP server over TLS
// with AUTH LOGIN, the failures that end a dialogue, and the mail queue's
// retries.

#include "core/console/console.h"
#include "smtpfixture.h"

#include "alarms/alarmmail.h"
#include "alarms/alarmproject.h"
#include "alarms/emailhandler.h"
#include "alarms/smtp.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

using zdtest::SmtpServer;
using zdtest::TestCa;

namespace {

// Used as the sender, the SMTP login and the test server's account; the Message-ID check in
// headers() expects its domain after the "@".
const QString kUser = QStringLiteral("scada@plant.example");
const QString kPassword = QStringLiteral("s3cret pw");

// The body of a received message, quoted-printable undone.
QByteArray decodedBody(const QByteArray &content)
{
    // The headers end at the first empty line, so the body starts four bytes after the CRLF CRLF.
    const int split = content.indexOf("\r\n\r\n");
    QByteArray body = content.mid(split + 4);
    // Soft line breaks are joined first, so an escape such as "=C5" that was wrapped across two
    // lines is whole again before decoding.
    body.replace("=\r\n", "");
    QByteArray out;
    for (int i = 0; i < body.size(); ++i) {
        // Each "=XY" becomes one byte, e.g. "=C5=9E" gives 0xC5 0x9E, the UTF-8 "Ş". An '=' among
        // the last two bytes has no full hex pair and is copied as it is.
        if (body.at(i) == '=' && i + 2 < body.size()) {
            out += char(QByteArray::fromHex(body.mid(i + 1, 2)).at(0));
            i += 2;
        } else {
            out += body.at(i);
        }
    }
    return out;
}

// Looks only in the header block and returns the value of the first line that starts exactly with
// "Name: ". The split at '\n' leaves a trailing '\r', which trimmed() removes. Returns empty if
// there is no such header.
QByteArray header(const QByteArray &content, const QByteArray &name)
{
    const int split = content.indexOf("\r\n\r\n");
    for (const QByteArray &line : content.left(split).split('\n')) {
        if (line.startsWith(name + ": "))
            return line.mid(name.size() + 2).trimmed();
    }
    return QByteArray();
}

// One alarm (12) on tag 7 on channel 3. Its name and description hold <, >, & and quotes, so
// htmlBody must escape them.
AlarmProject project()
{
    pAlarmItem_t a;
    a.alarm_id = 12;
    a.alarm_name = QStringLiteral("Tank <B> level");
    a.alarm_desc = QStringLiteral("Level > 80% & rising \"fast\"");
    a.alarm_class = QStringLiteral("Pumps");
    a.tag_id = 7;
    a.comp_type = CompareGreater;
    a.limitVal = 80;
    pEtiketDef_t t;
    t.tag_id = 7;
    t.tagname = QStringLiteral("LT-101");
    t.kanal_id = 3;
    pKanalDef_t k;
    k.kanal_id = 3;
    k.kanal_name = QStringLiteral("Plant");
    k.station = QStringLiteral("North");
    AlarmProject p;
    p.setAlarms({a});
    p.setTags({t});
    p.setChannels({k});
    return p;
}

// A triggered activation with value 85 over the limit of 80. Its trigger, log and activation times
// are all `at`.
ActiveAlarm active(int alarmId, qint64 at)
{
    ActiveAlarm a;
    a.log.alarmId = alarmId;
    a.log.dataVal = 85;
    a.log.actType = AlarmTriggered;
    a.log.trigertime = at;
    a.log.logtime = at;
    a.activatedAt = at;
    return a;
}

// done is set only by Smtp::finished, so it stays false if the wait runs out.
struct Outcome {
    bool done = false;
    bool accepted = false;
    QString error;
};

// Sends once and waits up to timeoutMs for finished. The wait's result is dropped because callers
// check o.done themselves.
Outcome deliver(Smtp &smtp, const QString &to, const QByteArray &message, int timeoutMs = 30000)
{
    Outcome o;
    QObject::connect(&smtp, &Smtp::finished, [&o](bool accepted, const QString &error) {
        o.done = true;
        o.accepted = accepted;
        o.error = error;
    });
    smtp.sendMessage(kUser, to, message);
    static_cast<void>(QTest::qWaitFor([&o] { return o.done; }, timeoutMs));
    return o;
}

} // namespace

class tst_AlarmMail : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void dataText_data();
    void dataText();
    void quotedPrintable();
    void headers();
    void htmlBodyEscapesAndPlaceholders();
    void delivers_data();
    void delivers();
    void failuresEndTheDialogue_data();
    void failuresEndTheDialogue();
    void silentServerTimesOut();
    void queueRetriesAndGoesOn();

private:
    // Signs the test server's certificate; a client given its CA file trusts the server.
    std::unique_ptr<TestCa> m_ca;
    // Given to the client where the server's certificate must fail verification.
    std::unique_ptr<TestCa> m_otherCa;
};

void tst_AlarmMail::initTestCase()
{
    AlarmTypes::registerMetaTypes();
    m_ca = std::make_unique<TestCa>(QStringLiteral("mail"), QStringLiteral("127.0.0.7"));
    QVERIFY2(m_ca->isValid(), qPrintable(m_ca->error()));
    m_otherCa = std::make_unique<TestCa>(QStringLiteral("other"));
    QVERIFY2(m_otherCa->isValid(), qPrintable(m_otherCa->error()));
}

void tst_AlarmMail::dataText_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("sent");
    // Any line end (LF, CR or CRLF) becomes a single CRLF, and a final CRLF is always added.
    QTest::newRow("lf becomes crlf") << QByteArray("a\nb") << QByteArray("a\r\nb\r\n");
    QTest::newRow("crlf stays one") << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb\r\n");
    QTest::newRow("lone cr") << QByteArray("a\rb") << QByteArray("a\r\nb\r\n");
    // A line starting with a dot gets one more dot, so a lone "." can never end the DATA phase
    // early.
    QTest::newRow("single dot") << QByteArray("a\r\n.\r\nb") << QByteArray("a\r\n..\r\nb\r\n");
    QTest::newRow("dot first") << QByteArray(".hidden\n..two")
                               << QByteArray("..hidden\r\n...two\r\n");
    // Dots elsewhere than at a line start are left as they are.
    QTest::newRow("dot inside") << QByteArray("a.b\n x.") << QByteArray("a.b\r\n x.\r\n");
}

void tst_AlarmMail::dataText()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, sent);
    QCOMPARE(AlarmMail::dataText(message), sent);
}

void tst_AlarmMail::quotedPrintable()
{
    // The input has non-ASCII letters, an '=', a space right before a line end, a 100-character
    // run that forces soft breaks, and a last line that is a single dot.
    const QByteArray qp = AlarmMail::quotedPrintable(
        QStringLiteral("Şu an = 5 °C \n").toUtf8() + QByteArray(100, 'x') + "\r\n.");
    // Splitting at '\n' leaves the CR on each line, so the 76-character limit shows up as 77.
    for (const QByteArray &line : qp.split('\n'))
        QVERIFY2(line.size() <= 77, line.constData()); // 76 and the CR
    // Worked: "Ş" becomes "=C5=9E", "=" becomes "=3D", "°" becomes "=C2=B0", and the space before
    // the line end becomes "=20".
    QVERIFY(qp.startsWith("=C5=9Eu an =3D 5 =C2=B0C=20\r\n"));
    // The lone dot is not stuffed here; that is left to dataText.
    QVERIFY(qp.endsWith("\r\n."));
    QVERIFY(!qp.contains('\xc5'));
}

void tst_AlarmMail::headers()
{
    // Checks the RFC 5322 date form: English day and month names and the offset as +0100.
    const QDateTime date(QDate(2024, 3, 5), QTime(14, 3, 9), Qt::OffsetFromUTC, 3600);
    const QByteArray m = AlarmMail::message(kUser, QStringLiteral("op@plant.example"),
        QStringLiteral("Alarm Uyarısı!"), QStringLiteral("<p>x</p>"), date,
        AlarmMail::newMessageId(kUser));
    QCOMPARE(header(m, "Date"), QByteArray("Tue, 05 Mar 2024 14:03:09 +0100"));
    QVERIFY(QRegularExpression(QStringLiteral("^<[0-9a-f-]+@plant\\.example>$"))
                .match(QString::fromLatin1(header(m, "Message-ID")))
                .hasMatch());
    // A non-ASCII subject goes out as one Base64 UTF-8 encoded word.
    QCOMPARE(header(m, "Subject"),
        QByteArray("=?UTF-8?B?") + QStringLiteral("Alarm Uyarısı!").toUtf8().toBase64() + "?=");
    QCOMPARE(header(m, "Content-Type"), QByteArray("text/html; charset=\"UTF-8\""));
    QCOMPARE(header(m, "Content-Transfer-Encoding"), QByteArray("quoted-printable"));
    QCOMPARE(header(m, "MIME-Version"), QByteArray("1.0"));
    // An ASCII subject stays as it is; line breaks never open a header.
    QCOMPARE(AlarmMail::encodedHeaderText(QStringLiteral("a\r\nBcc: x")), QByteArray("a  Bcc: x"));
}

void tst_AlarmMail::htmlBodyEscapesAndPlaceholders()
{
    // Built in local time, and the body is expected to show it as 10:00:00, so the body formats
    // times in local time.
    const qint64 t = QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0)).toMSecsSinceEpoch();
    // Alarm 12 is defined and 99 is not. The third argument, five minutes later, is what appears
    // as 10:05:00.
    const QString body = AlarmMail::htmlBody(
        {active(12, t), active(99, t)}, project(), QDateTime::fromMSecsSinceEpoch(t + 300000));
    QVERIFY(body.contains(QStringLiteral("Alarm Pumps / Tank &lt;B&gt; level has occured.")));
    QVERIFY(body.contains(QStringLiteral("Level &gt; 80% &amp; rising &quot;fast&quot;")));
    QVERIFY(!body.contains(QStringLiteral("<B>")));
    // Matched exactly as written, spacing included.
    QVERIFY(body.contains(QStringLiteral("Tag 'LT-101' with tagID ' 7 ' is  greater than 80")));
    QVERIFY(body.contains(QStringLiteral("05.03.2024 10:00:00")));
    QVERIFY(body.contains(QStringLiteral("05.03.2024 10:05:00")));
    // The channel's station appears between the &nbsp;' markers.
    QVERIFY(body.contains(QStringLiteral("&nbsp;' North&nbsp;'")));
    // The restored alarm whose definition is gone.
    QVERIFY(body.contains(QStringLiteral("Alarm 99 (no longer defined)")));
    QVERIFY(body.contains(QStringLiteral("Alarm 99 is no longer defined in the project.")));

    // A definition whose tag and channel are gone.
    AlarmProject orphan = project();
    // With tags and channels cleared, tag 7 and channel 3 are not found, and the placeholders
    // "unknown tag 7" and "?" take their place.
    orphan.setTags({});
    orphan.setChannels({});
    const QString lost = AlarmMail::htmlBody({active(12, t)}, orphan, QDateTime::currentDateTime());
    QVERIFY(lost.contains(QStringLiteral("Tag 'unknown tag 7' with tagID ' 7 '")));
    QVERIFY(lost.contains(QStringLiteral("&nbsp;' ?&nbsp;'")));
}

void tst_AlarmMail::delivers_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("security");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    // Port 0 lets the server pick a free port; server.port() reports the one it took.
    QTest::newRow("TLS from the first byte")
        << int(SmtpServer::Implicit) << int(SmtpSettings::SecurityImplicit)
        << QStringLiteral("127.0.0.1") << 0;
    QTest::newRow("STARTTLS") << int(SmtpServer::StartTls) << int(SmtpSettings::SecurityAuto)
                              << QStringLiteral("127.0.0.1") << 0;
    // The default: port 465 speaks TLS from the first byte.
    QTest::newRow("default on 465") << int(SmtpServer::Implicit) << int(SmtpSettings::SecurityAuto)
                                    << QStringLiteral("127.0.0.7") << 465;
}

void tst_AlarmMail::delivers()
{
    QFETCH(int, mode);
    QFETCH(int, security);
    QFETCH(QString, host);
    QFETCH(int, port);
    // Binding 465 usually needs privileges. The probe closes at the end of this block, which frees
    // the port for SmtpServer.
    if (port == 465) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress(host), quint16(port)))
            QSKIP("port 465 cannot be bound here (not root, or taken)");
    }
    SmtpServer server(*m_ca, SmtpServer::Mode(mode), kUser, kPassword, host, port);
    QVERIFY2(server.isRunning(), qPrintable(server.errors()));

    // The last argument bounds the waits of the dialogue in milliseconds, as silentServerTimesOut
    // shows with 500.
    Smtp smtp(kUser, kPassword, host, server.port(), 10000);
    smtp.setSecurity(SmtpSettings::Security(security));
    QVERIFY(smtp.setCaFile(m_ca->caFile()));
    // Implicit gives true; Auto gives true only on port 465, and STARTTLS otherwise, as the three
    // rows show.
    QCOMPARE(smtp.implicitTls(), mode == SmtpServer::Implicit);
    // A body with a line that is a single dot, and one that starts with one.
    const QString html = QStringLiteral("<p>Şalter &amp; pompa</p>\n.\n.line\nend");
    const QByteArray message = AlarmMail::message(kUser, QStringLiteral("op@plant.example"),
        QStringLiteral("Alarm Warning!"), html, QDateTime::currentDateTime(),
        AlarmMail::newMessageId(kUser));
    const Outcome o = deliver(smtp, QStringLiteral("op@plant.example"), message);
    QVERIFY2(o.done && o.accepted, qPrintable(o.error + server.errors()));
    QVERIFY(server.waitForMails(1));
    const zdtest::ReceivedMail &mail = server.mails().first();
    QCOMPARE(mail.from, kUser);
    QCOMPARE(mail.to, QStringLiteral("op@plant.example"));
    QCOMPARE(header(mail.content, "Subject"), QByteArray("Alarm Warning!"));
    QVERIFY(!header(mail.content, "Date").isEmpty());
    QVERIFY(!header(mail.content, "Message-ID").isEmpty());
    // LF ends come back as CRLF, plus the final CRLF that dataText adds.
    QCOMPARE(QString::fromUtf8(decodedBody(mail.content)),
        QStringLiteral("<p>Şalter &amp; pompa</p>\r\n.\r\n.line\r\nend\r\n"));
}

void tst_AlarmMail::failuresEndTheDialogue_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("trustServer");
    QTest::addColumn<bool>("refuseData");
    QTest::addColumn<QString>("reason");
    // Each row breaks a different step: certificate check, AUTH LOGIN (535), and the DATA reply
    // (554).
    QTest::newRow("untrusted certificate") << kPassword << false << false << "not trusted";
    QTest::newRow("wrong password") << QStringLiteral("wrong") << true << false << "535";
    QTest::newRow("message refused") << kPassword << true << true << "554";
}

void tst_AlarmMail::failuresEndTheDialogue()
{
    QFETCH(QString, password);
    QFETCH(bool, trustServer);
    QFETCH(bool, refuseData);
    QFETCH(QString, reason);
    SmtpServer server(
        *m_ca, SmtpServer::Implicit, kUser, kPassword, QStringLiteral("127.0.0.1"), 0, refuseData);
    QVERIFY2(server.isRunning(), qPrintable(server.errors()));
    Smtp smtp(kUser, password, QStringLiteral("127.0.0.1"), server.port(), 10000);
    smtp.setSecurity(SmtpSettings::SecurityImplicit);
    // Without trust, the client gets the other CA, so verification fails during the handshake.
    QVERIFY(smtp.setCaFile(trustServer ? m_ca->caFile() : m_otherCa->caFile()));
    QSignalSpy info(&smtp, &Smtp::infoMessage);
    const Outcome o = deliver(smtp, QStringLiteral("op@plant.example"), "Subject: x\r\n\r\nx");
    QVERIFY(o.done);
    QVERIFY(!o.accepted);
    QVERIFY2(o.error.contains(reason), qPrintable(o.error));
    // Each failed dialogue reports exactly one info message.
    QCOMPARE(info.count(), 1);
    QVERIFY(server.mails().isEmpty());
}

void tst_AlarmMail::silentServerTimesOut()
{
    // Accepts the connection and never says a word.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    // Accepted sockets are kept here so they stay open and silent until the end of the test.
    QList<QTcpSocket *> held;
    connect(&silent, &QTcpServer::newConnection, this,
        [&] { held.append(silent.nextPendingConnection()); });
    Smtp smtp(kUser, kPassword, QStringLiteral("127.0.0.1"), silent.serverPort(), 500);
    smtp.setSecurity(SmtpSettings::SecurityStartTls);
    QElapsedTimer timer;
    timer.start();
    const Outcome o = deliver(smtp, QStringLiteral("op@plant.example"), "x", 10000);
    QVERIFY(o.done);
    QVERIFY(!o.accepted);
    QVERIFY2(o.error.contains(QStringLiteral("No answer")), qPrintable(o.error));
    // Well under the 10 s wait given to deliver, so the 500 ms client timeout must be what ended
    // the dialogue.
    QVERIFY(timer.elapsed() < 5000);

    // A port where nobody listens.
    const quint16 port = silent.serverPort();
    silent.close();
    Smtp refused(kUser, kPassword, QStringLiteral("127.0.0.1"), port, 5000);
    const Outcome r = deliver(refused, QStringLiteral("op@plant.example"), "x", 10000);
    QVERIFY(r.done);
    QVERIFY(!r.accepted);
    qDeleteAll(held);
}

// A message that fails is tried again with a growing pause, then given up,
// each failure on the console; the messages behind it are not held back.
void tst_AlarmMail::queueRetriesAndGoesOn()
{
    SmtpServer server(*m_ca, SmtpServer::Implicit, kUser, kPassword);
    QVERIFY2(server.isRunning(), qPrintable(server.errors()));
    ConsoleSink sink;
    EmailHandler handler;
    handler.setConsole(Console(&sink));
    // Three tries, the first pause 300 ms, each try limited to 5 s.
    EmailHandler::RetryPolicy policy;
    policy.attempts = 3;
    policy.firstPauseMs = 300;
    policy.timeoutMs = 5000;
    handler.setRetryPolicy(policy);
    SmtpSettings s;
    s.user = kUser;
    s.password = kPassword;
    s.host = QStringLiteral("127.0.0.1");
    s.port = server.port();
    s.security = SmtpSettings::SecurityImplicit;
    s.caFile = m_ca->caFile();
    QSignalSpy console(&sink, &ConsoleSink::reported);
    QSignalSpy finished(&handler, &EmailHandler::mailFinished);
    handler.setSettings(s);
    // Valid settings put nothing on the console.
    QCOMPARE(console.count(), 0);
    handler.setProject(project());

    const qint64 t = QDateTime::currentMSecsSinceEpoch();
    MailJob bad;
    bad.id = 1;
    bad.user.email = QStringLiteral("op@plant.example");
    bad.alarms = {active(12, t)};
    // The first job's server certificate cannot be trusted: its CA file is
    // swapped for a moment by a settings change.
    SmtpSettings wrong = s;
    wrong.caFile = m_otherCa->caFile();
    handler.setSettings(wrong);
    handler.enqueue(bad);
    handler.setSettings(s);
    MailJob good = bad;
    good.id = 2;
    good.user.email = QStringLiteral("shift@plant.example");
    handler.enqueue(good);

    QVERIFY(QTest::qWaitFor([&] { return finished.count() == 2; }, 30000));
    // The good one went while the bad one waited for its retry.
    QCOMPARE(finished.at(0).at(0).toULongLong(), 2ull);
    QCOMPARE(finished.at(0).at(1).toBool(), true);
    QVERIFY(server.waitForMails(1));
    QCOMPARE(server.mails().first().to, QStringLiteral("shift@plant.example"));
    // The retries of the bad one use the settings of their time: it is
    // delivered on its second try.
    QCOMPARE(finished.at(1).at(0).toULongLong(), 1ull);
    QCOMPARE(finished.at(1).at(1).toBool(), true);
    // The single console line is `bad`'s first failed try.
    QCOMPARE(console.count(), 1);
    QVERIFY(console.first().first().toString().contains(QStringLiteral("try 1 of 3")));

    // Given up after the last try, with a console error; jobs for users
    // without a real address end at once, not mailed.
    SmtpSettings dead = s;
    // Nothing listens on port 1, so each try fails on connect.
    dead.port = 1; // nothing listens there
    handler.setSettings(dead);
    console.clear();
    finished.clear();
    MailJob lost = good;
    lost.id = 3;
    handler.enqueue(lost);
    MailJob placeholder = good;
    placeholder.id = 4;
    placeholder.user.email = QStringLiteral("user@localhost");
    handler.enqueue(placeholder);
    QVERIFY(QTest::qWaitFor([&] { return finished.count() == 2; }, 30000));
    // The placeholder (id 4) ends first, not mailed. Job 3 ends after all three tries, with three
    // console lines, the last being the giving up.
    QCOMPARE(finished.at(0).at(0).toULongLong(), 4ull);
    QCOMPARE(finished.at(0).at(1).toBool(), false);
    QCOMPARE(finished.at(1).at(0).toULongLong(), 3ull);
    QCOMPARE(finished.at(1).at(1).toBool(), false);
    QCOMPARE(console.count(), 3);
    QVERIFY(console.last().first().toString().contains(QStringLiteral("given up after 3 tries")));

    // Without host or user mail is off, said once.
    console.clear();
    handler.setSettings(SmtpSettings());
    // The second identical call adds no line, so "off" is reported once and not on every call.
    handler.setSettings(SmtpSettings());
    QCOMPARE(console.count(), 1);
    QVERIFY(console.first().first().toString().contains(QStringLiteral("e-mail is off")));
}

QTEST_GUILESS_MAIN(tst_AlarmMail)
#include "tst_alarmmail.moc"
