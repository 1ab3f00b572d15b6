#pragma once

#include <QtGlobal>

struct pEtiketDef_t;

namespace LoggingRules {

// Whether a sample of the tag is logged by its logging method and log
// filter. value is the tag's value after its formula, counter the record's
// delivery counter, nowMs the wall clock. A tag whose loggingfreq is not
// positive is switched to AbsoluteDeadband here, and stays so.
bool shouldLog(pEtiketDef_t &tag, double value, int counter, qint64 nowMs);

} // namespace LoggingRules
