/*
 * Keeps one HistoryTableModel per report kind, created on first use, and refills it from a
 * ReportTables or PeriodReports object built fresh for each call over the shared connection and
 * settings. Every update goes through fill, which logs a failed table under the calling method's
 * name. fetchQueryIntoModel is separate: it runs SQL text straight into a caller's
 * QStandardItemModel.
 */
#include "db/history/reportmodels.h"

#include "db/connection/dbconnection.h"
#include "db/dblogging.h"
#include "db/history/historysettings.h"
#include "db/history/historytablemodel.h"
#include "db/history/periodreports.h"
#include "db/history/reporttables.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardItemModel>

namespace {

// The table is set even when it failed, so the model's old rows are replaced; the return value is
// only the table's ok state.
bool fill(HistoryTableModel *model, const HistoryTable &table, const char *name)
{
    if (!table.ok())
        qCWarning(lcDatabase).noquote() << name << table.error;
    model->setTable(table);
    return table.ok();
}

} // namespace

ReportModels::ReportModels(
    DbConnection &connection, const HistorySettings &settings, QObject *modelParent)
    : m_connection(connection)
    , m_settings(settings)
    , m_modelParent(modelParent)
{
}

ReportModels::~ReportModels()
{
    // Deletes every model that model() created.
    qDeleteAll(m_models);
}

HistoryTableModel *ReportModels::model(Model which)
{
    // A reference into the hash: the first lookup of a kind inserts a null slot, which is filled
    // here, so later calls return the same pointer.
    HistoryTableModel *&slot = m_models[which];
    if (!slot)
        slot = new HistoryTableModel(m_modelParent);
    return slot;
}

bool ReportModels::initAlarmLogQueryModel()
{
    // Fifty newest alarms; readNewestAlarms bounds this to between 1 and the settings' row limit.
    return fill(model(AlarmLogModel), ReportTables(m_connection, m_settings).readNewestAlarms(50),
        "initAlarmLogQueryModel");
}

bool ReportModels::updateAlarmLogQueryModel(const ReportQueryJsonData &rq)
{
    return fill(model(AlarmLogModel), ReportTables(m_connection, m_settings).readAlarmLogTable(rq),
        "updateAlarmLogQueryModel");
}

bool ReportModels::updateEventlogQueryModel(const ReportQueryJsonData &rq)
{
    return fill(model(EventLogModel), ReportTables(m_connection, m_settings).readEventLogTable(rq),
        "updateEventlogQueryModel");
}

bool ReportModels::updateTaglogQueryModelPartial(const ReportQueryJsonData &rq, int count)
{
    return fill(model(TagLogModel),
        ReportTables(m_connection, m_settings).readTagLogTable(rq, count),
        "updateTaglogQueryModelPartial");
}

bool ReportModels::updateTagStatsLogsPartial(const ReportQueryJsonData &rq, int count)
{
    return fill(model(TagStatsModel),
        ReportTables(m_connection, m_settings).readStatisticsTable(rq, count),
        "updateTagStatsLogsPartial");
}

bool ReportModels::updateTagAveragesLogs(const ReportQueryJsonData &rq)
{
    return fill(model(AveragesModel), PeriodReports(m_connection, m_settings).readAveragesTable(rq),
        "updateTagAveragesLogs");
}

bool ReportModels::updateTagDifferencesLogs(const ReportQueryJsonData &rq)
{
    return fill(model(DifferencesModel),
        PeriodReports(m_connection, m_settings).readDifferencesTable(rq),
        "updateTagDifferencesLogs");
}

void ReportModels::fetchQueryIntoModel(QStandardItemModel *model, const QString &sql)
{
    // On a null model, a closed connection or a failed exec, the model keeps its previous contents
    // and no completion is reported.
    if (!model || !m_connection.checkIsOpen())
        return;
    QSqlQuery query(m_connection.database());
    query.setForwardOnly(true);
    if (!query.exec(sql)) {
        qCWarning(lcDatabase).noquote() << "fetchQueryIntoModel: " << query.lastError().text();
        return;
    }
    // Cleared only after the query ran, with the headers taken from the result's field names.
    model->clear();
    const QSqlRecord record = query.record();
    QStringList headers;
    for (int i = 0; i < record.count(); ++i)
        headers << record.fieldName(i);
    model->setColumnCount(headers.size());
    model->setHorizontalHeaderLabels(headers);
    int rows = 0;
    // next() runs before the count check, so with rowLimit 2 a third row is fetched and dropped:
    // rows goes 0→1, then 1→2, then 2 < 2 fails.
    while (query.next() && rows++ < m_settings.rowLimit) {
        QList<QStandardItem *> items;
        for (int i = 0; i < headers.size(); ++i) {
            auto *item = new QStandardItem;
            item->setData(query.value(i), Qt::DisplayRole);
            items << item;
        }
        model->appendRow(items);
    }
    m_connection.reportCompleted();
}
