/*
 * Turns MQTT payloads into tag values and tag values into payload text, and builds a channel's tag
 * list from its poll items. parse skips leading blanks and picks its path by the first character.
 * An object or array is walked along the field path, and a JSON string is wrapped in an array so
 * Qt reads it. Anything else is read as a plain number or true/false. Either way, the value must
 * pass ValueCodec::encode for the tag's type. render goes the other way: encode, then decode, then
 * one JSON object per field part. mqttTagsFrom checks each poll item and reports every one it
 * refuses.
 */
#include "drivers/mqttlink/mqtttag.h"

#include "core/records/records.h"
#include "drivers/link/driverconfig.h"
#include "live/shm/shmlayout.h"
#include "live/shm/valuecodec.h"
#include "mqtt/mqtttext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cmath>

namespace MqttPayload {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// True for an optional sign followed by at least one digit. "+12" passes; "1e3", "-" and "" fail,
// the last two because i already reaches the size.
bool isWhole(const QByteArray &text)
{
    int i = (text.startsWith('-') || text.startsWith('+')) ? 1 : 0;
    if (i >= text.size())
        return false;
    for (; i < text.size(); ++i) {
        if (text.at(i) < '0' || text.at(i) > '9')
            return false;
    }
    return true;
}

// A plain payload: a number or true/false, blanks around it allowed.
bool parsePlain(QByteArray text, QVariant *value, QString *why)
{
    text = text.trimmed();
    if (text.isEmpty()) {
        *why = QStringLiteral("empty payload");
        return false;
    }
    // Booleans are case-insensitive, so "TRUE" becomes the bool true.
    const QByteArray lower = text.toLower();
    if (lower == "true" || lower == "false") {
        *value = lower == "true";
        return true;
    }
    bool ok = false;
    // Whole numbers stay whole, so 64-bit tags keep every digit.
    if (isWhole(text)) {
        const qlonglong s = text.toLongLong(&ok);
        if (ok) {
            *value = s;
            return true;
        }
        const qulonglong u = text.toULongLong(&ok);
        if (ok) {
            *value = u;
            return true;
        }
    }
    const double d = text.toDouble(&ok);
    // A conversion that gives a non-finite double is refused as well as one that fails.
    if (!ok || !std::isfinite(d)) {
        *why = QStringLiteral("\"%1\" is not a number").arg(excerpt(text.constData(), text.size()));
        return false;
    }
    *value = d;
    return true;
}

bool fromJson(const QJsonValue &v, QVariant *value, QString *why)
{
    switch (v.type()) {
    case QJsonValue::Bool:
        *value = v.toBool();
        return true;
    // A JSON number always arrives as a double, so very large whole numbers in JSON do not keep
    // every digit the way plain payloads do.
    case QJsonValue::Double:
        *value = v.toDouble();
        return true;
    case QJsonValue::String:
        // A JSON string value follows the plain rules, so "21.5" in quotes or " true " both parse.
        return parsePlain(v.toString().toUtf8(), value, why);
    case QJsonValue::Null:
        *why = QStringLiteral("the value is null");
        return false;
    default:
        *why = QStringLiteral("the value is an object or array, not a number");
        return false;
    }
}

QByteArray jsonString(const QString &text)
{
    // A one-element array is the shortest way to QJsonDocument's escaping.
    const QByteArray array
        = QJsonDocument(QJsonArray {text}).toJson(QJsonDocument::Compact); // ["..."]
    // Drops the brackets and keeps the quotes: for the text a"b the array is ["a\"b"], and mid
    // leaves "a\"b".
    return array.mid(1, array.size() - 2);
}

} // namespace

bool parse(
    const char *data, int length, const QStringList &field, int type, QVariant *value, QString *why)
{
    int start = 0;
    while (start < length && isSpace(data[start]))
        ++start;
    // An empty or all-blank payload gives '\0' here, goes the plain way and is refused as an empty
    // payload.
    const char first = start < length ? data[start] : '\0';
    QVariant v;
    if (first == '{' || first == '[' || first == '"') {
        // Qt reads only objects and arrays at the top: a string is wrapped.
        const QByteArray bytes = first == '"'
            ? '[' + QByteArray(data + start, length - start) + ']'
            : QByteArray::fromRawData(data + start, length - start);
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
        if (doc.isNull()) {
            *why = QStringLiteral("JSON does not parse: %1").arg(error.errorString());
            return false;
        }
        // For a wrapped string the walk starts at the string itself, so any field part after it
        // fails. An object or array with no field path is refused outright.
        QJsonValue at = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
        if (first == '"') {
            at = doc.array().at(0);
        } else if (field.isEmpty()) {
            *why = QStringLiteral("JSON payload, but the tag names no field (DeviceAddress)");
            return false;
        }
        // Each part is tried first as an object key, then as an array index. "values.0" on
        // {"values":[5,6]} gives 5. A key "0" in an object wins, and a negative or out-of-range
        // index fails.
        for (const QString &name : field) {
            bool index = false;
            const int i = name.toInt(&index);
            if (at.isObject() && at.toObject().contains(name)) {
                at = at.toObject().value(name);
            } else if (at.isArray() && index && i >= 0 && i < at.toArray().size()) {
                at = at.toArray().at(i);
            } else {
                *why = QStringLiteral("no field %1").arg(field.join(QLatin1Char('.')));
                return false;
            }
        }
        if (!fromJson(at, &v, why))
            return false;
    } else if (!parsePlain(QByteArray::fromRawData(data, length), &v, why)) {
        return false;
    }
    // The encoded bytes are thrown away; only whether the tag's type takes the value matters, and
    // *value keeps the parsed QVariant.
    unsigned char bytes[8] = {};
    if (!ValueCodec::encode(v, type, bytes)) {
        *why = QStringLiteral("%1 does not fit the tag's type %2").arg(v.toString()).arg(type);
        return false;
    }
    *value = v;
    return true;
}

QByteArray render(const QVariant &value, int type, const QStringList &field, QString *why)
{
    // Through the tag's own type, so the text says what the tag would hold.
    unsigned char bytes[8] = {};
    if (!ValueCodec::encode(value, type, bytes)) {
        *why = QStringLiteral("%1 does not fit the tag's type %2").arg(value.toString()).arg(type);
        return QByteArray();
    }
    const QVariant typed = ValueCodec::decode(bytes, type);
    QByteArray text;
    // Unsigned kinds print through toULongLong so large values keep every digit. Every other kind,
    // signed integers included, prints through toLongLong.
    switch (typed.userType()) {
    case QMetaType::Bool:
        text = typed.toBool() ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
        break;
    case QMetaType::Float:
        text = MqttText::number(typed.toFloat());
        break;
    case QMetaType::Double:
        text = MqttText::number(typed.toDouble());
        break;
    case QMetaType::ULongLong:
    case QMetaType::UInt:
    case QMetaType::UShort:
        text = QByteArray::number(typed.toULongLong());
        break;
    default:
        text = QByteArray::number(typed.toLongLong());
        break;
    }
    // Wraps from the innermost part outwards: field data.temp with 21 gives {"data":{"temp":21}}.
    // Numeric parts become object keys too: "values.0" gives {"values":{"0":21}}.
    for (int i = field.size() - 1; i >= 0; --i)
        text = '{' + jsonString(field.at(i)) + ':' + text + '}';
    return text;
}

QString excerpt(const char *data, int length)
{
    constexpr int Max = 60;
    // At most 240 bytes are decoded, since one character takes at most four UTF-8 bytes, so 60
    // characters are reached whenever the payload has them.
    QString text = QString::fromUtf8(data, qMin(length, Max * 4)).left(Max);
    for (QChar &c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QChar(0xFFFD);
    }
    // Compares byte counts: when the payload had more bytes than the kept text encodes to, "..."
    // marks the cut.
    if (length > text.toUtf8().size())
        text += QStringLiteral("...");
    return text;
}

} // namespace MqttPayload

QVector<MqttTag> mqttTagsFrom(const DriverConfig &config, QStringList *problems)
{
    QVector<MqttTag> tags;
    QSet<int> seen;
    // Items are checked in order, and the first rule an item breaks refuses it with exactly one
    // problem line.
    for (const DriverPollItem &item : config.items) {
        const auto refuse = [&](const QString &why) {
            problems->append(QStringLiteral("Tag %1 (PollItem %2) not served: %3")
                                 .arg(item.tagId)
                                 .arg(item.group, why));
        };
        MqttTag tag;
        tag.tagId = item.tagId;
        tag.topic = item.variableAddress.trimmed().toUtf8();
        // Writes go to "<topic>/set", so the topic itself must take publishes too.
        if (!MqttText::isPublishTopic(tag.topic) || !MqttText::isPublishTopic(tag.topic + "/set")) {
            refuse(QStringLiteral("\"%1\" is not a topic without wildcards")
                       .arg(item.variableAddress));
            continue;
        }
        const QString field = item.deviceAddress.trimmed();
        if (!field.isEmpty()) {
            tag.field = field.split(QLatin1Char('.'));
            // A path such as "a..b" or "a." splits into an empty part.
            if (tag.field.contains(QString())) {
                refuse(QStringLiteral("field \"%1\" has an empty part").arg(field));
                continue;
            }
        }
        tag.type = int(item.variableType);
        // A byte count of 0 marks a type ValueCodec does not know.
        if (ValueCodec::byteCount(tag.type) == 0) {
            refuse(QStringLiteral("variable type %1 is unknown").arg(item.variableType));
            continue;
        }
        if (tag.tagId >= Shm::NumberOfTags) {
            refuse(QStringLiteral("tag ids end at %1").arg(Shm::NumberOfTags - 1));
            continue;
        }
        if (seen.contains(tag.tagId)) {
            refuse(QStringLiteral("the tag id appears twice"));
            continue;
        }
        // Only accepted ids are recorded, so an id first refused for another reason does not block
        // a later valid item with that id.
        seen.insert(tag.tagId);
        tags.append(tag);
    }
    return tags;
}
