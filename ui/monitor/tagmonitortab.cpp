/*
 * Builds the tag monitor tab: a filter row, made of a column box and a pattern edit, above an
 * MTreeView that shows a TagViewModel's rows through a TagFilterModel. Each of the ten columns has
 * one checkable action, whose index is the column, and the tab's context menu uses these actions.
 * The actions, the header menu and setVisibleColumns all lead to the same hide/show step, and
 * m_visible holds the map reported for the settings. The update cycle's rows reach the model only
 * while the tab is shown: showEvent and hideEvent switch this through setMonitoring, and
 * followUpdates changes the cycle under the same rule.
 */
#include "ui/monitor/tagmonitortab.h"

#include "live/update/tagviewmodel.h"
#include "live/update/updateview.h"
#include "ui/monitor/mtreeview.h"
#include "ui/monitor/tagfiltermodel.h"

#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QStandardItemModel>

TagMonitorTab::TagMonitorTab(TagViewModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_filter(new TagFilterModel(this))
    , m_tree(new MTreeView(this))
    , m_filterType(new QComboBox(this))
    , m_filterEdit(new QLineEdit(this))
{
    // Registers the map type by name so that visibleColumnsChanged can carry it over queued
    // connections.
    qRegisterMetaType<QMap<int, bool>>("QMap<int,bool>");
    auto *top = new QWidget(this);
    top->setObjectName(QStringLiteral("widget_topContainer"));
    auto *topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    // This empty widget takes most of the row's width, leaving the filter controls at the right.
    topLayout->addWidget(new QWidget(top), 3);
    m_filterType->setObjectName(QStringLiteral("comboBox_filterType"));
    // The entries follow the column order, because the box's current index is used directly as the
    // filter column.
    m_filterType->addItems({tr("Station"), tr("Channel"), tr("Keywords"), tr("Tag Id"),
        tr("Tag Name"), tr("Device"), tr("Register"), tr("Time"), tr("Counter"), tr("Value")});
    topLayout->addWidget(m_filterType, 1);
    m_filterEdit->setObjectName(QStringLiteral("lineEdit_filter"));
    m_filterEdit->setPlaceholderText(tr("Filter"));
    m_filterEdit->setClearButtonEnabled(true);
    topLayout->addWidget(m_filterEdit);

    m_tree->setObjectName(QStringLiteral("treeView_tagMonitor"));
    m_tree->setAlternatingRowColors(true);
    m_tree->setUniformRowHeights(true);
    m_tree->setRootIsDecorated(false);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->header()->setSectionResizeMode(QHeaderView::Interactive);
    m_filter->setSourceModel(model->model());
    m_tree->setModel(m_filter);
    // Ids, addresses and the counter are short numbers: leave the room to the
    // names and the value, so that the value shows in the default window size.
    for (int column : {3, 5, 6, 8})
        m_tree->header()->resizeSection(column, 64);
    // Rows stay in tag-list order until the operator picks a column to sort by.
    m_tree->header()->setSortIndicator(-1, Qt::AscendingOrder);
    // Sorting is turned on only after the indicator is cleared, because turning it on sorts at
    // once by the indicator's column.
    m_tree->setSortingEnabled(true);

    auto *layout = new QGridLayout(this);
    layout->addWidget(top, 0, 0);
    layout->addWidget(m_tree, 1, 0);

    struct ColumnAction {
        const char *objectName;
        const char *text;
        const char *toolTip;
        void (TagMonitorTab::*slot)(bool);
    };
    // There is one entry per column, in column order. Each slot passes its own fixed column number
    // to setColumnShown, so this table, the slots and the filter box entries must keep the same
    // order.
    static const ColumnAction columnActions[ColumnCount] = {
        {"actionShowHide_Station", QT_TR_NOOP("Station"), QT_TR_NOOP("Show/Hide Station"),
            &TagMonitorTab::on_actionShowHide_Station_triggered},
        {"actionShowHide_ChannelName", QT_TR_NOOP("Channel"),
            QT_TR_NOOP("Show/Hide Channel Name Column"),
            &TagMonitorTab::on_actionShowHide_ChannelName_triggered},
        {"actionShowHide_Keywords", QT_TR_NOOP("Keywords"),
            QT_TR_NOOP("Show/Hide  Keywords Column"),
            &TagMonitorTab::on_actionShowHide_Keywords_triggered},
        {"actionShowHide_TagID", QT_TR_NOOP("TagID"), QT_TR_NOOP("Show/Hide Column TagID Column"),
            &TagMonitorTab::on_actionShowHide_TagID_triggered},
        {"actionShowHide_TagName", QT_TR_NOOP("Tag Name"), QT_TR_NOOP("Show/Hide  Tag Name Column"),
            &TagMonitorTab::on_actionShowHide_TagName_triggered},
        {"actionShowHide_DeviceAddress", QT_TR_NOOP("Device"),
            QT_TR_NOOP("Show/Hide Device Address Column"),
            &TagMonitorTab::on_actionShowHide_DeviceAddress_triggered},
        {"actionShowHide_RegisterAddress", QT_TR_NOOP("Register"),
            QT_TR_NOOP("Show/Hide Register Address Column"),
            &TagMonitorTab::on_actionShowHide_RegisterAddress_triggered},
        {"actionShowHide_Time", QT_TR_NOOP("Time"), QT_TR_NOOP("Show/Hide Time Column"),
            &TagMonitorTab::on_actionShowHide_Time_triggered},
        {"actionShowHide_Counter", QT_TR_NOOP("Counter"), QT_TR_NOOP("Show/Hide Counter Column"),
            &TagMonitorTab::on_actionShowHide_Counter_triggered},
        {"actionShowHide_Value", QT_TR_NOOP("Value"), QT_TR_NOOP("Show/Hide Value Column"),
            &TagMonitorTab::on_actionShowHide_Value_triggered},
    };
    for (int column = 0; column < ColumnCount; ++column) {
        const ColumnAction &def = columnActions[column];
        auto *action = new QAction(tr(def.text), this);
        action->setObjectName(QLatin1String(def.objectName));
        action->setToolTip(tr(def.toolTip));
        action->setCheckable(true);
        action->setChecked(true);
        // triggered comes only from the operator or trigger(), not from setChecked, so the check
        // marks set by setColumnShown and setVisibleColumns do not call back into the slot.
        connect(action, &QAction::triggered, this, def.slot);
        m_actions.append(action);
        m_visible.insert(column, true);
    }
    connect(m_filterEdit, &QLineEdit::textChanged, this,
        &TagMonitorTab::on_lineEdit_filter_textChanged);
    // The header menu and the tab's menu show and hide the same columns.
    connect(m_tree, &MTreeView::columnShownChanged, this, &TagMonitorTab::setColumnShown);
}

TagMonitorTab::~TagMonitorTab()
{
    // Breaks the connection to the cycle and reports monitoring as off if it was on.
    setMonitoring(false);
}

void TagMonitorTab::setVisibleColumns(const QMap<int, bool> &visible)
{
    for (int column = 0; column < ColumnCount; ++column) {
        // Unlike setColumnShown, this emits no visibleColumnsChanged.
        const bool shown = visible.value(column, false);
        m_tree->setColumnHidden(column, !shown);
        m_actions.at(column)->setChecked(shown);
        m_visible.insert(column, shown);
    }
}

void TagMonitorTab::setColumnShown(int column, bool shown)
{
    if (column < 0 || column >= ColumnCount)
        return;
    // The view and the action are brought into line before the map is compared, so a call from the
    // header menu, whose column is already hidden, still updates the tab's check mark. Only a real
    // change is reported: hiding column 3 while m_visible[3] is true stores false and emits the
    // map, and a second identical call emits nothing. Columns out of range are ignored.
    m_tree->setColumnHidden(column, !shown);
    m_actions.at(column)->setChecked(shown);
    if (m_visible.value(column) == shown)
        return;
    m_visible.insert(column, shown);
    emit visibleColumnsChanged(m_visible);
}

void TagMonitorTab::on_lineEdit_filter_textChanged(const QString &arg1)
{
    // The filter column is read only when the text changes, so choosing another column in the box
    // applies at the next edit of the text.
    m_filter->setFilter(m_filterType->currentIndex(), arg1);
}

void TagMonitorTab::on_actionShowHide_Station_triggered(bool checked)
{
    setColumnShown(0, checked);
}
void TagMonitorTab::on_actionShowHide_ChannelName_triggered(bool checked)
{
    setColumnShown(1, checked);
}
void TagMonitorTab::on_actionShowHide_Keywords_triggered(bool checked)
{
    setColumnShown(2, checked);
}
void TagMonitorTab::on_actionShowHide_TagID_triggered(bool checked)
{
    setColumnShown(3, checked);
}
void TagMonitorTab::on_actionShowHide_TagName_triggered(bool checked)
{
    setColumnShown(4, checked);
}
void TagMonitorTab::on_actionShowHide_DeviceAddress_triggered(bool checked)
{
    setColumnShown(5, checked);
}
void TagMonitorTab::on_actionShowHide_RegisterAddress_triggered(bool checked)
{
    setColumnShown(6, checked);
}
void TagMonitorTab::on_actionShowHide_Time_triggered(bool checked)
{
    setColumnShown(7, checked);
}
void TagMonitorTab::on_actionShowHide_Counter_triggered(bool checked)
{
    setColumnShown(8, checked);
}
void TagMonitorTab::on_actionShowHide_Value_triggered(bool checked)
{
    setColumnShown(9, checked);
}

void TagMonitorTab::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    // A disabled action serves as the menu's heading. The actions after it are the same objects as
    // in m_actions, so their check marks stay current.
    QAction *title = menu.addAction(tr("Show/Hide Columns"));
    title->setEnabled(false);
    menu.addActions(m_actions);
    menu.exec(event->globalPos());
}

void TagMonitorTab::followUpdates(UpdateView *cycle)
{
    // The old cycle is disconnected first, so rows never come from two cycles. The new one is
    // followed at once only if the tab is visible.
    setMonitoring(false);
    m_cycle = cycle;
    setMonitoring(isVisible());
}

void TagMonitorTab::setMonitoring(bool active)
{
    // A connection is made only if none exists, so repeated show events add no duplicates. Without
    // a cycle the tab still counts as monitoring, with nothing connected.
    if (active && m_cycle && !m_rows) {
        // The cycle lives in its own thread: its rows arrive queued.
        m_rows = connect(m_cycle.data(), &UpdateView::s_modelSetRows, m_model,
            &TagViewModel::applyUpdates, Qt::QueuedConnection);
    } else if (!active && m_rows) {
        disconnect(m_rows);
        m_rows = {};
    }
    if (active == m_monitoring)
        return;
    m_monitoring = active;
    emit monitoringChanged(active);
}

void TagMonitorTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    setMonitoring(true);
}

void TagMonitorTab::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    setMonitoring(false);
}
