#pragma once

#include <QByteArray>
#include <QString>

class QJsonObject;

namespace qorv {
namespace qRti {
namespace user {

// The object in text, or false when the text is not a JSON object.
bool parseJsonObject(const QByteArray &utf8, QJsonObject &object);
// The serialised form of every JSON record: indented, UTF-8.
QByteArray indentedJson(const QJsonObject &object);

// Base of the records that travel or are stored as a JSON object.
class JsonMessageContent {
public:
    // record -> object
    virtual void write(QJsonObject &json) const = 0;
    // object -> record; a key that is missing reads as 0, false or empty
    virtual void read(const QJsonObject &json) = 0;
    virtual ~JsonMessageContent();

    // Parses text as a JSON document and reads it when it is an object.
    // Anything else returns false and leaves the record as it was.
    bool fromJsonString(const QString &text);
    bool fromJson(const QByteArray &utf8);

    // The object written by write(), in the indented format, as UTF-8.
    QByteArray toJson() const;
    QString toJsonString() const;

protected:
    JsonMessageContent() = default;
    JsonMessageContent(const JsonMessageContent &) = default;
    JsonMessageContent &operator=(const JsonMessageContent &) = default;
};

} // namespace user
} // namespace qRti
} // namespace qorv
