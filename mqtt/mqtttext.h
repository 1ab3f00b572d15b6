#pragma once

// Texts that go over MQTT: numbers as JSON writes them, times in ISO 8601
// UTC, topic names checked the way the broker checks them.

#include <QByteArray>

namespace MqttText {

// Shortest text that reads back as the same double ("21.5", "3", "1e+20");
// "null" for NaN and infinities, which JSON cannot carry.
QByteArray number(double value);
// The same for a float, so 0.1f reads "0.1" and not "0.10000000149011612".
QByteArray number(float value);

// "2024-05-01T12:00:00.000Z" for milliseconds since 1970 UTC; empty outside
// the years 0 to 9999.
QByteArray isoTime(qint64 ms);

// A topic one may publish to: UTF-8, no wildcard, not empty, short enough.
bool isPublishTopic(const QByteArray &topic);

} // namespace MqttText
