#pragma once

// Filters the tag monitor rows by one column: a row is shown when the text
// of its cell in the filter column contains a match of the pattern, a
// regular expression, ignoring case. An empty pattern shows every row, an
// invalid one none. Sorts numbers as numbers.

#include <QRegularExpression>
#include <QSortFilterProxyModel>

class TagFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit TagFilterModel(QObject *parent = nullptr);

    void setFilter(int column, const QString &pattern);
    QString pattern() const { return m_pattern.pattern(); }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    QRegularExpression m_pattern;
    int m_column = 0;
};
