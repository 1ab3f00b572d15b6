// History queries: each forwards to the readers of history/ (HistoryReader,
// PeriodReports, ReportTables, ReportModels, SingleValues, SavedQueries);
// the slots answer with this object's signals.

#include "db/projectdatabase.h"

#include "db/history/historytablemodel.h"
#include "db/projectdatabase_p.h"

using namespace qorv::qRti::user;

void ProjectDatabase::registerHistoryTypes()
{
    // The lambda initialises a function-local static, so the registrations run once, on the first
    // call. Later calls only read the flag, and C++ makes that first initialisation thread-safe.
    static const bool registered = [] {
        using Query = qorv::qRti::user::ReportQueryJsonData;
        qRegisterMetaType<Query>();
        // Each query type is registered both as a type and under this plain alias string. Queued
        // signals that spell it either way then resolve to the same metatype.
        qRegisterMetaType<Query>("ReportQueryJsonData");
        qRegisterMetaType<QList<Query>>();
        qRegisterMetaType<QList<Query>>("QList<ReportQueryJsonData>");
        qRegisterMetaType<pQueryValueRequest_t>("pQueryValueRequest_t");
        qRegisterMetaType<QList<TagLog>>("QList<TagLog>");
        qRegisterMetaType<PeriodType>("PeriodType");
        qRegisterMetaType<StatsTable>("StatsTable");
        qRegisterMetaType<StatsType>("StatsType");
        qRegisterMetaType<TagLogResult>("TagLogResult");
        qRegisterMetaType<HistoryTable>("HistoryTable");
        return true;
    }();
    Q_UNUSED(registered)
}

void ProjectDatabase::setHistoryRowLimit(int rows)
{
    // Clamps the limit to at least one row. For example, setHistoryRowLimit(0) or
    // setHistoryRowLimit(-5) both store 1.
    d_func()->history.rowLimit = qMax(1, rows);
}

int ProjectDatabase::historyRowLimit() const
{
    return d_func()->history.rowLimit;
}

// ---- Tag logs and trends ----

bool ProjectDatabase::resolveTagIds(const ReportQueryJsonData &rq, QList<int> *tags, QString *error)
{
    // The resolved ids and any error text are written through the caller's pointers, and the bool
    // carries success.
    return d_func()->historyReader().resolveTagIds(rq, tags, error);
}

TagLogResult ProjectDatabase::readTagLogs(const ReportQueryJsonData &rq)
{
    return d_func()->historyReader().readTagLogs(rq);
}

QList<TagLog> ProjectDatabase::tagLogs(const ReportQueryJsonData &rq, qint64 transno)
{
    // The read is synchronous, so the signals below fire before this method returns.
    const TagLogResult r = readTagLogs(rq);
    // The rows are emitted under the caller's transaction number and are also returned.
    emit responseForTagLogs(transno, r.rows);
    // rowLimitReached follows only when the reader reported truncation, and it carries the limit
    // that was hit. Unlike getTrendData, this path never emits queryCompleted.
    if (r.truncated)
        emit rowLimitReached(transno, r.rowLimit);
    return r.rows;
}

bool ProjectDatabase::fillLogsForQuery(const QString &sql, TagLogResult &out)
{
    return d_func()->historyReader().fillLogsForQuery(sql, out);
}

bool ProjectDatabase::tagLogs_alldata(const ReportQueryJsonData &rq, TagLogResult &out)
{
    return d_func()->historyReader().tagLogs_alldata(rq, out);
}

bool ProjectDatabase::tagLogs_stats(const ReportQueryJsonData &rq, TagLogResult &out)
{
    return d_func()->historyReader().tagLogs_stats(rq, out);
}

bool ProjectDatabase::tagLogs_sampled(const ReportQueryJsonData &rq, TagLogResult &out)
{
    return d_func()->historyReader().tagLogs_sampled(rq, out);
}

bool ProjectDatabase::tagLogs_averages(const ReportQueryJsonData &rq, TagLogResult &out)
{
    return d_func()->historyReader().tagLogs_averages(rq, out);
}

bool ProjectDatabase::tagLogs_differences(const ReportQueryJsonData &rq, TagLogResult &out)
{
    return d_func()->historyReader().tagLogs_differences(rq, out);
}

QByteArray ProjectDatabase::trendBytes(const QList<int> &tagIds, const QList<TagLog> &rows)
{
    // A static helper that builds the bytes only from the given ids and rows, with no database
    // access.
    return HistoryReader::trendBytes(tagIds, rows);
}

QByteArray ProjectDatabase::readTrendData(const ReportQueryJsonData &rq, TagLogResult *result)
{
    return d_func()->historyReader().readTrendData(rq, result);
}

void ProjectDatabase::getTrendData(const ReportQueryJsonData &rq, qint64 transno)
{
    TagLogResult r;
    // r starts default-constructed, and readTrendData fills it through the pointer alongside the
    // returned bytes.
    const QByteArray bytes = readTrendData(rq, &r);
    // The rows go out with transaction -1, not transno. Only the trend bytes and the truncation
    // notice carry the caller's number.
    emit responseForTagLogs(-1, r.rows);
    emit trendDataReady(transno, bytes);
    if (r.truncated)
        emit rowLimitReached(transno, r.rowLimit);
    // queryCompleted is always the last signal, after the optional rowLimitReached.
    emit queryCompleted(this);
}

void ProjectDatabase::getTrendData(const ReportQueryJsonData &rq)
{
    // With no transaction number given, -1 is used, the same value the rows signal uses above.
    getTrendData(rq, -1);
}

// ---- Report tables and models ----

HistoryTable ProjectDatabase::readAveragesTable(const ReportQueryJsonData &rq)
{
    return d_func()->periodReports().readAveragesTable(rq);
}

HistoryTable ProjectDatabase::readDifferencesTable(const ReportQueryJsonData &rq)
{
    return d_func()->periodReports().readDifferencesTable(rq);
}

HistoryTable ProjectDatabase::readTagLogTable(const ReportQueryJsonData &rq, int count)
{
    return d_func()->reportTables().readTagLogTable(rq, count);
}

HistoryTable ProjectDatabase::readStatisticsTable(const ReportQueryJsonData &rq, int count)
{
    return d_func()->reportTables().readStatisticsTable(rq, count);
}

HistoryTable ProjectDatabase::readAlarmLogTable(const ReportQueryJsonData &rq)
{
    return d_func()->reportTables().readAlarmLogTable(rq);
}

HistoryTable ProjectDatabase::readEventLogTable(const ReportQueryJsonData &rq)
{
    return d_func()->reportTables().readEventLogTable(rq);
}

HistoryTable ProjectDatabase::readNewestAlarms(int count)
{
    return d_func()->reportTables().readNewestAlarms(count);
}

// Expands to one accessor per ReportModels enum value. Each accessor returns the model pointer
// that reportModels() holds for that value, so adding a model means adding an enum entry and a
// line below.
#define ZD_REPORT_MODEL(function, which)                                                           \
    HistoryTableModel *ProjectDatabase::function()                                                 \
    {                                                                                              \
        return d_func()->reportModels().model(ReportModels::which);                                \
    }
ZD_REPORT_MODEL(alarmLogQueryModel, AlarmLogModel)
ZD_REPORT_MODEL(eventLogQueryModel, EventLogModel)
ZD_REPORT_MODEL(tagLogQueryModel, TagLogModel)
ZD_REPORT_MODEL(getTagStatsQueryModel, TagStatsModel)
ZD_REPORT_MODEL(tagAveragesLogsQueryModel, AveragesModel)
ZD_REPORT_MODEL(tagDifferencesLogsQueryModel, DifferencesModel)
ZD_REPORT_MODEL(tagIntervalLogsStatsQueryModel, IntervalStatsModel)
#undef ZD_REPORT_MODEL

bool ProjectDatabase::initAlarmLogQueryModel()
{
    return d_func()->reportModels().initAlarmLogQueryModel();
}

bool ProjectDatabase::updateAlarmLogQueryModel(const ReportQueryJsonData &rq)
{
    return d_func()->reportModels().updateAlarmLogQueryModel(rq);
}

bool ProjectDatabase::updateEventlogQueryModel(const ReportQueryJsonData &rq)
{
    return d_func()->reportModels().updateEventlogQueryModel(rq);
}

bool ProjectDatabase::updateTaglogQueryModelPartial(const ReportQueryJsonData &rq, int count)
{
    // count is forwarded unchanged; its limits are set by reportModels().
    return d_func()->reportModels().updateTaglogQueryModelPartial(rq, count);
}

bool ProjectDatabase::updateTagStatsLogsPartial(const ReportQueryJsonData &rq, int count)
{
    return d_func()->reportModels().updateTagStatsLogsPartial(rq, count);
}

bool ProjectDatabase::updateTagAveragesLogs(const ReportQueryJsonData &rq)
{
    return d_func()->reportModels().updateTagAveragesLogs(rq);
}

bool ProjectDatabase::updateTagDifferencesLogs(const ReportQueryJsonData &rq)
{
    return d_func()->reportModels().updateTagDifferencesLogs(rq);
}

void ProjectDatabase::fetchQueryIntoModel(QStandardItemModel *model, const QString &sql)
{
    // Fills the caller's model from arbitrary SQL; nothing is returned, so a failure cannot be
    // seen from here.
    d_func()->reportModels().fetchQueryIntoModel(model, sql);
}

// ---- Single values ----

double ProjectDatabase::getTagLatestValue(int tagid, qint64 transno)
{
    Q_D(ProjectDatabase);
    // The value from singleValues() is passed through answer together with transno, and whatever
    // answer returns becomes the result. The other transno overloads below follow the same
    // pattern.
    return d->answer(transno, d->singleValues().getTagLatestValue(tagid));
}

double ProjectDatabase::getTagLastChangeTime(int tagid, qint64 transno)
{
    Q_D(ProjectDatabase);
    return d->answer(transno, d->singleValues().getTagLastChangeTime(tagid));
}

double ProjectDatabase::getTagLastChangeTime(const pQueryValueRequest_t &request, qint64 transno)
{
    // Only request.reportTag is used; the other fields of the request are ignored on this path.
    return getTagLastChangeTime(request.reportTag, transno);
}

double ProjectDatabase::getLogNearestToDate(qint64 time, int tagid)
{
    // Unlike the transno methods, this value is returned directly, without going through answer.
    return d_func()->singleValues().getLogNearestToDate(time, tagid);
}

double ProjectDatabase::getDifferencesBetween(qint64 start, qint64 end, int tagID, qint64 transno)
{
    Q_D(ProjectDatabase);
    return d->answer(transno, d->singleValues().getDifferencesBetween(start, end, tagID));
}

double ProjectDatabase::getTagValueChangeBetween(int tagID, qint64 start, qint64 end)
{
    // Emits queryCompleted after the read whatever the value is, but does not go through answer.
    const double v = d_func()->singleValues().getTagValueChangeBetween(tagID, start, end);
    emit queryCompleted(this);
    return v;
}

double ProjectDatabase::getLatestNonNullValue(int tagid)
{
    return d_func()->singleValues().getLatestNonNullValue(tagid);
}

double ProjectDatabase::getAverageTagValue(int tagID, qint64 start, qint64 end, bool *ok)
{
    // ok is forwarded as given, so any null handling belongs to singleValues().
    return d_func()->singleValues().getAverageTagValue(tagID, start, end, ok);
}

double ProjectDatabase::getAverageTagValue(
    int tagID, PeriodType period, qint64 time, qint64 transno)
{
    Q_D(ProjectDatabase);
    return d->answer(transno, d->singleValues().getAverageTagValue(tagID, period, time));
}

double ProjectDatabase::getStatsForTag(
    int tagid, qint64 dateval, StatsTable table, StatsType type, qint64 transno)
{
    Q_D(ProjectDatabase);
    return d->answer(transno, d->singleValues().getStatsForTag(tagid, dateval, table, type));
}

double ProjectDatabase::getChange(int tagID, qint64 day, int reportType, qint64 transno)
{
    Q_D(ProjectDatabase);
    return d->answer(transno, d->singleValues().getChange(tagID, day, reportType));
}

double ProjectDatabase::getPreviousAverages(const pQueryValueRequest_t &request, qint64 transno)
{
    Q_D(ProjectDatabase);
    return d->answer(transno, d->singleValues().getPreviousAverages(request));
}

double ProjectDatabase::getPreviousDifferences(const pQueryValueRequest_t &request, qint64 transno)
{
    Q_D(ProjectDatabase);
    return d->answer(transno, d->singleValues().getPreviousDifferences(request));
}

double ProjectDatabase::getDifferencesWithinCurrent(
    const pQueryValueRequest_t &request, qint64 transno)
{
    Q_D(ProjectDatabase);
    return d->answer(transno, d->singleValues().getDifferencesWithinCurrent(request));
}

double ProjectDatabase::getAveragesWithinCurrent(
    const pQueryValueRequest_t &request, qint64 transno)
{
    Q_D(ProjectDatabase);
    return d->answer(transno, d->singleValues().getAveragesWithinCurrent(request));
}

QString ProjectDatabase::getReportQuery(const QList<int> &tags, qint64 start, qint64 end) const
{
    // singleValues() is only reachable through a non-const private object, so the const pointer is
    // cast away to keep this method const.
    return const_cast<ProjectDatabasePrivate *>(d_func())->singleValues().getReportQuery(
        tags, start, end);
}

// ---- Calendar arithmetic (HistoryCalendar) ----

void ProjectDatabase::calculateStartEnd(qint64 time, int unit, qint64 &start, qint64 &end) const
{
    // start and end are written through pointers taken from the caller's references, using the
    // calendar's time zone.
    d_func()->history.calendar.reportPeriod(time, unit, &start, &end);
}

qint64 ProjectDatabase::hourInMs(qint64 ms) const
{
    // These four helpers return the start of the hour, day, month or year containing ms. The
    // calendar, and so the zone set with setHistoryTimeZone, decides those boundaries.
    return d_func()->history.calendar.periodStart(CalendarUnit::Hour, ms);
}

qint64 ProjectDatabase::dayInMs(qint64 ms) const
{
    return d_func()->history.calendar.periodStart(CalendarUnit::Day, ms);
}

qint64 ProjectDatabase::monthInMs(qint64 ms) const
{
    return d_func()->history.calendar.periodStart(CalendarUnit::Month, ms);
}

qint64 ProjectDatabase::yearInMs(qint64 ms) const
{
    return d_func()->history.calendar.periodStart(CalendarUnit::Year, ms);
}

qint64 ProjectDatabase::formattedTimeToMs(qint64 ms, const QString &format) const
{
    // The result depends on the calendar's zone as well as on format.
    return d_func()->history.calendar.formattedTimeToMs(ms, format);
}

// ---- Saved queries ----

QList<ReportQueryJsonData> ProjectDatabase::getQueryList_(int user)
{
    return d_func()->savedQueries().getQueryList_(user);
}

void ProjectDatabase::getQueryList(qint64 trans, int user)
{
    // When the database is not open, an empty list is still emitted under trans so the requester
    // gets an answer, and the method returns without emitting queryCompleted.
    if (!checkIsOpen()) {
        emit responseGetQueryList(trans, {});
        return;
    }
    emit responseGetQueryList(trans, getQueryList_(user));
    // On the open path queryCompleted follows the list.
    emit queryCompleted(this);
}

void ProjectDatabase::getQueryList(qint64 trans)
{
    // Delegates with user -1.
    getQueryList(trans, -1);
}

ReportQueryJsonData ProjectDatabase::getQueryWithName(const QString &name)
{
    return d_func()->savedQueries().getQueryWithName(name);
}

bool ProjectDatabase::insertReportQuery(const ReportQueryJsonData &rq, int userId)
{
    const bool ok = d_func()->savedQueries().insertReportQuery(rq, userId);
    // queryCompleted is emitted whether or not the insert succeeded; the bool tells which.
    emit queryCompleted(this);
    return ok;
}

bool ProjectDatabase::removeReportQuery(const QString &reportname, int userId)
{
    const bool ok = d_func()->savedQueries().removeReportQuery(reportname, userId);
    // As with insertReportQuery, completion is signalled on failure too, and the returned bool
    // carries the outcome.
    emit queryCompleted(this);
    return ok;
}
