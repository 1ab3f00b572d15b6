#pragma once

// Records the driver manager keeps and hands out.

#include "core/records/records.h"
#include "drivers/manager/driveractivity.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QPointer>
#include <QProcess>
#include <QStringList>

// One row of the driver monitor. The monitor owns nothing of the process;
// the pointers become null once the manager has dropped the driver.
struct DriverMonitorEntry {
    QString executableFileName;
    QString iniFileName;
    int channelId = -1;
    QPointer<QProcess> process;
    QPointer<DriverActivity> activity; // state and output; child of the process
};

// The channels of one channel group, served together by one group driver.
struct GroupRecord {
    int groupId = -1;
    QList<int> positions; // in the channel list
    QList<int> channelIds;
    QStringList iniPaths;
    pKanalDef_t channel; // the channel most recently added
};

struct StartedDriver {
    enum Kind {
        ChannelDriver,
        ApiWriter,
        GroupDriver,
        InProcessDriver, // served inside the server; no process
    };
    Kind kind = ChannelDriver;
    pKanalDef_t channel;
    QString executable; // file name
    QPointer<QProcess> process;
    qint64 detachedPid = 0; // started detached: the process object stays unstarted
    QByteArray iniFingerprint; // what the driver read at start
    GroupRecord group; // group drivers: the members at launch
    QPointer<QObject> inProcess;

    // The pid of the running program, 0 when none was started.
    qint64 pid() const
    {
        if (detachedPid > 0)
            return detachedPid;
        return process ? process->processId() : 0;
    }
};

Q_DECLARE_METATYPE(DriverMonitorEntry)
