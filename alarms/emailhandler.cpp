/*
 * Runs the mail queue. enqueue() or onSendMail() add jobs, and processNextSendEmail() takes the
 * first entry whose notBefore has passed; start() then hands it to a fresh Smtp object, whose
 * finished signal leads to onSmtpFinished(). That slot drops the Smtp object and either reports
 * the outcome with mailFinished() or puts the entry back with a later notBefore; then it looks for
 * the next entry. m_current marks the single dialogue in progress, and m_retryTimer wakes the
 * queue when only waiting entries remain.
 */
#include "alarms/emailhandler.h"

#include "alarms/alarmmail.h"
#include "alarms/alarmslog_p.h"
#include "alarms/smtp.h"

#include <QDateTime>
#include <QTimer>

#include <limits>

namespace {

qint64 now()
{
    // Wall-clock milliseconds, the scale of every notBefore.
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

EmailHandler::EmailHandler(QObject *parent)
    : QObject(parent)
    , m_retryTimer(new QTimer(this))
{
    // Lets jobs and settings arrive through queued calls even when nothing registered the types
    // earlier.
    AlarmTypes::registerMetaTypes();
    // Single-shot: processNextSendEmail() sets it anew for the nearest retry each time it finds
    // nothing due.
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &EmailHandler::processNextSendEmail);
}

EmailHandler::~EmailHandler()
{
    // A dialogue still running is cut off from this object before the Smtp child is torn down with
    // its parent, so nothing it emits reaches onSmtpFinished().
    if (m_current)
        disconnect(m_current, nullptr, this, nullptr);
}

void EmailHandler::setSettings(const SmtpSettings &settings)
{
    // The off notice is printed for the first settings, or when mail goes from on to off; further
    // disabled settings stay silent.
    const bool wasEnabled = m_settingsKnown && m_settings.isEnabled();
    const bool first = !m_settingsKnown;
    m_settings = settings;
    m_settingsKnown = true;
    if (!settings.isEnabled() && (first || wasEnabled)) {
        m_console.print(tr("Alarm e-mail is off: the SMTP host or user is not set "
                           "(SMTP/SMTP_host, SMTP/SMTP_user)"),
            DebugInfo);
    }
}

void EmailHandler::setProject(const AlarmProject &project)
{
    m_project = project;
}

void EmailHandler::onSendMail(const QList<AlarmLog> &alogs, const UserData_t &user)
{
    // Each job built here keeps id 0, so its mailFinished cannot be told apart from other jobs of
    // this path.
    MailJob job;
    job.user = user;
    for (const AlarmLog &log : alogs) {
        ActiveAlarm a;
        a.log = log;
        // Each log gets its activation start the same way as an alarm read back from aalm_table.
        a.activatedAt = ActiveAlarm::activationTime(log);
        job.alarms.append(a);
    }
    enqueue(job);
}

void EmailHandler::enqueue(const MailJob &job)
{
    if (!m_settings.isEnabled() || !AlarmMail::canReceive(job.user) || job.alarms.isEmpty()) {
        // Nothing can be sent: the job ends at once, not mailed.
        emit mailFinished(job.id, false);
        return;
    }
    // A new entry has notBefore 0, so it is due at once, behind the entries already queued.
    Entry e;
    e.job = job;
    m_queue.push_back(e);
    processNextSendEmail();
}

void EmailHandler::processNextSendEmail()
{
    // Only one dialogue at a time; the next one starts from onSmtpFinished().
    if (m_current || m_queue.empty())
        return;
    // The first message whose pause is over; one waiting for a retry does
    // not hold back those behind it.
    const qint64 t = now();
    qint64 earliest = std::numeric_limits<qint64>::max();
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (it->notBefore <= t) {
            Entry e = *it;
            // erase invalidates the iterator, hence the copy before it and the return right after.
            m_queue.erase(it);
            start(e);
            return;
        }
        earliest = qMin(earliest, it->notBefore);
    }
    // Sleeps until the nearest retry, held between 1 ms and one day: an entry due in 45 s sets
    // 45000 ms.
    m_retryTimer->start(int(qBound<qint64>(1, earliest - t, 24 * 3600 * 1000)));
}

void EmailHandler::start(Entry entry)
{
    // attempts counts this try; m_currentEntry keeps the entry so onSmtpFinished() can put it
    // back.
    ++entry.attempts;
    m_currentEntry = entry;
    // The settings are read at each try, so a retry uses those current at that moment.
    auto *smtp = new Smtp(m_settings.user, m_settings.password, m_settings.host, m_settings.port,
        m_policy.timeoutMs, this);
    smtp->setSecurity(m_settings.security);
    m_current = smtp;
    connect(smtp, &Smtp::infoMessage, this, &EmailHandler::onSmtpInfo);
    connect(smtp, &Smtp::finished, this, &EmailHandler::onSmtpFinished);
    if (!m_settings.caFile.isEmpty()) {
        QString error;
        if (!smtp->setCaFile(m_settings.caFile, &error)) {
            // Without its CAs the server cannot be trusted: no fallback.
            QMetaObject::invokeMethod(
                this, [this, error] { onSmtpFinished(false, error); }, Qt::QueuedConnection);
            return;
        }
    }
    const QString body
        = AlarmMail::htmlBody(entry.job.alarms, m_project, QDateTime::currentDateTime());
    // The SMTP user is also the sender address.
    smtp->sendMail(m_settings.user, entry.job.user.email, AlarmMail::subject(), body);
}

void EmailHandler::onSmtpFinished(bool accepted, const QString &error)
{
    if (m_current) {
        disconnect(m_current, nullptr, this, nullptr);
        // deleteLater and not delete, since this slot runs from the Smtp object's own signal.
        m_current->deleteLater();
    }
    m_current = nullptr;
    Entry entry = m_currentEntry;
    const QString to = entry.job.user.email;
    if (accepted) {
        qCDebug(lcMail) << "Message sent to" << to;
        emit mailFinished(entry.job.id, true);
    } else if (entry.attempts < m_policy.attempts) {
        // The pause doubles with each failed try. With 30000 ms, failures of tries 1, 2 and 3 wait
        // 30, 60 and 120 s, and with 4 attempts the fourth failure gives up. The shift is capped
        // at 16.
        const int pause = m_policy.firstPauseMs << qMin(entry.attempts - 1, 16);
        m_console.print(tr("Alarm e-mail to %1 failed (try %2 of %3), again in %4 s: %5")
                            .arg(to)
                            .arg(entry.attempts)
                            .arg(m_policy.attempts)
                            .arg(pause / 1000.0)
                            .arg(error),
            DebugError);
        entry.notBefore = now() + pause;
        // Back of the queue; due entries behind it are sent meanwhile.
        m_queue.push_back(entry);
    } else {
        m_console.print(tr("Alarm e-mail to %1 given up after %2 tries: %3")
                            .arg(to)
                            .arg(entry.attempts)
                            .arg(error),
            DebugError);
        emit mailFinished(entry.job.id, false);
    }
    // Starts the next due entry, or arms the timer for one that waits.
    processNextSendEmail();
}
