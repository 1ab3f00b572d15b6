#pragma once

// The window's mirror of the active alarms: one row per active alarm, 12
// columns "State", "Acknowledger", "Ack Message", "ID", "Station",
// "Channel", "Class", "Name", "Description", "Data Value", "Tag Name",
// "Event Time", all read-only. Fed by the evaluator's signals; the texts of
// definitions, tags and channels come from the project copy.
//
// Lives in the main thread with the views. A burst of changes is applied in
// one go: thousands of alarms changing at once cost one pass over the rows,
// not one per change.

#include "alarms/alarmproject.h"
#include "core/records/logrecords.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QVector>

class ActiveAlarmModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        ColState,
        ColAcknowledger,
        ColAckMessage,
        ColId,
        ColStation,
        ColChannel,
        ColClass,
        ColName,
        ColDescription,
        ColDataValue,
        ColTagName,
        ColEventTime,
        ColumnCount
    };

    explicit ActiveAlarmModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(
        int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The record of a row; the row of an alarm (-1 when not active).
    AlarmLog alarmAt(int row) const { return m_rows.value(row); }
    int rowOfAlarm(int alarmId) const { return m_rowOf.value(alarmId, -1); }
    // Rows of a class (all for an empty class), and of those the
    // acknowledged ones.
    int activeCount(const QString &alarmClass = QString()) const;
    int acknowledgedCount(const QString &alarmClass = QString()) const;

public slots:
    void setProject(const AlarmProject &project);
    // The evaluator's changes in order; transitions are not rows here.
    void applyRecords(const QVector<AlarmRecord> &records);
    // The active alarms restored at start-up, appended.
    void newLogAAListModel(const QList<AlarmLog> &logs);
    void newLogAAModel(const AlarmLog &log);
    void updateAALogModel(const AlarmLog &log);
    void removeAALogModel(const AlarmLog &log);
    void clear();

private:
    void compact(const QVector<bool> &removed);

    QVector<AlarmLog> m_rows;
    QHash<int, int> m_rowOf; // alarm id -> row
    AlarmProject m_project;
};
