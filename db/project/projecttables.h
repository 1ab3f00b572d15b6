#pragma once

// Project tables: channels, tags and alarms loaded into the runtime records
// and into the project's item model, the modified flags the server reads to
// restart drivers, and the editors' cell updates.
//
// The folder also holds ColumnTables (columns and row mapping),
// ProjectEditor (editor operations), UserTables (users, groups, rights),
// EditorModels and SqlQueryModel (the editor views' query models).
//
// Thread: the connection's. The item model is made on first use (child of
// modelParent when given, so that it moves with it) and filled only by
// initTagChannelItemModel; the main thread reads it between such calls.

#include "core/records/records.h"
#include "db/projecttypes.h"

#include <QList>
#include <QString>

class DbConnection;
class QObject;
class TagChannelItemModel;

class ProjectTables {
public:
    explicit ProjectTables(DbConnection &connection, QObject *modelParent = nullptr);
    ~ProjectTables();
    ProjectTables(const ProjectTables &) = delete;
    ProjectTables &operator=(const ProjectTables &) = delete;

    TagChannelItemModel *tagChannelItemModel();
    // The server's project load: clears the model, then channels, tags, alarms.
    bool initTagChannelItemModel();
    bool initAlarmModel();

    // New records, owned by the caller.
    QList<pKanalDef_t *> kanalList();
    QList<pEtiketDef_t *> tagList(int kanalId = -1);
    QList<pAlarmItem_t *> alarmList(const QString &alarmClass = QString());
    bool loadTagInfo(int tagId, pEtiketDef_t &tag);
    bool loadAlarmInfo(int alarmId, pAlarmItem_t &alarm);
    bool loadChannelInfo(int kanalId, pKanalDef_t &channel);

    QList<int> modifiedChannels();
    QList<int> channelsOfModifiedTags();
    bool clearFlagModifiedChannels();
    bool clearFlagModifiedTags();

    // One cell of channels, tags or alarms, marked modified.
    bool queryCommand(SQL_TABLE_ID table, int columnIndex, int elementId, const QString &value);

private:
    QList<int> intColumn(const QString &sql);

    DbConnection &m_connection;
    QObject *m_modelParent;
    TagChannelItemModel *m_model = nullptr;
};
