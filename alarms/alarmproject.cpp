/*
 * Holds a flat copy of the project's alarm definitions, tags and channels and answers lookups by
 * id. Each of the three setters replaces its whole table, and fromModel fills all three from the
 * item model. The lookups return null for an unknown id. The text getters turn a missing
 * definition, tag or channel into a placeholder text instead.
 */
#include "alarms/alarmproject.h"

#include "live/formula/formulaevaluator.h"
#include "projectfiles/modelrows.h"
#include "projectfiles/tagchannelitemmodel.h"

#include <QCoreApplication>
#include <QStandardItemModel>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("AlarmProject", text);
}

} // namespace

void AlarmProject::setAlarms(const QList<pAlarmItem_t> &alarms)
{
    m_alarms.clear();
    m_alarmIndex.clear();
    m_alarms.reserve(alarms.size());
    for (const pAlarmItem_t &a : alarms) {
        // The first definition of an id wins; m_alarmIndex maps the id to its position in
        // m_alarms, which keeps the given order.
        if (m_alarmIndex.contains(a.alarm_id))
            continue;
        m_alarmIndex.insert(a.alarm_id, m_alarms.size());
        m_alarms.append(a);
    }
}

void AlarmProject::setTags(const QList<pEtiketDef_t> &tags)
{
    m_tags.clear();
    m_tags.reserve(tags.size());
    for (const pEtiketDef_t &t : tags) {
        AlarmTagInfo info;
        info.tagId = t.tag_id;
        info.name = t.tagname;
        info.kanalId = t.kanal_id;
        // The formula is kept only when FormulaEvaluator::applies accepts it; otherwise the field
        // stays empty.
        if (FormulaEvaluator::applies(t.formula))
            info.formula = t.formula;
        // A later tag with the same id replaces the earlier one, unlike the alarm definitions;
        // channels behave the same way.
        m_tags.insert(t.tag_id, info);
    }
}

void AlarmProject::setChannels(const QList<pKanalDef_t> &channels)
{
    m_channels.clear();
    for (const pKanalDef_t &k : channels) {
        AlarmChannelInfo info;
        info.kanalId = k.kanal_id;
        info.name = k.kanal_name;
        info.station = k.station;
        m_channels.insert(k.kanal_id, info);
    }
}

AlarmProject AlarmProject::fromModel(const TagChannelItemModel &model)
{
    AlarmProject p;
    p.setAlarms(ModelRows::alarmsFromClassTree(model.getAlarmClassModel()));
    p.setTags(model.tags());
    p.setChannels(model.channels());
    return p;
}

const pAlarmItem_t *AlarmProject::alarm(int alarmId) const
{
    const auto it = m_alarmIndex.constFind(alarmId);
    // The pointer refers into m_alarms and stays usable only while this object's alarm list is
    // unchanged.
    return it == m_alarmIndex.constEnd() ? nullptr : &m_alarms.at(*it);
}

const AlarmTagInfo *AlarmProject::tag(int tagId) const
{
    const auto it = m_tags.constFind(tagId);
    return it == m_tags.constEnd() ? nullptr : &*it;
}

const AlarmChannelInfo *AlarmProject::channel(int kanalId) const
{
    const auto it = m_channels.constFind(kanalId);
    return it == m_channels.constEnd() ? nullptr : &*it;
}

const AlarmChannelInfo *AlarmProject::channelOfTag(int tagId) const
{
    const AlarmTagInfo *t = tag(tagId);
    // Null both for an unknown tag and for a tag whose channel is not in the project.
    return t ? channel(t->kanalId) : nullptr;
}

QString AlarmProject::alarmName(int alarmId) const
{
    const pAlarmItem_t *a = alarm(alarmId);
    return a ? a->alarm_name : tr("Alarm %1 (no longer defined)").arg(alarmId);
}

QString AlarmProject::alarmDescription(int alarmId) const
{
    const pAlarmItem_t *a = alarm(alarmId);
    return a ? a->alarm_desc : QString();
}

QString AlarmProject::alarmClass(int alarmId) const
{
    const pAlarmItem_t *a = alarm(alarmId);
    return a ? a->alarm_class : QStringLiteral("?");
}

QString AlarmProject::tagName(int tagId) const
{
    const AlarmTagInfo *t = tag(tagId);
    return t ? t->name : tr("unknown tag %1").arg(tagId);
}

QString AlarmProject::stationOfTag(int tagId) const
{
    const AlarmChannelInfo *k = channelOfTag(tagId);
    return k ? k->station : QStringLiteral("?");
}

QString AlarmProject::channelNameOfTag(int tagId) const
{
    const AlarmChannelInfo *k = channelOfTag(tagId);
    return k ? k->name : QStringLiteral("?");
}

bool AlarmProject::isSubscribed(int userId, int alarmId) const
{
    const pAlarmItem_t *a = alarm(alarmId);
    // An unknown alarm has no subscribers, so the answer is false.
    return a && a->subscribers.contains(userId);
}
