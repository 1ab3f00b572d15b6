#pragma once

// The MQTT export of live values in a thread of its own: started with the
// server when [MqttExport] Host is set, fed the update cycle's changes,
// given the tag names at every project load, stopped (with its "offline"
// state) when the server stops. A slow or absent broker never delays the
// update cycle: the export's queue drops its oldest values instead.
//
// Made by ServerAssembly; lives in the main thread. The export object lives
// in its thread and is reached through ThreadCall and queued connections.

#include "core/console/console.h"
#include "core/records/records.h"
#include "core/thread/objectthread.h"

#include <QObject>

#include <functional>

class MqttExport;
class UpdateView;

class MqttExportRoom : public QObject {
    Q_OBJECT
public:
    MqttExportRoom(UpdateView *update, const Console &console, QObject *parent = nullptr);
    // Says "offline" when it was running, then ends the thread.
    ~MqttExportRoom() override;

    // After every project load.
    void projectLoaded(const QList<pEtiketDef_t> &tags);
    // At every server start and stop; done once the broker has been told
    // (at most a few seconds), or at once when the export was not running.
    void start(const QString &projectName);
    void stop(std::function<void()> done);

private:
    UpdateView *m_update;
    ObjectThread m_thread;
    MqttExport *m_export; // lives in m_thread
    QMetaObject::Connection m_changes; // while running with a broker
};
