#pragma once

// Asks for one address for the whitelist or the blacklist: a dotted IPv4
// address, optionally followed by ":" and a port.

#include <QDialog>

class QDialogButtonBox;
class QLineEdit;

class NewWhitelistItemDialog : public QDialog {
    Q_OBJECT
public:
    explicit NewWhitelistItemDialog(QWidget *parent = nullptr);

    // The last text entered; what an accepted dialog returns.
    QString address() const;
    QLineEdit *lineEdit() const { return m_edit; }
    // OK is enabled only for a complete address.
    bool canAccept() const;

    static const QString &addressPattern();

public slots:
    void accept() override;

private:
    void updateOkButton();

    QLineEdit *m_edit;
    QDialogButtonBox *m_buttons;
};
