/*
 * initTestCase checks that the three programs exist and creates the segments under a private
 * TMPDIR. start() launches each program without waiting, merging its output into m_output, which
 * is how the test finds the simulator's port and the writer's messages. cleanup stops every
 * process in reverse order and prints what it wrote when the test failed. insertRow opens its own
 * named database connection for a single INSERT and removes it afterwards, so that the writer sees
 * the row as coming from a separate client.
 */
#include "db/connection/sqldialect.h"
#include "db/dbfixture.h"
#include "db/projectdatabase.h"
#include "drivers/manager/channelini.h"
#include "drivers/manager/driverprograms.h"
#include "live/shm/sharedmemoryaccessor.h"
#include "live/shm/valuecodec.h"
#include "modbusreadback.h"

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

// End to end, as on a running server: the test plays the server (project
// database, segments, tag records), ModbusLink drives zd-modbus-sim, and
// ApiWriterLink, started with the server's command line, turns rows that
// another program inserts into api_write_buffer into writes that reach the
// simulated device's registers.

namespace {

// Allows for driver polling, the writer's database round trips and a slow backend.
constexpr int Timeout = 30000;

} // namespace

class tst_ApiWriterLink : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    // One run of the test for each database backend that DbFixture provides.
    void insertedValuesReachTheDevice_data() { DbFixture::addBackends(); }
    void insertedValuesReachTheDevice();
    void startupErrors();

private:
    // The process is kept in m_processes until cleanup, and start is not awaited; callers wait on
    // its output or its exit.
    QProcess *start(const QString &program, const QStringList &args);
    QByteArray output(QProcess *p) const { return m_output.value(p); }
    // What another program does: one INSERT on its own connection.
    bool insertRow(const DbFixture::TestDatabase &tdb, const QString &values);

    // Holds the segments, the channel ini and the writer's ini path.
    QTemporaryDir m_tmp;
    std::unique_ptr<SharedMemoryAccessor> m_server;
    QList<QProcess *> m_processes;
    // Everything each process has printed so far, keyed by its QProcess.
    QHash<QProcess *, QByteArray> m_output;
};

void tst_ApiWriterLink::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    qputenv("TMPDIR", QFile::encodeName(m_tmp.path())); // this test's segments only
    for (const char *name : {"ApiWriterLink", "ModbusLink", "zd-modbus-sim"})
        QVERIFY(QFileInfo(QStringLiteral(ZD_BIN_DIR "/") + name).isExecutable());
    m_server = std::make_unique<SharedMemoryAccessor>();
    QVERIFY(m_server->createSegments(m_tmp.path()));
}

void tst_ApiWriterLink::cleanup()
{
    // Reverse order: the writer and the driver before the device.
    for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it) {
        QProcess *p = *it;
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            // SIGTERM is tried first and SIGKILL only after 15 s without an exit.
            if (!p->waitForFinished(15000)) {
                p->kill();
                p->waitForFinished(15000);
            }
        }
        // Output is printed for each process when the test failed, or on request through
        // ZD_SHOW_OUTPUT.
        if (QTest::currentTestFailed() || qEnvironmentVariableIsSet("ZD_SHOW_OUTPUT"))
            qWarning().noquote() << p->program() << "printed:\n" << m_output.value(p);
    }
    // The QProcess objects are deleted only after all of them have been stopped.
    qDeleteAll(m_processes);
    m_processes.clear();
    m_output.clear();
}

QProcess *tst_ApiWriterLink::start(const QString &program, const QStringList &args)
{
    auto *p = new QProcess;
    // Merged channels put stderr into the same buffer, so messages are found whichever stream they
    // go to.
    p->setProcessChannelMode(QProcess::MergedChannels);
    connect(p, &QProcess::readyRead, this, [this, p] { m_output[p] += p->readAll(); });
    m_processes << p;
    p->start(program, args);
    return p;
}

bool tst_ApiWriterLink::insertRow(const DbFixture::TestDatabase &tdb, const QString &values)
{
    const LoginData login = tdb.login();
    const QString name = QStringLiteral("other_program");
    bool ok = false;
    {
        QSqlDatabase db;
        QString sql;
        if (login.dbType == DB_SQLITE) {
            // The log tables of a SQLite project are in <project>_logs.db.
            db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(SqlDialect::sqliteLogFilePath(login.dbName));
            // The writer may hold the log file locked, so the INSERT waits up to 10 s instead of
            // failing at once.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
            sql = QStringLiteral("INSERT INTO api_write_buffer (tag_id, data_value, username) "
                                 "VALUES (%1)");
        } else {
            db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
            db.setHostName(login.host);
            db.setPort(login.port);
            db.setUserName(login.userName);
            db.setDatabaseName(login.dbName);
            sql = QStringLiteral("INSERT INTO logs.api_write_buffer (tag_id, data_value, "
                                 "username) VALUES (%1)");
        }
        if (db.open()) {
            QSqlQuery q(db);
            // The values text is put into the statement as it is; a caller passes NULL or numbers
            // unquoted.
            ok = q.exec(sql.arg(values));
            if (!ok)
                qWarning() << q.lastError().text();
        } else {
            qWarning() << db.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

void tst_ApiWriterLink::insertedValuesReachTheDevice()
{
    ZD_DB_BACKEND(tdb);

    // The device.
    QProcess *sim = start(QStringLiteral(ZD_BIN_DIR "/zd-modbus-sim"),
        {"--port", "0", "--size", "100", "--static", "--set", "40001=Float32:1.5"});
    const QRegularExpression listening(QStringLiteral("listening on \\S+ port (\\d+)"));
    QTRY_VERIFY_WITH_TIMEOUT(
        listening.match(QString::fromLocal8Bit(output(sim))).hasMatch(), Timeout);
    // The port is read from the first announcement that the wait above has already seen.
    const int port = listening.match(QString::fromLocal8Bit(output(sim))).captured(1).toInt();

    // The project: one Modbus channel with three tags, and a disabled tag.
    auto db = std::make_unique<ProjectDatabase>(tdb.type(), QStringLiteral("project"));
    db->setLoginInfo(tdb.login());
    QVERIFY_SQL(*db, db->connectDataBase(false, true));
    pKanalDef_t plc;
    plc.kanal_name = QStringLiteral("PLC");
    plc.serverip = QStringLiteral("127.0.0.1");
    plc.serverport = port;
    // insertChannel returns the new id, and any value below 1 means the insert failed.
    plc.kanal_id = db->insertChannel(&plc);
    QVERIFY_SQL(*db, plc.kanal_id >= 1);
    const auto makeTag
        = [&](const QString &name, const QString &address, int type, bool enabled = true) {
              pEtiketDef_t t;
              t.enabled = enabled;
              t.tagname = name;
              t.kanal_id = plc.kanal_id;
              t.KanalName = plc.kanal_name;
              t.polfreq = 100;
              t.variableaddress = address;
              t.variabletype = type;
              t.tag_id = db->insertTag(&t);
              return t;
          };
    const pEtiketDef_t setpoint = makeTag(QStringLiteral("Setpoint"), "40001", Float32);
    const pEtiketDef_t total = makeTag(QStringLiteral("Total"), "40003", UInt32);
    const pEtiketDef_t small = makeTag(QStringLiteral("Small"), "40005", Int16);
    // Stored in the project but disabled, so it is left out of the records and the ini.
    const pEtiketDef_t off = makeTag(QStringLiteral("Off"), "40006", Int16, false);
    QVERIFY_SQL(*db, setpoint.tag_id >= 1 && off.tag_id >= 1);

    // The server's part at a start: records initialised, the channel's driver running.
    const QList<pEtiketDef_t> served {setpoint, total, small};
    m_server->initTagRecords(served);
    // The pointers point into served, which lives to the end of the test.
    QVector<const pEtiketDef_t *> own;
    for (const pEtiketDef_t &t : served)
        own.append(&t);
    const QString ini = QDir(m_tmp.path()).filePath(ChannelIni::fileName(plc.kanal_name));
    QVERIFY(ChannelIni::write(ini, ChannelIni::render(plc, own)));
    start(QStringLiteral(ZD_BIN_DIR "/ModbusLink"), {ini, QString::number(plc.kanal_id)});
    // A tag counts as polled once its record is valid and its counter has passed 1.
    const auto valid = [this](int tagId) {
        pEtiketItem_t r;
        return m_server->readTagRecord(tagId, &r) && r.isValid() && r.counter > 1;
    };
    // The writer starts only after the driver is polling, so its writes meet a running driver.
    QTRY_VERIFY_WITH_TIMEOUT(valid(setpoint.tag_id) && valid(small.tag_id), Timeout);

    // Rows that wait before the writer runs, bad ones among them.
    const auto row = [&](int tagId, const QString &value) {
        return insertRow(tdb, QStringLiteral("%1, %2, 'mes'").arg(tagId).arg(value));
    };
    QVERIFY(row(total.tag_id, "100"));
    QVERIFY(row(9999, "1")); // no such tag
    QVERIFY(row(small.tag_id, "70000")); // an Int16 cannot hold it
    QVERIFY(row(setpoint.tag_id, "NULL")); // no value
    QVERIFY(row(off.tag_id, "3")); // a disabled tag has no driver
    QVERIFY(row(total.tag_id, "200")); // after the 100: written last

    // The writer, with the command line the driver manager gives it.
    const QStringList args = DriverPrograms::driverArguments(
        QDir(m_tmp.path()).filePath(QStringLiteral("ApiDriver.ini")),
        DriverPrograms::ApiWriterChannelId, DriverPrograms::ApiWriterProtocol, tdb.login(), 3344);
    QProcess *writer = start(QStringLiteral(ZD_BIN_DIR "/ApiWriterLink"), args);

    // The UInt32 of tag Total sits at zero-based addresses 2 and 3, high word first: 200 is
    // 0x000000C8, read as {0, 200}, which shows that the later row won.
    QTRY_COMPARE_WITH_TIMEOUT(
        ModbusReadback::registers(port, 2, 2), QVector<uint16_t>({0, 200}), Timeout);
    // Rejected rows are removed from the buffer as well; none stays behind to be tried again.
    QTRY_VERIFY_WITH_TIMEOUT(DbFixture::column(db->database(),
                                 QStringLiteral("SELECT buf_id FROM logs.api_write_buffer"))
                                 .isEmpty(),
        Timeout);
    const QByteArray log = output(writer);
    QVERIFY(log.contains(QByteArray("is not a tag the server serves")));
    QVERIFY(log.contains(QByteArray("9999 is not a tag the server serves")));
    // The disabled tag is refused with the same message as a tag that does not exist.
    QVERIFY(log.contains(QByteArray::number(off.tag_id) + " is not a tag the server serves"));
    QVERIFY(log.contains("tag " + QByteArray::number(small.tag_id) + " cannot hold 70000"));
    QVERIFY(log.contains("no value for tag " + QByteArray::number(setpoint.tag_id)));
    // Address 4 is tag Small, still 0 because 70000 was refused.
    QCOMPARE(ModbusReadback::registers(port, 4, 1),
        QVector<uint16_t>({0})); // the bad value never got there

    // A row inserted while the writer runs: the one statement of the README.
    QVERIFY(row(setpoint.tag_id, "42.5"));
    // 42.5 is 1.328125 * 2^5, giving the Float32 bits 0x422A0000, read high word first.
    QTRY_COMPARE_WITH_TIMEOUT(
        ModbusReadback::registers(port, 0, 2), QVector<uint16_t>({0x422A, 0x0000}), Timeout);
    QVERIFY(row(small.tag_id, "-7"));
    // -7 as a two's-complement Int16 is 0xFFF9.
    QTRY_COMPARE_WITH_TIMEOUT(
        ModbusReadback::registers(port, 4, 1), QVector<uint16_t>({0xFFF9}), Timeout);
    // The driver reads the written values back into the tag records.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            pEtiketItem_t r;
            m_server->readTagRecord(setpoint.tag_id, &r);
            return ValueCodec::decode(r.value, r.variableType()) == QVariant(42.5f);
        }(),
        Timeout);

    // One event per written value, with the row's user name.
    QTRY_COMPARE_WITH_TIMEOUT(
        DbFixture::column(db->database(),
            QStringLiteral("SELECT state_desc FROM logs.event_log WHERE user_name = 'mes' "
                           "AND event_desc = 'DataWriteRequest' ORDER BY event_id")),
        QVariantList({"Tag value update request to :100", "Tag value update request to :200",
            "Tag value update request to :42.5", "Tag value update request to :-7"}),
        Timeout);
    // The whole event log holds just those four events, each with its tag.
    QCOMPARE(DbFixture::column(db->database(),
                 QStringLiteral("SELECT tag_id FROM logs.event_log ORDER BY event_id")),
        QVariantList({total.tag_id, total.tag_id, setpoint.tag_id, small.tag_id}));
    QTRY_VERIFY_WITH_TIMEOUT(DbFixture::column(db->database(),
                                 QStringLiteral("SELECT buf_id FROM logs.api_write_buffer"))
                                 .isEmpty(),
        Timeout);

    // SIGTERM ends it cleanly.
    writer->terminate();
    // Once the writer has its database, SIGTERM is expected to end it with exit code 0, not kill
    // it.
    QVERIFY(writer->waitForFinished(Timeout));
    QCOMPARE(writer->exitStatus(), QProcess::NormalExit);
    QCOMPARE(writer->exitCode(), 0);
}

void tst_ApiWriterLink::startupErrors()
{
    // Without database arguments the writer stops with exit code 2 before it connects to anything.
    QProcess *p = start(QStringLiteral(ZD_BIN_DIR "/ApiWriterLink"), {"x.ini", "65535"});
    QVERIFY(p->waitForFinished(Timeout));
    QCOMPARE(p->exitCode(), 2);
    QVERIFY(output(p).contains("no database arguments"));
    // Complete arguments, but nothing to connect to at port 1, end with exit code 1.
    p = start(QStringLiteral(ZD_BIN_DIR "/ApiWriterLink"),
        {"x.ini", "65535", "-user", "u", "-password", "p", "-server", "127.0.0.1", "-database",
            "none", "-port", "1", "-appport", "3344"});
    QVERIFY(p->waitForFinished(Timeout));
    QCOMPARE(p->exitCode(), 1);
    QVERIFY(output(p).contains("cannot connect to the database"));
}

QTEST_GUILESS_MAIN(tst_ApiWriterLink)
#include "tst_apiwriterlink.moc"
