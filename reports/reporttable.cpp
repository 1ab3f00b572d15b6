#include "reports/reporttable.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QVariant>

#include <limits>

QueryReportTable::QueryReportTable(QSqlQuery query, const QStringList &headers)
    : m_query(std::move(query))
    , m_headers(headers)
    , m_formatters(headers.size())
{
}

void QueryReportTable::setFormatter(int column, const Formatter &formatter)
{
    if (column >= 0 && column < m_formatters.size())
        m_formatters[column] = formatter;
}

QString QueryReportTable::text(int column) const
{
    const QVariant v = m_query.value(column);
    if (const Formatter &f = m_formatters.at(column))
        return f(v);
    return v.isNull() ? QString() : v.toString();
}

QString QueryReportTable::localTime(const QVariant &ms, const QString &format)
{
    if (ms.isNull())
        return QString();
    bool ok = false;
    const qint64 value = ms.toLongLong(&ok);
    if (!ok)
        return ms.toString();
    return localTime(value, format);
}

QString QueryReportTable::localTime(qint64 ms, const QString &format)
{
    // Asking the C library for the local offset reads the zone file every
    // time; report rows come in time order, so the offset of the quarter
    // hour (no zone changes its offset within one) is kept. Thread-local:
    // report threads format at the same time.
    constexpr qint64 Quarter = 15 * 60 * 1000;
    thread_local qint64 cachedQuarter = std::numeric_limits<qint64>::min();
    thread_local qint64 cachedOffsetMs = 0;
    const qint64 quarter = ms >= 0 ? ms / Quarter : (ms - Quarter + 1) / Quarter;
    if (quarter != cachedQuarter) {
        cachedQuarter = quarter;
        cachedOffsetMs = qint64(QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc()) * 1000;
    }
    return QDateTime::fromMSecsSinceEpoch(ms + cachedOffsetMs, Qt::UTC).toString(format);
}

ModelReportTable::ModelReportTable(QAbstractItemModel *model)
    : m_model(model)
{
}

int ModelReportTable::columnCount() const
{
    return m_model ? m_model->columnCount() : 0;
}

QString ModelReportTable::header(int column) const
{
    return m_model ? m_model->headerData(column, Qt::Horizontal).toString() : QString();
}

bool ModelReportTable::next()
{
    if (!m_model)
        return false;
    ++m_row;
    // Qt's SQL models fetch lazily: the rows past the first page come only
    // when asked for.
    while (m_row >= m_model->rowCount() && m_model->canFetchMore(QModelIndex()))
        m_model->fetchMore(QModelIndex());
    return m_row < m_model->rowCount();
}

QString ModelReportTable::text(int column) const
{
    const QVariant v = m_model->data(m_model->index(m_row, column), Qt::DisplayRole);
    return v.isValid() ? v.toString() : QString();
}
