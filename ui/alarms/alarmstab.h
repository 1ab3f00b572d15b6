#pragma once

// The "Alarms" page of the main window: the active alarms (with a column
// menu), the registered alarms and the alarm history, which can be saved
// as an XML file.

#include <QWidget>

class AlarmLogTable;
class AlarmProject;
class ColumnMenuTreeView;
class DefinedAlarmsTable;
class QAbstractItemModel;
class QPushButton;
class QTabWidget;

class AlarmsTab : public QWidget {
    Q_OBJECT
public:
    explicit AlarmsTab(QWidget *parent = nullptr);

    // The models the window gives it (AlarmSystem has all three).
    void setActiveAlarmModel(QAbstractItemModel *model);
    void setDefinitionModel(QAbstractItemModel *model);
    void setHistoryModel(QAbstractItemModel *model);

    ColumnMenuTreeView *activeAlarmsView() const { return m_active; }
    DefinedAlarmsTable *definedAlarmsView() const { return m_defined; }
    AlarmLogTable *historyView() const { return m_history; }
    QTabWidget *tabs() const { return m_tabs; }

    // Writes the history view as XML; false with a reason.
    bool exportHistory(const QString &fileName, QString *error = nullptr) const;

public slots:
    // Names and descriptions of the alarms in the history.
    void setProject(const AlarmProject &project);
    void on_pushButton_exportHistory_clicked();

private:
    QTabWidget *m_tabs;
    ColumnMenuTreeView *m_active;
    DefinedAlarmsTable *m_defined;
    AlarmLogTable *m_history;
    QPushButton *m_export;
};
