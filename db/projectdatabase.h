#pragma once

// The one gateway to the project database, as QSqlDatabase is to its
// driver: an instance owns one named connection (DbConnection) and hands
// each operation to the job class that does it. The server runs several
// instances, each in a thread of its own and each for its own jobs (see
// engine/runtime/databasestore.h and engine/assembly/):
//   main database (thread zd-db-main): schema and migration, project
//     tables, users, security tables, the latest values at start-up
//   log writer (zd-db-log): log tables at start-up, LogWriter, clean-up
//   aggregation (zd-db-agr): log tables at start-up, Aggregator
//   vacuum (zd-db-vacuum): LogRetention
//   last-change table (zd-db-lct): LogWriter, latest values only
//   report manager's database (its thread): history readers, report tables
//   query workers of the pool (one thread each): history readers, single
//     values, saved queries
//
// The jobs, each in its folder under db/, made on first use and kept until
// the instance goes, so that an instance holds only what its thread runs:
//   connection/  DbConnection, SqlDialect: login, open, session set-up,
//                statement helpers; made with the instance
//   schema/      ProjectSchema, SchemaMigration: scripts, creation,
//                version, migration, clean-up of the project tables
//   project/     ProjectTables, ProjectEditor, UserTables, EditorModels:
//                loading, editor operations, users, groups, rights
//   security/    SecurityTables, AddressLists: credential check, failed
//                logins, client settings, address lists
//   logs/        LogWriter (batching, retrying), LogTables (latest-value,
//                active-alarm and API buffer rows one at a time)
//   history/     HistoryReader, PeriodReports, ReportTables, ReportModels,
//                SingleValues, SavedQueries; HistoryCalendar for local periods
//   aggregation/ Aggregator, LogRetention
//   pool/        DatabaseThreadManager, the query workers (each holding an
//                instance of its own)
//
// Threads: an instance, its connection and its jobs are used from the
// thread the instance lives in; other threads reach it through queued
// signals. Only the log counters (logQueueDepth, logRecordsWritten,
// logRecordsDropped, isLogDatabaseAway) and the address-list models may be
// asked for from another thread. Console lines, operator messages and
// completions of the jobs come out as this object's signals.

#include "core/records/logindata.h"
#include "core/records/logrecords.h"
#include "core/records/records.h"
#include "db/history/historytypes.h"
#include "db/projecttypes.h"
#include "protocol/user/queryvaluerequest.h"
#include "protocol/user/reportquerydata.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QScopedPointer>
#include <QStringList>
#include <QVariant>
#include <QVector>

class HistoryCalendar;
class HistoryTableModel;
class QDateTime;
class QStandardItemModel;
class QSqlDatabase;
class QTimeZone;
class QSqlQuery;
class SqlDialect;
class SqlQueryModel;
class TagChannelItemModel;
class UserModel;
class WhitelistItemModel;
class BlacklistItemModel;
class ProjectDatabasePrivate;

class ProjectDatabase : public QObject {
    Q_OBJECT
public:
    // The schema version this program writes and expects.
    static constexpr int CurrentDbVersion = 134;

    ProjectDatabase(DatabaseType type, const QString &name, QObject *parent = nullptr);
    ~ProjectDatabase() override;

    // ---- Construction and login (connection/) ----
    void setLoginInfo(const LoginData &login);
    LoginData loginData() const;
    void setDataBaseName(const QString &name);
    void setUserName(const QString &name);
    void setPassword(const QString &password);
    bool dbIsValid() const;
    DatabaseType getDbType() const;
    const SqlDialect &dialect() const;
    QString connectionName() const;
    QSqlDatabase database() const;
    bool isOpened() const;
    bool checkIsOpen();
    QString lastError() const;

    // ---- Connecting ----
    // The first argument is not used; it stays for the callers' sake.
    bool connectDataBase(bool unused = false, bool runCompatibilityCheck = true);
    bool connectOnlyDataBase();
    bool testConnection();
    QString getTzOffset() const;
    // The offset text of getTzOffset for a given local date and time.
    static QString tzOffsetText(DatabaseType type, const QDateTime &localNow);
    // project_stats.recentdb_maxdays as read at the last connect.
    int recentDbMaxdays() const;

    // ---- Statements used by every concern ----
    bool executeQuery(const QString &sql);
    QVariant queryCustomCommand(const QString &sql);
    QList<QVariant> queryCustomCommandForColumn(const QString &sql, int column);
    bool runSqlOnDB(QSqlDatabase &db, const QString &sql);
    bool threadedSql(QSqlDatabase &db, const QString &sql);
    void debugQuery(const QString &sql, const QString &name);
    // Logs a failed query in the form every operation uses.
    static void logQueryError(const QSqlQuery &query);

    // ---- Connection pool ----
    void createDBPool();
    void closePoolDbs();
    int poolSize() const;

    // ---- Schema: scripts and statement slots (schema/) ----
    bool initQueries();
    bool initLogQueries();
    QStringList projectStatements() const;
    QStringList logStatements() const;
    bool createTables();
    bool createLogTables();
    bool checkLogTables();
    bool createFunctions();
    bool createViews();
    bool createTrigger();

    bool createTable_kanalList();
    bool initTable_kanalList();
    bool createTable_tagList();
    bool initTable_tagList();
    bool createTable_alarmlar();
    bool createTable_users();
    bool initTable_users();
    bool createTable_accessRights();
    bool createTable_userGroups();
    bool createTable_projectStats();
    bool initTable_projectStats();
    bool createTable_reportQueries();
    bool createTable_alarmSubscriptions();
    bool createTable_Blacklist();
    bool createTable_Failedlogins();
    bool createTable_Whitelist();
    bool createTable_Appsettings();

    bool createSchema_logs();
    bool createTable_tagLog();
    bool createIndex_tagLog();
    bool createTable_alarmLog();
    bool createTable_event_log();
    bool createSimpleView();
    bool createLCTTables();
    bool createAAlrmTables();
    bool createTable_agrHour();
    bool createIndex_agrHour();
    bool createTable_agrDay();
    bool createIndex_agrDay();
    bool createTable_agrWeek();
    bool createIndex_agrWeek();
    bool createTable_agrMonth();
    bool createIndex_agrMonth();
    bool createTable_agrYear();
    bool createIndex_agrYear();
    bool createTable_tagLogRecent();
    bool createIndex_tagLogRecent();
    bool createTable_ApiWriteBuffer();
    bool createIndex_ApiWriteBuffer();
    bool createTable_sessionLogs();
    bool createIndex_sessionLogs();
    bool createTable_agrTables();

    // ---- Version and migration ----
    bool isDbVersionUptoDate();
    bool incrementDBVersion();
    bool incrementProjectVersion();
    qint64 getProjectVersion();
    int getRecentDbMaxdays();
    void compatibilityCheck();
    bool checkIfColumnExists(
        const QString &table, const QString &column, const QString &type, bool fill);
    bool checkIfRelationExists(const QString &name);
    bool checkIfTableNameUptoDate(const QString &oldName, const QString &newName);
    bool checkIfSequenceNameUptoDate(const QString &oldName, const QString &newName);
    bool renameTableTo(const QString &oldName, const QString &newName);
    bool renameSequenceTo(const QString &oldName, const QString &newName);
    void fixTagIdSequence();
    // True once the compatibility check ran in this process.
    static bool compatibilityCheckDone();
    // Lets a test run the once-per-process check against several databases.
    static void setCompatibilityCheckDone(bool done);

    // ---- Clean-up of the project tables (schema/) ----
    bool dropPublicTables();
    bool removeConstraints();
    QString getDatabaseSizeInfo();

    // ---- Project tables: column tables (project/) ----
    static QVector<DbColumnDef> tagColumns();
    static QVector<DbColumnDef> channelColumns();
    static QString selectTagColumnNames(bool withId, bool asPlaceholders);
    static QString selectChannelColumnNames(bool withId, bool asPlaceholders);
    static QString indexToTaglistColumn(int index);
    static QString indexToChannellistColumn(int index);
    static QString indexToAlarmlistColumn(int index);
    static void copyQueryResultsIntoChannel(
        const QSqlQuery &query, pKanalDef_t &channel, bool withId);
    static void copyQueryResultsIntoEtiket(const QSqlQuery &query, pEtiketDef_t &tag, bool withId);
    static void copyQueryResultsIntoAlarm(const QSqlQuery &query, pAlarmItem_t &alarm);
    // Subscribers as stored: "{ 3 , 7 }".
    static QString subscribersText(const QList<int> &ids);
    static QList<int> subscribersFromText(const QString &text);

    // ---- Project tables: loading ----
    // The project's channels, tags and alarms, and its users, as item models.
    // Created on first use, children of this object owned by the job that
    // fills them (ProjectTables, UserTables), filled in its thread.
    TagChannelItemModel *tagChannelItemModel();
    UserModel *userModel();
    // The server's project load: clears the model, then channels, tags, alarms.
    bool initTagChannelItemModel();
    bool initAlarmModel();
    bool initUserModel();
    QList<pKanalDef_t *> kanalList();
    QList<pEtiketDef_t *> tagList(int kanalId = -1);
    QList<pAlarmItem_t *> alarmList(const QString &alarmClass = QString());
    QList<UserData_t *> userList();
    bool loadTagInfo(int tagId, pEtiketDef_t &tag);
    bool loadAlarmInfo(int alarmId, pAlarmItem_t &alarm);
    bool loadChannelInfo(int kanalId, pKanalDef_t &channel);
    bool getUser(const QString &username, UserData_t &user);
    QList<int> modifiedChannels();
    QList<int> channelsOfModifiedTags();
    bool clearFlagModifiedChannels();
    bool clearFlagModifiedTags();
    int getIdForAdmin();

    // ---- Project tables: editor operations on channels, tags, alarms ----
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

    // ---- Project tables: users, groups, rights (project/) ----
    bool insertUser(const UserData_t &user, bool autoId);
    bool insertUser(const QString &name);
    bool updateUser(const UserData_t &user, bool withPassword);
    bool updateUserPwd(const UserData_t &user);
    bool checkUser(const QString &name);
    bool removeAllUserData();
    QList<GroupInfo> groupList();
    bool insertGroup(const GroupInfo &group);
    bool updateGroup(const GroupInfo &group);
    qint64 getGroupRight(int groupId);
    qint64 getGroupRight2(int groupId);
    QStringList rightsList();
    QList<RightInfo> rightsDataList();
    bool insertRight(const RightInfo &right);
    bool addUserToGroup(const QString &user, int groupId);
    bool removeUserFromGroup(const QString &user, int groupId);

    // ---- Editor item models ----
    enum EditorModel {
        UserListModel,
        AuthedUserListModel,
        UserDataModel,
        GroupsListModel,
        GroupDataModel,
        GroupMembersModel,
        GroupNonMembersModel,
        UserMemberOfGroupsModel,
        UserNonMemberOfGroupsModel,
        AccessRightsModel,
        AlarmListModel,
        TagListModel,
        DetailTagListModel,
        AlarmsOfUserModel,
    };
    SqlQueryModel *editorModel(EditorModel which);
    bool initUserListModel();
    bool initAuthedUserListModel();
    bool initUserDataModel(const QString &username);
    bool initGroupsListModel();
    bool initGroupDataModel(int groupId);
    bool initGroupMembers(int groupId);
    bool initGroupNonMembersModel(int groupId);
    bool initUserMemberOfGroupsModel(const QString &username);
    bool initUserNonMemberOfGroupsModel(const QString &username);
    bool initAccessRightsModel();
    bool initAlarmListModel();
    bool initTagListModel();
    bool initDetailTagListModel();
    bool initAlarmsOfUserModel(int userId);

    // ---- Log tables (logs/) ----
    // History records are queued and written in batches, one transaction
    // each, from a short timer. A batch that fails stays queued: the
    // connection is reopened with a growing pause and the batch written when
    // the database answers again. Past the queue limit the oldest records
    // are dropped, with a console line that counts them.
    static constexpr int DefaultLogQueueLimit = 4000000;
    void setLogQueueLimit(int rows); // tag rows; other records a tenth, at least 10000
    int logQueueLimit() const;
    // Records waiting to be written (tag rows, latest values, alarm, event
    // and session records). Readable from any thread.
    qint64 logQueueDepth() const;
    // Also readable from any thread: records committed and dropped so far,
    // and whether the writer is retrying after a failed batch.
    qint64 logRecordsWritten() const;
    qint64 logRecordsDropped() const;
    bool isLogDatabaseAway() const;
    // Pause before the first retry after a failure, doubling up to the maximum.
    void setLogRetryInterval(int firstMs, int maxMs);
    // Writes everything queued now; false when something stays queued.
    bool flushLogs();
    bool readLatestTagValues(QHash<int, TagLog> &values);
    bool checkLctIfTagExists(int tagId);
    bool checkAAlogIfAlmExists(int alarmId);
    QList<AlarmLog *> activeAlarms();
    // Rows in buf_id order (the order they were written in); at most
    // maxRows when it is above 0. False in *ok when the query failed.
    QList<TagBufferLog> apiWriteBuffer(int maxRows = 0, bool *ok = nullptr);
    bool apiClearBuffer(const QList<qint64> &ids);
    // The stored text of a logged value: 10 decimals, trailing zeros and
    // point removed ("12.5", "3"); "NULL" for NaN.
    static QString logValueText(double value);
    // The value a row holds after that text: NaN for none.
    static double logStoredValue(double value);

    // From any thread: a tick's rows for the log writer (latest values),
    // counted in logQueueDepth() from the moment they are handed over.
    void postTagDataList(const QVector<TagLog> &tlogs);
    void postLctDataList(const QVector<TagLog> &tlogs);

public slots:
    bool logTagData(const TagLog &tlog);
    void logTagDataList(const QVector<TagLog> &tlogs);
    bool logAlarmData(const AlarmLog &alog);
    bool logEventData(const EventLog &elog);
    bool logEventData(int tagId, const QString &user_name, const QString &ip_addr, qint64 logtime,
        const QString &event_desc, const QString &state_desc);
    bool logSessionData(const SessionLog &slog);
    bool upsertLctData(const TagLog &tlog);
    void upsertLctDataList(const QVector<TagLog> &tlogs);
    bool updateLctData(const TagLog &tlog);
    bool insertLctData(const TagLog &tlog);
    bool updateChannelState(int kanalId, bool state);
    void initInsertLctData(const TagLog &tlog);
    bool upsertAlogData(const AlarmLog &alog);
    bool updateAlogData(const AlarmLog &alog);
    bool insertAlogData(const AlarmLog &alog);
    bool removeAlogData(const AlarmLog &alog);
    void initInsertAAlogData(const AlarmLog &alog);

public:
    // ---- Security: failed logins, address lists, client settings
    // (security/). Every name, address and text is a bound value. ----
    bool getFailedlogin(const QString &user_name, const QString &ip_addr, FailedLogin &fl);
    bool insertFailedLogin(const FailedLogin &fl);
    bool updateFailedLogin(const FailedLogin &fl);
    // Update, then insert when there is no row; the insert's result.
    bool upsertFailedLogin(const FailedLogin &fl);
    bool removeFailedLogin(const FailedLogin &fl);
    QStringList whitelistItems();
    // The database's own copies of the lists: made on first use (from any
    // thread) for this object's thread, owned by its AddressLists and used
    // in that thread. Other threads keep copies that follow these
    // (WhitelistItemModel::follow).
    WhitelistItemModel *whitelistItemModel();
    BlacklistItemModel *blacklistItemModel();
    // The password check of authenticateUser without the signal, for a
    // login handled in this object's thread (the web API's): true when
    // accepted, *user then the stored user with its effective rights, else
    // *failReason as in authUserResponse (empty when the connection is closed).
    bool checkLogin(const UserData_t &ud, UserData_t *user, QString *failReason);

public slots:
    // ---- Security slots, reached from other threads by queued calls ----
    // Checks name, password and the active flag against users (see
    // SecurityTables::authenticateUser) and answers with authUserResponse;
    // a closed connection returns false and answers nothing.
    bool authenticateUser(UserData_t ud, int seskey);
    // The new failure count of (user name, address).
    int incrementFailedlogin(const QString &user_name, const QString &ip_addr);
    // Reload the lists from their tables (clear, then one add per row).
    bool initWhitelistItemModel();
    bool initBlacklistItemModel();
    // The new entry's id, or an invalid QVariant when nothing was added.
    QVariant insertWhitelistItem(const QString &ipadd);
    QVariant insertBlacklistItem(const QString &ipadd);
    bool removeWhitelistItem(int wlid);
    bool removeBlacklistItem(int wlid);
    // Look-ups in the models, answered with isIPBlackListed and
    // isIPWhiteListedListed.
    void checkIPBlackListed(const QString &ip);
    void checkIPWhiteListed(const QString &ip);
    // The value of an appsettings code, or defaultValue when there is no
    // row or it cannot be read.
    QString getSetting(const QString &code, const QString &defaultValue);
    bool updateSetting(const QString &code, const QString &value);

    // ---- Aggregation and retention (aggregation/) ----
    // Raw tag values are folded into hour, day, week, month and year rows.
    // Periods are local: hours start at local whole hours, days at local
    // midnight, weeks on Monday, in the zone below (the system's by default),
    // daylight saving included. Every pass completes every period still
    // incomplete since the last complete pass (or since the oldest raw row),
    // and recomputes the hours that received rows after their pass.
public:
    void setHistoryTimeZone(const QTimeZone &zone);
    HistoryCalendar historyCalendar() const;
    // Memory for the exact hourly medians of a pass on SQLite; a fuller hour
    // spills sorted runs to temporary files.
    void setAggregationMemoryBudget(qint64 bytes);
    // Recomputes the hours of [from, to) from the raw values and the days,
    // weeks, months and years above them; the pass state stays as it is.
    bool regenerateAgrTables(qint64 from, qint64 to);
    // Where the last complete pass ended (ms), -1 before the first one.
    qint64 aggregationCompleteUntil();
    // Builds the index by tag and time that a log made by an older version
    // lacks (the aggregation's first pass does it too); true when complete.
    bool upgradeLogAccessPath();
    bool createTable_agrState();
    // Deletions by hand; the server uses clearLogs.
    QVariant clearTagLogs(qint64 before);
    QVariant clearAlarmLogs(int days);
    QVariant clearEventLogs(int days);

public slots:
    // One pass up to start (ms, the update cycle's current minute).
    bool updateAgrTables(qint64 start);
    // Deletes the rows of the log table older than olderthan days; -1 all.
    bool clearLogs(LogType ltip, qint64 olderthan);
    // PostgreSQL VACUUM (SQLite: the planner statistics), then the recent window.
    bool vacuumDatabase();
    // Deletes tag_log_recent rows older than project_stats.recentdb_maxdays.
    bool cleanRecentDatabase();

    // ---- History queries (history/) ----
    // Trend, report, statistics and single-value readers over the log and
    // aggregate tables, on SQLite as on PostgreSQL. Each runs on this
    // object's connection, in its thread: a worker thread makes its own
    // ProjectDatabase and calls them there. A reader returns at most
    // historyRowLimit() rows (or the request's smaller limitRowCount) and
    // says when more matched (truncated, rowLimitReached). Single values
    // are NaN when there is none. Local periods follow historyCalendar().
public:
    // The types of the history slots and signals, for queued calls.
    static void registerHistoryTypes();
    void setHistoryRowLimit(int rows);
    int historyRowLimit() const;

    // The reader of the request's repTip (0 all values, 28 sampled, 1
    // averages, 2 differences, 21..26 statistics), without signals.
    TagLogResult readTagLogs(const qorv::qRti::user::ReportQueryJsonData &rq);
    bool tagLogs_alldata(const qorv::qRti::user::ReportQueryJsonData &rq, TagLogResult &out);
    bool tagLogs_sampled(const qorv::qRti::user::ReportQueryJsonData &rq, TagLogResult &out);
    bool tagLogs_averages(const qorv::qRti::user::ReportQueryJsonData &rq, TagLogResult &out);
    bool tagLogs_differences(const qorv::qRti::user::ReportQueryJsonData &rq, TagLogResult &out);
    bool tagLogs_stats(const qorv::qRti::user::ReportQueryJsonData &rq, TagLogResult &out);
    // readTagLogs, then responseForTagLogs(transno, rows) (and rowLimitReached).
    QList<TagLog> tagLogs(const qorv::qRti::user::ReportQueryJsonData &rq, qint64 transno);
    // The trend bytes: the double 0.0, then per tag of tagIds (then any other
    // tag of the rows, ascending): id, count, and per row logId, tagId,
    // value, logtime (QDataStream, big-endian).
    static QByteArray trendBytes(const QList<int> &tagIds, const QList<TagLog> &rows);
    QByteArray readTrendData(
        const qorv::qRti::user::ReportQueryJsonData &rq, TagLogResult *result = nullptr);
    // Rows of the program's own SQL text (columns tag id, value, time).
    bool fillLogsForQuery(const QString &sql, TagLogResult &out);
    // The tags a request names: its id list, or the tags its channel,
    // station or keyword filter matches (ascending).
    bool resolveTagIds(
        const qorv::qRti::user::ReportQueryJsonData &rq, QList<int> *tags, QString *error);

    // Report tables. Tag values: count > 0 the newest count rows, count < 0
    // the oldest -count rows, both newest first (columns logtime, tag_id,
    // data_value). Statistics: top to bottom (logtime, tag_id, statval)
    // count > 0 the oldest rows, < 0 the newest, oldest first; side by side
    // (viewMethod 1: Date, tag<id> …) count bounds the times. 0 means the
    // row limit.
    HistoryTable readTagLogTable(const qorv::qRti::user::ReportQueryJsonData &rq, int count);
    HistoryTable readStatisticsTable(const qorv::qRti::user::ReportQueryJsonData &rq, int count);
    // time, tag<id> … per bucket of timeFactor periodTip units (local calendar).
    HistoryTable readAveragesTable(const qorv::qRti::user::ReportQueryJsonData &rq);
    // tag_id, RecordTime, RecordValue, PreviousRecordTime,
    // PreviousRecordValue, change, state per tag and bucket.
    HistoryTable readDifferencesTable(const qorv::qRti::user::ReportQueryJsonData &rq);
    HistoryTable readAlarmLogTable(const qorv::qRti::user::ReportQueryJsonData &rq);
    HistoryTable readEventLogTable(const qorv::qRti::user::ReportQueryJsonData &rq);
    HistoryTable readNewestAlarms(int count);

    // Report models: made on first use, children of this object owned by
    // its ReportModels, used in its thread; each update replaces the
    // model's table.
    HistoryTableModel *alarmLogQueryModel();
    HistoryTableModel *eventLogQueryModel();
    HistoryTableModel *tagLogQueryModel();
    HistoryTableModel *getTagStatsQueryModel();
    HistoryTableModel *tagAveragesLogsQueryModel();
    HistoryTableModel *tagDifferencesLogsQueryModel();
    HistoryTableModel *tagIntervalLogsStatsQueryModel();
    bool initAlarmLogQueryModel();
    bool updateAlarmLogQueryModel(const qorv::qRti::user::ReportQueryJsonData &rq);
    bool updateEventlogQueryModel(const qorv::qRti::user::ReportQueryJsonData &rq);
    bool updateTaglogQueryModelPartial(const qorv::qRti::user::ReportQueryJsonData &rq, int count);
    bool updateTagStatsLogsPartial(const qorv::qRti::user::ReportQueryJsonData &rq, int count);
    bool updateTagAveragesLogs(const qorv::qRti::user::ReportQueryJsonData &rq);
    bool updateTagDifferencesLogs(const qorv::qRti::user::ReportQueryJsonData &rq);

    // Single values without signals.
    double getLogNearestToDate(qint64 time, int tagid);
    double getLatestNonNullValue(int tagid);
    // The mean over [start, end); *ok false when there is no value.
    double getAverageTagValue(int tagID, qint64 start, qint64 end, bool *ok);
    // Text of the mean per tag over [start, end), numbers only, for
    // queryCustomCommand(transno, text).
    QString getReportQuery(const QList<int> &tags, qint64 start, qint64 end) const;
    // The local period of unit (0 minute … 5 year) that contains time.
    void calculateStartEnd(qint64 time, int unit, qint64 &start, qint64 &end) const;
    qint64 hourInMs(qint64 ms) const;
    qint64 dayInMs(qint64 ms) const;
    qint64 monthInMs(qint64 ms) const;
    qint64 yearInMs(qint64 ms) const;
    // The local time of ms written with format and read back.
    qint64 formattedTimeToMs(qint64 ms, const QString &format) const;

    // Saved queries.
    QList<qorv::qRti::user::ReportQueryJsonData> getQueryList_(int user);
    // Default values when there is no query of that name.
    qorv::qRti::user::ReportQueryJsonData getQueryWithName(const QString &name);

public slots:
    void getTrendData(const qorv::qRti::user::ReportQueryJsonData &rq, qint64 transno);
    void getTrendData(const qorv::qRti::user::ReportQueryJsonData &rq);
    void getQueryList(qint64 trans, int user);
    void getQueryList(qint64 trans);
    bool insertReportQuery(const qorv::qRti::user::ReportQueryJsonData &rq, int userId);
    bool removeReportQuery(const QString &reportname, int userId);
    // Single values: answered with responseForQuery(transno, value) when
    // transno is above 0, then queryCompleted.
    double getTagLatestValue(int tagid, qint64 transno = -1);
    double getTagLastChangeTime(int tagid, qint64 transno = -1);
    double getTagLastChangeTime(const pQueryValueRequest_t &request, qint64 transno = -1);
    double getDifferencesBetween(qint64 start, qint64 end, int tagID, qint64 transno = -1);
    double getTagValueChangeBetween(int tagID, qint64 start, qint64 end);
    double getAverageTagValue(int tagID, PeriodType period, qint64 time, qint64 transno = -1);
    double getStatsForTag(
        int tagid, qint64 dateval, StatsTable table, StatsType type, qint64 transno = -1);
    // max - min of the period row that contains day, in the table of the
    // report type code (of 3-8, 9-14, 15-20: hour, hour, day, week, month, year).
    double getChange(int tagID, qint64 day, int reportType, qint64 transno = -1);
    double getPreviousAverages(const pQueryValueRequest_t &request, qint64 transno = -1);
    double getPreviousDifferences(const pQueryValueRequest_t &request, qint64 transno = -1);
    double getDifferencesWithinCurrent(const pQueryValueRequest_t &request, qint64 transno = -1);
    double getAveragesWithinCurrent(const pQueryValueRequest_t &request, qint64 transno = -1);
    // Runs SQL of the program's own (not a client's) into the model.
    void fetchQueryIntoModel(QStandardItemModel *model, const QString &sql);

signals:
    void responseForTagLogs(qint64 transno, QList<TagLog> logs);
    void responseGetQueryList(qint64 transno, QList<qorv::qRti::user::ReportQueryJsonData> queries);
    void trendDataReady(qint64 transno, QByteArray data);
    // A reader answering transno returned its first limit rows of more.
    void rowLimitReached(qint64 transno, int limit);

public slots:
    void disconnectDataBase();
    void queryCustomCommand(qint64 transno, const QString &sql);
    void clearPublicTables();
    bool queryCommand(SQL_TABLE_ID table, int columnIndex, int elementId, const QString &value);
    bool queryCommand(SQL_TABLE_ID table, int columnIndex, int elementId, int value);

signals:
    void queryCompleted(ProjectDatabase *db);
    void responseForQuery(qint64 transno, double value);
    // A failure the operator must see; the window shows it as a critical box.
    void criticalMessage(const QString &title, const QString &text);
    // Console lines of the log writer: outages, recovery, dropped records.
    void print_debug_message(const QString &text, DebugType type);
    // ---- Security ----
    void authUserResponse(bool auth, UserData_t ud, int seskey, QString failreason);
    void isIPBlackListed(QString ip, bool found);
    void isIPWhiteListedListed(QString ip, bool found);
    // Declared for the client service; nothing here emits it.
    void accountBlocked(QString uName, QString ip_addr);

    // ---- Alarm history and active-alarm table in batches (logs/). The
    // evaluator's records are queued like every log record and written with
    // the next batch: alarm_log rows and aalm_table changes a table at a
    // time, every value bound, a NaN or infinite value stored as NULL,
    // logdate filled. ----
public slots:
    void logAlarmRecords(const QVector<AlarmRecord> &records);

private:
    void postList(
        const QVector<TagLog> &tlogs, void (ProjectDatabase::*take)(const QVector<TagLog> &));

    Q_DECLARE_PRIVATE(ProjectDatabase)
    QScopedPointer<ProjectDatabasePrivate> d_ptr;
};
