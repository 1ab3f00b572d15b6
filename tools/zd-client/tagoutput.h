#pragma once

// How zd-client prints tag records: one text line per tag, or JSON.

#include "core/records/records.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVector>

namespace ZdClient {

// "id value time flags", or "id hidden" for a tag the user may not read.
QString tagLine(const pEtiketItem_t &record);
QJsonObject tagJson(const pEtiketItem_t &record);
// {"tags": [...]} in one line.
QByteArray tagsJson(const QVector<pEtiketItem_t> &records, qint64 pollTimeMs = -1);

} // namespace ZdClient
