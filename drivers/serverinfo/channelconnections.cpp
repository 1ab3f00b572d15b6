/*
 * Derives each channel's connected state from two inputs, the flag of its last value update and
 * whether its driver runs. connectionChanged is emitted only when the combined result flips.
 */
#include "drivers/serverinfo/channelconnections.h"

ChannelConnections::ChannelConnections(QObject *parent)
    : QObject(parent)
{
}

bool ChannelConnections::isConnected(int channelId) const
{
    // A channel with no value update yet counts as not connected.
    return m_lastFlag.value(channelId, false) && !m_driverDown.contains(channelId);
}

void ChannelConnections::set(int channelId, bool flag)
{
    // Comparing before and after means a repeated flag emits nothing. Since the result is a bool,
    // a change always means the new state is !was.
    const bool was = isConnected(channelId);
    m_lastFlag.insert(channelId, flag);
    if (isConnected(channelId) != was)
        emit connectionChanged(channelId, !was);
}

void ChannelConnections::onUpsertLctData(const TagLog &log)
{
    set(log.kanalId, log.channelOk == 1);
}

void ChannelConnections::onUpsertLctDataList(const QVector<TagLog> &logs)
{
    // Only channelOk == 1 counts as connected.
    for (const TagLog &log : logs)
        set(log.kanalId, log.channelOk == 1);
}

void ChannelConnections::onDriverRunning(int channelId, bool running)
{
    const bool was = isConnected(channelId);
    // When the driver comes back, the last flag counts again without a new value.
    if (running)
        m_driverDown.remove(channelId);
    else
        m_driverDown.insert(channelId);
    if (isConnected(channelId) != was)
        emit connectionChanged(channelId, !was);
}

void ChannelConnections::clear()
{
    // Connected channels are collected before clearing, so each gets one false signal; the rest
    // get none.
    const QList<int> ids = m_lastFlag.keys();
    QList<int> connected;
    for (int id : ids) {
        if (isConnected(id))
            connected.append(id);
    }
    m_lastFlag.clear();
    m_driverDown.clear();
    for (int id : qAsConst(connected))
        emit connectionChanged(id, false);
}
