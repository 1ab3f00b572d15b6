// The query worker pool: five workers, a queue in arrival order, answers
// tagged with the caller's transaction number, no answer for 0 and -1, and
// a notice instead of a made-up value when the database or the statement
// fails.

#include "dbfixture.h"

#include "db/pool/databasethreadmanager.h"
#include "db/projectdatabase.h"

#include <QSignalSpy>

#include <cmath>

namespace {

// A statement that keeps a worker busy for a moment and answers 1.
QString slowStatement(DatabaseType type)
{
    if (type == DB_PGSQL)
        return QStringLiteral("SELECT 1 FROM pg_sleep(0.4)");
    return QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                          "WHERE x < 400000) SELECT count(*) / count(*) FROM c");
}

QList<qint64> transactions(const QSignalSpy &spy)
{
    QList<qint64> out;
    for (const QList<QVariant> &args : spy)
        out.append(args.at(0).toLongLong());
    return out;
}

void createSchema(const LoginData &login)
{
    ProjectDatabase db(login.dbType, QStringLiteral("poolschema"));
    db.setLoginInfo(login);
    QVERIFY2(db.connectDataBase(false, true), qPrintable(db.lastError()));
    db.disconnectDataBase();
}

} // namespace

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
    void unreachableDatabaseAnswersAndFreesWorkers();
    void unknownValueMethodIsRefused();
};

void tst_DbPool::sixthRequestWaits()
{
    ZD_DB_BACKEND(tdb);
    createSchema(tdb.login());
    DatabaseThreadManager pool;
    QVERIFY(pool.init(tdb.login()));
    QCOMPARE(pool.workerCount(), 5);
    QSignalSpy answers(&pool, &DatabaseThreadManager::responseForTransaction);
    QSignalSpy failures(&pool, &DatabaseThreadManager::requestFailed);

    for (qint64 t = 1; t <= 6; ++t)
        pool.requestCustomQuery(t, slowStatement(tdb.type()));
    // Five start at once; the sixth waits for the first free worker.
    QCOMPARE(pool.busyCount(), 5);
    QCOMPARE(pool.pendingCount(), 1);

    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 6, 30000);
    QVERIFY2(failures.isEmpty(), qPrintable(failures.value(0).value(2).toString()));
    QList<qint64> got = transactions(answers);
    std::sort(got.begin(), got.end());
    QCOMPARE(got, (QList<qint64> {1, 2, 3, 4, 5, 6}));
    // The waiting request started only after a worker finished: it is not
    // among the first five answers.
    QCOMPARE(transactions(answers).indexOf(6) >= 1, true);
    for (const QList<QVariant> &a : answers)
        QCOMPARE(a.at(1).toDouble(), 1.0);
    QTRY_COMPARE(pool.busyCount(), 0);
    QCOMPARE(pool.pendingCount(), 0);
}

void tst_DbPool::transactionZeroAndMinusOneGetNoAnswer()
{
    ZD_DB_BACKEND(tdb);
    createSchema(tdb.login());
    DatabaseThreadManager pool;
    QVERIFY(pool.init(tdb.login(), 1));
    QSignalSpy answers(&pool, &DatabaseThreadManager::responseForTransaction);
    QSignalSpy failures(&pool, &DatabaseThreadManager::requestFailed);
    pool.requestCustomQuery(0, QStringLiteral("SELECT 7"));
    pool.requestCustomQuery(-1, QStringLiteral("SELECT 8"));
    pool.requestCustomQuery(0, QStringLiteral("SELECT no_such_column FROM nowhere"));
    pool.requestCustomQuery(42, QStringLiteral("SELECT 9"));
    // One worker runs them in order: when 42 is answered the others ran.
    QTRY_COMPARE(answers.size(), 1);
    QCOMPARE(answers.at(0).at(0).toLongLong(), 42);
    QCOMPARE(answers.at(0).at(1).toDouble(), 9.0);
    QTRY_COMPARE(pool.busyCount(), 0);
    QCOMPARE(answers.size(), 1);
    QVERIFY(failures.isEmpty());
}

void tst_DbPool::failedStatementIsANoticeNotAValue()
{
    ZD_DB_BACKEND(tdb);
    createSchema(tdb.login());
    DatabaseThreadManager pool;
    QVERIFY(pool.init(tdb.login(), 2));
    QSignalSpy answers(&pool, &DatabaseThreadManager::responseForTransaction);
    QSignalSpy failures(&pool, &DatabaseThreadManager::requestFailed);
    pool.requestCustomQuery(11, QStringLiteral("SELECT no_such_column FROM nowhere"));
    // A statement without rows is an answer: no value (NaN).
    pool.requestCustomQuery(12, QStringLiteral("SELECT 1 WHERE 1 = 0"));
    QTRY_COMPARE(failures.size(), 1);
    QTRY_COMPARE(answers.size(), 1);
    QCOMPARE(failures.at(0).at(0).toLongLong(), 11);
    QCOMPARE(failures.at(0).at(1).toInt(), int(DatabaseJob::CustomQuery));
    QCOMPARE(answers.at(0).at(0).toLongLong(), 12);
    QVERIFY(std::isnan(answers.at(0).at(1).toDouble()));
}

void tst_DbPool::queuedTrendKeepsItsKind()
{
    ZD_DB_BACKEND(tdb);
    createSchema(tdb.login());
    DatabaseThreadManager pool;
    QVERIFY(pool.init(tdb.login(), 1));
    QSignalSpy values(&pool, &DatabaseThreadManager::responseForTransaction);
    QSignalSpy trends(&pool, &DatabaseThreadManager::onTrendDataReady);
    QSignalSpy failures(&pool, &DatabaseThreadManager::requestFailed);
    pool.requestCustomQuery(1, slowStatement(tdb.type()));
    qorv::qRti::user::ReportQueryJsonData query;
    query.tagfilter.itemIdList = {1};
    pool.requestTrend(query, 2);
    QCOMPARE(pool.pendingCount(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(trends.size() + failures.size(), 1, 30000);
    QTRY_COMPARE(values.size(), 1);
    QCOMPARE(values.at(0).at(0).toLongLong(), 1);
    // The queued job ran as a trend: a trend answer, or a trend failure;
    // never a value answer for transaction 2.
    if (!trends.isEmpty())
        QCOMPARE(trends.at(0).at(0).toLongLong(), 2);
    else
        QCOMPARE(failures.at(0).at(1).toInt(), int(DatabaseJob::Trend));
}

void tst_DbPool::unreachableDatabaseAnswersAndFreesWorkers()
{
    LoginData login;
    login.dbType = DB_PGSQL;
    login.host = QStringLiteral("127.0.0.1");
    login.port = 1; // nothing listens there
    login.userName = QStringLiteral("postgres");
    login.dbName = QStringLiteral("nowhere");
    DatabaseThreadManager pool;
    QVERIFY(!pool.init(login, 2));
    QCOMPARE(pool.workerCount(), 2);
    QSignalSpy answers(&pool, &DatabaseThreadManager::responseForTransaction);
    QSignalSpy failures(&pool, &DatabaseThreadManager::requestFailed);
    for (qint64 t = 1; t <= 7; ++t)
        pool.requestCustomQuery(t, QStringLiteral("SELECT 1"));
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
    QVERIFY(!DatabaseThreadManager::isValueMethod(QStringLiteral("deleteLater")));
    QVERIFY(DatabaseThreadManager::isValueMethod(QStringLiteral("getPreviousAverages")));
    pool.requestValue(QStringLiteral("deleteLater"), pQueryValueRequest_t(), 5);
    QCOMPARE(pool.pendingCount(), 0);
}

QTEST_GUILESS_MAIN(tst_DbPool)
#include "tst_dbpool.moc"
