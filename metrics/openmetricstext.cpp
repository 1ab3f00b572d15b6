/*
 * Builds an OpenMetrics text document by appending to one buffer. Each gauge, counter or stateset
 * call writes a TYPE line, a HELP line when help is given, and one line per sample. Families
 * appear in the order of the calls. finish() returns the buffer with the closing EOF line and
 * leaves the buffer unchanged, so it can be called more than once.
 */
#include "metrics/openmetricstext.h"

#include <cmath>

const char *const OpenMetricsText::ContentType
    = "application/openmetrics-text; version=1.0.0; charset=utf-8";

namespace {

// Escapes backslash, double quote and newline in HELP text and label values: a"b becomes a\"b.
QByteArray escaped(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

QByteArray number(double value)
{
    if (std::isnan(value))
        return QByteArrayLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QByteArrayLiteral("+Inf") : QByteArrayLiteral("-Inf");
    // Whole numbers below 1e15 are printed as integers, so 3.0 gives "3". Other values use up to
    // 12 significant digits: 2.5 gives "2.5" and 1e20 gives "1e+20".
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return QByteArray::number(qint64(value));
    return QByteArray::number(value, 'g', 12);
}

} // namespace

void OpenMetricsText::family(const QByteArray &name, const char *type, const QByteArray &help)
{
    m_text += "# TYPE " + name + ' ' + type + '\n';
    if (!help.isEmpty())
        m_text += "# HELP " + name + ' ' + escaped(help) + '\n';
}

void OpenMetricsText::sample(const QByteArray &name, const Labels &labels, double value)
{
    m_text += name;
    if (!labels.isEmpty()) {
        m_text += '{';
        for (int i = 0; i < labels.size(); ++i) {
            if (i > 0)
                m_text += ',';
            m_text += labels.at(i).first + "=\"" + escaped(labels.at(i).second) + '"';
        }
        m_text += '}';
    }
    m_text += ' ' + number(value) + '\n';
}

void OpenMetricsText::gauge(const QByteArray &name, const QByteArray &help, double value)
{
    gauge(name, help, QVector<Sample> {Sample {{}, value}});
}

void OpenMetricsText::gauge(
    const QByteArray &name, const QByteArray &help, const QVector<Sample> &samples)
{
    family(name, "gauge", help);
    for (const Sample &s : samples)
        sample(name, s.labels, s.value);
}

void OpenMetricsText::counter(const QByteArray &name, const QByteArray &help, double value)
{
    counter(name, help, QVector<Sample> {Sample {{}, value}});
}

void OpenMetricsText::counter(
    const QByteArray &name, const QByteArray &help, const QVector<Sample> &samples)
{
    // The TYPE line keeps the bare name and each sample gets "_total": counter "x" writes "# TYPE
    // x counter" and then "x_total 5".
    family(name, "counter", help);
    for (const Sample &s : samples)
        sample(name + "_total", s.labels, s.value);
}

void OpenMetricsText::stateset(const QByteArray &name, const QByteArray &help,
    const QVector<QByteArray> &states, const QByteArray &current)
{
    family(name, "stateset", help);
    // The label is named after the family itself. Stateset "mode" with states a and b and current
    // b writes mode{mode="a"} 0 and mode{mode="b"} 1.
    for (const QByteArray &state : states)
        sample(name, {{name, state}}, state == current ? 1 : 0);
}

QByteArray OpenMetricsText::finish() const
{
    return m_text + "# EOF\n";
}
