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
const QString kAutoLogoff = QStringLiteral("autologoff");
const QString kTimeout = QStringLiteral("autologofftout");
const QString kMultipleConnect = QStringLiteral("dontAllowMultipleConnect");
const QString kBlacklistAfterFail = QStringLiteral("enableBlacklistUserAfterFail");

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
        writeSetting(kAutoLogoff, boolText(on));
    });
    connect(m_timeout, qOverload<int>(&QSpinBox::valueChanged), this, [this](int minutes) {
        ClientSettingsData::instance().autoLogOffTout = minutes;
        writeSetting(kTimeout, QString::number(minutes));
    });
    connect(m_dontAllowMultiple, &QCheckBox::toggled, this, [this](bool on) {
        LoginPolicy::setDontAllowMultipleConnect(on);
        writeSetting(kMultipleConnect, boolText(on));
    });
    connect(m_blacklistAfterFail, &QCheckBox::toggled, this, [this](bool on) {
        LoginPolicy::setEnableBlacklistUserAfterFail(on);
        writeSetting(kBlacklistAfterFail, boolText(on));
    });

    // The controls wait for the stored values: a change made before they
    // arrive would be overwritten by them.
    setEnabled(false);
    if (!database)
        return;
    QPointer<ProjectDatabase> db(database);
    ThreadCall::then(
        database, [db] { return readValues(db); }, this,
        [this](const Values &values) { apply(values); });
}

ClientSettings::Values ClientSettings::readValues(ProjectDatabase *database)
{
    Values v;
    if (!database)
        return v;
    v.autoLogoff
        = database->getSetting(kAutoLogoff, QStringLiteral("false")) == QLatin1String("true");
    bool ok = false;
    const int timeout = database->getSetting(kTimeout, QStringLiteral("10")).trimmed().toInt(&ok);
    if (ok && timeout >= 0)
        v.timeout = timeout;
    else
        qCWarning(lcSecurityViews) << "Stored auto log-off time-out is not a number; using 10";
    v.dontAllowMultipleConnect
        = database->getSetting(kMultipleConnect, QStringLiteral("false")) == QLatin1String("true");
    v.enableBlacklistUserAfterFail
        = database->getSetting(kBlacklistAfterFail, QStringLiteral("false"))
        == QLatin1String("true");
    return v;
}

void ClientSettings::apply(const Values &v)
{
    ClientSettingsData &client = ClientSettingsData::instance();
    client.enableAutoLogOff = v.autoLogoff;
    client.autoLogOffTout = v.timeout;
    LoginPolicy::setDontAllowMultipleConnect(v.dontAllowMultipleConnect);
    LoginPolicy::setEnableBlacklistUserAfterFail(v.enableBlacklistUserAfterFail);

    // Showing the stored values writes nothing back.
    const QList<QWidget *> controls
        = {m_autoLogoff, m_timeout, m_dontAllowMultiple, m_blacklistAfterFail};
    for (QWidget *w : controls)
        w->blockSignals(true);
    m_autoLogoff->setChecked(v.autoLogoff);
    m_timeout->setValue(qMin(v.timeout, m_timeout->maximum()));
    m_dontAllowMultiple->setChecked(v.dontAllowMultipleConnect);
    m_blacklistAfterFail->setChecked(v.enableBlacklistUserAfterFail);
    for (QWidget *w : controls)
        w->blockSignals(false);
    m_loaded = true;
    setEnabled(true);
    emit loaded();
}

void ClientSettings::writeSetting(const QString &code, const QString &value)
{
    if (!m_database)
        return;
    ThreadCall::post(m_database, [db = m_database, code, value] {
        if (db)
            db->updateSetting(code, value);
    });
}
