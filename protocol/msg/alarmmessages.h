#pragma once

// Active and registered alarms, and their acknowledgement.

#include "protocol/msg/cataloguemessage.h"

#include "core/records/logrecords.h"
#include "core/records/records.h"

#include <QList>
#include <QString>

namespace qorv {
namespace qRti {
namespace user {

class ActiveAlarmsRequestMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(ActiveAlarmsRequestMessage, 19)
};

// Active alarms pushed to a client. Per alarm: aalmId, alarmId, dataVal,
// actType (the current state), the three event times, user_name and
// ackmessage; logtime and mailsent stay on the server.
class ActiveAlarmsMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(ActiveAlarmsMessage, 20)
public:
    QList<AlarmLog> getAlarmData() const { return mAlarmData; }
    void setAlarmData(const QList<AlarmLog> &alarms) { mAlarmData = alarms; }
    // The records are copied.
    void setAlarmData(const QList<AlarmLog *> &alarms);
    quint16 getAlarmLevel() const { return mAlarmLevel; }
    void setAlarmLevel(quint16 level) { mAlarmLevel = level; }

    QString toString() const override;

private:
    void readParameters() override;
    void writeParameters() override;

    QList<AlarmLog> mAlarmData;
    quint16 mAlarmLevel = 0;
};

class RegisteredAlarmsRequestMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(RegisteredAlarmsRequestMessage, 25)
};

// The alarm definitions. Limit tags, read rights, subscribers and state are
// not sent.
class RegisteredAlarmsMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(RegisteredAlarmsMessage, 26)
public:
    QList<pAlarmItem_t> getAlarmData() const { return mAlarmData; }
    void setAlarmData(const QList<pAlarmItem_t> &alarms) { mAlarmData = alarms; }
    // The records are copied.
    void setAlarmData(const QList<pAlarmItem_t *> &alarms);
    quint16 getAlarmLevel() const { return mAlarmLevel; }
    void setAlarmLevel(quint16 level) { mAlarmLevel = level; }

    QString toString() const override;

private:
    void readParameters() override;
    void writeParameters() override;

    QList<pAlarmItem_t> mAlarmData;
    quint16 mAlarmLevel = 0;
};

class AcknowledgeAlarmMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(AcknowledgeAlarmMessage, 27)
public:
    qint32 getAlarmID() const { return mAlarmID; }
    void setAlarmID(qint32 alarmID) { mAlarmID = alarmID; }
    QString getAckMessage() const { return mAckMessage; }
    void setAckMessage(const QString &ackMessage) { mAckMessage = ackMessage; }

    QString toString() const override;

private:
    void readParameters() override;
    void writeParameters() override;

    qint32 mAlarmID = 0;
    QString mAckMessage;
};

} // namespace user
} // namespace qRti
} // namespace qorv
