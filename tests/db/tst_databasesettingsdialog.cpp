// The database settings dialog against the real test cluster.

#include "dbfixture.h"

#include "ui/database/databasesettingsdialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

class tst_DatabaseSettingsDialog : public QObject
{
    Q_OBJECT
private slots:
    void initialState();
    void testConnection_data();
    void testConnection();
};

// The dialog's defaults: user postgres on localhost:5432, a hidden password, the database name
// field disabled and Ok disabled until a test succeeds.
void tst_DatabaseSettingsDialog::initialState()
{
    DatabaseSettingsDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Database Settings"));
    QCOMPARE(dialog.findChild<QLineEdit *>("lineEdit_userName")->text(), QStringLiteral("postgres"));
    QCOMPARE(dialog.findChild<QLineEdit *>("lineEdit_srvAdr")->text(), QStringLiteral("localhost"));
    QCOMPARE(dialog.findChild<QSpinBox *>("spinBox_srvPort")->value(), 5432);
    QCOMPARE(dialog.findChild<QLineEdit *>("lineEdit_userPwd")->echoMode(), QLineEdit::Password);
    QVERIFY(!dialog.findChild<QLineEdit *>("lineEdit_dbname")->isEnabled());
    QVERIFY(!dialog.findChild<QPushButton *>("pushButton_ok")->isEnabled());

    // An Oracle login shows the TNS name field; switching the same data to PostgreSQL hides it
    // again and keeps the database name.
    LoginData oracle;
    oracle.dbType = DB_ORACLE;
    oracle.dbName = QStringLiteral("SCADA");
    dialog.setLoginData(oracle);
    QVERIFY(!dialog.findChild<QLineEdit *>("lineEdit_tnsname")->isHidden());
    oracle.dbType = DB_PGSQL;
    dialog.setLoginData(oracle);
    QVERIFY(dialog.findChild<QLineEdit *>("lineEdit_tnsname")->isHidden());
    QCOMPARE(dialog.findChild<QLineEdit *>("lineEdit_dbname")->text(), QStringLiteral("SCADA"));
}

// Two rows: the right port must end in the label "Ok.." and the port 1 row in "Error !".
void tst_DatabaseSettingsDialog::testConnection_data()
{
    QTest::addColumn<bool>("rightPort");
    QTest::addColumn<QString>("state");
    QTest::newRow("reachable") << true << "Ok..";
    QTest::newRow("wrong port") << false << "Error !";
}

// Ok is enabled right after a successful test, and only then.
void tst_DatabaseSettingsDialog::testConnection()
{
    QFETCH(bool, rightPort);
    QFETCH(QString, state);
    // Only the host is checked here; the port comes from the fixture.
    if (DbFixture::pgHost().isEmpty())
        QSKIP("ZD_PG_HOST/ZD_PG_PORT not set: no PostgreSQL test cluster");
    LoginData login;
    login.dbType = DB_PGSQL;
    login.host = DbFixture::pgHost();
    login.port = rightPort ? DbFixture::pgPort() : 1;
    login.userName = DbFixture::pgUser();
    login.dbName = QStringLiteral("postgres");

    DatabaseSettingsDialog dialog;
    dialog.setLoginData(login);
    auto *ok = dialog.findChild<QPushButton *>("pushButton_ok");
    auto *password = dialog.findChild<QLineEdit *>("lineEdit_userPwd");
    // Return in the password field starts the connection test; the label is read right after, so
    // the test has finished by the time keyClick returns.
    QTest::keyClick(password, Qt::Key_Return);
    QCOMPARE(dialog.findChild<QLabel *>("label_dbState")->text(), state);
    QCOMPARE(ok->isEnabled(), rightPort);
    if (!rightPort)
        return;
    // Typing "x" turns the user into one the cluster does not have; any edit disables Ok again,
    // and the test that follows fails and leaves it disabled.
    QTest::keyClicks(dialog.findChild<QLineEdit *>("lineEdit_userName"), QStringLiteral("x"));
    QVERIFY(!ok->isEnabled());
    QTest::mouseClick(dialog.findChild<QPushButton *>("pushButton_testConnect"), Qt::LeftButton);
    QVERIFY(!ok->isEnabled()); // no such user
    // Backspace brings back the right user, so this test succeeds and enables Ok.
    QTest::keyClick(dialog.findChild<QLineEdit *>("lineEdit_userName"), Qt::Key_Backspace);
    QTest::mouseClick(dialog.findChild<QPushButton *>("pushButton_testConnect"), Qt::LeftButton);
    QVERIFY(ok->isEnabled());
    QTest::mouseClick(ok, Qt::LeftButton);
    // Accepting returns the settings that were tested: the fixture's user and port and the
    // PostgreSQL type.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.loginData().userName, DbFixture::pgUser());
    QCOMPARE(dialog.loginData().port, DbFixture::pgPort());
    QCOMPARE(dialog.loginData().dbType, DB_PGSQL);
}

QTEST_MAIN(tst_DatabaseSettingsDialog)
#include "tst_databasesettingsdialog.moc"
