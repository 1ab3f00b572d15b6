/*
 * Drives the daily clean-up alarm. A one-second QTimer passes the current time to tick, which
 * checks whether the set time of day falls between the previous tick and now, and emits alarm when
 * it does.
 */
#include "core/app/cleanupclock.h"

CleanupClock::CleanupClock(QObject *parent)
    : QObject(parent)
{
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, [this] { tick(QDateTime::currentDateTime()); });
}

void CleanupClock::setTime(const QTime &time)
{
    m_time = time;
}

void CleanupClock::start()
{
    m_lastTick = QDateTime();
    m_timer.start();
}

void CleanupClock::stop()
{
    m_timer.stop();
}

void CleanupClock::tick(const QDateTime &now)
{
    const QDateTime previous = m_lastTick;
    m_lastTick = now;
    if (!m_time.isValid())
        return;

    const QDateTime due(now.date(), m_time);
    bool ring;
    // With no earlier tick, or a clock that went backwards, only a due time inside this tick's own
    // second rings.
    if (!previous.isValid() || previous > now)
        ring = due <= now && now < due.addSecs(1); // first tick: only its own second
    else
        ring = previous < due && due <= now;
    if (ring)
        emit alarm(m_time);
}
