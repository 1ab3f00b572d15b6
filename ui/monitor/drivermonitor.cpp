/*
 * Keeps the monitor's rows in step with a driver manager. Each driverAdded makes a
 * DriverStateWidget, which is its row in the table, plus a read-only pane in the stack;
 * driverRemoved and driversCleared take both away again. m_entries and m_widgets are parallel
 * lists with one index per driver, and panes are stacked in row order, so a row's table index is
 * also its pane's stack index. The enable box switches every row's monitoring and enables the
 * table and stack together. Clicking a row or its "Show Log" box brings that row's pane to the
 * front.
 */
#include "ui/monitor/drivermonitor.h"

#include "drivers/manager/drivermanager.h"
#include "ui/monitor/driverstatewidget.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTreeWidget>

DriverMonitor::DriverMonitor(DriverManager *manager, QWidget *parent)
    : QWidget(parent)
    , m_enable(new QCheckBox(tr("Enable Monitor"), this))
    , m_table(new QTreeWidget)
    , m_stack(new QStackedWidget)
{
    m_enable->setObjectName(QStringLiteral("checkBox_enable"));
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    m_table->setObjectName(QStringLiteral("DriverTable"));
    m_table->setColumnCount(6);
    m_table->setHeaderLabels({tr("Driver Name"), tr("Channel File"), tr("State"),
        QStringLiteral("."), tr("Show Log"), QStringLiteral(".")});
    m_table->setRootIsDecorated(false);
    m_table->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_stack->setObjectName(QStringLiteral("stackedWidget_debug"));
    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(m_table);
    splitter->addWidget(m_stack);

    auto *layout = new QGridLayout(this);
    layout->addWidget(m_enable, 0, 1);
    layout->addWidget(line, 1, 0, 1, 2);
    layout->addWidget(splitter, 2, 0, 1, 2);
    layout->setColumnStretch(0, 1);

    connect(m_enable, &QCheckBox::clicked, this, &DriverMonitor::on_checkBox_enable_clicked);
    // Applies the box's starting state, unchecked, so the table and stack start disabled.
    on_checkBox_enable_clicked(m_enable->isChecked());
    setDriverManager(manager);
}

DriverMonitor::~DriverMonitor()
{
    // This runs before Qt deletes the child widgets, so each row widget still finds its table when
    // it deletes its row.
    qDeleteAll(m_widgets);
}

void DriverMonitor::setDriverManager(DriverManager *manager)
{
    // Breaks every connection from the old manager to this monitor; a manager already destroyed
    // has left the QPointer null and is skipped.
    if (m_manager)
        disconnect(m_manager, nullptr, this, nullptr);
    m_manager = manager;
    if (!manager)
        return;
    connect(manager, &DriverManager::driverAdded, this, &DriverMonitor::addDriver);
    connect(manager, &DriverManager::driverRemoved, this, &DriverMonitor::removeDriver);
    connect(manager, &DriverManager::driversCleared, this, &DriverMonitor::clearDrivers);
}

void DriverMonitor::addDriver(const DriverMonitorEntry &entry)
{
    m_entries.append(entry);
    auto *widget = new DriverStateWidget(entry, m_table, this);
    widget->setMonitoring(m_enable->isChecked());
    connect(widget, &DriverStateWidget::showProcess, this, &DriverMonitor::getProcess);
    auto *pane = new QTextEdit;
    pane->setReadOnly(true);
    pane->document()->setMaximumBlockCount(DriverStateWidget::MaxPaneLines);
    pane->append(entry.executableFileName + entry.iniFileName);
    widget->setPane(pane);
    // The new row is the table's last top-level item, so its pane goes to the end of the stack at
    // the same index.
    m_stack->insertWidget(m_table->indexOfTopLevelItem(widget->item()), pane);
    m_widgets.append(widget);
}

void DriverMonitor::remove(int index)
{
    // index must be valid in both parallel lists. Pane and widget are only scheduled for deletion;
    // the widget's destructor then deletes the row item taken out of the table here.
    DriverStateWidget *widget = m_widgets.takeAt(index);
    m_entries.removeAt(index);
    if (m_shown == widget)
        m_shown = nullptr;
    if (QTextEdit *pane = widget->pane()) {
        m_stack->removeWidget(pane);
        pane->deleteLater();
    }
    m_table->takeTopLevelItem(m_table->indexOfTopLevelItem(widget->item()));
    widget->deleteLater();
}

void DriverMonitor::removeDriver(int channelId)
{
    for (int i = 0; i < m_entries.size(); ++i) {
        // Only the first entry with the channel id is removed; an unknown id changes nothing.
        if (m_entries.at(i).channelId == channelId) {
            remove(i);
            return;
        }
    }
}

void DriverMonitor::clearDrivers()
{
    while (!m_widgets.isEmpty())
        remove(0);
    m_shown = nullptr;
}

void DriverMonitor::getProcess(DriverStateWidget *proc)
{
    m_shown = proc;
    if (proc && proc->pane())
        m_stack->setCurrentWidget(proc->pane());
}

void DriverMonitor::on_checkBox_enable_clicked(bool checked)
{
    for (DriverStateWidget *w : qAsConst(m_widgets))
        w->setMonitoring(checked);
    m_table->setEnabled(checked);
    m_stack->setEnabled(checked);
}
