// The assembled server in one process: a SQLite project made by zd-project,
// the database set in its threads, the segments, the update cycle in its
// thread and the tag monitor tab. The channel has no driver program, so
// this test plays its driver through the driver link.

#include "drivers/link/driverlink.h"
#include "engine/assembly/serverassembly.h"
#include "engine/coreapp.h"
#include "engine/serverengine.h"
#include "live/update/tagviewmodel.h"
#include "projectfiles/tgchfileprocessor.h"
#include "ui/main/controltab.h"
#include "ui/main/fancytabwidget.h"
#include "ui/main/mainwindow.h"
#include "ui/monitor/drivermonitor.h"
#include "ui/monitor/tagmonitortab.h"
#include "ui/pages/windowpages.h"
#include "ui/redundancy/redundancysettings.h"

#include <QPlainTextEdit>
#include <QProcess>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

class tst_ServerAssembly : public QObject {
    Q_OBJECT

    bool zdProject(const QStringList &args)
    {
        QProcess tool;
        tool.start(QStringLiteral(ZD_BIN_DIR "/zd-project"), args);
        const bool ok = tool.waitForFinished(60000) && tool.exitCode() == 0;
        if (!ok)
            qWarning().noquote() << args << tool.readAllStandardError();
        return ok;
    }
    QString consoleText(MainWindow &window)
    {
        return window.controlTab()->findChild<QPlainTextEdit *>()->toPlainText();
    }

    QTemporaryDir m_root;

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        QVERIFY(QDir().mkpath(m_root.filePath("tmp")));
        // Segments, settings and the tools' settings all under this test.
        qputenv("TMPDIR", m_root.filePath("tmp").toUtf8());
        qputenv("XDG_CONFIG_HOME", m_root.filePath("config").toUtf8());
    }

    void monitorShowsLiveValues()
    {
        const QString dir = m_root.filePath("live");
        FileDataTree tree;
        auto *channel = new pKanalDef_t;
        channel->kanal_id = 1;
        channel->kanal_name = QStringLiteral("Info");
        channel->protocoltype_id = 1; // no driver program: this test plays the driver
        channel->enabled = true;
        tree.channels << channel;
        for (int id : {1, 2}) {
            auto *tag = new pEtiketDef_t;
            tag->tag_id = id;
            tag->tagname = QStringLiteral("t%1").arg(id);
            tag->kanal_id = 1;
            tag->KanalName = channel->kanal_name;
            tag->variabletype = id == 1 ? Int32 : Float32;
            tag->formula = id == 2 ? QStringLiteral("a*10") : QString();
            tag->islogging = true;
            tag->enabled = true;
            tree.tags << tag;
        }
        const QString file = m_root.filePath("live.xml");
        QVERIFY(TgchFileProcessor::writeToFile(&tree, file));
        QVERIFY(zdProject({"create", dir, "--name", "live"}));
        QVERIFY(zdProject({"import", dir, file}));
        // The client service listens on a port of this test's own.
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        QVERIFY(zdProject(
            {"settings", dir, QStringLiteral("Connection/Port=%1").arg(port), "Web/Listen="}));

        ServerAssembly server;
        MainWindow window(server.engine(), true);
        window.core()->setArguments({"-dir", dir});
        window.initialize();
        WindowPages::install(window, server);
        QCOMPARE(window.state(), ServerState::Stopped);
        window.onStart_clicked();
        // The start goes on when the database has answered.
        QTRY_COMPARE(window.state(), ServerState::Running);
        QVERIFY(consoleText(window).contains(QStringLiteral("running on port: %1").arg(port)));

        // Tab 8 is the redundancy settings page, showing the link's real port.
        auto *redundancy = qobject_cast<RedundancySettings *>(
            window.tabs()->widget(MainWindow::RedundancySettingsTab));
        QVERIFY(redundancy);
        QCOMPARE(redundancy->portBox()->value(), int(port));

        auto *monitor
            = qobject_cast<TagMonitorTab *>(window.tabs()->widget(MainWindow::TagMonitorTab));
        QVERIFY(monitor);
        QVERIFY(qobject_cast<DriverMonitor *>(window.tabs()->widget(MainWindow::DriverMonitorTab)));
        QStandardItemModel *model = window.engine()->tagMonitorModel();
        QVERIFY(model);
        // The rows are built when the monitor is first shown, and fed while
        // it is visible.
        QCOMPARE(model->rowCount(), 0);
        window.show();
        window.tabs()->setCurrentIndex(MainWindow::TagMonitorTab);
        QCOMPARE(model->rowCount(), 2);

        DriverLink link;
        link.attach();
        QVERIFY(link.isTagDataAttached());
        // A driver keeps delivering; the cycle's first tick comes after 3 s.
        QTimer driver;
        connect(&driver, &QTimer::timeout, this, [&] {
            link.deliverValue(1, 42);
            link.deliverValue(2, 1.5);
        });
        driver.start(200);
        const auto cell
            = [model](int row) { return model->item(row, TagViewModel::ValueColumn)->text(); };
        QTRY_COMPARE_WITH_TIMEOUT(cell(0), QStringLiteral("42"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(cell(1), QStringLiteral("15"), 30000);
        QCOMPARE(model->item(1, TagViewModel::ValueColumn)->toolTip(),
            QStringLiteral("Data processed by formula"));

        // Away from the tab the rows are no longer fed.
        window.tabs()->setCurrentIndex(MainWindow::ControlTabIndex);
        QTest::qWait(200);
        model->item(0, TagViewModel::ValueColumn)->setText(QStringLiteral("stale"));
        QTest::qWait(2500);
        QCOMPARE(cell(0), QStringLiteral("stale"));
        driver.stop();

        window.onStop_clicked();
        QTRY_COMPARE(window.state(), ServerState::Stopped);
    }

    void headlessLoginFailureRefusesStart()
    {
        // A PostgreSQL project whose server does not answer: without a
        // screen nobody can fix the login, so the start is refused.
        const QString dir = m_root.filePath("nopg");
        QVERIFY(QDir().mkpath(dir));
        QFile ini(dir + "/QuorvaneScada.ini");
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Proje]\nPROJECT_NAME=nopg\nDB_TYPE=1\n");
        ini.close();
        QVERIFY(zdProject({"settings", dir, "Login/ServerAdr=127.0.0.1", "Login/DbServerPort=1"}));

        ServerAssembly server;
        MainWindow window(server.engine(), true);
        window.core()->setArguments({"-dir", dir});
        window.initialize();
        QCOMPARE(window.state(), ServerState::DatabaseError);
        QVERIFY(consoleText(window).contains("Cannot connect database. Server will not start!"));
    }
};

QTEST_MAIN(tst_ServerAssembly)
#include "tst_serverassembly.moc"
