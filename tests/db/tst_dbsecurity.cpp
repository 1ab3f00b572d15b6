// Security tables: the credential check with failure counting, the address
// lists and their models, and the client settings rows, on every backend.

#include "dbfixture.h"

#include "db/projectdatabase.h"
#include "db/schema/schemamigration.h"
#include "db/security/addresslistmodels.h"
#include "db/security/passwordhash.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QThread>

#include <algorithm>

#include <memory>

// Exercises the security side of ProjectDatabase, mostly once per backend row that
// DbFixture::addBackends supplies. It covers password checks with failure counts kept per user
// name and address, hashed storage and the upgrade of plain rows, failed-login rows, settings, and
// the whitelist and blacklist tables with the models that mirror them. Most tests open a fresh
// project through openProject, seed users with insertUser and read the authUserResponse signal
// through a QSignalSpy, taking refusals with lastRefusal. ThreadedProject keeps a database in its
// own QThread, so the queued tests can drive it across threads. addressMatching checks the list
// models' matching rule on its own, with no database.
class tst_DbSecurity : public QObject {
    Q_OBJECT
private slots:
    void credentialCheck_data() { DbFixture::addBackends(); }
    void credentialCheck();
    void storedPasswords_data() { DbFixture::addBackends(); }
    void storedPasswords();
    void plainPasswordRowUpgraded_data() { DbFixture::addBackends(); }
    void plainPasswordRowUpgraded();
    void passwordColumnWidened_data() { DbFixture::addBackends(); }
    void passwordColumnWidened();
    void unknownUserCostsAsMuch();
    void queuedFromAnotherThread_data() { DbFixture::addBackends(); }
    void queuedFromAnotherThread();
    void listsAskedFromAnotherThread_data() { DbFixture::addBackends(); }
    void listsAskedFromAnotherThread();
    void closedConnectionAnswersNothing_data() { DbFixture::addBackends(); }
    void closedConnectionAnswersNothing();
    void failedLoginRows_data() { DbFixture::addBackends(); }
    void failedLoginRows();
    void whitelist_data() { DbFixture::addBackends(); }
    void whitelist();
    void blacklist_data() { DbFixture::addBackends(); }
    void blacklist();
    void settings_data() { DbFixture::addBackends(); }
    void settings();
    void addressMatching_data();
    void addressMatching();
};

// Builds a project database for the given login and connects it. A failed connect is only logged
// and the object is still returned, so the test's own checks report the failure. The caller owns
// the result and destroys it in the thread that opened it.
static std::unique_ptr<ProjectDatabase> openProject(const LoginData &login)
{
    auto db = std::make_unique<ProjectDatabase>(login.dbType, QStringLiteral("sec"));
    db->setLoginInfo(login);
    if (!db->connectDataBase(false, true))
        qWarning() << "connect failed:" << db->lastError();
    return db;
}

// Qt lets a connection be used only in the thread that added it: the
// database object is made, opened and deleted in a thread of its own.
class ThreadedProject {
public:
    // Starts the thread first and moves the anchor into it, so run() can execute the opening
    // lambda there. The constructor returns only after db is set, because run blocks until the
    // lambda has finished.
    explicit ThreadedProject(const LoginData &login)
    {
        m_thread.start();
        m_anchor.moveToThread(&m_thread);
        run([&] { db = openProject(login).release(); });
    }
    // The destructor stops the thread, because destroying a QThread that is still running is not
    // allowed. A second stop() after an explicit one returns at once.
    ~ThreadedProject() { stop(); }
    // Deletes the database in its thread and ends the thread; false when
    // the thread does not end.
    bool stop()
    {
        // Returns early once the thread has ended, which keeps stop() repeatable and keeps run()
        // from posting to a thread that will never answer.
        if (!m_thread.isRunning())
            return true;
        run([&] {
            delete db;
            db = nullptr;
        });
        m_thread.quit();
        // Waits at most 30 seconds for the thread to end. A false result lets a test fail instead
        // of hanging.
        return m_thread.wait(30000);
    }
    template<typename Fn> void run(Fn fn)
    {
        // BlockingQueuedConnection runs fn in the anchor's thread and blocks the caller until it
        // returns. That is why lambdas may capture locals by reference. It must not be called from
        // the database thread itself, which would deadlock.
        QMetaObject::invokeMethod(&m_anchor, fn, Qt::BlockingQueuedConnection);
    }
    QThread *thread() { return &m_thread; }

    // Set and cleared only inside run(), so the object is created and deleted in the thread that
    // owns its connection. It may be null if opening threw before assignment.
    ProjectDatabase *db = nullptr;

private:
    // Declared before m_anchor, so the anchor is destroyed first, while the thread object it lives
    // in still exists.
    QThread m_thread;
    QObject m_anchor;
};

// A login attempt as a client sends it. The kind value is arbitrary and is only checked for coming
// back unchanged in the accepted user.
static UserData_t loginRequest(const QString &name, const QString &password, const QString &ip)
{
    UserData_t u;
    u.username = name;
    u.password = password;
    u.remoteIp = ip;
    u.clientKind = 943;
    return u;
}

// A user row to insert. The rights bits are checked after login with a mask, so extra bits set by
// the database would not fail that comparison.
static UserData_t storedUser(const QString &name, const QString &password, bool active)
{
    UserData_t u;
    u.username = name;
    u.password = password;
    u.active = active;
    u.rights = 0x15;
    u.email = QStringLiteral("op@plant.example");
    return u;
}

// Runs a query that yields a single scalar, such as a count, and reads it as an int.
static int count(ProjectDatabase &db, const QString &sql)
{
    return db.queryCustomCommand(sql).toInt();
}

// The reason of the last answer, with a check that it was a refusal.
static QString lastRefusal(QSignalSpy &spy)
{
    // Returns marker strings instead of failing here, so that a QCOMPARE on the result shows what
    // actually happened.
    if (spy.isEmpty())
        return QStringLiteral("<no answer>");
    // takeLast removes the answer it reads, so the next call sees only answers emitted after this
    // one. In the signal's arguments, index 0 is the verdict and index 3 is the reason.
    const QList<QVariant> args = spy.takeLast();
    if (args.at(0).toBool())
        return QStringLiteral("<accepted>");
    return args.at(3).toString();
}

void tst_DbSecurity::credentialCheck()
{
    ZD_DB_BACKEND(tdb);
    auto db = openProject(tdb.login());
    // Doubles as a stored password to show that quotes in a password are compared as data.
    const QString evilPassword = QStringLiteral("pw' OR '1'='1");
    QVERIFY_SQL(*db,
        db->insertUser(storedUser(QStringLiteral("op"), QStringLiteral("s3cret"), true), true));
    QVERIFY_SQL(*db,
        db->insertUser(storedUser(QStringLiteral("retired"), QStringLiteral("pw"), false), true));
    QVERIFY_SQL(
        *db, db->insertUser(storedUser(QStringLiteral("O'Brien"), evilPassword, true), true));
    QSignalSpy spy(db.get(), &ProjectDatabase::authUserResponse);
    const QString a = QStringLiteral("10.0.0.7");
    const QString b = QStringLiteral("10.0.0.8");

    // Failures count per user name and address.
    for (int i = 1; i <= 3; ++i) {
        // Three wrong passwords from address a give the counts 1, 2 and 3 in the reason text.
        // Index 2 of each answer is the session key passed in, here 11.
        QVERIFY(!db->authenticateUser(
            loginRequest(QStringLiteral("op"), QStringLiteral("wrong"), a), 11));
        QCOMPARE(spy.last().at(2).toInt(), 11);
        QCOMPARE(lastRefusal(spy), QStringLiteral("ERR_USER_PASSWORD : %1").arg(i));
    }
    // The same name from address b starts its own count at 1, because the key is the pair of name
    // and address.
    QVERIFY(
        !db->authenticateUser(loginRequest(QStringLiteral("op"), QStringLiteral("wrong"), b), 12));
    QCOMPARE(lastRefusal(spy), QStringLiteral("ERR_USER_PASSWORD : 1"));

    // A correct login fills the stored user and forgets the failures of that address only.
    QVERIFY(
        db->authenticateUser(loginRequest(QStringLiteral("op"), QStringLiteral("s3cret"), a), 13));
    // The loop's lastRefusal calls emptied the spy, so exactly the one success answer remains
    // here.
    QCOMPARE(spy.count(), 1);
    const QList<QVariant> ok = spy.takeFirst();
    QVERIFY(ok.at(0).toBool());
    // The accepted user combines stored fields (id, email, rights) with fields of the request
    // (address, client kind). The reason is empty on success.
    const UserData_t user = ok.at(1).value<UserData_t>();
    QVERIFY(user.user_id >= 0);
    QCOMPARE(user.email, QStringLiteral("op@plant.example"));
    QCOMPARE(user.rights & 0x15, qint64(0x15));
    QCOMPARE(user.remoteIp, a);
    QCOMPARE(user.clientKind, 943);
    QCOMPARE(ok.at(2).toInt(), 13);
    QCOMPARE(ok.at(3).toString(), QString());
    FailedLogin fl;
    // Success deleted the failure row for op at a but kept the one for op at b, whose count is
    // still 1.
    QVERIFY(!db->getFailedlogin(QStringLiteral("op"), a, fl));
    QVERIFY(db->getFailedlogin(QStringLiteral("op"), b, fl));
    QCOMPARE(fl.failcount, 1);
    // The count for op at a starts over at 1 after the success.
    QVERIFY(
        !db->authenticateUser(loginRequest(QStringLiteral("op"), QStringLiteral("wrong"), a), 14));
    QCOMPARE(lastRefusal(spy), QStringLiteral("ERR_USER_PASSWORD : 1"));

    // An inactive user fails like a wrong password.
    QVERIFY(!db->authenticateUser(
        loginRequest(QStringLiteral("retired"), QStringLiteral("pw"), a), 15));
    QCOMPARE(lastRefusal(spy), QStringLiteral("ERR_USER_PASSWORD : 1"));
    QVERIFY(!db->authenticateUser(
        loginRequest(QStringLiteral("retired"), QStringLiteral("pw"), a), 15));
    QCOMPARE(lastRefusal(spy), QStringLiteral("ERR_USER_PASSWORD : 2"));

    // Quotes are data: the user with quotes logs in, an injection attempt does not.
    QVERIFY(db->authenticateUser(loginRequest(QStringLiteral("O'Brien"), evilPassword, a), 16));
    QVERIFY(spy.takeLast().at(0).toBool());
    // The injected password is refused. It continues op's count at a from 1 to 2.
    QVERIFY(!db->authenticateUser(
        loginRequest(QStringLiteral("op"), QStringLiteral("x' OR '1'='1"), a), 17));
    QCOMPARE(lastRefusal(spy), QStringLiteral("ERR_USER_PASSWORD : 2"));
    const QString evilName = QStringLiteral("x' OR 1=1; DELETE FROM users; --");
    // Quotes in both the name and the address are stored verbatim in the failure row. The name is
    // read back unchanged, and the users table still holds op.
    QVERIFY(!db->authenticateUser(
        loginRequest(evilName, QStringLiteral("x"), QStringLiteral("1.2.3.4'")), 18));
    QCOMPARE(lastRefusal(spy), QStringLiteral("ERR_USER_PASSWORD : 1"));
    QVERIFY(db->getFailedlogin(evilName, QStringLiteral("1.2.3.4'"), fl));
    QCOMPARE(fl.user_name, evilName);
    QCOMPARE(count(*db, QStringLiteral("SELECT count(*) FROM users WHERE username='op'")), 1);
}

// Reads the stored password field, or a marker when the user is missing, so that comparisons show
// which case happened.
static QString storedPassword(ProjectDatabase &db, const QString &name)
{
    UserData_t u;
    return db.getUser(name, u) ? u.password : QStringLiteral("<no user>");
}

void tst_DbSecurity::storedPasswords()
{
    ZD_DB_BACKEND(tdb);
    auto db = openProject(tdb.login());
    QSignalSpy spy(db.get(), &ProjectDatabase::authUserResponse);
    QSignalSpy console(db.get(), &ProjectDatabase::print_debug_message);
    const QString a = QStringLiteral("10.0.0.7");

    // Two users with one password: neither row holds it, and they differ (salt).
    for (const char *name : {"op1", "op2"})
        QVERIFY_SQL(*db,
            db->insertUser(storedUser(QLatin1String(name), QStringLiteral("same pw"), true), true));
    const QString stored1 = storedPassword(*db, QStringLiteral("op1"));
    const QString stored2 = storedPassword(*db, QStringLiteral("op2"));
    // Stored values are hashes that do not contain the plain text. Equal passwords give different
    // hashes, which is what the salt comment above refers to.
    QVERIFY(PasswordHash::isHash(stored1));
    QVERIFY(!stored1.contains(QStringLiteral("same pw")));
    QVERIFY(stored1 != stored2);
    QVERIFY(
        db->authenticateUser(loginRequest(QStringLiteral("op2"), QStringLiteral("same pw"), a), 1));
    // Sending the stored hash itself as the password is refused, so the hash is not accepted as a
    // credential.
    QVERIFY(!db->authenticateUser(loginRequest(QStringLiteral("op2"), stored2, a), 2));

    // The schema's admin row keeps a password everyone knows: refused, and
    // the console says once how to set one.
    const QString schemaDefault = storedPassword(*db, QStringLiteral("admin"));
    // The schema's admin row is recognised as the default value. Presenting that very value is
    // refused each time, with counts 1 and 2.
    QVERIFY(PasswordHash::isSchemaDefault(schemaDefault));
    for (int i = 1; i <= 2; ++i) {
        QVERIFY(!db->authenticateUser(loginRequest(QStringLiteral("admin"), schemaDefault, a), 3));
        QCOMPARE(lastRefusal(spy), QStringLiteral("ERR_USER_PASSWORD : %1").arg(i));
    }
    // Two refused attempts give one console message: the hint is printed once, not per attempt.
    QCOMPARE(console.count(), 1);
    QVERIFY(console.first().at(0).toString().contains(QStringLiteral("zd-project user")));

    // A user made by name alone cannot log in until a password is set.
    QVERIFY(db->insertUser(QStringLiteral("newcomer")));
    for (const QString &pw : {QString(), QStringLiteral("u864209")})
        QVERIFY(!db->authenticateUser(loginRequest(QStringLiteral("newcomer"), pw, a), 4));
    UserData_t newcomer;
    newcomer.username = QStringLiteral("newcomer");
    newcomer.password = QStringLiteral("first pw");
    QVERIFY_SQL(*db, db->updateUserPwd(newcomer));
    QVERIFY(db->authenticateUser(
        loginRequest(QStringLiteral("newcomer"), QStringLiteral("first pw"), a), 5));

    // The synchronous check (the web API's) is the same check.
    UserData_t user;
    QString reason;
    // checkLogin returns the user and reason through pointers instead of a signal. A failure still
    // counts: op1 at a reaches 1.
    QVERIFY(db->checkLogin(
        loginRequest(QStringLiteral("op1"), QStringLiteral("same pw"), a), &user, &reason));
    QCOMPARE(user.email, QStringLiteral("op@plant.example"));
    QVERIFY(!db->checkLogin(
        loginRequest(QStringLiteral("op1"), QStringLiteral("nope"), a), &user, &reason));
    QCOMPARE(reason, QStringLiteral("ERR_USER_PASSWORD : 1"));
}

// Rows written by other tools hold the password as given: it logs in, and
// the row holds a hash afterwards.
void tst_DbSecurity::plainPasswordRowUpgraded()
{
    ZD_DB_BACKEND(tdb);
    auto db = openProject(tdb.login());
    QVERIFY_SQL(
        *db, db->insertUser(storedUser(QStringLiteral("op"), QStringLiteral("x"), true), true));
    // Writes a plain password straight into the row, bypassing insertUser, as another tool would.
    QVERIFY_SQL(*db,
        db->executeQuery(
            QStringLiteral("UPDATE users SET password = 'plain pw' WHERE username = 'op'")));
    QCOMPARE(storedPassword(*db, QStringLiteral("op")), QStringLiteral("plain pw"));
    const QString a = QStringLiteral("10.0.0.7");

    // A wrong password leaves the plain row untouched, so the upgrade happens only after a correct
    // match.
    QVERIFY(
        !db->authenticateUser(loginRequest(QStringLiteral("op"), QStringLiteral("plain p"), a), 1));
    QCOMPARE(storedPassword(*db, QStringLiteral("op")), QStringLiteral("plain pw"));
    QVERIFY(
        db->authenticateUser(loginRequest(QStringLiteral("op"), QStringLiteral("plain pw"), a), 2));
    const QString upgraded = storedPassword(*db, QStringLiteral("op"));
    QVERIFY(PasswordHash::isHash(upgraded));
    // A second login with the same password works against the hash and leaves the stored value
    // unchanged. The hash itself is still refused as a password.
    QVERIFY(
        db->authenticateUser(loginRequest(QStringLiteral("op"), QStringLiteral("plain pw"), a), 3));
    QCOMPARE(storedPassword(*db, QStringLiteral("op")), upgraded);
    QVERIFY(!db->authenticateUser(loginRequest(QStringLiteral("op"), upgraded, a), 4));
}

// A project made before passwords were hashed gets a password column wide
// enough for a hash (PostgreSQL and Oracle limit its width).
void tst_DbSecurity::passwordColumnWidened()
{
    ZD_DB_BACKEND(tdb);
    {
        auto db = openProject(tdb.login());
        // Only PostgreSQL is narrowed to 40 characters here. The version number is set back on
        // every backend, so the next open treats the project as the older schema.
        if (tdb.login().dbType == DB_PGSQL)
            QVERIFY_SQL(*db,
                db->executeQuery(QStringLiteral(
                    "ALTER TABLE users ALTER COLUMN password TYPE character varying(40)")));
        QVERIFY_SQL(
            *db, db->executeQuery(QStringLiteral("UPDATE project_stats SET db_version = 132")));
        // Disconnects inside the block so the first object is closed before the second connection
        // opens the same database.
        db->disconnectDataBase();
    }
    // Clears the flag so the next connect runs the schema check again instead of skipping it for
    // this process.
    SchemaMigration::setCompatibilityCheckDone(false);
    auto db = openProject(tdb.login());
    QVERIFY_SQL(
        *db, db->insertUser(storedUser(QStringLiteral("op"), QStringLiteral("pw"), true), true));
    // The insert stores a full hash, which a 40-character column would not hold, and login works
    // with it.
    QVERIFY(PasswordHash::isHash(storedPassword(*db, QStringLiteral("op"))));
    QVERIFY(db->authenticateUser(
        loginRequest(QStringLiteral("op"), QStringLiteral("pw"), QStringLiteral("10.0.0.1")), 1));
}

// A login of an unknown user takes as long as a wrong password of a known
// one, so that timing does not tell which names exist. Medians of
// interleaved runs, so that load on the machine falls on both alike.
void tst_DbSecurity::unknownUserCostsAsMuch()
{
    // Uses a private SQLite file, so only this process loads the database during timing.
    QTemporaryDir dir;
    LoginData login;
    login.dbType = DB_SQLITE;
    login.dbName = dir.filePath(QStringLiteral("timing.db"));
    auto db = openProject(login);
    QVERIFY_SQL(*db,
        db->insertUser(storedUser(QStringLiteral("op"), QStringLiteral("s3cret"), true), true));
    const QString a = QStringLiteral("10.0.0.7");
    auto timed = [&](const QString &name) {
        QElapsedTimer t;
        t.start();
        UserData_t user;
        QString reason;
        const bool ok
            = db->checkLogin(loginRequest(name, QStringLiteral("wrong"), a), &user, &reason);
        const qint64 ns = t.nsecsElapsed();
        return ok ? -1 : ns;
    };
    // Sorts a copy and takes the element at size/2. With 50 samples this is index 25, the upper of
    // the two middle values.
    auto median = [](QVector<qint64> v) {
        std::sort(v.begin(), v.end());
        return double(v.at(v.size() / 2));
    };
    QVector<qint64> known, unknown;
    // One untimed call first, so the first measured call does not carry setup costs.
    timed(QStringLiteral("op")); // warm-up
    // Alternates known and unknown names in each round, so a slow spell hits both series.
    for (int i = 0; i < 50; ++i) {
        known.append(timed(QStringLiteral("op")));
        unknown.append(timed(QStringLiteral("nobody")));
    }
    QVERIFY(!known.contains(-1) && !unknown.contains(-1));
    const double ratio = median(unknown) / median(known);
    qInfo("median wrong password %.2f ms, unknown user %.2f ms", median(known) / 1e6,
        median(unknown) / 1e6);
    // Accepts a 20% gap either way. For example, medians of 5.0 ms and 5.5 ms give 1.1, which
    // passes.
    QVERIFY2(ratio > 0.8 && ratio < 1.2, qPrintable(QString::number(ratio)));
}

// The client service's side of a login: a queued request to the database
// thread, the answer queued back; list changes reach a copy in this thread.
class LoginRequester : public QObject {
    Q_OBJECT
signals:
    // A signal sent from the main thread to a slot on an object in the database thread, so Qt
    // delivers it queued. UserData_t must be registered with the meta-type system for that to
    // work.
    void authRequest(const UserData_t &user, int seskey);
};

void tst_DbSecurity::queuedFromAnotherThread()
{
    ZD_DB_BACKEND(tdb);
    ThreadedProject project(tdb.login());
    ProjectDatabase *db = project.db;
    // Seeding runs in the database thread, because the connection may only be used there.
    project.run([&] {
        db->insertUser(storedUser(QStringLiteral("op"), QStringLiteral("pw"), true), true);
        db->insertWhitelistItem(QStringLiteral("10.0.0.9"));
    });
    QVERIFY(db && db->thread() == project.thread());

    // A copy made after the list was loaded receives the rows already there.
    WhitelistItemModel copy;
    // follow is called from the main thread after the row exists. The copy reaches one row only
    // once the database thread delivers it, hence the wait.
    copy.follow(db->whitelistItemModel());
    QTRY_COMPARE_WITH_TIMEOUT(copy.rowCount(), 1, 30000);
    LoginRequester requester;
    // An automatic connection across threads becomes queued. authenticateUser then runs in the
    // database thread.
    connect(&requester, &LoginRequester::authRequest, db, &ProjectDatabase::authenticateUser);
    // Answers are received in this thread, as the client service does.
    QList<QPair<bool, UserData_t>> answers;
    QList<int> keys;
    // The requester is the context object, so this lambda runs in the main thread. The QTRY macros
    // spin that thread's event loop while they wait.
    connect(db, &ProjectDatabase::authUserResponse, &requester,
        [&](bool ok, const UserData_t &user, int seskey, const QString &) {
            answers.append({ok, user});
            keys.append(seskey);
        });

    emit requester.authRequest(
        loginRequest(QStringLiteral("op"), QStringLiteral("pw"), QStringLiteral("10.0.0.3")), 42);
    // The session key 42 travels through the queued request and comes back unchanged in the
    // answer.
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 30000);
    QVERIFY(answers.first().first);
    QCOMPARE(answers.first().second.username, QStringLiteral("op"));
    QCOMPARE(keys, QList<int>({42}));

    // Invoking by name requires the method to be a slot or invokable. It returns false otherwise,
    // which the QVERIFY would catch.
    QVERIFY(QMetaObject::invokeMethod(db, "insertWhitelistItem", Qt::QueuedConnection,
        Q_ARG(QString, QStringLiteral("10.0.0.3"))));
    QTRY_COMPARE_WITH_TIMEOUT(copy.rowCount(), 2, 30000);
    // The copy keeps insertion order: the seeded address, then the one added now.
    QCOMPARE(copy.addressAt(0), QStringLiteral("10.0.0.9"));
    QCOMPARE(copy.addressAt(1), QStringLiteral("10.0.0.3"));
    // Stops the thread so the database is deleted in its own thread before the test ends.
    QVERIFY(project.stop());
}

// A view asks for the lists before the database thread used them: they are
// made for the database's thread all the same, and follow its tables.
void tst_DbSecurity::listsAskedFromAnotherThread()
{
    ZD_DB_BACKEND(tdb);
    ThreadedProject project(tdb.login());
    ProjectDatabase *db = project.db;
    QVERIFY(db);

    // Called from the main thread, before the database thread has touched the lists. The model
    // still belongs to the database thread.
    BlacklistItemModel *blacklist = db->blacklistItemModel();
    QCOMPARE(blacklist->thread(), project.thread());
    QCOMPARE(db->whitelistItemModel()->thread(), project.thread());
    BlacklistItemModel copy;
    copy.follow(blacklist);
    QVERIFY(QMetaObject::invokeMethod(db, "insertBlacklistItem", Qt::QueuedConnection,
        Q_ARG(QString, QStringLiteral("10.0.0.7"))));
    QTRY_COMPARE_WITH_TIMEOUT(copy.rowCount(), 1, 30000);
    QCOMPARE(copy.addressAt(0), QStringLiteral("10.0.0.7"));
    QVERIFY(project.stop());
}

// After disconnecting, each operation falls back to a neutral result: no answer signal, the given
// default, an invalid id and an empty model.
void tst_DbSecurity::closedConnectionAnswersNothing()
{
    ZD_DB_BACKEND(tdb);
    auto db = openProject(tdb.login());
    QVERIFY_SQL(
        *db, db->insertUser(storedUser(QStringLiteral("op"), QStringLiteral("pw"), true), true));
    db->disconnectDataBase();
    QSignalSpy spy(db.get(), &ProjectDatabase::authUserResponse);
    QVERIFY(!db->authenticateUser(
        loginRequest(QStringLiteral("op"), QStringLiteral("pw"), QStringLiteral("10.0.0.1")), 1));
    QCOMPARE(spy.count(), 0);
    QCOMPARE(db->getSetting(QStringLiteral("autologofftout"), QStringLiteral("10")),
        QStringLiteral("10"));
    QVERIFY(!db->insertWhitelistItem(QStringLiteral("10.0.0.1")).isValid());
    QCOMPARE(db->whitelistItemModel()->rowCount(), 0);
}

void tst_DbSecurity::failedLoginRows()
{
    ZD_DB_BACKEND(tdb);
    auto db = openProject(tdb.login());
    FailedLogin fl;
    fl.user_name = QStringLiteral("op");
    fl.ip_addr = QStringLiteral("10.0.0.9");
    fl.failcount = 4;
    fl.lastfailtime = QDateTime(QDate(2026, 3, 1), QTime(8, 30)).toMSecsSinceEpoch();
    QVERIFY_SQL(*db, db->insertFailedLogin(fl));
    // Insert-if-absent: a second insert leaves the one row alone.
    FailedLogin again = fl;
    again.failcount = 9;
    // insertFailedLogin does not overwrite: the stored count stays 4, not 9.
    QVERIFY_SQL(*db, db->insertFailedLogin(again));
    FailedLogin read;
    QVERIFY(db->getFailedlogin(fl.user_name, fl.ip_addr, read));
    QCOMPARE(read.failcount, 4);
    QCOMPARE(read.lastfailtime, fl.lastfailtime);
    QVERIFY(read.failedlogin_id > 0);

    fl.failcount = 5;
    fl.lastfailtime += 1000;
    // upsertFailedLogin replaces count and time on the existing row instead of adding a second
    // one.
    QVERIFY_SQL(*db, db->upsertFailedLogin(fl));
    QVERIFY(db->getFailedlogin(fl.user_name, fl.ip_addr, read));
    QCOMPARE(read.failcount, 5);
    QCOMPARE(read.lastfailtime, fl.lastfailtime);
    QCOMPARE(count(*db, QStringLiteral("SELECT count(*) FROM failedlogins")), 1);
    // The date column is filled along with the millisecond time.
    QVERIFY(count(*db,
                QStringLiteral("SELECT count(*) FROM failedlogins WHERE lastfaildate IS NOT NULL"))
        == 1);

    // The increment returns the new count, 5 to 6. A pair with no row starts at 1.
    QCOMPARE(db->incrementFailedlogin(fl.user_name, fl.ip_addr), 6);
    QCOMPARE(db->incrementFailedlogin(QStringLiteral("BLOCK_IP"), fl.ip_addr), 1);
    // Removal deletes only the op row. The pair created by the increment on the previous line
    // remains, so one row is left.
    QVERIFY_SQL(*db, db->removeFailedLogin(fl));
    QVERIFY(!db->getFailedlogin(fl.user_name, fl.ip_addr, read));
    QCOMPARE(count(*db, QStringLiteral("SELECT count(*) FROM failedlogins")), 1);
}

void tst_DbSecurity::whitelist()
{
    ZD_DB_BACKEND(tdb);
    auto db = openProject(tdb.login());
    WhitelistItemModel *model = db->whitelistItemModel();
    WhitelistItemModel copy;
    // The copy follows the database's model. Both must show each change made through the
    // database's methods.
    copy.follow(model);

    const QVariant id1 = db->insertWhitelistItem(QStringLiteral("10.0.0.5:8080"));
    QVERIFY_SQL(*db, id1.isValid());
    // An address with a quote and comment marker is stored as data and read back unchanged.
    const QVariant id2 = db->insertWhitelistItem(QStringLiteral("10.1.1.1'--"));
    QVERIFY_SQL(*db, id2.isValid());
    QVERIFY(id1.toInt() != id2.toInt());
    // An empty address is refused with an invalid id and adds no row.
    QVERIFY(!db->insertWhitelistItem(QString()).isValid());
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(copy.rowCount(), 2);
    QCOMPARE(copy.idAt(1), id2.toInt());
    QCOMPARE(copy.addressAt(1), QStringLiteral("10.1.1.1'--"));
    // Column 0 of the item model holds the id as text. Column 1 holds the address and cannot be
    // edited.
    QCOMPARE(model->model()->item(0, 0)->text(), QString::number(id1.toInt()));
    QVERIFY(!model->model()->item(0, 1)->isEditable());
    QCOMPARE(db->whitelistItems(),
        QStringList({QStringLiteral("10.0.0.5:8080"), QStringLiteral("10.1.1.1'--")}));

    QSignalSpy found(db.get(), &ProjectDatabase::isIPWhiteListedListed);
    db->checkIPWhiteListed(QStringLiteral("10.0.0.5"));
    db->checkIPWhiteListed(QStringLiteral("10.0.0.6"));
    QCOMPARE(found.count(), 2);
    QCOMPARE(found.at(0), QVariantList({QStringLiteral("10.0.0.5"), true}));
    QCOMPARE(found.at(1), QVariantList({QStringLiteral("10.0.0.6"), false}));

    // Removal leaves the table, the model and every copy.
    QVERIFY_SQL(*db, db->removeWhitelistItem(id1.toInt()));
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(copy.rowCount(), 1);
    QVERIFY(!copy.isWhitelisted(QStringLiteral("10.0.0.5")));
    QCOMPARE(count(*db, QStringLiteral("SELECT count(*) FROM whitelist")), 1);

    // Rows written by another program appear at the next reload.
    QVERIFY(
        db->executeQuery(QStringLiteral("INSERT INTO whitelist(ip_addr) VALUES ('192.168.4.4')")));
    QCOMPARE(copy.rowCount(), 1);
    QVERIFY(db->initWhitelistItemModel());
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(copy.rowCount(), 2);
    QVERIFY(copy.isWhitelisted(QStringLiteral("192.168.4.4")));
    QCOMPARE(copy.model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("IP Address"));
}

void tst_DbSecurity::blacklist()
{
    ZD_DB_BACKEND(tdb);
    auto db = openProject(tdb.login());
    BlacklistItemModel *model = db->blacklistItemModel();
    BlacklistItemModel copy;
    copy.follow(model);

    const QVariant id = db->insertBlacklistItem(QStringLiteral("10.0.0.66"));
    QVERIFY_SQL(*db, id.isValid());
    // Already listed: no id, no second row, model unchanged.
    QVERIFY(!db->insertBlacklistItem(QStringLiteral("10.0.0.66")).isValid());
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(copy.rowCount(), 1);
    QCOMPARE(count(*db, QStringLiteral("SELECT count(*) FROM blacklist")), 1);

    const QString quoted = QStringLiteral("1.1.1.1') OR ('a'='a");
    const QVariant id2 = db->insertBlacklistItem(quoted);
    QVERIFY_SQL(*db, id2.isValid());
    QCOMPARE(count(*db, QStringLiteral("SELECT count(*) FROM blacklist")), 2);
    QVERIFY(!db->insertBlacklistItem(quoted).isValid());

    QSignalSpy found(db.get(), &ProjectDatabase::isIPBlackListed);
    db->checkIPBlackListed(QStringLiteral("10.0.0.6"));
    QCOMPARE(found.takeFirst(), QVariantList({QStringLiteral("10.0.0.6"), true}));
    db->checkIPBlackListed(QStringLiteral("10.0.0.7"));
    QCOMPARE(found.takeFirst(), QVariantList({QStringLiteral("10.0.0.7"), false}));

    // Removing the first row leaves the quoted entry. After the reload the copy still holds that
    // entry under the id the insert returned.
    QVERIFY_SQL(*db, db->removeBlacklistItem(id.toInt()));
    QCOMPARE(copy.rowCount(), 1);
    QCOMPARE(copy.addressAt(0), quoted);
    QVERIFY(!copy.isBlacklisted(QStringLiteral("10.0.0.66")));
    QCOMPARE(count(*db, QStringLiteral("SELECT count(*) FROM blacklist")), 1);
    QVERIFY(db->initBlacklistItemModel());
    QCOMPARE(copy.rowCount(), 1);
    QCOMPARE(copy.idAt(0), id2.toInt());
}

void tst_DbSecurity::settings()
{
    ZD_DB_BACKEND(tdb);
    auto db = openProject(tdb.login());
    const QString code = QStringLiteral("autologofftout");
    // A missing code gives the default. Two updates leave a single row holding the last value.
    QCOMPARE(db->getSetting(code, QStringLiteral("10")), QStringLiteral("10"));
    QVERIFY_SQL(*db, db->updateSetting(code, QStringLiteral("25")));
    QCOMPARE(db->getSetting(code, QStringLiteral("10")), QStringLiteral("25"));
    QVERIFY_SQL(*db, db->updateSetting(code, QStringLiteral("30")));
    QCOMPARE(db->getSetting(code, QStringLiteral("10")), QStringLiteral("30"));
    QCOMPARE(
        count(*db, QStringLiteral("SELECT count(*) FROM appsettings WHERE code='autologofftout'")),
        1);

    const QString text = QStringLiteral("it's'; DROP TABLE appsettings; --");
    // A quoted code and a value with SQL text round-trip unchanged. The table then holds two rows,
    // so nothing was dropped.
    QVERIFY_SQL(*db, db->updateSetting(QStringLiteral("o'code"), text));
    QCOMPARE(db->getSetting(QStringLiteral("o'code"), QString()), text);
    QCOMPARE(count(*db, QStringLiteral("SELECT count(*) FROM appsettings")), 2);
}

void tst_DbSecurity::addressMatching_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("whitelisted");
    QTest::addColumn<bool>("blacklisted");
    const QStringList none;
    // Rows give, per list contents and address, the expected verdicts. With an empty list,
    // loopback counts as whitelisted and nothing else does. An entry matches when it contains the
    // address, ignoring case. An empty address matches nothing.
    QTest::newRow("empty list, loopback") << none << QStringLiteral("127.0.0.1") << true << false;
    QTest::newRow("empty list, other") << none << QStringLiteral("10.0.0.5") << false << false;
    QTest::newRow("exact") << QStringList {QStringLiteral("10.0.0.5")} << QStringLiteral("10.0.0.5")
                           << true << true;
    QTest::newRow("entry with port") << QStringList {QStringLiteral("10.0.0.5:8080")}
                                     << QStringLiteral("10.0.0.5") << true << true;
    QTest::newRow("longer entry contains address")
        << QStringList {QStringLiteral("10.0.0.50")} << QStringLiteral("10.0.0.5") << true << true;
    QTest::newRow("address longer than entry") << QStringList {QStringLiteral("10.0.0.5")}
                                               << QStringLiteral("10.0.0.50") << false << false;
    QTest::newRow("case of an IPv6 entry")
        << QStringList {QStringLiteral("FE80::1")} << QStringLiteral("fe80::1") << true << true;
    QTest::newRow("empty address")
        << QStringList {QStringLiteral("10.0.0.5")} << QString() << false << false;
}

void tst_DbSecurity::addressMatching()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, address);
    QFETCH(bool, whitelisted);
    QFETCH(bool, blacklisted);
    // Standalone models filled through their add slots, with ids 1, 2 and so on, so the rule is
    // tested without any database.
    WhitelistItemModel white;
    BlacklistItemModel black;
    int id = 0;
    for (const QString &e : entries) {
        white.slot_addWliItem({++id, e});
        black.slot_addBliItem({id, e});
    }
    QCOMPARE(white.isWhitelisted(address), whitelisted);
    QCOMPARE(black.isBlacklisted(address), blacklisted);
}

QTEST_MAIN(tst_DbSecurity)
#include "tst_dbsecurity.moc"
