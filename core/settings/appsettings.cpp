/*
 * Reads and writes two installation-wide values, the interface language and the chosen
 * configuration file. Each call opens a fresh user-scope INI file and keeps the key in group
 * "Other". The two values live in separate files, because they use different organization and
 * application names. Each setter syncs at once and returns whether the write succeeded.
 */
#include "core/settings/appsettings.h"

#include <QSettings>

namespace {

const QString otherGroup = QStringLiteral("Other");

bool writeValue(QSettings &settings, const QString &key, const QString &value)
{
    settings.beginGroup(otherGroup);
    // An empty value removes the key instead of storing "", so the getters fall back to "en" for
    // the language and to empty for the file.
    if (value.isEmpty())
        settings.remove(key);
    else
        settings.setValue(key, value);
    settings.endGroup();
    // Flushing before reading the status makes a failed write, such as to an unwritable file, show
    // up as false.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

} // namespace

namespace AppSettings {

QString language()
{
    QSettings st(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("QUORVANE"),
        QStringLiteral("LocaleSettings"));
    const QString code = st.value(otherGroup + QStringLiteral("/Language"), QStringLiteral("en"))
                             .toString()
                             .trimmed();
    // A value that is only white space trims to empty and also falls back to "en".
    return code.isEmpty() ? QStringLiteral("en") : code;
}

bool setLanguage(const QString &code)
{
    QSettings st(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("QUORVANE"),
        QStringLiteral("LocaleSettings"));
    return writeValue(st, QStringLiteral("Language"), code);
}

// Kept apart from the per-project files: the choice decides which project,
// and so which per-project file, is read.
QString chosenConfFile()
{
    QSettings st(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quorvane"),
        QStringLiteral("ScadaServer"));
    return st.value(otherGroup + QStringLiteral("/ConfFile")).toString();
}

bool setChosenConfFile(const QString &path)
{
    QSettings st(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quorvane"),
        QStringLiteral("ScadaServer"));
    return writeValue(st, QStringLiteral("ConfFile"), path);
}

} // namespace AppSettings
