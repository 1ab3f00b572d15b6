#pragma once

// The tags of an MQTT channel and what their payloads mean.
//
// A tag's VariableAddress is its topic; its VariableType says how the value
// is stored. A payload is a plain number or true/false, or JSON (an object,
// array or string), in which case the tag's DeviceAddress names the field as
// a dotted path ("data.temp", "values.0" for the first array element).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

struct DriverConfig;

struct MqttTag {
    int tagId = -1;
    QByteArray topic;
    QStringList field; // path into a JSON payload; empty: none
    int type = 0;
};

namespace MqttPayload {

// The value of a payload for a tag with this field path and type. False
// with the reason when it does not parse or the type cannot hold it.
bool parse(const char *data, int length, const QStringList &field, int type, QVariant *value,
    QString *why);

// What a write publishes on "<topic>/set": the value as text (true/false for
// Bool), wrapped in JSON objects along the field path when the tag has one.
// Empty with the reason when the tag's type cannot hold the value.
QByteArray render(const QVariant &value, int type, const QStringList &field, QString *why);

// A payload fit for a console line: at most 60 characters, control
// characters escaped.
QString excerpt(const char *data, int length);

} // namespace MqttPayload

// The tags of a channel ini; items that cannot be served are reported in
// *problems and left out.
QVector<MqttTag> mqttTagsFrom(const DriverConfig &config, QStringList *problems);
