/*
 * Converts record fields to and from their text forms, decides whether a sample passes a tag's log
 * filter, and registers the records for queued signals. parseSubscribers reads back what
 * subscribersText writes. applyLogFilterOptions reads back the three filter fields that
 * logFilterOptionsText writes, with NaN standing for an unset reference on both sides.
 */
#include "core/records/records.h"
#include "core/records/logrecords.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace Records {

QList<int> parseSubscribers(const QString &text)
{
    QString body = text;
    // Every brace in the text is removed, not only the outer pair, so "{1,{2}}" also gives [1, 2].
    body.remove(QLatin1Char('{'));
    body.remove(QLatin1Char('}'));
    QList<int> ids;
    // SkipEmptyParts drops the gaps in ",,", so an empty text or "{}" gives an empty list; items
    // are trimmed before parsing, and "x" or "2.5" are skipped.
    const QStringList items = body.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &item : items) {
        bool ok = false;
        const int id = item.trimmed().toInt(&ok);
        if (ok)
            ids.append(id);
    }
    return ids;
}

QString subscribersText(const QList<int> &ids)
{
    QStringList parts;
    parts.reserve(ids.size());
    for (int id : ids)
        parts.append(QString::number(id));
    // An empty list gives "{}", which parses back to an empty list.
    return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

void applyLogFilterOptions(pEtiketDef_t &tag, const QString &json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    // Invalid JSON or a JSON array leaves all three filter fields as they were.
    if (!doc.isObject())
        return;
    const QJsonObject o = doc.object();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A missing "filtertype" becomes NoFilter, and a missing or non-numeric reference becomes NaN,
    // so stored nulls read back as unset.
    tag.filtertype = o.value(QLatin1String("filtertype")).toInt(NoFilter);
    const QJsonValue r1 = o.value(QLatin1String("refval1"));
    const QJsonValue r2 = o.value(QLatin1String("refval2"));
    tag.refval1 = r1.isDouble() ? r1.toDouble() : nan;
    tag.refval2 = r2.isDouble() ? r2.toDouble() : nan;
}

QString logFilterOptionsText(const pEtiketDef_t &tag)
{
    QJsonObject o;
    o.insert(QLatin1String("filtertype"), tag.filtertype);
    // JSON has no NaN: an unset reference is written as null.
    o.insert(QLatin1String("refval1"), std::isnan(tag.refval1) ? QJsonValue() : QJsonValue(tag.refval1));
    o.insert(QLatin1String("refval2"), std::isnan(tag.refval2) ? QJsonValue() : QJsonValue(tag.refval2));
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

bool logFilterPasses(int filterType, double oldValue, double newValue, double ref1, double ref2)
{
    switch (filterType) {
    case NoFilter:
        return true;
    case FallLimited:
        // Passes only a fall of at most ref1: with old 10 and ref1 2.5, a new value of 8 passes,
        // while 7, 10 or 11 fail. A NaN ref1 makes the comparison false, so only a NaN old value
        // passes.
        return std::isnan(oldValue) || (newValue < oldValue && oldValue - newValue <= ref1);
    case RiseLimited:
        return std::isnan(oldValue) || (newValue > oldValue && newValue - oldValue <= ref1);
    case InsideRange:
        // Both ends are inclusive: with ref1 0 and ref2 100, both 0 and 100 pass. A NaN value or
        // reference fails here and in OutsideRange, since every comparison with NaN is false.
        return ref1 <= newValue && newValue <= ref2;
    case OutsideRange:
        return newValue < ref1 || newValue > ref2;
    default:
        // An unknown filter code rejects every sample.
        return false;
    }
}

void registerMetaTypes()
{
    qRegisterMetaType<pKanalDef_t>("pKanalDef_t");
    qRegisterMetaType<pEtiketDef_t>("pEtiketDef_t");
    qRegisterMetaType<pEtiketItem_t>("pEtiketItem_t");
    qRegisterMetaType<pAlarmItem_t>("pAlarmItem_t");
    qRegisterMetaType<UserData_t>("UserData_t");
    qRegisterMetaType<DebugType>("DebugType");
    qRegisterMetaType<LogType>("LogType");
    qRegisterMetaType<TagLog>("TagLog");
    qRegisterMetaType<AlarmLog>("AlarmLog");
    qRegisterMetaType<EventLog>("EventLog");
    qRegisterMetaType<SessionLog>("SessionLog");
    qRegisterMetaType<TagBufferLog>("TagBufferLog");
    qRegisterMetaType<QList<AlarmLog>>("QList<AlarmLog>");
    qRegisterMetaType<AlarmRecord>("AlarmRecord");
    qRegisterMetaType<QVector<AlarmRecord>>("QVector<AlarmRecord>");
}

} // namespace Records
