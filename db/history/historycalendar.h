#pragma once

// Calendar periods of the history tables. Hours are multiples of 3,600,000
// ms in every zone, as every installation and client counts them; days,
// Monday weeks, months and years are local, as the plant's clock shows them,
// in a named time zone (daylight saving and half- or quarter-hour offsets
// included). In a zone whose offset is not whole hours an hour can
// therefore straddle two local days. Instants are milliseconds since
// 1970-01-01 00:00 UTC.
//
// A plain value: copy it into whatever thread needs it.

#include <QDate>
#include <QTimeZone>

class QDateTime;

enum class CalendarUnit : int {
    Minute = 0,
    Hour = 1,
    Day = 2,
    Week = 3,
    Month = 4,
    Year = 5,
};

class HistoryCalendar {
public:
    // The system's time zone (it follows TZ).
    HistoryCalendar();
    // A zone Qt does not know is read as UTC.
    explicit HistoryCalendar(const QTimeZone &zone);

    // Invalid when the system's zone is one only the C library knows.
    QTimeZone zone() const { return m_zone; }
    QByteArray zoneId() const;

    // Offset of local time from UTC at the instant, in milliseconds.
    qint64 offsetMs(qint64 ms) const;
    QDateTime local(qint64 ms) const;
    QDate localDate(qint64 ms) const;
    // The instant of a local wall-clock date and time.
    qint64 fromLocal(const QDate &date, const QTime &time) const;
    QString localText(qint64 ms, const QString &format) const;

    // The first instant of the local date: midnight, or the end of a
    // daylight-saving gap that swallows midnight.
    qint64 startOfDay(const QDate &date) const;

    // Start of the period of the unit that contains the instant.
    qint64 periodStart(CalendarUnit unit, qint64 ms) const;
    // The multiple of 3,600,000 ms at or before the instant.
    static qint64 hourStart(qint64 ms);
    // Start of the period n periods after (n < 0: before) the one that
    // starts at periodStart.
    qint64 addPeriods(CalendarUnit unit, qint64 periodStart, int n) const;
    qint64 nextPeriod(CalendarUnit unit, qint64 periodStart) const
    {
        return addPeriods(unit, periodStart, 1);
    }

    // The period of a pQueryValueRequest_t::reportUnit (0 minute … 5 year;
    // an hour for any other code) that contains time.
    void reportPeriod(qint64 time, int reportUnit, qint64 *start, qint64 *end) const;
    // The local time of ms written with format and read back; -1 when the
    // text does not read as a date and time.
    qint64 formattedTimeToMs(qint64 ms, const QString &format) const;

    // The units of ReportQueryJsonData (periodTip, timePeriod): 1 minute …
    // 6 year. False for any other code.
    static bool unitFromPeriodTip(int periodTip, CalendarUnit *unit);
    // The units of pQueryValueRequest_t::reportUnit: 0 minute … 5 year.
    static bool unitFromReportUnit(int reportUnit, CalendarUnit *unit);

private:
    QTimeZone m_zone;
    bool m_libcLocal = false;
};
