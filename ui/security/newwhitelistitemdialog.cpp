/*
 * Asks for one address through a validator built from addressPattern(). OK is enabled, and
 * accept() goes ahead, only while the text is acceptable, so the address() of an accepted dialog
 * matches the pattern.
 */
#include "ui/security/newwhitelistitemdialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

const QString &NewWhitelistItemDialog::addressPattern()
{
    static const QString pattern = QStringLiteral(
        "^\\b(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\."
        "(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\b((:)("
        "6553[0-5]|655[0-2]\\d|65[0-4]\\d\\d|6[0-4]\\d{3}|[1-5]\\d{4}|[1-9]\\d{0,3}|0))?$");
    return pattern;
}

NewWhitelistItemDialog::NewWhitelistItemDialog(QWidget *parent)
    : QDialog(parent)
    , m_edit(new QLineEdit(this))
    , m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    setWindowTitle(tr("Add new whitelist item"));
    m_edit->setObjectName(QStringLiteral("lineEdit_address"));
    // Half-typed input such as 10.0. can still be entered; hasAcceptableInput is what tells it
    // apart from a complete address.
    m_edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(addressPattern()), m_edit));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Add an IP Address to list"), this));
    layout->addWidget(m_edit);
    layout->addWidget(m_buttons);

    connect(m_buttons, &QDialogButtonBox::accepted, this, &NewWhitelistItemDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &NewWhitelistItemDialog::reject);
    connect(m_edit, &QLineEdit::textChanged, this, &NewWhitelistItemDialog::updateOkButton);
    // Runs once here so that OK starts disabled for the empty text.
    updateOkButton();
}

QString NewWhitelistItemDialog::address() const
{
    return m_edit->text();
}

bool NewWhitelistItemDialog::canAccept() const
{
    return m_edit->hasAcceptableInput();
}

void NewWhitelistItemDialog::accept()
{
    // Return in the line edit must not bring a half-typed address through.
    if (!canAccept())
        return;
    QDialog::accept();
}

void NewWhitelistItemDialog::updateOkButton()
{
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(canAccept());
}
