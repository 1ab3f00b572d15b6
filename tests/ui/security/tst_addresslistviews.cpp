// The whitelist and blacklist pages and the address dialog, on a real
// SQLite project database.

#include "securitytestdb.h"

#include "core/app/projectconfig.h"
#include "core/settings/serversettings.h"
#include "db/security/addresslistmodels.h"
#include "ui/security/blacklistconfiguration.h"
#include "ui/security/newwhitelistitemdialog.h"
#include "ui/security/whitelistconfiguration.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTreeView>
#include <QtTest>

// Each test that needs a database makes its own SQLite project through DbFixture. m_home becomes
// the config directory, so settings saved by the whitelist switch land in a temporary place.
class tst_AddressListViews : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void dialogAcceptance_data();
    void dialogAcceptance();
    void dialogTypingAndResult();
    void whitelistAddAndDelete();
    void whitelistSwitchIsSaved();
    void blacklistAddAndDelete();

private:
    QTemporaryDir m_home;
};

namespace {
// Types into the dialog that the page opens, then presses OK.
void answerDialogWith(const QString &address)
{
    // The zero-delay timer fires once the page's modal dialog is running. It finds the dialog as
    // the active modal widget and types the address key by key, so the validator sees each
    // keystroke, then clicks OK. Call it just before the action that opens the dialog.
    QTimer::singleShot(0, [address] {
        auto *dialog = qobject_cast<NewWhitelistItemDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        QTest::keyClicks(dialog->lineEdit(), address);
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
}

void selectRow(QTreeView *tree, int row)
{
    // Column 1 holds the address, as the checks on index(row, 1) show.
    tree->setCurrentIndex(tree->model()->index(row, 1));
}

int count(ProjectDatabase &db, const QString &sql)
{
    // For queries that return one number, such as count(*).
    return db.queryCustomCommand(sql).toInt();
}
} // namespace

void tst_AddressListViews::initTestCase()
{
    // QStandardPaths test mode and the XDG config path keep what the tests write inside the
    // temporary home.
    QStandardPaths::setTestModeEnabled(true);
    qputenv("XDG_CONFIG_HOME", m_home.path().toLocal8Bit());
}

// Acceptable text is a dotted quad with each octet 0–255, optionally followed by a colon and a
// port from 0 to 65535. Blanks, quotes, a bare colon, three octets and empty text are all refused.
void tst_AddressListViews::dialogAcceptance_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("acceptable");
    QTest::newRow("address") << QStringLiteral("10.0.0.5") << true;
    QTest::newRow("address and port") << QStringLiteral("10.0.0.5:8080") << true;
    QTest::newRow("highest port") << QStringLiteral("255.255.255.255:65535") << true;
    QTest::newRow("port 0") << QStringLiteral("1.2.3.4:0") << true;
    QTest::newRow("octet above 255") << QStringLiteral("256.1.1.1") << false;
    QTest::newRow("port above 65535") << QStringLiteral("10.0.0.5:65536") << false;
    QTest::newRow("colon without port") << QStringLiteral("10.0.0.5:") << false;
    QTest::newRow("three octets") << QStringLiteral("10.0.5") << false;
    QTest::newRow("leading blank") << QStringLiteral(" 10.0.0.5") << false;
    QTest::newRow("quote") << QStringLiteral("10.0.0.5'") << false;
    QTest::newRow("empty") << QString() << false;
}

void tst_AddressListViews::dialogAcceptance()
{
    QFETCH(QString, text);
    QFETCH(bool, acceptable);
    NewWhitelistItemDialog dialog;
    dialog.lineEdit()->setText(text);
    // The OK button's enabled state and the outcome of accept() both follow canAccept, so
    // accepting invalid text does not set the result to Accepted.
    QCOMPARE(dialog.canAccept(), acceptable);
    QCOMPARE(dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->isEnabled(),
        acceptable);
    dialog.accept();
    QCOMPARE(dialog.result() == QDialog::Accepted, acceptable);
}

void tst_AddressListViews::dialogTypingAndResult()
{
    NewWhitelistItemDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Add new whitelist item"));
    dialog.show();
    // The validator drops the keystroke that would make an octet above 255.
    QTest::keyClicks(dialog.lineEdit(), QStringLiteral("256.1.1.1"));
    QVERIFY(dialog.address() != QStringLiteral("256.1.1.1"));
    dialog.lineEdit()->clear();
    QTest::keyClicks(dialog.lineEdit(), QStringLiteral("10.0.0.5:8080"));
    QCOMPARE(dialog.address(), QStringLiteral("10.0.0.5:8080"));
    // Return presses the default button and accepts the dialog while keeping the typed address.
    QTest::keyClick(dialog.lineEdit(), Qt::Key_Return);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.address(), QStringLiteral("10.0.0.5:8080"));
}

void tst_AddressListViews::whitelistAddAndDelete()
{
    DbFixture::TestDatabase tdb(DB_SQLITE);
    auto db = openTestProject(tdb);
    // One item is inserted first, so the page opens with one row.
    QVERIFY(db->insertWhitelistItem(QStringLiteral("192.168.1.1")).isValid());
    // The client service's copy.
    WhitelistItemModel serviceCopy;
    // follow keeps this copy in step with the database's model, so the page's additions and
    // deletions show up in it.
    serviceCopy.follow(db->whitelistItemModel());

    WhiteListConfiguration page(db.get(), ProjectConfig());
    QTreeView *tree
        = page.findChild<QTreeView *>(QStringLiteral("treeView_whiteListedConnections"));
    QVERIFY(tree);
    QCOMPARE(tree->model()->rowCount(), 1);
    QCOMPARE(tree->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Id"));
    // The context menu has two actions.
    QCOMPARE(page.contextMenu()->actions().size(), 2);
    QCOMPARE(page.updateAction()->text(), QStringLiteral("Update Item"));

    // The answer is armed before the click that opens the dialog.
    answerDialogWith(QStringLiteral("10.0.0.5:8080"));
    page.addButton()->click();
    QTRY_COMPARE(tree->model()->rowCount(), 2);
    QCOMPARE(tree->model()->index(1, 1).data().toString(), QStringLiteral("10.0.0.5:8080"));
    QCOMPARE(serviceCopy.rowCount(), 2);
    // The entry with a port also counts for the bare address.
    QVERIFY(serviceCopy.isWhitelisted(QStringLiteral("10.0.0.5")));
    QCOMPARE(db->whitelistItems().size(), 2);

    // "Update Item" changes nothing.
    selectRow(tree, 1);
    page.updateAction()->trigger();
    QCoreApplication::processEvents();
    QCOMPARE(tree->model()->rowCount(), 2);
    QCOMPARE(db->whitelistItems().size(), 2);

    // Row 1 is the entry just added, so deleting it leaves only 192.168.1.1.
    selectRow(tree, 1);
    page.deleteAction()->trigger();
    QTRY_COMPARE(tree->model()->rowCount(), 1);
    QCOMPARE(serviceCopy.rowCount(), 1);
    QVERIFY(!serviceCopy.isWhitelisted(QStringLiteral("10.0.0.5")));
    QCOMPARE(db->whitelistItems(), QStringList({QStringLiteral("192.168.1.1")}));

    // Without a current row nothing is deleted.
    tree->setCurrentIndex(QModelIndex());
    page.deleteAction()->trigger();
    QCoreApplication::processEvents();
    QCOMPARE(db->whitelistItems().size(), 1);
}

void tst_AddressListViews::whitelistSwitchIsSaved()
{
    // Default settings, so the switch starts unticked.
    ServerSettings::setCurrent(ServerSettings::defaults(DB_SQLITE));
    ProjectConfig project;
    project.projectName = QStringLiteral("plant7");
    project.dbType = DB_SQLITE;
    project.databaseName = QStringLiteral("plant7.db");
    // The switch needs no database; it is saved under the project's name.
    WhiteListConfiguration page(nullptr, project);
    QCheckBox *box = page.filterBox();
    QVERIFY(!box->isChecked());
    QVERIFY(box->text().startsWith(QStringLiteral("Enable Whilte List Filtering.")));

    // Each click updates the current settings and saves them, so loading from file gives the same
    // value.
    box->click();
    QVERIFY(ServerSettings::current().securityWhitelisting);
    QVERIFY(ServerSettings::load(project.projectName, DB_SQLITE).securityWhitelisting);
    box->click();
    QVERIFY(!ServerSettings::current().securityWhitelisting);
    QVERIFY(!ServerSettings::load(project.projectName, DB_SQLITE).securityWhitelisting);

    // A new page shows the switch as it stands.
    ServerSettings s = ServerSettings::current();
    s.securityWhitelisting = true;
    ServerSettings::setCurrent(s);
    WhiteListConfiguration second(nullptr, project);
    QVERIFY(second.filterBox()->isChecked());
    // Defaults are restored so later tests do not inherit the ticked switch.
    ServerSettings::setCurrent(ServerSettings::defaults(DB_SQLITE));
}

void tst_AddressListViews::blacklistAddAndDelete()
{
    DbFixture::TestDatabase tdb(DB_SQLITE);
    auto db = openTestProject(tdb);
    BlacklistItemModel serviceCopy;
    serviceCopy.follow(db->blacklistItemModel());
    // The blacklist page has only a delete action in its menu.
    BlacklistConfiguration page(db.get());
    QTreeView *tree
        = page.findChild<QTreeView *>(QStringLiteral("treeView_blackListedConnections"));
    QVERIFY(tree);
    QCOMPARE(page.contextMenu()->actions().size(), 1);
    QCOMPARE(page.deleteAction()->text(), QStringLiteral("Delete Item"));

    // addAddress adds the address directly, without opening the dialog.
    page.addAddress(QStringLiteral("10.0.0.66"));
    QTRY_COMPARE(tree->model()->rowCount(), 1);
    // The same address again adds nothing.
    page.addAddress(QStringLiteral("10.0.0.66"));
    // addItem opens the dialog, which is answered with a second address.
    answerDialogWith(QStringLiteral("10.0.0.77"));
    page.addItem();
    QTRY_COMPARE(tree->model()->rowCount(), 2);
    QCOMPARE(count(*db, QStringLiteral("SELECT count(*) FROM blacklist")), 2);
    QVERIFY(serviceCopy.isBlacklisted(QStringLiteral("10.0.0.6")));

    selectRow(tree, 0);
    page.deleteAction()->trigger();
    QTRY_COMPARE(tree->model()->rowCount(), 1);
    QCOMPARE(serviceCopy.rowCount(), 1);
    QVERIFY(!serviceCopy.isBlacklisted(QStringLiteral("10.0.0.66")));
    QCOMPARE(
        count(*db, QStringLiteral("SELECT count(*) FROM blacklist WHERE ip_addr='10.0.0.77'")), 1);
    QCOMPARE(count(*db, QStringLiteral("SELECT count(*) FROM blacklist")), 1);
}

QTEST_MAIN(tst_AddressListViews)
#include "tst_addresslistviews.moc"
