/*
 * Builds console line text: a fixed three-letter tag for each DebugType, then the date and time,
 * then the message.
 */
#include "core/console/consoleline.h"

namespace ConsoleLine {

QString prefix(DebugType type)
{
    switch (type) {
    case DebugOk:
        return QStringLiteral("[OK ]");
    case DebugInfo:
        return QStringLiteral("[INF]");
    case DebugError:
        return QStringLiteral("[ERR]");
    case DebugVerbose:
        return QStringLiteral("[DBG]");
    }
    // Reached only for a value outside the four enumerators, such as an int cast to DebugType;
    // such lines are tagged as info.
    return QStringLiteral("[INF]");
}

QString format(const QString &message, DebugType type, const QDateTime &when)
{
    // The pattern carries its own leading and trailing spaces, so the tag, the timestamp and the
    // message never run together.
    return prefix(type) + when.toString(QStringLiteral(" dd.MM.yyyy , hh:mm:ss ")) + message;
}

} // namespace ConsoleLine
