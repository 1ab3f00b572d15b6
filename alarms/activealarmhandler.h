#pragma once

// The alarm jobs: about once a second, while the server serves clients, a
// pass over the users of the project. For each user it collects the active
// alarms the user subscribes to, hands those that are due for mail to the
// mail service, and every fifth pass pushes the user's active alarms to the
// client service.
//
// Lives in a thread of its own. The active alarms come from the evaluator
// as a copy at the start of every pass (activeAlarmsRequested ->
// onActiveAlarms); a mail the server accepted goes back to it as markMailed.
// Users, subscriptions and settings arrive as copies.

#include "alarms/alarmtypes.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>

#include <functional>

class AlarmProject;
class QTimer;

class ActiveAlarmHandler : public QObject {
    Q_OBJECT
public:
    static constexpr int PassIntervalMs = 1000;
    static constexpr int PushEveryPasses = 5;

    explicit ActiveAlarmHandler(QObject *parent = nullptr);
    ~ActiveAlarmHandler() override;

    void setClock(const std::function<qint64()> &clock);
    void setPassInterval(int ms);
    bool isRunning() const { return m_running; }
    // Passes finished since the process started.
    int passCount() const { return m_passCount; }

public slots:
    // True starts the passes (the first one at once), false stops them.
    void startService(bool state);
    void startService();
    // Starts a pass: asks the evaluator for the active alarms.
    void processJobs();
    // The pass itself, with the evaluator's copy of the active alarms.
    void onActiveAlarms(const QVector<ActiveAlarm> &alarms);

    void setUsers(const QList<UserData_t> &users);
    // Subscriptions are read from the definitions.
    void setProject(const AlarmProject &project);
    void setMailSettings(const SmtpSettings &settings);
    // A mail job ended: accepted by the server, or given up.
    void onMailFinished(quint64 jobId, bool accepted);

signals:
    void activeAlarmsRequested();
    // One message for one user: the alarms that became due in this pass.
    void mailJob(const MailJob &job);
    void sendActiveAlarms(const QList<AlarmLog> &alogs, const UserData_t &user);
    void markMailed(int alarmId, qint64 activatedAt);

private:
    struct Mailing {
        int outstanding = 0;
        bool failed = false;
    };

    void runPass(const QVector<ActiveAlarm> &alarms);
    void armTimer(int ms);

    std::function<qint64()> m_clock;
    QTimer *m_timer = nullptr;
    int m_intervalMs = PassIntervalMs;
    bool m_running = false;
    bool m_waitingForAlarms = false;
    int m_passCount = 0;

    QList<UserData_t> m_users;
    QHash<int, QSet<int>> m_subscriptions; // user id -> alarm ids
    SmtpSettings m_settings;

    quint64 m_nextJobId = 1;
    QHash<quint64, QVector<ActiveAlarm::Key>> m_jobs;
    // Activations with mail under way, mailed (mark sent), or given up.
    QHash<ActiveAlarm::Key, Mailing> m_mailing;
    QSet<ActiveAlarm::Key> m_mailed;
    QSet<ActiveAlarm::Key> m_givenUp;
};
