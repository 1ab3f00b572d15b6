/*
 * Drives one row of the driver monitor table. The constructor appends a tree item with a state
 * light, a "Show Log" box and a "Clear Log" button, and a one-second timer then calls refresh.
 * refresh copies output written since m_shownUpTo into the pane while the row is shown and
 * monitoring is on. It also recomputes the light from the driver's activity record or, without
 * one, from its process. Clicks on the row or its box go up as showProcess, so the monitor can
 * bring this row's pane to the front.
 */
#include "ui/monitor/driverstatewidget.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidget>

DriverStateWidget::DriverStateWidget(
    const DriverMonitorEntry &entry, QTreeWidget *table, QObject *parent)
    : QObject(parent)
    , m_entry(entry)
    , m_table(table)
    , m_item(new QTreeWidgetItem(table))
    , m_light(new QLabel)
    , m_showLog(new QCheckBox)
    , m_clearLog(new QPushButton(tr("Clear Log")))
{
    m_item->setText(NameColumn, entry.executableFileName);
    m_item->setText(IniColumn, entry.iniFileName);
    m_light->setObjectName(QStringLiteral("label_icon"));
    m_light->setMaximumSize(32, 32);
    m_light->setScaledContents(true);
    m_light->setPixmap(QPixmap(QStringLiteral(":/images/led-gray.png")));
    table->setItemWidget(m_item, LightColumn, m_light);
    table->setItemWidget(m_item, ShowLogColumn, m_showLog);
    table->setItemWidget(m_item, ClearLogColumn, m_clearLog);
    // Every row connects to the shared table's itemClicked, and onItemClicked keeps only the
    // clicks on its own item.
    connect(table, &QTreeWidget::itemClicked, this, &DriverStateWidget::onItemClicked);
    connect(m_showLog, &QCheckBox::clicked, this, &DriverStateWidget::onCheckBox_showlog_clicked);
    connect(m_clearLog, &QPushButton::clicked, this, &DriverStateWidget::clearLog);
    if (entry.activity) {
        // A state change shows at once, not only at the next tick.
        connect(entry.activity, &DriverActivity::stateChanged, this,
            [this] { showLight(currentLight()); });
    }
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &DriverStateWidget::refresh);
    m_timer.start();
    showLight(currentLight());
}

DriverStateWidget::~DriverStateWidget()
{
    // The row goes with its widget; the item widgets go with the row.
    delete m_item;
}

DriverStateWidget::Light DriverStateWidget::currentLight() const
{
    if (m_entry.activity) {
        switch (m_entry.activity->state()) {
        case DriverActivity::Running:
            return Light::Running;
        case DriverActivity::Restarting:
            return Light::Error;
        case DriverActivity::Stopped:
            return Light::Stopped;
        }
    }
    // Without an activity record, any process state other than NotRunning counts as running,
    // starting included.
    if (m_entry.process && m_entry.process->state() != QProcess::NotRunning)
        return Light::Running;
    return Light::Stopped;
}

QString DriverStateWidget::stateText() const
{
    return m_item->text(StateColumn);
}

void DriverStateWidget::showLight(Light light)
{
    // m_lightShown starts at -1, so the first call always sets the picture and the text; a later
    // call with an unchanged light does nothing.
    if (int(light) == m_lightShown)
        return;
    m_lightShown = int(light);
    switch (light) {
    case Light::Running:
        m_light->setPixmap(QPixmap(QStringLiteral(":/images/led-green.png")));
        m_item->setText(StateColumn, tr("Running"));
        break;
    case Light::Stopped:
        m_light->setPixmap(QPixmap(QStringLiteral(":/images/led-gray.png")));
        m_item->setText(StateColumn, tr("Stopped"));
        break;
    case Light::Error:
        m_light->setPixmap(QPixmap(QStringLiteral(":/images/led-red.png")));
        m_item->setText(StateColumn, tr("Error"));
        break;
    }
}

void DriverStateWidget::refresh()
{
    if (m_showLog->isChecked() && m_monitoring && m_pane && m_entry.activity) {
        qint64 dropped = 0;
        // dropped receives how much output after m_shownUpTo is no longer held. While monitoring
        // is off the position does not move, so turning monitoring back on shows the output missed
        // meanwhile, or the dropped-bytes note.
        const QByteArray output = m_entry.activity->readSince(m_shownUpTo, &dropped);
        m_shownUpTo = m_entry.activity->end();
        if (dropped > 0)
            m_pane->append(tr("[%1 bytes of older output are only in the log file %2]")
                               .arg(dropped)
                               .arg(m_entry.activity->logFilePath()));
        if (!output.isEmpty()) {
            QString text = QString::fromUtf8(output);
            // append starts a new paragraph itself, so a kept final newline would leave an empty
            // line after each chunk, for example between "ok\n" and the next chunk.
            if (text.endsWith(QLatin1Char('\n')))
                text.chop(1);
            m_pane->append(text);
        }
    }
    // The light is updated on every tick, even with the log hidden or monitoring off.
    showLight(currentLight());
}

void DriverStateWidget::onItemClicked(QTreeWidgetItem *item, int)
{
    if (item == m_item)
        emit showProcess(this);
}

void DriverStateWidget::onCheckBox_showlog_clicked(bool)
{
    emit showProcess(this);
}

void DriverStateWidget::clearLog()
{
    if (m_pane)
        m_pane->clear();
    // What was cleared does not come back at the next tick.
    if (m_entry.activity)
        m_shownUpTo = m_entry.activity->end();
}
