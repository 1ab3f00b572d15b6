#pragma once

// What the alarm objects need to know of a project, as one plain copy: the
// alarm definitions in the order of the definition tree, and of every tag
// and channel the few fields the evaluation, the views and the mail show.
// Built where the project models live, then handed to the alarm threads by
// value (the lists are implicitly shared, so a copy is cheap).

#include "core/records/records.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>

class TagChannelItemModel;

struct AlarmTagInfo {
    int tagId = -1;
    QString name;
    int kanalId = -1;
    // Only a formula that changes the value; empty otherwise.
    QString formula;
};

struct AlarmChannelInfo {
    int kanalId = -1;
    QString name;
    QString station;
};

class AlarmProject {
public:
    // Definitions, tags and channels of a project. A later definition with
    // an id seen before is dropped.
    void setAlarms(const QList<pAlarmItem_t> &alarms);
    void setTags(const QList<pEtiketDef_t> &tags);
    void setChannels(const QList<pKanalDef_t> &channels);

    // Everything from the project's item model: the definitions by walking
    // the definition tree (classes in model order, alarms by row), every
    // tag of the tag table and every channel. Call it in the model's thread.
    static AlarmProject fromModel(const TagChannelItemModel &model);

    const QList<pAlarmItem_t> &alarms() const { return m_alarms; }
    // Null when not there.
    const pAlarmItem_t *alarm(int alarmId) const;
    const AlarmTagInfo *tag(int tagId) const;
    const AlarmChannelInfo *channel(int kanalId) const;
    const AlarmChannelInfo *channelOfTag(int tagId) const;

    // Texts shown for an alarm, with placeholders for a definition, tag or
    // channel that is gone (an alarm restored after its removal).
    QString alarmName(int alarmId) const;
    QString alarmDescription(int alarmId) const;
    QString alarmClass(int alarmId) const;
    QString tagName(int tagId) const;
    QString stationOfTag(int tagId) const;
    QString channelNameOfTag(int tagId) const;

    // True when user userId is among the alarm's subscribers.
    bool isSubscribed(int userId, int alarmId) const;

private:
    QList<pAlarmItem_t> m_alarms;
    QHash<int, int> m_alarmIndex; // id -> position in m_alarms
    QHash<int, AlarmTagInfo> m_tags;
    QHash<int, AlarmChannelInfo> m_channels;
};

Q_DECLARE_METATYPE(AlarmProject)
