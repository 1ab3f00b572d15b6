#pragma once

// Report models: the report tables held in item models for the views. Each
// update replaces its model's table; a failure is logged and leaves the
// model empty with the error.
//
// Thread: the connection's. A model is made on first use (child of
// modelParent when given, so that it moves with it).

#include "protocol/user/reportquerydata.h"

#include <QHash>
#include <QString>

class DbConnection;
class HistoryTableModel;
class QObject;
class QStandardItemModel;
struct HistorySettings;

class ReportModels {
public:
    using ReportQueryJsonData = qorv::qRti::user::ReportQueryJsonData;

    enum Model {
        AlarmLogModel,
        EventLogModel,
        TagLogModel,
        TagStatsModel,
        AveragesModel,
        DifferencesModel,
        IntervalStatsModel,
    };

    ReportModels(
        DbConnection &connection, const HistorySettings &settings, QObject *modelParent = nullptr);
    ~ReportModels();
    ReportModels(const ReportModels &) = delete;
    ReportModels &operator=(const ReportModels &) = delete;

    HistoryTableModel *model(Model which);
    bool initAlarmLogQueryModel();
    bool updateAlarmLogQueryModel(const ReportQueryJsonData &rq);
    bool updateEventlogQueryModel(const ReportQueryJsonData &rq);
    bool updateTaglogQueryModelPartial(const ReportQueryJsonData &rq, int count);
    bool updateTagStatsLogsPartial(const ReportQueryJsonData &rq, int count);
    bool updateTagAveragesLogs(const ReportQueryJsonData &rq);
    bool updateTagDifferencesLogs(const ReportQueryJsonData &rq);
    // Runs SQL of the program's own (not a client's) into the model, at
    // most the row limit; reports a completion when it ran.
    void fetchQueryIntoModel(QStandardItemModel *model, const QString &sql);

private:
    DbConnection &m_connection;
    const HistorySettings &m_settings;
    QObject *m_modelParent;
    QHash<int, HistoryTableModel *> m_models;
};
