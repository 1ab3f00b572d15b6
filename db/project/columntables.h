#pragma once

// The column tables of the project tables: the tag and channel columns in
// the order the loaders read them (with the type migration gives a missing
// one), the alarm columns, the column lists and placeholders built from
// them, and the mapping of a result row onto the runtime records.
//
// Built once per process, by the first project database made, with that
// database's dialect; read-only afterwards, from any thread.

#include "core/records/logindata.h"
#include "core/records/records.h"
#include "db/projecttypes.h"

#include <QList>
#include <QString>
#include <QVector>

#include <array>

class QSqlQuery;
class QSqlRecord;

class ColumnTables {
public:
    static void build(DatabaseType type);

    static QVector<DbColumnDef> tagColumns();
    static QVector<DbColumnDef> channelColumns();
    static QString selectTagColumnNames(bool withId, bool asPlaceholders);
    static QString selectChannelColumnNames(bool withId, bool asPlaceholders);
    static QString indexToTaglistColumn(int index);
    static QString indexToChannellistColumn(int index);
    static QString indexToAlarmlistColumn(int index);
    // SELECT of every alarm column, in the order copyQueryResultsIntoAlarm reads.
    static QString alarmSelect();

    // Where each column of the table stands in a result, -1 when the result
    // lacks it (an older database); looked up once per query, not per row.
    using ChannelPositions = std::array<int, 22>;
    using TagPositions = std::array<int, 30>;
    static ChannelPositions channelPositions(const QSqlRecord &record);
    static TagPositions tagPositions(const QSqlRecord &record);
    // A missing or null column keeps the record's default.
    static void fillChannel(
        const QSqlQuery &query, const ChannelPositions &pos, pKanalDef_t &channel, bool withId);
    static void fillTag(
        const QSqlQuery &query, const TagPositions &pos, pEtiketDef_t &tag, bool withId);

    static void copyQueryResultsIntoChannel(
        const QSqlQuery &query, pKanalDef_t &channel, bool withId);
    static void copyQueryResultsIntoEtiket(const QSqlQuery &query, pEtiketDef_t &tag, bool withId);
    static void copyQueryResultsIntoAlarm(const QSqlQuery &query, pAlarmItem_t &alarm);
    // Subscribers as stored: "{ 3 , 7 }".
    static QString subscribersText(const QList<int> &ids);
    static QList<int> subscribersFromText(const QString &text);
};
