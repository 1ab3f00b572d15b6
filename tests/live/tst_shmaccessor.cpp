/*
 * Drives SharedMemoryAccessor against real shared memory: segment creation and the project notice
 * file, tag record setup and reads, client reads with a formula, the command slots and the timed
 * historical check. In each test a second QSharedMemory with the same key plays the driver side.
 * initTestCase points TMPDIR at a private directory once for the whole run. init gives each test a
 * fresh accessor whose console messages a spy records, and cleanup deletes it, which detaches the
 * segments.
 */
#include "core/console/console.h"
#include "live/shm/projectnotice.h"
#include "live/shm/sharedmemoryaccessor.h"
#include "live/shm/shmlayout.h"
#include "live/shm/valuecodec.h"

#include <QSharedMemory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>

// Every test runs against real System V segments whose keys derive from a
// private TMPDIR, so parallel test programs never meet.
class tst_ShmAccessor : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void createReportsAndWritesNotice();
    void createAttachesExistingSegment();
    void createRefusesSegmentOfWrongSize();
    void privateTempDirSeparatesKeys();
    void initAndReadTagRecords();
    void clientReadIsFloat64WithFormula();
    void writeCommandFillsFirstFreeSlot();
    void fullCommandSegmentIsCleared();
    void historicalCheck();
    void detachLogsAndStops();

private:
    // Sets only id, type and toption; historicalCheck uses toption 1 for a tag whose history is
    // consumed but not logged.
    static pEtiketDef_t tag(int id, int type, qint64 toption = 0);
    // Renders each captured message as the DebugType number, a blank and the text, e.g. "2 Etiket
    // Id 77 not found", so tests compare plain strings.
    QStringList messages() const;

    QTemporaryDir m_tmp;
    // Project directory whose path createSegments writes into the notice.
    QTemporaryDir m_project;
    ConsoleSink m_sink;
    SharedMemoryAccessor *m_acc = nullptr;
    // Spies on the sink's reported signal: argument 0 is the text, argument 1 the DebugType.
    QSignalSpy *m_debug = nullptr;
};

void tst_ShmAccessor::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
    // TMPDIR is set before Qt's temp path is used; the compare shows QDir::tempPath resolved to
    // the private directory, where the notice is looked up.
    QCOMPARE(QDir::tempPath(), QDir(m_tmp.path()).canonicalPath());
    // Registered so QSignalSpy can hold these argument types and value<>() can extract them.
    Records::registerMetaTypes();
    qRegisterMetaType<TagLog>("TagLog");
    qRegisterMetaType<DebugType>("DebugType");
}

void tst_ShmAccessor::init()
{
    m_acc = new SharedMemoryAccessor;
    m_acc->setConsole(Console(&m_sink));
    m_debug = new QSignalSpy(&m_sink, &ConsoleSink::reported);
}

void tst_ShmAccessor::cleanup()
{
    delete m_debug;
    delete m_acc; // the last detach removes the segments
    m_acc = nullptr;
}

pEtiketDef_t tst_ShmAccessor::tag(int id, int type, qint64 toption)
{
    pEtiketDef_t t;
    t.tag_id = id;
    t.variabletype = type;
    t.toption = toption;
    return t;
}

QStringList tst_ShmAccessor::messages() const
{
    QStringList out;
    for (const QList<QVariant> &args : qAsConst(*m_debug))
        out << QString::number(args.at(1).value<DebugType>()) + QLatin1Char(' ')
                + args.at(0).toString();
    return out;
}

void tst_ShmAccessor::createReportsAndWritesNotice()
{
    // The trailing /sub/.. must be resolved: the notice holds the plain absolute project path.
    QVERIFY(m_acc->createSegments(m_project.path() + QLatin1String("/sub/..")));
    // One type 0 message with result 1 per segment, in the order tag data, command, historical.
    QCOMPARE(messages(),
        QStringList({QStringLiteral("0 QRV_TAGDATA_BUFFER sharedMemory->create: 1"),
            QStringLiteral("0 sharedCmdBuffer->create: 1"),
            QStringLiteral("0 sharedHistoricalBuffer->create: 1")}));
    QVERIFY(
        m_acc->isTagDataAttached() && m_acc->isCommandAttached() && m_acc->isHistoricalAttached());

    QFile notice(QDir(m_tmp.path()).filePath(QStringLiteral("opcshm")));
    QCOMPARE(ProjectNotice::filePath(), QFileInfo(notice).absoluteFilePath());
    QVERIFY(notice.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(notice.readAll()), QDir(m_project.path()).absolutePath());
}

void tst_ShmAccessor::createAttachesExistingSegment()
{
    // A driver that outlived the last stop still holds the tag segment.
    QSharedMemory held(QLatin1String(Shm::TagDataKey));
    QVERIFY2(held.create(Shm::TagDataSize), qPrintable(held.errorString()));
    // 24 * 7 + 8 = 176 lands on tag 7's counter. createSegments must reuse this segment, keep its
    // bytes and still report success.
    static_cast<uchar *>(held.data())[24 * 7 + 8] = 42; // counter of tag 7

    QVERIFY(m_acc->createSegments(m_project.path()));
    QCOMPARE(messages().first(), QStringLiteral("0 QRV_TAGDATA_BUFFER sharedMemory->create: 1"));
    pEtiketItem_t item;
    QVERIFY(m_acc->readTagRecord(7, &item));
    QCOMPARE(item.counter, 42);
    QCOMPARE(item.tagId, 7);
}

void tst_ShmAccessor::createRefusesSegmentOfWrongSize()
{
    QSharedMemory stale(QLatin1String(Shm::HistoricalKey));
    QVERIFY(stale.create(100));
    // A 100-byte historical segment under the right key makes creation fail with a type 2 message
    // for it, leaves it unattached, and the check must then skip it.
    QVERIFY(!m_acc->createSegments(m_project.path()));
    QCOMPARE(messages().at(2), QStringLiteral("2 sharedHistoricalBuffer->create: 0"));
    QVERIFY(!m_acc->isHistoricalAttached());
    m_acc->historical_shared_check(); // must not touch the small segment
}

void tst_ShmAccessor::privateTempDirSeparatesKeys()
{
    QVERIFY(m_acc->createSegments(m_project.path()));
    QSharedMemory sameDir(QLatin1String(Shm::CommandKey));
    QVERIFY(sameDir.attach());

    QTemporaryDir other;
    qputenv("TMPDIR", QFile::encodeName(other.path()));
    QSharedMemory otherDir(QLatin1String(Shm::CommandKey));
    const bool attached = otherDir.attach();
    // TMPDIR is restored before the verdict, so a failing check cannot leave later tests on the
    // other directory.
    qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
    QVERIFY(!attached);
    QCOMPARE(otherDir.error(), QSharedMemory::NotFound);
}

void tst_ShmAccessor::initAndReadTagRecords()
{
    QVERIFY(m_acc->createSegments(m_project.path()));
    QSharedMemory driver(QLatin1String(Shm::TagDataKey));
    QVERIFY(driver.attach());
    auto *records = static_cast<pEtiketItem_t *>(driver.data());
    records[5].typeFlags = Int16 | TagFlagValid | TagFlagCommFail;
    records[5].counter = 9;
    records[5].timestamp = 1234;
    records[5].value[0] = 0x3f;

    // Ids 64000 and -3 lie outside the table and must not break the call. Init writes the declared
    // type and drops status bits but keeps counter, timestamp and value.
    m_acc->initTagRecords({tag(5, Float32), tag(64000, Int16), tag(-3, Int16)});
    QVERIFY(m_acc->isLoadedTag(5));
    QCOMPARE(records[5].typeFlags, uint32_t(Float32)); // status bits cleared
    QCOMPARE(records[5].counter, 9);
    QCOMPARE(records[5].timestamp, 1234u);
    QCOMPARE(records[5].value[0], uchar(0x3f));

    pEtiketItem_t item;
    QVERIFY(m_acc->readTagRecord(5, &item));
    // The read is a byte copy of the record. Ids past 63999 or negative fail, while an unloaded
    // in-range id still reads, with its tagId filled in.
    QCOMPARE(std::memcmp(&item, &records[5], sizeof item), 0);
    QVERIFY(!m_acc->readTagRecord(64000, &item));
    QVERIFY(!m_acc->readTagRecord(-1, &item));
    QVERIFY(m_acc->readTagRecord(63999, &item));
    QCOMPARE(item.tagId, 63999); // the reader stamps the id

    // A reload keeps the status of a tag whose id and type stayed; a tag
    // whose type changed starts again without status.
    records[5].typeFlags = Float32 | TagFlagValid;
    records[6].tagId = 6;
    records[6].typeFlags = Int16 | TagFlagValid;
    // true selects a reload: tag 5 keeps its type and TagFlagValid; tag 6 goes from Int16 to Int32
    // and loses it.
    m_acc->initTagRecords({tag(5, Float32), tag(6, Int32)}, true);
    QCOMPARE(records[5].typeFlags, uint32_t(Float32) | TagFlagValid);
    QCOMPARE(records[6].typeFlags, uint32_t(Int32));
    QVERIFY(m_acc->isLoadedTag(6));
}

void tst_ShmAccessor::clientReadIsFloat64WithFormula()
{
    QVERIFY(m_acc->createSegments(m_project.path()));
    m_acc->initTagRecords({tag(3, Int16)});
    QSharedMemory driver(QLatin1String(Shm::TagDataKey));
    QVERIFY(driver.attach());
    auto *records = static_cast<pEtiketItem_t *>(driver.data());
    QVERIFY(ValueCodec::encode(-7, Int16, records[3].value));
    records[3].typeFlags |= TagFlagValid;

    pEtiketItem_t item;
    // The client read turns the Int16 value into Float64 but leaves typeFlags with the original
    // type and flags.
    QVERIFY(m_acc->readClientTagRecord(3, &item));
    QCOMPARE(ValueCodec::decode(item.value, Float64).toDouble(), -7.0);
    QCOMPARE(item.typeFlags, uint32_t(Int16) | TagFlagValid);
    // The formula works on the converted value: -7 * 2 + 1 = -13.
    QVERIFY(m_acc->readClientTagRecord(3, &item, [](double a) { return a * 2 + 1; }));
    QCOMPARE(ValueCodec::decode(item.value, Float64).toDouble(), -13.0);
    // A formula without a result gives the client NaN, not the raw bytes.
    QVERIFY(m_acc->readClientTagRecord(
        3, &item, [](double) { return std::numeric_limits<double>::quiet_NaN(); }));
    QVERIFY(std::isnan(ValueCodec::decodeToDouble(item.value, Float64)));
}

void tst_ShmAccessor::writeCommandFillsFirstFreeSlot()
{
    QVERIFY(m_acc->createSegments(m_project.path()));
    m_acc->initTagRecords({tag(12, Float64)});
    QSharedMemory driver(QLatin1String(Shm::CommandKey));
    QVERIFY(driver.attach());
    auto *cmds = static_cast<pCommandItem_t *>(driver.data());
    // With slot 0 marked, the write must take slot 1, stamp slot number 1 and log nothing for a
    // known tag.
    cmds[0].marker = Shm::RecordMarker; // still waiting for its driver

    unsigned char value[8];
    QVERIFY(ValueCodec::encode(2.5, Float64, value));
    m_debug->clear();
    QVERIFY(m_acc->writeCommand(12, Float64 | TagFlagValid, value, 8));
    QVERIFY(m_debug->isEmpty());
    QCOMPARE(cmds[1].marker, Shm::RecordMarker);
    QCOMPARE(cmds[1].slot, 1);
    QCOMPARE(cmds[1].tagId, 12);
    QCOMPARE(cmds[1].typeWord, uint32_t(Float64) | TagFlagValid);
    QCOMPARE(ValueCodec::decode(cmds[1].value, Float64).toDouble(), 2.5);

    // Unknown ids are reported but still placed; short values keep old bytes.
    std::memset(cmds[2].value, 0xee, 8);
    const quint16 shortValue = 0x0102;
    // Id 77 is in range but undefined: one type 2 message, yet it takes slot 2. Only two bytes are
    // copied, so on a little-endian host value[0] is 0x02 and value[2] keeps 0xee.
    QVERIFY(m_acc->writeCommand(77, UInt16, &shortValue, 2));
    QCOMPARE(messages(), QStringList(QStringLiteral("2 Etiket Id 77 not found")));
    QCOMPARE(cmds[2].tagId, 77);
    QCOMPARE(cmds[2].value[0], uchar(0x02));
    QCOMPARE(cmds[2].value[2], uchar(0xee));

    // No record, so no driver could apply it.
    m_debug->clear();
    // 64000 is outside the table: the call fails with the same message and slot 3 stays free.
    QVERIFY(!m_acc->writeCommand(64000, UInt16, &shortValue, 2));
    QCOMPARE(messages(), QStringList(QStringLiteral("2 Etiket Id 64000 not found")));
    QCOMPARE(cmds[3].marker, 0u);
}

void tst_ShmAccessor::fullCommandSegmentIsCleared()
{
    QVERIFY(m_acc->createSegments(m_project.path()));
    m_acc->initTagRecords({tag(1, Int32)});
    const qint32 v = 5;
    // Fill every slot. The next write finds none, fails with a message and zeroes the whole
    // segment, after which writes succeed again.
    for (int i = 0; i < Shm::NumberOfCommands; ++i)
        QVERIFY(m_acc->writeCommand(1, Int32, &v, 4));
    m_debug->clear();
    QVERIFY(!m_acc->writeCommand(1, Int32, &v, 4));
    QCOMPARE(
        messages(), QStringList(QStringLiteral("2 ") + QLatin1String(" i == NUMBER_OF_COMMAND ")));

    QSharedMemory driver(QLatin1String(Shm::CommandKey));
    QVERIFY(driver.attach());
    const QByteArray zero(Shm::CommandSize, '\0');
    QCOMPARE(QByteArray(static_cast<const char *>(driver.constData()), Shm::CommandSize), zero);
    QVERIFY(m_acc->writeCommand(1, Int32, &v, 4)); // room again
}

void tst_ShmAccessor::historicalCheck()
{
    QVERIFY(m_acc->createSegments(m_project.path()));
    m_acc->initTagRecords({tag(4, Float32), tag(6, Int16, 1)});
    QSignalSpy logs(m_acc, &SharedMemoryAccessor::logTagData);
    QSharedMemory driver(QLatin1String(Shm::HistoricalKey));
    QVERIFY(driver.attach());
    auto *recs = static_cast<pHistoricalItem_t *>(driver.data());
    // Plays the driver for one slot: marker, id, type word, time and encoded value.
    const auto put = [&](int slot, int tagId, int type, const QVariant &v, qint64 time) {
        recs[slot].marker = Shm::RecordMarker;
        recs[slot].tagId = tagId;
        recs[slot].typeWord = uint32_t(type);
        recs[slot].time = time;
        QVERIFY(ValueCodec::encode(v, type, recs[slot].value));
    };
    put(3, 4, Float32, 1.25, 1700000000123);
    put(10, 6, Int16, 9, 1700000000000); // toption bit 0: consumed, not logged
    put(20, 99, Int16, 1, 1700000000000); // not a loaded tag: left in place
    put(30, 4, Int32, -4, 1700000000999); // the record's own type decides

    // The timer started by createSegments runs the check.
    QTRY_COMPARE_WITH_TIMEOUT(logs.count(), 2, 10000);
    // Two logs arrive, from slots 3 and 30, both tag 4. Slot 30 holds Int32 -4 for a Float32 tag
    // and is decoded by its own type word.
    const TagLog first = logs.at(0).at(0).value<TagLog>();
    QCOMPARE(first.tagId, 4);
    QCOMPARE(first.value, 1.25);
    QCOMPARE(first.logtime, 1700000000123);
    QCOMPARE(logs.at(1).at(0).value<TagLog>().value, -4.0);
    // Handled slots lose their marker, including the unlogged slot 10; slot 20 keeps it.
    QCOMPARE(recs[3].marker, 0u);
    QCOMPARE(recs[10].marker, 0u);
    QCOMPARE(recs[30].marker, 0u);
    QCOMPARE(recs[20].marker, Shm::RecordMarker);
    // No further log appears within another 700 ms.
    QTest::qWait(700);
    QCOMPARE(logs.count(), 2);
}

void tst_ShmAccessor::detachLogsAndStops()
{
    QVERIFY(m_acc->createSegments(m_project.path()));
    m_debug->clear();
    // Detach reports only the command segment in this exact text. Afterwards reads fail, and a
    // write fails with a lock message.
    m_acc->detachSegments();
    QCOMPARE(messages(), QStringList(QStringLiteral("0 sharedCmdBuffer->detached:1 ")));
    QVERIFY(!m_acc->isTagDataAttached());
    pEtiketItem_t item;
    QVERIFY(!m_acc->readTagRecord(1, &item));
    m_debug->clear();
    const qint32 v = 1;
    QVERIFY(!m_acc->writeCommand(1, Int32, &v, 4));
    QVERIFY(messages().contains(QStringLiteral("2 2 sharedCmdBuffer->lock() == false")));

    // Gone for good: nobody holds it any more.
    QSharedMemory probe(QLatin1String(Shm::TagDataKey));
    QVERIFY(!probe.attach());
}

QTEST_GUILESS_MAIN(tst_ShmAccessor)
#include "tst_shmaccessor.moc"
