/*
 * Formats numbers, times and topics for MQTT messages without QDateTime or printf: std::to_chars
 * for numbers, integer date arithmetic for times, and libmosquitto's own checks for topics.
 */
#include "mqtt/mqtttext.h"

#include <mosquitto.h>

#include <charconv>
#include <cmath>

namespace MqttText {

namespace {

template<typename T> QByteArray shortest(T value)
{
    if (!std::isfinite(value))
        return QByteArrayLiteral("null");
    char buffer[32];
    // to_chars without a precision writes the shortest text that reads back as the same value; 32
    // bytes hold any double.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QByteArray(buffer, int(result.ptr - buffer));
}

} // namespace

QByteArray number(double value)
{
    return shortest(value);
}

QByteArray number(float value)
{
    return shortest(value);
}

QByteArray isoTime(qint64 ms)
{
    // Civil date from days since 1970 (Howard Hinnant's algorithm): a
    // QDateTime per value costs more than the rest of an export message.
    qint64 days = ms / 86400000;
    // Division truncates toward zero, so a negative ms moves back a day: −1 gives days −1 and rest
    // 86399999, which is 1969-12-31T23:59:59.999Z.
    qint64 rest = ms % 86400000;
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    // Worked for ms = 0: z = 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, so day 1, month 1
    // and year 369 + 1600 + 1 = 1970.
    const qint64 z = days + 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    const qint64 year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    if (year < 0 || year > 9999)
        return QByteArray(); // not a time anyone logs
    // "YYYY-MM-DDThh:mm:ss.mmmZ" by hand: printf is the dearest part of a message.
    char b[24];
    const auto put = [&b](int at, int value, int digits) {
        // Writes value right to left, zero-padded to digits places: put(5, 3, 2) writes "03".
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            b[at + i] = char('0' + value % 10);
    };
    put(0, int(year), 4);
    b[4] = '-';
    put(5, month, 2);
    b[7] = '-';
    put(8, day, 2);
    b[10] = 'T';
    put(11, int(rest / 3600000), 2);
    b[13] = ':';
    put(14, int(rest / 60000 % 60), 2);
    b[16] = ':';
    put(17, int(rest / 1000 % 60), 2);
    b[19] = '.';
    put(20, int(rest % 1000), 3);
    b[23] = 'Z';
    return QByteArray(b, sizeof b);
}

bool isPublishTopic(const QByteArray &topic)
{
    // 65535 is the longest string MQTT can carry; the topic check refuses '+' and '#'.
    return !topic.isEmpty() && topic.size() <= 65535 && !topic.contains('\0')
        && mosquitto_validate_utf8(topic.constData(), topic.size()) == MOSQ_ERR_SUCCESS
        && mosquitto_pub_topic_check2(topic.constData(), size_t(topic.size())) == MOSQ_ERR_SUCCESS;
}

} // namespace MqttText
