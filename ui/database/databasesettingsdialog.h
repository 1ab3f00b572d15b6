#pragma once

#include "core/records/logindata.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// Asks for the database login when the first connect at start-up fails.
// "Ok" is enabled only right after a successful "Test Connection".
class DatabaseSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit DatabaseSettingsDialog(QWidget *parent = nullptr);

    void setLoginData(const LoginData &login);
    // The accepted values; dbType and dbName as given to setLoginData.
    LoginData loginData() const;

private slots:
    void on_pushButton_testConnect_clicked();
    void onCredentialsEdited();

private:
    LoginData m_login;
    QLineEdit *lineEdit_userName;
    QLineEdit *lineEdit_userPwd;
    QLineEdit *lineEdit_srvAdr;
    QSpinBox *spinBox_srvPort;
    QLabel *label_tnsname;
    QLineEdit *lineEdit_tnsname;
    QLineEdit *lineEdit_dbname;
    QPushButton *pushButton_testConnect;
    QLabel *label_dbState;
    QPushButton *pushButton_ok;
    QPushButton *pushButton_cancel;
};
