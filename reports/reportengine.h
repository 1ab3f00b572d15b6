#pragma once

// Builds report tables for a query and writes them as one compressed XML
// document, row by row: a report of any length is read, written and
// compressed as a stream and never held whole. A report longer than the row
// limit is cut there and says so. Used in the report manager's thread.

#include "protocol/user/reportquerydata.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class ReportTable;

class ReportEngine {
public:
    static constexpr qint64 DefaultRowLimit = 2000000;
    // The largest compressed report a message carries.
    static constexpr qint64 MaxCompressedSize = 0x7fff7fff;

    struct Report {
        QByteArray data; // as qCompress gives it; empty when error is set
        qint64 rows = 0;
        bool truncated = false;
        QString error;
    };
    // The table of a query; null with the reason when it has none.
    using TableFactory = std::function<std::unique_ptr<ReportTable>(
        const qorv::qRti::user::ReportQueryJsonData &query, QString *error)>;

    void setTableFactory(const TableFactory &factory) { m_factory = factory; }
    bool hasTableFactory() const { return bool(m_factory); }
    void setRowLimit(qint64 rows) { m_rowLimit = rows; }
    // zlib level, 1 to 9. The default 6 makes report XML about as small as
    // level 9 in a fraction of its time.
    void setCompressionLevel(int level) { m_compressionLevel = level; }
    qint64 rowLimit() const { return m_rowLimit; }

    Report generateReport(const qorv::qRti::user::ReportQueryJsonData &query);
    // The whole path for a table at hand.
    Report exportTable(ReportTable &table);

    // What a client gets instead of a report too large for one message.
    static QByteArray tooBigReport();

private:
    TableFactory m_factory;
    qint64 m_rowLimit = DefaultRowLimit;
    int m_compressionLevel = 6;
};
