#pragma once

// The 8 value bytes of a tag, command or historical record <-> a typed value,
// chosen by the VariableType code in the low byte of the record's type word.

#include <QVariant>

namespace ValueCodec {

// Number of value bytes a type occupies; 0 for an unknown code.
int byteCount(int type);

// Decodes bytes[0..7] as the given type. An unknown type gives an invalid
// QVariant. 16-bit types decode to qint16/quint16, 32-bit to int/uint,
// 64-bit to qlonglong/qulonglong, Float32 to float, Float64 to double.
QVariant decode(const unsigned char *bytes, int type);

// The decoded value as a double; NaN for an unknown type.
double decodeToDouble(const unsigned char *bytes, int type);

// Writes only the bytes the type occupies and leaves the rest of the 8 as
// they were. Fails, writing nothing, for an unknown type, a value that is
// not a number, or one outside the type's range (integers are rounded to
// the nearest whole number first).
bool encode(const QVariant &value, int type, unsigned char *bytes);
// What encode(value, Float64, bytes) writes, without a QVariant; NaN and
// infinities included. Client reads use it for every tag.
void encodeFloat64(double value, unsigned char *bytes);

} // namespace ValueCodec
