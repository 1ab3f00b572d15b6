/*
 * Handles each driverEnded of the driver manager. The ended channel's tags, found by name in
 * CoreApp's tag list, are marked comm-failed. A single-shot timer kept per channel then restarts
 * the driver after a pause that grows while the driver keeps ending soon after its restarts.
 */
#include "engine/monitoring/driversupervisor.h"

#include "drivers/manager/drivermanager.h"
#include "engine/coreapp.h"
#include "live/shm/sharedmemoryaccessor.h"

#include <QTimer>

DriverSupervisor::DriverSupervisor(
    DriverManager &drivers, SharedMemoryAccessor &shm, const CoreApp &core, QObject *parent)
    : QObject(parent)
    , m_drivers(drivers)
    , m_shm(shm)
    , m_core(core)
{
    connect(&drivers, &DriverManager::driverEnded, this, &DriverSupervisor::onDriverEnded);
}

void DriverSupervisor::onDriverEnded(const QString &channelName)
{
    QVector<int> tagIds;
    const QList<pEtiketDef_t> tags = m_core.tagList();
    for (const pEtiketDef_t &tag : tags) {
        if (tag.KanalName == channelName)
            tagIds.append(tag.tag_id);
    }
    m_shm.markCommFail(tagIds);

    Watch &watch = m_watches[channelName];
    if (!watch.timer) {
        watch.timer = new QTimer(this);
        watch.timer->setSingleShot(true);
        connect(watch.timer, &QTimer::timeout, this, [this, channelName] {
            // Looked up again by name rather than captured by reference, since inserting into the
            // hash can invalidate earlier references.
            Watch &w = m_watches[channelName];
            // Gone with a stop or a reload in the meantime: nothing to restart.
            if (m_drivers.restartEndedDriver(channelName))
                w.running.start();
        });
    } else if (watch.running.isValid() && watch.running.elapsed() < LongestPauseMs) {
        // Ended within a minute of its last restart: 2 s, 4 s, 8 s, 16 s, 32 s, then 64 s capped
        // to 60 s.
        watch.pauseMs = qMin(watch.pauseMs * 2, LongestPauseMs);
    } else {
        // Not restarted since the timer was made, or it ran a minute or more: back to 2 s.
        watch.pauseMs = FirstPauseMs;
    }
    emit consoleMessage(tr("Driver %1 ended: its %2 tags are marked failed, restart in %3 s")
                            .arg(channelName)
                            .arg(tagIds.size())
                            .arg(watch.pauseMs / 1000),
        DebugError);
    watch.timer->start(watch.pauseMs);
}
