#pragma once

// The alarm history the window shows: the newest alarm log rows, at most
// limit() of them (the full history is in the database). Seven columns as
// the project's alarm log table: log id, alarm id, value, state, trigger,
// acknowledge and recovery time, raw values (AlarmLogFilterModel renders
// them). Main thread; fed by the evaluator's records.

#include "core/records/logrecords.h"

#include <QAbstractTableModel>

#include <deque>

class AlarmHistoryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int DefaultLimit = 10000;

    explicit AlarmHistoryModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(
        int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void setLimit(int rows);
    int limit() const { return m_limit; }
    AlarmLog logAt(int row) const;

public slots:
    // The transitions among the evaluator's records.
    void applyRecords(const QVector<AlarmRecord> &records);
    void addAlarmLog(const AlarmLog &log);
    void clear();

private:
    void append(const QVector<AlarmLog> &logs);
    void trim();

    std::deque<AlarmLog> m_rows;
    int m_limit = DefaultLimit;
};
