#pragma once

// What the history readers and the aggregation share: the zone of local
// periods (hours, days, weeks from Monday, months, years, daylight saving
// included) and the most rows a reader returns. Owned by whoever holds the
// readers (ProjectDatabase) and read in its thread.

#include "db/history/historycalendar.h"
#include "db/history/historytypes.h"

struct HistorySettings {
    HistoryCalendar calendar;
    int rowLimit = HistoryLimits::DefaultRowLimit;
};
