/*
 * Turns a model into the history XML text and writes it to a device. document first turns the
 * headers into attribute names, then emits one Row element per model row with each display text
 * escaped by XmlText. write sends the whole UTF-8 buffer in one call.
 */
#include "ui/alarms/historyexport.h"

#include "core/app/xmltext.h"

#include <QAbstractItemModel>
#include <QIODevice>

namespace HistoryExport {

namespace {

// A name may start only with a letter or "_"; digits, "-" and "." are allowed only after the first
// character.
bool isNameStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

bool isNameChar(QChar c)
{
    return isNameStart(c) || c.isDigit() || c == QLatin1Char('-') || c == QLatin1Char('.');
}

} // namespace

QString attributeName(const QString &header, int column, const QStringList &used)
{
    QString name;
    // Trace: " 1st Time" trims to "1st Time", loses its blank as "1stTime", then gets "_" in front
    // because it starts with a digit: "_1stTime".
    for (const QChar c : header.trimmed()) {
        if (c.isSpace())
            continue;
        name += isNameChar(c) ? c : QLatin1Char('_');
    }
    if (name.isEmpty())
        name = QStringLiteral("Column%1").arg(column);
    else if (!isNameStart(name.at(0)))
        name.prepend(QLatin1Char('_'));
    const QString base = name;
    // Suffixes start at 2: a third "Time" after "Time" and "Time_2" becomes "Time_3".
    for (int n = 2; used.contains(name); ++n)
        name = base + QLatin1Char('_') + QString::number(n);
    return name;
}

QByteArray document(const QAbstractItemModel *model, const QDateTime &now)
{
    QString text;
    text += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?> \n");
    text += QStringLiteral("<!--ReportDate %1--> \n").arg(now.toString(Qt::ISODate));
    text += QStringLiteral("<HistoryLogs> \n");
    if (model) {
        QStringList names;
        // names is passed as the used list while it is being filled, so each header is checked
        // only against the ones before it.
        for (int c = 0; c < model->columnCount(); ++c)
            names << attributeName(
                model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), c, names);
        for (int r = 0; r < model->rowCount(); ++r) {
            text += QStringLiteral("  <Row ");
            for (int c = 0; c < names.size(); ++c) {
                text += QStringLiteral("%1 = \"%2\" ")
                            .arg(names.at(c),
                                XmlText::attributeValue(model->index(r, c).data(Qt::DisplayRole).toString()));
            }
            text += QStringLiteral(" /> \n");
        }
    }
    text += QStringLiteral("</HistoryLogs>");
    return text.toUtf8();
}

bool write(QIODevice *device, const QAbstractItemModel *model, const QDateTime &now, QString *error)
{
    const QByteArray bytes = document(model, now);
    // A short write counts as a failure, and the device's errorString gives the reason.
    if (device->write(bytes) != bytes.size()) {
        if (error)
            *error = device->errorString();
        return false;
    }
    return true;
}

} // namespace HistoryExport
