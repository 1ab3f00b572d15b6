#pragma once

// The MQTT export of live values in a thread of its own: started with the
// server when [MqttExport] Host is set, fed the update cycle's changes,
// given the tag names at every project load, stopped (with its "offline"
// state) when the server stops. A slow or absent broker never delays the
// update cycle: the export's queue drops its oldest values instead.
//
// Lives in the main thread; the export object lives in its thread and is
// reached through queued calls only.

#include "core/records/records.h"

#include <QObject>
#include <QThread>

class MqttExport;
class UpdateView;

class MqttExportWiring : public QObject {
    Q_OBJECT
public:
    MqttExportWiring(UpdateView *update, QObject *parent = nullptr);
    ~MqttExportWiring() override;

    // After every project load.
    void projectLoaded(const QList<pEtiketDef_t> &tags);
    // At every server start and stop.
    void start(const QString &projectName);
    void stop();

signals:
    void consoleMessage(const QString &message, DebugType type);

private:
    UpdateView *m_update;
    QThread m_thread;
    MqttExport *m_export; // lives in m_thread
    QMetaObject::Connection m_changes; // while running with a broker
};
