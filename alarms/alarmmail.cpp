/*
 * Builds the alarm notification e-mail and turns it into the bytes a mail server receives.
 * htmlBody assembles the HTML text from the active alarms and the project's names, escaping each
 * piece. message puts the headers in front (the subject as encoded words when needed, a date, a
 * message id) and encodes the UTF-8 body as quoted-printable. dataText then makes every line end
 * CRLF and doubles leading dots for the DATA command.
 */
#include "alarms/alarmmail.h"

#include "alarms/alarmproject.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUuid>

namespace AlarmMail {

namespace {

const QString kTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");

// Texts are looked up under the EmailHandler translation context, so the mail shares that
// context's translations.
QString tr(const char *text)
{
    return QCoreApplication::translate("EmailHandler", text);
}

QString esc(const QString &text)
{
    return text.toHtmlEscaped();
}

QString number(double value)
{
    // Six significant digits: 12.3456789 is shown as 12.3457.
    return QString::number(value, 'g', 6);
}

QString timeText(qint64 ms)
{
    // A negative time stands for none and shows as "-".
    return ms < 0 ? QStringLiteral("-") : QDateTime::fromMSecsSinceEpoch(ms).toString(kTimeFormat);
}

// The piece that closes a label and opens its value.
QString valuePiece(const QString &value)
{
    // Every label except the reason is followed by this piece, which also opens the next blue bold
    // label, so the order of the label lines in htmlBody matters.
    return QStringLiteral("</span></strong></p>\r\n<p>%1<br /><br /><br /><strong><span "
                          "style=\"color: #0000ff;\">")
        .arg(value);
}

QString reasonText(const pAlarmItem_t &a)
{
    // A comparison type not listed gives an empty reason, leaving the sentence without its tail.
    switch (a.comp_type) {
    case CompareEqual:
        return tr(" equal to %1").arg(number(a.limitVal));
    case CompareGreater:
        return tr(" greater than %1").arg(number(a.limitVal));
    case CompareSmaller:
        return tr(" smaller than %1").arg(number(a.limitVal));
    case CompareBetween:
        return tr(" between  %1 and %2").arg(number(a.checkVal1), number(a.checkVal2));
    case CompareOutOfRange:
        return tr(" out of  %1 and %2 range").arg(number(a.checkVal1), number(a.checkVal2));
    default:
        return QString();
    }
}

bool isAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

} // namespace

bool isPlaceholderAddress(const QString &address)
{
    const QString a = address.trimmed().toLower();
    // Case and surrounding blanks are ignored: " Admin@LocalHost " counts as a placeholder.
    return a == QLatin1String("user@localhost") || a == QLatin1String("admin@localhost");
}

bool isMailAddress(const QString &address)
{
    // Both sides must be non-empty and may not hold whitespace, angle brackets, quotes,
    // parentheses, commas, semicolons, colons or another @, so a match has exactly one @.
    static const QRegularExpression pattern(
        QStringLiteral("^[^\\s<>@\"(),;:]+@[^\\s<>@\"(),;:]+$"));
    return pattern.match(address).hasMatch();
}

bool canReceive(const UserData_t &user)
{
    return isMailAddress(user.email) && !isPlaceholderAddress(user.email);
}

QString subject()
{
    return tr("Alarm Warning!");
}

QString htmlBody(
    const QVector<ActiveAlarm> &alarms, const AlarmProject &project, const QDateTime &now)
{
    QString body = QStringLiteral("\r\n<h1>") + esc(tr("Warning! "));
    for (const ActiveAlarm &active : alarms) {
        const int alarmId = active.log.alarmId;
        const pAlarmItem_t *d = project.alarm(alarmId);
        // An alarm missing from the project gets tag id -1, whose name, station and channel
        // lookups then return the project's placeholder texts.
        const int tagId = d ? d->tag_id : -1;
        body += QStringLiteral("</h1>\r\n<h3><span style=\"color: #ff0000;\"><strong><span "
                               "style=\"color: #000000;\">");
        // Every project text and every translated label passes through esc before it enters the
        // HTML.
        body += esc(tr("Alarm %1 / %2 has occured.")
                        .arg(project.alarmClass(alarmId), project.alarmName(alarmId)));
        body += QStringLiteral("</span></strong></span></h3>\r\n<p><strong><span style=\"color: "
                               "#0000ff;\">");
        body += esc(tr("Description:")) + valuePiece(esc(project.alarmDescription(alarmId)));
        body += esc(tr("Event Trigger Time:")) + valuePiece(esc(timeText(active.activatedAt)));
        body += esc(tr("Mail Notification Time:")) + valuePiece(esc(now.toString(kTimeFormat)));
        body += esc(tr("Alarm Reason:"))
            + QStringLiteral("</span><span style=\"color: #0000ff;\"></span></strong></p>\r\n<p>");
        if (d) {
            body += esc(tr("Tag '%1' with tagID ' %2 ' is %3")
                            .arg(project.tagName(tagId))
                            .arg(tagId)
                            .arg(reasonText(*d)));
        } else {
            body += esc(tr("Alarm %1 is no longer defined in the project.").arg(alarmId));
        }
        body += QStringLiteral("<br /><br /></p>\r\n<p><strong><span style=\"color: #0000ff;\">")
            + esc(tr("Alarm Location:"))
            + QStringLiteral("</span><span style=\"color: #0000ff;\"></span></strong></p>\r\n<p>");
        body += esc(tr("Station name:"))
            + QStringLiteral("&nbsp;' %1&nbsp;'</p>\r\n<p>").arg(esc(project.stationOfTag(tagId)));
        body += esc(tr("Channel name:"))
            + QStringLiteral("&nbsp;' %1 '</p>\r\n<p>&nbsp;</p>\r\n<p><br /><em>")
                  .arg(esc(project.channelNameOfTag(tagId)));
    }
    body += esc(tr("Please take necessary measures or call staff in charge immediately. "));
    body += QStringLiteral("</em></p>\r\n<p>&nbsp;</p>\r\n<p>&nbsp;</p>\r\n<p>&nbsp;</p>\r\n<p "
                           "style=\"text-align: center;\">");
    body += esc(
        tr("This message is sent to you by %1 SCADA Server ").arg(QStringLiteral("Quorvane")));
    body += QStringLiteral("&nbsp;&nbsp;</p>\r\n");
    return body;
}

QByteArray encodedHeaderText(const QString &text)
{
    QString plain = text;
    // Line breaks become blanks so the text cannot end the header early.
    plain.replace(QLatin1Char('\r'), QLatin1Char(' '));
    plain.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (isAscii(plain))
        return plain.toLatin1();
    // Encoded words of at most 75 characters, split between characters.
    QByteArray out;
    QByteArray chunk;
    const auto flush = [&] {
        if (chunk.isEmpty())
            return;
        // Words after the first go on folded continuation lines that start with a space.
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
    };
    for (int i = 0; i < plain.size(); ++i) {
        QString ch = plain.at(i);
        if (plain.at(i).isHighSurrogate() && i + 1 < plain.size())
            ch += plain.at(++i);
        const QByteArray bytes = ch.toUtf8();
        // 45 bytes become 60 Base64 characters, and with the 12 characters of prefix and suffix a
        // word is 72 long, within 75. A surrogate pair is joined first, so a chunk never splits a
        // character's UTF-8 bytes.
        if (chunk.size() + bytes.size() > 45)
            flush();
        chunk += bytes;
    }
    flush();
    return out;
}

QByteArray dateHeader(const QDateTime &time)
{
    const QLocale c = QLocale::c();
    // The offset is in seconds east of UTC: -16200 gives 270 minutes and the zone "-0430". The C
    // locale keeps day and month names in English.
    const int offset = time.offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    return (c.toString(time, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss "))
        + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        + QStringLiteral("%1%2")
              .arg(minutes / 60, 2, 10, QLatin1Char('0'))
              .arg(minutes % 60, 2, 10, QLatin1Char('0')))
        .toLatin1();
}

QByteArray quotedPrintable(const QByteArray &bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size() * 11 / 10 + 16);
    int lineLength = 0;
    const auto put = [&](const QByteArray &piece) {
        // A soft line break keeps every line within 76 characters.
        if (lineLength + piece.size() > 75) {
            out += "=\r\n";
            lineLength = 0;
        }
        out += piece;
        lineLength += piece.size();
    };
    for (int i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes.at(i));
        // The CR of a CRLF is skipped and the LF branch writes the CRLF; a lone CR falls through
        // and is encoded as =0D.
        if (c == '\r' && i + 1 < bytes.size() && bytes.at(i + 1) == '\n')
            continue;
        if (c == '\n') {
            // Blanks before a line end would be lost on the way: encoded.
            if (!out.isEmpty() && (out.endsWith(' ') || out.endsWith('\t')) && lineLength > 0) {
                // A trailing space becomes =20 and a tab =09, placed after a soft break if the
                // line is full.
                const char last = out.at(out.size() - 1);
                out.chop(1);
                --lineLength;
                put(QByteArray("=") + hex[last >> 4] + hex[last & 15]);
            }
            out += "\r\n";
            lineLength = 0;
            continue;
        }
        // Printable ASCII except '=' passes as it is, and so do space and tab; '=' becomes =3D,
        // and every other byte becomes =XX, each byte of a multibyte UTF-8 character included.
        if ((c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t')
            put(QByteArray(1, char(c)));
        else
            put(QByteArray("=") + hex[c >> 4] + hex[c & 15]);
    }
    return out;
}

QByteArray newMessageId(const QString &from)
{
    const int at = from.lastIndexOf(QLatin1Char('@'));
    QString domain = at >= 0 ? from.mid(at + 1) : QString();
    // The domain after the last @ is kept only when it forms a valid address with a dummy local
    // part; otherwise, or with no @, localhost is used.
    if (domain.isEmpty() || !isMailAddress(QStringLiteral("x@") + domain))
        domain = QStringLiteral("localhost");
    return "<" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + "@" + domain.toUtf8()
        + ">";
}

QByteArray message(const QString &from, const QString &to, const QString &subject,
    const QString &htmlBody, const QDateTime &date, const QByteArray &messageId)
{
    QByteArray m;
    m += "Date: " + dateHeader(date) + "\r\n";
    m += "Message-ID: " + messageId + "\r\n";
    // From and To go out as raw UTF-8 while only the subject is encoded; the empty line below ends
    // the headers.
    m += "From: " + from.toUtf8() + "\r\n";
    m += "To: " + to.toUtf8() + "\r\n";
    m += "Subject: " + encodedHeaderText(subject) + "\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: text/html; charset=\"UTF-8\"\r\n";
    m += "Content-Transfer-Encoding: quoted-printable\r\n";
    m += "\r\n";
    m += quotedPrintable(htmlBody.toUtf8());
    return m;
}

QByteArray dataText(const QByteArray &message)
{
    QByteArray out;
    out.reserve(message.size() + message.size() / 40 + 4);
    bool lineStart = true;
    for (int i = 0; i < message.size(); ++i) {
        const char c = message.at(i);
        if (c == '\r' || c == '\n') {
            // CRLF, a lone CR and a lone LF are each one line end.
            if (c == '\r' && i + 1 < message.size() && message.at(i + 1) == '\n')
                ++i;
            out += "\r\n";
            lineStart = true;
            continue;
        }
        // A line ".end" goes out as "..end", so the server cannot take it for the end of the data.
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = false;
    }
    // An unterminated last line gets a CRLF, so the final "." the caller sends starts a line of
    // its own.
    if (!lineStart)
        out += "\r\n";
    return out;
}

} // namespace AlarmMail
