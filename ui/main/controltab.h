#pragma once

// Tab 0: Start/Stop/Restart, the console, the "Debug Verbose" switch with its
// debug pane, the active connection count and the driver start progress.

#include <QWidget>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class ControlTab : public QWidget {
    Q_OBJECT
public:
    explicit ControlTab(QWidget *parent = nullptr);

    bool isVerbose() const;
    void setVerbose(bool on);
    void appendConsoleLine(const QString &line);
    void appendDebugText(const QString &text); // shown only while verbose
    QString consoleText() const;
    void setButtonsEnabled(bool start, bool stopRestart);
    void setActiveConnections(int count);
    QProgressBar *progressBar() const { return m_progress; }

    QPushButton *startButton() const { return m_start; }
    QPushButton *stopButton() const { return m_stop; }
    QPushButton *restartButton() const { return m_restart; }
    QPlainTextEdit *debugPane() const { return m_debugPane; }

signals:
    void startClicked();
    void stopClicked();
    void restartClicked();
    void verboseChanged(bool on);

private:
    QCheckBox *m_verbose;
    QPushButton *m_start;
    QPushButton *m_stop;
    QPushButton *m_restart;
    QPlainTextEdit *m_console;
    QPlainTextEdit *m_debugPane;
    QWidget *m_debugBox;
    QLabel *m_connections;
    QProgressBar *m_progress;
};
