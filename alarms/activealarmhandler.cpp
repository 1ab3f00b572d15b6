/*
 * Runs the mail and push passes over the project's users on a single-shot timer. processJobs marks
 * a request as outstanding and emits activeAlarmsRequested. onActiveAlarms accepts only the answer
 * to that request, runs runPass and re-arms the timer for the next interval. runPass gathers each
 * user's due activations into one MailJob and, every PushEveryPasses passes, pushes the user's
 * subscribed alarms. onMailFinished counts replies down per activation across all jobs, then
 * either marks the activation mailed or gives it up.
 */
#include "alarms/activealarmhandler.h"

#include "alarms/alarmmail.h"
#include "alarms/alarmproject.h"
#include "alarms/alarmslog_p.h"

#include <QDateTime>
#include <QTimer>

ActiveAlarmHandler::ActiveAlarmHandler(QObject *parent)
    : QObject(parent)
    , m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    AlarmTypes::registerMetaTypes();
}

ActiveAlarmHandler::~ActiveAlarmHandler() = default;

void ActiveAlarmHandler::setClock(const std::function<qint64()> &clock)
{
    m_clock = clock;
}

void ActiveAlarmHandler::setPassInterval(int ms)
{
    // Clamped to at least 1 ms so that a zero or negative setting still gives a waiting timer and
    // a positive watchdog of five intervals in processJobs.
    m_intervalMs = qMax(1, ms);
}

void ActiveAlarmHandler::startService()
{
    startService(true);
}

void ActiveAlarmHandler::startService(bool state)
{
    qCDebug(lcAlarms) << "[[[ START ActiveAlarmHandler " << state;
    // A second start reuses the existing timer, and a second stop finds no timer and does nothing
    // here.
    if (state && !m_timer) {
        m_timer = new QTimer(this);
        m_timer->setSingleShot(true);
        connect(m_timer, &QTimer::timeout, this, &ActiveAlarmHandler::processJobs);
    } else if (!state && m_timer) {
        // A pass under way finishes; no new one is armed.
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    const bool wasRunning = m_running;
    m_running = state;
    // A pass runs at once only on the change from stopped to running; a repeated
    // startService(true) leaves the armed timer as it is.
    if (state && !wasRunning)
        processJobs();
}

void ActiveAlarmHandler::armTimer(int ms)
{
    // After a stop, m_timer is null and m_running is false, so nothing is armed; an answer still
    // outstanding runs one last pass but schedules no further one.
    if (m_running && m_timer)
        m_timer->start(ms);
}

void ActiveAlarmHandler::processJobs()
{
    m_waitingForAlarms = true;
    // Should the evaluator not answer, the next pass asks again.
    armTimer(m_intervalMs * 5);
    emit activeAlarmsRequested();
}

void ActiveAlarmHandler::onActiveAlarms(const QVector<ActiveAlarm> &alarms)
{
    // The evaluator publishes to whoever asked; only our own request runs a pass.
    if (!m_waitingForAlarms)
        return;
    // Cleared before the pass, so a second answer to the same request is ignored.
    m_waitingForAlarms = false;
    runPass(alarms);
    armTimer(m_intervalMs);
}

void ActiveAlarmHandler::setUsers(const QList<UserData_t> &users)
{
    m_users = users;
}

void ActiveAlarmHandler::setProject(const AlarmProject &project)
{
    // This rebuilds the subscriptions from scratch by inverting each alarm's subscriber list into
    // user id to alarm ids, so an unsubscribed user stops getting the alarm from the next pass.
    m_subscriptions.clear();
    for (const pAlarmItem_t &a : project.alarms()) {
        for (int userId : a.subscribers)
            m_subscriptions[userId].insert(a.alarm_id);
    }
}

void ActiveAlarmHandler::setMailSettings(const SmtpSettings &settings)
{
    m_settings = settings;
}

void ActiveAlarmHandler::runPass(const QVector<ActiveAlarm> &alarms)
{
    const qint64 now = m_clock();
    // The delay is widened to 64 bits before the multiplication so that large values of seconds
    // cannot overflow int.
    const qint64 delayMs = qint64(m_settings.mailDelaySeconds) * 1000;
    const bool mailOn = m_settings.isEnabled();
    // m_passCount starts at 0 and is never reset, so passes 0, 5, 10 and so on push; a restart
    // does not force a push.
    const bool push = m_passCount % PushEveryPasses == 0;

    // What is due is decided once per pass, so that every subscribed user
    // gets it in this pass; an activation is mailed once.
    QSet<ActiveAlarm::Key> present;
    QSet<ActiveAlarm::Key> due;
    for (const ActiveAlarm &a : alarms) {
        const ActiveAlarm::Key key = a.key();
        present.insert(key);
        // Skipped when mail is off, when the evaluator's record is already marked, or when this
        // handler has the activation in flight, mailed or given up.
        if (!mailOn || a.log.mailsent || m_mailing.contains(key) || m_mailed.contains(key)
            || m_givenUp.contains(key))
            continue;
        // The delay must be strictly exceeded: an activation at 10000 with a 60 s delay becomes
        // due at a pass whose clock reads 70001 or more.
        if (a.activatedAt + delayMs < now)
            due.insert(key);
    }
    // Activations that ended are forgotten.
    for (auto it = m_mailed.begin(); it != m_mailed.end();)
        it = present.contains(*it) ? std::next(it) : m_mailed.erase(it);
    for (auto it = m_givenUp.begin(); it != m_givenUp.end();)
        it = present.contains(*it) ? std::next(it) : m_givenUp.erase(it);

    static const QSet<int> none;
    for (const UserData_t &user : qAsConst(m_users)) {
        const auto subs = m_subscriptions.constFind(user.user_id);
        // A user with no subscriptions gets the shared empty set and still receives an empty list
        // on push passes.
        const QSet<int> &subscribed = subs == m_subscriptions.constEnd() ? none : *subs;
        const bool receives
            = !due.isEmpty() && user.mailnotifications && AlarmMail::canReceive(user);
        QList<AlarmLog> list;
        MailJob job;
        for (const ActiveAlarm &a : alarms) {
            if (!subscribed.contains(a.log.alarmId))
                continue;
            if (push)
                list.append(a.log);
            if (receives && due.contains(a.key()))
                job.alarms.append(a);
        }
        if (!job.alarms.isEmpty()) {
            job.id = m_nextJobId++;
            job.user = user;
            QVector<ActiveAlarm::Key> keys;
            for (const ActiveAlarm &a : qAsConst(job.alarms)) {
                keys.append(a.key());
                // Each job adds one to the count of each of its activations, so an activation
                // mailed to three users waits for three replies.
                ++m_mailing[a.key()].outstanding;
            }
            m_jobs.insert(job.id, keys);
            emit mailJob(job);
        }
        if (push)
            emit sendActiveAlarms(list, user);
    }
    ++m_passCount;
}

void ActiveAlarmHandler::onMailFinished(quint64 jobId, bool accepted)
{
    // take() removes the job, so an unknown or repeated job id yields no keys and changes nothing.
    const QVector<ActiveAlarm::Key> keys = m_jobs.take(jobId);
    for (const ActiveAlarm::Key &key : keys) {
        const auto it = m_mailing.find(key);
        if (it == m_mailing.end())
            continue;
        // Once set, failed stays set, so one rejected recipient makes the whole activation given
        // up even if the others accepted.
        if (!accepted)
            it->failed = true;
        if (--it->outstanding > 0)
            continue;
        // Marked only when every recipient's server took it; one that was
        // given up leaves the mark off, so a restart tries again.
        if (it->failed) {
            m_givenUp.insert(key);
        } else {
            m_mailed.insert(key);
            // The key's two parts go out as alarm id and activation time, the pair the evaluator's
            // markMailed checks.
            emit markMailed(key.first, key.second);
        }
        m_mailing.erase(it);
    }
}
