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

// The records of a trend answer: double 0.0, then per tag its id, the
// number of records and the records (logId, tagId, value, logtime), all
// big-endian. False when the bytes do not hold that.
struct TrendSeries {
    int tagId = 0;
    QVector<QPair<qint64, double>> values; // time (ms), value (NaN: none)
};
bool decodeTrend(const QByteArray &data, QVector<TrendSeries> *series);

} // namespace ZdClient
