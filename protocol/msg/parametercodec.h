#pragma once

// Reading and writing of the parameter encodings that the message classes
// use (i8 … raw32, 16-bit arrays, 32-bit counted lists).
//
// The reader never trusts a length or count from the wire: it checks it
// against the bytes that remain before the end cell before it allocates or
// copies anything. After the first field that does not fit, every further
// read returns the buffer's sentinel without touching the buffer, so a
// malformed message can neither run past its frame nor loop on a huge count.

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <QVector>

namespace qorv {
namespace core {
namespace buffer {
class AbstractDataBuffer;
}
} // namespace core

namespace qRti {
namespace msg {

Q_DECLARE_LOGGING_CATEGORY(lcCatalogue)

class ParameterWriter {
public:
    explicit ParameterWriter(core::buffer::AbstractDataBuffer &buffer)
        : mBuffer(buffer)
    {
    }

    void i8(int v);
    void boolean(bool v);
    void i16(int v);
    void i32(qint32 v);
    void i64(qint64 v);
    void f32(float v);
    void f64(double v);
    // UTF-8, cut at a character boundary when over 32767 bytes.
    void str(const QString &s);
    void block(const QByteArray &bytes);
    void block(const char *bytes, int n);
    void raw32(const QByteArray &bytes);

    // 16-bit count, then the elements; over 32767 elements are cut.
    void i16Array(const QVector<qint16> &items);
    void i32Array(const QVector<qint32> &items);
    void i64Array(const QVector<qint64> &items);
    void f32Array(const QVector<float> &items);
    void f64Array(const QVector<double> &items);
    void boolArray(const QVector<bool> &items);
    void strArray(const QStringList &items);

    // Grows the buffer once for n more bytes, so that a long list of small
    // fields does not pay a growth check and copy per field.
    void reserve(qint64 n);
    // n bytes appended for the caller to fill in place, in the buffer's byte
    // order; null when the buffer cannot grow by n.
    char *claim(int n);
    bool isLittleEndian() const;

private:
    int arrayCount(int size);

    core::buffer::AbstractDataBuffer &mBuffer;
};

class ParameterReader {
public:
    explicit ParameterReader(core::buffer::AbstractDataBuffer &buffer);

    // False once a field did not fit or carried a negative length.
    bool ok() const { return mOk; }
    // Bytes left before the end cell.
    int remaining() const;

    qint8 i8();
    bool boolean();
    qint16 i16();
    qint32 i32();
    qint64 i64();
    float f32();
    double f64();
    QString str();
    // A block; with maxBytes >= 0 only that many bytes are kept and the rest
    // of the block is skipped.
    QByteArray block(int maxBytes = -1);
    // The same into caller storage of capacity bytes, without a QByteArray
    // per block: returns the bytes copied, or -1 when the block did not fit.
    int block(char *dst, int capacity);
    // i32 length, then the bytes when the length is above 0.
    QByteArray raw32();

    QVector<qint16> i16Array();
    QVector<qint32> i32Array();
    QVector<qint64> i64Array();
    QVector<float> f32Array();
    QVector<double> f64Array();
    QVector<bool> boolArray();
    QStringList strArray();

    // The i32 count of a list whose elements take at least minElementBytes
    // each; -1 (and ok() false) when the count is negative or cannot fit.
    int listCount(int minElementBytes);

    // The next n bytes in place, or null when fewer are left; skip() moves
    // past them. For fixed-size records read many at a time.
    const char *peek(int n) const;
    void skip(int n);
    bool isLittleEndian() const;

private:
    bool take(int n, const char *what);
    int arrayCount(int elementBytes);

    core::buffer::AbstractDataBuffer &mBuffer;
    int mEnd;
    bool mOk = true;
};

// The texts of toString(): numbers as a C++ stream prints them (6
// significant digits for floating point), bytes as numbers.
QString numberText(double v);
QString numberText(float v);

template<typename T> QString joinedNumbers(const QVector<T> &items)
{
    QStringList parts;
    parts.reserve(items.size());
    for (const T &item : items)
        parts.append(QString::number(item));
    return parts.join(QLatin1Char(','));
}
template<> QString joinedNumbers(const QVector<float> &items);
template<> QString joinedNumbers(const QVector<double> &items);
template<> QString joinedNumbers(const QVector<bool> &items);
QString joinedBytes(const QByteArray &bytes);
// "{" + items + "}"
QString braced(const QString &items);

// Count setters of the array parameters: the array gets count (at most
// 32767, the largest 16-bit count) default elements.
template<typename List> void resizeArray(List &list, int count)
{
    const int n = qBound(0, count, 32767);
    list.clear();
    list.reserve(n);
    for (int i = 0; i < n; ++i)
        list.append(typename List::value_type());
}

// Indexed setters: outside the array nothing is written.
template<typename List, typename T> void setArrayItem(List &list, int i, const T &value)
{
    if (i >= 0 && i < list.size())
        list[i] = value;
}

} // namespace msg
} // namespace qRti
} // namespace qorv
