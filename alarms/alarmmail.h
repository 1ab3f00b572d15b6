#pragma once

// The alarm e-mail: the HTML text that tells a user about the alarms of one
// mail job, and the message as it goes to the mail server (headers, UTF-8
// body in quoted-printable, CRLF line ends, dot-stuffing).

#include "alarms/alarmtypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVector>

class AlarmProject;

namespace AlarmMail {

// Addresses new user records carry until someone enters a real one.
bool isPlaceholderAddress(const QString &address);
// Something@something, with nothing that could break a header or command.
bool isMailAddress(const QString &address);
// The user has an address mail can go to.
bool canReceive(const UserData_t &user);

// The HTML body about the given alarms. Names, descriptions and every other
// text from the project are escaped; an alarm, tag or channel that is gone
// shows a placeholder.
QString htmlBody(
    const QVector<ActiveAlarm> &alarms, const AlarmProject &project, const QDateTime &now);
QString subject();

// "=?UTF-8?B?...?=" words for a text that is not plain ASCII; the text
// itself otherwise. Line breaks are dropped.
QByteArray encodedHeaderText(const QString &text);
// "Tue, 05 Mar 2024 14:03:09 +0100".
QByteArray dateHeader(const QDateTime &time);
// Quoted-printable of UTF-8 bytes, lines of at most 76 characters, CRLF.
QByteArray quotedPrintable(const QByteArray &bytes);

// The whole message: headers, an empty line, the body. Line ends are CRLF.
QByteArray message(const QString &from, const QString &to, const QString &subject,
    const QString &htmlBody, const QDateTime &date, const QByteArray &messageId);
// A fresh "<...@domain>" with the domain of the sender's address.
QByteArray newMessageId(const QString &from);

// Every line end made CRLF (a CRLF stays one), and a line starting with "."
// gets a second one: the text as the DATA command sends it, without the
// final ".".
QByteArray dataText(const QByteArray &message);

} // namespace AlarmMail
