#pragma once

// The channel connection table: channel id -> connected. A channel is
// connected when the last value update of its tags carried the connected
// flag and its driver runs; a channel whose driver has exited is not
// connected, whatever its last values said.
//
// Main thread: fed by the update cycle's last-change records and by the
// driver manager; read by the server-information driver's status.

#include "core/records/logrecords.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QVector>

class ChannelConnections : public QObject {
    Q_OBJECT
public:
    explicit ChannelConnections(QObject *parent = nullptr);

    bool isConnected(int channelId) const;

public slots:
    void onUpsertLctData(const TagLog &log);
    void onUpsertLctDataList(const QVector<TagLog> &logs);
    // From the driver manager. Channels it never mentioned count as running
    // (their values come from inside the server or from a group driver).
    void onDriverRunning(int channelId, bool running);
    // Server stop: nothing is connected until values arrive again.
    void clear();

signals:
    void connectionChanged(int channelId, bool connected);

private:
    void set(int channelId, bool flag);

    QHash<int, bool> m_lastFlag; // from the last value update
    QSet<int> m_driverDown;
};
