/*
 * Shows the registered alarm definitions and labels the model's columns before handing the model
 * to the view.
 */
#include "ui/alarms/definedalarmstable.h"

#include <QStandardItemModel>

DefinedAlarmsTable::DefinedAlarmsTable(QWidget *parent)
    : QTreeView(parent)
{
}

void DefinedAlarmsTable::setModel(QAbstractItemModel *model)
{
    // Only a QStandardItemModel can take labels this way; any other model keeps its own headers.
    if (auto *standard = qobject_cast<QStandardItemModel *>(model)) {
        standard->setHorizontalHeaderLabels({tr("Alarm Id"), tr("Alarm Name"),
            tr("Alarm Description"), tr("Alarm Class"), tr("Enabled"), tr("Ack Required"),
            tr("Logging Active"), tr("Tag ID"), tr("Alarm Type"), tr("Alarm Level"),
            tr("Compare Type"), tr("Limit Val"), tr("Check Val1"), tr("Check Val2")});
    }
    QTreeView::setModel(model);
}
