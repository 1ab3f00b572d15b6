#pragma once

// The login policy page: automatic log-off of clients (sent to them in the
// settings JSON), single session per user, and blacklisting after repeated
// wrong passwords. The values are the project's appsettings rows; they are
// read when the page is made and written at every change. The process-wide
// records (ClientSettingsData, LoginPolicy) follow the controls at once; the
// engine also reads the rows at every version check, window or not.

#include "core/settings/loginpolicy.h"

#include <QPointer>
#include <QWidget>

class ProjectDatabase;
class QCheckBox;
class QSpinBox;

class ClientSettings : public QWidget {
    Q_OBJECT
public:
    explicit ClientSettings(ProjectDatabase *database, QWidget *parent = nullptr);

    QCheckBox *autoLogoffBox() const { return m_autoLogoff; }
    QSpinBox *timeoutBox() const { return m_timeout; }
    QCheckBox *multipleConnectBox() const { return m_dontAllowMultiple; }
    QCheckBox *blacklistAfterFailBox() const { return m_blacklistAfterFail; }
    // True once the stored values arrived from the database.
    bool isLoaded() const { return m_loaded; }

signals:
    void loaded();

private:
    void apply(const LoginPolicy::Stored &values);
    void writeSetting(const QString &code, const QString &value);

    QPointer<ProjectDatabase> m_database;
    QCheckBox *m_autoLogoff;
    QSpinBox *m_timeout;
    QCheckBox *m_dontAllowMultiple;
    QCheckBox *m_blacklistAfterFail;
    bool m_loaded = false;
};
