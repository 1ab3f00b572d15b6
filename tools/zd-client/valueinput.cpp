/*
 * Parses a value typed on the command line into a QVariant, choosing signed integer, unsigned
 * integer, real or boolean parsing by the VariableType code. It then hands that value to
 * ValueCodec::encode, which does the range checks and the byte layout. Unparsable text gives an
 * invalid QVariant. Both an invalid QVariant and a refusal by ValueCodec::encode are reported
 * through *error as a value not valid for the type.
 */
#include "valueinput.h"

#include "core/records/records.h"
#include "core/records/variabletypename.h"
#include "live/shm/valuecodec.h"

#include <QVariant>

#include <cmath>

namespace ZdClient {

namespace {

// Decimal, or hexadecimal with "0x"; a leading zero does not mean octal.
QVariant parseInteger(QString text, bool isUnsigned)
{
    text = text.trimmed();
    int base = 10;
    // As in the other parsers, only a leading "0x" after trimming means hex; a leading zero stays
    // decimal.
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        text.remove(0, 2);
        base = 16;
    }
    bool ok = false;
    if (isUnsigned) {
        // Negative text is refused before toULongLong sees it.
        if (text.startsWith(QLatin1Char('-')))
            return QVariant();
        const qulonglong v = text.toULongLong(&ok, base);
        return ok ? QVariant(v) : QVariant();
    }
    // Any qint64 is accepted here; the narrower range of the tag's type is left to
    // ValueCodec::encode.
    const qlonglong v = text.toLongLong(&ok, base);
    return ok ? QVariant(v) : QVariant();
}

QVariant parseBool(const QString &text)
{
    const QString t = text.trimmed().toLower();
    // Comparison happens after trimming and lower-casing, so "Yes" and " ON " match.
    for (const char *yes : {"1", "true", "on", "yes"}) {
        if (t == QLatin1String(yes))
            return true;
    }
    for (const char *no : {"0", "false", "off", "no"}) {
        if (t == QLatin1String(no))
            return false;
    }
    return QVariant();
}

QVariant parseReal(const QString &text)
{
    bool ok = false;
    const double d = text.trimmed().toDouble(&ok);
    // Non-finite results such as infinity are turned into an invalid QVariant, so they fail like
    // unparsable text.
    return ok && std::isfinite(d) ? QVariant(d) : QVariant();
}

} // namespace

QString variableTypeName(int variableType)
{
    return Records::variableTypeName(variableType);
}

bool encodeValue(int variableType, const QString &text, QByteArray *bytes, QString *error)
{
    QVariant value;
    switch (variableType) {
    case Int16:
    case Int16LE:
    case Int32:
    case Int32WordSwap:
    case Int64:
    case Int64WordSwap:
        value = parseInteger(text, false);
        break;
    case UInt16:
    case UInt16LE:
    case UInt32:
    case UInt32WordSwap:
    case UInt64:
    case UInt64WordSwap:
        value = parseInteger(text, true);
        break;
    case Float32:
    case Float32WordSwap:
    case Float64:
    case Float64WordSwap:
        value = parseReal(text);
        break;
    case Bool:
        value = parseBool(text);
        break;
    default:
        *error = QStringLiteral("the tag has no known variable type (code %1)").arg(variableType);
        return false;
    }
    unsigned char out[8] = {};
    // An invalid QVariant short-circuits, so ValueCodec::encode only sees values that parsed.
    if (!value.isValid() || !ValueCodec::encode(value, variableType, out)) {
        *error = QStringLiteral("\"%1\" is not a valid %2 value")
                     .arg(text, variableTypeName(variableType));
        return false;
    }
    *bytes = QByteArray(reinterpret_cast<const char *>(out), 8);
    return true;
}

} // namespace ZdClient
