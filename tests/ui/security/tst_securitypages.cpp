// The sessions and information pages and their placement in the main
// window's tabs; the database size on every backend.

#include "securitytestdb.h"

#include "engine/coreapp.h"
#include "ui/main/fancytabwidget.h"
#include "ui/main/mainwindow.h"
#include "ui/security/activesessions.h"
#include "ui/security/blacklistconfiguration.h"
#include "ui/security/clientsettings.h"
#include "ui/security/informationtab.h"
#include "ui/security/securitypages.h"
#include "ui/security/whitelistconfiguration.h"

#include <QLabel>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

// Checks the sessions and information pages on their own, then how installSecurityPages places all
// five security pages into a FancyTabWidget.
class tst_SecurityPages : public QObject {
    Q_OBJECT
private slots:
    void activeSessions();
    // The rows come from DbFixture::addBackends, so databaseSize runs once for each row it adds.
    void databaseSize_data() { DbFixture::addBackends(); }
    void databaseSize();
    void installIntoTabs();
};

void tst_SecurityPages::activeSessions()
{
    // An empty four-column model stands in for the session list the page would normally show.
    QStandardItemModel sessions(0, 4);
    sessions.setHorizontalHeaderLabels({QStringLiteral("Remote IP"), QStringLiteral("User"),
        QStringLiteral("Session Key"), QStringLiteral("Last Msg Time")});
    ActiveSessions page(&sessions);
    QTreeView *tree = page.findChild<QTreeView *>(QStringLiteral("treeView_activeClients"));
    QVERIFY(tree);
    // The tree shows the very model passed to the constructor, so rows added to it later appear
    // without further calls.
    QCOMPARE(tree->model(), &sessions);
    sessions.appendRow(
        {new QStandardItem(QStringLiteral("10.0.0.5")), new QStandardItem(QStringLiteral("op")),
            new QStandardItem(QStringLiteral("3")), new QStandardItem(QStringLiteral("08:15:00"))});
    QCOMPARE(tree->model()->rowCount(), 1);
    // Session rows cannot be edited from the view.
    QCOMPARE(tree->editTriggers(), QAbstractItemView::NoEditTriggers);
}

void tst_SecurityPages::databaseSize()
{
    ZD_DB_BACKEND(tdb);
    auto db = openTestProject(tdb);
    // The expected text comes straight from the database call, so the page must show it unchanged;
    // on PostgreSQL it is also required to contain "B".
    const QString expected = db->getDatabaseSizeInfo();
    if (tdb.type() == DB_PGSQL)
        QVERIFY2(expected.contains(QLatin1String("B")), qPrintable(expected));

    InformationTab page(db.get());
    QSignalSpy read(&page, &InformationTab::databaseSizeRead);
    // The size is read asynchronously; the spy waits up to 30 s for databaseSizeRead before the
    // text is compared.
    QVERIFY(read.wait(30000));
    QCOMPARE(page.databaseSizeText(), expected);
    // The page refreshes the size every 600000 ms, ten minutes, and the timer is already running
    // after the first read.
    QCOMPARE(page.refreshTimer()->interval(), 600000);
    QVERIFY(page.refreshTimer()->isActive());
    page.addRow(QStringLiteral("Project:"), QStringLiteral("plant7"));
    QVERIFY(!page.findChildren<QLabel *>().isEmpty());

    // A page that outlives its database keeps its last text.
    db.reset();
    // With the database object destroyed, a manual refresh emits no databaseSizeRead within 200 ms
    // and the previous text stays.
    page.refreshDatabaseSize();
    QVERIFY(!read.wait(200));
    QCOMPARE(page.databaseSizeText(), expected);
}

void tst_SecurityPages::installIntoTabs()
{
    DbFixture::TestDatabase tdb(DB_SQLITE);
    auto db = openTestProject(tdb);
    CoreApp *core = CoreApp::instance();
    FancyTabWidget tabs;
    // Placeholder tabs fill every index up to InformationTab, so each page has a slot to replace.
    for (int i = 0; i <= MainWindow::InformationTab; ++i)
        tabs.addTab(new QWidget, QStringLiteral("tab %1").arg(i));
    tabs.setCurrentIndex(MainWindow::WhiteListTab);

    const SecurityPages pages = installSecurityPages(&tabs, db.get(), core);
    // The count stays at InformationTab + 1, so installing replaces placeholders instead of adding
    // tabs.
    QCOMPARE(tabs.count(), MainWindow::InformationTab + 1);
    QCOMPARE(tabs.widget(MainWindow::ActiveSessionsTab), pages.activeSessions);
    QCOMPARE(tabs.widget(MainWindow::WhiteListTab), pages.whiteList);
    QCOMPARE(tabs.widget(MainWindow::BlackListTab), pages.blackList);
    QCOMPARE(tabs.widget(MainWindow::ClientSettingsTab), pages.clientSettings);
    QCOMPARE(tabs.widget(MainWindow::InformationTab), pages.information);
    // The placeholder's title survives the swap; since the title was built from its index, "tab 5"
    // means WhiteListTab is 5.
    QCOMPARE(tabs.tabText(MainWindow::WhiteListTab), QStringLiteral("tab 5"));
    // The current index chosen before installing is kept.
    QCOMPARE(tabs.currentIndex(), int(MainWindow::WhiteListTab));
    // The installed sessions page shows the session model owned by CoreApp.
    QCOMPARE(pages.activeSessions->treeView()->model(), core->sessionModel());

    // Tabs that do not exist yet get no page.
    FancyTabWidget early;
    // This widget has only the tabs below ClientSettingsTab, so pages aimed at higher indices are
    // not created and come back null.
    for (int i = 0; i < MainWindow::ClientSettingsTab; ++i)
        early.addTab(new QWidget, QString::number(i));
    const SecurityPages some = installSecurityPages(&early, db.get(), core);
    QVERIFY(some.blackList);
    QVERIFY(!some.clientSettings);
    QVERIFY(!some.information);
    QCOMPARE(early.count(), int(MainWindow::ClientSettingsTab));
    delete core;
}

QTEST_MAIN(tst_SecurityPages)
#include "tst_securitypages.moc"
