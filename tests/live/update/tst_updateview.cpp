/*
 * Runs UpdateView's tick, server_update_tables, end to end over real shared memory.
 * SharedMemoryAccessor creates the segments as the server does, and a second ShmSegment plays the
 * driver by writing pEtiketItem_t records indexed by tag id. TagListContext holds the tag and
 * channel lists; load() replaces them, writes matching records and has the view rebuild its
 * models. The first tick after a load or stop only builds rows, and values are processed from the
 * next tick on. QSignalSpy captures the log, upsert, alarm and monitor signals; some tests run the
 * view on a worker thread, driven by queued calls or its own timers.
 */
#include "core/records/logrecords.h"
#include "core/records/records.h"
#include "live/shm/sharedmemoryaccessor.h"
#include "live/shm/shmlayout.h"
#include "live/shm/shmsegment.h"
#include "live/shm/valuecodec.h"
#include "live/update/shmtagdatasource.h"
#include "live/update/tagviewmodel.h"
#include "live/update/updatecontext.h"
#include "live/update/updateview.h"

#include <QBrush>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

// Real ticks over real System V segments (keys from a private TMPDIR); the
// test plays the driver, writing records as a driver program does.
class tst_UpdateView : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstTickOnlyBuildsRows();
    void logging_data();
    void logging();
    void monitorRow_data();
    void monitorRow();
    void unchangedSampleKeepsMonitorQuiet();
    void commFailShowsDcedAndRaisesNoAlarm();
    void outageLeavesNanRow_data();
    void outageLeavesNanRow();
    void outageWithoutSettingLogsNoNan();
    void listSignalsCarryTheTick();
    void cacheSeedsLastLoggedValue();
    void invalidRecordIsSkipped();
    void missingSegmentIsReportedOnce();
    void unreadableSegmentRecovers();
    void keyFileRemovedKeepsLogging();
    void lockHeldPastTheTickDelaysOnly();
    void replacedListRebuildsRows();
    void reloadCannotInterleaveWithTick();
    void timersDriveTheCycle();
    void aggregationOnTheClock_data();
    void aggregationOnTheClock();
    void aggregation_data();
    void aggregation();

private:
    static pEtiketDef_t makeTag(int id, int type = Int32, const QString &formula = QString());
    void load(const QList<pEtiketDef_t> &tags);
    void deliver(int id, const QVariant &value, uint timestamp, bool commFail = false);
    void setCommFail(int id, bool on);
    void setValid(int id, bool on);
    static QVector<double> loggedValues(const QSignalSpy &spy);

    // Private TMPDIR; the QSharedMemory key files of the segments are created here (see
    // keyFileRemovedKeepsLogging).
    QTemporaryDir m_tmp;
    // Project directory handed to createSegments.
    QTemporaryDir m_project;
    // Server side: creates the segments the view reads through m_source.
    std::unique_ptr<SharedMemoryAccessor> m_shm;
    // A second attachment to the tag data segment, standing in for a driver program.
    std::unique_ptr<ShmSegment> m_driver;
    std::unique_ptr<TagListContext> m_context;
    std::unique_ptr<ShmTagDataSource> m_source;
    std::unique_ptr<UpdateView> m_view;
};

void tst_UpdateView::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    // Set before any segment is made, so every key file of this run lands in m_tmp.
    qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
    // Registers the record types so QSignalSpy can store and hand back TagLog, pEtiketItem_t and
    // their list types.
    Records::registerMetaTypes();
}

void tst_UpdateView::init()
{
    m_shm = std::make_unique<SharedMemoryAccessor>();
    // Each test gets newly created segments.
    QVERIFY(m_shm->createSegments(m_project.path()));
    // Attaches with the same key the server used, so it sees the same records.
    m_driver = std::make_unique<ShmSegment>(QString::fromLatin1(Shm::TagDataKey), Shm::TagDataSize);
    QVERIFY(m_driver->attach());
    m_context = std::make_unique<TagListContext>();
    m_source = std::make_unique<ShmTagDataSource>(m_shm.get());
    // The view reads tags through the context and records through the source, so both must outlive
    // it.
    m_view = std::make_unique<UpdateView>(m_context.get(), m_source.get());
}

void tst_UpdateView::cleanup()
{
    // Teardown runs in reverse order of creation: the view goes before the source and context it
    // points to, and the accessor goes last, after the driver has detached.
    m_view.reset();
    m_source.reset();
    m_context.reset();
    m_driver.reset();
    m_shm.reset();
}

// A Float64 tag logged at every change.
static pEtiketDef_t changeLoggedTag(int id)
{
    pEtiketDef_t tag;
    tag.tag_id = id;
    tag.tagname = QStringLiteral("T%1").arg(id);
    tag.variabletype = Float64;
    tag.islogging = true;
    tag.loggingmethod = AbsoluteDeadband;
    // Frequency 0 under AbsoluteDeadband logs every change (see tst_loggingrules).
    tag.loggingfreq = 0;
    // Channel id and name match the single channel that load() registers.
    tag.kanal_id = 3;
    tag.KanalName = QStringLiteral("PLC");
    return tag;
}

// loggingmethod and loggingfreq stay at their defaults; tests that need them set them.
pEtiketDef_t tst_UpdateView::makeTag(int id, int type, const QString &formula)
{
    pEtiketDef_t tag;
    tag.tag_id = id;
    tag.tagname = QStringLiteral("T%1").arg(id);
    tag.variabletype = type;
    tag.formula = formula;
    tag.islogging = true;
    tag.kanal_id = 3;
    tag.KanalName = QStringLiteral("PLC");
    return tag;
}

void tst_UpdateView::load(const QList<pEtiketDef_t> &tags)
{
    pKanalDef_t channel;
    channel.kanal_name = QStringLiteral("PLC");
    channel.kanal_id = 3;
    channel.station = QStringLiteral("North");
    // The context is replaced first, then records are written for the same tags, then the view
    // rebuilds its models from the context.
    m_context->replaceLists(tags, {channel});
    // initTagRecords sets up each tag's record, including the variable type that deliver() reads
    // back.
    m_shm->initTagRecords(tags);
    m_view->loadModels(false);
}

// A driver's delivery: value in the record's own encoding, counter + 1, valid bit, time.
void tst_UpdateView::deliver(int id, const QVariant &value, uint timestamp, bool commFail)
{
    bool encoded = false;
    QCOMPARE(m_driver->access([&](uchar *data) {
        // Records form an array indexed by tag id, so id must be below the segment's record count.
        auto *record = reinterpret_cast<pEtiketItem_t *>(data) + id;
        // Encoding follows the type stored in the record, so a Float64 tag handed an int still
        // gets double bytes.
        encoded = ValueCodec::encode(value, record->variableType(), record->value);
        // The counter moving marks a new sample; invalidRecordIsSkipped covers a record whose
        // counter never moved.
        record->counter += 1;
        record->typeFlags |= TagFlagValid;
        // The failure flag is set or cleared on every delivery, so a plain delivery ends an
        // outage.
        if (commFail)
            record->typeFlags |= TagFlagCommFail;
        else
            record->typeFlags &= ~TagFlagCommFail;
        record->timestamp = timestamp;
    }),
        ShmSegment::Access::Ok);
    // Checked outside the lambda, since QVERIFY returns from the function it sits in and inside
    // the lambda would return only from the lambda.
    QVERIFY(encoded);
}

void tst_UpdateView::setCommFail(int id, bool on)
{
    // Changes the flag alone, without counter or time, like a driver reporting a failure between
    // samples.
    m_driver->access([&](uchar *data) {
        auto *record = reinterpret_cast<pEtiketItem_t *>(data) + id;
        record->typeFlags
            = on ? record->typeFlags | TagFlagCommFail : record->typeFlags & ~TagFlagCommFail;
    });
}

void tst_UpdateView::setValid(int id, bool on)
{
    // Like setCommFail, but for the valid bit.
    m_driver->access([&](uchar *data) {
        auto *record = reinterpret_cast<pEtiketItem_t *>(data) + id;
        record->typeFlags
            = on ? record->typeFlags | TagFlagValid : record->typeFlags & ~TagFlagValid;
    });
}

QVector<double> tst_UpdateView::loggedValues(const QSignalSpy &spy)
{
    QVector<double> values;
    // Each logTagData emission carries one TagLog as its first argument.
    for (const QList<QVariant> &args : spy)
        values << args.at(0).value<TagLog>().value;
    return values;
}

void tst_UpdateView::firstTickOnlyBuildsRows()
{
    // This tag's channel is not in the list that load() registers, yet it still gets a row.
    pEtiketDef_t elsewhere = makeTag(9, Float64);
    elsewhere.KanalName = QStringLiteral("Unlisted");
    load({makeTag(5), elsewhere});
    deliver(5, 10, 1000);
    QSignalSpy logs(m_view.get(), &UpdateView::logTagData);
    QSignalSpy alarms(m_view.get(), &UpdateView::checkForAlarm);

    // The first tick after a load builds rows only, so tag 5's value causes neither log nor alarm.
    m_view->server_update_tables();
    QCOMPARE(logs.count(), 0);
    QCOMPARE(alarms.count(), 0);
    QStandardItemModel *rows = m_view->tagViewModel()->model();
    QCOMPARE(rows->rowCount(), 2);
    QCOMPARE(rows->columnCount(), 10);
    QCOMPARE(rows->headerData(9, Qt::Horizontal).toString(), QStringLiteral("Value"));
    // Rows follow tag-list order: tag 9 is second.
    QCOMPARE(rows->index(1, TagViewModel::TagIdColumn).data().toInt(), 9);
    QCOMPARE(
        rows->index(0, TagViewModel::StationColumn).data().toString(), QStringLiteral("North"));

    m_view->server_update_tables();
    // The second tick processes the sample: one log and one alarm check, both for tag 5; tag 9
    // never delivered.
    QCOMPARE(logs.count(), 1);
    QCOMPARE(alarms.count(), 1);
    // checkForAlarm carries the raw record, whose value bytes still hold the Int32 encoding.
    const pEtiketItem_t raw = alarms.at(0).at(0).value<pEtiketItem_t>();
    QCOMPARE(raw.tagId, 5);
    QCOMPARE(ValueCodec::decode(raw.value, Int32).toInt(), 10);

    // A stop marks the rows for a rebuild: the next tick processes no values.
    m_view->stopUpdate();
    deliver(5, 11, 1001);
    // The first tick after stopUpdate rebuilds and does not log 11; the tick after it does.
    m_view->server_update_tables();
    QCOMPARE(logs.count(), 1);
    m_view->server_update_tables();
    QCOMPARE(logs.count(), 2);
}

void tst_UpdateView::logging_data()
{
    QTest::addColumn<double>("freq");
    QTest::addColumn<int>("method");
    QTest::addColumn<bool>("islogging");
    QTest::addColumn<int>("filter");
    QTest::addColumn<QVector<double>>("values");
    QTest::addColumn<QVector<int>>("seconds");
    QTest::addColumn<QVector<double>>("logged");
    QTest::addColumn<int>("methodAfter");

    using V = QVector<double>;
    using S = QVector<int>;
    // clang-format off
    QTest::newRow("freq 0 logs every change") << 0.0 << int(Periodic) << true << int(NoFilter) << V{1, 1, 2, 3} << S{0, 1, 2, 3} << V{1, 2, 3} << int(AbsoluteDeadband);
    // Two samples in the same second: 2 is not logged, while 3, a second later, is.
    QTest::newRow("same time logged once") << 0.0 << int(Periodic) << true << int(NoFilter) << V{1, 2, 3} << S{0, 0, 1} << V{1, 3} << int(AbsoluteDeadband);
    // The band is measured from the last logged value: 12 is 2 from 10, 16 is 6 away and logs, 20
    // is 4 from 16.
    QTest::newRow("absolute deadband 5") << 5.0 << int(AbsoluteDeadband) << true << int(NoFilter) << V{10, 12, 16, 20} << S{0, 1, 2, 3} << V{10, 16} << int(AbsoluteDeadband);
    // 105 is 5 % from 100, 111 is 11 % away.
    QTest::newRow("percent deadband 10") << 10.0 << int(PercentDeadband) << true << int(NoFilter) << V{100, 105, 111} << S{0, 1, 2} << V{100, 111} << int(PercentDeadband);
    // Within 2 s the 60 s period never falls due again.
    QTest::newRow("periodic 60 unchanged") << 60.0 << int(Periodic) << true << int(NoFilter) << V{7, 7, 7} << S{0, 1, 2} << V{7} << int(Periodic);
    // refval1 and refval2 are 0 and 10 (set in logging()), so 20 is filtered out.
    QTest::newRow("inside range filter") << 0.0 << int(AbsoluteDeadband) << true << int(InsideRange) << V{5, 20, 7} << S{0, 1, 2} << V{5, 7} << int(AbsoluteDeadband);
    QTest::newRow("not logging") << 0.0 << int(AbsoluteDeadband) << false << int(NoFilter) << V{5, 6} << S{0, 1} << V{} << int(AbsoluteDeadband);
    // clang-format on
}

void tst_UpdateView::logging()
{
    QFETCH(double, freq);
    QFETCH(int, method);
    QFETCH(bool, islogging);
    QFETCH(int, filter);
    QFETCH(QVector<double>, values);
    QFETCH(QVector<int>, seconds);
    QFETCH(QVector<double>, logged);
    QFETCH(int, methodAfter);

    pEtiketDef_t tag = makeTag(12, Float64);
    tag.loggingfreq = freq;
    tag.loggingmethod = method;
    tag.islogging = islogging;
    tag.filtertype = filter;
    tag.refval1 = 0;
    tag.refval2 = 10;
    load({tag});
    // Row-building tick, run before the spy so only value ticks are counted.
    m_view->server_update_tables();

    QSignalSpy logs(m_view.get(), &UpdateView::logTagData);
    // Timestamps start at the current time, with each row's offsets in whole seconds.
    const uint base = uint(QDateTime::currentSecsSinceEpoch());
    for (int i = 0; i < values.size(); ++i) {
        deliver(12, values.at(i), base + uint(seconds.at(i)));
        // One tick per delivery, so each sample is judged on its own.
        m_view->server_update_tables();
    }
    QCOMPARE(loggedValues(logs), logged);
    for (const QList<QVariant> &args : qAsConst(logs)) {
        const TagLog log = args.at(0).value<TagLog>();
        QCOMPARE(log.tagId, 12);
        QCOMPARE(log.kanalId, 3);
        QCOMPARE(log.channelOk, 1);
    }
    // The frequency-zero rewrite of the method persists in the context's tag list.
    QCOMPARE(m_context->tags().at(0).loggingmethod, methodAfter);
}

void tst_UpdateView::monitorRow_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("formula");
    QTest::addColumn<QVariant>("raw");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("byFormula");

    // Rows with no effective formula (none, a alone, no a) show and log the raw value.
    QTest::newRow("no formula") << int(Int32) << QString() << QVariant(125) << "125" << 125.0
                                << false;
    QTest::newRow("formula a alone")
        << int(Int32) << "a" << QVariant(125) << "125" << 125.0 << false;
    QTest::newRow("formula without a")
        << int(Int32) << "x*2" << QVariant(125) << "125" << 125.0 << false;
    QTest::newRow("scaling formula")
        << int(Int32) << "a/10" << QVariant(125) << "12.5" << 12.5 << true;
    // A whole double is shown without decimals.
    QTest::newRow("whole double") << int(Float64) << QString() << QVariant(3.0) << "3" << 3.0
                                  << false;
    // Int32WordSwap decodes -5 before the formula runs: a-1 gives -6.
    QTest::newRow("word-swapped negative")
        << int(Int32WordSwap) << "a-1" << QVariant(-5) << "-6" << -6.0 << true;
}

void tst_UpdateView::monitorRow()
{
    QFETCH(int, type);
    QFETCH(QString, formula);
    QFETCH(QVariant, raw);
    QFETCH(QString, shown);
    QFETCH(double, value);
    QFETCH(bool, byFormula);

    // Tag 40 sits at list position 1, behind tag 1, so its row is 1 while its record is record 40.
    load({makeTag(1), makeTag(40, type, formula)});
    m_view->server_update_tables();
    QSignalSpy data(m_view.get(), &UpdateView::s_modelSetData);
    QSignalSpy text(m_view.get(), &UpdateView::s_modelSetText);
    QSignalSpy tips(m_view.get(), &UpdateView::s_modelSetToolTip);
    QSignalSpy backgrounds(m_view.get(), &UpdateView::s_modelSetBackground);
    QSignalSpy logs(m_view.get(), &UpdateView::logTagData);

    const uint stamp = 1700000000;
    deliver(40, raw, stamp);
    m_view->server_update_tables();

    // One value cell update, in column 9, the Value column.
    QCOMPARE(data.count(), 1);
    QCOMPARE(data.at(0).at(0).toInt(), 1); // row = tag-list position
    QCOMPARE(data.at(0).at(1).toInt(), 9);
    QCOMPARE(data.at(0).at(2).toString(), shown);
    // Two text updates: column 7 gets the sample time and column 8 the counter, which is 1 after
    // one delivery.
    QCOMPARE(text.count(), 2);
    QCOMPARE(text.at(0).at(1).toInt(), 7);
    QCOMPARE(text.at(0).at(2).toString(),
        QDateTime::fromSecsSinceEpoch(stamp).toString(QStringLiteral("hh:mm:ss dd.MM.yy")));
    QCOMPARE(text.at(1).at(1).toInt(), 8);
    QCOMPARE(text.at(1).at(2).toString(), QStringLiteral("1"));
    QCOMPARE(tips.count(), 1);
    QCOMPARE(tips.at(0).at(2).toString(),
        byFormula ? QStringLiteral("Data processed by formula") : QStringLiteral("Raw data"));
    // The #FFBD72 background is sent only for rows whose value came from a formula.
    QCOMPARE(backgrounds.count(), byFormula ? 1 : 0);
    if (byFormula)
        QCOMPARE(
            backgrounds.at(0).at(2).value<QBrush>().color(), QColor(QStringLiteral("#FFBD72")));
    QCOMPARE(logs.count(), 1);
    const TagLog log = logs.at(0).at(0).value<TagLog>();
    // The logged value is the formula's result, e.g. 12.5 for a/10 of 125.
    QCOMPARE(log.value, value);
    // logtime is the sample's time stamp in ms, not the time of the tick.
    QCOMPARE(log.logtime, qint64(stamp) * 1000);
}

// Tag 1 never delivers (counter 0, valid bit clear) and an unchanged sample
// with counter 0 would not refresh its row; a delivered, unchanged sample does.
void tst_UpdateView::unchangedSampleKeepsMonitorQuiet()
{
    load({makeTag(2)});
    m_view->server_update_tables();
    deliver(2, 4, 1000);
    m_view->server_update_tables();
    QSignalSpy text(m_view.get(), &UpdateView::s_modelSetText);
    QSignalSpy upserts(m_view.get(), &UpdateView::upsertLctData);
    QSignalSpy alarms(m_view.get(), &UpdateView::checkForAlarm);
    // A tick with no new sample since the last one.
    m_view->server_update_tables();
    QCOMPARE(upserts.count(), 0);
    QCOMPARE(alarms.count(), 0);
    QCOMPARE(text.count(), 2); // counter is not 0: time and counter shown again
}

void tst_UpdateView::commFailShowsDcedAndRaisesNoAlarm()
{
    m_context->setLoggingDisconnections(true);
    load({makeTag(7, Int16, "a*2")});
    m_view->server_update_tables();
    QSignalSpy text(m_view.get(), &UpdateView::s_modelSetText);
    QSignalSpy alarms(m_view.get(), &UpdateView::checkForAlarm);
    QSignalSpy upserts(m_view.get(), &UpdateView::upsertLctData);
    QSignalSpy logs(m_view.get(), &UpdateView::logTagData);

    // A sample flagged as a communication failure.
    deliver(7, 21, 2000, true);
    m_view->server_update_tables();
    QCOMPARE(alarms.count(), 0);
    // The value goes out as text in column 9, after time and counter, with the formula applied:
    // 21*2 = 42 plus the dced suffix.
    QCOMPARE(text.count(), 3);
    QCOMPARE(text.at(2).at(1).toInt(), 9);
    QCOMPARE(text.at(2).at(2).toString(), QStringLiteral("42 dced"));
    // With disconnection logging on, the upsert carries NaN and channelOk 0, and a NaN is logged.
    QCOMPARE(upserts.count(), 1);
    const TagLog upsert = upserts.at(0).at(0).value<TagLog>();
    QVERIFY(std::isnan(upsert.value));
    QCOMPARE(upsert.channelOk, 0);
    QCOMPARE(logs.count(), 1);
    QVERIFY(std::isnan(logs.at(0).at(0).value<TagLog>().value));
}

void tst_UpdateView::outageLeavesNanRow_data()
{
    QTest::addColumn<int>("method");
    QTest::newRow("absolute deadband") << int(AbsoluteDeadband);
    // 3600 << 8 sets an hourly interval.
    QTest::newRow("absolute deadband or hourly") << int(AbsoluteDeadbandOrInterval) + (3600 << 8);
    QTest::newRow("periodic hourly") << int(Periodic);
}

// The driver flags the failure without a new time stamp and the value stays:
// the log rules alone would log nothing and draw a flat line through the outage.
void tst_UpdateView::outageLeavesNanRow()
{
    QFETCH(int, method);
    m_context->setLoggingDisconnections(true);
    pEtiketDef_t tag = makeTag(30, Float32);
    // Periodic uses the hour as its period; the deadband methods get a band of 1.
    tag.loggingfreq = method == int(Periodic) ? 3600 : 1;
    tag.loggingmethod = method;
    load({tag});
    m_view->server_update_tables();
    QSignalSpy logs(m_view.get(), &UpdateView::logTagData);

    // 100 s in the past, so the sample times lie before the ticks that judge them.
    const uint t0 = uint(QDateTime::currentSecsSinceEpoch()) - 100;
    deliver(30, 50.0f, t0);
    m_view->server_update_tables();
    // The first sample logs 50 under all three methods.
    QCOMPARE(loggedValues(logs), QVector<double> {50});

    // The flag comes first, without a new counter or time.
    setCommFail(30, true);
    m_view->server_update_tables();
    m_view->server_update_tables();
    deliver(30, 50.0f, t0 + 1, true);
    m_view->server_update_tables();
    // Across these three ticks exactly one line is added: a NaN whose time is after the last good
    // sample.
    QCOMPARE(logs.count(), 2);
    const TagLog gap = logs.at(1).at(0).value<TagLog>();
    QVERIFY(std::isnan(gap.value));
    QVERIFY(gap.logtime > qint64(t0) * 1000);

    // The first good sample after the outage logs 50 again, although it equals the last good
    // value, and channelOk is back to 1.
    deliver(30, 50.0f, t0 + 2);
    m_view->server_update_tables();
    QCOMPARE(logs.count(), 3);
    const TagLog back = logs.at(2).at(0).value<TagLog>();
    QCOMPARE(back.value, 50.0);
    QVERIFY(back.logtime > gap.logtime);
    QCOMPARE(back.channelOk, 1);
}

void tst_UpdateView::outageWithoutSettingLogsNoNan()
{
    pEtiketDef_t tag = makeTag(30, Float64);
    tag.loggingfreq = 1;
    tag.loggingmethod = AbsoluteDeadband;
    load({tag});
    m_view->server_update_tables();
    QSignalSpy logs(m_view.get(), &UpdateView::logTagData);
    QSignalSpy upserts(m_view.get(), &UpdateView::upsertLctData);
    // setLoggingDisconnections is not called here, so a failed sample is logged with its own
    // value.
    deliver(30, 50.0, 1000);
    m_view->server_update_tables();
    // The failed sample logs 60; only its upsert marks channelOk 0.
    deliver(30, 60.0, 1001, true);
    m_view->server_update_tables();
    QCOMPARE(loggedValues(logs), (QVector<double> {50, 60}));
    QCOMPARE(upserts.count(), 2);
    QCOMPARE(upserts.at(1).at(0).value<TagLog>().channelOk, 0);
    QCOMPARE(upserts.at(1).at(0).value<TagLog>().value, 60.0);
}

// The per-tick lists hold exactly what the per-record signals carried.
void tst_UpdateView::listSignalsCarryTheTick()
{
    // Tag 2's formula doubles 2.5 to 5.
    load({makeTag(1), makeTag(2, Float64, "a*2"), makeTag(3)});
    m_view->server_update_tables();
    QSignalSpy logs(m_view.get(), &UpdateView::logTagData);
    QSignalSpy upserts(m_view.get(), &UpdateView::upsertLctData);
    QSignalSpy alarms(m_view.get(), &UpdateView::checkForAlarm);
    QSignalSpy texts(m_view.get(), &UpdateView::s_modelSetText);
    QSignalSpy logList(m_view.get(), &UpdateView::logTagDataList);
    QSignalSpy upsertList(m_view.get(), &UpdateView::upsertLctDataList);
    QSignalSpy alarmList(m_view.get(), &UpdateView::checkForAlarmList);
    QSignalSpy rowList(m_view.get(), &UpdateView::s_modelSetRows);

    deliver(1, 10, 1000);
    // Tag 2 arrives with the failure flag set.
    deliver(2, 2.5, 1000, true);
    m_view->server_update_tables();
    // Each list signal is emitted once per tick, not once per record.
    QCOMPARE(logList.count(), 1);
    QCOMPARE(upsertList.count(), 1);
    QCOMPARE(alarmList.count(), 1);
    QCOMPARE(rowList.count(), 1);

    const auto logged = logList.at(0).at(0).value<QVector<TagLog>>();
    QCOMPARE(logged.size(), logs.count());
    // List order and content match the single signals one for one.
    for (int i = 0; i < logged.size(); ++i) {
        const TagLog one = logs.at(i).at(0).value<TagLog>();
        QCOMPARE(logged.at(i).tagId, one.tagId);
        QCOMPARE(logged.at(i).logtime, one.logtime);
    }
    QCOMPARE(upsertList.at(0).at(0).value<QVector<TagLog>>().size(), upserts.count());
    const auto raised = alarmList.at(0).at(0).value<QVector<pEtiketItem_t>>();
    QCOMPARE(raised.size(), 1); // tag 2 has a communication failure
    QCOMPARE(raised.at(0).tagId, alarms.at(0).at(0).value<pEtiketItem_t>().tagId);

    const auto rows = rowList.at(0).at(0).value<QVector<TagMonitorUpdate>>();
    QCOMPARE(rows.size(), 2); // tag 3 never delivered: not valid, no row
    // Row 1 is tag 2 by list position; it goes out as text because of the dced suffix.
    QCOMPARE(rows.at(1).row, 1);
    QCOMPARE(rows.at(1).value, QStringLiteral("5 dced"));
    QVERIFY(rows.at(1).valueIsText && rows.at(1).byFormula);
    QCOMPARE(rows.at(0).value, QStringLiteral("10"));
    // The counter in the row list is the same text that column 8 received for tag 1.
    QCOMPARE(rows.at(0).counter, texts.at(1).at(2).toString());

    // Nothing changed and nothing logged: no empty lists.
    m_view->server_update_tables();
    QCOMPARE(upsertList.count(), 1);
    QCOMPARE(alarmList.count(), 1);
}

void tst_UpdateView::cacheSeedsLastLoggedValue()
{
    TagLog cached;
    cached.tagId = 8;
    cached.value = 100;
    cached.logtime = 5000;
    // Seeded before load, so the cached last log is applied when the tag is loaded.
    m_context->setLastValue(8, cached);
    pEtiketDef_t tag = makeTag(8, Float64);
    tag.loggingfreq = 5;
    tag.loggingmethod = AbsoluteDeadband;
    load({tag, makeTag(9, Float64)});
    m_view->server_update_tables();
    QSignalSpy logs(m_view.get(), &UpdateView::logTagData);
    // 102 is 2 from the cached 100, inside the band of 5.
    deliver(8, 102.0, 6);
    deliver(9, 0.0, 6); // not in the cache: last logged value 0, so 0 is no change
    m_view->server_update_tables();
    QCOMPARE(logs.count(), 0);
    const QList<pEtiketDef_t> tags = m_context->tags();
    QCOMPARE(tags.at(0).lastLogValue, 100.0);
    QCOMPARE(tags.at(0).lastLogTime, qint64(5000));
    // The cache entry has been applied and the tag no longer asks for it.
    QVERIFY(!tags.at(0).needsCacheInit);
    // Tag 9 had no cache entry and keeps lastLogTime 0.
    QCOMPARE(tags.at(1).lastLogTime, qint64(0));
    // 106 is 6 from 100, beyond the band, so it logs.
    deliver(8, 106.0, 7);
    m_view->server_update_tables();
    QCOMPARE(loggedValues(logs), QVector<double> {106});
}

// Bit 30 clear, or a counter that never moved: nothing is logged or shown.
void tst_UpdateView::invalidRecordIsSkipped()
{
    load({makeTag(3), makeTag(4)});
    m_view->server_update_tables();
    QSignalSpy logs(m_view.get(), &UpdateView::logTagData);
    QSignalSpy data(m_view.get(), &UpdateView::s_modelSetData);
    // Tag 3 gets a real sample, and then its valid flag is cleared.
    deliver(3, 9, 1000);
    setValid(3, false);
    setValid(4, true); // counter 0
    m_view->server_update_tables();
    QCOMPARE(logs.count(), 0);
    QCOMPARE(data.count(), 1); // tag 4 changed from nothing to 0 and is shown
    QCOMPARE(data.at(0).at(0).toInt(), 1);
    // A further tick logs nothing either.
    m_view->server_update_tables();
    QCOMPARE(logs.count(), 0);
}

void tst_UpdateView::missingSegmentIsReportedOnce()
{
    load({makeTag(1)});
    m_view->server_update_tables();
    // qOverload picks the (QString, DebugType) overload of the signal.
    QSignalSpy messages(
        m_view.get(), qOverload<QString, DebugType>(&UpdateView::print_debug_message));
    QSignalSpy logs(m_view.get(), &UpdateView::logTagData);
    deliver(1, 5, 1000);
    // The driver detaches first, so no attachment is left after the server detaches.
    m_driver.reset();
    m_shm->detachSegments(); // the server stops: the segment is gone
    m_view->server_update_tables();
    m_view->server_update_tables();
    QCOMPARE(logs.count(), 0);
    // Two failing ticks give one error message, not one per tick.
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.at(0).at(1).value<DebugType>(), DebugError);
}

// The first tick comes before the segments exist (or while they are gone):
// every tick tries again, and once the segment is there logging resumes by
// itself, with one line for the outage and one for its end.
void tst_UpdateView::unreadableSegmentRecovers()
{
    load({changeLoggedTag(1)});
    m_view->server_update_tables();
    QSignalSpy messages(
        m_view.get(), qOverload<QString, DebugType>(&UpdateView::print_debug_message));
    QSignalSpy logs(m_view.get(), &UpdateView::logTagData);
    m_driver.reset();
    m_shm->detachSegments();
    for (int i = 0; i < 3; ++i)
        m_view->server_update_tables();
    QCOMPARE(logs.count(), 0);
    // Every failed tick counts, and the time of the first failure stays set.
    QCOMPARE(m_view->tagDataReadFailures(), quint64(3));
    QVERIFY(m_view->tagDataUnreadableSinceMs() > 0);

    // Same setup as init(): segments, records for the current tags and a driver attachment.
    QVERIFY(m_shm->createSegments(m_project.path()));
    m_shm->initTagRecords(m_context->tags());
    m_driver = std::make_unique<ShmSegment>(QString::fromLatin1(Shm::TagDataKey), Shm::TagDataSize);
    QVERIFY(m_driver->attach());
    deliver(1, 7.5, 1000);
    // The view reads the new segment on this tick by itself, with no reload.
    m_view->server_update_tables();
    QCOMPARE(loggedValues(logs), QVector<double>({7.5}));
    // Recovery clears the time of the outage but not the cumulative failure count.
    QCOMPARE(m_view->tagDataUnreadableSinceMs(), qint64(0));
    QCOMPARE(m_view->tagDataReadFailures(), quint64(3));
    QCOMPARE(messages.count(), 2);
    QCOMPARE(messages.at(0).at(1).value<DebugType>(), DebugError);
    QCOMPARE(messages.at(1).at(1).value<DebugType>(), DebugOk);
}

// Something removes the segment's key file from TMPDIR after the server made
// the segment (a cleaner of old files in /tmp, another program of the user
// that ends last): nobody can attach to the segment any more, but the cycle
// reads through the server's own attachment and keeps logging.
void tst_UpdateView::keyFileRemovedKeepsLogging()
{
    load({changeLoggedTag(1)});
    m_view->server_update_tables();
    QSignalSpy messages(
        m_view.get(), qOverload<QString, DebugType>(&UpdateView::print_debug_message));
    QSignalSpy logs(m_view.get(), &UpdateView::logTagData);
    // Key files carry Qt's qipc_sharedmemory_ prefix in TMPDIR.
    const QStringList keyFiles
        = QDir(m_tmp.path()).entryList({QStringLiteral("qipc_sharedmemory_*")}, QDir::Files);
    QVERIFY(!keyFiles.isEmpty());
    for (const QString &file : keyFiles)
        QVERIFY(QFile::remove(m_tmp.filePath(file)));
    deliver(1, 2.5, 1000);
    m_view->server_update_tables();
    deliver(1, 3.5, 1001);
    m_view->server_update_tables();
    QCOMPARE(loggedValues(logs), QVector<double>({2.5, 3.5}));
    // No message and no read failure, since the server's existing attachment still works.
    QCOMPARE(messages.count(), 0);
    QCOMPARE(m_view->tagDataReadFailures(), quint64(0));
}

// A driver that holds the segment lock past the tick delays the tick; it
// neither fails nor loses the value.
void tst_UpdateView::lockHeldPastTheTickDelaysOnly()
{
    load({changeLoggedTag(1)});
    m_view->server_update_tables();
    QSignalSpy logs(m_view.get(), &UpdateView::logTagData);
    deliver(1, 4.5, 1000);
    // A second attachment in this process, used only to hold the lock from another thread.
    ShmSegment otherDriver(QString::fromLatin1(Shm::TagDataKey), Shm::TagDataSize);
    QVERIFY(otherDriver.attach());
    std::atomic<bool> holding {false};
    std::thread holder([&] {
        otherDriver.access([&](uchar *) {
            // Set inside the lock, so the tick below is known to start while the lock is held.
            holding = true;
            // Holds the lock for 1.5 s.
            QThread::msleep(1500);
        });
    });
    // Busy-waits in 1 ms steps until the holder has the lock.
    while (!holding)
        QThread::msleep(1);
    // Blocks until the holder releases the lock, then reads the sample.
    m_view->server_update_tables();
    // Joined before the checks, so the holder has finished.
    holder.join();
    QCOMPARE(loggedValues(logs), QVector<double>({4.5}));
    QCOMPARE(m_view->tagDataReadFailures(), quint64(0));
}

void tst_UpdateView::replacedListRebuildsRows()
{
    load({makeTag(1)});
    m_view->server_update_tables();
    QSignalSpy logs(m_view.get(), &UpdateView::logTagData);
    // Replacing the list marks the rows for a rebuild: the next tick rebuilds to 3 rows and logs
    // nothing.
    load({makeTag(1), makeTag(2), makeTag(3)});
    deliver(2, 5, 1000);
    m_view->server_update_tables();
    QCOMPARE(m_view->tagViewModel()->model()->rowCount(), 3);
    QCOMPARE(logs.count(), 0);
    m_view->server_update_tables();
    // The following tick logs tag 2's sample.
    QCOMPARE(logs.count(), 1);
}

namespace {

// Records whether a tick ever reads the list while a replacement is under way.
class WatchedContext : public UpdateContext {
public:
    // Handing out the real guard lets the view's tick and replace() exclude each other through it.
    TagListGuard &tagListGuard() override { return m_guard; }
    int tagCount() const override
    {
        // Counts the list reads of ticks; the counter is mutable because tagCount is const.
        m_reads.fetch_add(1);
        return m_tags.size();
    }
    pEtiketDef_t *tagAt(int position) override
    {
        // A read while replace() is under way counts as an overlap.
        if (m_replacing.load())
            m_overlaps.fetch_add(1);
        // An out-of-range position gives nullptr.
        return position < m_tags.size() ? &m_tags[position] : nullptr;
    }
    QList<pKanalDef_t> channelList() const override { return {}; }
    bool lastValue(int, TagLog *) const override { return false; }
    bool isLoggingDisconnections() const override { return true; }

    void replace(const QList<pEtiketDef_t> &tags)
    {
        // Held for the whole replacement; the list is cleared and then refilled after a short
        // sleep, so an unguarded read would have a wide gap to land in.
        TagListReplacement replacing(m_guard);
        m_replacing.store(true);
        m_tags.clear();
        QThread::usleep(200);
        m_tags = tags;
        m_replacing.store(false);
    }

    // Public so the test can read the counts after the thread stops.
    mutable std::atomic<int> m_reads {0};
    std::atomic<int> m_overlaps {0};

private:
    TagListGuard m_guard;
    QList<pEtiketDef_t> m_tags;
    std::atomic<bool> m_replacing {false};
};

} // namespace

void tst_UpdateView::reloadCannotInterleaveWithTick()
{
    QList<pEtiketDef_t> tags;
    for (int id = 0; id < 3000; ++id) {
        // 3000 tags keep each tick busy; every tenth has a formula.
        tags << makeTag(id, Float64, id % 10 == 0 ? QStringLiteral("a*2") : QString());
        tags.last().loggingfreq = 0;
    }
    // Records are written through the fixture's accessor, which the source below also reads.
    m_shm->initTagRecords(tags);
    for (int id = 0; id < 3000; ++id)
        deliver(id, double(id), 1000);

    WatchedContext context;
    // Fills the list before the view exists.
    context.replace(tags);
    ShmTagDataSource source(m_shm.get());
    auto *view = new UpdateView(&context, &source);
    QThread thread;
    // Ticks then run on the worker thread while replace() runs on this one.
    view->moveToThread(&thread);
    // The view is deleted on its own thread when the thread's loop ends.
    connect(&thread, &QThread::finished, view, &QObject::deleteLater);
    thread.start();

    for (int round = 0; round < 40; ++round) {
        // Each round queues two ticks followed by a replacement: 80 ticks against 40 replacements.
        QMetaObject::invokeMethod(view, &UpdateView::server_update_tables, Qt::QueuedConnection);
        QMetaObject::invokeMethod(view, &UpdateView::server_update_tables, Qt::QueuedConnection);
        context.replace(tags);
        QThread::usleep(500);
    }
    // Waits until tagCount has been read at least 80 times.
    QTRY_VERIFY_WITH_TIMEOUT(context.m_reads.load() >= 80, 60000);
    thread.quit();
    QVERIFY(thread.wait(60000));
    // No tagAt call happened during a replacement.
    QCOMPARE(context.m_overlaps.load(), 0);
}

void tst_UpdateView::timersDriveTheCycle()
{
    pEtiketDef_t tag = makeTag(6, Float64);
    load({tag});
    deliver(6, 1.5, 1000);
    // A separate view, driven by the timers that startUpdate starts rather than by direct calls.
    auto *view = new UpdateView(m_context.get(), m_source.get());
    QThread thread;
    view->moveToThread(&thread);
    connect(&thread, &QThread::finished, view, &QObject::deleteLater);
    QSignalSpy logs(view, &UpdateView::logTagData);
    QSignalSpy aggregations(view, &UpdateView::updateAgrData);
    // The spies exist before the thread starts, so they catch the emissions queued from the worker
    // thread.
    thread.start();

    // startUpdate is queued, so it runs in the worker thread.
    QMetaObject::invokeMethod(view, &UpdateView::startUpdate, Qt::QueuedConnection);
    // 3 s to the tick that builds the rows, 1 s more to the first values.
    QTRY_COMPARE_WITH_TIMEOUT(logs.count(), 1, 30000);
    QCOMPARE(logs.at(0).at(0).value<TagLog>().value, 1.5);
    QVERIFY(aggregations.count() >= 1); // once at start-up

    deliver(6, 2.5, 1001);
    // A later timer tick picks up the new sample.
    QTRY_COMPARE_WITH_TIMEOUT(logs.count(), 2, 30000);

    // Stopped, a tick queued from outside must not restart the timer.
    QMetaObject::invokeMethod(view, &UpdateView::stopUpdate, Qt::QueuedConnection);
    QMetaObject::invokeMethod(view, &UpdateView::server_update_tables, Qt::QueuedConnection);
    deliver(6, 3.5, 1002);
    // 3 s spans several tick periods, yet nothing more is logged.
    QTest::qWait(3000);
    QCOMPARE(logs.count(), 2);

    // Ending the loop also deletes the view through deleteLater.
    thread.quit();
    QVERIFY(thread.wait(30000));
}

void tst_UpdateView::aggregation_data()
{
    QTest::addColumn<QDateTime>("previous");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("vacuum");

    const QDate day(2026, 3, 10);
    // Every call aggregates; a vacuum comes only in the first minute after midnight or on the
    // first pass of a new day.
    QTest::newRow("daytime") << QDateTime() << QDateTime(day, QTime(10, 20, 45, 123)) << false;
    // 00:00:59 is still within the first minute, while 00:01:00 is not.
    QTest::newRow("first minute after midnight")
        << QDateTime() << QDateTime(day, QTime(0, 0, 59)) << true;
    QTest::newRow("second minute after midnight")
        << QDateTime() << QDateTime(day, QTime(0, 1, 0)) << false;
    // A previous pass on the day before makes 00:08:30 the first pass of a new day, although it is
    // outside the first minute.
    QTest::newRow("first tick of a new day")
        << QDateTime(day.addDays(-1), QTime(23, 58, 30)) << QDateTime(day, QTime(0, 8, 30)) << true;
    QTest::newRow("same day") << QDateTime(day, QTime(0, 8, 30)) << QDateTime(day, QTime(0, 18, 30))
                              << false;
}

void tst_UpdateView::aggregationOnTheClock_data()
{
    QTest::addColumn<QTime>("now");
    QTest::addColumn<qint64>("wait");
    // Passes fall 5 s after each ten-minute mark: from 10:37:00 the next is 10:40:05, 185000 ms
    // away.
    QTest::newRow("just after a mark") << QTime(10, 37, 0) << qint64(3 * 60000 + 5000);
    // 11:00:02 is 3 s before the 11:00:05 pass.
    QTest::newRow("inside the delay") << QTime(11, 0, 2) << qint64(3000);
    // Exactly on a pass, the next one is a full ten minutes away.
    QTest::newRow("on the pass") << QTime(11, 0, 5) << qint64(600000);
    // Across midnight: 00:00:05 is 5.5 s after 23:59:59.500.
    QTest::newRow("before midnight") << QTime(23, 59, 59, 500) << qint64(5500);
}

// Passes fall a few seconds after every local ten-minute mark, whenever the
// server started: each hour gets a pass just after its end.
void tst_UpdateView::aggregationOnTheClock()
{
    QFETCH(QTime, now);
    QFETCH(qint64, wait);
    // A fixed local date keeps the numbers free of the real clock.
    QCOMPARE(UpdateView::msToNextAggregation(QDateTime(QDate(2026, 3, 10), now)), wait);
}

void tst_UpdateView::aggregation()
{
    QFETCH(QDateTime, previous);
    QFETCH(QDateTime, now);
    QFETCH(bool, vacuum);

    // The previous pass sets the day that the next pass compares against.
    if (previous.isValid())
        m_view->aggregate(previous);
    QSignalSpy aggregations(m_view.get(), &UpdateView::updateAgrData);
    QSignalSpy vacuums(m_view.get(), &UpdateView::execVacuum);
    m_view->aggregate(now);
    QCOMPARE(aggregations.count(), 1);
    // The time sent out is now truncated to the minute: 10:20:45.123 gives 10:20:00, in ms since
    // the epoch.
    const QDateTime minute(now.date(), QTime(now.time().hour(), now.time().minute()));
    QCOMPARE(aggregations.at(0).at(0).toLongLong(), minute.toMSecsSinceEpoch());
    QCOMPARE(vacuums.count(), vacuum ? 1 : 0);
}

QTEST_MAIN(tst_UpdateView)
#include "tst_updateview.moc"
