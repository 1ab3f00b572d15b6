/*
 * Formats tag records from the server as text lines or JSON objects. A record whose counter is -1
 * shows only its id and "hidden". Any other record has its value decoded as a 64-bit float, its
 * time in seconds shown as UTC ISO 8601 (or "-" when zero) and its flags as eight hex digits.
 * tagsJson wraps the records of one poll in a single compact JSON line, adding the poll time when
 * one is given.
 */
#include "tagoutput.h"
#include "valueinput.h"

#include "live/shm/valuecodec.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

namespace ZdClient {

namespace {

bool isHidden(const pEtiketItem_t &r)
{
    // A counter of -1 marks a tag the user may not read.
    return r.counter == -1;
}

QString timeText(quint32 seconds)
{
    if (seconds == 0)
        return QStringLiteral("-");
    return QDateTime::fromSecsSinceEpoch(qint64(seconds), Qt::UTC).toString(Qt::ISODate);
}

QString valueText(const pEtiketItem_t &r)
{
    // Shortest precision prints the fewest digits that round-trip, such as "0.1" rather than
    // "0.10000000000000001".
    return QString::number(
        ValueCodec::decodeToDouble(r.value, Float64), 'g', QLocale::FloatingPointShortest);
}

} // namespace

QString tagLine(const pEtiketItem_t &r)
{
    if (isHidden(r))
        return QStringLiteral("%1 hidden").arg(r.tagId);
    // The flags are padded to eight lowercase hex digits, so 26 prints as "0x0000001a".
    return QStringLiteral("%1 %2 %3 0x%4")
        .arg(r.tagId)
        .arg(valueText(r), timeText(r.timestamp))
        .arg(r.typeFlags, 8, 16, QLatin1Char('0'));
}

QJsonObject tagJson(const pEtiketItem_t &r)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), r.tagId);
    o.insert(QStringLiteral("hidden"), isHidden(r));
    if (isHidden(r))
        return o;
    o.insert(QStringLiteral("value"), ValueCodec::decodeToDouble(r.value, Float64));
    o.insert(QStringLiteral("timestamp"), qint64(r.timestamp));
    if (r.timestamp != 0)
        o.insert(QStringLiteral("time"), timeText(r.timestamp));
    o.insert(QStringLiteral("flags"), qint64(r.typeFlags));
    o.insert(QStringLiteral("type"), variableTypeName(r.variableType()));
    o.insert(QStringLiteral("valid"), r.isValid());
    o.insert(QStringLiteral("commFail"), r.isCommFail());
    o.insert(QStringLiteral("counter"), r.counter);
    return o;
}

QByteArray tagsJson(const QVector<pEtiketItem_t> &records, qint64 pollTimeMs)
{
    QJsonArray tags;
    for (const pEtiketItem_t &r : records)
        tags.append(tagJson(r));
    QJsonObject o;
    // A negative poll time leaves the "time" member out.
    if (pollTimeMs >= 0)
        o.insert(QStringLiteral("time"),
            QDateTime::fromMSecsSinceEpoch(pollTimeMs, Qt::UTC).toString(Qt::ISODateWithMs));
    o.insert(QStringLiteral("tags"), tags);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace ZdClient
