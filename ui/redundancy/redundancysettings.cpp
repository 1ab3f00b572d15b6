/*
 * Edits the redundancy fields of the process-wide ServerSettings. Each control change reads the
 * current settings, applies one field, stores them back and calls the save callback. reload()
 * fills the controls from the settings while m_loading is set, so filling them writes nothing; it
 * runs at construction and each time the page is shown. updateNote() recomputes the note from the
 * heartbeat and timeout boxes after every load and change.
 */
#include "ui/redundancy/redundancysettings.h"

#include "core/settings/serversettings.h"
#include "redundancy/redundancyconfig.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
// The serverMode texts written for combo index 0 and index 1.
const QString Primary = QStringLiteral("PRIMARY");
const QString Backup = QStringLiteral("BACKUP");
} // namespace

RedundancySettings::RedundancySettings(Save save, QWidget *parent)
    : QWidget(parent)
    , m_save(std::move(save))
    , m_mode(new QComboBox(this))
    , m_backup(new QGroupBox(tr("Backup Server Settings"), this))
    , m_primaryIp(new QLineEdit(m_backup))
    , m_port(new QSpinBox(m_backup))
    , m_timeout(new QSpinBox(m_backup))
    , m_heartbeat(new QSpinBox(m_backup))
    , m_note(new QLabel(m_backup))
{
    m_mode->setObjectName(QStringLiteral("comboBox_redundancyMode"));
    m_primaryIp->setObjectName(QStringLiteral("lineEdit_primaryIp"));
    m_port->setObjectName(QStringLiteral("spinBox_redundancyPort"));
    m_timeout->setObjectName(QStringLiteral("spinBox_timeout"));
    m_heartbeat->setObjectName(QStringLiteral("spinBox_heartbeat"));
    m_mode->addItem(tr("PRIMARY SERVER"));
    m_mode->addItem(tr("BACKUP SERVER"));
    m_port->setRange(0, 65535);
    // The link calls the primary on the client port, the same on both
    // servers: shown as it is, edited with the Connection settings.
    m_port->setReadOnly(true);
    m_port->setButtonSymbols(QAbstractSpinBox::NoButtons);
    m_port->setToolTip(tr("The backup calls its primary on the client port (Connection/Port), "
                          "on which both servers of the pair listen"));
    m_timeout->setRange(0, 99999);
    // The heartbeat range comes from RedundancyConfig, so a stored value outside it is clamped by
    // the spin box when reload() sets it.
    m_heartbeat->setRange(RedundancyConfig::MinHeartbeatMs, RedundancyConfig::MaxHeartbeatMs);
    m_heartbeat->setSingleStep(500);
    m_heartbeat->setSuffix(tr(" ms"));
    m_note->setWordWrap(true);

    auto *form = new QFormLayout(m_backup);
    form->addRow(tr("Primary Server IP"), m_primaryIp);
    form->addRow(tr("Redundancy Communication Port"), m_port);
    form->addRow(tr("Redundant Server Activation Timeout (sec)"), m_timeout);
    form->addRow(tr("Heartbeat Period"), m_heartbeat);
    form->addRow(m_note);
    auto *top = new QFormLayout;
    top->addRow(tr("Redundancy Mode"), m_mode);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_backup);
    layout->addStretch();

    // Index 1 is the backup entry; only a backup's fields are editable, so the group is enabled
    // just for it.
    connect(m_mode, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
        m_backup->setEnabled(index == 1);
        change([index](ServerSettings &s) { s.serverMode = index == 1 ? Backup : Primary; });
    });
    connect(m_primaryIp, &QLineEdit::textChanged, this, [this](const QString &text) {
        // text is captured by reference, which holds because change() runs the edit before this
        // slot returns.
        change([&text](ServerSettings &s) { s.primaryIp = text; });
    });
    connect(m_timeout, qOverload<int>(&QSpinBox::valueChanged), this, [this](int seconds) {
        change([seconds](ServerSettings &s) { s.redundancyTimeout = seconds; });
    });
    connect(m_heartbeat, qOverload<int>(&QSpinBox::valueChanged), this,
        [this](int ms) { change([ms](ServerSettings &s) { s.heartbeatMs = ms; }); });
    // Runs after the connections; m_loading keeps the signals this raises from writing the
    // settings back.
    reload();
}

void RedundancySettings::reload()
{
    const ServerSettings s = ServerSettings::current();
    m_loading = true;
    // currentIndexChanged fires here, but change() returns at once while m_loading is set, so the
    // group's enabled state must be set on the next line.
    m_mode->setCurrentIndex(s.isBackup() ? 1 : 0);
    m_backup->setEnabled(s.isBackup());
    m_primaryIp->setText(s.primaryIp);
    // The port box is read-only and has no handler, so it changes only here.
    m_port->setValue(s.port);
    m_timeout->setValue(s.redundancyTimeout);
    m_heartbeat->setValue(s.heartbeatMs);
    m_loading = false;
    updateNote();
}

void RedundancySettings::showEvent(QShowEvent *event)
{
    // The port or the mode may have been changed elsewhere meanwhile.
    reload();
    QWidget::showEvent(event);
}

// Each edit starts from a fresh copy of the current settings, so fields changed elsewhere since
// the last reload are kept.
void RedundancySettings::change(const std::function<void(ServerSettings &)> &edit)
{
    if (m_loading)
        return;
    ServerSettings s = ServerSettings::current();
    edit(s);
    ServerSettings::setCurrent(s);
    // With no save callback the change stays in memory only.
    if (m_save)
        m_save();
    updateNote();
}

void RedundancySettings::updateNote()
{
    // Example: if minimumTimeoutSeconds returns 4 for the current heartbeat and the Timeout box
    // holds 3, the warning is appended and names 4 s.
    const int minimum = RedundancyConfig::minimumTimeoutSeconds(m_heartbeat->value());
    QString note = tr("Changes take effect at the next start of the server.");
    if (m_timeout->value() < minimum)
        note += QLatin1Char(' ')
            + tr("A Timeout under two heartbeat periods would take over from a live primary: "
                 "%1 s is used instead.")
                  .arg(minimum);
    m_note->setText(note);
}
