#pragma once

// How a logged value and its time are written into the log tables: the
// value as its 10-decimal text reads (trailing zeros and point removed, NaN
// and infinities as NULL), and the local wall-clock text of a log time that
// the database turns into logdate.

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <limits>

class LogValue {
public:
    // "12.5", "3", "0.1"; "NULL" for NaN.
    static QString text(double value);
    // The value a row holds after that text: NaN for none.
    static double stored(double value);
    // The stored value (and its text); false when there is none.
    static bool storedValue(double value, double *stored, QString *text = nullptr);
    // The stored value to bind; a null double for none.
    static QVariant variant(double value);
};

// "yyyy-MM-dd hh:mm:ss" of a log time in local time, formatted once per
// second: a batch's rows mostly share their second.
class LogDateText {
public:
    // The placeholder of that text, turned into a time stamp by the database.
    static QString localDateParameter();

    const QString &text(qint64 logtime);
    const QByteArray &utf8(qint64 logtime);

private:
    void update(qint64 logtime);

    qint64 m_second = std::numeric_limits<qint64>::min();
    QString m_text;
    QByteArray m_utf8;
};
