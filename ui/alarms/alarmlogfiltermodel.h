#pragma once

// How the alarm history is shown: over the 7-column alarm log (log id,
// alarm id, value, state, trigger, acknowledge and recovery time) it shows
// the row number, "name : description" of the alarm, the state as text and
// the times as "dd.MM.yyyy hh:mm:ss", with the state colours as
// backgrounds. The texts of the alarms come from the project copy.

#include "alarms/alarmproject.h"

#include <QIdentityProxyModel>

class AlarmLogFilterModel : public QIdentityProxyModel {
    Q_OBJECT
public:
    explicit AlarmLogFilterModel(QObject *parent = nullptr);

    void setProject(const AlarmProject &project);
    void setTimeFormat(const QString &format) { m_timeFormat = format; }

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // "ALARM RECOVERED", "ALARM TRIGGERED", "ALARM ACKNOWLEDGED"; any other
    // state reads as triggered.
    static QString stateText(int state);

private:
    AlarmProject m_project;
    QString m_timeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");
};
