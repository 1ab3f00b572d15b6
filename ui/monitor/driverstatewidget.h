#pragma once

// One row of the driver monitor: a driver program's state light and, on
// demand, its output. It owns nothing of the process: the process and its
// activity record belong to the driver manager and may go at any time.
//
// Main thread.

#include "drivers/manager/drivertypes.h"

#include <QObject>
#include <QTimer>

class QCheckBox;
class QLabel;
class QPushButton;
class QTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

class DriverStateWidget : public QObject {
    Q_OBJECT
public:
    enum Column {
        NameColumn,
        IniColumn,
        StateColumn,
        LightColumn,
        ShowLogColumn,
        ClearLogColumn,
    };
    // Lines a log pane keeps; the driver's whole output is in its log file.
    static constexpr int MaxPaneLines = 5000;

    // Adds its row to table; the pane is made by the monitor.
    DriverStateWidget(const DriverMonitorEntry &entry, QTreeWidget *table, QObject *parent);
    ~DriverStateWidget() override;

    const DriverMonitorEntry &entry() const { return m_entry; }
    QTreeWidgetItem *item() const { return m_item; }
    QTextEdit *pane() const { return m_pane; }
    void setPane(QTextEdit *pane) { m_pane = pane; }
    QCheckBox *showLogBox() const { return m_showLog; }
    QPushButton *clearLogButton() const { return m_clearLog; }
    QLabel *light() const { return m_light; }

    void setMonitoring(bool on) { m_monitoring = on; }
    bool isMonitoring() const { return m_monitoring; }

    // "Running", "Stopped" or "Error" (exited by itself, restart pending).
    QString stateText() const;

public slots:
    // The one-second tick: new output into the pane (when shown), the light.
    void refresh();
    void onItemClicked(QTreeWidgetItem *item, int column);
    void onCheckBox_showlog_clicked(bool checked);
    void clearLog();

signals:
    void showProcess(DriverStateWidget *widget);

private:
    enum class Light { Running, Stopped, Error };
    Light currentLight() const;
    void showLight(Light light);

    DriverMonitorEntry m_entry;
    QTreeWidget *m_table;
    QTreeWidgetItem *m_item;
    QLabel *m_light;
    QCheckBox *m_showLog;
    QPushButton *m_clearLog;
    QTextEdit *m_pane = nullptr;
    bool m_monitoring = false;
    qint64 m_shownUpTo = 0; // output position the pane shows up to
    QTimer m_timer;
    int m_lightShown = -1;
};
