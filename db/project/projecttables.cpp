/*
 * Reads channels, tags and alarms from the project database into runtime records, either into the
 * lazily created item model or into lists that the caller then owns. It also reads and clears the
 * modified flags and writes single cells from the editor. Every query runs on the connection's
 * database and first checks that the connection is open, except initAlarmModel and the cell
 * update. Column positions are resolved once from the result record and then used for every row.
 * Failures are logged and reported as false or as an empty list.
 */
#include "db/project/projecttables.h"

#include "db/connection/dbconnection.h"
#include "db/dblogging.h"
#include "db/project/columntables.h"
#include "projectfiles/tagchannelitemmodel.h"

#include <QSqlQuery>
#include <QSqlRecord>

ProjectTables::ProjectTables(DbConnection &connection, QObject *modelParent)
    : m_connection(connection)
    , m_modelParent(modelParent)
{
}

ProjectTables::~ProjectTables()
{
    // Deleting a parented QObject also detaches it from its parent, so the model is freed exactly
    // once here whether or not modelParent was given.
    delete m_model;
}

TagChannelItemModel *ProjectTables::tagChannelItemModel()
{
    // The model is created on first use, so every caller gets the same instance and the parent set
    // at construction.
    if (!m_model)
        m_model = new TagChannelItemModel(m_modelParent);
    return m_model;
}

bool ProjectTables::initTagChannelItemModel()
{
    TagChannelItemModel *model = tagChannelItemModel();
    // The model is cleared before the open check, so a closed connection leaves it empty rather
    // than holding the previous project.
    model->clear();
    if (!m_connection.checkIsOpen())
        return false;
    bool ok = true;
    {
        QSqlQuery q(m_connection.database());
        q.setForwardOnly(true);
        // Channels are added before tags so the model already holds every channel a tag can refer
        // to.
        if (q.exec(QStringLiteral("SELECT %1  FROM channels")
                       .arg(ColumnTables::selectChannelColumnNames(true, false)))) {
            const auto pos = ColumnTables::channelPositions(q.record());
            while (q.next()) {
                pKanalDef_t channel;
                ColumnTables::fillChannel(q, pos, channel, true);
                model->addChannel(channel);
            }
        } else {
            DbConnection::logQueryError(q);
            ok = false;
        }
    }
    {
        QSqlQuery q(m_connection.database());
        q.setForwardOnly(true);
        if (q.exec(QStringLiteral("SELECT %1  FROM tags")
                       .arg(ColumnTables::selectTagColumnNames(true, false)))) {
            const auto pos = ColumnTables::tagPositions(q.record());
            while (q.next()) {
                pEtiketDef_t tag;
                ColumnTables::fillTag(q, pos, tag, true);
                model->addTag(tag);
            }
        } else {
            DbConnection::logQueryError(q);
            ok = false;
        }
    }
    // initAlarmModel is evaluated first, so alarms still load when the channel or tag query
    // failed; the result is true only if all three succeeded.
    return initAlarmModel() && ok;
}

bool ProjectTables::initAlarmModel()
{
    TagChannelItemModel *model = tagChannelItemModel();
    // There is no open check or clear here: called alone, it appends the alarms to what the model
    // already holds.
    QSqlQuery q(m_connection.database());
    q.setForwardOnly(true);
    if (!q.exec(ColumnTables::alarmSelect())) {
        DbConnection::logQueryError(q);
        return false;
    }
    while (q.next()) {
        pAlarmItem_t alarm;
        ColumnTables::copyQueryResultsIntoAlarm(q, alarm);
        model->addAlarm(alarm);
    }
    return true;
}

// Each record is allocated with new; the caller owns the list's pointers and must delete them.
QList<pKanalDef_t *> ProjectTables::kanalList()
{
    QList<pKanalDef_t *> list;
    if (!m_connection.checkIsOpen())
        return list;
    QSqlQuery q(m_connection.database());
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT %1  FROM channels")
                    .arg(ColumnTables::selectChannelColumnNames(true, false)))) {
        DbConnection::logQueryError(q);
        return list;
    }
    const auto pos = ColumnTables::channelPositions(q.record());
    while (q.next()) {
        auto *c = new pKanalDef_t;
        ColumnTables::fillChannel(q, pos, *c, true);
        list.append(c);
    }
    return list;
}

// A kanalId of -1 returns every tag; any other value keeps only the tags of that channel. For
// example, 7 gives "... WHERE kanal_id = 7".
QList<pEtiketDef_t *> ProjectTables::tagList(int kanalId)
{
    QList<pEtiketDef_t *> list;
    if (!m_connection.checkIsOpen())
        return list;
    QSqlQuery q(m_connection.database());
    q.setForwardOnly(true);
    QString sql = QStringLiteral("SELECT %1 FROM tags ")
                      .arg(ColumnTables::selectTagColumnNames(true, false));
    // kanalId is an int, so it can be put into the text without binding.
    if (kanalId != -1)
        sql = QStringLiteral("SELECT %1 FROM tags WHERE kanal_id = %2")
                  .arg(ColumnTables::selectTagColumnNames(true, false))
                  .arg(kanalId);
    if (!q.exec(sql)) {
        DbConnection::logQueryError(q);
        return list;
    }
    const auto pos = ColumnTables::tagPositions(q.record());
    while (q.next()) {
        auto *t = new pEtiketDef_t;
        ColumnTables::fillTag(q, pos, *t, true);
        list.append(t);
    }
    return list;
}

// A null alarmClass returns every alarm. An empty but non-null string is bound as a filter and
// matches only rows whose class is empty.
QList<pAlarmItem_t *> ProjectTables::alarmList(const QString &alarmClass)
{
    QList<pAlarmItem_t *> list;
    if (!m_connection.checkIsOpen())
        return list;
    QSqlQuery q(m_connection.database());
    q.setForwardOnly(true);
    bool ok;
    if (alarmClass.isNull()) {
        ok = q.exec(ColumnTables::alarmSelect());
    } else {
        ok = m_connection.prepareAndExec(q,
            ColumnTables::alarmSelect() + QStringLiteral(" WHERE alarm_class = ? "), {alarmClass});
    }
    if (!ok) {
        if (alarmClass.isNull())
            DbConnection::logQueryError(q);
        return list;
    }
    while (q.next()) {
        auto *a = new pAlarmItem_t;
        ColumnTables::copyQueryResultsIntoAlarm(q, *a);
        list.append(a);
    }
    return list;
}

// Returns false and leaves the record untouched when the connection is closed, the query fails or
// no row has this id. Otherwise it overwrites the record in place.
bool ProjectTables::loadTagInfo(int tagId, pEtiketDef_t &tag)
{
    if (!m_connection.checkIsOpen())
        return false;
    QSqlQuery q(m_connection.database());
    q.setForwardOnly(true);
    if (!m_connection.prepareAndExec(q,
            QStringLiteral("SELECT %1 FROM tags WHERE tag_id = :tag_id  ")
                .arg(ColumnTables::selectTagColumnNames(true, false)),
            {tagId})
        || !q.next())
        return false;
    ColumnTables::copyQueryResultsIntoEtiket(q, tag, true);
    return true;
}

bool ProjectTables::loadChannelInfo(int kanalId, pKanalDef_t &channel)
{
    if (!m_connection.checkIsOpen())
        return false;
    QSqlQuery q(m_connection.database());
    q.setForwardOnly(true);
    if (!m_connection.prepareAndExec(q,
            QStringLiteral("SELECT %1 FROM channels WHERE kanal_id = :kanal_id  ")
                .arg(ColumnTables::selectChannelColumnNames(true, false)),
            {kanalId})
        || !q.next())
        return false;
    ColumnTables::copyQueryResultsIntoChannel(q, channel, true);
    return true;
}

bool ProjectTables::loadAlarmInfo(int alarmId, pAlarmItem_t &alarm)
{
    if (!m_connection.checkIsOpen())
        return false;
    QSqlQuery q(m_connection.database());
    q.setForwardOnly(true);
    if (!m_connection.prepareAndExec(q,
            ColumnTables::alarmSelect() + QStringLiteral(" WHERE alarm_id = :alarm_id"), {alarmId})
        || !q.next())
        return false;
    ColumnTables::copyQueryResultsIntoAlarm(q, alarm);
    return true;
}

// Each flag is set to 1 by queryCommand; these lists tell which channels have changed.
QList<int> ProjectTables::modifiedChannels()
{
    return intColumn(QStringLiteral("SELECT kanal_id FROM channels where modified=1"));
}

QList<int> ProjectTables::channelsOfModifiedTags()
{
    // DISTINCT gives each channel once, however many of its tags are marked.
    return intColumn(QStringLiteral("SELECT DISTINCT kanal_id FROM tags WHERE modified=1"));
}

bool ProjectTables::clearFlagModifiedChannels()
{
    // Clears the flag on every row, not only on those listed by modifiedChannels.
    return m_connection.executeQuery(QStringLiteral("UPDATE channels SET modified = 0"));
}

bool ProjectTables::clearFlagModifiedTags()
{
    return m_connection.executeQuery(QStringLiteral("UPDATE tags SET modified = 0"));
}

QList<int> ProjectTables::intColumn(const QString &sql)
{
    QList<int> ids;
    // Only the first column is read; a NULL value becomes 0 through toInt.
    const QList<QVariant> values = m_connection.queryColumn(sql, 0);
    for (const QVariant &v : values)
        ids.append(v.toInt());
    return ids;
}

// ---- Cell updates ----------------------------------------------------------

bool ProjectTables::queryCommand(
    SQL_TABLE_ID table, int columnIndex, int elementId, const QString &value)
{
    // The column name comes from the index lookup, never from the caller, so only known names
    // enter the SQL text. The value and the id are bound.
    QString tableName, column, idColumn;
    // An unlisted table leaves all three names empty, and the empty-column check below then
    // rejects the call.
    switch (table) {
    case SQL_TABLE_CHANNELS:
        tableName = QStringLiteral("channels");
        idColumn = QStringLiteral("kanal_id");
        // Indexes from 22 for channels and from 31 for tags give no column, and the call returns
        // false.
        column = columnIndex < 22 ? ColumnTables::indexToChannellistColumn(columnIndex) : QString();
        break;
    case SQL_TABLE_TAGS:
        tableName = QStringLiteral("tags");
        idColumn = QStringLiteral("tag_id");
        column = columnIndex < 31 ? ColumnTables::indexToTaglistColumn(columnIndex) : QString();
        break;
    case SQL_TABLE_ALARMS:
        tableName = QStringLiteral("alarms");
        idColumn = QStringLiteral("alarm_id");
        column = ColumnTables::indexToAlarmlistColumn(columnIndex);
        break;
    }
    if (column.isEmpty()) {
        qCWarning(lcDatabase) << "Error with the sql: no column" << columnIndex << "in"
                              << tableName;
        return false;
    }
    QSqlQuery q(m_connection.database());
    // For example, SQL_TABLE_TAGS with id 42 produces "UPDATE tags SET <column> = ?, modified = 1
    // WHERE tag_id = ?" with the value and "42" bound. Setting modified here is what later puts
    // the row's channel into modifiedChannels or channelsOfModifiedTags.
    const QString sql = QStringLiteral("UPDATE %1 SET %2 = ?, modified = 1 WHERE %3 = ? ")
                            .arg(tableName, column, idColumn);
    return m_connection.prepareAndExec(q, sql, {value, QString::number(elementId)});
}
