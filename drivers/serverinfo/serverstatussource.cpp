/*
 * Builds a ServerStatus snapshot whenever one is asked for. Alarm definition counts are counted
 * once, when the definitions are handed over at a project load. Active and acknowledged counts
 * come from walking the active alarm model row by row, and each channel's connection state is
 * looked up in the connection table at that moment.
 */
#include "drivers/serverinfo/serverstatussource.h"

#include "drivers/serverinfo/channelconnections.h"

#include <QAbstractItemModel>
#include <QDateTime>

ServerStatusSource::ServerStatusSource(const ChannelConnections *connections)
    : m_connections(connections)
    , m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
}

void ServerStatusSource::setChannels(const QList<pKanalDef_t> &channels)
{
    m_channels = channels;
}

void ServerStatusSource::setAlarmDefinitions(const QList<pAlarmItem_t> &alarms)
{
    m_definitions = alarms.size();
    m_definitionsByClass.clear();
    // Counts accumulate per class, so several definitions of one class give that class a count
    // above one; an empty list resets both counts to zero.
    for (const pAlarmItem_t &a : alarms)
        ++m_definitionsByClass[a.alarm_class];
}

void ServerStatusSource::setActiveAlarmModel(const QAbstractItemModel *model)
{
    m_active = model;
}

ServerStatus ServerStatusSource::serverStatus() const
{
    ServerStatus s;
    s.timeMs = m_clock();
    s.alarms.definitions = m_definitions;
    for (auto it = m_definitionsByClass.cbegin(); it != m_definitionsByClass.cend(); ++it)
        s.alarmsByClass[it.key()].definitions = it.value();
    // m_active is a QPointer, so a model deleted since it was set reads as null and the active
    // counts stay zero.
    if (m_active) {
        const int rows = m_active->rowCount();
        s.alarms.active = rows;
        for (int row = 0; row < rows; ++row) {
            const QString alarmClass
                = m_active->index(row, ActiveClassColumn).data(Qt::DisplayRole).toString();
            const bool acked = m_active->index(row, ActiveStateColumn).data(Qt::DisplayRole).toInt()
                == AcknowledgedState;
            // A class seen only in the active table still gets an entry, with zero definitions.
            AlarmCounts &c = s.alarmsByClass[alarmClass];
            ++c.active;
            if (acked) {
                ++c.acknowledged;
                ++s.alarms.acknowledged;
            }
        }
    }
    s.channels.reserve(m_channels.size());
    for (const pKanalDef_t &k : m_channels)
        s.channels.append({k.kanal_name, m_connections && m_connections->isConnected(k.kanal_id)});
    return s;
}
