/*
 * Sends systemd service notifications through sd_notify: readiness with a status, status updates,
 * watchdog pings and stopping.
 */
#include "platform/host/servicenotifier.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>

namespace ServiceNotifier {

namespace {

void notify(const QByteArray &state)
{
    sd_notify(0, state.constData());
}

QByteArray statusLine(const QString &status)
{
    QString oneLine = status;
    // A status must stay on one line, since each line of a notification is a separate assignment.
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return "STATUS=" + oneLine.toUtf8();
}

} // namespace

bool isSupervised()
{
    return std::getenv("NOTIFY_SOCKET") != nullptr;
}

void ready(const QString &status)
{
    notify("READY=1\n" + statusLine(status));
}

void status(const QString &status)
{
    notify(statusLine(status));
}

void alive()
{
    notify(QByteArrayLiteral("WATCHDOG=1"));
}

void stopping()
{
    notify(QByteArrayLiteral("STOPPING=1\nSTATUS=Shutting down"));
}

qint64 watchdogIntervalMs()
{
    uint64_t usec = 0;
    // 0 when no watchdog is set for this process; otherwise its interval, so 30000000 µs gives
    // 30000 ms.
    return sd_watchdog_enabled(0, &usec) > 0 ? qint64(usec / 1000) : 0;
}

} // namespace ServiceNotifier
