// The redundancy settings page: it shows the settings, writes and saves
// every change at once, and shows the port the link really uses.

#include "core/settings/serversettings.h"
#include "ui/redundancy/redundancysettings.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString Project = QStringLiteral("pairpage");
} // namespace

class tst_RedundancySettings : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void showsTheSettings();
    void everyChangeIsSaved();
    void shortTimeoutIsPointedOut();

private:
    // The page's save: what the engine does, for this test's project.
    RedundancySettings::Save save()
    {
        return [this] {
            ++m_saves;
            return ServerSettings::current().save(Project, DB_SQLITE, Project);
        };
    }
    static ServerSettings saved() { return ServerSettings::load(Project, DB_SQLITE); }

    QTemporaryDir m_root;
    int m_saves = 0;
};

void tst_RedundancySettings::initTestCase()
{
    QVERIFY(m_root.isValid());
    qputenv("XDG_CONFIG_HOME", m_root.filePath(QStringLiteral("config")).toUtf8());
}

void tst_RedundancySettings::init()
{
    m_saves = 0;
    QFile::remove(ServerSettings::filePath(Project));
    ServerSettings::setCurrent(ServerSettings::defaults(DB_SQLITE));
}

void tst_RedundancySettings::showsTheSettings()
{
    ServerSettings s = ServerSettings::defaults(DB_SQLITE);
    s.port = 4711;
    ServerSettings::setCurrent(s);
    RedundancySettings page(save());
    QCOMPARE(page.modeBox()->count(), 2);
    QCOMPARE(page.modeBox()->itemText(0), QStringLiteral("PRIMARY SERVER"));
    QCOMPARE(page.modeBox()->itemText(1), QStringLiteral("BACKUP SERVER"));
    QCOMPARE(page.modeBox()->currentIndex(), 0);
    QVERIFY(!page.backupGroup()->isEnabled());
    QCOMPARE(page.primaryIpEdit()->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(page.timeoutBox()->value(), 30);
    QCOMPARE(page.heartbeatBox()->value(), 5000);
    // The link calls the primary on the client port, not on PrimaryPORT
    // (51314), which nothing uses; it is shown, not edited here.
    QCOMPARE(page.portBox()->value(), 4711);
    QVERIFY(page.portBox()->isReadOnly());
    // Showing the page reads the settings again.
    s.port = 4712;
    s.serverMode = QStringLiteral("BACKUP");
    ServerSettings::setCurrent(s);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page) || page.isVisible());
    QCOMPARE(page.portBox()->value(), 4712);
    QCOMPARE(page.modeBox()->currentIndex(), 1);
    QVERIFY(page.backupGroup()->isEnabled());
    // Reading is no change: nothing was saved.
    QCOMPARE(m_saves, 0);
}

void tst_RedundancySettings::everyChangeIsSaved()
{
    RedundancySettings page(save());
    page.modeBox()->setCurrentIndex(1);
    QVERIFY(page.backupGroup()->isEnabled());
    QCOMPARE(saved().serverMode, QStringLiteral("BACKUP"));
    QVERIFY(ServerSettings::current().isBackup());

    page.primaryIpEdit()->setText(QStringLiteral("10.1.2.3"));
    QCOMPARE(saved().primaryIp, QStringLiteral("10.1.2.3"));
    page.timeoutBox()->setValue(12);
    QCOMPARE(saved().redundancyTimeout, 12);
    page.heartbeatBox()->setValue(2000);
    QCOMPARE(saved().heartbeatMs, 2000);
    QCOMPARE(m_saves, 4);

    page.modeBox()->setCurrentIndex(0);
    QVERIFY(!page.backupGroup()->isEnabled());
    QCOMPARE(saved().serverMode, QStringLiteral("PRIMARY"));
    // The port stays what it was.
    QCOMPARE(saved().port, 3344);
    QCOMPARE(saved().primaryPort, 51314);
}

void tst_RedundancySettings::shortTimeoutIsPointedOut()
{
    RedundancySettings page(save());
    page.modeBox()->setCurrentIndex(1);
    QVERIFY(!page.noteLabel()->text().contains(QStringLiteral("is used instead")));
    page.heartbeatBox()->setValue(2000);
    page.timeoutBox()->setValue(3);
    QVERIFY2(page.noteLabel()->text().contains(QStringLiteral("4 s is used instead")),
        qPrintable(page.noteLabel()->text()));
    // Stored as entered: the start says so on the console and uses 4 s.
    QCOMPARE(saved().redundancyTimeout, 3);
    page.timeoutBox()->setValue(4);
    QVERIFY(!page.noteLabel()->text().contains(QStringLiteral("is used instead")));
}

QTEST_MAIN(tst_RedundancySettings)
#include "tst_redundancysettings.moc"
