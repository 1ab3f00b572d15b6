/*
 * Rebuilds a read-only tree from the project each time, clearing the old one first. Each alarm
 * class becomes one top-level item, created the first time that class appears. Each alarm's row
 * from ModelRows::alarmRow goes under its class's item.
 */
#include "alarms/alarmdefinitionmodel.h"

#include "alarms/alarmproject.h"
#include "projectfiles/modelcolumns.h"
#include "projectfiles/modelrows.h"

#include <QHash>

AlarmDefinitionModel::AlarmDefinitionModel(QObject *parent)
    : QStandardItemModel(0, AlarmColumnCount, parent)
{
}

void AlarmDefinitionModel::setProject(const AlarmProject &project)
{
    removeRows(0, rowCount());
    setColumnCount(AlarmColumnCount);
    QHash<QString, QStandardItem *> classes;
    for (const pAlarmItem_t &a : project.alarms()) {
        QStandardItem *&classItem = classes[a.alarm_class];
        if (!classItem) {
            classItem = new QStandardItem(ModelRows::folderIcon(), a.alarm_class);
            classItem->setEditable(false);
            appendRow(classItem);
        }
        const QList<QStandardItem *> row = ModelRows::alarmRow(a);
        for (QStandardItem *item : row)
            item->setEditable(false);
        classItem->appendRow(row);
    }
}
