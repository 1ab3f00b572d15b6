#pragma once

// Telling systemd how the service is doing (sd_notify): ready, a status
// text, alive, stopping. Outside systemd (no NOTIFY_SOCKET) every call does
// nothing.

#include <QString>

namespace ServiceNotifier {

bool isSupervised();
void ready(const QString &status);
void status(const QString &status);
void alive();
void stopping();
// The watchdog interval systemd expects pings within, in milliseconds; 0
// when the unit has no watchdog.
qint64 watchdogIntervalMs();

} // namespace ServiceNotifier
