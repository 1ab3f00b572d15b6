/*
 * Lets the user edit database login data and accept it only after a successful connection test.
 * setLoginData fills the fields and disables Ok. The test button, or Return in the password field,
 * copies the fields into m_login and tries them on DefaultDatabase; Ok is enabled only on success.
 * Editing the user, password, address or TNS name field disables Ok again. loginData returns
 * m_login as of the last test.
 */
#include "ui/database/databasesettingsdialog.h"

#include "db/connection/defaultdatabase.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
// Sets the object name and returns the same widget, so widgets can be built and named inside the
// member initialiser list.
template<typename W> W *named(W *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}
} // namespace

// Defaults of postgres, localhost and port 5432 apply only until setLoginData replaces them.
DatabaseSettingsDialog::DatabaseSettingsDialog(QWidget *parent)
    : QDialog(parent)
    , lineEdit_userName(named(new QLineEdit(QStringLiteral("postgres")), "lineEdit_userName"))
    , lineEdit_userPwd(named(new QLineEdit, "lineEdit_userPwd"))
    , lineEdit_srvAdr(named(new QLineEdit(QStringLiteral("localhost")), "lineEdit_srvAdr"))
    , spinBox_srvPort(named(new QSpinBox, "spinBox_srvPort"))
    , label_tnsname(named(new QLabel(tr("TNS Service Name")), "label_tnsname"))
    , lineEdit_tnsname(named(new QLineEdit, "lineEdit_tnsname"))
    , lineEdit_dbname(named(new QLineEdit, "lineEdit_dbname"))
    , pushButton_testConnect(
          named(new QPushButton(tr("Test Connection")), "pushButton_testConnect"))
    , label_dbState(named(new QLabel, "label_dbState"))
    , pushButton_ok(named(new QPushButton(tr("Ok")), "pushButton_ok"))
    , pushButton_cancel(named(new QPushButton(tr("Cancel")), "pushButton_cancel"))
{
    setWindowTitle(tr("Database Settings"));
    resize(334, 306);

    lineEdit_userPwd->setEchoMode(QLineEdit::Password);
    // Any TCP port number is accepted.
    spinBox_srvPort->setRange(0, 65535);
    spinBox_srvPort->setValue(5432);
    // The database name is shown but not editable, yet it is still copied into m_login on every
    // test.
    lineEdit_dbname->setEnabled(false);
    // The TNS service name stays hidden until setLoginData finds an Oracle login.
    label_tnsname->setVisible(false);
    lineEdit_tnsname->setVisible(false);
    // Ok starts disabled, and autoDefault is off on both buttons so that Return does not press
    // them as the dialog's default button.
    pushButton_ok->setEnabled(false);
    pushButton_ok->setAutoDefault(false);
    pushButton_testConnect->setAutoDefault(false);

    auto *group = new QGroupBox(tr("Server Settings"));
    auto *form = new QFormLayout(group);
    form->addRow(tr("Database User Name"), lineEdit_userName);
    form->addRow(tr("Database User Password"), lineEdit_userPwd);
    form->addRow(tr("ServerAdress"), lineEdit_srvAdr);
    form->addRow(tr("ServerPort"), spinBox_srvPort);
    form->addRow(label_tnsname, lineEdit_tnsname);
    form->addRow(tr("Database/Schema"), lineEdit_dbname);
    form->addRow(pushButton_testConnect, label_dbState);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(pushButton_ok);
    buttons->addWidget(pushButton_cancel);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);

    connect(pushButton_testConnect, &QPushButton::clicked, this,
        &DatabaseSettingsDialog::on_pushButton_testConnect_clicked);
    connect(lineEdit_userPwd, &QLineEdit::returnPressed, this,
        &DatabaseSettingsDialog::on_pushButton_testConnect_clicked);
    connect(pushButton_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(pushButton_cancel, &QPushButton::clicked, this, &QDialog::reject);
    for (QLineEdit *edit : {lineEdit_userPwd, lineEdit_userName, lineEdit_srvAdr, lineEdit_tnsname})
        connect(edit, &QLineEdit::textEdited, this, &DatabaseSettingsDialog::onCredentialsEdited);
}

void DatabaseSettingsDialog::setLoginData(const LoginData &login)
{
    m_login = login;
    lineEdit_userName->setText(login.userName);
    lineEdit_userPwd->setText(login.password);
    lineEdit_srvAdr->setText(login.host);
    spinBox_srvPort->setValue(login.port);
    lineEdit_tnsname->setText(login.tnsName);
    lineEdit_dbname->setText(login.dbName);
    // Only DB_ORACLE shows the TNS name row; any other type hides it again.
    const bool oracle = login.dbType == DB_ORACLE;
    label_tnsname->setVisible(oracle);
    lineEdit_tnsname->setVisible(oracle);
    // Loaded data counts as untested, so Ok stays off until a test passes.
    pushButton_ok->setEnabled(false);
    label_dbState->clear();
}

LoginData DatabaseSettingsDialog::loginData() const
{
    return m_login;
}

void DatabaseSettingsDialog::on_pushButton_testConnect_clicked()
{
    // The fields overwrite m_login before the test and leave its dbType and any other members as
    // they were; a failed test still leaves these values in m_login.
    m_login.tnsName = lineEdit_tnsname->text();
    m_login.password = lineEdit_userPwd->text();
    m_login.userName = lineEdit_userName->text();
    m_login.host = lineEdit_srvAdr->text();
    m_login.port = spinBox_srvPort->value();
    m_login.dbName = lineEdit_dbname->text();

    DefaultDatabase *db = DefaultDatabase::instance();
    // testConnection runs only if setLoginInfo accepted the data; on failure the state label's
    // tooltip carries lastError.
    const bool ok = db->setLoginInfo(m_login) && db->testConnection();
    label_dbState->setText(ok ? tr("Ok..") : tr("Error !"));
    label_dbState->setToolTip(ok ? QString() : db->lastError());
    pushButton_ok->setEnabled(ok);
}

void DatabaseSettingsDialog::onCredentialsEdited()
{
    // Any such edit makes the last test stale, so the user must test again before Ok.
    pushButton_ok->setEnabled(false);
}
