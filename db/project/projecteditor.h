#pragma once

// The editors' operations on channels, tags and alarms: insert (with or
// without id), delete, duplicate under a new name, the name checks and the
// alarm subscriptions. Every value is bound, never spliced into the text.
//
// Thread: the connection's.

#include "core/records/records.h"

#include <QCoreApplication>
#include <QString>

class DbConnection;
class ProjectTables;
class QSqlQuery;

class ProjectEditor {
    Q_DECLARE_TR_FUNCTIONS(ProjectDatabase)
public:
    // The id a duplicated record carries when its insert failed.
    static constexpr int InsertFailed = -111;

    ProjectEditor(DbConnection &connection, ProjectTables &tables);
    ProjectEditor(const ProjectEditor &) = delete;
    ProjectEditor &operator=(const ProjectEditor &) = delete;

    // The new id (also written into the record), -1 on failure.
    int insertChannel(pKanalDef_t *channel);
    int insertChannelWithId(pKanalDef_t *channel);
    int insertTag(pEtiketDef_t *tag);
    int insertTagWithId(pEtiketDef_t *tag);
    int insertAlarm(pAlarmItem_t *alarm);
    int insertAlarmWithId(pAlarmItem_t *alarm);
    bool deleteChannel(int kanalId);
    bool deleteTag(int tagId);
    bool deleteAlarm(int alarmId);
    bool deleteAlarmClass(const QString &alarmClass);
    bool removeAllTagChannels();
    pEtiketDef_t dublicateTag(int tagId);
    pEtiketDef_t dublicateTag(int tagId, const QString &prefix, int kanalId);
    pEtiketDef_t dublicateTag(const pEtiketDef_t &source);
    pKanalDef_t dublicateChannel(int kanalId, const QString &prefix);
    pAlarmItem_t dublicateAlarm(int alarmId);
    pAlarmItem_t dublicateAlarm(const pAlarmItem_t &source);
    QString dublicateAlarmClass(const QString &alarmClass, const QString &prefix);
    bool checkIfTagnameExists(const QString &name);
    bool checkIfChannelnameExists(const QString &name);
    bool checkIfAlarmnameExists(const QString &name);
    bool checkIfAlarmClassNameExists(const QString &name);
    int totalTagCount();
    bool subscribeUserToAlarm(int alarmId, int userId);
    bool unsubscribeUserFromAlarm(int alarmId, int userId);

private:
    bool insertChannelRecord(pKanalDef_t *channel, bool withId);
    int insertTagRecord(pEtiketDef_t *tag, bool withId);
    int insertAlarmRecord(pAlarmItem_t *alarm, bool withId);
    int insertedId(QSqlQuery &q, const QString &table, const QString &idColumn);
    bool countAboveZero(const QString &sql, const QString &value);
    bool setSubscribers(int alarmId, int userId, bool subscribe);

    DbConnection &m_connection;
    ProjectTables &m_tables;
};
