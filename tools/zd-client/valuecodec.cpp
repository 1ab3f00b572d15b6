/*
 * Turns command-line text into the 8 value bytes of a write for a VariableType code, and turns the
 * 8 bytes of a read answer back into a double. Each type family first parses and range-checks the
 * text with a local helper, then lays the value out big-endian, little-endian or word-swapped into
 * a zeroed 8-byte buffer. Failures never touch *bytes: a code outside the handled types and text
 * that is no value of the type each set *error and return false.
 */
#include "valuecodec.h"

#include "core/records/records.h"

#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>

namespace ZdClient {

namespace {

// 16-bit words from least to most significant, each big-endian: the word
// swapped types of the field devices.
void putWordSwapped(quint64 v, int words, unsigned char *out)
{
    // Example: v = 0x11223344 with 2 words writes 33 44 11 22; the low word comes first, and each
    // word keeps its high byte first.
    for (int w = 0; w < words; ++w)
        qToBigEndian<quint16>(quint16(v >> (16 * w)), out + 2 * w);
}

// Decimal, or hexadecimal with "0x"; a leading zero does not mean octal.
int integerBase(QString *text)
{
    *text = text->trimmed();
    // Only a prefix at the very start, after trimming, selects base 16; the prefix is cut off so
    // toLongLong sees bare hex digits.
    if (text->startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        text->remove(0, 2);
        return 16;
    }
    return 10;
}

bool parseInteger(QString text, qint64 min, qint64 max, qint64 *out)
{
    bool ok = false;
    const int base = integerBase(&text);
    const qint64 v = text.toLongLong(&ok, base);
    // Text beyond the qint64 range already fails in toLongLong (ok false); min and max then narrow
    // it to the target type, e.g. "40000" fails for Int16.
    if (!ok || v < min || v > max)
        return false;
    *out = v;
    return true;
}

bool parseUnsigned(QString text, quint64 max, quint64 *out)
{
    bool ok = false;
    const int base = integerBase(&text);
    // A minus sign is refused before conversion, so negative text never reaches toULongLong.
    if (text.startsWith(QLatin1Char('-')))
        return false;
    const quint64 v = text.toULongLong(&ok, base);
    if (!ok || v > max)
        return false;
    *out = v;
    return true;
}

bool parseBool(const QString &text, bool *out)
{
    // Case and surrounding spaces are ignored, so " TRUE " counts as true; any other word fails.
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("on")
        || t == QLatin1String("yes")) {
        *out = true;
        return true;
    }
    if (t == QLatin1String("0") || t == QLatin1String("false") || t == QLatin1String("off")
        || t == QLatin1String("no")) {
        *out = false;
        return true;
    }
    return false;
}

} // namespace

QString variableTypeName(int variableType)
{
    // Indexed by VariableType code, so the order here must match the codes 0 to VariableTypeMax.
    static const char *const names[] = {"Int16", "UInt16", "Int32", "UInt32", "Int64", "UInt64",
        "Float32", "Float64", "Int16LE", "UInt16LE", "Int32WordSwap", "UInt32WordSwap",
        "Int64WordSwap", "UInt64WordSwap", "Float32WordSwap", "Float64WordSwap", "Bool"};
    // Codes outside 0..VariableTypeMax yield an empty string instead of reading past the table.
    if (variableType < 0 || variableType > VariableTypeMax)
        return QString();
    return QLatin1String(names[variableType]);
}

bool encodeValue(int variableType, const QString &text, QByteArray *bytes, QString *error)
{
    // Zeroed so the bytes a type does not use stay 0; every success returns all 8.
    unsigned char out[8] = {};
    qint64 i = 0;
    quint64 u = 0;
    bool ok = true;
    switch (variableType) {
    case Int16:
    case Int16LE:
        // The bytes are laid out even when parsing failed; the !ok check below discards them.
        ok = parseInteger(
            text, std::numeric_limits<qint16>::min(), std::numeric_limits<qint16>::max(), &i);
        // Example: "-2" gives FF FE as Int16 and FE FF as Int16LE.
        if (variableType == Int16)
            qToBigEndian<qint16>(qint16(i), out);
        else
            qToLittleEndian<qint16>(qint16(i), out);
        break;
    case UInt16:
    case UInt16LE:
        ok = parseUnsigned(text, std::numeric_limits<quint16>::max(), &u);
        if (variableType == UInt16)
            qToBigEndian<quint16>(quint16(u), out);
        else
            qToLittleEndian<quint16>(quint16(u), out);
        break;
    case Int32:
    case Int32WordSwap:
        ok = parseInteger(
            text, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max(), &i);
        if (variableType == Int32)
            qToBigEndian<qint32>(qint32(i), out);
        else
            putWordSwapped(quint32(qint32(i)), 2, out);
        break;
    case UInt32:
    case UInt32WordSwap:
        ok = parseUnsigned(text, std::numeric_limits<quint32>::max(), &u);
        if (variableType == UInt32)
            qToBigEndian<quint32>(quint32(u), out);
        else
            putWordSwapped(u, 2, out);
        break;
    case Int64:
    case Int64WordSwap:
        ok = parseInteger(
            text, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), &i);
        if (variableType == Int64)
            qToBigEndian<qint64>(i, out);
        else
            putWordSwapped(quint64(i), 4, out);
        break;
    case UInt64:
    case UInt64WordSwap:
        ok = parseUnsigned(text, std::numeric_limits<quint64>::max(), &u);
        if (variableType == UInt64)
            qToBigEndian<quint64>(u, out);
        else
            putWordSwapped(u, 4, out);
        break;
    case Float32:
    case Float32WordSwap: {
        const double d = text.trimmed().toDouble(&ok);
        // Values beyond the float range are refused so narrowing cannot produce infinity; values
        // within range are still rounded to float precision.
        ok = ok && std::isfinite(d) && std::fabs(d) <= std::numeric_limits<float>::max();
        const float f = float(d);
        quint32 raw;
        // memcpy copies the IEEE bit pattern of the float into an integer so it can be
        // byte-ordered.
        std::memcpy(&raw, &f, sizeof raw);
        if (variableType == Float32)
            qToBigEndian<quint32>(raw, out);
        else
            putWordSwapped(raw, 2, out);
        break;
    }
    case Float64:
    case Float64WordSwap: {
        const double d = text.trimmed().toDouble(&ok);
        ok = ok && std::isfinite(d);
        quint64 raw;
        std::memcpy(&raw, &d, sizeof raw);
        if (variableType == Float64)
            qToBigEndian<quint64>(raw, out);
        else
            putWordSwapped(raw, 4, out);
        break;
    }
    case Bool: {
        bool b = false;
        ok = parseBool(text, &b);
        // A boolean fills only the first byte, 1 or 0.
        out[0] = b ? 1 : 0;
        break;
    }
    default:
        *error = QStringLiteral("the tag has no known variable type (code %1)").arg(variableType);
        return false;
    }
    if (!ok) {
        *error = QStringLiteral("\"%1\" is not a valid %2 value")
                     .arg(text, variableTypeName(variableType));
        return false;
    }
    *bytes = QByteArray(reinterpret_cast<const char *>(out), 8);
    return true;
}

double readValue(const unsigned char value[8])
{
    // The 8 bytes are read as one big-endian 64-bit integer, and memcpy then reinterprets those
    // bits as an IEEE double.
    const quint64 raw = qFromBigEndian<quint64>(value);
    double d;
    std::memcpy(&d, &raw, sizeof d);
    return d;
}

} // namespace ZdClient
