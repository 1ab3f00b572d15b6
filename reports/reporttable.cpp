#include "reports/reporttable.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QVariant>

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
    return QDateTime::fromMSecsSinceEpoch(value).toString(format);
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
