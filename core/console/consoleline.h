#pragma once

// Console lines: prefix + " dd.MM.yyyy , hh:mm:ss " + message.

#include "core/records/records.h"

#include <QDateTime>

namespace ConsoleLine {

QString prefix(DebugType type); // "[OK ]", "[INF]", "[ERR]", "[DBG]"
QString format(
    const QString &message, DebugType type, const QDateTime &when = QDateTime::currentDateTime());

} // namespace ConsoleLine
