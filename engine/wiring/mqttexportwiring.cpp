/*
 * Runs the MQTT export object in a thread of its own and reaches it from the main thread only
 * through queued calls. The constructor moves the export into that thread and arranges its
 * deletion there. start() sends the configuration and, if the export is enabled, connects the
 * update cycle's change lists to it. stop() cuts that connection and then blocks until the export
 * has stopped. The destructor stops the export before it ends the thread.
 */
#include "engine/wiring/mqttexportwiring.h"

#include "core/settings/serversettings.h"
#include "live/update/updateview.h"
#include "mqtt/mqttexport.h"

MqttExportWiring::MqttExportWiring(UpdateView *update, QObject *parent)
    : QObject(parent)
    , m_update(update)
    , m_export(new MqttExport)
{
    m_thread.setObjectName(QStringLiteral("zd-mqtt-export"));
    m_export->moveToThread(&m_thread);
    // The export is deleted by its own thread once that thread's event loop ends, not from the
    // main thread.
    connect(&m_thread, &QThread::finished, m_export, &QObject::deleteLater);
    connect(m_export, &MqttExport::print_debug_message, this, &MqttExportWiring::consoleMessage);
    m_thread.start(QThread::InheritPriority);
}

MqttExportWiring::~MqttExportWiring()
{
    // stop() runs before quit(): its blocking queued call needs a running event loop in m_thread,
    // and after quit() it would wait forever.
    stop();
    m_thread.quit();
    m_thread.wait();
}

void MqttExportWiring::projectLoaded(const QList<pEtiketDef_t> &tags)
{
    // Keyed by tag_id; a duplicate id keeps the last name inserted. The hash is captured by value
    // and handed to the export thread.
    QHash<int, QString> names;
    names.reserve(tags.size());
    for (const pEtiketDef_t &tag : tags)
        names.insert(tag.tag_id, tag.tagname);
    QMetaObject::invokeMethod(
        m_export, [x = m_export, names] { x->setTagNames(names); }, Qt::QueuedConnection);
}

void MqttExportWiring::start(const QString &projectName)
{
    const MqttExportConfig config
        = MqttExportConfig::fromSettings(ServerSettings::current(), projectName);
    // If the export is disabled, nothing is started and no change lists are connected.
    if (!config.isEnabled())
        return;
    QMetaObject::invokeMethod(
        m_export, [x = m_export, config] { x->start(config); }, Qt::QueuedConnection);
    // The cycle builds its list of changes only while someone takes it.
    if (!m_changes)
        m_changes = connect(m_update, &UpdateView::upsertLctDataList, m_export,
            &MqttExport::publishChanges, Qt::QueuedConnection);
}

void MqttExportWiring::stop()
{
    // m_changes is empty when start() was never called or the export was disabled, so stop() then
    // skips the blocking call.
    if (!m_changes)
        return;
    disconnect(m_changes);
    m_changes = {};
    // Says "offline" and waits for the broker, at most a few seconds.
    QMetaObject::invokeMethod(m_export, &MqttExport::stop, Qt::BlockingQueuedConnection);
}
