/*
 * Turns alarm definitions and active-alarm log records into one-line text or JSON objects for
 * zd-client. Text and JSON forms share helpers: times in milliseconds since the epoch, negative
 * meaning none, become "-" in text and null in JSON, non-finite numbers become null, and names are
 * quoted with inner double quotes escaped. The active forms look up the alarm's definition by id
 * only to add its name, leaving it out when the id has no definition.
 */
#include "alarmoutput.h"

#include <QDateTime>
#include <QJsonValue>

#include <cmath>

namespace ZdClient {

namespace {

QString timeText(qint64 ms)
{
    // UTC ISO 8601 to the second, e.g. 0 gives 1970-01-01T00:00:00Z.
    return ms < 0 ? QStringLiteral("-")
                  : QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate);
}

QJsonValue timeJson(qint64 ms)
{
    return ms < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(double(ms));
}

QJsonValue numberJson(double v)
{
    // JSON has no NaN or infinity, so such values become null.
    return std::isfinite(v) ? QJsonValue(v) : QJsonValue(QJsonValue::Null);
}

QString condition(const pAlarmItem_t &a)
{
    // Six significant digits, e.g. 80 gives 80 and 1234567 gives 1.23457e+06.
    const auto n = [](double v) { return QString::number(v, 'g', 6); };
    // Codes 0 to 2 use limitVal alone, 3 and 4 the range checkVal1 to checkVal2; any other code is
    // shown by number.
    switch (a.comp_type) {
    case 0:
        return QStringLiteral("== ") + n(a.limitVal);
    case 1:
        return QStringLiteral("> ") + n(a.limitVal);
    case 2:
        return QStringLiteral("< ") + n(a.limitVal);
    case 3:
        return QStringLiteral("in [%1, %2]").arg(n(a.checkVal1), n(a.checkVal2));
    case 4:
        return QStringLiteral("outside [%1, %2]").arg(n(a.checkVal1), n(a.checkVal2));
    default:
        return QStringLiteral("comparison %1").arg(a.comp_type);
    }
}

QString quoted(const QString &text)
{
    QString t = text;
    t.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + t + QLatin1Char('"');
}

} // namespace

QString stateName(int state)
{
    // Only 0 and 2 have names of their own; 1 and every other value print as TRIGGERED.
    switch (state) {
    case 0:
        return QStringLiteral("RECOVERED");
    case 2:
        return QStringLiteral("ACKNOWLEDGED");
    default:
        return QStringLiteral("TRIGGERED");
    }
}

QString definitionLine(const pAlarmItem_t &a)
{
    return QStringLiteral("%1 %2 class %3 tag %4 %5 %6")
        .arg(a.alarm_id)
        .arg(quoted(a.alarm_name), a.alarm_class)
        .arg(a.tag_id)
        .arg(condition(a), a.enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"));
}

QJsonObject definitionJson(const pAlarmItem_t &a)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), a.alarm_id);
    o.insert(QStringLiteral("name"), a.alarm_name);
    o.insert(QStringLiteral("description"), a.alarm_desc);
    o.insert(QStringLiteral("class"), a.alarm_class);
    o.insert(QStringLiteral("enabled"), a.enabled);
    o.insert(QStringLiteral("ackRequired"), a.ackrequired);
    o.insert(QStringLiteral("logging"), a.islogging);
    o.insert(QStringLiteral("tag"), a.tag_id);
    o.insert(QStringLiteral("type"), a.alarm_type);
    o.insert(QStringLiteral("level"), a.alarm_level);
    o.insert(QStringLiteral("compare"), a.comp_type);
    o.insert(QStringLiteral("limit"), numberJson(a.limitVal));
    o.insert(QStringLiteral("checkVal1"), numberJson(a.checkVal1));
    o.insert(QStringLiteral("checkVal2"), numberJson(a.checkVal2));
    return o;
}

QString activeLine(const AlarmLog &log, const QHash<int, pAlarmItem_t> &definitions)
{
    QString line = QStringLiteral("%1 %2 value %3 triggered %4")
                       .arg(log.alarmId)
                       .arg(stateName(log.actType), QString::number(log.dataVal, 'g', 6),
                           timeText(log.trigertime));
    // The acknowledgement part appears only when acktime is zero or more; the user name is printed
    // as it is, the message quoted.
    if (log.acktime >= 0) {
        line += QStringLiteral(" acknowledged %1 by %2 %3")
                    .arg(timeText(log.acktime), log.user_name, quoted(log.ackmessage));
    }
    // A missing id simply leaves the name off.
    const auto d = definitions.constFind(log.alarmId);
    if (d != definitions.constEnd())
        line += QLatin1Char(' ') + quoted(d->alarm_name);
    return line;
}

// Same fields as activeLine plus the raw state number; times are null rather than absent, while
// name is absent without a definition.
QJsonObject activeJson(const AlarmLog &log, const QHash<int, pAlarmItem_t> &definitions)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), log.alarmId);
    o.insert(QStringLiteral("state"), log.actType);
    o.insert(QStringLiteral("stateName"), stateName(log.actType));
    o.insert(QStringLiteral("value"), numberJson(log.dataVal));
    o.insert(QStringLiteral("triggered"), timeJson(log.trigertime));
    o.insert(QStringLiteral("acknowledged"), timeJson(log.acktime));
    o.insert(QStringLiteral("user"), log.user_name);
    o.insert(QStringLiteral("message"), log.ackmessage);
    const auto d = definitions.constFind(log.alarmId);
    if (d != definitions.constEnd())
        o.insert(QStringLiteral("name"), d->alarm_name);
    return o;
}

} // namespace ZdClient
