// History readers on SQLite and PostgreSQL: tag logs and trends, the
// sampled trend's choice of table, averages and differences, statistics,
// report tables and their display proxies, single values, saved queries,
// row limits, and use from a worker thread with its own connection.

#include "dbfixture.h"
#include "historyfixture.h"

#include "db/connection/sqldialect.h"
#include "db/history/historyquery.h"
#include "db/history/historytablemodel.h"
#include "db/history/logfiltermodels.h"
#include "db/projectdatabase.h"
#include "projectfiles/tagchannelitemmodel.h"

#include <QDataStream>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

using namespace qorv::qRti::user;

namespace {

const QTimeZone kZone("Europe/Berlin");

std::unique_ptr<ProjectDatabase> openDb(const LoginData &login)
{
    return HistoryFixture::openDb(login, kZone);
}

qint64 at(const QString &text)
{
    return HistoryFixture::at(kZone, text);
}

using HistoryFixture::tagLog;
using HistoryFixture::write;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr qint64 kMinute = 60000;
constexpr qint64 kHour = 3600000;
constexpr qint64 kDay = 86400000;

ReportQueryJsonData query(int repTip, const QList<int> &tags, qint64 start, qint64 end)
{
    ReportQueryJsonData rq;
    rq.contentType = ContentTagValues;
    rq.reptypedef.repTip = repTip;
    rq.reptypedef.periodTip = PeriodHour;
    rq.reptypedef.timeFactor = 1;
    rq.timeinterval.intervaltip = IntervalAbsolute;
    rq.timeinterval.startTime = start;
    rq.timeinterval.endTime = end;
    rq.tagfilter.ftip = TagFilterById;
    rq.tagfilter.itemIdList = tags;
    return rq;
}

// An aggregate row written directly, to steer the sampled trend.
bool agrRow(ProjectDatabase &db, const QString &table, int tag, qint64 logtime, double median,
    qint64 samplecount)
{
    QSqlQuery q(db.database());
    q.prepare(QStringLiteral("INSERT INTO %1 (tag_id, data_avg, data_sum, data_max, data_min, "
                             "data_median, logtime, samplecount) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
                  .arg(db.dialect().logTable(table)));
    for (const QVariant &v : QVariantList {tag, median, median * double(samplecount), median + 1,
             median - 1, median, logtime, samplecount})
        q.addBindValue(v);
    if (!q.exec()) {
        qWarning() << q.lastError().text();
        return false;
    }
    return true;
}

int addTag(ProjectDatabase &db, const QString &name, int kanalId, const QString &keywords)
{
    pEtiketDef_t t;
    t.tagname = name;
    t.kanal_id = kanalId;
    t.keywords = keywords;
    return db.insertTag(&t);
}

int addChannel(ProjectDatabase &db, const QString &name, const QString &station)
{
    pKanalDef_t c;
    c.kanal_name = name;
    c.station = station;
    return db.insertChannel(&c);
}

QList<int> tagIdsOf(const QList<TagLog> &rows)
{
    QList<int> ids;
    for (const TagLog &t : rows) {
        if (!ids.contains(t.tagId))
            ids << t.tagId;
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

class tst_DbHistory : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void statementTexts();

    void allValuesAndRowLimit_data() { DbFixture::addBackends(); }
    void allValuesAndRowLimit();
    void byTagAndTime_data() { DbFixture::addBackends(); }
    void byTagAndTime();
    void tagFilters_data() { DbFixture::addBackends(); }
    void tagFilters();
    void valueFilters_data() { DbFixture::addBackends(); }
    void valueFilters();
    void sampledTrend_data();
    void sampledTrend();
    void sampledTrendRecentWindow_data() { DbFixture::addBackends(); }
    void sampledTrendRecentWindow();
    void sampledTrendDenseAndSparse_data() { DbFixture::addBackends(); }
    void sampledTrendDenseAndSparse();
    void trendBytes_data() { DbFixture::addBackends(); }
    void trendBytes();
    void averages_data() { DbFixture::addBackends(); }
    void averages();
    void differences_data() { DbFixture::addBackends(); }
    void differences();
    void statistics_data() { DbFixture::addBackends(); }
    void statistics();
    void reportTables_data() { DbFixture::addBackends(); }
    void reportTables();
    void singleValues_data() { DbFixture::addBackends(); }
    void singleValues();
    void previousPeriods_data() { DbFixture::addBackends(); }
    void previousPeriods();
    void savedQueries_data() { DbFixture::addBackends(); }
    void savedQueries();
    void workerThread_data() { DbFixture::addBackends(); }
    void workerThread();
};

void tst_DbHistory::initTestCase()
{
    qRegisterMetaType<QList<TagLog>>("QList<TagLog>");
}

// No Oracle server here: its texts are checked as text, with the row limit
// after the ORDER BY.
void tst_DbHistory::statementTexts()
{
    const SqlDialect ora(DB_ORACLE);
    const HistoryCalendar cal(QTimeZone::utc());
    const HistoryQuery q(ora, cal, 1000000);
    ReportQueryJsonData rq = query(ReportStatMax, {5, 7}, 100, 200);
    rq.reptypedef.periodTip = PeriodDay;
    rq.datarange.ftip = ValueFilterOutside;
    rq.datarange.lowerBound = 0.123456789;
    rq.datarange.higherBound = 99.5;
    SqlStatement st;
    QString error;
    QVERIFY(q.statistics(rq, 1001, &st, &error));
    QCOMPARE(st.text,
        QStringLiteral("SELECT * FROM (SELECT L.tag_id, L.data_max AS statval, L.logtime FROM "
                       "TAG_LOG_AGRDAY L WHERE L.tag_id IN (?, ?) AND L.logtime >= ? AND "
                       "L.logtime < ? AND (L.data_max < ? OR L.data_max > ?) ORDER BY L.logtime, "
                       "L.tag_id) WHERE ROWNUM <= 1001"));
    QCOMPARE(st.values, (QVariantList {5, 7, qint64(100), qint64(200), 0.123456789, 99.5}));

    const SqlStatement sample = q.randomSample({5}, 100, 200, false, 1000);
    QCOMPARE(sample.text,
        QStringLiteral("SELECT * FROM (SELECT * FROM (SELECT L.tag_id, L.data_value, L.logtime "
                       "FROM TAG_LOG L WHERE L.tag_id IN (?) AND L.logtime >= ? AND L.logtime < ? "
                       "ORDER BY dbms_random.value) WHERE ROWNUM <= 1000) X ORDER BY logtime, "
                       "tag_id"));
    QCOMPARE(q.aggregateRows({5}, PeriodHourTable, 100, 200, 11).text,
        QStringLiteral("SELECT * FROM (SELECT L.tag_id, L.data_median, L.logtime FROM "
                       "TAG_LOG_AGRHOUR L WHERE L.tag_id IN (?) AND L.logtime >= ? AND L.logtime "
                       "< ? ORDER BY L.logtime, L.tag_id) WHERE ROWNUM <= 11"));

    // Keywords: "&" and, "|" or, blanks or; wildcards in a term are literal.
    rq.tagfilter.ftip = TagFilterByKeywords;
    rq.tagfilter.keywords = QStringLiteral("pump & north|50%_a  valve &");
    QVERIFY(q.filteredTagIds(rq, 10, &st, &error));
    const QString like = QStringLiteral("LOWER(tags.keywords) LIKE LOWER(?) ESCAPE '\\'");
    QVERIFY2(
        st.text.contains(QStringLiteral("(%1 AND %1 OR %1 OR %1)").arg(like)), qPrintable(st.text));
    QCOMPARE(st.values.mid(0, 4), (QVariantList {"%pump%", "%north%", "%50\\%\\_a%", "%valve%"}));
    QVERIFY(st.text.contains(QLatin1String("FROM tags tags WHERE")));
    rq.tagfilter.keywords = QStringLiteral("  & | ");
    QVERIFY(!q.filteredTagIds(rq, 10, &st, &error));
    QVERIFY(!error.isEmpty());
    rq.tagfilter.ftip = TagFilterById;
    rq.tagfilter.itemIdList.clear();
    SqlConditions none;
    QVERIFY(!q.tagConditions(rq, &none, &error));

    // More than 1000 ids: Oracle's IN lists are cut in pieces.
    QList<int> many;
    for (int i = 0; i < 2500; ++i)
        many << i;
    const SqlConditions c = q.tagIdConditions(many);
    QCOMPARE(c.values.size(), 2500);
    QCOMPARE(c.terms.first().count(QStringLiteral("L.tag_id IN (")), 3);

    const SqlDialect pg(DB_PGSQL);
    const HistoryQuery p(pg, cal, 1000000);
    QCOMPARE(p.reportQuery({5}, 100, 200),
        QStringLiteral("SELECT AVG(L.data_value), L.tag_id FROM logs.tag_log L WHERE L.tag_id IN "
                       "(5) AND L.logtime / 10000 IN (0) AND L.logtime >= 100 AND L.logtime < 200 "
                       "GROUP BY L.tag_id ORDER BY L.tag_id"));
}

void tst_DbHistory::allValuesAndRowLimit()
{
    ZD_DB_BACKEND(tdb);
    auto db = openDb(tdb.login());
    const qint64 t0 = at("2024-05-08 10:00:00");
    QVector<TagLog> raw;
    for (int i = 0; i < 30; ++i)
        raw << tagLog(1, i + 0.25, t0 + i * 1000) << tagLog(2, -i, t0 + i * 1000 + 1);
    raw << tagLog(1, NaN, t0 + 40000);
    QVERIFY(write(*db, raw));

    TagLogResult r = db->readTagLogs(query(ReportAllValues, {1}, t0, t0 + kHour));
    QVERIFY2(r.ok(), qPrintable(r.error));
    QCOMPARE(r.rows.size(), 31);
    QVERIFY(!r.truncated);
    QCOMPARE(r.rows.first().value, 0.25);
    QCOMPARE(r.rows.first().logId, -1);
    QVERIFY(std::isnan(r.rows.last().value));
    for (int i = 1; i < r.rows.size(); ++i)
        QVERIFY(r.rows[i - 1].logtime <= r.rows[i].logtime);
    // The first instant belongs to the interval, the end does not.
    r = db->readTagLogs(query(ReportAllValues, {1}, t0, t0 + 2000));
    QCOMPARE(r.rows.size(), 2);

    db->setHistoryRowLimit(10);
    QSignalSpy logs(db.get(), &ProjectDatabase::responseForTagLogs);
    QSignalSpy limited(db.get(), &ProjectDatabase::rowLimitReached);
    const QList<TagLog> rows = db->tagLogs(query(ReportAllValues, {1, 2}, t0, t0 + kHour), 42);
    QCOMPARE(rows.size(), 10);
    QCOMPARE(logs.count(), 1);
    QCOMPARE(logs.at(0).at(0).toLongLong(), 42LL);
    QCOMPARE(limited.count(), 1);
    QCOMPARE(limited.at(0).at(1).toInt(), 10);
    // A trend keeps the server's limit only: limitRowCount is the partial
    // report's.
    ReportQueryJsonData rq = query(ReportAllValues, {1, 2}, t0, t0 + kHour);
    rq.limitRowCount = 3;
    r = db->readTagLogs(rq);
    QCOMPARE(r.rows.size(), 10);
    QVERIFY(r.truncated);

    // The program's own SQL, bounded the same way.
    TagLogResult own;
    QVERIFY(db->fillLogsForQuery(
        QStringLiteral("SELECT tag_id, data_value, logtime FROM %1 ORDER BY logtime")
            .arg(db->dialect().logTable(QStringLiteral("tag_log"))),
        own));
    QCOMPARE(own.rows.size(), 10);
    QVERIFY(own.truncated);

    // A report type without a reader: no rows, still an answer.
    db->tagLogs(query(27, {1}, t0, t0 + kHour), 7);
    QCOMPARE(logs.count(), 2);
    QCOMPARE(logs.at(1).at(0).toLongLong(), 7LL);
    QVERIFY(logs.at(1).at(1).value<QList<TagLog>>().isEmpty());
}

// The readers go by tag and time: the edges of a range, a tag without rows,
// many tags in one request, rows of two monthly children, a value far back,
// newest first, a sample spread over the range.
void tst_DbHistory::byTagAndTime()
{
    ZD_DB_BACKEND(tdb);
    auto db = openDb(tdb.login());
    // Across midnight into February: two monthly children on PostgreSQL.
    const qint64 t0 = at("2024-01-31 22:30:00");
    QVector<TagLog> raw;
    for (int i = 0; i < 3 * 360; ++i) {
        for (int tag = 1; tag <= 40; ++tag)
            raw << tagLog(tag, i + tag / 100.0, t0 + i * 10000);
    }
    raw << tagLog(50, 7.5, t0 - 5 * kDay);
    QVERIFY(write(*db, raw));

    // The first instant belongs to the range, the end does not.
    TagLogResult r = db->readTagLogs(query(ReportAllValues, {3}, t0 + 10000, t0 + 70000));
    QVERIFY2(r.ok(), qPrintable(r.error));
    QCOMPARE(r.rows.size(), 6);
    QCOMPARE(r.rows.first().logtime, t0 + 10000);
    QCOMPARE(r.rows.last().logtime, t0 + 60000);
    // Both months, from a range that is open at its start.
    ReportQueryJsonData before = query(ReportAllValues, {3}, 0, 0);
    before.timeinterval.intervaltip = IntervalBeforeMillis;
    before.timeinterval.timeValue = QDateTime::currentMSecsSinceEpoch() - (t0 + 3 * kHour);
    r = db->readTagLogs(before);
    QCOMPARE(r.rows.size(), 3 * 360);
    QCOMPARE(r.rows.at(539).logtime, t0 + 539 * 10000);
    QCOMPARE(r.rows.at(540).logtime, at("2024-02-01 00:00:00"));
    // A tag without rows, and one id that names no tag.
    r = db->readTagLogs(query(ReportAllValues, {45, 999}, t0, t0 + 3 * kHour));
    QVERIFY(r.ok());
    QVERIFY(r.rows.isEmpty());
    // Many tags: time order, one instant by tag, cut at the row limit.
    db->setHistoryRowLimit(1000);
    QList<int> all;
    for (int tag = 40; tag >= 1; --tag)
        all << tag;
    r = db->readTagLogs(query(ReportAllValues, all, t0, t0 + 3 * kHour));
    QCOMPARE(r.rows.size(), 1000);
    QVERIFY(r.truncated);
    for (int i = 1; i < r.rows.size(); ++i) {
        const TagLog &a = r.rows[i - 1];
        const TagLog &b = r.rows[i];
        QVERIFY(a.logtime < b.logtime || (a.logtime == b.logtime && a.tagId < b.tagId));
    }
    QCOMPARE(r.rows.last().logtime, t0 + 24 * 10000);
    db->setHistoryRowLimit(HistoryLimits::DefaultRowLimit);

    // The report table: the newest rows first, or the oldest.
    ReportQueryJsonData report = query(ReportAllValues, {2, 3}, t0, t0 + 3 * kHour);
    HistoryTable t = db->readTagLogTable(report, 5);
    QCOMPARE(t.rows.size(), 5);
    QVERIFY(t.truncated);
    QCOMPARE(t.rows.first().at(0).toLongLong(), t0 + 1079 * 10000);
    QCOMPARE(t.rows.first().at(1).toInt(), 2);
    QCOMPARE(t.rows.at(1).at(1).toInt(), 3);
    t = db->readTagLogTable(report, -3);
    QCOMPARE(t.rows.size(), 3);
    QCOMPARE(t.rows.at(0).at(0).toLongLong(), t0 + 10000);
    QCOMPARE(t.rows.at(1).at(0).toLongLong(), t0);
    QCOMPARE(t.rows.at(1).at(1).toInt(), 2);
    QCOMPARE(t.rows.at(2).at(1).toInt(), 3);

    // Values next to an instant, also days away, and none for a tag without rows.
    QCOMPARE(db->getLogNearestToDate(t0 + kHour + 4000, 3), 360 + 0.03);
    QCOMPARE(db->getLogNearestToDate(t0, 50), 7.5);
    QCOMPARE(db->getTagValueChangeBetween(50, t0 - 6 * kDay, t0), 0.0);
    QVERIFY(std::isnan(db->getLogNearestToDate(t0, 45)));
    QCOMPARE(db->getLatestNonNullValue(1), 1079 + 0.01);

    // A sampled trend of a span with few hours: at most the sample, in time
    // order, from the whole span.
    r = db->readTagLogs(query(ReportSampled, {4}, t0, t0 + 3 * kHour));
    QVERIFY(r.ok());
    QVERIFY(r.rows.size() > 500 && r.rows.size() <= HistoryLimits::SampleSize);
    for (int i = 1; i < r.rows.size(); ++i)
        QVERIFY(r.rows[i - 1].logtime < r.rows[i].logtime);
    QVERIFY(r.rows.first().logtime < t0 + 10 * 60000);
    QVERIFY(r.rows.last().logtime > t0 + 3 * kHour - 10 * 60000);
    r = db->readTagLogs(query(ReportSampled, {50, 45}, t0 - 6 * kDay, t0 - 4 * kDay));
    QCOMPARE(r.rows.size(), 1);
}

void tst_DbHistory::tagFilters()
{
    ZD_DB_BACKEND(tdb);
    auto db = openDb(tdb.login());
    const int north = addChannel(*db, QStringLiteral("North_Line"), QStringLiteral("Hill-1"));
    const int south = addChannel(*db, QStringLiteral("South"), QStringLiteral("Hill-2"));
    const int pump = addTag(*db, QStringLiteral("P1"), north, QStringLiteral("pump north"));
    const int valve = addTag(*db, QStringLiteral("V1"), south, QStringLiteral("valve 50%"));
    const int other = addTag(*db, QStringLiteral("X1"), south, QStringLiteral("valve 500"));
    QVERIFY(pump > 0 && valve > 0 && other > 0);
    const qint64 t0 = at("2024-05-08 10:00:00");
    QVERIFY(write(*db, {tagLog(pump, 1, t0), tagLog(valve, 2, t0 + 1), tagLog(other, 3, t0 + 2)}));

    auto idsFor = [&](int ftip, const QString &text) {
        ReportQueryJsonData rq = query(ReportAllValues, {}, t0, t0 + kHour);
        rq.tagfilter.ftip = ftip;
        rq.tagfilter.keywords = rq.tagfilter.parentChannel = rq.tagfilter.parentStation = text;
        const TagLogResult r = db->readTagLogs(rq);
        return r.ok() ? tagIdsOf(r.rows) : QList<int> {-1};
    };
    QCOMPARE(idsFor(TagFilterByKeywords, QStringLiteral("pump|valve")),
        (QList<int> {pump, valve, other}));
    QCOMPARE(idsFor(TagFilterByKeywords, QStringLiteral("PUMP valve")),
        (QList<int> {pump, valve, other}));
    QCOMPARE(idsFor(TagFilterByKeywords, QStringLiteral("pump & north")), QList<int> {pump});
    QCOMPARE(idsFor(TagFilterByKeywords, QStringLiteral("pump&south")), QList<int> {});
    // "%" and "_" are plain characters in a filter.
    QCOMPARE(idsFor(TagFilterByKeywords, QStringLiteral("50%")), QList<int> {valve});
    QCOMPARE(idsFor(TagFilterByChannel, QStringLiteral("h_l")), QList<int> {pump});
    QCOMPARE(idsFor(TagFilterByChannel, QStringLiteral("south")), (QList<int> {valve, other}));
    QCOMPARE(idsFor(TagFilterByStation, QStringLiteral("hill-1")), QList<int> {pump});
    // Blanks separate terms: "hill 1" is hill or 1.
    QCOMPARE(
        idsFor(TagFilterByStation, QStringLiteral("hill 1")), (QList<int> {pump, valve, other}));
    // Quotes reach the database as a value, not as SQL.
    QCOMPARE(idsFor(TagFilterByKeywords, QStringLiteral("zz')OR('1'='1")), QList<int> {});
    // A blank filter is refused, not read as every tag.
    QCOMPARE(idsFor(TagFilterByKeywords, QStringLiteral("   ")), QList<int> {-1});
    QCOMPARE(idsFor(TagFilterByChannel, QStringLiteral("|")), QList<int> {-1});
}

void tst_DbHistory::valueFilters()
{
    ZD_DB_BACKEND(tdb);
    auto db = openDb(tdb.login());
    const qint64 t0 = at("2024-05-08 10:00:00");
    QVector<TagLog> raw;
    for (int i = 0; i < 10; ++i)
        raw << tagLog(1, i, t0 + i) << tagLog(2, i, t0 + i);
    raw << tagLog(1, 4.0000001, t0 + 20);
    QVERIFY(write(*db, raw));
    auto values = [&](int ftip, double limit, double lower, double higher) {
        ReportQueryJsonData rq = query(ReportAllValues, {1}, t0, t0 + kHour);
        rq.datarange.ftip = ftip;
        rq.datarange.limitVal = limit;
        rq.datarange.lowerBound = lower;
        rq.datarange.higherBound = higher;
        QList<double> out;
        for (const TagLog &t : db->readTagLogs(rq).rows) {
            if (t.tagId != 1)
                return QList<double> {-999};
            out << t.value;
        }
        return out;
    };
    // Outside a..b stays within the tag and time conditions.
    QCOMPARE(values(ValueFilterOutside, 0, 2, 7), (QList<double> {0, 1, 8, 9}));
    QCOMPARE(values(ValueFilterInside, 0, 2, 5), (QList<double> {3, 4, 4.0000001}));
    // The bound keeps its digits: 4.0000001 is not 4.
    QCOMPARE(values(ValueFilterEqual, 4.0000001, 0, 0), QList<double> {4.0000001});
    QCOMPARE(values(ValueFilterGreater, 4, 0, 0), (QList<double> {5, 6, 7, 8, 9, 4.0000001}));
    QCOMPARE(values(ValueFilterLess, 2, 0, 0), (QList<double> {0, 1}));
    QCOMPARE(values(ValueFilterNotEqual, 4, 0, 0).size(), 10);
}

void tst_DbHistory::sampledTrend_data()
{
    QTest::addColumn<int>("backend");
    QTest::addColumn<int>("monthCount");
    QTest::addColumn<QString>("expect");
    for (const auto &b : DbFixture::backendNames()) {
        QTest::addRow("%s 30000 day", b.first.constData()) << int(b.second) << 30000 << "day";
        QTest::addRow("%s 5000 hour", b.first.constData()) << int(b.second) << 5000 << "hour";
        QTest::addRow("%s 1500 raw", b.first.constData()) << int(b.second) << 1500 << "raw";
    }
}

// A trend over 40 days reads the day table when the month rows say 30000
// raw values lie behind it, the hour table for 5000, a raw sample for 1500;
// each from the period that holds the start.
void tst_DbHistory::sampledTrend()
{
    ZD_DB_BACKEND(tdb);
    QFETCH(int, monthCount);
    QFETCH(QString, expect);
    auto db = openDb(tdb.login());
    const HistoryCalendar cal = db->historyCalendar();
    const qint64 start = at("2024-03-10 10:30:00");
    const qint64 end = start + 40 * kDay;
    // Month rows carry the count; hour rows 2000+, day rows 1000+, raw < 100.
    QVERIFY(agrRow(
        *db, QStringLiteral("tag_log_agrmonth"), 1, at("2024-03-01 00:00:00"), 0, monthCount / 2));
    QVERIFY(agrRow(*db, QStringLiteral("tag_log_agrmonth"), 1, at("2024-04-01 00:00:00"), 0,
        monthCount - monthCount / 2));
    QVERIFY(agrRow(*db, QStringLiteral("tag_log_agrday"), 1,
        cal.periodStart(CalendarUnit::Day, start), 1000, 10));
    QVERIFY(agrRow(*db, QStringLiteral("tag_log_agrday"), 1, at("2024-03-20 00:00:00"), 1001, 10));
    QVERIFY(agrRow(*db, QStringLiteral("tag_log_agrhour"), 1,
        cal.periodStart(CalendarUnit::Hour, start), 2000, 10));
    QVERIFY(write(*db, {tagLog(1, 5, start + 1000), tagLog(1, 6, start + 5 * kDay)}));

    const TagLogResult r = db->readTagLogs(query(ReportSampled, {1}, start, end));
    QVERIFY2(r.ok(), qPrintable(r.error));
    QVERIFY(!r.rows.isEmpty());
    const double first = r.rows.first().value;
    if (expect == QLatin1String("day")) {
        QCOMPARE(r.rows.size(), 2);
        QCOMPARE(first, 1000.0);
    } else if (expect == QLatin1String("hour")) {
        QCOMPARE(r.rows.size(), 1);
        QCOMPARE(first, 2000.0);
    } else {
        QCOMPARE(r.rows.size(), 2);
        QCOMPARE(first, 5.0);
    }
}

// With a retention window that covers the span the recent table is read;
// an older span falls back to tag_log. Ten hours of 50,000 values give at
// most 1000, in time order.
void tst_DbHistory::sampledTrendRecentWindow()
{
    ZD_DB_BACKEND(tdb);
    {
        auto setup = openDb(tdb.login());
        QVERIFY(
            setup->executeQuery(QStringLiteral("UPDATE project_stats SET recentdb_maxdays = 2")));
    }
    auto db = openDb(tdb.login());
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 start = now - 10 * kHour;
    QVector<TagLog> raw;
    for (int i = 0; i < 50000; ++i)
        raw << tagLog(1, i % 97, start + qint64(i) * 720);
    raw << tagLog(1, 1, now - 5 * kDay);
    QVERIFY(write(*db, raw));
    // Only the recent table keeps this marker.
    QVERIFY(db->executeQuery(QStringLiteral("UPDATE %1 SET data_value = -1")
                                 .arg(db->dialect().logTable(QStringLiteral("tag_log_recent")))));
    TagLogResult r = db->readTagLogs(query(ReportSampled, {1}, start, now));
    QCOMPARE(r.rows.size(), 1000);
    for (int i = 0; i < r.rows.size(); ++i) {
        QCOMPARE(r.rows[i].value, -1.0);
        if (i > 0)
            QVERIFY(r.rows[i - 1].logtime <= r.rows[i].logtime);
    }
    r = db->readTagLogs(query(ReportSampled, {1}, now - 6 * kDay, now - 4 * kDay));
    QCOMPARE(r.rows.size(), 1);
    QCOMPARE(r.rows.first().value, 1.0);

    // Without a window the same span is drawn from tag_log.
    QVERIFY(db->executeQuery(QStringLiteral("UPDATE project_stats SET recentdb_maxdays = 0")));
    auto plain = openDb(tdb.login());
    QCOMPARE(plain->recentDbMaxdays(), 0);
    r = plain->readTagLogs(query(ReportSampled, {1}, start, now));
    QCOMPARE(r.rows.size(), 1000);
    QVERIFY(!r.truncated);
    for (int i = 0; i < r.rows.size(); ++i) {
        QVERIFY(r.rows[i].value >= 0);
        if (i > 0)
            QVERIFY(r.rows[i - 1].logtime <= r.rows[i].logtime);
    }
}

// One request for a tag logged every 0.72 s and one logged every minute:
// each gets its share of the sample (a third each), spread over the span, no row
// twice; the sparse one as well as the dense one, and a tag without rows
// none.
void tst_DbHistory::sampledTrendDenseAndSparse()
{
    ZD_DB_BACKEND(tdb);
    auto db = openDb(tdb.login());
    const qint64 start = at("2024-06-03 08:00:00");
    const qint64 end = start + 10 * kHour;
    QVector<TagLog> raw;
    for (int i = 0; i < 50000; ++i)
        raw << tagLog(1, i, start + qint64(i) * 720);
    for (int i = 0; i < 600; ++i)
        raw << tagLog(2, i, start + qint64(i) * 60000 + 7000);
    QVERIFY(write(*db, raw));
    const TagLogResult r = db->readTagLogs(query(ReportSampled, {1, 2, 3}, start, end));
    QVERIFY2(r.ok(), qPrintable(r.error));
    QHash<int, QSet<qint64>> times;
    for (int i = 0; i < r.rows.size(); ++i) {
        const TagLog &row = r.rows.at(i);
        QVERIFY(row.logtime >= start && row.logtime < end);
        QVERIFY2(!times[row.tagId].contains(row.logtime), "a row twice");
        times[row.tagId].insert(row.logtime);
        if (i > 0)
            QVERIFY(r.rows[i - 1].logtime <= row.logtime);
    }
    QVERIFY(!times.contains(3));
    for (int tag : {1, 2}) {
        const QList<qint64> t = times.value(tag).values();
        QVERIFY2(t.size() >= 300 && t.size() <= 333, qPrintable(QString::number(t.size())));
        QVERIFY(*std::min_element(t.begin(), t.end()) < start + kHour);
        QVERIFY(*std::max_element(t.begin(), t.end()) > end - kHour);
    }
}

// Tags 5 and 7 where only 7 has values: 5 with count 0, then 7's entries.
void tst_DbHistory::trendBytes()
{
    ZD_DB_BACKEND(tdb);
    auto db = openDb(tdb.login());
    const qint64 t0 = at("2024-05-08 10:00:00");
    QVERIFY(write(*db, {tagLog(7, 1.5, t0), tagLog(7, 2.5, t0 + 1000)}));
    QSignalSpy trend(db.get(), &ProjectDatabase::trendDataReady);
    QSignalSpy logs(db.get(), &ProjectDatabase::responseForTagLogs);
    db->getTrendData(query(ReportAllValues, {5, 7}, t0, t0 + kHour), 99);
    QCOMPARE(trend.count(), 1);
    QCOMPARE(trend.at(0).at(0).toLongLong(), 99LL);
    QCOMPARE(logs.at(0).at(0).toLongLong(), -1LL);
    QByteArray bytes = trend.at(0).at(1).toByteArray();
    QDataStream in(&bytes, QIODevice::ReadOnly);
    double head = -1;
    qint32 id = 0, n = -1;
    in >> head >> id >> n;
    QCOMPARE(head, 0.0);
    QCOMPARE(id, 5);
    QCOMPARE(n, 0);
    in >> id >> n;
    QCOMPARE(id, 7);
    QCOMPARE(n, 2);
    qint32 logId = 0, tagId = 0;
    double value = 0;
    qint64 logtime = 0;
    in >> logId >> tagId >> value >> logtime;
    QCOMPARE(logId, -1);
    QCOMPARE(tagId, 7);
    QCOMPARE(value, 1.5);
    QCOMPARE(logtime, t0);
    in >> logId >> tagId >> value >> logtime;
    QCOMPARE(value, 2.5);
    QVERIFY(in.atEnd());
}

// Hourly averages of two tags over one common series: a tag without
// values in a bucket gets NaN there, and a tag without any values does not
// empty the result. Completed hours are read from the hour rows.
void tst_DbHistory::averages()
{
    ZD_DB_BACKEND(tdb);
    auto db = openDb(tdb.login());
    const qint64 t0 = at("2024-05-08 10:00:00");
    QVERIFY(write(*db,
        {tagLog(1, 1, t0 + kMinute), tagLog(1, 3, t0 + 30 * kMinute), tagLog(1, 10, t0 + 2 * kHour),
            tagLog(2, 4, t0 + 2 * kHour + 59 * kMinute)}));
    ReportQueryJsonData rq = query(ReportAverages, {1, 2, 3}, t0 + 10 * kMinute, t0 + 3 * kHour);
    const HistoryTable t = db->readAveragesTable(rq);
    QVERIFY2(t.ok(), qPrintable(t.error));
    QCOMPARE(t.columns, (QStringList {"time", "tag1", "tag2", "tag3"}));
    QCOMPARE(t.rows.size(), 3);
    // The first bucket is the hour that holds the start, whole.
    QCOMPARE(t.rows[0][0].toLongLong(), t0);
    QCOMPARE(t.rows[0][1].toDouble(), 2.0);
    QVERIFY(t.rows[0][2].isNull());
    QVERIFY(t.rows[1][1].isNull());
    QCOMPARE(t.rows[2][1].toDouble(), 10.0);
    QCOMPARE(t.rows[2][2].toDouble(), 4.0);
    QVERIFY(t.rows[2][3].isNull());

    // The same from the hour rows once the aggregation completed them.
    QVERIFY(db->updateAgrTables(t0 + 4 * kHour));
    QVERIFY(
        db->executeQuery(QStringLiteral("DELETE FROM %1").arg(db->dialect().logTable("tag_log"))));
    const HistoryTable fromHours = db->readAveragesTable(rq);
    QCOMPARE(fromHours.rows.size(), 3);
    QCOMPARE(fromHours.rows[0][1].toDouble(), 2.0);
    QCOMPARE(fromHours.rows[2][2].toDouble(), 4.0);

    // Daily buckets over a week from 10:00: eight local days, the first and
    // the last in part; as TagLog rows per bucket and tag.
    rq.reptypedef.periodTip = PeriodDay;
    rq.timeinterval.startTime = t0;
    rq.timeinterval.endTime = t0 + 7 * kDay;
    const TagLogResult r = db->readTagLogs(rq);
    QCOMPARE(r.rows.size(), 8 * 3);
    QCOMPARE(r.rows[0].logtime, at("2024-05-08 00:00:00"));
    QCOMPARE(r.rows[0].value, 14.0 / 3.0);
    QCOMPARE(r.rows[1].value, 4.0);
    QVERIFY(std::isnan(r.rows[2].value));
    QCOMPARE(r.rows[3].logtime, at("2024-05-09 00:00:00"));
}

void tst_DbHistory::differences()
{
    ZD_DB_BACKEND(tdb);
    auto db = openDb(tdb.login());
    const qint64 d0 = at("2024-05-06 00:00:00");
    // A counter read at 23:00 every day, with a gap on the 8th.
    QVector<TagLog> raw;
    for (int day = 0; day < 5; ++day) {
        if (day != 2)
            raw << tagLog(1, 100 * (day + 1), d0 + day * kDay - kHour);
    }
    QVERIFY(write(*db, raw));
    ReportQueryJsonData rq = query(ReportDifferences, {1}, d0, d0 + 4 * kDay);
    rq.reptypedef.periodTip = PeriodDay;
    const HistoryTable t = db->readDifferencesTable(rq);
    QVERIFY2(t.ok(), qPrintable(t.error));
    QCOMPARE(t.rows.size(), 4);
    // Day 1: from the value nearest to 00:00 (100, at 23:00 before) to the
    // one nearest to the next midnight (200).
    QCOMPARE(t.rows[0][1].toLongLong(), d0 + kDay);
    QCOMPARE(t.rows[0][5].toDouble(), 100.0);
    QCOMPARE(t.rows[0][6].toString(), QStringLiteral("cnt"));
    QCOMPARE(t.rows[0][4].toDouble(), 100.0);
    QCOMPARE(t.rows[0][2].toDouble(), 200.0);
    // Across the gap the change comes from the nearest values: on the 7th
    // from 200 (1 h before its start) to 400 (23 h after its end, nearer
    // than 200 25 h before); on the 8th from 400 (nearer its start) to 400.
    QCOMPARE(t.rows[1][5].toDouble(), 200.0);
    QCOMPARE(t.rows[2][5].toDouble(), 0.0);
    QCOMPARE(t.rows[3][5].toDouble(), 100.0);

    QCOMPARE(db->getTagValueChangeBetween(1, d0, d0 + kDay), 100.0);
    // No value at or before the end, though one follows it.
    QVERIFY(std::isnan(db->getTagValueChangeBetween(1, d0 - 3 * kDay, d0 - 2 * kDay)));
    // The start value's time after the end value's.
    QVERIFY(std::isnan(db->getTagValueChangeBetween(1, d0 + kDay - kHour, d0 - kHour / 2)));
    // Values at 100 and 300: 200 is nearer neither, the earlier wins; 201 the later.
    QVERIFY(write(*db, {tagLog(9, 10, 100), tagLog(9, 30, 300)}));
    QCOMPARE(db->getLogNearestToDate(200, 9), 10.0);
    QCOMPARE(db->getLogNearestToDate(201, 9), 30.0);
    QCOMPARE(db->getDifferencesBetween(100, 300, 9), 20.0);
}

// Statistics from the aggregate tables: top to bottom with the value filter
// on the statistic, side by side, newest or oldest rows.
void tst_DbHistory::statistics()
{
    ZD_DB_BACKEND(tdb);
    auto db = openDb(tdb.login());
    const qint64 d0 = at("2024-01-01 00:00:00");
    const HistoryCalendar cal = db->historyCalendar();
    qint64 day = d0;
    for (int i = 0; i < 10; ++i) {
        for (int tag = 1; tag <= 3; ++tag)
            QVERIFY(agrRow(*db, QStringLiteral("tag_log_agrday"), tag, day, 10 * i + tag, 24));
        day = cal.nextPeriod(CalendarUnit::Day, day);
    }
    ReportQueryJsonData rq = query(ReportStatMax, {1, 2}, d0, day);
    rq.reptypedef.periodTip = PeriodDay;
    TagLogResult r = db->readTagLogs(rq);
    QCOMPARE(r.rows.size(), 20);
    QCOMPARE(r.rows[0].tagId, 1);
    QCOMPARE(r.rows[0].value, 2.0); // max = median + 1
    rq.datarange.ftip = ValueFilterGreater;
    rq.datarange.limitVal = 80;
    r = db->readTagLogs(rq);
    QCOMPARE(r.rows.size(), 4);

    rq.datarange.ftip = ValueFilterNone;
    rq.reptypedef.repTip = ReportStatMedian;
    HistoryTable t = db->readStatisticsTable(rq, 3);
    QCOMPARE(t.columns, (QStringList {"logtime", "tag_id", "statval"}));
    QCOMPARE(t.rows.size(), 3);
    QVERIFY(t.truncated);
    QCOMPARE(t.rows[0][2].toDouble(), 1.0);
    // The newest three, oldest first.
    t = db->readStatisticsTable(rq, -3);
    QCOMPARE(t.rows.size(), 3);
    QCOMPARE(t.rows[0][2].toDouble(), 82.0);
    QCOMPARE(t.rows[1][2].toDouble(), 91.0);
    QCOMPARE(t.rows[2][2].toDouble(), 92.0);

    rq.viewMethod = ViewSideBySide;
    rq.tagfilter.itemIdList = {2, 1};
    t = db->readStatisticsTable(rq, 4);
    QCOMPARE(t.columns, (QStringList {"Date", "tag2", "tag1"}));
    QCOMPARE(t.rows.size(), 4);
    QCOMPARE(t.rows[0][0].toLongLong(), d0);
    QCOMPARE(t.rows[0][1].toDouble(), 2.0);
    QCOMPARE(t.rows[0][2].toDouble(), 1.0);
    t = db->readStatisticsTable(rq, -2);
    QCOMPARE(t.rows.size(), 2);
    QCOMPARE(t.rows[1][2].toDouble(), 91.0);
}

// The report tables, their models and the display proxies.
void tst_DbHistory::reportTables()
{
    ZD_DB_BACKEND(tdb);
    auto db = openDb(tdb.login());
    const int kanal = addChannel(*db, QStringLiteral("Line"), QString());
    const int tag = addTag(*db, QStringLiteral("Flow"), kanal, QString());
    const qint64 t0 = at("2024-05-08 10:00:00");
    QVector<TagLog> raw;
    for (int i = 0; i < 25; ++i)
        raw << tagLog(tag, i, t0 + i * 1000);
    QVERIFY(write(*db, raw));

    // count -10: the ten oldest rows, newest first.
    ReportQueryJsonData rq = query(ReportAllValues, {tag}, t0, t0 + kHour);
    QVERIFY(db->updateTaglogQueryModelPartial(rq, -10));
    HistoryTableModel *model = db->tagLogQueryModel();
    QCOMPARE(model->rowCount(), 10);
    QCOMPARE(model->index(0, 2).data().toDouble(), 9.0);
    QCOMPARE(model->index(9, 2).data().toDouble(), 0.0);
    QVERIFY(model->table().truncated);
    QVERIFY(db->updateTaglogQueryModelPartial(rq, 5));
    QCOMPARE(model->rowCount(), 5);
    QCOMPARE(model->index(0, 2).data().toDouble(), 24.0);
    QVERIFY(db->updateTaglogQueryModelPartial(rq, 0));
    QCOMPARE(model->rowCount(), 25);
    QVERIFY(!model->table().truncated);

    QVERIFY(db->initTagChannelItemModel());
    LogFilterModel2 shown(db->tagChannelItemModel());
    shown.setSourceModel(model);
    model->setHeaderData(0, Qt::Horizontal, QStringLiteral("Time"));
    QCOMPARE(shown.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Time"));
    QCOMPARE(shown.index(0, 1).data().toString(), QStringLiteral("Flow"));
    QVERIFY(!shown.index(0, 1).data(Qt::EditRole).isValid());
    QCOMPARE(shown.index(0, 0).data().toString(),
        QDateTime::fromMSecsSinceEpoch(t0 + 24000).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
    QCOMPARE(shown.index(0, 2).data().toDouble(), 24.0);

    // Side by side: the headers name the tags.
    HistoryTableModel sideBySide;
    HistoryTable table;
    table.columns = QStringList {"Date", QStringLiteral("tag%1").arg(tag)};
    sideBySide.setTable(table);
    shown.setSourceModel(&sideBySide);
    shown.setViewMethod(1);
    QCOMPARE(shown.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Flow"));

    EventLog e;
    e.tagId = tag;
    e.user_name = QStringLiteral("op");
    e.logtime = t0;
    e.event_desc = QStringLiteral("write");
    db->logEventData(e);
    QVERIFY(db->flushLogs());
    QVERIFY(db->updateEventlogQueryModel(query(ReportAllValues, {}, t0, t0 + 1)));
    QCOMPARE(db->eventLogQueryModel()->rowCount(), 1);
    EventLogFilterModel events(db->tagChannelItemModel());
    events.setSourceModel(db->eventLogQueryModel());
    QCOMPARE(events.index(0, 5).data().toString(), QStringLiteral("Flow"));
    QCOMPARE(events.index(0, 1).data().toString(), QStringLiteral("op"));

    AlarmLog a;
    a.alarmId = 3;
    a.dataVal = 1.5;
    a.logtime = t0;
    db->logAlarmData(a);
    a.alarmId = 4;
    db->logAlarmData(a);
    QVERIFY(db->flushLogs());
    ReportQueryJsonData alarms = query(ReportAllValues, {}, t0, t0 + 1);
    alarms.contentType = ContentAlarmLog;
    alarms.alarmfilter.itemIdList = {3};
    QVERIFY(db->updateAlarmLogQueryModel(alarms));
    QCOMPARE(db->alarmLogQueryModel()->rowCount(), 1);
    QCOMPARE(db->alarmLogQueryModel()->index(0, 1).data().toInt(), 3);
    // No alarm named: refused, not every alarm.
    alarms.alarmfilter.itemIdList.clear();
    QVERIFY(!db->updateAlarmLogQueryModel(alarms));
    QCOMPARE(db->alarmLogQueryModel()->rowCount(), 0);
    QVERIFY(db->initAlarmLogQueryModel());
    QCOMPARE(db->alarmLogQueryModel()->rowCount(), 2);

    QStandardItemModel items;
    db->fetchQueryIntoModel(&items,
        QStringLiteral("SELECT tag_id, data_value FROM %1 ORDER BY logtime")
            .arg(db->dialect().logTable(QStringLiteral("tag_log"))));
    QCOMPARE(items.rowCount(), 25);
    QCOMPARE(items.columnCount(), 2);
}

void tst_DbHistory::singleValues()
{
    ZD_DB_BACKEND(tdb);
    auto db = openDb(tdb.login());
    TagLog latest = tagLog(4, 12.7, at("2024-05-08 10:00:00"));
    latest.kanalId = -1;
    db->upsertLctData(latest);
    QVERIFY(db->flushLogs());
    QSignalSpy answers(db.get(), &ProjectDatabase::responseForQuery);
    QSignalSpy completed(db.get(), &ProjectDatabase::queryCompleted);
    // The fraction stays.
    QCOMPARE(db->getTagLatestValue(4, 11), 12.7);
    QCOMPARE(answers.count(), 1);
    QCOMPARE(answers.at(0).at(0).toLongLong(), 11LL);
    QCOMPARE(completed.count(), 1);
    QCOMPARE(db->getTagLastChangeTime(4), double(latest.logtime));
    QCOMPARE(answers.count(), 1); // -1 gets no answer
    QVERIFY(std::isnan(db->getTagLatestValue(99, 12)));
    QVERIFY(std::isnan(answers.at(1).at(1).toDouble()));

    const qint64 h = at("2024-05-08 10:00:00");
    QVERIFY(write(*db,
        {tagLog(1, 1, h), tagLog(1, 2, h + kMinute), tagLog(1, 6, h + kHour),
            tagLog(1, NaN, h + kHour + 1)}));
    QCOMPARE(db->getLatestNonNullValue(1), 6.0);
    bool ok = false;
    QCOMPARE(db->getAverageTagValue(1, h, h + 2 * kHour, &ok), 3.0);
    QVERIFY(ok);
    QVERIFY(std::isnan(db->getAverageTagValue(1, h - kHour, h, &ok)));
    QVERIFY(!ok);
    QVERIFY(db->updateAgrTables(h + 3 * kHour));
    // The hours from their rows, the edges from the values.
    QCOMPARE(db->getAverageTagValue(1, h + 30000, h + 2 * kHour, &ok), 4.0);
    QCOMPARE(db->getAverageTagValue(1, PeriodHourTable, h + 10 * kMinute, 5), 1.5);
    QCOMPARE(db->getAverageTagValue(1, PeriodDayTable, h, 5), 3.0);
    QCOMPARE(db->getStatsForTag(1, h, StatsHourTable, StatsRange, 5), 1.0);
    QCOMPARE(db->getStatsForTag(1, h + kHour, StatsDayTable, StatsMax), 6.0);
    QCOMPARE(db->getChange(1, h, 5), 5.0); // the day table
    QCOMPARE(db->getChange(1, h, 4), 1.0); // the hour table
    QVERIFY(std::isnan(db->getChange(1, h, 2)));
    QVERIFY(std::isnan(db->getAverageTagValue(1, PeriodYearTable, h - 400 * kDay, 5)));

    qint64 start = 0, end = 0;
    db->calculateStartEnd(at("2024-03-31 15:00:00"), 2, start, end);
    QCOMPARE(start, at("2024-03-31 00:00:00"));
    QCOMPARE(end - start, 23 * kHour);
    QCOMPARE(db->dayInMs(at("2024-03-31 15:00:00")), at("2024-03-31 00:00:00"));
    QCOMPARE(db->monthInMs(at("2024-03-31 15:00:00")), at("2024-03-01 00:00:00"));
    QCOMPARE(db->yearInMs(at("2024-03-31 15:00:00")), at("2024-01-01 00:00:00"));
    QCOMPARE(db->hourInMs(at("2024-03-31 15:59:00")), at("2024-03-31 15:00:00"));
    QCOMPARE(db->formattedTimeToMs(at("2024-03-31 15:59:30"), QStringLiteral("yyyy-MM-dd hh:00")),
        at("2024-03-31 15:00:00"));
    // The text for a worker's custom query gives the mean as a double.
    QCOMPARE(db->queryCustomCommand(db->getReportQuery({1}, h, h + 2 * kHour)).toDouble(), 3.0);
}

// The previous local calendar period of every unit, and the current one.
void tst_DbHistory::previousPeriods()
{
    ZD_DB_BACKEND(tdb);
    auto db = openDb(tdb.login());
    const HistoryCalendar cal = db->historyCalendar();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QVector<TagLog> raw;
    for (int unit = 0; unit <= 5; ++unit) {
        const CalendarUnit u = CalendarUnit(unit);
        const qint64 previous = cal.addPeriods(u, cal.periodStart(u, now), -1);
        // Tag 10 + unit: 2 and 4 in the previous period, 100 before it.
        raw << tagLog(10 + unit, 2, previous) << tagLog(10 + unit, 4, previous + 1000)
            << tagLog(10 + unit, 100, cal.addPeriods(u, previous, -1));
        raw << tagLog(20 + unit, 7, cal.periodStart(u, now)) << tagLog(20 + unit, 9, now - 1);
    }
    QVERIFY(write(*db, raw));
    QVERIFY(db->updateAgrTables(cal.periodStart(CalendarUnit::Minute, now)));
    for (int unit = 0; unit <= 5; ++unit) {
        pQueryValueRequest_t r;
        r.reportUnit = qint8(unit);
        r.reportTag = 10 + unit;
        // The minute may turn between writing and reading: then skip.
        if (cal.periodStart(CalendarUnit::Minute, QDateTime::currentMSecsSinceEpoch())
            != cal.periodStart(CalendarUnit::Minute, now))
            QSKIP("the minute turned during the test");
        QCOMPARE(db->getPreviousAverages(r), 3.0);
        // One answer and one completion per request: the worker pool frees
        // a worker on each completion.
        QSignalSpy answers(db.get(), &ProjectDatabase::responseForQuery);
        QSignalSpy completed(db.get(), &ProjectDatabase::queryCompleted);
        QCOMPARE(db->getPreviousDifferences(r, 8), 2.0);
        QCOMPARE(answers.count(), 1);
        QCOMPARE(completed.count(), 1);
        r.reportTag = 20 + unit;
        QCOMPARE(db->getAveragesWithinCurrent(r), 8.0);
        if (unit <= 1)
            QCOMPARE(db->getDifferencesWithinCurrent(r), 2.0);
    }
}

void tst_DbHistory::savedQueries()
{
    ZD_DB_BACKEND(tdb);
    auto db = openDb(tdb.login());
    const int admin = db->getIdForAdmin();
    ReportQueryJsonData rq = query(ReportSampled, {1, 2}, 100, 200);
    rq.queryname = QStringLiteral("it's mine");
    rq.datarange.lowerBound = 0.1;
    QVERIFY(db->insertReportQuery(rq, admin));
    ReportQueryJsonData other = rq;
    other.queryname = QStringLiteral("second");
    QVERIFY(db->insertReportQuery(other, admin));

    QCOMPARE(db->getQueryWithName(QStringLiteral("it's mine")), rq);
    QCOMPARE(db->getQueryWithName(QStringLiteral("it's%")).queryname, QString());
    QSignalSpy lists(db.get(), &ProjectDatabase::responseGetQueryList);
    db->getQueryList(5);
    QCOMPARE(lists.count(), 1);
    const auto all = lists.at(0).at(1).value<QList<ReportQueryJsonData>>();
    QCOMPARE(all.size(), 2);
    QCOMPARE(all.at(0).datarange.lowerBound, 0.1);
    QCOMPARE(db->getQueryList_(admin + 1000).size(), 0);
    QVERIFY(db->removeReportQuery(QStringLiteral("it's mine"), admin));
    QCOMPARE(db->getQueryList_(admin).size(), 1);
}

// A reader in a worker thread with its own connection, reached by queued
// calls, as the report service runs it.
void tst_DbHistory::workerThread()
{
    ZD_DB_BACKEND(tdb);
    const qint64 t0 = at("2024-05-08 10:00:00");
    {
        auto setup = openDb(tdb.login());
        QVERIFY(write(*setup, {tagLog(3, 1, t0), tagLog(3, 2, t0 + 1000)}));
    }
    QThread thread;
    thread.start();
    ProjectDatabase *worker = nullptr;
    QObject context;
    context.moveToThread(&thread);
    QMetaObject::invokeMethod(
        &context,
        [&] {
            worker = new ProjectDatabase(tdb.type(), QStringLiteral("worker"));
            worker->setLoginInfo(tdb.login());
            worker->connectDataBase(false, false);
        },
        Qt::BlockingQueuedConnection);
    const bool inThread = worker && worker->thread() == &thread;
    // The answer comes queued into this thread, as to the report service.
    QObject receiver;
    qint64 transno = 0;
    QByteArray bytes;
    connect(
        worker, &ProjectDatabase::trendDataReady, &receiver, [&](qint64 t, const QByteArray &b) {
            transno = t;
            bytes = b;
        });
    QMetaObject::invokeMethod(worker, "getTrendData", Qt::QueuedConnection,
        Q_ARG(qorv::qRti::user::ReportQueryJsonData, query(ReportAllValues, {3}, t0, t0 + kHour)),
        Q_ARG(qint64, 77));
    QTRY_VERIFY_WITH_TIMEOUT(transno != 0, 30000);
    QMetaObject::invokeMethod(
        &context,
        [&] {
            worker->disconnectDataBase();
            delete worker;
        },
        Qt::BlockingQueuedConnection);
    thread.quit();
    QVERIFY(thread.wait(30000));
    QVERIFY(inThread);
    QCOMPARE(transno, 77LL);
    // 0.0, tag 3 with two rows of 24 bytes.
    QCOMPARE(bytes.size(), 8 + 4 + 4 + 2 * 24);
}

QTEST_MAIN(tst_DbHistory)
#include "tst_dbhistory.moc"
