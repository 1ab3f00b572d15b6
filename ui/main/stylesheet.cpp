/*
 * Builds one style sheet from the resource directory ":/styles". Each readable "*.qss" file, taken
 * in name order, is appended to the text so far, and the colour variables are then replaced in the
 * whole result.
 */
#include "ui/main/stylesheet.h"

#include <QDir>
#include <QFile>

namespace StyleSheet {

QString applyColours(QString sheet)
{
    // The replacements are plain text, made in list order. A variable whose name begins another's
    // would have to come after the longer one; none here does.
    static const QList<QPair<QString, QString>> colours = {
        {QStringLiteral("$color_primary_dark"), QStringLiteral("#212121")},
        {QStringLiteral("$color_primary_base"), QStringLiteral("#424242")},
        {QStringLiteral("$color_mid1"), QStringLiteral("#9E9E9E")},
        {QStringLiteral("$color_mid2"), QStringLiteral("#BDBDBD")},
        {QStringLiteral("$color_primary_light"), QStringLiteral("#E0E0E0")},
        {QStringLiteral("$color_secondary_base"), QStringLiteral("#E65100")},
        {QStringLiteral("$color_secondary_light"), QStringLiteral("#fcf9f5")},
    };
    for (const auto &c : colours)
        sheet.replace(c.first, c.second);
    return sheet;
}

QString load()
{
    QString sheet;
    const QDir dir(QStringLiteral(":/styles"));
    const QStringList files = dir.entryList({QStringLiteral("*.qss")}, QDir::Files, QDir::Name);
    for (const QString &name : files) {
        QFile file(dir.filePath(name));
        // A file that cannot be opened is skipped, and the sheet holds the other files only.
        if (file.open(QIODevice::ReadOnly | QIODevice::Text))
            sheet = applyColours(sheet + QString::fromUtf8(file.readAll()));
    }
    return sheet;
}

} // namespace StyleSheet
