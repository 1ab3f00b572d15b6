/*
 * Keeps a table model of the active alarm records, one row per alarm id, with m_rowOf mapping each
 * id to its row. applyRecords folds a batch of evaluator records into three effects on the views.
 * Rows changed in place are announced as one dataChanged range. Removals happen as contiguous runs
 * or one reset. New rows arrive in one insert. Texts for station, channel, class, name,
 * description and tag are looked up in the project copy at read time, so setProject only has to
 * announce that every cell may have changed. The single-record slots wrap their log as a
 * one-record batch.
 */
#include "alarms/activealarmmodel.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <climits>

namespace {

const QString kTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");
// More runs of ended rows than this are taken out by one reset.
constexpr int kMaxRemoveRuns = 32;

} // namespace

ActiveAlarmModel::ActiveAlarmModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

int ActiveAlarmModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int ActiveAlarmModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ActiveAlarmModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case ColState:
        return tr("State");
    case ColAcknowledger:
        return tr("Acknowledger");
    case ColAckMessage:
        return tr("Ack Message");
    case ColId:
        return tr("ID");
    case ColStation:
        return tr("Station");
    case ColChannel:
        return tr("Channel");
    case ColClass:
        return tr("Class");
    case ColName:
        return tr("Name");
    case ColDescription:
        return tr("Description");
    case ColDataValue:
        return tr("Data Value");
    case ColTagName:
        return tr("Tag Name");
    case ColEventTime:
        return tr("Event Time");
    default:
        return QVariant();
    }
}

QVariant ActiveAlarmModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || role != Qt::DisplayRole)
        return QVariant();
    const AlarmLog &log = m_rows.at(index.row());
    const pAlarmItem_t *alarm = m_project.alarm(log.alarmId);
    // An id the project does not define gives no definition, so the columns taken from it come
    // back empty while id, state, value and time still come from the log.
    const int tagId = alarm ? alarm->tag_id : -1;
    switch (index.column()) {
    case ColState:
        return log.actType;
    case ColAcknowledger:
        return log.user_name;
    case ColAckMessage:
        return log.ackmessage;
    case ColId:
        return log.alarmId;
    case ColStation:
        return alarm ? m_project.stationOfTag(tagId) : QString();
    case ColChannel:
        return alarm ? m_project.channelNameOfTag(tagId) : QString();
    case ColClass:
        return alarm ? alarm->alarm_class : QString();
    case ColName:
        return m_project.alarmName(log.alarmId);
    case ColDescription:
        return alarm ? alarm->alarm_desc : QString();
    case ColDataValue:
        // Up to six significant digits: 12.3456789 shows as 12.3457.
        return QString::number(log.dataVal, 'g', 6);
    case ColTagName:
        return alarm ? m_project.tagName(tagId) : QString();
    case ColEventTime: {
        // The trigger time is used unless it is -1, otherwise the acknowledgement time. Any
        // negative result shows as an empty cell.
        const qint64 t = log.trigertime != -1 ? log.trigertime : log.acktime;
        return t < 0 ? QString() : QDateTime::fromMSecsSinceEpoch(t).toString(kTimeFormat);
    }
    default:
        return QVariant();
    }
}

int ActiveAlarmModel::activeCount(const QString &alarmClass) const
{
    if (alarmClass.isEmpty())
        return m_rows.size();
    return int(std::count_if(m_rows.cbegin(), m_rows.cend(),
        [&](const AlarmLog &log) { return m_project.alarmClass(log.alarmId) == alarmClass; }));
}

int ActiveAlarmModel::acknowledgedCount(const QString &alarmClass) const
{
    return int(std::count_if(m_rows.cbegin(), m_rows.cend(), [&](const AlarmLog &log) {
        return log.actType == 2
            && (alarmClass.isEmpty() || m_project.alarmClass(log.alarmId) == alarmClass);
    }));
}

void ActiveAlarmModel::setProject(const AlarmProject &project)
{
    m_project = project;
    // The rows themselves are unchanged, but every looked-up text may differ, so the whole table
    // is announced.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0, 0), index(m_rows.size() - 1, ColumnCount - 1));
}

void ActiveAlarmModel::applyRecords(const QVector<AlarmRecord> &records)
{
    // Rows that end are marked and taken out together; rows that begin are
    // appended together; changed rows are announced as one range.
    QVector<bool> removed;
    QVector<AlarmLog> appended;
    // Maps an alarm id to its position in appended, so later records in the same batch for a new
    // id change that pending row instead of adding a second one.
    QHash<int, int> appendedAt;
    int firstChanged = INT_MAX;
    int lastChanged = -1;
    for (const AlarmRecord &r : records) {
        const int id = r.log.alarmId;
        if (r.kind == AlarmRecord::Transition)
            continue;
        const auto pending = appendedAt.find(id);
        if (r.kind == AlarmRecord::ActiveEnded) {
            if (pending != appendedAt.end()) {
                // An alarm that starts and ends within one batch never becomes a row: its pending
                // entry is tagged with INT_MIN and filtered out before the insert.
                appended[*pending].alarmId = INT_MIN; // dropped below
                appendedAt.erase(pending);
            } else {
                const auto row = m_rowOf.find(id);
                if (row != m_rowOf.end()) {
                    if (removed.isEmpty())
                        removed.resize(m_rows.size());
                    // Rows are only marked here, so the row numbers in m_rowOf stay valid for the
                    // rest of the batch. Erasing the id means a later change for it in the same
                    // batch is appended as a new row.
                    removed[*row] = true;
                    m_rowOf.erase(row);
                }
            }
            continue;
        }
        if (pending != appendedAt.end()) {
            appended[*pending] = r.log;
            continue;
        }
        const auto row = m_rowOf.constFind(id);
        if (row != m_rowOf.constEnd()) {
            m_rows[*row] = r.log;
            // Changes at rows 4 and 90 give one range from 4 to 90, which also covers the
            // untouched rows in between.
            firstChanged = qMin(firstChanged, *row);
            lastChanged = qMax(lastChanged, *row);
        } else {
            appendedAt.insert(id, appended.size());
            appended.append(r.log);
        }
    }

    // Announced before any removal, while these row numbers still match the rows.
    if (lastChanged >= 0)
        emit dataChanged(index(firstChanged, 0), index(lastChanged, ColumnCount - 1));

    if (!removed.isEmpty()) {
        int runs = 0;
        for (int row = 0; row < removed.size(); ++row)
            runs += removed.at(row) && (row == 0 || !removed.at(row - 1));
        if (runs > kMaxRemoveRuns) {
            // Many scattered rows: one reset is cheaper for the views than
            // thousands of removals, and the rows are compacted in one pass.
            beginResetModel();
            compact(removed);
            endResetModel();
        } else {
            // Contiguous runs from the end, so that earlier rows keep their numbers.
            for (int row = m_rows.size() - 1; row >= 0; --row) {
                if (!removed.at(row))
                    continue;
                const int last = row;
                while (row > 0 && removed.at(row - 1))
                    --row;
                beginRemoveRows(QModelIndex(), row, last);
                m_rows.erase(m_rows.begin() + row, m_rows.begin() + last + 1);
                endRemoveRows();
            }
        }
        // Rebuilt after any removal because every row after a removed one has a new number.
        m_rowOf.clear();
        m_rowOf.reserve(m_rows.size());
        for (int i = 0; i < m_rows.size(); ++i)
            m_rowOf.insert(m_rows.at(i).alarmId, i);
    }

    appended.erase(std::remove_if(appended.begin(), appended.end(),
                       [](const AlarmLog &log) { return log.alarmId == INT_MIN; }),
        appended.end());
    if (!appended.isEmpty()) {
        // New rows always go at the end, and each id is mapped to its row as it is appended.
        beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size() + appended.size() - 1);
        for (const AlarmLog &log : qAsConst(appended)) {
            m_rowOf.insert(log.alarmId, m_rows.size());
            m_rows.append(log);
        }
        endInsertRows();
    }
}

void ActiveAlarmModel::compact(const QVector<bool> &removed)
{
    int kept = 0;
    for (int row = 0; row < m_rows.size(); ++row) {
        if (removed.at(row))
            continue;
        // Keeps the order of the surviving rows and moves a row only once a gap has opened before
        // it.
        if (kept != row)
            m_rows[kept] = std::move(m_rows[row]);
        ++kept;
    }
    m_rows.resize(kept);
}

void ActiveAlarmModel::newLogAAListModel(const QList<AlarmLog> &logs)
{
    QVector<AlarmRecord> records;
    records.reserve(logs.size());
    for (const AlarmLog &log : logs)
        records.append({AlarmRecord::ActiveChanged, log});
    applyRecords(records);
}

void ActiveAlarmModel::newLogAAModel(const AlarmLog &log)
{
    applyRecords({{AlarmRecord::ActiveChanged, log}});
}

// This takes the same path as newLogAAModel: an update for an id without a row appends one.
void ActiveAlarmModel::updateAALogModel(const AlarmLog &log)
{
    applyRecords({{AlarmRecord::ActiveChanged, log}});
}

void ActiveAlarmModel::removeAALogModel(const AlarmLog &log)
{
    // Ending an id that has no row changes nothing.
    applyRecords({{AlarmRecord::ActiveEnded, log}});
}

void ActiveAlarmModel::clear()
{
    beginResetModel();
    m_rows.clear();
    m_rowOf.clear();
    endResetModel();
}
