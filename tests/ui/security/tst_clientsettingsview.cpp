// The client settings page: stored values in, every change out, and the
// process-wide records that follow it; on a real SQLite project database.

#include "securitytestdb.h"

#include "core/settings/loginpolicy.h"
#include "protocol/user/clientsettingsdata.h"
#include "ui/security/clientsettings.h"

#include <QCheckBox>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

using qorv::qRti::user::ClientSettingsData;

// Runs the ClientSettings page against a fresh SQLite test project in each case, checking the four
// widgets, the process-wide records in ClientSettingsData and LoginPolicy, and the rows in the
// appsettings table.
class tst_ClientSettingsView : public QObject {
    Q_OBJECT
private slots:
    void init();
    void storedValues_data();
    void storedValues();
    void changesAreWritten();
};

// QtTest calls init before every test function and every data row, so each case starts from these
// values rather than from whatever the previous case left in the process-wide records.
void tst_ClientSettingsView::init()
{
    // Opposite of what the cases expect, so that a missed update shows.
    ClientSettingsData::instance().enableAutoLogOff = true;
    // -1 lies below the spin box minimum of 0 checked in changesAreWritten, so no loaded timeout
    // can match it by chance.
    ClientSettingsData::instance().autoLogOffTout = -1;
    LoginPolicy::setDontAllowMultipleConnect(true);
    LoginPolicy::setEnableBlacklistUserAfterFail(true);
}

void tst_ClientSettingsView::storedValues_data()
{
    // Each entry is stored with updateSetting before the page is built; the other columns are what
    // the page and the records must show afterwards.
    QTest::addColumn<QStringList>("rows"); // code=value
    QTest::addColumn<bool>("autoLogoff");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<bool>("multiple");
    QTest::addColumn<bool>("blacklist");
    // With an empty table the page falls back to auto logoff off, a timeout of 10 and both login
    // policies off.
    QTest::newRow("no rows: defaults") << QStringList() << false << 10 << false << false;
    QTest::newRow("all set") << QStringList {QStringLiteral("autologoff=true"),
        QStringLiteral("autologofftout=25"), QStringLiteral("dontAllowMultipleConnect=true"),
        QStringLiteral("enableBlacklistUserAfterFail=true")}
                             << true << 25 << true << true;
    // Only the exact lowercase text "true" turns a flag on, so "TRUE" and "1" both read as false
    // here.
    QTest::newRow("only true counts") << QStringList {QStringLiteral("autologoff=TRUE"),
        QStringLiteral("dontAllowMultipleConnect=1")}
                                      << false << 10 << false << false;
    // A timeout that does not parse as a number falls back to 10, as if the row were absent.
    QTest::newRow("timeout not a number")
        << QStringList {QStringLiteral("autologofftout=ten")} << false << 10 << false << false;
}

void tst_ClientSettingsView::storedValues()
{
    QFETCH(QStringList, rows);
    QFETCH(bool, autoLogoff);
    QFETCH(int, timeout);
    QFETCH(bool, multiple);
    QFETCH(bool, blacklist);
    DbFixture::TestDatabase tdb(DB_SQLITE);
    auto db = openTestProject(tdb);
    // section(…, 0, 0) keeps the text before the first '=' and section(…, 1) everything after it,
    // so "autologofftout=25" writes code "autologofftout" with value "25".
    for (const QString &row : rows)
        QVERIFY(db->updateSetting(
            row.section(QLatin1Char('='), 0, 0), row.section(QLatin1Char('='), 1)));

    ClientSettings page(db.get());
    // Loading is asynchronous: the page stays disabled until its values arrive, and QTRY_VERIFY
    // spins the event loop until isLoaded turns true.
    QVERIFY(!page.isEnabled());
    QTRY_VERIFY(page.isLoaded());
    QVERIFY(page.isEnabled());
    QCOMPARE(page.autoLogoffBox()->isChecked(), autoLogoff);
    QCOMPARE(page.timeoutBox()->value(), timeout);
    QCOMPARE(page.multipleConnectBox()->isChecked(), multiple);
    QCOMPARE(page.blacklistAfterFailBox()->isChecked(), blacklist);
    // init set every record to the opposite value, so these matches show that loading pushed the
    // stored values into the records.
    QCOMPARE(ClientSettingsData::instance().enableAutoLogOff, autoLogoff);
    QCOMPARE(ClientSettingsData::instance().autoLogOffTout, timeout);
    QCOMPARE(LoginPolicy::dontAllowMultipleConnect(), multiple);
    QCOMPARE(LoginPolicy::enableBlacklistUserAfterFail(), blacklist);
    // Showing the values writes nothing.
    QCoreApplication::processEvents();
    // Events are processed first so a queued write would have run; the count must still equal the
    // rows inserted (0 in the first case), proving display alone adds no rows.
    QCOMPARE(db->queryCustomCommand(QStringLiteral("SELECT count(*) FROM appsettings")).toInt(),
        rows.size());
}

// Each change reaches its record synchronously, checked right after the change, and the database
// asynchronously, polled with QTRY_COMPARE.
void tst_ClientSettingsView::changesAreWritten()
{
    DbFixture::TestDatabase tdb(DB_SQLITE);
    auto db = openTestProject(tdb);
    ClientSettings page(db.get());
    QTRY_VERIFY(page.isLoaded());
    QCOMPARE(page.timeoutBox()->minimum(), 0);
    QCOMPARE(page.timeoutBox()->maximum(), 9999999);
    auto setting = [&](const char *code) {
        return db->getSetting(QLatin1String(code), QStringLiteral("<none>"));
    };

    // On an empty table the box loads unchecked, so this first click turns auto logoff on.
    page.autoLogoffBox()->click();
    QVERIFY(ClientSettingsData::instance().enableAutoLogOff);
    QTRY_COMPARE(setting("autologoff"), QStringLiteral("true"));
    page.timeoutBox()->setValue(45);
    QCOMPARE(ClientSettingsData::instance().autoLogOffTout, 45);
    QTRY_COMPARE(setting("autologofftout"), QStringLiteral("45"));
    page.multipleConnectBox()->click();
    QVERIFY(LoginPolicy::dontAllowMultipleConnect());
    QTRY_COMPARE(setting("dontAllowMultipleConnect"), QStringLiteral("true"));
    page.blacklistAfterFailBox()->click();
    QVERIFY(LoginPolicy::enableBlacklistUserAfterFail());
    QTRY_COMPARE(setting("enableBlacklistUserAfterFail"), QStringLiteral("true"));
    // Turning auto logoff back off rewrites the existing row: five changes across four codes still
    // leave exactly four rows.
    page.autoLogoffBox()->click();
    QVERIFY(!ClientSettingsData::instance().enableAutoLogOff);
    QTRY_COMPARE(setting("autologoff"), QStringLiteral("false"));
    QCOMPARE(db->queryCustomCommand(QStringLiteral("SELECT count(*) FROM appsettings")).toInt(), 4);

    // A page made later shows what was written.
    ClientSettings again(db.get());
    QTRY_VERIFY(again.isLoaded());
    QVERIFY(!again.autoLogoffBox()->isChecked());
    QCOMPARE(again.timeoutBox()->value(), 45);
    QVERIFY(again.multipleConnectBox()->isChecked());
}

QTEST_MAIN(tst_ClientSettingsView)
#include "tst_clientsettingsview.moc"
