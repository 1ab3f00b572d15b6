/*
 * Builds the three-tab alarm page and routes the models the window hands in. Active and registered
 * alarms go straight to their views. The history goes behind the history table's filter model, and
 * setProject feeds that filter the alarm names. The export button asks for a file name and writes
 * what the history view shows through HistoryExport into a QSaveFile.
 */
#include "ui/alarms/alarmstab.h"

#include "alarms/alarmproject.h"
#include "ui/alarms/alarmlogfiltermodel.h"
#include "ui/alarms/alarmlogtable.h"
#include "ui/alarms/columnmenutreeview.h"
#include "ui/alarms/definedalarmstable.h"
#include "ui/alarms/historyexport.h"
#include "ui/main/prompts.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSaveFile>
#include <QTabWidget>
#include <QVBoxLayout>

// The views and the button start without a parent and are reparented by addTab and the layouts
// below.
AlarmsTab::AlarmsTab(QWidget *parent)
    : QWidget(parent)
    , m_tabs(new QTabWidget(this))
    , m_active(new ColumnMenuTreeView)
    , m_defined(new DefinedAlarmsTable)
    , m_history(new AlarmLogTable)
    , m_export(new QPushButton(tr("Export to XML")))
{
    m_active->setObjectName(QStringLiteral("treeView_activeAlarms"));
    m_active->setRootIsDecorated(false);
    m_active->setUniformRowHeights(true);
    // Stretch makes the active alarm columns share the view width instead of keeping content
    // widths.
    m_active->header()->setSectionResizeMode(QHeaderView::Stretch);
    m_defined->setObjectName(QStringLiteral("treeView_definedAlarms"));
    m_history->setObjectName(QStringLiteral("treeView_alarmHistory"));
    m_export->setObjectName(QStringLiteral("pushButton_exportHistory"));

    auto *historyPage = new QWidget;
    auto *historyLayout = new QVBoxLayout(historyPage);
    historyLayout->addWidget(m_history);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_export);
    historyLayout->addLayout(buttons);

    m_tabs->addTab(m_active, tr("Active Alarms"));
    m_tabs->addTab(m_defined, tr("Registered Alarms"));
    m_tabs->addTab(historyPage, tr("Alarm History"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tabs);

    connect(m_export, &QPushButton::clicked, this, &AlarmsTab::on_pushButton_exportHistory_clicked);
}

void AlarmsTab::setActiveAlarmModel(QAbstractItemModel *model)
{
    m_active->setModel(model);
}

void AlarmsTab::setDefinitionModel(QAbstractItemModel *model)
{
    m_defined->setModel(model);
}

void AlarmsTab::setHistoryModel(QAbstractItemModel *model)
{
    m_history->setSourceModel(model);
}

void AlarmsTab::setProject(const AlarmProject &project)
{
    m_history->filterModel()->setProject(project);
}

bool AlarmsTab::exportHistory(const QString &fileName, QString *error) const
{
    // Written beside and renamed at the end: a failed export leaves no half file.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // m_history->model() is the filter model, so the XML holds the displayed texts (alarm names,
    // state words, formatted times), not the raw log values; returning before commit lets
    // QSaveFile discard its temporary file, leaving any existing target unchanged.
    if (!HistoryExport::write(&file, m_history->model(), QDateTime::currentDateTime(), error))
        return false;
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

void AlarmsTab::on_pushButton_exportHistory_clicked()
{
    // The proposed name carries the current date and time down to the second, so repeated exports
    // do not propose the same file.
    const QString proposed = QDir::homePath()
        + QStringLiteral("/HistoryLog_%1.xml")
              .arg(QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy_hhmmss")));
    // When Prompts reports headless mode, the click returns before any dialog opens.
    if (Prompts::isHeadless())
        return;
    const QString fileName
        = QFileDialog::getSaveFileName(this, tr("Save File"), proposed, tr("XML File (*.xml)"));
    // An empty name means the dialog was cancelled.
    if (fileName.isEmpty())
        return;
    QString error;
    if (!exportHistory(fileName, &error)) {
        Prompts::warning(this, tr("Export to XML"),
            tr("The alarm history could not be written to %1: %2").arg(fileName, error));
    }
}
