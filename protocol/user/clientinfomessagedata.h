#pragma once

#include "protocol/user/jsonmessagecontent.h"

#include <QMetaType>
#include <QString>

namespace qorv {
namespace qRti {
namespace user {

// A notice shown to a user, e.g. why a login or a write was refused. It
// travels as the jsonData of a JsonDataMessage with jsonMsgId 943.
class ClientInfoMessageData : public JsonMessageContent {
public:
    int messageId = 0;
    QString messageTitle;
    QString messageDescription;
    QString messageContent;
    QString senderUname;
    QString receiverUname;
    int infoMesTip = 0;

    void write(QJsonObject &json) const override;
    void read(const QJsonObject &json) override;

    bool operator==(const ClientInfoMessageData &o) const;
    bool operator!=(const ClientInfoMessageData &o) const { return !(*this == o); }
};

} // namespace user
} // namespace qRti
} // namespace qorv

Q_DECLARE_METATYPE(qorv::qRti::user::ClientInfoMessageData)
