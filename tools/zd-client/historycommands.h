#pragma once

// History and file commands of zd-client: trend, report, value, queries and
// download.

#include "commands.h"

namespace ZdClient {

int runTrend(CommandContext &c);
int runReport(CommandContext &c);
int runValue(CommandContext &c);
int runQueries(CommandContext &c);
int runDownload(CommandContext &c);

} // namespace ZdClient
