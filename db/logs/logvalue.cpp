#include "db/logs/logvalue.h"

#include <QDateTime>

#include <cmath>
#include <cstdio>
#include <cstdlib>

// The value as stored from its 10-decimal text; false for no value.
bool LogValue::storedValue(double value, double *stored, QString *text)
{
    if (!std::isfinite(value))
        return false;
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        *stored = value;
        if (text)
            *text = QString::number(qint64(value));
        return true;
    }
    if (!text && std::fabs(value) < 1e5) {
        // Rounding to 10 decimals without the text: N = round(value * 1e10)
        // taken exactly (fma gives the product's rounding error), then
        // N / 1e10, which is the double nearest to the text as strtod reads
        // it. Near a half the text decides.
        const double p = value * 1e10;
        const double err = std::fma(value, 1e10, -p);
        const double whole = std::floor(p);
        const double frac = (p - whole) + err;
        if (std::fabs(frac - 0.5) > 1e-6 && std::fabs(frac + 0.5) > 1e-6
            && std::fabs(frac - 1.5) > 1e-6) {
            const double n = whole + std::floor(frac + 0.5);
            *stored = n == 0 ? std::copysign(0.0, value) : n / 1e10;
            return true;
        }
    }
    char buf[400];
    int n = std::snprintf(buf, sizeof buf, "%.10f", value);
    while (n > 0 && buf[n - 1] == '0')
        --n;
    if (n > 0 && buf[n - 1] == '.')
        --n;
    buf[n] = '\0';
    *stored = std::strtod(buf, nullptr);
    if (text)
        *text = QString::fromLatin1(buf, n);
    return true;
}

QString LogValue::text(double value)
{
    double stored = 0;
    QString text;
    if (!storedValue(value, &stored, &text))
        return QStringLiteral("NULL");
    return text;
}

double LogValue::stored(double value)
{
    double stored = 0;
    if (!storedValue(value, &stored))
        return std::numeric_limits<double>::quiet_NaN();
    return stored;
}

QVariant LogValue::variant(double value)
{
    double stored = 0;
    if (!storedValue(value, &stored))
        return QVariant(QVariant::Double);
    return stored;
}

QString LogDateText::localDateParameter()
{
    return QStringLiteral("to_timestamp(?, 'YYYY-MM-DD HH24:MI:SS')");
}

const QString &LogDateText::text(qint64 logtime)
{
    update(logtime);
    return m_text;
}

const QByteArray &LogDateText::utf8(qint64 logtime)
{
    update(logtime);
    return m_utf8;
}

void LogDateText::update(qint64 logtime)
{
    const qint64 second = logtime >= 0 ? logtime / 1000 : -((-logtime + 999) / 1000);
    if (second == m_second)
        return;
    m_second = second;
    m_text = QDateTime::fromMSecsSinceEpoch(second * 1000)
                 .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    m_utf8 = m_text.toUtf8();
}
