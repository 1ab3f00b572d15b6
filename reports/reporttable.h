#pragma once

// A table to export, read one row at a time so that a report of any length
// is never held whole: over a forward-only query (each column shown through
// its formatter) or over an item model (every row fetched, however lazily
// the model fetches).

#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class QAbstractItemModel;

class ReportTable {
public:
    virtual ~ReportTable() = default;
    virtual int columnCount() const = 0;
    virtual QString header(int column) const = 0;
    // Moves to the next row; false after the last one.
    virtual bool next() = 0;
    // The display text of a cell of the current row.
    virtual QString text(int column) const = 0;
    // The source held back rows it had (a reader's own row limit).
    virtual bool truncated() const { return false; }
};

// Rows of an executed query. A column's formatter turns its value into the
// text shown; without one the value's own text is shown (empty for null).
class QueryReportTable : public ReportTable {
public:
    using Formatter = std::function<QString(const QVariant &)>;

    // query must be executed (forward-only for long reports).
    QueryReportTable(QSqlQuery query, const QStringList &headers);
    void setFormatter(int column, const Formatter &formatter);

    int columnCount() const override { return m_headers.size(); }
    QString header(int column) const override { return m_headers.value(column); }
    bool next() override { return m_query.next(); }
    QString text(int column) const override;

    // Local time in format from milliseconds since the epoch.
    static QString localTime(const QVariant &ms, const QString &format);
    static QString localTime(qint64 ms, const QString &format);

private:
    mutable QSqlQuery m_query;
    QStringList m_headers;
    QVector<Formatter> m_formatters;
};

// Rows of an item model, display role, horizontal headers.
class ModelReportTable : public ReportTable {
public:
    explicit ModelReportTable(QAbstractItemModel *model);
    int columnCount() const override;
    QString header(int column) const override;
    bool next() override;
    QString text(int column) const override;

private:
    QAbstractItemModel *m_model;
    int m_row = -1;
};
