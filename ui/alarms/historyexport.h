#pragma once

// The alarm history as an XML file: one "Row" element per row of the view's
// model, one attribute per column named after the column's header.

#include <QDateTime>
#include <QString>

class QAbstractItemModel;
class QIODevice;

namespace HistoryExport {

// The header text trimmed and without blanks ("Event Time" -> EventTime),
// made a valid XML name: other characters become "_", a name that does not
// start with a letter or "_" gets a "_" in front, an empty one is
// "Column<n>", and a name used before gets "_<n>".
QString attributeName(const QString &header, int column, const QStringList &used);

// Everything as one text.
QByteArray document(const QAbstractItemModel *model, const QDateTime &now);

// Writes the document; false with a reason when it cannot be written.
bool write(QIODevice *device, const QAbstractItemModel *model, const QDateTime &now,
    QString *error = nullptr);

} // namespace HistoryExport
