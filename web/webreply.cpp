/*
 * Builds API replies as compact JSON, {"error": text} errors, or tables in JSON or CSV form.
 */
#include "web/webreply.h"

#include <QJsonArray>
#include <QJsonDocument>

WebReply WebReply::json(const QJsonObject &object, int status)
{
    WebReply r;
    r.status = status;
    r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return r;
}

WebReply WebReply::error(int status, const QString &text)
{
    return json(QJsonObject {{QStringLiteral("error"), text}}, status);
}

namespace {

// A field with a comma, quote or line break is quoted and its quotes doubled: a"b becomes "a""b".
QByteArray csvField(const QString &text)
{
    QByteArray field = text.toUtf8();
    if (field.contains(',') || field.contains('"') || field.contains('\n')
        || field.contains('\r')) {
        field.replace("\"", "\"\"");
        field = '"' + field + '"';
    }
    return field;
}

QByteArray csvLine(const QStringList &fields)
{
    QByteArray line;
    for (int i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += ',';
        line += csvField(fields.at(i));
    }
    return line + "\r\n";
}

} // namespace

WebReply WebReply::table(const QStringList &columns, const QVector<QStringList> &rows, bool csv)
{
    // The CSV form keeps status 200 and puts the column names on the first line.
    if (csv) {
        WebReply r;
        r.contentType = "text/csv; charset=utf-8";
        r.body = csvLine(columns);
        for (const QStringList &row : rows)
            r.body += csvLine(row);
        return r;
    }
    QJsonArray rowArray;
    for (const QStringList &row : rows)
        rowArray.append(QJsonArray::fromStringList(row));
    // Each row becomes an array of strings in the same order as the columns.
    return json(QJsonObject {{QStringLiteral("columns"), QJsonArray::fromStringList(columns)},
        {QStringLiteral("rows"), rowArray}});
}
