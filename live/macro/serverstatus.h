#pragma once

// What the server tells its macros about itself at one moment: alarm counts,
// which channels are connected, and the time. A plain copy, taken in the
// main thread and read by the macros in their own thread.

#include <QHash>
#include <QMetaType>
#include <QString>
#include <QVector>

struct AlarmCounts {
    int definitions = 0; // alarm definitions
    int active = 0; // rows of the active alarm table
    int acknowledged = 0; // active alarms in the acknowledged state
};

struct ChannelState {
    QString name;
    bool connected = false;
};

struct ServerStatus {
    AlarmCounts alarms; // every class
    QHash<QString, AlarmCounts> alarmsByClass; // class names as written, case-sensitive
    QVector<ChannelState> channels;
    qint64 timeMs = 0; // ms since 1970 UTC

    // An empty class counts every class.
    AlarmCounts alarmCounts(const QString &alarmClass) const;
    // Channels whose name contains namePart, ignoring case, and that are
    // (or are not) connected. An empty part matches every channel.
    int channelCount(const QString &namePart, bool connected) const;
};

Q_DECLARE_METATYPE(ServerStatus)
