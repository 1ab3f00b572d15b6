#pragma once

// Tag values as the client sees them: the 8 value bytes of a write in the
// tag's own VariableType encoding, and the Float64 the server answers reads
// with.

#include <QByteArray>
#include <QString>

namespace ZdClient {

// Encodes text for a VariableType code into 8 bytes (bytes the type does not
// use are 0). False, with *error, when the text is no value of that type.
bool encodeValue(int variableType, const QString &text, QByteArray *bytes, QString *error);

// The double carried big-endian in the value bytes of a read answer.
double readValue(const unsigned char value[8]);

// "Int16" … "Bool"; empty for codes that are no VariableType.
QString variableTypeName(int variableType);

} // namespace ZdClient
