#include "reports/reportxml.h"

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
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\n':
            out += QLatin1String("&#10;");
            break;
        case '\r':
            out += QLatin1String("&#13;");
            break;
        case '\t':
            out += QLatin1String("&#9;");
            break;
        default:
            // Other control characters cannot appear in XML 1.0 at all.
            if (c.unicode() < 0x20)
                out += QChar(0xFFFD);
            else
                out += c;
        }
    }
    return out;
}

Result write(ReportTable &table, CompressedReport &out, qint64 rowLimit)
{
    Result result;
    out.write(QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?> \n<ExportXML> \n"));
    const int columns = table.columnCount();
    QVector<QString> names(columns);
    for (int c = 0; c < columns; ++c)
        names[c] = QStringLiteral(" = \"").prepend(attributeName(c, table.header(c)));
    QString line;
    QByteArray chunk;
    constexpr int ChunkBytes = 256 * 1024;
    while (table.next()) {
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
    chunk += QByteArrayLiteral("</ExportXML>");
    out.write(chunk);
    return result;
}

} // namespace ReportXml
