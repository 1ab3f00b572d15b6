#pragma once

// The server's status as the macros see it, put together from what the
// server keeps anyway: the alarm definitions, the active alarm table (one row
// per active alarm, "State" in column 0 and "Class" in column 6), the channel
// list and the channel connection table.
//
// Main thread. The lists are copies handed over at every project load; the
// model and the connection table are read when a status is asked for.

#include "core/records/records.h"
#include "drivers/serverinfo/serverinfosource.h"

#include <QPointer>

#include <functional>

class ChannelConnections;
class QAbstractItemModel;

class ServerStatusSource : public ServerInfoSource {
public:
    static constexpr int ActiveStateColumn = 0;
    static constexpr int ActiveClassColumn = 6;
    static constexpr int AcknowledgedState = 2;

    explicit ServerStatusSource(const ChannelConnections *connections = nullptr);

    void setChannels(const QList<pKanalDef_t> &channels);
    void setAlarmDefinitions(const QList<pAlarmItem_t> &alarms);
    void setActiveAlarmModel(const QAbstractItemModel *model);
    void setConnections(const ChannelConnections *connections) { m_connections = connections; }
    // ms since 1970 UTC; the system clock unless a test sets another.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

    ServerStatus serverStatus() const override;

private:
    const ChannelConnections *m_connections;
    QPointer<const QAbstractItemModel> m_active;
    QList<pKanalDef_t> m_channels;
    // Definition counts change only with the project: counted once per load.
    int m_definitions = 0;
    QHash<QString, int> m_definitionsByClass;
    std::function<qint64()> m_clock;
};
