#pragma once

#include <QString>

// The "opcshm" file in the system temporary directory tells other local
// programs where the running project lives.
namespace ProjectNotice {

QString filePath();

// Writes the absolute project directory, without a line end, truncating the
// file. Creates the temporary directory if it is missing.
bool write(const QString &projectDir, QString *error = nullptr);

} // namespace ProjectNotice
