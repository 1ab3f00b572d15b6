/*
 * Turns a ReportTable into the report XML and streams it into a CompressedReport in chunks of
 * about 256 KiB, so that no report is built whole in memory. write pulls rows with next() and
 * joins precomputed attribute names to escaped cell texts.
 */
#include "reports/reportxml.h"

#include "core/app/xmltext.h"
#include "reports/compressedreport.h"
#include "reports/reporttable.h"

#include <QRegularExpression>
#include <QVector>

namespace ReportXml {

namespace {

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c.isMark() || c == QLatin1Char('.') || c == QLatin1Char('-')
        || c == QLatin1Char('_');
}

} // namespace

QString attributeName(int column, const QString &header)
{
    // Form D splits accented letters into a base letter and a combining mark, and isNameChar keeps
    // both; e.g. column 2 with header "Tag Name!" gives c2.TagName_.
    QString text = header.trimmed().normalized(QString::NormalizationForm_D);
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    for (QChar &c : text) {
        if (!isNameChar(c))
            c = QLatin1Char('_');
    }
    return QLatin1Char('c') + QString::number(column) + QLatin1Char('.') + text;
}

QString escaped(const QString &text)
{
    return XmlText::attributeValue(text);
}

Result write(ReportTable &table, CompressedReport &out, qint64 rowLimit)
{
    Result result;
    out.write(QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?> \n<ExportXML> \n"));
    const int columns = table.columnCount();
    QVector<QString> names(columns);
    // Each name is stored with its ` = "` already appended, so every cell costs one lookup per
    // row.
    for (int c = 0; c < columns; ++c)
        names[c] = QStringLiteral(" = \"").prepend(attributeName(c, table.header(c)));
    QString line;
    QByteArray chunk;
    constexpr int ChunkBytes = 256 * 1024;
    while (table.next()) {
        // The limit is checked only after next() has produced a row, so truncated is set only when
        // a row beyond the limit exists; a table of exactly rowLimit rows is not marked.
        if (rowLimit > 0 && result.rows >= rowLimit) {
            result.truncated = true;
            break;
        }
        line = QStringLiteral("  <Row ");
        for (int c = 0; c < columns; ++c) {
            line += names.at(c);
            line += escaped(table.text(c));
            line += QLatin1String("\" ");
        }
        line += QLatin1String(" /> \n");
        chunk += line.toUtf8();
        ++result.rows;
        if (chunk.size() >= ChunkBytes) {
            out.write(chunk);
            chunk.clear();
        }
    }
    // The closing tag joins the last partial chunk, so the final write happens even for an empty
    // table.
    chunk += QByteArrayLiteral("</ExportXML>");
    out.write(chunk);
    return result;
}

} // namespace ReportXml
