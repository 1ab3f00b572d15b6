#pragma once

// Settings that belong to the installation rather than to a project: the
// user interface language and the configuration file chosen in the window.

#include <QString>

namespace AppSettings {

// "Language" of group "Other" in QUORVANE/LocaleSettings; "en" when unset.
QString language();
bool setLanguage(const QString &code);

// The configuration file picked with "Select Conf File"; empty when none.
QString chosenConfFile();
bool setChosenConfFile(const QString &path);

} // namespace AppSettings
