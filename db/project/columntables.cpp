/*
 * Keeps the process-wide column lists of the tags and channels tables, which build fills once from
 * a SQL dialect, and a fixed list of alarm columns. From these lists it gives column names and
 * placeholder lists for INSERT and SELECT text, maps a column index to a name, and finds where
 * each column stands in a result. fillTag and fillChannel read a row through those positions, so a
 * result that lacks a column leaves a default instead of shifting the values after it. Alarms are
 * read by fixed position, in the order of alarmSelect. build must run before any other tag or
 * channel call, since those read the lists it fills.
 */
#include "db/project/columntables.h"

#include "db/connection/sqldialect.h"

#include <QCoreApplication>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

// Built once per process by the first instance; read-only afterwards.
QVector<DbColumnDef> vTagColumnsInfo;
// Channel columns in the order fillChannel reads them; each keeps only the type "text" or
// "integer".
QVector<DbColumnDef> vChannelColumnsInfo;

// Alarm columns in the order of alarmSelect and copyQueryResultsIntoAlarm, used here only for
// looking up a name by index.
const char *const kAlarmColumns[]
    = {"alarm_id", "alarm_name", "alarm_desc", "alarm_class", "enabled", "ackrequired", "islogging",
        "tag_id", "alarm_type", "alarm_level", "comp_type", "limitVal", "checkVal1", "checkVal2",
        "limit_tag_id", "limit_tag2_id", "readRight1", "readRight2", "subscribers"};
// The element count of kAlarmColumns, 19, which bounds indexToAlarmlistColumn.
constexpr int kAlarmColumnCount = int(sizeof(kAlarmColumns) / sizeof(kAlarmColumns[0]));

// Position of every named column in a result, -1 when the result lacks it
// (an older database). Computed once per query, not per row.
template<int N>
std::array<int, N> columnPositions(const QSqlRecord &record, const QVector<DbColumnDef> &columns)
{
    std::array<int, N> pos;
    // Starting every entry at -1 keeps the entries past the end of columns marked missing; if
    // columns held 20 names, entries 20 and above stay -1.
    pos.fill(-1);
    for (int i = 0; i < N && i < columns.size(); ++i)
        pos[i] = record.indexOf(columns.at(i).name);
    return pos;
}

// Reads one column of the current row by its table index, through a positions array.
struct Row {
    const QSqlQuery &q;
    template<std::size_t N> QVariant at(const std::array<int, N> &pos, int i) const
    {
        // A missing column reads as a null QVariant, so callers treat a missing column and SQL
        // NULL alike.
        return pos[i] < 0 ? QVariant() : q.value(pos[i]);
    }
};

} // namespace

void ColumnTables::fillChannel(
    const QSqlQuery &q, const ChannelPositions &p, pKanalDef_t &c, bool withId)
{
    // The index in each call is the column's place in the channel list that build makes; 5, for
    // example, is serverip.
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
    // With withId false, kanal_id is left untouched, as for a row selected without its id.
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
    // station falls back to the translated text "General" when it is missing or null, not to the
    // record's default.
    const QVariant station = r.at(p, 18);
    c.station = station.isNull() ? QCoreApplication::translate("ProjectDatabase", "General")
                                 : station.toString();
    const QVariant enabled = r.at(p, 19);
    // enabled is true unless a value is present and equals 0: a missing column gives true, and 2
    // gives true.
    c.enabled = enabled.isNull() ? true : enabled.toInt() != 0;
    setText(20, c.logicpropath);
    setText(21, c.description);
}

void ColumnTables::fillTag(const QSqlQuery &q, const TagPositions &p, pEtiketDef_t &t, bool withId)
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
    // From here on, most fields are set even when the column is missing or null, so they get the
    // converted null value (0 or empty text) rather than the record's default. Only
    // privilegelevel, enabled and logfilteroptions test for null. islogging is true only for
    // exactly 1.
    t.islogging = r.at(p, 9).toInt() == 1;
    const QVariant privilege = r.at(p, 10);
    // A missing or null privilege level becomes 255; other values are cut to 8 bits, so 300
    // becomes 44.
    t.privilegelevel = privilege.isNull() ? 255 : uint8_t(privilege.toInt());
    // tagtype, schedulerindex and protocolobjecttype are cut to signed 8 bits.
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
    // Log filter options are applied only when present; otherwise the record's options stay as
    // they were.
    const QVariant filter = r.at(p, 25);
    if (!filter.isNull())
        Records::applyLogFilterOptions(t, filter.toString());
    t.equipment = r.at(p, 26).toString();
    t.measuredentity = r.at(p, 27).toString();
    t.location = r.at(p, 28).toString();
    t.formula = r.at(p, 29).toString();
}

// ---- Column tables -------------------------------------------------------

void ColumnTables::build(DatabaseType type)
{
    // A filled tag list marks the tables as built, so later calls keep the first dialect's types
    // even when type differs.
    if (!vTagColumnsInfo.isEmpty())
        return;
    const SqlDialect dialect(type);
    const QString integer = QStringLiteral("integer");
    const QString text = dialect.textType();
    const QString big = dialect.bigType();
    const QString plainText = QStringLiteral("text");
    // The types come from the dialect except integer, double precision and the plain text of
    // channels. The order here is the index that fillTag, columnNames and indexToTaglistColumn
    // use.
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
    // Each entry's index is its position in the list, counting from 0.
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

QVector<DbColumnDef> ColumnTables::tagColumns()
{
    // Returns the list by value; it is empty until build has run.
    return vTagColumnsInfo;
}

QVector<DbColumnDef> ColumnTables::channelColumns()
{
    return vChannelColumnsInfo;
}

// Joins names from index 0 to last (from 1 when withId is false, which skips the id) as " name,"
// pieces, then drops the final comma. For the tag list with last 2, withId false and
// asPlaceholders true, the result is " :tagname, :kanal_id".
static QString columnNames(
    const QVector<DbColumnDef> &columns, int last, bool withId, bool asPlaceholders)
{
    QString out;
    const QString mark = asPlaceholders ? QStringLiteral(":") : QString();
    for (int i = withId ? 0 : 1; i <= last && i < columns.size(); ++i)
        out += QStringLiteral(" %1%2,").arg(mark, columns.at(i).name);
    // On an empty string, chop leaves it empty.
    out.chop(1);
    return out;
}

QString ColumnTables::selectTagColumnNames(bool withId, bool asPlaceholders)
{
    // 29 stops at formula, the last column fillTag reads.
    return columnNames(vTagColumnsInfo, 29, withId, asPlaceholders);
}

QString ColumnTables::selectChannelColumnNames(bool withId, bool asPlaceholders)
{
    // 21 is description, the last channel column.
    return columnNames(vChannelColumnsInfo, 21, withId, asPlaceholders);
}

QString ColumnTables::indexToTaglistColumn(int index)
{
    // Indices 0 to 30 map to tag column names while the list holds them; any other index gives an
    // empty string.
    return index >= 0 && index <= 30 && index < vTagColumnsInfo.size()
        ? vTagColumnsInfo.at(index).name
        : QString();
}

QString ColumnTables::indexToChannellistColumn(int index)
{
    return index >= 0 && index <= 21 && index < vChannelColumnsInfo.size()
        ? vChannelColumnsInfo.at(index).name
        : QString();
}

QString ColumnTables::indexToAlarmlistColumn(int index)
{
    // Needs no build, since the alarm list is fixed.
    return index >= 0 && index < kAlarmColumnCount ? QLatin1String(kAlarmColumns[index])
                                                   : QString();
}

// ---- Row mapping ---------------------------------------------------------

ColumnTables::ChannelPositions ColumnTables::channelPositions(const QSqlRecord &record)
{
    // Looks up the first 22 channel columns, the size of ChannelPositions.
    return columnPositions<22>(record, vChannelColumnsInfo);
}

ColumnTables::TagPositions ColumnTables::tagPositions(const QSqlRecord &record)
{
    // Looks up only the first 30 tag columns, matching TagPositions.
    return columnPositions<30>(record, vTagColumnsInfo);
}

void ColumnTables::copyQueryResultsIntoChannel(
    const QSqlQuery &query, pKanalDef_t &channel, bool withId)
{
    // Looks the positions up for this one row; a loop over many rows can call channelPositions
    // once and then fillChannel for each row.
    fillChannel(query, channelPositions(query.record()), channel, withId);
}

void ColumnTables::copyQueryResultsIntoEtiket(
    const QSqlQuery &query, pEtiketDef_t &tag, bool withId)
{
    fillTag(query, tagPositions(query.record()), tag, withId);
}

void ColumnTables::copyQueryResultsIntoAlarm(const QSqlQuery &q, pAlarmItem_t &a)
{
    // Reads by position 0 to 18, so the query must select the columns in alarmSelect's order.
    a.alarm_id = q.value(0).toInt();
    a.alarm_name = q.value(1).toString();
    a.alarm_desc = q.value(2).toString();
    a.alarm_class = q.value(3).toString();
    // Flags and small codes are cut to unsigned 8 bits.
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

QString ColumnTables::subscribersText(const QList<int> &ids)
{
    QStringList parts;
    parts.reserve(ids.size());
    for (int id : ids)
        parts.append(QString::number(id));
    // An empty list gives "{  }", with two spaces.
    return QStringLiteral("{ ") + parts.join(QStringLiteral(" , ")) + QStringLiteral(" }");
}

QList<int> ColumnTables::subscribersFromText(const QString &text)
{
    return Records::parseSubscribers(text);
}

QString ColumnTables::alarmSelect()
{
    // Callers append a WHERE clause or replace "FROM alarms", so the text must keep that exact
    // phrase.
    return QStringLiteral(
        "SELECT alarm_id,alarm_name, alarm_desc, alarm_class, enabled, "
        "ackrequired, islogging, tag_id, alarm_type, alarm_level, comp_type, "
        "limitVal, checkVal1, checkVal2, limit_tag_id, limit_tag2_id, readRight1, "
        "readRight2 ,subscribers FROM alarms");
}
