/*
 * Tests TgchFileProcessor, which reads and writes channel, tag and alarm definitions as XML and
 * imports tags from CSV. Records go out through writeToFile, either from a FileDataTree or from
 * the editor models in an OpenedFile, and come back through loadFileData. The results are checked
 * with the RecordCompare diff functions. loadFileData takes either a path or the document bytes,
 * and the result is held in a Tree. The loaded tree always starts with a "None" channel, so a
 * written channel i comes back at i + 1.
 */
#include "projectfiles/recordcompare.h"
#include "projectfiles/tagchannelitemmodel.h"
#include "projectfiles/tgchfileprocessor.h"

#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace RecordCompare;
using Tree = std::unique_ptr<FileDataTree>;

class tst_DefinitionFile : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // All files share one temporary directory for the whole run; reusing a name overwrites the
    // earlier file.
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Gives empty bytes when the file cannot be opened, so the contains() checks then fail.
    static QByteArray readAll(const QString &file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Wraps the given list elements in an XML declaration and a CTDefinitions root element.
    static QByteArray document(const QByteArray &lists)
    {
        return "<?xml version=\"1.0\"?>\n<CTDefinitions>" + lists + "</CTDefinitions>";
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void roundTripThroughTheFile()
    {
        FileDataTree tree;
        tree.channels << new pKanalDef_t(sampleChannel(1, QStringLiteral("North <1>")))
                      << new pKanalDef_t(); // defaults, station is one blank
        // Without a distinct id the two channels would compare equal.
        tree.channels.last()->kanal_id = 2;
        pEtiketDef_t tag = sampleTag(5, 1, QStringLiteral("North <1>"));
        // The newline and tab must survive writing and reading.
        tag.description = QStringLiteral("two\nlines, tab\there");
        tree.tags << new pEtiketDef_t(tag)
                  << new pEtiketDef_t(sampleTag(6, 2, QStringLiteral("Channel0")));
        tree.tags.last()->filtertype = NoFilter;
        // The NaN reference values compare equal through sameDouble.
        tree.tags.last()->refval1 = tree.tags.last()->refval2 = std::nan("");
        tree.alarms << new pAlarmItem_t(sampleAlarm(9, 5, QStringLiteral("Process")))
                    << new pAlarmItem_t();
        tree.alarms.last()->alarm_id = 10;
        // 1500000 must be written as plain digits, not in exponent form, as checked after reading
        // the text back.
        tree.alarms.last()->limitVal = 1500000;
        tree.alarms.last()->checkVal1 = 0.1;

        const QString file = path(QStringLiteral("roundtrip.xml"));
        QVERIFY(TgchFileProcessor::writeToFile(&tree, file));
        const Tree back(TgchFileProcessor::loadFileData(file));
        QVERIFY(back);
        // Three channels: the "None" entry at index 0 followed by the two written channels.
        QCOMPARE(back->channels.size(), 3);
        QCOMPARE(back->channels.at(0)->kanal_name, QStringLiteral("None"));
        for (int i = 0; i < 2; ++i)
            QCOMPARE(channelDiff(*back->channels.at(i + 1), *tree.channels.at(i)), QString());
        QCOMPARE(back->tags.size(), 2);
        for (int i = 0; i < 2; ++i)
            QCOMPARE(tagDiff(*back->tags.at(i), *tree.tags.at(i)), QString());
        QCOMPARE(back->alarms.size(), 2);
        for (int i = 0; i < 2; ++i)
            QCOMPARE(alarmDiff(*back->alarms.at(i), *tree.alarms.at(i)), QString());

        const QByteArray text = readAll(file);
        QVERIFY(text.startsWith("<?xml"));
        QVERIFY(text.contains("<limitVal>1500000</limitVal>"));
        QVERIFY(text.contains("<subscribers>{3,7}</subscribers>"));
    }

    void numbersKeepEveryDigit_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QByteArray>("text");
        // Each value must be written as the shortest text that reads back exactly, e.g. one third
        // needs 16 digits and 1e-300 keeps its exponent.
        QTest::newRow("seven digits") << 0.1234567 << QByteArray("0.1234567");
        QTest::newRow("one tenth") << 0.1 << QByteArray("0.1");
        QTest::newRow("a third") << 1.0 / 3 << QByteArray("0.3333333333333333");
        QTest::newRow("whole") << 1500000.0 << QByteArray("1500000");
        QTest::newRow("tiny") << 1e-300 << QByteArray("1e-300");
        QTest::newRow("negative") << -273.15 << QByteArray("-273.15");
    }
    // Only the alarm's limitVal text is checked, but both the alarm limit and the tag loggingfreq
    // must read back equal.
    void numbersKeepEveryDigit()
    {
        QFETCH(double, value);
        QFETCH(QByteArray, text);
        FileDataTree tree;
        auto *a = new pAlarmItem_t;
        a->limitVal = value;
        tree.alarms << a;
        auto *t = new pEtiketDef_t;
        t->loggingfreq = value;
        tree.tags << t;
        const QString file = path(QStringLiteral("limit.xml"));
        QVERIFY(TgchFileProcessor::writeToFile(&tree, file));
        QVERIFY(readAll(file).contains("<limitVal>" + text + "</limitVal>"));
        const Tree back(TgchFileProcessor::loadFileData(file));
        QCOMPARE(back->alarms.at(0)->limitVal, value);
        QCOMPARE(back->tags.at(0)->loggingfreq, value);
    }

    void absentValuesStayAbsent()
    {
        // No DeviceAddress at all; an empty VariableAddress; a macro with
        // Windows line ends.
        const Tree tree(TgchFileProcessor::loadFileData(document(
            "<TagList><Tag><Name>T</Name><Id>1</Id><VariableAddress/>"
            "<Macro><![CDATA[a = 1;]]>&#13;&#10;b = 2;</Macro></Tag></TagList>")));
        QCOMPARE(tree->tags.size(), 1);
        const pEtiketDef_t &t = *tree->tags.at(0);
        // A missing element gives a null string and an empty element an empty non-null one. The
        // writer keeps the difference by leaving the element out or writing it empty.
        QVERIFY(t.deviceaddress.isNull());
        QVERIFY(!t.variableaddress.isNull() && t.variableaddress.isEmpty());
        QVERIFY(t.keywords.isNull());
        // The CDATA part and the &#13;&#10; references join into one text with a \r\n line end.
        QCOMPARE(t.macro, QStringLiteral("a = 1;\r\nb = 2;"));

        const QString file = path(QStringLiteral("absent.xml"));
        QVERIFY(TgchFileProcessor::writeToFile(tree.get(), file));
        const QByteArray text = readAll(file);
        QVERIFY(!text.contains("<DeviceAddress"));
        QVERIFY(!text.contains("<Keywords"));
        // An empty value is written as a start and end tag pair, not as a self-closing tag.
        QVERIFY(text.contains("<VariableAddress></VariableAddress>"));

        const Tree back(TgchFileProcessor::loadFileData(file));
        const pEtiketDef_t &b = *back->tags.at(0);
        QVERIFY(b.deviceaddress.isNull());
        QVERIFY(!b.variableaddress.isNull() && b.variableaddress.isEmpty());
        QCOMPARE(b.macro, t.macro);
        QCOMPARE(tagDiff(b, t), QString());
    }

    void missingAndMalformedFields()
    {
        const Tree tree(TgchFileProcessor::loadFileData(document(
            "<ChannelList>"
            "<Channel><Name>None</Name><Id>4</Id></Channel>"
            "<Channel><Name><![CDATA[Bare]]></Name><ServerPORT>x1</ServerPORT></Channel>"
            "</ChannelList>"
            "<TagList><Tag><Name>T</Name><LoggingFreq>fast</LoggingFreq></Tag>"
            "<Tag><Id>3</Id><Kanal_Id>2</Kanal_Id><LogFilterOptions>{not json</LogFilterOptions>"
            "<Enabled>1</Enabled></Tag></TagList>"
            "<AlarmList><Alarm><subscribers>{ 3, x ,7}</subscribers></Alarm></AlarmList>")));

        // The file's own "None" channel is not added to the placeholder.
        QCOMPARE(tree->channels.size(), 2);
        // The placeholder has id -1, and the file's own "None" channel is dropped.
        QCOMPARE(tree->channels.at(0)->kanal_name, QStringLiteral("None"));
        QCOMPARE(tree->channels.at(0)->kanal_id, -1);
        const pKanalDef_t &bare = *tree->channels.at(1);
        QCOMPARE(bare.kanal_name, QStringLiteral("Bare"));
        // A missing id or group becomes -1, missing flags become false, and other numbers become
        // 0. The text "x1" for the port also gives 0.
        QCOMPARE(bare.kanal_id, -1);
        QCOMPARE(bare.groupid, -1);
        QCOMPARE(bare.enabled, false);
        QCOMPARE(bare.serverport, 0);
        QCOMPARE(bare.baudrate, 0);
        QCOMPARE(bare.serverip, QString());

        const pEtiketDef_t &t = *tree->tags.at(0);
        // A tag with no Id gets 0 but a missing channel id gets -1. "fast" as the logging
        // frequency reads as 0.0.
        QCOMPARE(t.tag_id, 0);
        QCOMPARE(t.kanal_id, -1);
        QCOMPARE(t.enabled, false);
        QCOMPARE(t.polfreq, 0);
        QCOMPARE(t.variabletype, 0);
        QCOMPARE(t.deviceaddress, QString());
        QCOMPARE(t.loggingfreq, 0.0);
        QCOMPARE(t.filtertype, 0);
        QVERIFY(std::isnan(t.refval1) && std::isnan(t.refval2));
        const pEtiketDef_t &t2 = *tree->tags.at(1);
        QCOMPARE(t2.tag_id, 3);
        QCOMPARE(t2.kanal_id, 2);
        QCOMPARE(t2.enabled, true);
        // A LogFilterOptions value that is not valid JSON leaves the filter at 0 and the reference
        // values at NaN.
        QCOMPARE(t2.filtertype, 0);
        QVERIFY(std::isnan(t2.refval1));

        // Spaces are ignored and the non-number entry is dropped.
        QCOMPARE(tree->alarms.at(0)->subscribers, (QList<int> {3, 7}));
    }

    void documentThatDoesNotParse()
    {
        // Cutting at 40 bytes stops inside a start tag: the declaration with its newline is 22
        // bytes and "<CTDefinitions>" is 15, leaving "<Ch".
        const QByteArray broken = document("<ChannelList><Channel>").left(40);
        const Tree tree(TgchFileProcessor::loadFileData(broken));
        // Even a broken document yields a tree holding just the placeholder. parseError gives a
        // message for it and an empty string for a well-formed empty root.
        QCOMPARE(tree->channels.size(), 1);
        QCOMPARE(tree->channels.at(0)->kanal_name, QStringLiteral("None"));
        QVERIFY(tree->tags.isEmpty() && tree->alarms.isEmpty());
        QVERIFY(!TgchFileProcessor::parseError(broken).isEmpty());
        QVERIFY(TgchFileProcessor::parseError(document("")).isEmpty());
    }

    void filesThatCannotBeOpened()
    {
        // A path that cannot be opened gives a null tree, unlike bytes that fail to parse.
        QVERIFY(!TgchFileProcessor::loadFileData(path(QStringLiteral("missing.xml"))));
        QVERIFY(!TgchFileProcessor::loadTagsFromCSV(path(QStringLiteral("missing.csv")), false));
        FileDataTree tree;
        // Writing into a directory that does not exist returns false.
        QVERIFY(!TgchFileProcessor::writeToFile(&tree, path(QStringLiteral("no/such/dir.xml"))));
    }

    void textThatXmlCannotCarryKeepsTheOldFile()
    {
        const QString file = path(QStringLiteral("keep.xml"));
        FileDataTree good;
        good.tags << new pEtiketDef_t(sampleTag(1, 1, QStringLiteral("C")));
        QVERIFY(TgchFileProcessor::writeToFile(&good, file));
        const QByteArray before = readAll(file);

        FileDataTree bad;
        bad.tags << new pEtiketDef_t(sampleTag(1, 1, QStringLiteral("C")));
        // BEL (0x07) is not allowed in XML 1.0 text. The failed write must return false and leave
        // the earlier file unchanged byte for byte.
        bad.tags.last()->description = QStringLiteral("bell\x07");
        QVERIFY(!TgchFileProcessor::writeToFile(&bad, file));
        QCOMPARE(readAll(file), before);
    }

    void writingFromTheEditorModels()
    {
        TagChannelItemModel model;
        model.addChannel(sampleChannel(1, QStringLiteral("Ch1")));
        // The tag is built with an empty channel name; after reading back, KanalName is filled
        // with "Ch1" from the channel whose id is 1.
        pEtiketDef_t tag = sampleTag(7, 1, QString());
        model.addTag(tag);
        pAlarmItem_t alarm = sampleAlarm(1, 7, QStringLiteral("General"));
        model.addAlarm(alarm);

        // Writing from the models uses a different layout: a DOCTYPE line with no XML declaration,
        // no AlarmList even though the model holds an alarm, names and addresses in CDATA, and
        // Macro before Kanal_Id and Location before Formula.
        OpenedFile opened;
        opened.path = path(QStringLiteral("models.xml"));
        opened.channelModel = model.getChModel();
        opened.tagModel = model.getTagModel();
        QVERIFY(TgchFileProcessor::writeToFile(&opened));

        const QByteArray text = readAll(opened.path);
        QVERIFY(text.startsWith("<!DOCTYPE ChannelAndTagDefinitions>"));
        QVERIFY(!text.contains("<?xml"));
        QVERIFY(!text.contains("AlarmList"));
        QVERIFY(text.contains("<Name><![CDATA[Ch1]]></Name>"));
        QVERIFY(text.contains("<FilterIP><![CDATA[10.0.0.0]]></FilterIP>"));
        QVERIFY(text.indexOf("<Macro>") < text.indexOf("<Kanal_Id>"));
        QVERIFY(text.indexOf("<Location>") < text.indexOf("<Formula>"));

        const Tree back(TgchFileProcessor::loadFileData(opened.path));
        // Two channels: the placeholder and Ch1.
        QCOMPARE(back->channels.size(), 2);
        QCOMPARE(
            channelDiff(*back->channels.at(1), sampleChannel(1, QStringLiteral("Ch1"))), QString());
        QCOMPARE(back->tags.size(), 1);
        QCOMPARE(tagDiff(*back->tags.at(0), tag), QString());
        QCOMPARE(back->tags.at(0)->KanalName, QStringLiteral("Ch1"));
    }

    void csvImport_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("alternative");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("size");
        // The fourth field picks the type and size. The alternative flag picks a different byte or
        // word order, e.g. FLOAT gives Float32WordSwap, and LONG gives UInt32WordSwap only with it
        // set.
        QTest::newRow("logic") << QByteArray("1;100;Valve;LOGIC") << false << int(Bool) << 1;
        QTest::newRow("word") << QByteArray("1;100;Level;WORD") << false << int(UInt16) << 2;
        QTest::newRow("word alt") << QByteArray("1;100;Level;WORD") << true << int(UInt16LE) << 2;
        QTest::newRow("dword is 32 bits")
            << QByteArray("1;100;Count;DWORD") << false << int(UInt32) << 4;
        QTest::newRow("blanks removed")
            << QByteArray("1;100;Temp; FL OAT\r") << false << int(Float32) << 4;
        QTest::newRow("float alt")
            << QByteArray("1;100;Temp;FLOAT") << true << int(Float32WordSwap) << 4;
        QTest::newRow("long alt") << QByteArray("1;100;Total;LONG") << true << int(UInt32WordSwap)
                                  << 4;
        // Matching is case-sensitive: "float" is not recognised and falls back to Int32 with size
        // 4.
        QTest::newRow("case-sensitive: defaults")
            << QByteArray("1;100;Other;float") << false << int(Int32) << 4;
    }
    void csvImport()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, alternative);
        QFETCH(int, type);
        QFETCH(int, size);
        const QString file = path(QStringLiteral("list.csv"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The header, the three-field line and the five-field line are all skipped, so exactly one
        // tag comes from the four-field line.
        f.write("header without fields\n1;2;3\n" + line + "\n1;2;3;4;5\n");
        f.close();

        const Tree tree(TgchFileProcessor::loadTagsFromCSV(file, alternative));
        QVERIFY(tree);
        QVERIFY(tree->channels.isEmpty() && tree->alarms.isEmpty());
        QCOMPARE(tree->tags.size(), 1);
        const pEtiketDef_t &t = *tree->tags.at(0);
        QCOMPARE(t.variabletype, type);
        QCOMPARE(t.variablesize, size);
        // The address comes from the second field, while poll frequency 3 and channel id -1 are
        // the same whatever the line holds.
        QCOMPARE(t.variableaddress, QStringLiteral("100"));
        QCOMPARE(t.polfreq, 3);
        QCOMPARE(t.kanal_id, -1);
        // The tag name is the third field unchanged.
        QVERIFY(!t.tagname.isEmpty() && t.tagname == line.split(';').at(2));
    }
};

QTEST_MAIN(tst_DefinitionFile)
#include "tst_definitionfile.moc"
