#pragma once

// The moving parts of a running server that the engine drives: the
// driver manager, the shared-memory segments, the client service and the
// update cycle. Plugged in once those subsystems exist; without it a start
// is refused. Main thread. What ends in another thread reports through
// done, at once or later from the event loop.

#include "core/records/records.h"

#include <QList>
#include <QSet>

#include <functional>

class IServerRuntime {
public:
    virtual ~IServerRuntime() = default;

    virtual void killAllDrivers() = 0; // by executable name
    // Creates or attaches the three segments; false when the historical
    // segment can be neither created nor attached.
    virtual bool createSegments() = 0;
    virtual void detachSegments() = 0;
    // reloading: tags that keep their id and type keep their value and status.
    virtual void initTagRecords(const QList<pEtiketDef_t> &tags, bool reloading) = 0;

    // Starts every driver and the client service; returns the port the
    // client service listens on, -1 when it could not listen, and
    // NoClientService when none is wired: the server then runs without
    // clients rather than refusing to log.
    static constexpr int NoClientService = 0;
    virtual int startAllDrivers() = 0;
    // done once the service and what it feeds (the MQTT export) are off.
    virtual void stopClientService(std::function<void()> done) = 0;
    virtual void killStartedDrivers() = 0;

    // Project reload: the drivers of modifiedChannels (channels whose row
    // or whose tags carry the modified flag) are killed first, then the
    // driver set is brought in line with the reloaded lists.
    virtual void killModifiedDrivers(const QSet<int> &modifiedChannels) = 0;
    virtual void syncDrivers() = 0;

    virtual void refreshTagMonitor() = 0;
    virtual void startUpdate() = 0;
    // done once the cycle has stopped: no tick emits anything after it, and
    // every record it emitted is queued for the log writers already.
    virtual void stopUpdate(std::function<void()> done) = 0;
};
