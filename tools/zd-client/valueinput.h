#pragma once

// Values as a user types them on the command line, turned into the 8 value
// bytes of a write in the tag's own VariableType encoding (the server's
// ValueCodec does the encoding).

#include <QByteArray>
#include <QString>

namespace ZdClient {

// Integers in decimal or with "0x"; booleans as 1/0, true/false, on/off,
// yes/no; reals in decimal. Bytes the type does not use are 0. False, with
// *error, when the text is no value of that type.
bool encodeValue(int variableType, const QString &text, QByteArray *bytes, QString *error);

// "Int16" … "Bool"; empty for codes that are no VariableType.
QString variableTypeName(int variableType);

} // namespace ZdClient
