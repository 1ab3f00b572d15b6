#pragma once

// What one started driver program is doing: whether it runs, and what it
// has written. Its output is always read, kept in a bounded buffer for the
// driver monitor and appended to a size-bounded log file, so that a server
// without a screen keeps it too.
//
// Main thread; owned by the driver's process object and gone with it.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

class DriverActivity : public QObject {
    Q_OBJECT
public:
    enum State {
        Stopped, // not running: never started, failed to start, or stopped by the server
        Running,
        Restarting, // exited by itself; started again after a pause
    };
    Q_ENUM(State)

    static constexpr qint64 DefaultBufferLimit = 256 * 1024;
    static constexpr qint64 DefaultFileLimit = 1024 * 1024;

    // No log file when logFile is empty.
    explicit DriverActivity(const QString &logFile, QObject *parent = nullptr);

    void setLimits(qint64 bufferBytes, qint64 fileBytes);
    QString logFilePath() const { return m_file.fileName(); }

    State state() const { return m_state; }
    void setState(State state);

    // Keeps the bytes in the buffer and writes them to the log file; past
    // its limit the file becomes "<name>.1" (replacing the older one) and a
    // new file is begun.
    void append(const QByteArray &bytes);
    // Output position: the number of bytes appended so far.
    qint64 end() const { return m_start + m_buffer.size(); }
    // What was appended from position `from` on, as far as the buffer still
    // holds it; *dropped tells how many bytes after `from` it no longer holds.
    QByteArray readSince(qint64 from, qint64 *dropped = nullptr) const;

    // Restarts after exits in a row back off: 1 s, 2 s, 4 s ... up to a
    // minute; a run of a minute or more starts again at 1 s.
    int nextRestartDelayMs();
    void markStarted();
    QTimer &restartTimer() { return m_restart; }

signals:
    void stateChanged(DriverActivity::State state);

private:
    void rotate();

    State m_state = Stopped;
    QByteArray m_buffer;
    qint64 m_start = 0; // output position of m_buffer[0]
    qint64 m_bufferLimit = DefaultBufferLimit;
    qint64 m_fileLimit = DefaultFileLimit;
    QFile m_file;
    bool m_fileFailed = false;
    QTimer m_restart;
    QElapsedTimer m_upTime;
    int m_quickExits = 0;
};
