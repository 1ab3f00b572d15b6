/*
 * Reads a big-endian QDataStream: a leading double, then for each tag its id, a record count and
 * that many records (logId, tagId, value, logtime). Each tag's (logtime, value) pairs are appended
 * to series, which is not cleared first.
 */
#include "protocol/user/trenddata.h"

#include <QDataStream>

namespace qorv {
namespace qRti {
namespace user {

bool decodeTrend(const QByteArray &data, QVector<TrendSeries> *series)
{
    QDataStream in(data);
    in.setByteOrder(QDataStream::BigEndian);
    double head = 0;
    in >> head;
    while (in.status() == QDataStream::Ok && !in.atEnd()) {
        TrendSeries s;
        qint32 count = 0;
        in >> s.tagId >> count;
        // A record is 4+4+8+8 = 24 bytes, so a count of 1000 needs at least 24000 bytes. Any count
        // that could not fit in the whole buffer fails before the loop runs.
        if (count < 0 || qint64(count) * 24 > data.size())
            return false;
        for (qint32 i = 0; i < count; ++i) {
            qint32 logId = 0;
            qint32 tagId = 0;
            double value = 0;
            qint64 logtime = 0;
            in >> logId >> tagId >> value >> logtime;
            s.values.append({logtime, value});
        }
        series->append(s);
    }
    return in.status() == QDataStream::Ok;
}

} // namespace user
} // namespace qRti
} // namespace qorv
