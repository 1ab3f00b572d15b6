#pragma once

// The mail service: queues mail jobs and sends them one at a time, each
// through a new Smtp object. A message that fails waits and is tried again
// with a growing pause, a few times, while the messages behind it go on;
// then it is given up. Every failure and the giving up reach the console.
//
// Lives in a thread of its own; jobs, settings and the project arrive as
// copies through queued calls.

#include "alarms/alarmproject.h"
#include "alarms/alarmtypes.h"
#include "core/console/console.h"

#include <QList>
#include <QObject>

#include <deque>

class Smtp;
class QTimer;

class EmailHandler : public QObject {
    Q_OBJECT
public:
    struct RetryPolicy {
        int attempts = 4; // tries of one message in all
        int firstPauseMs = 30000; // before the second try, doubling after
        int timeoutMs = 30000; // longest wait for an answer of the server
    };

    // Where console lines go; none: the developer trace.
    void setConsole(const Console &console) { m_console = console; }

    explicit EmailHandler(QObject *parent = nullptr);
    ~EmailHandler() override;

    void setRetryPolicy(const RetryPolicy &policy) { m_policy = policy; }
    int queuedCount() const { return int(m_queue.size()); }
    bool isBusy() const { return m_current != nullptr; }

public slots:
    // Mail is off without host or user: one console line says so.
    void setSettings(const SmtpSettings &settings);
    void setProject(const AlarmProject &project);
    void enqueue(const MailJob &job);
    // The plain form: no result is reported for it.
    void onSendMail(const QList<AlarmLog> &alogs, const UserData_t &user);
    void processNextSendEmail();

signals:
    void mailFinished(quint64 jobId, bool accepted);
    void onSmtpInfo(const QString &text);

private:
    Console m_console;
    struct Entry {
        MailJob job;
        int attempts = 0;
        qint64 notBefore = 0;
    };

    void start(Entry entry);
    void onSmtpFinished(bool accepted, const QString &error);

    SmtpSettings m_settings;
    bool m_settingsKnown = false;
    AlarmProject m_project;
    RetryPolicy m_policy;
    std::deque<Entry> m_queue;
    Smtp *m_current = nullptr; // a child, until its dialogue ends
    Entry m_currentEntry;
    QTimer *m_retryTimer;
};
