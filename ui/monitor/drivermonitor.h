#pragma once

// The driver monitor tab: one row per started driver program with its state
// light ("Running", "Stopped", and "Error" while a driver that exited waits
// to be restarted) and, with "Enable Monitor" and "Show Log" ticked, the
// driver's output. The output itself is kept (bounded) by the driver
// manager whether shown or not, and logged to the project's directory.
//
// Main thread.

#include "drivers/manager/drivertypes.h"

#include <QPointer>
#include <QWidget>

class DriverManager;
class DriverStateWidget;
class QCheckBox;
class QStackedWidget;
class QTreeWidget;

class DriverMonitor : public QWidget {
    Q_OBJECT
public:
    // With a manager, its drivers are added, removed and cleared as it
    // starts and stops them.
    explicit DriverMonitor(DriverManager *manager = nullptr, QWidget *parent = nullptr);
    ~DriverMonitor() override;

    void setDriverManager(DriverManager *manager);

    QTreeWidget *driverTable() const { return m_table; }
    QStackedWidget *logPanes() const { return m_stack; }
    QCheckBox *enableBox() const { return m_enable; }
    QList<DriverStateWidget *> entries() const { return m_widgets; }
    DriverStateWidget *shownWidget() const { return m_shown; }

public slots:
    void addDriver(const DriverMonitorEntry &entry);
    void removeDriver(int channelId);
    void clearDrivers();
    void getProcess(DriverStateWidget *proc);
    void on_checkBox_enable_clicked(bool checked);

private:
    void remove(int index);

    QPointer<DriverManager> m_manager;
    QCheckBox *m_enable;
    QTreeWidget *m_table;
    QStackedWidget *m_stack;
    QList<DriverMonitorEntry> m_entries; // in insertion order, beside m_widgets
    QList<DriverStateWidget *> m_widgets;
    DriverStateWidget *m_shown = nullptr;
};
