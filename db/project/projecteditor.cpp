/*
 * Inserts, deletes, copies and checks rows of the channels, tags and alarms tables over one
 * DbConnection, and reads existing rows through ProjectTables when copying. Each insert builds its
 * column and placeholder lists from ColumnTables and binds every field by name. The new id comes
 * from a RETURNING clause where the dialect has one, and from the table's largest id otherwise. A
 * copy loads the source row, changes its name (and, for a channel, copies its tags) and inserts
 * it, setting the id to InsertFailed on failure. Name checks and alarm subscription edits run
 * small prepared statements on the same connection.
 */
#include "db/project/projecteditor.h"

#include "db/connection/dbconnection.h"
#include "db/connection/sqldialect.h"
#include "db/dblogging.h"
#include "db/project/columntables.h"
#include "db/project/projecttables.h"

#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>

namespace {
// Prepended to the name of a copied tag or alarm, once for each clash.
const QString kCopyPrefix = QStringLiteral("copy_");

QString logFilterJson(const pEtiketDef_t &tag)
{
    // Passes the options text through QJsonDocument so that it is stored indented.
    return QString::fromUtf8(QJsonDocument::fromJson(Records::logFilterOptionsText(tag).toUtf8())
                                 .toJson(QJsonDocument::Indented));
}

void bindChannel(QSqlQuery &q, const pKanalDef_t &c, bool withId)
{
    // The names match the placeholders from selectChannelColumnNames(withId, true); the id binds
    // only when withId is true, since only then is :kanal_id in the statement.
    if (withId)
        q.bindValue(QStringLiteral(":kanal_id"), c.kanal_id);
    q.bindValue(QStringLiteral(":kanal_name"), c.kanal_name);
    q.bindValue(QStringLiteral(":mediatype_id"), c.mediatype_id);
    q.bindValue(QStringLiteral(":sockettype_id"), c.sockettype_id);
    q.bindValue(QStringLiteral(":protocoltype_id"), c.protocoltype_id);
    q.bindValue(QStringLiteral(":serverip"), c.serverip);
    q.bindValue(QStringLiteral(":serverport"), c.serverport);
    q.bindValue(QStringLiteral(":listenport"), c.listenport);
    q.bindValue(QStringLiteral(":filterip"), c.filterip);
    q.bindValue(QStringLiteral(":comport"), c.comport);
    q.bindValue(QStringLiteral(":baudrate"), c.baudrate);
    q.bindValue(QStringLiteral(":databit"), c.databit);
    q.bindValue(QStringLiteral(":stopbit"), c.stopbit);
    q.bindValue(QStringLiteral(":paritytype_id"), c.paritytype_id);
    q.bindValue(QStringLiteral(":responseto"), c.responseto);
    q.bindValue(QStringLiteral(":connectionto"), c.connectionto);
    q.bindValue(QStringLiteral(":frameto"), c.frameto);
    q.bindValue(QStringLiteral(":groupid"), c.groupid);
    q.bindValue(QStringLiteral(":station"), c.station);
    // Booleans are stored as 1 or 0.
    q.bindValue(QStringLiteral(":enabled"), c.enabled ? 1 : 0);
    q.bindValue(QStringLiteral(":logicpropath"), c.logicpropath);
    q.bindValue(QStringLiteral(":description"), c.description);
}

void bindTag(QSqlQuery &q, const pEtiketDef_t &t, bool withId)
{
    if (withId)
        q.bindValue(QStringLiteral(":tag_id"), t.tag_id);
    q.bindValue(QStringLiteral(":tagname"), t.tagname);
    q.bindValue(QStringLiteral(":kanal_id"), t.kanal_id);
    q.bindValue(QStringLiteral(":polfreq"), t.polfreq);
    q.bindValue(QStringLiteral(":deviceaddress"), t.deviceaddress);
    q.bindValue(QStringLiteral(":variableaddress"), t.variableaddress);
    q.bindValue(QStringLiteral(":variablesize"), t.variablesize);
    q.bindValue(QStringLiteral(":variabletype"), t.variabletype);
    // A null macro is stored as an empty string, not as NULL.
    q.bindValue(QStringLiteral(":macro"), t.macro.isNull() ? QStringLiteral("") : t.macro);
    q.bindValue(QStringLiteral(":islogging"), t.islogging ? 1 : 0);
    q.bindValue(QStringLiteral(":privilegelevel"), int(t.privilegelevel));
    q.bindValue(QStringLiteral(":tagtype"), int(t.tagtype));
    q.bindValue(QStringLiteral(":schedulerindex"), int(t.schedulerindex));
    q.bindValue(QStringLiteral(":loggingfreq"), t.loggingfreq);
    q.bindValue(QStringLiteral(":loggingmethod"), t.loggingmethod);
    q.bindValue(QStringLiteral(":readright1"), t.readright1);
    q.bindValue(QStringLiteral(":readright2"), t.readright2);
    q.bindValue(QStringLiteral(":writeright1"), t.writeright1);
    q.bindValue(QStringLiteral(":writeright2"), t.writeright2);
    q.bindValue(QStringLiteral(":keywords"), t.keywords);
    q.bindValue(QStringLiteral(":enabled"), t.enabled ? 1 : 0);
    q.bindValue(QStringLiteral(":description"), t.description);
    q.bindValue(QStringLiteral(":unitname"), t.unitname);
    q.bindValue(QStringLiteral(":protocolobjecttype"), int(t.protocolobjecttype));
    q.bindValue(QStringLiteral(":toption"), t.toption);
    q.bindValue(QStringLiteral(":logfilteroptions"), logFilterJson(t));
    q.bindValue(QStringLiteral(":equipment"), t.equipment);
    q.bindValue(QStringLiteral(":measuredentity"), t.measuredentity);
    q.bindValue(QStringLiteral(":location"), t.location);
    q.bindValue(QStringLiteral(":formula"), t.formula);
}

} // namespace

ProjectEditor::ProjectEditor(DbConnection &connection, ProjectTables &tables)
    : m_connection(connection)
    , m_tables(tables)
{
}

// The id of the row just inserted: the statement's RETURNING row where the
// dialect has one, otherwise the largest id of the table.
int ProjectEditor::insertedId(QSqlQuery &q, const QString &table, const QString &idColumn)
{
    // With RETURNING, the INSERT itself yields one row that holds the new id.
    if (m_connection.dialect().hasReturning() && q.next())
        return q.value(0).toInt();
    // Ends the INSERT before another statement runs on the connection.
    q.finish();
    const QVariant v
        = m_connection.queryValue(QStringLiteral("select max( %1 ) from %2").arg(idColumn, table));
    // Gives -1 when the max query returns no value.
    return v.isValid() ? v.toInt() : -1;
}

bool ProjectEditor::insertChannelRecord(pKanalDef_t *channel, bool withId)
{
    QSqlQuery q(m_connection.database());
    // The column and placeholder lists come from the same list, so they line up; the dialect may
    // add RETURNING kanal_id.
    const QString sql = QStringLiteral("INSERT INTO channels( %1 ) values( %2 )")
                            .arg(ColumnTables::selectChannelColumnNames(withId, false),
                                ColumnTables::selectChannelColumnNames(withId, true))
        + m_connection.dialect().returningClause(QStringLiteral("kanal_id"));
    if (!q.prepare(sql)) {
        qCWarning(lcDatabase).noquote() << "Channel Insert Error :" << q.lastError().text();
        return false;
    }
    bindChannel(q, *channel, withId);
    if (!q.exec()) {
        qCWarning(lcDatabase).noquote() << "Channel Insert Error :";
        qCWarning(lcDatabase).noquote() << "- Error with the sql: " << q.lastError().text();
        qCWarning(lcDatabase).noquote() << "- sql: " << sql;
        m_connection.reportCritical(QStringLiteral("Quorvista"),
            tr("Channel Insert Error : %1  ").arg(q.lastError().text()));
        return false;
    }
    const int id = insertedId(q, QStringLiteral("channels"), QStringLiteral("kanal_id"));
    // With withId, the caller's id stays; insertedId still runs and finishes the query.
    if (!withId)
        channel->kanal_id = id;
    return true;
}

int ProjectEditor::insertChannel(pKanalDef_t *channel)
{
    // Returns the new id, or -1 on failure.
    return insertChannelRecord(channel, false) ? channel->kanal_id : -1;
}

int ProjectEditor::insertChannelWithId(pKanalDef_t *channel)
{
    return insertChannelRecord(channel, true) ? channel->kanal_id : -1;
}

int ProjectEditor::insertTagRecord(pEtiketDef_t *tag, bool withId)
{
    QSqlQuery q(m_connection.database());
    const QString sql = QStringLiteral("INSERT INTO tags( %1 ) values( %2 )")
                            .arg(ColumnTables::selectTagColumnNames(withId, false),
                                ColumnTables::selectTagColumnNames(withId, true))
        + m_connection.dialect().returningClause(QStringLiteral("tag_id"));
    // The comma operator binds only after prepare has succeeded and then executes; any failure is
    // logged and reported and gives -1.
    if (!q.prepare(sql) || (bindTag(q, *tag, withId), !q.exec())) {
        qCWarning(lcDatabase).noquote() << "SQL Query: " << sql;
        qCWarning(lcDatabase).noquote() << "Error with the sql: " << q.lastError().text();
        m_connection.reportCritical(
            QStringLiteral("Quorvista"), QStringLiteral("%1, %2 ").arg(sql, q.lastError().text()));
        return -1;
    }
    const int id
        = withId ? tag->tag_id : insertedId(q, QStringLiteral("tags"), QStringLiteral("tag_id"));
    tag->tag_id = id;
    // "###" in a macro stands for the tag's own id, known only after the insert; both the row and
    // the record get it, so id 42 turns "x###" into "x42".
    if (tag->macro.contains(QLatin1String("###"))) {
        // QString::arg fills both %1 with the id, once as the replacement text and once as the
        // WHERE value.
        m_connection.executeQuery(
            QStringLiteral("UPDATE tags SET macro = replace(macro, '###', '%1') WHERE tag_id=%1")
                .arg(id));
        tag->macro.replace(QLatin1String("###"), QString::number(id));
    }
    return id;
}

int ProjectEditor::insertTag(pEtiketDef_t *tag)
{
    return insertTagRecord(tag, false);
}

int ProjectEditor::insertTagWithId(pEtiketDef_t *tag)
{
    return insertTagRecord(tag, true);
}

int ProjectEditor::insertAlarmRecord(pAlarmItem_t *a, bool withId)
{
    QSqlQuery q(m_connection.database());
    // %1 and %2 add the id column and its placeholder only when withId is true; otherwise the id
    // comes from insertedId.
    const QString sql
        = QStringLiteral("INSERT INTO alarms( %1alarm_name, alarm_desc, alarm_class, enabled, "
                         "ackrequired, islogging, tag_id, alarm_type, alarm_level, comp_type, "
                         "limitVal, checkVal1, checkVal2, limit_tag_id, limit_tag2_id, readright1, "
                         "readright2, subscribers  ) values(%2:alarm_name,:alarm_desc,:alarm_class,"
                         ":enabled,:ackrequired,:islogging,:tag_id,:alarm_type,:alarm_level,"
                         ":comp_type,:limitVal,:checkVal1 ,:checkVal2,:limit_tag_id,:limit_tag2_id,"
                         ":readright1,:readright2,:subscribers)")
              .arg(withId ? QStringLiteral("alarm_id, ") : QString(),
                  withId ? QStringLiteral(":alarm_id,") : QString())
        + m_connection.dialect().returningClause(QStringLiteral("alarm_id"));
    if (!q.prepare(sql)) {
        qCWarning(lcDatabase).noquote() << "SQL Query: " << sql;
        DbConnection::logQueryError(q);
        return -1;
    }
    if (withId)
        q.bindValue(QStringLiteral(":alarm_id"), a->alarm_id);
    q.bindValue(QStringLiteral(":alarm_name"), a->alarm_name);
    q.bindValue(QStringLiteral(":alarm_desc"), a->alarm_desc);
    q.bindValue(QStringLiteral(":alarm_class"), a->alarm_class);
    q.bindValue(QStringLiteral(":enabled"), a->enabled ? 1 : 0);
    q.bindValue(QStringLiteral(":ackrequired"), a->ackrequired ? 1 : 0);
    q.bindValue(QStringLiteral(":islogging"), a->islogging ? 1 : 0);
    q.bindValue(QStringLiteral(":tag_id"), a->tag_id);
    q.bindValue(QStringLiteral(":alarm_type"), int(a->alarm_type));
    q.bindValue(QStringLiteral(":alarm_level"), int(a->alarm_level));
    q.bindValue(QStringLiteral(":comp_type"), int(a->comp_type));
    q.bindValue(QStringLiteral(":limitVal"), a->limitVal);
    q.bindValue(QStringLiteral(":checkVal1"), a->checkVal1);
    q.bindValue(QStringLiteral(":checkVal2"), a->checkVal2);
    q.bindValue(QStringLiteral(":limit_tag_id"), a->limit_tag_id);
    q.bindValue(QStringLiteral(":limit_tag2_id"), a->limit_tag2_id);
    q.bindValue(QStringLiteral(":readright1"), a->readright1);
    q.bindValue(QStringLiteral(":readright2"), a->readright2);
    // Stored in the text form that subscribersFromText reads back.
    q.bindValue(QStringLiteral(":subscribers"), ColumnTables::subscribersText(a->subscribers));
    if (!q.exec()) {
        qCWarning(lcDatabase).noquote() << "SQL Query: " << sql;
        DbConnection::logQueryError(q);
        return -1;
    }
    const int id = withId ? a->alarm_id
                          : insertedId(q, QStringLiteral("alarms"), QStringLiteral("alarm_id"));
    a->alarm_id = id;
    return id;
}

int ProjectEditor::insertAlarm(pAlarmItem_t *alarm)
{
    return insertAlarmRecord(alarm, false);
}

int ProjectEditor::insertAlarmWithId(pAlarmItem_t *alarm)
{
    return insertAlarmRecord(alarm, true);
}

bool ProjectEditor::deleteChannel(int kanalId)
{
    QSqlQuery q(m_connection.database());
    // The channel's tags are deleted first, then the channel.
    bool ok = m_connection.prepareAndExec(
        q, QStringLiteral("DELETE FROM tags WHERE kanal_id = :kanal_id"), {kanalId});
    // The DELETE runs before && ok is tested, so the channel is removed even when the tag delete
    // failed; the result is true only if both succeeded.
    ok = m_connection.prepareAndExec(
             q, QStringLiteral("DELETE FROM channels WHERE kanal_id = :kanal_id"), {kanalId})
        && ok;
    return ok;
}

bool ProjectEditor::deleteTag(int tagId)
{
    QSqlQuery q(m_connection.database());
    return m_connection.prepareAndExec(
        q, QStringLiteral("DELETE FROM tags WHERE tag_id = :tag_id"), {tagId});
}

bool ProjectEditor::deleteAlarm(int alarmId)
{
    QSqlQuery q(m_connection.database());
    return m_connection.prepareAndExec(
        q, QStringLiteral("DELETE FROM alarms WHERE alarm_id = :alarm_id"), {alarmId});
}

bool ProjectEditor::deleteAlarmClass(const QString &alarmClass)
{
    QSqlQuery q(m_connection.database());
    return m_connection.prepareAndExec(
        q, QStringLiteral("DELETE FROM alarms WHERE alarm_class = :alarm_class"), {alarmClass});
}

bool ProjectEditor::removeAllTagChannels()
{
    // Each DELETE runs whatever the earlier ones returned; the result is true only when all three
    // succeeded.
    bool ok = m_connection.executeQuery(QStringLiteral("DELETE FROM tags"));
    ok = m_connection.executeQuery(QStringLiteral("DELETE FROM channels")) && ok;
    ok = m_connection.executeQuery(QStringLiteral("DELETE FROM alarms")) && ok;
    return ok;
}

bool ProjectEditor::countAboveZero(const QString &sql, const QString &value)
{
    // A closed connection is reported to the user and counts as no match.
    if (!m_connection.checkIsOpen()) {
        m_connection.reportCritical(
            QStringLiteral("Quorvista"), tr("%1 database is not open ").arg(m_connection.name()));
        return false;
    }
    QSqlQuery q(m_connection.database());
    q.setForwardOnly(true);
    if (!q.prepare(sql)) {
        DbConnection::logQueryError(q);
        return false;
    }
    // The one value binds by position to the statement's single placeholder.
    q.addBindValue(value);
    if (!q.exec()) {
        DbConnection::logQueryError(q);
        return false;
    }
    // Also false on any failure, so a failed check reads as the name being free.
    return q.next() && q.value(0).toInt() > 0;
}

bool ProjectEditor::checkIfTagnameExists(const QString &name)
{
    return countAboveZero(
        QStringLiteral("SELECT count(tagname) FROM tags WHERE tagname = :tagname  "), name);
}

bool ProjectEditor::checkIfChannelnameExists(const QString &name)
{
    return countAboveZero(
        QStringLiteral("SELECT count(kanal_name) FROM channels WHERE kanal_name = :kanal_name  "),
        name);
}

bool ProjectEditor::checkIfAlarmnameExists(const QString &name)
{
    return countAboveZero(
        QStringLiteral("SELECT count(alarm_name) FROM alarms WHERE alarm_name = :alarm_name  "),
        name);
}

bool ProjectEditor::checkIfAlarmClassNameExists(const QString &name)
{
    return countAboveZero(
        QStringLiteral("SELECT count(alarm_id) FROM alarms WHERE alarm_class = :alarm_class  "),
        name);
}

int ProjectEditor::totalTagCount()
{
    // Gives 0 when the query returns no value.
    return m_connection.queryValue(QStringLiteral("SELECT count(tagname) from tags ")).toInt();
}

pEtiketDef_t ProjectEditor::dublicateTag(int tagId)
{
    pEtiketDef_t tag;
    if (!m_tables.loadTagInfo(tagId, tag)) {
        // InsertFailed in the id tells the caller that no copy was made.
        tag.tag_id = InsertFailed;
        return tag;
    }
    // Adds "copy_" until the name is free, so "pump" becomes "copy_pump", or "copy_copy_pump" when
    // that is taken; a failed check also ends the loop.
    do {
        tag.tagname.prepend(kCopyPrefix);
    } while (checkIfTagnameExists(tag.tagname));
    if (insertTag(&tag) < 0)
        tag.tag_id = InsertFailed;
    return tag;
}

pEtiketDef_t ProjectEditor::dublicateTag(int tagId, const QString &prefix, int kanalId)
{
    pEtiketDef_t tag;
    if (!m_tables.loadTagInfo(tagId, tag)) {
        tag.tag_id = InsertFailed;
        return tag;
    }
    // No uniqueness check here; the prefix alone must make the name new.
    tag.tagname.prepend(prefix);
    tag.kanal_id = kanalId;
    if (insertTag(&tag) < 0)
        tag.tag_id = InsertFailed;
    return tag;
}

pEtiketDef_t ProjectEditor::dublicateTag(const pEtiketDef_t &source)
{
    pEtiketDef_t tag;
    if (!m_tables.loadTagInfo(source.tag_id, tag)) {
        tag.tag_id = InsertFailed;
        return tag;
    }
    // The name always comes from source; the channel does only when source's is not -1, and the
    // macro only when it is not null.
    tag.tagname = source.tagname;
    if (source.kanal_id != -1)
        tag.kanal_id = source.kanal_id;
    if (!source.macro.isNull())
        tag.macro = source.macro;
    // The address is the loaded tag's plus source's, as whole numbers: "100" and "5" give "105",
    // and text that does not parse counts as 0.
    tag.variableaddress
        = QString::number(tag.variableaddress.toLongLong() + source.variableaddress.toLongLong());
    if (insertTag(&tag) < 0)
        tag.tag_id = InsertFailed;
    return tag;
}

pKanalDef_t ProjectEditor::dublicateChannel(int kanalId, const QString &prefix)
{
    pKanalDef_t channel;
    if (!m_tables.loadChannelInfo(kanalId, channel)) {
        channel.kanal_id = InsertFailed;
        return channel;
    }
    channel.kanal_name.prepend(prefix);
    if (insertChannel(&channel) < 0) {
        channel.kanal_id = InsertFailed;
        return channel;
    }
    // The ids are gathered in a block of their own, so the SELECT has ended before the tag inserts
    // run on the connection.
    QList<int> tagIds;
    {
        QSqlQuery q(m_connection.database());
        q.setForwardOnly(true);
        if (m_connection.prepareAndExec(q,
                QStringLiteral("SELECT tag_id FROM tags WHERE kanal_id = :kanal_id  "),
                {kanalId})) {
            while (q.next())
                tagIds.append(q.value(0).toInt());
        }
    }
    // Each tag gets the prefix and the new channel's id; a failed tag copy does not change the
    // returned channel.
    for (int tagId : qAsConst(tagIds))
        dublicateTag(tagId, prefix, channel.kanal_id);
    return channel;
}

pAlarmItem_t ProjectEditor::dublicateAlarm(int alarmId)
{
    pAlarmItem_t alarm;
    if (!m_tables.loadAlarmInfo(alarmId, alarm)) {
        alarm.alarm_id = InsertFailed;
        return alarm;
    }
    return dublicateAlarm(alarm);
}

pAlarmItem_t ProjectEditor::dublicateAlarm(const pAlarmItem_t &source)
{
    // Works on a copy; the insert replaces its id.
    pAlarmItem_t alarm = source;
    do {
        alarm.alarm_name.prepend(kCopyPrefix);
    } while (checkIfAlarmnameExists(alarm.alarm_name));
    if (insertAlarm(&alarm) < 0)
        alarm.alarm_id = InsertFailed;
    return alarm;
}

QString ProjectEditor::dublicateAlarmClass(const QString &alarmClass, const QString &prefix)
{
    // Prefix "b_" and class "pumps" give "b_pumps"; each alarm of the class is copied into that
    // class with "b_" before its name.
    const QString newClass = prefix + alarmClass;
    QList<pAlarmItem_t> alarms;
    {
        QSqlQuery q(m_connection.database());
        q.setForwardOnly(true);
        QString sql
            = ColumnTables::alarmSelect() + QStringLiteral(" WHERE alarm_class = :alarm_class  ");
        // Qualifies the table with the dialect's project table prefix by replacing the exact "FROM
        // alarms" text of alarmSelect.
        sql.replace(QLatin1String("FROM alarms"),
            QStringLiteral("FROM ") + m_connection.dialect().projectTablePrefix()
                + QStringLiteral("alarms"));
        if (m_connection.prepareAndExec(q, sql, {alarmClass})) {
            while (q.next()) {
                pAlarmItem_t a;
                ColumnTables::copyQueryResultsIntoAlarm(q, a);
                alarms.append(a);
            }
        }
    }
    for (pAlarmItem_t &a : alarms) {
        a.alarm_name.prepend(prefix);
        a.alarm_class = newClass;
        // The new class name is returned whatever the inserts return.
        insertAlarm(&a);
    }
    return newClass;
}

bool ProjectEditor::setSubscribers(int alarmId, int userId, bool subscribe)
{
    pAlarmItem_t alarm;
    if (!m_tables.loadAlarmInfo(alarmId, alarm))
        return false;
    // Removing first keeps each user at most once; subscribing again moves the user to the end.
    alarm.subscribers.removeAll(userId);
    if (subscribe)
        alarm.subscribers.append(userId);
    QSqlQuery q(m_connection.database());
    // Also sets modified to 1; the alarm id is bound as text.
    return m_connection.prepareAndExec(q,
        QStringLiteral("UPDATE %1 SET %2 = ?, modified = 1 WHERE %3 = ? ")
            .arg(QStringLiteral("alarms"), QStringLiteral("subscribers"),
                QStringLiteral("alarm_id")),
        {ColumnTables::subscribersText(alarm.subscribers), QString::number(alarmId)});
}

bool ProjectEditor::subscribeUserToAlarm(int alarmId, int userId)
{
    return setSubscribers(alarmId, userId, true);
}

bool ProjectEditor::unsubscribeUserFromAlarm(int alarmId, int userId)
{
    return setSubscribers(alarmId, userId, false);
}
