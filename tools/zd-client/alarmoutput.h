#pragma once

// How zd-client prints alarm definitions and active alarms: text lines, or
// JSON.

#include "core/records/logrecords.h"
#include "core/records/records.h"

#include <QHash>
#include <QJsonObject>
#include <QString>

namespace ZdClient {

// "12 "Tank level" class Pumps tag 7 > 80 enabled".
QString definitionLine(const pAlarmItem_t &alarm);
QJsonObject definitionJson(const pAlarmItem_t &alarm);
// "12 ACKNOWLEDGED value 85 triggered - acknowledged 2024-06-01T10:00:05Z by op "text" "Tank
// level"".
QString activeLine(const AlarmLog &log, const QHash<int, pAlarmItem_t> &definitions);
QJsonObject activeJson(const AlarmLog &log, const QHash<int, pAlarmItem_t> &definitions);
// "TRIGGERED", "ACKNOWLEDGED", "RECOVERED".
QString stateName(int state);

} // namespace ZdClient
