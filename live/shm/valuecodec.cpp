/*
 * Converts between a record's value bytes and typed values in two steps. formatOf maps a
 * VariableType code to a byte order and width. readBits or writeBits then move the bytes to or
 * from the low bits of a 64-bit integer. fromBits and toBits reinterpret those bits as the C++
 * type on the little-endian host. On the way in, encode first turns the QVariant into a whole
 * number or a double with range checks, and only on success writes the bytes.
 */
#include "live/shm/valuecodec.h"

#include "core/records/records.h"

#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>

namespace ValueCodec {

namespace {

enum class Layout { None, BigEndian, LittleEndian, WordSwap, Byte };

struct Format {
    Layout layout;
    int bytes;
};

// An unknown code gives None with 0 bytes, which makes decode return an invalid QVariant,
// decodeToDouble NaN and encode fail.
Format formatOf(int type)
{
    switch (type) {
    case Int16:
    case UInt16:
        return {Layout::BigEndian, 2};
    case Int32:
    case UInt32:
    case Float32:
        return {Layout::BigEndian, 4};
    case Int64:
    case UInt64:
    case Float64:
        return {Layout::BigEndian, 8};
    case Int16LE:
    case UInt16LE:
        return {Layout::LittleEndian, 2};
    case Int32WordSwap:
    case UInt32WordSwap:
    case Float32WordSwap:
        return {Layout::WordSwap, 4};
    case Int64WordSwap:
    case UInt64WordSwap:
    case Float64WordSwap:
        return {Layout::WordSwap, 8};
    case Bool:
        return {Layout::Byte, 1};
    default:
        return {Layout::None, 0};
    }
}

// Builds the value in the low bits, most significant byte first. For example, bytes 0x12 0x34 read
// as big-endian 2 bytes give 0x1234, and read as little-endian give 0x3412.
quint64 readBits(const unsigned char *b, Format f)
{
    quint64 bits = 0;
    switch (f.layout) {
    case Layout::BigEndian:
        for (int i = 0; i < f.bytes; ++i)
            bits = (bits << 8) | b[i];
        break;
    case Layout::LittleEndian:
        for (int i = f.bytes - 1; i >= 0; --i)
            bits = (bits << 8) | b[i];
        break;
    // Example with 4 bytes 00 01 00 02: word 1 is read first, giving 0x0002, then word 0, giving
    // 0x00020001.
    case Layout::WordSwap:
        // Least significant 16-bit word first, each word big-endian.
        for (int w = f.bytes / 2 - 1; w >= 0; --w)
            bits = (bits << 16) | (quint64(b[2 * w]) << 8) | b[2 * w + 1];
        break;
    case Layout::Byte:
        bits = b[0];
        break;
    case Layout::None:
        break;
    }
    return bits;
}

// The inverse of readBits. Only f.bytes bytes are written; for example, 0x1234 big-endian gives
// b[0]=0x12 and b[1]=0x34. The None layout writes nothing.
void writeBits(quint64 bits, unsigned char *b, Format f)
{
    switch (f.layout) {
    case Layout::BigEndian:
        for (int i = f.bytes - 1; i >= 0; --i, bits >>= 8)
            b[i] = uchar(bits);
        break;
    case Layout::LittleEndian:
        for (int i = 0; i < f.bytes; ++i, bits >>= 8)
            b[i] = uchar(bits);
        break;
    case Layout::WordSwap:
        for (int w = 0; w < f.bytes / 2; ++w, bits >>= 16) {
            b[2 * w] = uchar(bits >> 8);
            b[2 * w + 1] = uchar(bits);
        }
        break;
    case Layout::Byte:
        b[0] = uchar(bits);
        break;
    case Layout::None:
        break;
    }
}

// Takes the low sizeof(T) bytes of bits. For example, 0xFFFE as qint16 is -2.
template<typename T> T fromBits(quint64 bits)
{
    T v;
    std::memcpy(&v, &bits, sizeof v); // little-endian host: low bytes hold the value
    return v;
}

// Only sizeof(T) bytes are set and the rest stay zero. So qint16 -2 becomes 0xFFFE, and writeBits
// with 2 bytes stores FF FE.
template<typename T> quint64 toBits(T v)
{
    quint64 bits = 0;
    std::memcpy(&bits, &v, sizeof v);
    return bits;
}

// Bool counts as integral here, so true reaches the signed path of toWhole as 1.
bool isIntegral(int userType)
{
    switch (userType) {
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

bool isUnsigned(int userType)
{
    return userType == QMetaType::UInt || userType == QMetaType::ULong
        || userType == QMetaType::ULongLong || userType == QMetaType::UShort
        || userType == QMetaType::UChar;
}

// Whole number in [lo, hi] taken from an integral, floating or text value.
template<typename T> bool toWhole(const QVariant &v, T *out)
{
    // For unsigned T, lo is 0, so any negative signed input is refused. Positive input is compared
    // as unsigned against hi. For example, -1 fails for quint16, and 40000 fails for qint16
    // because it is above 32767.
    constexpr T lo = std::numeric_limits<T>::min();
    constexpr T hi = std::numeric_limits<T>::max();
    const int t = v.userType();
    bool ok = false;
    if (isIntegral(t)) {
        if (isUnsigned(t)) {
            const qulonglong u = v.toULongLong(&ok);
            if (!ok || u > qulonglong(hi))
                return false;
            *out = T(u);
        } else {
            const qlonglong s = v.toLongLong(&ok);
            if (!ok)
                return false;
            if (s < 0 ? (lo == 0 || s < qlonglong(lo)) : qulonglong(s) > qulonglong(hi))
                return false;
            *out = T(s);
        }
        return true;
    }
    // Text that parses as a whole number re-enters toWhole as an integral QVariant. Text such as
    // "12.7" fails that parse and falls through to the floating conversion below, where it is
    // rounded.
    if (t == QMetaType::QString || t == QMetaType::QByteArray) {
        const QString text = v.toString().trimmed();
        if (std::numeric_limits<T>::is_signed) {
            const qlonglong s = text.toLongLong(&ok);
            if (ok)
                return toWhole(QVariant(s), out);
        } else {
            const qulonglong u = text.toULongLong(&ok);
            if (ok)
                return toWhole(QVariant(u), out);
        }
    }
    const double d = v.toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return false;
    const double r = std::round(d);
    // 2^63 and 2^64 are exact doubles; compare against them, not against hi.
    const double upper = std::numeric_limits<T>::is_signed ? std::ldexp(1.0, sizeof(T) * 8 - 1)
                                                           : std::ldexp(1.0, sizeof(T) * 8);
    // std::round rounds halves away from zero. For qint16 the upper bound is 2^15 = 32768. So
    // 32767.4 rounds to 32767 and is kept, while 32767.5 rounds to 32768 and is refused.
    if (r < double(lo) || r >= upper)
        return false;
    *out = T(r);
    return true;
}

// There is no finiteness or range check here. The Float32, Float64 and Bool cases of encode each
// decide what to do with the double.
bool toReal(const QVariant &v, double *out)
{
    bool ok = false;
    const double d = v.userType() == QMetaType::QString ? v.toString().trimmed().toDouble(&ok)
                                                        : v.toDouble(&ok);
    if (!ok)
        return false;
    *out = d;
    return true;
}

} // namespace

int byteCount(int type)
{
    return formatOf(type).bytes;
}

// The 16-bit cases use fromValue so the QVariant keeps the qint16/quint16 metatype; the plain
// constructor would widen to int.
QVariant decode(const unsigned char *bytes, int type)
{
    const Format f = formatOf(type);
    if (f.layout == Layout::None)
        return QVariant();
    const quint64 bits = readBits(bytes, f);
    switch (type) {
    case Int16:
    case Int16LE:
        return QVariant::fromValue(fromBits<qint16>(bits));
    case UInt16:
    case UInt16LE:
        return QVariant::fromValue(fromBits<quint16>(bits));
    case Int32:
    case Int32WordSwap:
        return QVariant(fromBits<qint32>(bits));
    case UInt32:
    case UInt32WordSwap:
        return QVariant(fromBits<quint32>(bits));
    case Int64:
    case Int64WordSwap:
        return QVariant(fromBits<qint64>(bits));
    case UInt64:
    case UInt64WordSwap:
        // For UInt64 the assembled bits already are the value, so no reinterpretation is needed.
        return QVariant(quint64(bits));
    case Float32:
    case Float32WordSwap:
        return QVariant(fromBits<float>(bits));
    case Float64:
    case Float64WordSwap:
        return QVariant(fromBits<double>(bits));
    // Any nonzero byte decodes as true.
    case Bool:
        return QVariant(bits != 0);
    }
    return QVariant();
}

// Integers beyond 2^53 do not all fit a double. For example, 2^53 + 1 comes back as 2^53.
double decodeToDouble(const unsigned char *bytes, int type)
{
    // decode() without a QVariant: client reads call this for every tag.
    const Format f = formatOf(type);
    if (f.layout == Layout::None)
        return std::numeric_limits<double>::quiet_NaN();
    const quint64 bits = readBits(bytes, f);
    switch (type) {
    case Int16:
    case Int16LE:
        return fromBits<qint16>(bits);
    case UInt16:
    case UInt16LE:
        return fromBits<quint16>(bits);
    case Int32:
    case Int32WordSwap:
        return fromBits<qint32>(bits);
    case UInt32:
    case UInt32WordSwap:
        return fromBits<quint32>(bits);
    case Int64:
    case Int64WordSwap:
        return double(fromBits<qint64>(bits));
    case UInt64:
    case UInt64WordSwap:
        return double(bits);
    case Float32:
    case Float32WordSwap:
        return fromBits<float>(bits);
    case Float64:
    case Float64WordSwap:
        return fromBits<double>(bits);
    case Bool:
        return bits != 0 ? 1.0 : 0.0;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

// Stores all 8 bytes big-endian, the same layout formatOf gives Float64. For example, 1.0 becomes
// 3F F0 00 00 00 00 00 00.
void encodeFloat64(double value, unsigned char *bytes)
{
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    qToBigEndian(bits, bytes);
}

// Each case sets ok from the conversion. The bytes are written only after the whole switch, so a
// failed conversion leaves them untouched.
bool encode(const QVariant &value, int type, unsigned char *bytes)
{
    const Format f = formatOf(type);
    if (f.layout == Layout::None || !value.isValid())
        return false;
    quint64 bits = 0;
    bool ok = false;
    switch (type) {
    case Int16:
    case Int16LE: {
        qint16 v;
        ok = toWhole(value, &v);
        bits = toBits(v);
        break;
    }
    case UInt16:
    case UInt16LE: {
        quint16 v;
        ok = toWhole(value, &v);
        bits = v;
        break;
    }
    case Int32:
    case Int32WordSwap: {
        qint32 v;
        ok = toWhole(value, &v);
        bits = toBits(v);
        break;
    }
    case UInt32:
    case UInt32WordSwap: {
        quint32 v;
        ok = toWhole(value, &v);
        bits = v;
        break;
    }
    case Int64:
    case Int64WordSwap: {
        qint64 v;
        ok = toWhole(value, &v);
        bits = toBits(v);
        break;
    }
    case UInt64:
    case UInt64WordSwap: {
        quint64 v;
        ok = toWhole(value, &v);
        bits = v;
        break;
    }
    // Only finite values beyond float's range are refused. For example, 1e39 fails, while a NaN or
    // infinite d is stored as a float.
    case Float32:
    case Float32WordSwap: {
        double d;
        ok = toReal(value, &d);
        // A finite value beyond float's range would silently become infinity.
        if (ok && std::isfinite(d) && std::fabs(d) > double(std::numeric_limits<float>::max()))
            ok = false;
        bits = toBits(float(d));
        break;
    }
    case Float64:
    case Float64WordSwap: {
        double d;
        ok = toReal(value, &d);
        bits = toBits(d);
        break;
    }
    // Bool and QString go through QVariant::toBool, so an empty string, "0" or "false" give 0 and
    // other text gives 1. Other types are read as a number, where NaN is refused and any nonzero
    // value gives 1.
    case Bool: {
        double d;
        if (value.userType() == QMetaType::Bool || value.userType() == QMetaType::QString) {
            bits = value.toBool() ? 1 : 0;
            ok = true;
        } else if (toReal(value, &d) && !std::isnan(d)) {
            bits = d != 0 ? 1 : 0;
            ok = true;
        }
        break;
    }
    }
    if (!ok)
        return false;
    writeBits(bits, bytes, f);
    return true;
}

} // namespace ValueCodec
