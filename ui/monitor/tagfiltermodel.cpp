/*
 * Filters rows on one column by a case-insensitive regular expression, and sorts cells that read
 * as numbers by their value.
 */
#include "ui/monitor/tagfiltermodel.h"

TagFilterModel::TagFilterModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
}

void TagFilterModel::setFilter(int column, const QString &pattern)
{
    m_column = column;
    m_pattern = QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption);
    // Makes the proxy re-run filterAcceptsRow for every source row with the new column and
    // pattern.
    invalidateFilter();
}

bool TagFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (m_pattern.pattern().isEmpty())
        return true;
    if (!m_pattern.isValid())
        return false;
    const QString text
        = sourceModel()->index(sourceRow, m_column, sourceParent).data(Qt::DisplayRole).toString();
    return m_pattern.match(text).hasMatch();
}

bool TagFilterModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const QVariant l = left.data(Qt::DisplayRole);
    const QVariant r = right.data(Qt::DisplayRole);
    bool lNumber = false;
    bool rNumber = false;
    // When both cells are numbers they compare by value, so "9" sorts before "10", where text
    // order would put "10" first.
    const double ln = l.toString().toDouble(&lNumber);
    const double rn = r.toString().toDouble(&rNumber);
    if (lNumber && rNumber)
        return ln < rn;
    if (lNumber != rNumber)
        return lNumber; // numbers before texts ("12.5 dced" and the like)
    // Two texts compare by the locale's rules.
    return QString::localeAwareCompare(l.toString(), r.toString()) < 0;
}
