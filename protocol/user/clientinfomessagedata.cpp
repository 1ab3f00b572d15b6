/*
 * Maps a ClientInfoMessageData notice to and from a flat JSON object whose keys match the member
 * names, and compares two notices member by member. Reading is lenient: an absent or mistyped key
 * yields 0 for the two integers and an empty string for the text fields, so a partial object still
 * gives a complete notice.
 */
#include "protocol/user/clientinfomessagedata.h"

#include <QJsonObject>

namespace qorv {
namespace qRti {
namespace user {

void ClientInfoMessageData::write(QJsonObject &json) const
{
    json.insert(QStringLiteral("messageId"), messageId);
    json.insert(QStringLiteral("messageTitle"), messageTitle);
    json.insert(QStringLiteral("messageDescription"), messageDescription);
    json.insert(QStringLiteral("messageContent"), messageContent);
    json.insert(QStringLiteral("senderUname"), senderUname);
    json.insert(QStringLiteral("receiverUname"), receiverUname);
    json.insert(QStringLiteral("infoMesTip"), infoMesTip);
}

void ClientInfoMessageData::read(const QJsonObject &json)
{
    messageId = json.value(QLatin1String("messageId")).toInt();
    messageTitle = json.value(QLatin1String("messageTitle")).toString();
    messageDescription = json.value(QLatin1String("messageDescription")).toString();
    messageContent = json.value(QLatin1String("messageContent")).toString();
    senderUname = json.value(QLatin1String("senderUname")).toString();
    receiverUname = json.value(QLatin1String("receiverUname")).toString();
    infoMesTip = json.value(QLatin1String("infoMesTip")).toInt();
}

// All seven members take part, so a write() followed by read() yields a record equal to the
// original.
bool ClientInfoMessageData::operator==(const ClientInfoMessageData &o) const
{
    return messageId == o.messageId && messageTitle == o.messageTitle
        && messageDescription == o.messageDescription && messageContent == o.messageContent
        && senderUname == o.senderUname && receiverUname == o.receiverUname
        && infoMesTip == o.infoMesTip;
}

} // namespace user
} // namespace qRti
} // namespace qorv
