/*
 * Presents the raw alarm log read-only. The value column passes through untouched. Every other
 * column is rebuilt from the source's display text, and only for the display and background roles.
 * Alarm ids are looked up in the project copy set by setProject, states become text and colour,
 * and epoch-millisecond times are formatted with m_timeFormat unless they are -1.
 */
#include "ui/alarms/alarmlogfiltermodel.h"

#include "projectfiles/modelcolumns.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>

namespace {

const QColor kRecovered(QStringLiteral("#ccff99"));
const QColor kTriggered(QStringLiteral("#ff8855"));

} // namespace

AlarmLogFilterModel::AlarmLogFilterModel(QObject *parent)
    : QIdentityProxyModel(parent)
{
}

void AlarmLogFilterModel::setProject(const AlarmProject &project)
{
    // Only the alarm id column depends on the project, so only that column is reported changed;
    // with no rows, index(0, ...) would be invalid, hence the row check.
    m_project = project;
    if (rowCount() > 0)
        emit dataChanged(index(0, AlarmLogColAlarmId), index(rowCount() - 1, AlarmLogColAlarmId));
}

QString AlarmLogFilterModel::stateText(int state)
{
    // State 0 is recovered and 2 is acknowledged; 1 and any other value, e.g. 7, fall to
    // triggered, which matches the background colours chosen in data().
    switch (state) {
    case 0:
        return tr("ALARM RECOVERED");
    case 2:
        return tr("ALARM ACKNOWLEDGED");
    default:
        return tr("ALARM TRIGGERED");
    }
}

Qt::ItemFlags AlarmLogFilterModel::flags(const QModelIndex &index) const
{
    // Editing is switched off here even if the source model allows it.
    return QIdentityProxyModel::flags(index) & ~Qt::ItemIsEditable;
}

QVariant AlarmLogFilterModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const int column = index.column();
    // The value column keeps every role of the source, not just display and background.
    if (column == AlarmLogColValue)
        return QIdentityProxyModel::data(index, role);
    if (role != Qt::DisplayRole && role != Qt::BackgroundRole)
        return QVariant();
    const bool display = role == Qt::DisplayRole;
    const QVariant source = QIdentityProxyModel::data(index, Qt::DisplayRole);
    switch (column) {
    case AlarmLogColId:
        // Shows the proxy row number, not the log id held by the source.
        return display ? QVariant(index.row()) : QVariant();
    case AlarmLogColAlarmId: {
        if (!display)
            return QVariant();
        const int alarmId = source.toInt();
        const pAlarmItem_t *alarm = m_project.alarm(alarmId);
        // An id the project does not know shows the raw source text, e.g. "42" instead of "name :
        // description".
        return alarm ? alarm->alarm_name + QStringLiteral(" : ") + alarm->alarm_desc
                     : source.toString();
    }
    case AlarmLogColState: {
        const int state = source.toInt();
        if (display)
            return stateText(state);
        return QBrush(state == 0 ? kRecovered : state == 2 ? QColor(Qt::yellow) : kTriggered);
    }
    case AlarmLogColTriggerTime:
    case AlarmLogColAckTime:
    case AlarmLogColRecoveryTime: {
        // -1 marks a time that has not happened; it shows the source text on a white background
        // instead of a formatted date.
        const qint64 t = source.toLongLong();
        if (display)
            return t == -1 ? source.toString()
                           : QDateTime::fromMSecsSinceEpoch(t).toString(m_timeFormat);
        if (t == -1)
            return QBrush(Qt::white);
        return QBrush(column == AlarmLogColTriggerTime ? kTriggered
                : column == AlarmLogColAckTime         ? QColor(Qt::yellow)
                                                       : kRecovered);
    }
    default:
        return QVariant();
    }
}
