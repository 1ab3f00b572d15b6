/*
 * Answers the alarm and channel queries of macros from a copied ServerStatus.
 */
#include "live/macro/serverstatus.h"

AlarmCounts ServerStatus::alarmCounts(const QString &alarmClass) const
{
    // A class not in the table yields all-zero counts.
    return alarmClass.isEmpty() ? alarms : alarmsByClass.value(alarmClass);
}

int ServerStatus::channelCount(const QString &namePart, bool connected) const
{
    int n = 0;
    for (const ChannelState &c : channels) {
        if (c.connected == connected && c.name.contains(namePart, Qt::CaseInsensitive))
            ++n;
    }
    return n;
}
