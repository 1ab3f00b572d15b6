#pragma once

// The report document:
//
//   <?xml version="1.0" encoding="UTF-8"?> \n<ExportXML> \n
//     <Row c0.Time = "…" c1.Tag = "…"  /> \n     (one per row)
//   </ExportXML>
//
// written row by row into a CompressedReport. Attribute names are "c", the
// column number, "." and the header text without blanks in Unicode form D,
// made a valid XML name; cell texts are escaped.

#include <QString>

class CompressedReport;
class ReportTable;

namespace ReportXml {

struct Result {
    qint64 rows = 0;
    bool truncated = false; // the row limit cut the table
};

// rowLimit <= 0: no limit.
Result write(ReportTable &table, CompressedReport &out, qint64 rowLimit);

QString attributeName(int column, const QString &header);
QString escaped(const QString &text);

} // namespace ReportXml
