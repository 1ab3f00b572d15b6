/*
 * Runs a report query through the table factory, then writes the table as compressed XML through
 * ReportXml and CompressedReport, cut at the row limit.
 */
#include "reports/reportengine.h"

#include "reports/compressedreport.h"
#include "reports/reporttable.h"
#include "reports/reportxml.h"

ReportEngine::Report ReportEngine::generateReport(const qorv::qRti::user::ReportQueryJsonData &query)
{
    Report report;
    std::unique_ptr<ReportTable> table
        = m_factory ? m_factory(query, &report.error) : std::unique_ptr<ReportTable>();
    // A missing factory, or a null table without a reason, both get the general failure text.
    if (!table) {
        if (report.error.isEmpty())
            report.error = QStringLiteral("Report Generation Failure");
        return report;
    }
    return exportTable(*table);
}

ReportEngine::Report ReportEngine::exportTable(ReportTable &table)
{
    Report report;
    CompressedReport out(m_compressionLevel);
    const ReportXml::Result written = ReportXml::write(table, out, m_rowLimit);
    report.rows = written.rows;
    // The report counts as truncated when the writer stopped at the limit or the table itself was
    // already cut.
    report.truncated = written.truncated || table.truncated();
    report.data = out.finish();
    if (report.data.isEmpty()) {
        report.error = QStringLiteral("Report Generation Failure");
    } else if (report.data.size() > MaxCompressedSize) {
        report.data = tooBigReport();
    }
    return report;
}

QByteArray ReportEngine::tooBigReport()
{
    return qCompress(QByteArrayLiteral("<CyclicTagLogs>  <Row Result= \"QueryData too big ! Sorgu "
                                       "verisi cok buyuk\"   />  </CyclicTagLogs> "));
}
