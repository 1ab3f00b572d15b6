#include "mqtt/mqtttext.h"

#include <mosquitto.h>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace MqttText {

namespace {

template<typename T> QByteArray shortest(T value)
{
    if (!std::isfinite(value))
        return QByteArrayLiteral("null");
    char buffer[32];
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
    qint64 rest = ms % 86400000;
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    const qint64 z = days + 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    const qint64 year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char buffer[40];
    const int n = std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ",
        static_cast<long long>(year), month, day, int(rest / 3600000), int(rest / 60000 % 60),
        int(rest / 1000 % 60), int(rest % 1000));
    return QByteArray(buffer, n);
}

bool isPublishTopic(const QByteArray &topic)
{
    return !topic.isEmpty() && topic.size() <= 65535 && !topic.contains('\0')
        && mosquitto_validate_utf8(topic.constData(), topic.size()) == MOSQ_ERR_SUCCESS
        && mosquitto_pub_topic_check2(topic.constData(), size_t(topic.size()))
        == MOSQ_ERR_SUCCESS;
}

} // namespace MqttText
