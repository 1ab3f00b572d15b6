#pragma once

// Process-wide Qt message handler: every message to standard error, one
// whole line each, prefixed with its logging category; critical and fatal
// with their prefixes. libpng chatter is dropped. The developer trace (debug
// and information of the zd.* categories) is off unless QT_LOGGING_RULES or
// QT_LOGGING_CONF switch it on; warnings stay on.

#include <QString>
#include <QtGlobal>

#include <functional>

namespace MessageHandler {

// The filter rules install() sets.
extern const char *const DefaultRules;
void install();

// Extra receiver of debug, information and warning text (the window's debug pane). Called
// from whichever thread logged; the sink must hand the text over itself.
using Sink = std::function<void(QtMsgType, const QString &)>;
void setSink(Sink sink);

} // namespace MessageHandler
