#pragma once

// Process-wide Qt message handler: debug and warning messages to standard
// error, one line each; critical and fatal with their prefixes; information
// to standard output. libpng chatter is dropped.

#include <QString>
#include <QtGlobal>

#include <functional>

namespace MessageHandler {

void install();

// Extra receiver of debug and warning text (the window's debug pane). Called
// from whichever thread logged; the sink must hand the text over itself.
using Sink = std::function<void(QtMsgType, const QString &)>;
void setSink(Sink sink);

} // namespace MessageHandler
