/*
 * Holds one driver's output and restart state. append() keeps a sliding window of recent output
 * addressed by absolute position, so a reader calls readSince() with the end() it last saw and
 * learns how much it missed. The same bytes go to a log file that rotate() keeps bounded.
 * nextRestartDelayMs() and markStarted() together time the backoff between exits.
 */
#include "drivers/manager/driveractivity.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcDriverManager)

namespace {
constexpr int FirstRestartDelayMs = 1000;
constexpr int MaxRestartDelayMs = 60000;
constexpr qint64 StableRunMs = 60000;
} // namespace

DriverActivity::DriverActivity(const QString &logFile, QObject *parent)
    : QObject(parent)
{
    m_file.setFileName(logFile);
    m_restart.setSingleShot(true);
}

void DriverActivity::setLimits(qint64 bufferBytes, qint64 fileBytes)
{
    // Both limits are at least 1024 bytes, whatever is passed.
    m_bufferLimit = qMax<qint64>(1024, bufferBytes);
    m_fileLimit = qMax<qint64>(1024, fileBytes);
}

void DriverActivity::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void DriverActivity::append(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    m_buffer += bytes;
    if (m_buffer.size() > m_bufferLimit) {
        // Drop a quarter more than needed, so that not every line moves the buffer.
        const qint64 drop = m_buffer.size() - m_bufferLimit * 3 / 4;
        m_buffer.remove(0, int(drop));
        m_start += drop;
    }

    if (m_file.fileName().isEmpty() || m_fileFailed)
        return;
    if (!m_file.isOpen()) {
        QDir().mkpath(QFileInfo(m_file.fileName()).absolutePath());
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            m_fileFailed = true; // said once, not at every line
            qCWarning(lcDriverManager).noquote()
                << "cannot write the driver log" << m_file.fileName() << m_file.errorString();
            return;
        }
    }
    m_file.write(bytes);
    m_file.flush();
    if (m_file.size() >= m_fileLimit)
        rotate();
}

void DriverActivity::rotate()
{
    // Closing the file makes the next append() open a new one under the original name.
    m_file.close();
    const QString old = m_file.fileName() + QStringLiteral(".1");
    QFile::remove(old);
    if (!QFile::rename(m_file.fileName(), old))
        QFile::remove(m_file.fileName()); // the bound holds even then
}

QByteArray DriverActivity::readSince(qint64 from, qint64 *dropped) const
{
    // Example: from 100 while the buffer starts at 332 gives at = 332 and *dropped = 232; a
    // negative from counts as 0.
    const qint64 at = qMax(from, m_start);
    if (dropped)
        *dropped = at - qMax<qint64>(0, from);
    if (at >= end())
        return QByteArray();
    return m_buffer.mid(int(at - m_start));
}

int DriverActivity::nextRestartDelayMs()
{
    // Time since the last markStarted(), read at exit: a run of a minute or more resets the count.
    if (m_upTime.isValid() && m_upTime.elapsed() >= StableRunMs)
        m_quickExits = 0;
    // Example: quick exits 0, 1 and 2 give 1, 2 and 4 s. The seventh and later give 64 s, capped
    // to 60 s, and the shift never exceeds 6.
    const int delay = qMin(MaxRestartDelayMs, FirstRestartDelayMs << qMin(m_quickExits, 6));
    ++m_quickExits;
    return delay;
}

void DriverActivity::markStarted()
{
    m_upTime.start();
}
