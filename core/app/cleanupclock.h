#pragma once

// Daily alarm clock for the log clean-up: a configurable time of day and a
// one-second tick.

#include <QDateTime>
#include <QObject>
#include <QTime>
#include <QTimer>

class CleanupClock : public QObject {
    Q_OBJECT
public:
    explicit CleanupClock(QObject *parent = nullptr);

    void setTime(const QTime &time); // an invalid time never rings
    QTime time() const { return m_time; }

    void start();
    void stop();
    bool isActive() const { return m_timer.isActive(); }

    // One tick at "now". Rings once when the set time lies in
    // (previous tick, now], so a late or early tick on a loaded machine
    // neither skips the day nor rings twice.
    void tick(const QDateTime &now);

signals:
    void alarm(const QTime &time);

private:
    QTimer m_timer;
    QTime m_time;
    QDateTime m_lastTick;
};
