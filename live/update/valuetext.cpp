#include "live/update/valuetext.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace ValueText {

namespace {

QString stripZeros(QString text)
{
    if (!text.contains(QLatin1Char('.')))
        return text;
    int end = text.size();
    while (end > 0 && text.at(end - 1) == QLatin1Char('0'))
        --end;
    if (end > 0 && text.at(end - 1) == QLatin1Char('.'))
        --end;
    text.truncate(end);
    return text;
}

} // namespace

QString fixed6(double value)
{
    const double magnitude = std::fabs(value);
    // Outside this range (and for NaN and infinities) the general formatter is used.
    if (!(magnitude < 1.8e13))
        return QString::number(value, 'f', 6);

    // |value| = mantissa * 2^exponent exactly; round |value| * 10^6 half away
    // from zero on that exact value, as QString::number does.
    int exponent = 0;
    const double fraction = std::frexp(magnitude, &exponent);
    const uint64_t mantissa = uint64_t(std::ldexp(fraction, 53));
    exponent -= 53;
    const unsigned __int128 scaled = (unsigned __int128)mantissa * 1000000u;
    uint64_t micro;
    if (exponent >= 0) {
        micro = uint64_t(scaled << exponent);
    } else if (exponent > -120) {
        const int shift = -exponent;
        micro = uint64_t((scaled + ((unsigned __int128)1 << (shift - 1))) >> shift);
    } else {
        micro = 0;
    }

    char buffer[40];
    char *end = buffer + sizeof(buffer);
    char *p = end;
    uint64_t frac = micro % 1000000u;
    uint64_t whole = micro / 1000000u;
    for (int i = 0; i < 6; ++i) {
        *--p = char('0' + frac % 10);
        frac /= 10;
    }
    *--p = '.';
    do {
        *--p = char('0' + whole % 10);
        whole /= 10;
    } while (whole);
    if (value < 0)
        *--p = '-';
    return QString::fromLatin1(p, int(end - p));
}

QString monitorNumber(const QString &fixed6Text)
{
    const double value = fixed6Text.toDouble();
    if (value == 0)
        return QStringLiteral("0"); // also "-0.000000": a negative zero prints without sign
    // Below 1e5 the nearest double of a 6-decimal number prints back with
    // exactly those decimals followed by zeros.
    if (std::fabs(value) < 1e5 && fixed6Text.size() > 7
        && fixed6Text.at(fixed6Text.size() - 7) == QLatin1Char('.'))
        return stripZeros(fixed6Text);
    return stripZeros(QString::number(value, 'f', 10));
}

} // namespace ValueText
