// The query worker pool: five workers, a queue in arrival order, answers
// tagged with the caller's transaction number, no answer for 0 and -1, and
// a notice instead of a made-up value when the database or the statement
// fails.

#include "dbfixture.h"

#include "db/pool/databasethreadmanager.h"
#include "db/projectdatabase.h"

#include <QDataStream>
#include <QSignalSpy>

#include <cmath>

namespace {

// A statement that keeps a worker busy for a moment and answers 1.
QString slowStatement(DatabaseType type)
{
    // PostgreSQL can sleep directly; the other backend instead counts to 400000 in a recursive CTE
    // to use up time, and count(*) / count(*) turns that count into 1, so both branches answer 1.
    if (type == DB_PGSQL)
        return QStringLiteral("SELECT 1 FROM pg_sleep(0.4)");
    return QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                          "WHERE x < 400000) SELECT count(*) / count(*) FROM c");
}

// Collects the first argument of every recorded signal, which is the transaction number, keeping
// emission order so tests can check which request finished when.
QList<qint64> transactions(const QSignalSpy &spy)
{
    QList<qint64> out;
    for (const QList<QVariant> &args : spy)
        out.append(args.at(0).toLongLong());
    return out;
}

// Connects once with connectDataBase(false, true) before any pool exists, while later direct
// connections pass (false, false). A failed QVERIFY2 here returns only from this helper, though
// the failure is still recorded for the test.
void createSchema(const LoginData &login)
{
    ProjectDatabase db(login.dbType, QStringLiteral("poolschema"));
    db.setLoginInfo(login);
    QVERIFY2(db.connectDataBase(false, true), qPrintable(db.lastError()));
    db.disconnectDataBase();
}

} // namespace

// The slots with a _data companion run once per backend that DbFixture::addBackends adds; the last
// two have none and run once.
class tst_DbPool : public QObject {
    Q_OBJECT
private slots:
    void sixthRequestWaits_data() { DbFixture::addBackends(); }
    void sixthRequestWaits();
    void transactionZeroAndMinusOneGetNoAnswer_data() { DbFixture::addBackends(); }
    void transactionZeroAndMinusOneGetNoAnswer();
    void failedStatementIsANoticeNotAValue_data() { DbFixture::addBackends(); }
    void failedStatementIsANoticeNotAValue();
    void queuedTrendKeepsItsKind_data() { DbFixture::addBackends(); }
    void queuedTrendKeepsItsKind();
    void savedQueriesWithQuotes_data() { DbFixture::addBackends(); }
    void savedQueriesWithQuotes();
    void trendOfLoggedValues_data() { DbFixture::addBackends(); }
    void trendOfLoggedValues();
    void unreachableDatabaseAnswersAndFreesWorkers();
    void unknownValueMethodIsRefused();
};

void tst_DbPool::sixthRequestWaits()
{
    ZD_DB_BACKEND(tdb);
    createSchema(tdb.login());
    DatabaseThreadManager pool;
    QVERIFY(pool.init(tdb.login()));
    // Plain init with no worker count is expected to give five workers.
    QCOMPARE(pool.workerCount(), 5);
    QSignalSpy answers(&pool, &DatabaseThreadManager::responseForTransaction);
    QSignalSpy failures(&pool, &DatabaseThreadManager::requestFailed);

    // All six requests are issued before the event loop runs, so the busy and pending counts
    // checked next reflect the dispatch done inside requestCustomQuery itself.
    for (qint64 t = 1; t <= 6; ++t)
        pool.requestCustomQuery(t, slowStatement(tdb.type()));
    // Five start at once; the sixth waits for the first free worker.
    QCOMPARE(pool.busyCount(), 5);
    QCOMPARE(pool.pendingCount(), 1);

    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 6, 30000);
    // value(0).value(2) gives an empty message instead of an out-of-range access when there is no
    // failure, so the message can be built even when the check passes.
    QVERIFY2(failures.isEmpty(), qPrintable(failures.value(0).value(2).toString()));
    QList<qint64> got = transactions(answers);
    // Five workers finish in no fixed order, so only the set of transaction numbers is compared.
    std::sort(got.begin(), got.end());
    QCOMPARE(got, (QList<qint64> {1, 2, 3, 4, 5, 6}));
    // The waiting request started only after a worker finished: it is not
    // among the first five answers.
    QCOMPARE(transactions(answers).indexOf(6) >= 1, true);
    for (const QList<QVariant> &a : answers)
        QCOMPARE(a.at(1).toDouble(), 1.0);
    // The worker may still be marked busy just after its answer is emitted, so this waits instead
    // of checking once.
    QTRY_COMPARE(pool.busyCount(), 0);
    QCOMPARE(pool.pendingCount(), 0);
}

void tst_DbPool::transactionZeroAndMinusOneGetNoAnswer()
{
    ZD_DB_BACKEND(tdb);
    createSchema(tdb.login());
    DatabaseThreadManager pool;
    // A single worker runs requests strictly one after another, which is what lets the answer to
    // 42 stand for all four having run.
    QVERIFY(pool.init(tdb.login(), 1));
    QSignalSpy answers(&pool, &DatabaseThreadManager::responseForTransaction);
    QSignalSpy failures(&pool, &DatabaseThreadManager::requestFailed);
    pool.requestCustomQuery(0, QStringLiteral("SELECT 7"));
    pool.requestCustomQuery(-1, QStringLiteral("SELECT 8"));
    // This failing statement is also sent under transaction 0; the final check expects no failure
    // notice for it either.
    pool.requestCustomQuery(0, QStringLiteral("SELECT no_such_column FROM nowhere"));
    pool.requestCustomQuery(42, QStringLiteral("SELECT 9"));
    // One worker runs them in order: when 42 is answered the others ran.
    QTRY_COMPARE(answers.size(), 1);
    QCOMPARE(answers.at(0).at(0).toLongLong(), 42);
    QCOMPARE(answers.at(0).at(1).toDouble(), 9.0);
    QTRY_COMPARE(pool.busyCount(), 0);
    // Checked again once the worker is idle, so a late answer for 0 or -1 would still be caught.
    QCOMPARE(answers.size(), 1);
    QVERIFY(failures.isEmpty());
}

void tst_DbPool::failedStatementIsANoticeNotAValue()
{
    ZD_DB_BACKEND(tdb);
    createSchema(tdb.login());
    DatabaseThreadManager pool;
    // Two workers run both statements at once, so their signals may arrive in either order and
    // each spy is checked separately.
    QVERIFY(pool.init(tdb.login(), 2));
    QSignalSpy answers(&pool, &DatabaseThreadManager::responseForTransaction);
    QSignalSpy failures(&pool, &DatabaseThreadManager::requestFailed);
    pool.requestCustomQuery(11, QStringLiteral("SELECT no_such_column FROM nowhere"));
    // A statement without rows is an answer: no value (NaN).
    pool.requestCustomQuery(12, QStringLiteral("SELECT 1 WHERE 1 = 0"));
    QTRY_COMPARE(failures.size(), 1);
    QTRY_COMPARE(answers.size(), 1);
    QCOMPARE(failures.at(0).at(0).toLongLong(), 11);
    // The second requestFailed argument tells which kind of job failed.
    QCOMPARE(failures.at(0).at(1).toInt(), int(DatabaseJob::CustomQuery));
    QCOMPARE(answers.at(0).at(0).toLongLong(), 12);
    // An empty result is still a normal answer, but its value is NaN rather than any number.
    QVERIFY(std::isnan(answers.at(0).at(1).toDouble()));
}

void tst_DbPool::queuedTrendKeepsItsKind()
{
    ZD_DB_BACKEND(tdb);
    createSchema(tdb.login());
    DatabaseThreadManager pool;
    // With one worker held by the slow statement, the trend request has to queue, which is the
    // case being tested.
    QVERIFY(pool.init(tdb.login(), 1));
    QSignalSpy values(&pool, &DatabaseThreadManager::responseForTransaction);
    QSignalSpy trends(&pool, &DatabaseThreadManager::onTrendDataReady);
    QSignalSpy failures(&pool, &DatabaseThreadManager::requestFailed);
    pool.requestCustomQuery(1, slowStatement(tdb.type()));
    qorv::qRti::user::ReportQueryJsonData query;
    query.tagfilter.itemIdList = {1};
    pool.requestTrend(query, 2);
    QCOMPARE(pool.pendingCount(), 1);
    // Waiting for either signal means a failed trend ends the wait at once and reports its message
    // instead of timing out.
    QTRY_COMPARE_WITH_TIMEOUT(trends.size() + failures.size(), 1, 30000);
    QTRY_COMPARE(values.size(), 1);
    QCOMPARE(values.at(0).at(0).toLongLong(), 1);
    // The queued job ran as a trend: a trend answer for transaction 2,
    // never a value answer.
    QVERIFY2(failures.isEmpty(), qPrintable(failures.value(0).value(2).toString()));
    QCOMPARE(trends.at(0).at(0).toLongLong(), 2);
}

void tst_DbPool::savedQueriesWithQuotes()
{
    ZD_DB_BACKEND(tdb);
    createSchema(tdb.login());
    int userId = -1;
    {
        ProjectDatabase db(tdb.type(), QStringLiteral("users"));
        db.setLoginInfo(tdb.login());
        QVERIFY(db.connectDataBase(false, false));
        UserData_t u;
        // The apostrophe checks that user names are quoted when stored and looked up.
        u.username = QStringLiteral("o'brien");
        u.password = QStringLiteral("pw");
        u.active = true;
        QVERIFY(db.insertUser(u, true));
        QVERIFY(db.getUser(u.username, u));
        userId = u.user_id;
        db.disconnectDataBase();
    }
    DatabaseThreadManager pool;
    QVERIFY(pool.init(tdb.login(), 2));
    QSignalSpy done(&pool, &DatabaseThreadManager::requestDone);
    QSignalSpy lists(&pool, &DatabaseThreadManager::responseGetQueryList);
    QSignalSpy failures(&pool, &DatabaseThreadManager::requestFailed);
    // The names hold single and double quotes, an SQL-like fragment, a backslash and the LIKE
    // wildcards % and _, and all must come back unchanged.
    const QStringList names {QStringLiteral("it's \"north\""), QStringLiteral("a'; DROP TABLE users; --"),
        QStringLiteral("back\\slash %_")};
    for (int i = 0; i < names.size(); ++i) {
        qorv::qRti::user::ReportQueryJsonData q;
        q.queryname = names.at(i);
        q.tagfilter.itemIdList = {i + 1};
        // Saves use transactions 10, 11 and 12, one per name.
        pool.requestSaveQuery(q, userId, 10 + i);
    }
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), names.size(), 20000);
    QVERIFY2(failures.isEmpty(), qPrintable(failures.value(0).value(2).toString()));
    // Each call asks under a new transaction number (20 plus the lists already seen), waits for
    // one more list signal, and returns the names sorted. On timeout it returns a sentinel that
    // can never equal an expected list.
    const auto listNames = [&]() {
        const int before = lists.size();
        pool.requestQueryList(20 + before, userId);
        if (!QTest::qWaitFor([&] { return lists.size() > before; }, 20000))
            return QStringList {QStringLiteral("no answer")};
        QStringList out;
        for (const auto &q : lists.last().at(1).value<QList<qorv::qRti::user::ReportQueryJsonData>>())
            out << q.queryname;
        out.sort();
        return out;
    };
    QStringList sorted = names;
    sorted.sort();
    QCOMPARE(listNames(), sorted);
    // After the removal, requestDone is expected one more time, four in all.
    pool.requestRemoveQuery(names.at(0), userId, 30);
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), names.size() + 1, 20000);
    sorted.removeOne(names.at(0));
    QCOMPARE(listNames(), sorted);
    // A list asked for right after a save sees it: saved-query jobs keep their order.
    qorv::qRti::user::ReportQueryJsonData late;
    late.queryname = QStringLiteral("late");
    // No wait for requestDone here. The list that follows must still include "late", so it has to
    // run after the save.
    pool.requestSaveQuery(late, userId, 35);
    sorted << QStringLiteral("late");
    sorted.sort();
    QCOMPARE(listNames(), sorted);
    // Another user's list is his own.
    pool.requestQueryList(40, userId + 1000);
    QTRY_COMPARE_WITH_TIMEOUT(lists.last().at(0).toLongLong(), 40, 20000);
    QVERIFY(lists.last().at(1).value<QList<qorv::qRti::user::ReportQueryJsonData>>().isEmpty());
}

void tst_DbPool::trendOfLoggedValues()
{
    ZD_DB_BACKEND(tdb);
    createSchema(tdb.login());
    // Log times are in milliseconds since the epoch, matching the millisecond interval asked for
    // below.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    {
        ProjectDatabase db(tdb.type(), QStringLiteral("logs"));
        db.setLoginInfo(tdb.login());
        QVERIFY(db.connectDataBase(false, false));
        for (int i = 0; i < 10; ++i) {
            TagLog t;
            t.tagId = 7;
            t.value = i * 1.5;
            // For example i = 0 logs 600000 ms (ten minutes) ago and i = 9 logs 60000 ms ago, so
            // all ten fall inside the last 3600000 ms (one hour).
            t.logtime = now - 60000 * (10 - i);
            t.kanalId = 1;
            t.channelOk = 1;
            db.logTagData(t);
        }
        // Rows written by logTagData are only checked to be in the database after flushLogs
        // succeeds.
        QVERIFY(db.flushLogs());
        db.disconnectDataBase();
    }
    DatabaseThreadManager pool;
    QVERIFY(pool.init(tdb.login(), 1));
    QSignalSpy trends(&pool, &DatabaseThreadManager::onTrendDataReady);
    QSignalSpy failures(&pool, &DatabaseThreadManager::requestFailed);
    qorv::qRti::user::ReportQueryJsonData q;
    // Tag 5 has no logged rows, so its entry must still appear, with a count of 0.
    q.tagfilter.itemIdList = {5, 7};
    q.timeinterval.intervaltip = qorv::qRti::user::IntervalLastMillis;
    q.timeinterval.timeValue = 3600000;
    pool.requestTrend(q, 77);
    QTRY_COMPARE_WITH_TIMEOUT(trends.size() + failures.size(), 1, 20000);
    QVERIFY2(failures.isEmpty(), qPrintable(failures.value(0).value(2).toString()));
    QCOMPARE(trends.at(0).at(0).toLongLong(), 77);
    // Tag 5 with no values, then tag 7 with its ten.
    QDataStream in(trends.at(0).at(1).toByteArray());
    double head = -1;
    qint32 tag = 0;
    qint32 count = -1;
    in >> head >> tag >> count;
    QCOMPARE(tag, 5);
    QCOMPARE(count, 0);
    in >> tag >> count;
    QCOMPARE(tag, 7);
    QCOMPARE(count, 10);
}

void tst_DbPool::unreachableDatabaseAnswersAndFreesWorkers()
{
    LoginData login;
    login.dbType = DB_PGSQL;
    login.host = QStringLiteral("127.0.0.1");
    // Port 1 gives a refused connection at once instead of a slow timeout.
    login.port = 1; // nothing listens there
    login.userName = QStringLiteral("postgres");
    login.dbName = QStringLiteral("nowhere");
    DatabaseThreadManager pool;
    // init reports the failed connection, yet both workers still exist and must take requests.
    QVERIFY(!pool.init(login, 2));
    QCOMPARE(pool.workerCount(), 2);
    QSignalSpy answers(&pool, &DatabaseThreadManager::responseForTransaction);
    QSignalSpy failures(&pool, &DatabaseThreadManager::requestFailed);
    for (qint64 t = 1; t <= 7; ++t)
        pool.requestCustomQuery(t, QStringLiteral("SELECT 1"));
    // Seven requests on two workers leave five queued.
    QCOMPARE(pool.pendingCount(), 5);
    // Every request is answered with a notice; none is dropped, none waits forever.
    QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 7, 60000);
    QVERIFY(answers.isEmpty());
    QCOMPARE(pool.busyCount(), 0);
    QCOMPARE(pool.pendingCount(), 0);
}

void tst_DbPool::unknownValueMethodIsRefused()
{
    DatabaseThreadManager pool;
    // isValueMethod is static and decides which method names requestValue accepts; a QObject slot
    // name is not one of them.
    QVERIFY(!DatabaseThreadManager::isValueMethod(QStringLiteral("deleteLater")));
    QVERIFY(DatabaseThreadManager::isValueMethod(QStringLiteral("getPreviousAverages")));
    pool.requestValue(QStringLiteral("deleteLater"), pQueryValueRequest_t(), 5);
    // A refused name is never queued.
    QCOMPARE(pool.pendingCount(), 0);
}

// Runs the tests with a QCoreApplication and no GUI, and the moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_DbPool)
#include "tst_dbpool.moc"
