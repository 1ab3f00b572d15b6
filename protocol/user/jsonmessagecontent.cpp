/*
 * Shared JSON plumbing for the records. Text is parsed by parseJsonObject and handed to the
 * subclass's read(). toJson() collects the subclass's write() into an object, which indentedJson
 * serialises.
 */
#include "protocol/user/jsonmessagecontent.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace qorv {
namespace qRti {
namespace user {

bool parseJsonObject(const QByteArray &utf8, QJsonObject &object)
{
    const QJsonDocument doc = QJsonDocument::fromJson(utf8);
    // A parse error gives a null document; valid JSON whose top level is an array or a scalar is
    // rejected as well.
    if (doc.isNull() || !doc.isObject())
        return false;
    object = doc.object();
    return true;
}

QByteArray indentedJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

JsonMessageContent::~JsonMessageContent() = default;

bool JsonMessageContent::fromJsonString(const QString &text)
{
    return fromJson(text.toUtf8());
}

bool JsonMessageContent::fromJson(const QByteArray &utf8)
{
    QJsonObject object;
    if (!parseJsonObject(utf8, object))
        return false;
    read(object);
    return true;
}

QByteArray JsonMessageContent::toJson() const
{
    QJsonObject object;
    write(object);
    return indentedJson(object);
}

QString JsonMessageContent::toJsonString() const
{
    return QString::fromUtf8(toJson());
}

} // namespace user
} // namespace qRti
} // namespace qorv
