#include "db/history/historycalendar.h"

#include <QDateTime>

namespace {

constexpr qint64 kMinuteMs = 60000;
constexpr qint64 kHourMs = 3600000;
constexpr qint64 kDayMs = 86400000;

qint64 floorMod(qint64 a, qint64 b)
{
    const qint64 r = a % b;
    return r < 0 ? r + b : r;
}

qint64 utcMidnight(const QDate &date)
{
    return QDateTime(date, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
}

} // namespace

HistoryCalendar::HistoryCalendar()
    : m_zone(QTimeZone::systemTimeZone())
{
    // A TZ that names no zone Qt knows (a POSIX rule, say): the C library's
    // local time still follows it.
    m_libcLocal = !m_zone.isValid();
}

HistoryCalendar::HistoryCalendar(const QTimeZone &zone)
    : m_zone(zone.isValid() ? zone : QTimeZone::utc())
{
}

QByteArray HistoryCalendar::zoneId() const
{
    return m_libcLocal ? QByteArray("localtime") : m_zone.id();
}

qint64 HistoryCalendar::offsetMs(qint64 ms) const
{
    if (m_libcLocal)
        return qint64(QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).offsetFromUtc()) * 1000;
    return qint64(m_zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC))) * 1000;
}

QDateTime HistoryCalendar::local(qint64 ms) const
{
    if (m_libcLocal)
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
    return QDateTime::fromMSecsSinceEpoch(ms, m_zone);
}

QDate HistoryCalendar::localDate(qint64 ms) const
{
    const qint64 localMs = ms + offsetMs(ms);
    const qint64 days = (localMs - floorMod(localMs, kDayMs)) / kDayMs;
    return QDate(1970, 1, 1).addDays(days);
}

qint64 HistoryCalendar::fromLocal(const QDate &date, const QTime &time) const
{
    const QDateTime at
        = m_libcLocal ? QDateTime(date, time, Qt::LocalTime) : QDateTime(date, time, m_zone);
    return at.toMSecsSinceEpoch();
}

QString HistoryCalendar::localText(qint64 ms, const QString &format) const
{
    return local(ms).toString(format);
}

qint64 HistoryCalendar::startOfDay(const QDate &date) const
{
    // Midnight read with the offsets in force half a day either side: the
    // earliest candidate that lies on the date is the day's first instant
    // (both valid: midnight happened twice; one valid: a plain day; midnight
    // in a gap: the candidate of the earlier offset is the gap's end).
    const qint64 base = utcMidnight(date);
    qint64 best = 0;
    bool found = false;
    for (qint64 probe : {base - kDayMs / 2, base + kDayMs / 2}) {
        const qint64 candidate = base - offsetMs(probe);
        if (localDate(candidate) == date && (!found || candidate < best)) {
            best = candidate;
            found = true;
        }
    }
    if (found)
        return best;
    // A date the zone skipped entirely: the next day's start.
    return startOfDay(date.addDays(1));
}

qint64 HistoryCalendar::periodStart(CalendarUnit unit, qint64 ms) const
{
    switch (unit) {
    case CalendarUnit::Minute:
        return ms - floorMod(ms + offsetMs(ms), kMinuteMs);
    case CalendarUnit::Hour:
        return hourStart(ms);
    case CalendarUnit::Day:
        break;
    case CalendarUnit::Week: {
        const QDate d = localDate(ms);
        return startOfDay(d.addDays(1 - d.dayOfWeek()));
    }
    case CalendarUnit::Month: {
        const QDate d = localDate(ms);
        return startOfDay(QDate(d.year(), d.month(), 1));
    }
    case CalendarUnit::Year:
        return startOfDay(QDate(localDate(ms).year(), 1, 1));
    }
    // A day can start after midnight (a gap at midnight): an instant before
    // that start belongs to the day before.
    const QDate d = localDate(ms);
    const qint64 start = startOfDay(d);
    return start <= ms ? start : startOfDay(d.addDays(-1));
}

qint64 HistoryCalendar::addPeriods(CalendarUnit unit, qint64 periodStart, int n) const
{
    switch (unit) {
    case CalendarUnit::Minute:
        return periodStart + n * kMinuteMs;
    case CalendarUnit::Hour:
        return periodStart + n * kHourMs;
    case CalendarUnit::Day:
        return startOfDay(localDate(periodStart).addDays(n));
    case CalendarUnit::Week:
        return startOfDay(localDate(periodStart).addDays(7 * qint64(n)));
    case CalendarUnit::Month:
        return startOfDay(localDate(periodStart).addMonths(n));
    case CalendarUnit::Year:
        return startOfDay(localDate(periodStart).addYears(n));
    }
    return periodStart;
}

qint64 HistoryCalendar::hourStart(qint64 ms)
{
    return ms - floorMod(ms, kHourMs);
}

bool HistoryCalendar::unitFromPeriodTip(int periodTip, CalendarUnit *unit)
{
    if (periodTip < 1 || periodTip > 6)
        return false;
    *unit = CalendarUnit(periodTip - 1);
    return true;
}

bool HistoryCalendar::unitFromReportUnit(int reportUnit, CalendarUnit *unit)
{
    if (reportUnit < 0 || reportUnit > 5)
        return false;
    *unit = CalendarUnit(reportUnit);
    return true;
}

void HistoryCalendar::reportPeriod(qint64 time, int reportUnit, qint64 *start, qint64 *end) const
{
    CalendarUnit u;
    if (!unitFromReportUnit(reportUnit, &u))
        u = CalendarUnit::Hour;
    *start = periodStart(u, time);
    *end = nextPeriod(u, *start);
}

qint64 HistoryCalendar::formattedTimeToMs(qint64 ms, const QString &format) const
{
    const QDateTime read = QDateTime::fromString(localText(ms, format), format);
    if (!read.isValid())
        return -1;
    return fromLocal(read.date(), read.time());
}
