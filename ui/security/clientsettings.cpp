/*
 * The login policy page, bound to the project's appsettings rows. Construction disables the page
 * and asks the database thread for the stored values through LoginPolicy::read. apply() then
 * pushes those values into ClientSettingsData and LoginPolicy, shows them with signals blocked,
 * enables the page and emits loaded(). From then on, each control change updates the process-wide
 * record at once and posts the new value, as text, to the database through writeSetting().
 */
#include "ui/security/clientsettings.h"

#include "core/settings/loginpolicy.h"
#include "core/thread/threadcall.h"
#include "db/projectdatabase.h"
#include "protocol/user/clientsettingsdata.h"
#include "ui/security/securitylogging.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QSpinBox>
#include <QVBoxLayout>

using qorv::qRti::user::ClientSettingsData;

namespace {
// Booleans are stored as the literal text true or false.
QString boolText(bool on)
{
    return on ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

ClientSettings::ClientSettings(ProjectDatabase *database, QWidget *parent)
    : QWidget(parent)
    , m_database(database)
    , m_autoLogoff(new QCheckBox(tr("Enable Client Auto Loggoff"), this))
    , m_timeout(new QSpinBox(this))
    , m_dontAllowMultiple(new QCheckBox(tr("Don't allow multiple connection for same user"), this))
    , m_blacklistAfterFail(
          new QCheckBox(tr("Enable user blacklist after 3 failed login attempts"), this))
{
    m_autoLogoff->setObjectName(QStringLiteral("checkBox_autoLogoff"));
    m_timeout->setObjectName(QStringLiteral("spinBox_autoLogoffTimeout"));
    m_dontAllowMultiple->setObjectName(QStringLiteral("checkBox_dontAllowMultipleConnect"));
    m_blacklistAfterFail->setObjectName(QStringLiteral("checkBox_enableBlacklistUserAfterFail"));
    m_timeout->setRange(0, 9999999);
    // This 10 is what shows while the page waits, or for good when there is no database.
    m_timeout->setValue(10);

    auto *form = new QFormLayout;
    form->addRow(m_autoLogoff);
    form->addRow(tr("Auto Loggoff Timeout (Minutes)"), m_timeout);
    form->addRow(m_dontAllowMultiple);
    form->addRow(m_blacklistAfterFail);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addStretch();

    connect(m_autoLogoff, &QCheckBox::toggled, this, [this](bool on) {
        ClientSettingsData::instance().enableAutoLogOff = on;
        writeSetting(LoginPolicy::AutoLogoffKey, boolText(on));
    });
    connect(m_timeout, qOverload<int>(&QSpinBox::valueChanged), this, [this](int minutes) {
        ClientSettingsData::instance().autoLogOffTout = minutes;
        writeSetting(LoginPolicy::AutoLogoffMinutesKey, QString::number(minutes));
    });
    connect(m_dontAllowMultiple, &QCheckBox::toggled, this, [this](bool on) {
        LoginPolicy::setDontAllowMultipleConnect(on);
        writeSetting(LoginPolicy::MultipleConnectKey, boolText(on));
    });
    connect(m_blacklistAfterFail, &QCheckBox::toggled, this, [this](bool on) {
        LoginPolicy::setEnableBlacklistUserAfterFail(on);
        writeSetting(LoginPolicy::BlacklistAfterFailKey, boolText(on));
    });

    // The controls wait for the stored values: a change made before they
    // arrive would be overwritten by them.
    setEnabled(false);
    // Without a database the page stays disabled with its initial values and never emits loaded().
    if (!database)
        return;
    // Guards the reader, which runs later in the database's thread; if the database is gone by
    // then, it yields default Stored values.
    QPointer<ProjectDatabase> db(database);
    ThreadCall::then(
        database,
        [db] {
            const LoginPolicy::Stored stored = db
                ? LoginPolicy::read([&db](const QString &code, const QString &def) {
                      return db->getSetting(code, def);
                  })
                : LoginPolicy::Stored();
            // Logged in the database's thread, before the values reach the page.
            if (!stored.autoLogoffMinutesValid)
                qCWarning(lcSecurityViews)
                    << "Stored auto log-off time-out is not a number; using 10";
            return stored;
        },
        this, [this](const LoginPolicy::Stored &values) { apply(values); });
}

void ClientSettings::apply(const LoginPolicy::Stored &v)
{
    // The process-wide records are set directly, because the control signals that would otherwise
    // update them are blocked below.
    ClientSettingsData &client = ClientSettingsData::instance();
    client.enableAutoLogOff = v.autoLogoff;
    client.autoLogOffTout = v.autoLogoffMinutes;
    LoginPolicy::setDontAllowMultipleConnect(v.dontAllowMultipleConnect);
    LoginPolicy::setEnableBlacklistUserAfterFail(v.enableBlacklistUserAfterFail);

    // Showing the stored values writes nothing back.
    const QList<QWidget *> controls
        = {m_autoLogoff, m_timeout, m_dontAllowMultiple, m_blacklistAfterFail};
    // Blocking signals keeps the toggled and valueChanged handlers from writing the same values
    // straight back to the database.
    for (QWidget *w : controls)
        w->blockSignals(true);
    m_autoLogoff->setChecked(v.autoLogoff);
    // A stored value above the box's maximum is clamped for display only, while ClientSettingsData
    // keeps the stored number. For example, a stored 12000000 shows as 9999999.
    m_timeout->setValue(qMin(v.autoLogoffMinutes, m_timeout->maximum()));
    m_dontAllowMultiple->setChecked(v.dontAllowMultipleConnect);
    m_blacklistAfterFail->setChecked(v.enableBlacklistUserAfterFail);
    for (QWidget *w : controls)
        w->blockSignals(false);
    m_loaded = true;
    // Enabling only now means no user edit can be overwritten by stored values that arrive late.
    setEnabled(true);
    emit loaded();
}

void ClientSettings::writeSetting(const QString &code, const QString &value)
{
    // Writes after the database is deleted are dropped, and the QPointer is checked again in the
    // database's thread.
    if (!m_database)
        return;
    ThreadCall::post(m_database, [db = m_database, code, value] {
        if (db)
            db->updateSetting(code, value);
    });
}
