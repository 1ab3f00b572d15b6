#include "engine/assembly/mqttexportroom.h"

#include "core/settings/serversettings.h"
#include "live/update/updateview.h"
#include "mqtt/mqttexport.h"

MqttExportRoom::MqttExportRoom(UpdateView *update, const Console &console, QObject *parent)
    : QObject(parent)
    , m_update(update)
    , m_thread(QStringLiteral("zd-mqtt-export"))
    , m_export(new MqttExport)
{
    m_export->setConsole(console);
    m_thread.adopt(m_export);
    m_thread.start();
}

MqttExportRoom::~MqttExportRoom()
{
    if (m_changes)
        disconnect(m_changes);
    // A running export says "offline" in its thread before it goes.
    const bool running = bool(m_changes);
    m_thread.stop([running](QObject *exporter) {
        if (running)
            static_cast<MqttExport *>(exporter)->stop();
    });
}

void MqttExportRoom::projectLoaded(const QList<pEtiketDef_t> &tags)
{
    QHash<int, QString> names;
    names.reserve(tags.size());
    for (const pEtiketDef_t &tag : tags)
        names.insert(tag.tag_id, tag.tagname);
    ThreadCall::post(m_export, [x = m_export, names] { x->setTagNames(names); });
}

void MqttExportRoom::start(const QString &projectName)
{
    const MqttExportConfig config
        = MqttExportConfig::fromSettings(ServerSettings::current(), projectName);
    if (!config.isEnabled())
        return;
    ThreadCall::post(m_export, [x = m_export, config] { x->start(config); });
    // The cycle builds its list of changes only while someone takes it.
    if (!m_changes)
        m_changes = connect(m_update, &UpdateView::upsertLctDataList, m_export,
            &MqttExport::publishChanges, Qt::QueuedConnection);
}

void MqttExportRoom::stop(std::function<void()> done)
{
    if (!m_changes) {
        done();
        return;
    }
    disconnect(m_changes);
    m_changes = {};
    // Says "offline" and waits for the broker, at most a few seconds, in
    // the export's thread; the stop goes on when it has.
    ThreadCall::then(
        m_export, [x = m_export] { x->stop(); }, this, std::move(done));
}
