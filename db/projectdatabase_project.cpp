// Project tables: column tables, loading into the runtime records, the
// modified flags and the editor operations on channels, tags and alarms.

#include "db/dblogging.h"
#include "db/projectdatabase.h"
#include "db/projectdatabase_p.h"

#include "projectfiles/tagchannelitemmodel.h"
#include "projectfiles/usermodel.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <array>

namespace {

// Built once per process by the first instance; read-only afterwards.
QVector<DbColumnDef> vTagColumnsInfo;
QVector<DbColumnDef> vChannelColumnsInfo;

const char *const kAlarmColumns[]
    = {"alarm_id", "alarm_name", "alarm_desc", "alarm_class", "enabled", "ackrequired", "islogging",
        "tag_id", "alarm_type", "alarm_level", "comp_type", "limitVal", "checkVal1", "checkVal2",
        "limit_tag_id", "limit_tag2_id", "readRight1", "readRight2", "subscribers"};
constexpr int kAlarmColumnCount = int(sizeof(kAlarmColumns) / sizeof(kAlarmColumns[0]));

// Position of every named column in a result, -1 when the result lacks it
// (an older database). Computed once per query, not per row.
template<int N>
std::array<int, N> columnPositions(const QSqlRecord &record, const QVector<DbColumnDef> &columns)
{
    std::array<int, N> pos;
    pos.fill(-1);
    for (int i = 0; i < N && i < columns.size(); ++i)
        pos[i] = record.indexOf(columns.at(i).name);
    return pos;
}

struct Row {
    const QSqlQuery &q;
    template<std::size_t N> QVariant at(const std::array<int, N> &pos, int i) const
    {
        return pos[i] < 0 ? QVariant() : q.value(pos[i]);
    }
};

void fillChannel(const QSqlQuery &q, const std::array<int, 22> &p, pKanalDef_t &c, bool withId)
{
    const Row r {q};
    // A missing or null column keeps the record's default.
    const auto setInt = [&](int i, int &field) {
        const QVariant v = r.at(p, i);
        if (!v.isNull())
            field = v.toInt();
    };
    const auto setText = [&](int i, QString &field) {
        const QVariant v = r.at(p, i);
        if (!v.isNull())
            field = v.toString();
    };
    if (withId)
        setInt(0, c.kanal_id);
    setText(1, c.kanal_name);
    setInt(2, c.mediatype_id);
    setInt(3, c.sockettype_id);
    setInt(4, c.protocoltype_id);
    setText(5, c.serverip);
    setInt(6, c.serverport);
    setInt(7, c.listenport);
    setText(8, c.filterip);
    setInt(9, c.comport);
    setInt(10, c.baudrate);
    setInt(11, c.databit);
    setInt(12, c.stopbit);
    setInt(13, c.paritytype_id);
    setInt(14, c.responseto);
    setInt(15, c.connectionto);
    setInt(16, c.frameto);
    setInt(17, c.groupid);
    const QVariant station = r.at(p, 18);
    c.station = station.isNull() ? QCoreApplication::translate("ProjectDatabase", "General")
                                 : station.toString();
    const QVariant enabled = r.at(p, 19);
    c.enabled = enabled.isNull() ? true : enabled.toInt() != 0;
    setText(20, c.logicpropath);
    setText(21, c.description);
}

void fillTag(const QSqlQuery &q, const std::array<int, 30> &p, pEtiketDef_t &t, bool withId)
{
    const Row r {q};
    const auto setInt = [&](int i, int &field) {
        const QVariant v = r.at(p, i);
        if (!v.isNull())
            field = v.toInt();
    };
    const auto setText = [&](int i, QString &field) {
        const QVariant v = r.at(p, i);
        if (!v.isNull())
            field = v.toString();
    };
    if (withId)
        setInt(0, t.tag_id);
    setText(1, t.tagname);
    setInt(2, t.kanal_id);
    setInt(3, t.polfreq);
    setText(4, t.deviceaddress);
    setText(5, t.variableaddress);
    setInt(6, t.variablesize);
    setInt(7, t.variabletype);
    setText(8, t.macro);
    t.islogging = r.at(p, 9).toInt() == 1;
    const QVariant privilege = r.at(p, 10);
    t.privilegelevel = privilege.isNull() ? 255 : uint8_t(privilege.toInt());
    t.tagtype = int8_t(r.at(p, 11).toInt());
    t.schedulerindex = int8_t(r.at(p, 12).toInt());
    t.loggingfreq = r.at(p, 13).toDouble();
    t.loggingmethod = r.at(p, 14).toInt();
    t.readright1 = r.at(p, 15).toLongLong();
    t.readright2 = r.at(p, 16).toLongLong();
    t.writeright1 = r.at(p, 17).toLongLong();
    t.writeright2 = r.at(p, 18).toLongLong();
    t.keywords = r.at(p, 19).toString();
    const QVariant enabled = r.at(p, 20);
    t.enabled = enabled.isNull() ? true : enabled.toInt() != 0;
    t.description = r.at(p, 21).toString();
    t.unitname = r.at(p, 22).toString();
    t.protocolobjecttype = int8_t(r.at(p, 23).toInt());
    t.toption = r.at(p, 24).toLongLong();
    const QVariant filter = r.at(p, 25);
    if (!filter.isNull())
        Records::applyLogFilterOptions(t, filter.toString());
    t.equipment = r.at(p, 26).toString();
    t.measuredentity = r.at(p, 27).toString();
    t.location = r.at(p, 28).toString();
    t.formula = r.at(p, 29).toString();
}

} // namespace

// ---- Column tables -------------------------------------------------------

void ProjectDatabase::buildColumnTables(DatabaseType type)
{
    if (!vTagColumnsInfo.isEmpty())
        return;
    const SqlDialect dialect(type);
    const QString integer = QStringLiteral("integer");
    const QString text = dialect.textType();
    const QString big = dialect.bigType();
    const QString plainText = QStringLiteral("text");
    const std::pair<const char *, QString> tags[] = {
        {"tag_id", integer},
        {"tagname", text},
        {"kanal_id", integer},
        {"polfreq", integer},
        {"deviceaddress", text},
        {"variableaddress", text},
        {"variablesize", integer},
        {"variabletype", integer},
        {"macro", dialect.clobType()},
        {"islogging", integer},
        {"privilegelevel", integer},
        {"tagtype", integer},
        {"schedulerindex", integer},
        {"loggingfreq", QStringLiteral("double precision")},
        {"loggingmethod", integer},
        {"readright1", big},
        {"readright2", big},
        {"writeright1", big},
        {"writeright2", big},
        {"keywords", text},
        {"enabled", integer},
        {"description", text},
        {"unitname", text},
        {"protocolobjecttype", integer},
        {"toption", big},
        {"logfilteroptions", text},
        {"equipment", text},
        {"measuredentity", text},
        {"location", text},
        {"formula", text},
        {"kanal_id", text},
    };
    int i = 0;
    for (const auto &c : tags)
        vTagColumnsInfo.append({i++, QLatin1String(c.first), c.second});

    const std::pair<const char *, bool> channels[] = {
        {"kanal_id", false},
        {"kanal_name", true},
        {"mediatype_id", false},
        {"sockettype_id", false},
        {"protocoltype_id", false},
        {"serverip", true},
        {"serverport", false},
        {"listenport", false},
        {"filterip", true},
        {"comport", false},
        {"baudrate", false},
        {"databit", false},
        {"stopbit", false},
        {"paritytype_id", false},
        {"responseto", false},
        {"connectionto", false},
        {"frameto", false},
        {"groupid", false},
        {"station", true},
        {"enabled", false},
        {"logicpropath", true},
        {"description", true},
    };
    i = 0;
    for (const auto &c : channels)
        vChannelColumnsInfo.append({i++, QLatin1String(c.first), c.second ? plainText : integer});
}

QVector<DbColumnDef> ProjectDatabase::tagColumns()
{
    return vTagColumnsInfo;
}

QVector<DbColumnDef> ProjectDatabase::channelColumns()
{
    return vChannelColumnsInfo;
}

static QString columnNames(
    const QVector<DbColumnDef> &columns, int last, bool withId, bool asPlaceholders)
{
    QString out;
    const QString mark = asPlaceholders ? QStringLiteral(":") : QString();
    for (int i = withId ? 0 : 1; i <= last && i < columns.size(); ++i)
        out += QStringLiteral(" %1%2,").arg(mark, columns.at(i).name);
    out.chop(1);
    return out;
}

QString ProjectDatabase::selectTagColumnNames(bool withId, bool asPlaceholders)
{
    return columnNames(vTagColumnsInfo, 29, withId, asPlaceholders);
}

QString ProjectDatabase::selectChannelColumnNames(bool withId, bool asPlaceholders)
{
    return columnNames(vChannelColumnsInfo, 21, withId, asPlaceholders);
}

QString ProjectDatabase::indexToTaglistColumn(int index)
{
    return index >= 0 && index <= 30 && index < vTagColumnsInfo.size()
        ? vTagColumnsInfo.at(index).name
        : QString();
}

QString ProjectDatabase::indexToChannellistColumn(int index)
{
    return index >= 0 && index <= 21 && index < vChannelColumnsInfo.size()
        ? vChannelColumnsInfo.at(index).name
        : QString();
}

QString ProjectDatabase::indexToAlarmlistColumn(int index)
{
    return index >= 0 && index < kAlarmColumnCount ? QLatin1String(kAlarmColumns[index])
                                                   : QString();
}

// ---- Row mapping ---------------------------------------------------------

void ProjectDatabase::copyQueryResultsIntoChannel(
    const QSqlQuery &query, pKanalDef_t &channel, bool withId)
{
    fillChannel(query, columnPositions<22>(query.record(), vChannelColumnsInfo), channel, withId);
}

void ProjectDatabase::copyQueryResultsIntoEtiket(
    const QSqlQuery &query, pEtiketDef_t &tag, bool withId)
{
    fillTag(query, columnPositions<30>(query.record(), vTagColumnsInfo), tag, withId);
}

void ProjectDatabase::copyQueryResultsIntoAlarm(const QSqlQuery &q, pAlarmItem_t &a)
{
    a.alarm_id = q.value(0).toInt();
    a.alarm_name = q.value(1).toString();
    a.alarm_desc = q.value(2).toString();
    a.alarm_class = q.value(3).toString();
    a.enabled = uint8_t(q.value(4).toInt());
    a.ackrequired = uint8_t(q.value(5).toInt());
    a.islogging = uint8_t(q.value(6).toInt());
    a.tag_id = q.value(7).toInt();
    a.alarm_type = uint8_t(q.value(8).toInt());
    a.alarm_level = uint8_t(q.value(9).toInt());
    a.comp_type = uint8_t(q.value(10).toInt());
    a.limitVal = q.value(11).toDouble();
    a.checkVal1 = q.value(12).toDouble();
    a.checkVal2 = q.value(13).toDouble();
    a.limit_tag_id = q.value(14).toInt();
    a.limit_tag2_id = q.value(15).toInt();
    a.readright1 = q.value(16).toLongLong();
    a.readright2 = q.value(17).toLongLong();
    a.subscribers = subscribersFromText(q.value(18).toString());
}

QString ProjectDatabase::subscribersText(const QList<int> &ids)
{
    QStringList parts;
    parts.reserve(ids.size());
    for (int id : ids)
        parts.append(QString::number(id));
    return QStringLiteral("{ ") + parts.join(QStringLiteral(" , ")) + QStringLiteral(" }");
}

QList<int> ProjectDatabase::subscribersFromText(const QString &text)
{
    return Records::parseSubscribers(text);
}

QString ProjectDatabase::alarmSelect() const
{
    return QStringLiteral(
        "SELECT alarm_id,alarm_name, alarm_desc, alarm_class, enabled, "
        "ackrequired, islogging, tag_id, alarm_type, alarm_level, comp_type, "
        "limitVal, checkVal1, checkVal2, limit_tag_id, limit_tag2_id, readRight1, "
        "readRight2 ,subscribers FROM alarms");
}

// ---- Loading -------------------------------------------------------------

TagChannelItemModel *ProjectDatabase::tagChannelItemModel()
{
    Q_D(ProjectDatabase);
    if (!d->tagChannelModel)
        d->tagChannelModel = new TagChannelItemModel(this);
    return d->tagChannelModel;
}

UserModel *ProjectDatabase::userModel()
{
    Q_D(ProjectDatabase);
    if (!d->userModel)
        d->userModel = new UserModel(this);
    return d->userModel;
}

bool ProjectDatabase::initTagChannelItemModel()
{
    TagChannelItemModel *model = tagChannelItemModel();
    model->clear();
    if (!checkIsOpen())
        return false;
    bool ok = true;
    {
        QSqlQuery q(d_func()->db());
        q.setForwardOnly(true);
        if (q.exec(QStringLiteral("SELECT %1  FROM channels")
                       .arg(selectChannelColumnNames(true, false)))) {
            const auto pos = columnPositions<22>(q.record(), vChannelColumnsInfo);
            while (q.next()) {
                pKanalDef_t channel;
                fillChannel(q, pos, channel, true);
                model->addChannel(channel);
            }
        } else {
            logQueryError(q);
            ok = false;
        }
    }
    {
        QSqlQuery q(d_func()->db());
        q.setForwardOnly(true);
        if (q.exec(QStringLiteral("SELECT %1  FROM tags").arg(selectTagColumnNames(true, false)))) {
            const auto pos = columnPositions<30>(q.record(), vTagColumnsInfo);
            while (q.next()) {
                pEtiketDef_t tag;
                fillTag(q, pos, tag, true);
                model->addTag(tag);
            }
        } else {
            logQueryError(q);
            ok = false;
        }
    }
    return initAlarmModel() && ok;
}

bool ProjectDatabase::initAlarmModel()
{
    TagChannelItemModel *model = tagChannelItemModel();
    QSqlQuery q(d_func()->db());
    q.setForwardOnly(true);
    if (!q.exec(alarmSelect())) {
        logQueryError(q);
        return false;
    }
    while (q.next()) {
        pAlarmItem_t alarm;
        copyQueryResultsIntoAlarm(q, alarm);
        model->addAlarm(alarm);
    }
    return true;
}

bool ProjectDatabase::initUserModel()
{
    UserModel *model = userModel();
    model->clear();
    const QList<UserData_t *> users = userList();
    for (const UserData_t *u : users)
        model->addUser(*u);
    qDeleteAll(users);
    return true;
}

QList<pKanalDef_t *> ProjectDatabase::kanalList()
{
    QList<pKanalDef_t *> list;
    if (!checkIsOpen())
        return list;
    QSqlQuery q(d_func()->db());
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT %1  FROM channels")
                    .arg(selectChannelColumnNames(true, false)))) {
        logQueryError(q);
        return list;
    }
    const auto pos = columnPositions<22>(q.record(), vChannelColumnsInfo);
    while (q.next()) {
        auto *c = new pKanalDef_t;
        fillChannel(q, pos, *c, true);
        list.append(c);
    }
    return list;
}

QList<pEtiketDef_t *> ProjectDatabase::tagList(int kanalId)
{
    QList<pEtiketDef_t *> list;
    if (!checkIsOpen())
        return list;
    QSqlQuery q(d_func()->db());
    q.setForwardOnly(true);
    QString sql = QStringLiteral("SELECT %1 FROM tags ").arg(selectTagColumnNames(true, false));
    if (kanalId != -1)
        sql = QStringLiteral("SELECT %1 FROM tags WHERE kanal_id = %2")
                  .arg(selectTagColumnNames(true, false))
                  .arg(kanalId);
    if (!q.exec(sql)) {
        logQueryError(q);
        return list;
    }
    const auto pos = columnPositions<30>(q.record(), vTagColumnsInfo);
    while (q.next()) {
        auto *t = new pEtiketDef_t;
        fillTag(q, pos, *t, true);
        list.append(t);
    }
    return list;
}

QList<pAlarmItem_t *> ProjectDatabase::alarmList(const QString &alarmClass)
{
    QList<pAlarmItem_t *> list;
    if (!checkIsOpen())
        return list;
    QSqlQuery q(d_func()->db());
    q.setForwardOnly(true);
    bool ok;
    if (alarmClass.isNull()) {
        ok = q.exec(alarmSelect());
    } else {
        ok = prepareAndExec(
            q, alarmSelect() + QStringLiteral(" WHERE alarm_class = ? "), {alarmClass});
    }
    if (!ok) {
        if (alarmClass.isNull())
            logQueryError(q);
        return list;
    }
    while (q.next()) {
        auto *a = new pAlarmItem_t;
        copyQueryResultsIntoAlarm(q, *a);
        list.append(a);
    }
    return list;
}

static const char kUserColumns[]
    = "SELECT user_id, active, firstname, lastname, username, password, privilegelevel, "
      "phonenumber, email, create_date, project, rights,rights2, groups, groups2, ";

static void fillUserCommon(const QSqlQuery &q, UserData_t &u)
{
    u.user_id = q.value(0).toInt();
    u.active = q.value(1).toBool();
    u.firstname = q.value(2).toString();
    u.lastname = q.value(3).toString();
    u.username = q.value(4).toString();
    u.password = q.value(5).toString();
    u.privilegelevel = q.value(6).toInt();
    u.phonenumber = q.value(7).toString();
    u.email = q.value(8).toString();
    u.create_date = q.value(9).toLongLong();
    u.project = q.value(10).toInt();
    u.rights = q.value(11).toLongLong();
    u.rights2 = q.value(12).toLongLong();
    u.groups = q.value(13).toLongLong();
    u.groups2 = q.value(14).toLongLong();
}

QList<UserData_t *> ProjectDatabase::userList()
{
    QList<UserData_t *> list;
    if (!checkIsOpen())
        return list;
    QSqlQuery q(d_func()->db());
    q.setForwardOnly(true);
    if (!q.exec(QLatin1String(kUserColumns)
            + QStringLiteral("mailnotifications, specialroles, leftpane  from users "))) {
        logQueryError(q);
        return list;
    }
    while (q.next()) {
        auto *u = new UserData_t;
        fillUserCommon(q, *u);
        u->mailnotifications = q.value(15).isNull() ? false : q.value(15).toBool();
        u->specialroles = q.value(16).toInt();
        u->leftpane = q.value(17).isNull() ? true : q.value(17).toBool();
        list.append(u);
    }
    return list;
}

bool ProjectDatabase::getUser(const QString &username, UserData_t &user)
{
    if (!checkIsOpen())
        return false;
    QSqlQuery q(d_func()->db());
    q.setForwardOnly(true);
    if (!prepareAndExec(q,
            QLatin1String(kUserColumns)
                + QStringLiteral("specialroles, mailNotifications, leftpane  from "
                                 "users WHERE username = ? "),
            {username})
        || !q.next())
        return false;
    UserData_t u = user;
    fillUserCommon(q, u);
    u.specialroles = q.value(15).toInt();
    u.mailnotifications = q.value(16).isNull() ? false : q.value(16).toBool();
    u.leftpane = q.value(17).isNull() ? true : q.value(17).toBool();
    q.finish();

    // Effective rights: the user's own rights ORed with those of each group.
    // The sign bit (groups 64 and 128) never counts as a membership.
    for (int i = 0; i < 64; ++i) {
        const qint64 bit = qint64(quint64(1) << i);
        if ((u.groups & bit) > 0) {
            qCDebug(lcDatabase) << "group" << i + 1 << "rights of" << username;
            u.rights |= getGroupRight(i + 1);
            u.rights2 |= getGroupRight2(i + 1);
        }
        if ((u.groups2 & bit) > 0) {
            qCDebug(lcDatabase) << "group" << i + 65 << "rights of" << username;
            u.rights |= getGroupRight(i + 65);
            u.rights2 |= getGroupRight2(i + 65);
        }
    }
    user = u;
    return true;
}

bool ProjectDatabase::loadTagInfo(int tagId, pEtiketDef_t &tag)
{
    if (!checkIsOpen())
        return false;
    QSqlQuery q(d_func()->db());
    q.setForwardOnly(true);
    if (!prepareAndExec(q,
            QStringLiteral("SELECT %1 FROM tags WHERE tag_id = :tag_id  ")
                .arg(selectTagColumnNames(true, false)),
            {tagId})
        || !q.next())
        return false;
    copyQueryResultsIntoEtiket(q, tag, true);
    return true;
}

bool ProjectDatabase::loadChannelInfo(int kanalId, pKanalDef_t &channel)
{
    if (!checkIsOpen())
        return false;
    QSqlQuery q(d_func()->db());
    q.setForwardOnly(true);
    if (!prepareAndExec(q,
            QStringLiteral("SELECT %1 FROM channels WHERE kanal_id = :kanal_id  ")
                .arg(selectChannelColumnNames(true, false)),
            {kanalId})
        || !q.next())
        return false;
    copyQueryResultsIntoChannel(q, channel, true);
    return true;
}

bool ProjectDatabase::loadAlarmInfo(int alarmId, pAlarmItem_t &alarm)
{
    if (!checkIsOpen())
        return false;
    QSqlQuery q(d_func()->db());
    q.setForwardOnly(true);
    if (!prepareAndExec(q, alarmSelect() + QStringLiteral(" WHERE alarm_id = :alarm_id"), {alarmId})
        || !q.next())
        return false;
    copyQueryResultsIntoAlarm(q, alarm);
    return true;
}

static QList<int> intColumn(ProjectDatabase *db, const QString &sql)
{
    QList<int> ids;
    const QList<QVariant> values = db->queryCustomCommandForColumn(sql, 0);
    for (const QVariant &v : values)
        ids.append(v.toInt());
    return ids;
}

QList<int> ProjectDatabase::modifiedChannels()
{
    return intColumn(this, QStringLiteral("SELECT kanal_id FROM channels where modified=1"));
}

QList<int> ProjectDatabase::channelsOfModifiedTags()
{
    return intColumn(this, QStringLiteral("SELECT DISTINCT kanal_id FROM tags WHERE modified=1"));
}

bool ProjectDatabase::clearFlagModifiedChannels()
{
    return executeQuery(QStringLiteral("UPDATE channels SET modified = 0"));
}

bool ProjectDatabase::clearFlagModifiedTags()
{
    return executeQuery(QStringLiteral("UPDATE tags SET modified = 0"));
}

int ProjectDatabase::getIdForAdmin()
{
    QVariant v
        = queryCustomCommand(QStringLiteral("SELECT user_id FROM users WHERE username='admin'"));
    if (!v.isValid())
        v = queryCustomCommand(
            QStringLiteral("SELECT user_id FROM users WHERE 1=1 ") + d_func()->dialect.rowLimit(1));
    return v.isValid() ? v.toInt() : -1;
}

// ---- Cell updates ----------------------------------------------------------

bool ProjectDatabase::queryCommand(
    SQL_TABLE_ID table, int columnIndex, int elementId, const QString &value)
{
    QString tableName, column, idColumn;
    switch (table) {
    case SQL_TABLE_CHANNELS:
        tableName = QStringLiteral("channels");
        idColumn = QStringLiteral("kanal_id");
        column = columnIndex < 22 ? indexToChannellistColumn(columnIndex) : QString();
        break;
    case SQL_TABLE_TAGS:
        tableName = QStringLiteral("tags");
        idColumn = QStringLiteral("tag_id");
        column = columnIndex < 31 ? indexToTaglistColumn(columnIndex) : QString();
        break;
    case SQL_TABLE_ALARMS:
        tableName = QStringLiteral("alarms");
        idColumn = QStringLiteral("alarm_id");
        column = indexToAlarmlistColumn(columnIndex);
        break;
    }
    if (column.isEmpty()) {
        qCWarning(lcDatabase) << "Error with the sql: no column" << columnIndex << "in"
                              << tableName;
        return false;
    }
    QSqlQuery q(d_func()->db());
    const QString sql = QStringLiteral("UPDATE %1 SET %2 = ?, modified = 1 WHERE %3 = ? ")
                            .arg(tableName, column, idColumn);
    return prepareAndExec(q, sql, {value, QString::number(elementId)});
}

bool ProjectDatabase::queryCommand(SQL_TABLE_ID table, int columnIndex, int elementId, int value)
{
    return queryCommand(table, columnIndex, elementId, QString::number(value));
}
