/*
 * Wraps a source table without changing its shape and rewrites only what is displayed.
 * LogFilterModel2 turns column 0 into local time text and, depending on its view method, shows tag
 * names for the tag ids in column 1 or in "tag<id>" headers. EventLogFilterModel does the same for
 * its columns 0 and 5. Names are looked up through a guarded pointer, so the raw id shows once the
 * name model is gone.
 */
#include "db/history/logfiltermodels.h"

#include "projectfiles/tagchannelitemmodel.h"

#include <QDateTime>

namespace {

QVariant tagName(const TagChannelItemModel *names, const QVariant &id)
{
    bool ok = false;
    const int tagId = id.toInt(&ok);
    // A non-numeric id, or a name model that has been destroyed, leaves the source value
    // unchanged.
    if (!ok || !names)
        return id;
    return names->getTagNameWithID(tagId);
}

} // namespace

LogFilterModel2::LogFilterModel2(TagChannelItemModel *names, QObject *parent)
    : QIdentityProxyModel(parent)
    , m_names(names)
{
}

void LogFilterModel2::setViewMethod(int method)
{
    if (method == m_viewMethod)
        return;
    m_viewMethod = method;
    // Switching layout changes both the headers and column 1, so views are told to redraw both; an
    // empty model emits nothing.
    if (const int columns = columnCount())
        emit headerDataChanged(Qt::Horizontal, 0, columns - 1);
    if (rowCount() > 0 && columnCount() > 1)
        emit dataChanged(index(0, 1), index(rowCount() - 1, 1));
}

QVariant LogFilterModel2::timeText(const QVariant &ms)
{
    bool ok = false;
    const qint64 t = ms.toLongLong(&ok);
    // A null or non-numeric time passes through unchanged, so a null cell stays empty instead of
    // showing the epoch.
    if (!ok || ms.isNull())
        return ms;
    return QDateTime::fromMSecsSinceEpoch(t).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}

QVariant LogFilterModel2::data(const QModelIndex &index, int role) const
{
    if (index.column() == 0)
        return role == Qt::DisplayRole ? timeText(QIdentityProxyModel::data(index, role))
                                       : QVariant();
    if (index.column() == 1 && m_viewMethod == 0)
        return role == Qt::DisplayRole ? tagName(m_names, QIdentityProxyModel::data(index, role))
                                       : QVariant();
    return QIdentityProxyModel::data(index, role);
}

QVariant LogFilterModel2::headerData(int section, Qt::Orientation orientation, int role) const
{
    const QVariant header = QIdentityProxyModel::headerData(section, orientation, role);
    if (m_viewMethod == 0 || orientation != Qt::Horizontal || section == 0
        || role != Qt::DisplayRole)
        return header;
    QString text = header.toString();
    if (!text.startsWith(QLatin1String("tag")))
        return header;
    // A header such as "tag42" loses its first three characters and is looked up as tag id 42.
    return tagName(m_names, text.remove(0, 3));
}

EventLogFilterModel::EventLogFilterModel(TagChannelItemModel *names, QObject *parent)
    : QIdentityProxyModel(parent)
    , m_names(names)
{
}

QVariant EventLogFilterModel::data(const QModelIndex &index, int role) const
{
    if (index.column() == 0)
        return role == Qt::DisplayRole
            ? LogFilterModel2::timeText(QIdentityProxyModel::data(index, role))
            : QVariant();
    if (index.column() == 5)
        return role == Qt::DisplayRole ? tagName(m_names, QIdentityProxyModel::data(index, role))
                                       : QVariant();
    return QIdentityProxyModel::data(index, role);
}
