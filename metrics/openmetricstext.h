#pragma once

// Writes the OpenMetrics text exposition format: one family after the
// other, each with its TYPE and HELP lines and its samples, "# EOF" last.
// Names are given without the "_total" of counters; the writer adds it.

#include <QByteArray>
#include <QVector>

#include <utility>

class OpenMetricsText {
public:
    using Labels = QVector<std::pair<QByteArray, QByteArray>>;
    struct Sample {
        Labels labels;
        double value = 0;
    };

    void gauge(const QByteArray &name, const QByteArray &help, double value);
    void gauge(const QByteArray &name, const QByteArray &help, const QVector<Sample> &samples);
    void counter(const QByteArray &name, const QByteArray &help, double value);
    void counter(const QByteArray &name, const QByteArray &help, const QVector<Sample> &samples);
    // A stateset: one sample per state, 1 for the current one.
    void stateset(const QByteArray &name, const QByteArray &help, const QVector<QByteArray> &states,
        const QByteArray &current);

    // The text so far with its closing "# EOF" line.
    QByteArray finish() const;

    static const char *const ContentType;

private:
    void family(const QByteArray &name, const char *type, const QByteArray &help);
    void sample(const QByteArray &name, const Labels &labels, double value);

    QByteArray m_text;
};
