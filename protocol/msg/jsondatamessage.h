#pragma once

// A JSON text with an id that says what it is. Frames with msgId 5 are
// handled like this type.

#include "protocol/msg/cataloguemessage.h"

#include <QString>

namespace qorv {
namespace qRti {
namespace user {

// jsonMsgId values.
enum JsonMessageId : int {
    JsonSaveQuery = 101, // C->S: a ReportQueryJsonData to save
    JsonListQueries = 102, // C->S: list the user's saved queries
    JsonQueryList = 103, // S->C: the saved queries, each followed by ":::::"
    JsonRemoveQuery = 104, // C->S: jsonData is the query name
    JsonWriteTag = 106, // C->S: a tag value write
    JsonLogout = 107, // C->S: log out and disconnect
    JsonReportRequest = 108, // C->S: a report request as ReportQueryJsonData
    JsonTrendRequest = 109, // C->S: a trend request as ReportQueryJsonData
    JsonClientNotice = 943, // S->C: a ClientInfoMessageData
};

class JsonDataMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(JsonDataMessage, 100)
public:
    // The id that the server also accepts for this type.
    enum : int { AlternativeType = 5 };

    qint32 jsonMsgId() const { return mJsonMsgId; }
    void setJsonMsgId(qint32 id) { mJsonMsgId = id; }
    QString jsonData() const { return mJsonData; }
    void setJsonData(const QString &data) { mJsonData = data; }

    QString toString() const override;

private:
    void readParameters() override;
    void writeParameters() override;

    qint32 mJsonMsgId = 0;
    QString mJsonData;
};

} // namespace user
} // namespace qRti
} // namespace qorv
