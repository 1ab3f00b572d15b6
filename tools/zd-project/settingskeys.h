#pragma once

// The machine-local server settings that can be read and written as
// "Group/Key" texts, with the checks each value must pass.

#include <QList>
#include <QString>

struct ServerSettings;

namespace SettingsKeys {

// Every key in the order of the settings file ("Login/ServerAdr", ...).
QStringList names();
bool isKnown(const QString &key);

// Sets the key from its text; false with a reason for an unknown key or a
// value the key cannot take. Nothing changes on failure.
bool set(ServerSettings &settings, const QString &key, const QString &value, QString *error);
// Text of the key's value; passwords are masked.
QString display(const ServerSettings &settings, const QString &key);

} // namespace SettingsKeys
