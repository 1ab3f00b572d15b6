#pragma once

// The "Redundancy Settings" page: primary or backup mode, and for a backup
// the primary's address, the Timeout and the heartbeat period. Every change
// is written into the process-wide settings and saved at once; a running
// server follows it at its next start.

#include <QWidget>

#include <functional>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QSpinBox;
struct ServerSettings;

class RedundancySettings : public QWidget {
    Q_OBJECT
public:
    // Saves the process-wide settings to the project's file; false when it
    // cannot (the engine then says why on the console).
    using Save = std::function<bool()>;

    explicit RedundancySettings(Save save, QWidget *parent = nullptr);

    QComboBox *modeBox() const { return m_mode; }
    QGroupBox *backupGroup() const { return m_backup; }
    QLineEdit *primaryIpEdit() const { return m_primaryIp; }
    // The port the link uses: the client port of the Connection settings.
    QSpinBox *portBox() const { return m_port; }
    QSpinBox *timeoutBox() const { return m_timeout; }
    QSpinBox *heartbeatBox() const { return m_heartbeat; }
    QLabel *noteLabel() const { return m_note; }

public slots:
    // Shows the current settings.
    void reload();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void change(const std::function<void(ServerSettings &)> &edit);
    void updateNote();

    Save m_save;
    QComboBox *m_mode;
    QGroupBox *m_backup;
    QLineEdit *m_primaryIp;
    QSpinBox *m_port;
    QSpinBox *m_timeout;
    QSpinBox *m_heartbeat;
    QLabel *m_note;
    bool m_loading = false; // the controls are being filled, not edited
};
