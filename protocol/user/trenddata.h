#pragma once

// The trend answer's bytes (file transfer response type 0), as the history
// readers write them: the double 0.0, then per tag its id, the number of
// records and the records (logId, tagId, value, logtime), all big-endian
// (QDataStream).

#include <QByteArray>
#include <QPair>
#include <QVector>

namespace qorv {
namespace qRti {
namespace user {

struct TrendSeries {
    int tagId = 0;
    QVector<QPair<qint64, double>> values; // time (ms), value (NaN: none)
};

// False when the bytes do not hold that.
bool decodeTrend(const QByteArray &data, QVector<TrendSeries> *series);

} // namespace user
} // namespace qRti
} // namespace qorv
