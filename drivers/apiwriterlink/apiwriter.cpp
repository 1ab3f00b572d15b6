/*
 * Polls the api_write_buffer table on a timer and turns each row into a command for its tag in the
 * command segment. It logs an event for each write and then deletes the handled rows. poll drives
 * each pass: refreshTags keeps the cached set of served tags in step with the project version, and
 * place decides per row whether it is written, dropped or must wait. problem and solved turn a
 * lasting condition into one line when it starts and one when it ends.
 */
#include "drivers/apiwriterlink/apiwriter.h"

#include "db/projectdatabase.h"
#include "drivers/link/driverlink.h"
#include "live/shm/valuecodec.h"

#include <QDateTime>

#include <cmath>

ApiWriter::ApiWriter(ProjectDatabase *db, DriverLink *link, QObject *parent)
    : QObject(parent)
    , m_db(db)
    , m_link(link)
{
    // The timer stays idle until start() is called; each timeout then runs one full poll in this
    // object's thread.
    m_timer.setInterval(DefaultPollIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
}

void ApiWriter::start()
{
    m_timer.start();
}

void ApiWriter::stop()
{
    m_timer.stop();
}

void ApiWriter::problem(const QString &key, const QString &text)
{
    // A key already reported stays silent, so a database error that lasts many polls yields a
    // single line.
    if (m_reported.contains(key))
        return;
    m_reported.insert(key);
    emit line(text);
}

void ApiWriter::solved(const QString &key)
{
    // remove returns true only when the key had been reported, so "working again" always follows a
    // problem and never appears on its own.
    if (m_reported.remove(key))
        emit line(tr("%1: working again").arg(key));
}

bool ApiWriter::refreshTags()
{
    const qint64 version = m_db->getProjectVersion();
    // The first call always loads, since m_tagsLoaded starts false; after that only a changed
    // project version reloads, and false tells the caller nothing changed.
    if (m_tagsLoaded && version == m_projectVersion)
        return false;
    QSet<int> enabledChannels;
    const QList<pKanalDef_t *> channels = m_db->kanalList();
    for (pKanalDef_t *k : channels) {
        if (k->enabled)
            enabledChannels.insert(k->kanal_id);
    }
    qDeleteAll(channels);
    // The tags the server serves: enabled, of an enabled channel.
    QSet<int> tags;
    const QList<pEtiketDef_t *> list = m_db->tagList();
    for (pEtiketDef_t *t : list) {
        if (t->enabled && enabledChannels.contains(t->kanal_id))
            tags.insert(t->tag_id);
    }
    qDeleteAll(list);
    m_tags = tags;
    m_projectVersion = version;
    m_tagsLoaded = true;
    return true;
}

int ApiWriter::poll()
{
    bool ok = false;
    const QList<TagBufferLog> rows = m_db->apiWriteBuffer(m_batchSize, &ok);
    const QString tableKey = QStringLiteral("Reading api_write_buffer");
    if (!ok) {
        problem(tableKey, tr("%1 failed: %2").arg(tableKey, m_db->lastError()));
        return -1;
    }
    solved(tableKey);
    if (rows.isEmpty())
        return 0;
    // Attaching again before placing rows lets the writer recover when a segment was not attached
    // at startup.
    if (!m_link->isTagDataAttached() || !m_link->isCommandAttached())
        m_link->attach();

    // The project may have changed since the last rows: its version tells.
    bool refreshed = refreshTags();
    QList<qint64> handled;
    for (const TagBufferLog &row : rows) {
        if (m_placed.contains(row.buf_id)) {
            handled.append(row.buf_id);
            continue;
        }
        // An unknown tag triggers at most one reload per poll: once refreshed is true, further
        // unknown tags are dropped without asking the database again.
        if (!m_tags.contains(row.tagId) && !refreshed)
            refreshed = refreshTags();
        const Placed placed = place(row);
        if (placed == Placed::Later)
            break; // this row and the later ones keep their order for the next poll
        // Only written rows enter m_placed; a dropped row sent nothing, so there is nothing to
        // guard against sending twice.
        if (placed == Placed::Written)
            m_placed.insert(row.buf_id);
        handled.append(row.buf_id);
    }
    if (handled.isEmpty())
        return 0;
    // The event records are in the database before their rows leave it.
    m_db->flushLogs();
    const QString clearKey = QStringLiteral("Removing handled rows from api_write_buffer");
    if (!m_db->apiClearBuffer(handled)) {
        problem(clearKey, tr("%1 failed: %2").arg(clearKey, m_db->lastError()));
        // The rows stay in the table, but the written ones remain in m_placed, so the next poll
        // only counts them as handled and retries the deletion.
        return handled.size();
    }
    solved(clearKey);
    for (qint64 id : qAsConst(handled))
        m_placed.remove(id);
    return handled.size();
}

ApiWriter::Placed ApiWriter::place(const TagBufferLog &row)
{
    if (!m_tags.contains(row.tagId)) {
        emit line(
            tr("Row %1 removed: %2 is not a tag the server serves").arg(row.buf_id).arg(row.tagId));
        return Placed::Dropped;
    }
    if (std::isnan(row.value)) {
        emit line(tr("Row %1 removed: no value for tag %2").arg(row.buf_id).arg(row.tagId));
        return Placed::Dropped;
    }
    pEtiketItem_t record;
    const QString segmentKey = QStringLiteral("Tag data segment");
    if (!m_link->readRecord(row.tagId, &record)) {
        problem(segmentKey, tr("%1 cannot be read; rows wait").arg(segmentKey));
        return Placed::Later;
    }
    solved(segmentKey);
    // As a client writes: the value in the tag's own type, the record's type word.
    unsigned char value[8] = {};
    const int type = record.variableType();
    if (!ValueCodec::encode(row.value, type, value)) {
        emit line(tr("Row %1 removed: tag %2 cannot hold %3 (variable type %4)")
                      .arg(row.buf_id)
                      .arg(row.tagId)
                      .arg(row.value, 0, 'g', 17)
                      .arg(type));
        return Placed::Dropped;
    }
    const QString commandKey = QStringLiteral("Command segment");
    if (!m_link->placeCommand(row.tagId, record.typeFlags, value, sizeof value)) {
        problem(commandKey, tr("%1 is full or missing; rows wait").arg(commandKey));
        return Placed::Later;
    }
    solved(commandKey);

    // Decoding the encoded bytes makes the event and the log show the value as the tag's type
    // holds it, which can differ from row.value.
    const QString valueText = ValueCodec::decode(value, type).toString();
    EventLog event;
    event.tagId = row.tagId;
    event.user_name = row.username;
    event.ip_addr = QStringLiteral("api_write_buffer");
    event.logtime = QDateTime::currentMSecsSinceEpoch();
    event.event_desc = QStringLiteral("DataWriteRequest");
    event.state_desc = tr("Tag value update request to :%1").arg(valueText);
    m_db->logEventData(event);
    emit line(tr("Row %1: tag %2 = %3 written for %4")
                  .arg(row.buf_id)
                  .arg(row.tagId)
                  .arg(valueText, row.username));
    return Placed::Written;
}
