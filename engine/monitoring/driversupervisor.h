#pragma once

// Keeps the channel drivers running: when one ends by itself (crashed,
// killed), its tags are marked comm-failed in the segment at once, so that
// the history shows the gap and clients see the failure, and the driver is
// started again after a pause that grows while it keeps ending (2 s up to
// 60 s; back to 2 s once it has run for a minute). Lives in the main
// thread with the driver manager.

#include "core/records/records.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>

class CoreApp;
class DriverManager;
class QTimer;
class SharedMemoryAccessor;

class DriverSupervisor : public QObject {
    Q_OBJECT
public:
    static constexpr int FirstPauseMs = 2000;
    static constexpr int LongestPauseMs = 60000;

    DriverSupervisor(DriverManager &drivers, SharedMemoryAccessor &shm, const CoreApp &core,
        QObject *parent = nullptr);

signals:
    void consoleMessage(const QString &message, DebugType type);

private:
    struct Watch {
        QTimer *timer = nullptr;
        int pauseMs = FirstPauseMs;
        QElapsedTimer running; // since the last (re)start
    };
    void onDriverEnded(const QString &channelName);

    DriverManager &m_drivers;
    SharedMemoryAccessor &m_shm;
    const CoreApp &m_core;
    QHash<QString, Watch> m_watches; // by channel name
};
