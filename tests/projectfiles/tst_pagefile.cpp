// The screen page file and the page tree: every item type read, written and
// read again; what the reader does not know kept; layers, paths, broken files.

#include "projectfiles/projectdatatree.h"
#include "projectfiles/scafileprocessor.h"

#include <QDomDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Page = std::unique_ptr<ScaFileData>;

namespace {

// Sets every field of a record to a value unlike its default: texts with
// characters XML must escape, doubles that need all 17 digits.
struct Filler {
    // The counter moves on with every field set, so each field gets a value no other field has.
    // Because fullPage shares one Filler across all its records, two records of the same type also
    // differ in every field.
    int n = 1;
    // The text holds the counter plus characters that XML must escape, non-ASCII letters, a tab, a
    // CRLF pair and a trailing space. A writer or reader that trims, escapes wrongly or normalises
    // line ends would change it.
    void set(QString &f) { f = QStringLiteral("text %1 <&>\"' \u00e9\u20ac\ttab\nline\r\nend ").arg(n++); }
    void set(int &f) { f = 1000 + n++; }
    // 2 to the power 40 plus the counter does not fit in 32 bits, so any step that passes the
    // value through an int shows up as a difference.
    void set(qint64 &f) { f = (Q_INT64_C(1) << 40) + n++; }
    // For example, n = 3 gives 3.1000000000001. Writing it with fewer than 17 significant digits
    // reads back as a different double.
    void set(double &f) { f = n++ + 0.1 + 1e-13; }
    // Flipping the flag means every bool differs from its default, so a writer that leaves out
    // default values or drops the flag is caught.
    void set(bool &f) { f = !f; }
    // The list mixes two counter values with a negative number, so both the sign and the element
    // order must survive.
    void set(QList<int> &f) { f = {n++, -5, n++}; }
    void set(QList<ChartSeries_t> &f)
    {
        // The second colour holds a comma, a semicolon and quotes, so a list format that splits on
        // these characters would break the series apart.
        f = {{n++, 2, QStringLiteral("#123456")}, {n++, 3, QStringLiteral("a,b;c \"d\"")}};
    }
    void set(TableData_t &f)
    {
        set(f.width);
        set(f.height);
        set(f.styleSheet);
        // A braced list is evaluated left to right, so the two widths are n and n+1, in that
        // order.
        f.columnWidths = {n++, n++};
        TableCell_t a;
        set(a.text);
        set(a.font);
        set(a.textColor);
        set(a.alignment);
        set(a.rowSpan);
        set(a.columnSpan);
        // The filled cell sits in column 0 of the first row and column 1 of the second, next to
        // default cells, so a swapped row or column order changes the dump.
        f.rows = {{a, TableCell_t()}, {TableCell_t(), a}};
    }
    // elem and attr make up the visitor interface that a record's visit calls once per field. The
    // field name is ignored here and only the value is overwritten.
    template<class T> void elem(const char *, T &f) { set(f); }
    template<class T> void attr(const char *, const char *, T &f) { set(f); }
};

// Every field of a record as "name=value" lines, to compare two records and
// name the field that differs.
struct Dump {
    // One entry per visited field, in visit order, so two dumps of the same record type line up
    // index by index.
    QStringList lines;
    QString text(const QString &f) { return f; }
    QString text(int f) { return QString::number(f); }
    QString text(qint64 f) { return QString::number(f); }
    // 17 significant digits print every double so that it can be told apart, so two values
    // differing only in their last bit produce different lines.
    QString text(double f) { return QString::asprintf("%.17g", f); }
    QString text(bool f) { return f ? QStringLiteral("true") : QStringLiteral("false"); }
    QString text(const QList<int> &f)
    {
        QStringList parts;
        for (int v : f)
            parts << QString::number(v);
        return parts.join(',');
    }
    QString text(const QList<ChartSeries_t> &f)
    {
        QStringList parts;
        for (const ChartSeries_t &s : f)
            parts << QStringLiteral("%1/%2/%3").arg(s.tagId).arg(s.lineStyle).arg(s.lineColor);
        return parts.join('|');
    }
    QString text(const TableData_t &f)
    {
        QStringList parts {QString::number(f.width), QString::number(f.height), f.styleSheet,
            text(f.columnWidths)};
        for (const QList<TableCell_t> &row : f.rows) {
            for (const TableCell_t &c : row)
                parts << QStringLiteral("%1/%2/%3/%4/%5/%6")
                             .arg(c.text, c.font, c.textColor)
                             .arg(c.alignment)
                             .arg(c.rowSpan)
                             .arg(c.columnSpan);
            // The "--" marker ends each row, so moving a cell from one row into another changes
            // the text even when the flat list of cells stays the same.
            parts << QStringLiteral("--");
        }
        return parts.join('|');
    }
    template<class T> void elem(const char *name, T &f)
    {
        lines << QLatin1String(name) + QLatin1Char('=') + text(f);
    }
    template<class T> void attr(const char *element, const char *name, T &f)
    {
        // A null element name means the attribute sits on the item element itself, and it is
        // printed as "Item".
        lines << QLatin1String(element ? element : "Item") + QLatin1Char('.') + QLatin1String(name)
                + QLatin1Char('=') + text(f);
    }
};

// visit is non-const because Filler writes through it. The const_cast is only used with Dump,
// which only reads the fields.
template<class Record> QStringList dump(const Record &r)
{
    Dump d;
    const_cast<Record &>(r).visit(d);
    return d.lines;
}

// The first differing field of two lists of records, or an empty text.
template<class Record> QString listDiff(const QVector<Record> &a, const QVector<Record> &b)
{
    // A difference in count is reported before any field, because index-by-index comparison is
    // meaningless otherwise.
    if (a.size() != b.size())
        return QStringLiteral("%1 records vs %2").arg(a.size()).arg(b.size());
    for (int i = 0; i < a.size(); ++i) {
        const QStringList x = dump(a.at(i));
        const QStringList y = dump(b.at(i));
        for (int f = 0; f < x.size(); ++f) {
            // value() returns an empty string past the end of y, so a shorter dump of the same
            // type still reports its first missing line instead of reading out of range.
            if (x.at(f) != y.value(f))
                return QStringLiteral("%1 #%2: %3 vs %4")
                    .arg(QLatin1String(Record::typeName))
                    .arg(i)
                    .arg(x.at(f), y.value(f));
        }
    }
    return QString();
}

// Each call takes further counter values from the shared filler, so two calls give two records
// with different values in every field.
template<class Record> Record filled(Filler &filler)
{
    Record r;
    r.visit(filler);
    return r;
}

QByteArray xmlOf(const ScaFileData &page)
{
    QByteArray xml;
    // A failed write yields empty bytes, so any comparison against real output fails instead of
    // passing on stale data.
    return ScaFileProcessor::toXml(&page, &xml) ? xml : QByteArray();
}

QByteArray readAll(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    // Truncate makes a shorter write replace the whole old content. The byte count check treats a
    // partial write as failure.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray pageWithItems(const QByteArray &items, const QByteArray &properties = QByteArray())
{
    // This builds the smallest page the tests feed to the reader. For example,
    // pageWithItems("<Item/>") gives an XML declaration, then ScadaFile with one item and an empty
    // PageProperties.
    return "<?xml version=\"1.0\"?>\n<ScadaFile><ItemList>" + items
        + "</ItemList><PageProperties>" + properties + "</PageProperties></ScadaFile>";
}

} // namespace

// The temporary directory lives for the whole test object, so files written by one test stay until
// the object is destroyed.
class tst_PageFile : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // A page with two records of every type, all fields set.
    static ScaFileData fullPage()
    {
        // One Filler serves all eighteen records, so no two records on the page share a value.
        Filler f;
        ScaFileData d;
        d.blocks << filled<ScadaObjectLoadData_t>(f) << filled<ScadaObjectLoadData_t>(f);
        d.texts << filled<TextItemLoadData_t>(f) << filled<TextItemLoadData_t>(f);
        d.schedules << filled<ScheduleItemLoadData_t>(f) << filled<ScheduleItemLoadData_t>(f);
        d.charts << filled<RealTimeChartItemLoadData_t>(f) << filled<RealTimeChartItemLoadData_t>(f);
        d.dbqTexts << filled<DbQueryTextItemLoadData_t>(f) << filled<DbQueryTextItemLoadData_t>(f);
        d.tables << filled<TableItemLoadData_t>(f) << filled<TableItemLoadData_t>(f);
        d.gauges << filled<GaugeItemLoadData_t>(f) << filled<GaugeItemLoadData_t>(f);
        d.images << filled<ImageItemLoadData_t>(f) << filled<ImageItemLoadData_t>(f);
        d.webFrames << filled<WebFrameItemLoadData_t>(f) << filled<WebFrameItemLoadData_t>(f);
        d.pageName = QStringLiteral("Boiler <house> & \"yard\"");
        d.fileName = QStringLiteral("boiler.sca");
        d.relativePath = QStringLiteral("area/north");
        d.pageId = 42;
        d.pageType = 3;
        d.geoView = true;
        d.geoData = QStringLiteral("{\"zoom\":3}");
        d.markerCategories = QStringLiteral("1,2");
        d.geoCenterPos = QStringLiteral("39.9,32.8,12");
        d.customPageSize = true;
        d.addScrollingText = true;
        d.scaleToWindow = 2;
        d.pageWidth = 1280;
        d.pageHeight = 1024;
        d.pageBgImage = QStringLiteral("bg.png");
        d.pageIcon = QStringLiteral("icon.png");
        // The smallest and largest 64-bit values check that access rights are neither narrowed nor
        // parsed as unsigned.
        d.accessRights = Q_INT64_C(-9223372036854775807) - 1;
        d.accessRights2 = Q_INT64_C(0x7fffffffffffffff);
        // The first text holds a comma and a semicolon. The second entry uses tag 0 and the text
        // "Text".
        d.scrollTags = {{7, QStringLiteral("Boiler, pressure; now")}, {0, QStringLiteral("Text")}};
        d.templateTags.insert(QStringLiteral("row1"), {3, 4, 5});
        // A key with markup characters and an empty list checks that empty template entries are
        // written and read back rather than dropped.
        d.templateTags.insert(QStringLiteral("row <2>"), {});
        // Every layer an item uses is listed, so nothing is added on reading.
        QSet<int> used;
        for (const auto &b : d.blocks)
            used << b.envelope.layerId;
        for (const auto &t : d.texts)
            used << t.layerId;
        for (const auto &s : d.schedules)
            used << s.envelope.layerId;
        for (const auto &c : d.charts)
            used << c.envelope.layerId;
        for (const auto &q : d.dbqTexts)
            used << q.envelope.layerId;
        for (const auto &t : d.tables)
            used << t.envelope.layerId;
        for (const auto &g : d.gauges)
            used << g.envelope.layerId;
        for (const auto &i : d.images)
            used << i.envelope.layerId;
        for (const auto &w : d.webFrames)
            used << w.envelope.layerId;
        // QSet has no defined order, so the ids are sorted to give the layer list the same order
        // on every run.
        QList<int> ids = used.values();
        std::sort(ids.begin(), ids.end());
        for (int id : ids)
            d.layers.append({id, QStringLiteral("Layer %1").arg(id), id % 2 == 0, id, -id});
        // pageDiff compares pageFunctions, and pages read in the later tests carry a computed
        // list. So it is computed here from the records before the page is saved or compared.
        d.updatePageFunctions();
        return d;
    }

    // Returns a message naming the first differing record field or page property, or an empty text
    // when the two pages match.
    static QString pageDiff(const ScaFileData &a, const ScaFileData &b)
    {
        // The record lists are checked in a fixed order, and the first non-empty difference is
        // returned, so a message names the earliest differing type.
        for (const QString &diff : {listDiff(a.blocks, b.blocks), listDiff(a.texts, b.texts),
                 listDiff(a.schedules, b.schedules), listDiff(a.charts, b.charts),
                 listDiff(a.dbqTexts, b.dbqTexts), listDiff(a.tables, b.tables),
                 listDiff(a.gauges, b.gauges), listDiff(a.images, b.images),
                 listDiff(a.webFrames, b.webFrames)}) {
            if (!diff.isEmpty())
                return diff;
        }
        // Each page property becomes one text in a fixed order, and layers are compared through
        // their text form from layerOrderText.
        auto props = [](const ScaFileData &d) {
            QStringList p {d.pageName, d.fileName, d.relativePath, QString::number(d.pageId),
                QString::number(d.pageType), QString::number(d.geoView), d.geoData,
                d.markerCategories, d.geoCenterPos, QString::number(d.customPageSize),
                QString::number(d.addScrollingText), QString::number(d.scaleToWindow),
                QString::number(d.pageWidth), QString::number(d.pageHeight), d.pageBgImage,
                d.pageIcon, QString::number(d.accessRights), QString::number(d.accessRights2),
                ScaFileProcessor::layerOrderText(d.layers), d.pageFunctions.join('|')};
            for (const ScrollTag_t &s : d.scrollTags)
                p << QString::number(s.tagId) + QLatin1Char('/') + s.text;
            // Hash keys come in no defined order, so they are sorted before comparing.
            QStringList keys = d.templateTags.keys();
            keys.sort();
            for (const QString &k : keys)
                p << k + QLatin1Char('=') + Dump().text(d.templateTags.value(k));
            return p;
        };
        const QStringList x = props(a);
        const QStringList y = props(b);
        // Running to the longer list and using value() reports extra entries on either side as
        // differing from an empty text.
        for (int i = 0; i < qMax(x.size(), y.size()); ++i) {
            if (x.value(i) != y.value(i))
                return QStringLiteral("page property %1: %2 vs %3").arg(i).arg(x.value(i), y.value(i));
        }
        return QString();
    }

private slots:
    // Every test that writes files needs the directory, so failing here stops them early.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Saves a page holding every record type, loads it, and checks that nothing changed and that a
    // second write yields identical bytes.
    void everyItemTypeRoundTrip()
    {
        const ScaFileData page = fullPage();
        const QString file = m_dir.filePath(QStringLiteral("full.sca"));
        QString error;
        QVERIFY2(ScaFileProcessor::saveFileData(&page, file, &error), qPrintable(error));
        const QByteArray first = readAll(file);
        // Only the start is checked here; the byte-for-byte check comes after the reload.
        QVERIFY(first.startsWith("<?xml"));

        const Page back(ScaFileProcessor::loadFile(file, &error));
        QVERIFY2(back, qPrintable(error));
        QCOMPARE(pageDiff(*back, page), QString());
        // Nine record types with two records each make 18 items.
        QCOMPARE(back->itemCounts().total(), 18);
        QCOMPARE(back->unknownItems.size(), 0);
        // Extras stay empty when every element in the file belongs to a known field.
        QVERIFY(back->blocks.at(0).extras.isEmpty());

        // Written again: the same bytes.
        QCOMPARE(xmlOf(*back), first);
    }

    // Checks the per-item readers on elements of a written page, outside any full-file load.
    void readersOfOneElement()
    {
        Filler f;
        const ScadaObjectLoadData_t block = filled<ScadaObjectLoadData_t>(f);
        const GaugeItemLoadData_t gauge = filled<GaugeItemLoadData_t>(f);
        ScaFileData page;
        page.blocks << block;
        page.gauges << gauge;
        QDomDocument doc;
        QVERIFY(doc.setContent(xmlOf(page)));
        // The test takes the first Item to be the block and the next one to be the gauge, so it
        // relies on blocks being written before gauges.
        QDomElement item = doc.documentElement().firstChildElement("ItemList").firstChildElement("Item");
        const std::unique_ptr<ScadaObjectLoadData_t> b(ScaFileProcessor::scadaObjectFromXML(&item));
        QVERIFY(b);
        QCOMPARE(dump(*b), dump(block));
        item = item.nextSiblingElement("Item");
        const std::unique_ptr<GaugeItemLoadData_t> g(ScaFileProcessor::gaugeItemFromXML(&item));
        QVERIFY(g);
        QCOMPARE(dump(*g), dump(gauge));
        QDomElement none;
        // A null element gives no record instead of a default one.
        QVERIFY(!ScaFileProcessor::imageItemFromXML(&none));
    }

    void missingFieldsReadAsDefaults()
    {
        const Page page(ScaFileProcessor::loadFileData(
            pageWithItems("<Item><Properties Uid=\"5\"/></Item>"
                          "<Item><ItemType>TextItem</ItemType></Item>"
                          "<Item><ItemType>WebFrameItem</ItemType><Geometry X=\"x\"/></Item>"),
            QStringLiteral("p.sca")));
        // Every field left out of the items must come back as its default, without failing the
        // load.
        QVERIFY(page);
        // An item without "ItemType" is a block.
        QCOMPARE(page->blocks.size(), 1);
        // The one attribute that was given, Uid, is still read even though nothing else is
        // present.
        QCOMPARE(page->blocks.at(0).uid, 5);
        QCOMPARE(dump(page->texts.value(0)), dump(TextItemLoadData_t()));
        WebFrameItemLoadData_t web;
        // X="x" is not a number, and the web frame still equals a default record instead of
        // failing the load.
        QCOMPARE(dump(page->webFrames.value(0)), dump(web));
        // A block with no label style gets this default style text.
        QCOMPARE(page->blocks.at(0).labelStyleSheet, QStringLiteral("font: 22px \"Arial\";"));
        // With no fileName in the XML, the name passed to loadFileData is used.
        QCOMPARE(page->fileName, QStringLiteral("p.sca"));
        // A missing geo centre gets its own default text instead of an empty one.
        QCOMPARE(page->geoCenterPos, QStringLiteral("51.5,0,10"));
    }

    // Elements, attributes and whole items the reader has no field for must be written back on
    // save, at the level where they were found.
    void unknownContentSurvivesASave()
    {
        const QByteArray original
            = "<?xml version=\"1.0\"?>\n"
              "<ScadaFile version=\"7\">"
              "<Remote><Server host=\"10.0.0.1\" port=\"3344\"/></Remote>"
              "<ItemList>"
              "<Item><ItemType>SvgItem</ItemType><Geometry X=\"1\" Y=\"2\"/>"
              "<Svg><![CDATA[<svg>x</svg>]]></Svg><Frames><Frame n=\"1\">a &amp; b</Frame></Frames>"
              "</Item>"
              "<Item><ItemType>GaugeItem</ItemType>"
              "<Geometry X=\"5\" Y=\"6\" W=\"7\" H=\"8\" Skew=\"0.5\"/>"
              "<Properties Name=\"g\" Owner=\"ops\"/>"
              "<TagId>9</TagId><Needle color=\"red\"><Tip>round</Tip></Needle>"
              "<Comment>mixed <b>bold</b> text</Comment></Item>"
              "<Item><ItemType>RTChartItem</ItemType><TagIDs><TagData Tag=\"4\" Width=\"2\"/>"
              "</TagIDs></Item>"
              "<Item><ItemType>TableItem</ItemType><TableData><TableWidth>100</TableWidth>"
              "<Row><CellText cellText=\"a\" cellBorder=\"1\"/></Row><Caption>c</Caption>"
              "</TableData></Item>"
              "<Group name=\"not an item\"/>"
              "</ItemList>"
              "<PageProperties><pageName>P</pageName><pageTheme>dark</pageTheme>"
              "<pageGeometry W=\"10\" H=\"20\" DPI=\"96\"/></PageProperties>"
              "<ScrollTags><Tag TagID=\"3\" ScrollText=\"t\" Speed=\"2\"/><Marquee on=\"1\"/>"
              "</ScrollTags>"
              "<Scripts><Script on=\"open\">init()</Script></Scripts>"
              "</ScadaFile>";
        // This file mixes known items, an unknown item type and foreign elements at every level.
        const Page page(ScaFileProcessor::loadFileData(original, QStringLiteral("u.sca")));
        QVERIFY(page);
        QCOMPARE(page->gauges.size(), 1);
        QCOMPARE(page->gauges.at(0).tagId, 9);
        // Only the SvgItem counts as an unknown item. The Group element is not an Item, so it is
        // kept as foreign content rather than in this list.
        QCOMPARE(page->unknownItems.size(), 1);

        // The checks below read the saved XML back with QDomDocument, which is independent of the
        // reader under test.
        const QByteArray saved = xmlOf(*page);
        QDomDocument doc;
        QVERIFY(doc.setContent(saved));
        const QDomElement root = doc.documentElement();
        QCOMPARE(root.attribute("version"), QStringLiteral("7"));
        QCOMPARE(root.firstChildElement("Remote").firstChildElement("Server").attribute("port"),
            QStringLiteral("3344"));
        QCOMPARE(root.firstChildElement("Scripts").firstChildElement("Script").text(),
            QStringLiteral("init()"));
        const QDomElement list = root.firstChildElement("ItemList");
        QCOMPARE(list.firstChildElement("Group").attribute("name"), QStringLiteral("not an item"));

        // Items are keyed by their type text, and each type appears once in this file.
        QHash<QString, QDomElement> items;
        for (QDomElement e = list.firstChildElement("Item"); !e.isNull();
             e = e.nextSiblingElement("Item"))
            items.insert(e.firstChildElement("ItemType").text(), e);
        const QDomElement gauge = items.value("GaugeItem");
        const QDomElement svg = items.value("SvgItem");
        QVERIFY(!gauge.isNull() && !svg.isNull());
        const QDomElement series
            = items.value("RTChartItem").firstChildElement("TagIDs").firstChildElement("TagData");
        // The extra Width attribute on a chart series is kept next to the Tag the reader does use.
        QCOMPARE(series.attribute("Width"), QStringLiteral("2"));
        QCOMPARE(series.attribute("Tag"), QStringLiteral("4"));
        const QDomElement table = items.value("TableItem").firstChildElement("TableData");
        QCOMPARE(table.firstChildElement("Caption").text(), QStringLiteral("c"));
        // Unknown parts inside table data survive: the Caption element and the cellBorder
        // attribute of a cell.
        QCOMPARE(table.firstChildElement("Row").firstChildElement("CellText").attribute("cellBorder"),
            QStringLiteral("1"));
        const QDomElement scroll = root.firstChildElement("ScrollTags");
        QCOMPARE(scroll.firstChildElement("Tag").attribute("Speed"), QStringLiteral("2"));
        QCOMPARE(scroll.firstChildElement("Marquee").attribute("on"), QStringLiteral("1"));
        // The CDATA section comes back as the same text.
        QCOMPARE(svg.firstChildElement("Svg").text(), QStringLiteral("<svg>x</svg>"));
        QCOMPARE(svg.firstChildElement("Frames").firstChildElement("Frame").text(),
            QStringLiteral("a & b"));
        QCOMPARE(svg.firstChildElement("Geometry").attribute("Y"), QStringLiteral("2"));
        QCOMPARE(gauge.firstChildElement("Geometry").attribute("Skew"), QStringLiteral("0.5"));
        QCOMPARE(gauge.firstChildElement("Properties").attribute("Owner"), QStringLiteral("ops"));
        QCOMPARE(gauge.firstChildElement("Needle").attribute("color"), QStringLiteral("red"));
        QCOMPARE(gauge.firstChildElement("Needle").firstChildElement("Tip").text(),
            QStringLiteral("round"));
        // text() joins nested text, so "mixed bold text" shows that the b element and the text
        // around it were kept in order.
        QCOMPARE(gauge.firstChildElement("Comment").text(), QStringLiteral("mixed bold text"));
        const QDomElement props = root.firstChildElement("PageProperties");
        QCOMPARE(props.firstChildElement("pageTheme").text(), QStringLiteral("dark"));
        QCOMPARE(props.firstChildElement("pageGeometry").attribute("DPI"), QStringLiteral("96"));

        // And it stays so through any number of saves.
        const Page again(ScaFileProcessor::loadFileData(saved, QStringLiteral("u.sca")));
        // Loading the saved bytes must work the same as loading the original.
        QVERIFY(again);
        // A second save gives the same bytes as the first, so kept content does not grow or shift
        // from one save to the next.
        QCOMPARE(xmlOf(*again), saved);
    }

    // Layer names that contain the separators of the layer text form, text that looks like escape
    // codes, markup or nothing at all.
    void layerNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QStringLiteral("Process");
        QTest::newRow("comma") << QStringLiteral("Pumps, valves");
        QTest::newRow("semicolon") << QStringLiteral("A;B");
        QTest::newRow("percent and codes") << QStringLiteral("100% %2C %3B");
        QTest::newRow("empty") << QString(QLatin1String(""));
        QTest::newRow("markup") << QStringLiteral("<layer> & \"q\"");
    }
    void layerNames()
    {
        QFETCH(QString, name);
        ScaFileData page;
        // The fields are id, name, visible, value1 and value2, as the checks below read them back.
        page.layers = {{1, name, false, 4, 5}, {2, QStringLiteral("Second"), true, -1, -1}};
        const Page back(ScaFileProcessor::loadFileData(xmlOf(page), QStringLiteral("l.sca")));
        QVERIFY(back);
        QCOMPARE(back->layers.size(), 2);
        QCOMPARE(back->layers.at(0).name, name);
        QCOMPARE(back->layers.at(0).visible, false);
        QCOMPARE(back->layers.at(0).value1, 4);
        QCOMPARE(back->layers.at(0).value2, 5);
        QCOMPARE(back->layers.at(1).name, QStringLiteral("Second"));
        // The order of the listed layers is kept as written.
        QCOMPARE(back->layerOrder(), (QList<int> {1, 2}));
    }

    // Parses the layer text form, where entries are split by ";" and fields by ",".
    void layersFromOlderFiles()
    {
        // Short entries take the defaults; an entry without an id is dropped;
        // a "%" that is no escape stays.
        const QList<PageLayer_t> layers
            = ScaFileProcessor::layersFromText(QStringLiteral("4;5,Top;6,Off,0;x,Bad;7,50%,1,2,3"));
        // "4" becomes a layer with defaults, "5,Top" takes a name, "6,Off,0" is hidden, "x,Bad" is
        // dropped because x is no id, and "7,50%,1,2,3" is kept. That makes four layers.
        QCOMPARE(layers.size(), 4);
        QCOMPARE(layers.at(0).name, QStringLiteral("New Layer"));
        QCOMPARE(layers.at(0).visible, true);
        QCOMPARE(layers.at(0).value1, -1);
        QCOMPARE(layers.at(1).name, QStringLiteral("Top"));
        QCOMPARE(layers.at(2).visible, false);
        QCOMPARE(layers.at(3).name, QStringLiteral("50%"));
        QCOMPARE(layers.at(3).value2, 3);
    }

    // Items name layers 3 and 7 that the page does not list, and layer 3 is used twice.
    void layersUsedButNotListed()
    {
        const QByteArray items = "<Item><Properties Uid=\"1\" LayerId=\"3\"/></Item>"
                                 "<Item><ItemType>TextItem</ItemType><Properties LayerId=\"7\"/></Item>"
                                 "<Item><Properties Uid=\"2\" LayerId=\"3\"/></Item>";
        Page page(ScaFileProcessor::loadFileData(pageWithItems(items), QStringLiteral("a.sca")));
        QVERIFY(page);
        // Missing layers are added once each, in the order items first use them, and named "New
        // Layer_" plus the id.
        QCOMPARE(page->layerOrder(), (QList<int> {3, 7}));
        QCOMPARE(page->layers.at(0).name, QStringLiteral("New Layer_3"));
        QCOMPARE(page->layers.at(1).name, QStringLiteral("New Layer_7"));
        QVERIFY(page->layers.at(0).visible && page->layers.at(1).visible);
        QCOMPARE(page->layers.at(1).value1, -1);

        // Layer 7 is listed in the properties, so it keeps its place at the front, and the
        // unlisted layer 3 is added after it.
        page.reset(ScaFileProcessor::loadFileData(
            pageWithItems(items, "<layerOrder>7,Seven,0,1,1;</layerOrder>"), QStringLiteral("b.sca")));
        QVERIFY(page);
        QCOMPARE(page->layerOrder(), (QList<int> {7, 3}));
        QCOMPARE(page->layers.at(0).name, QStringLiteral("Seven"));
    }

    // Items with a pageFunction add "name:userConst1" entries. A scroll Tag without attributes
    // still yields an entry.
    void scrollTagsAndPageFunctions()
    {
        const Page page(ScaFileProcessor::loadFileData(
            "<ScadaFile><ItemList>"
            "<Item><Properties Uid=\"1\"/><pageFunction>openPage</pageFunction>"
            "<userConst1>12</userConst1></Item>"
            "<Item><Properties Uid=\"2\"/><pageFunction></pageFunction></Item>"
            "<Item><Properties Uid=\"3\"/><pageFunction>popup</pageFunction>"
            "<userConst1>2.5</userConst1></Item>"
            "</ItemList><ScrollTags><Tag/><Tag TagID=\"4\" ScrollText=\"Level\"/></ScrollTags>"
            "</ScadaFile>",
            QStringLiteral("f.sca")));
        QVERIFY(page);
        // The empty pageFunction adds nothing. The constant is kept as its text, so 2.5 stays
        // "2.5".
        QCOMPARE(page->pageFunctions, (QStringList {"openPage:12", "popup:2.5"}));
        QCOMPARE(page->scrollTags.size(), 2);
        // The bare Tag reads as tag 0 with the text "Text", the same defaults fullPage uses for
        // its second scroll tag.
        QCOMPARE(page->scrollTags.at(0).tagId, 0);
        QCOMPARE(page->scrollTags.at(0).text, QStringLiteral("Text"));
        QCOMPARE(page->scrollTags.at(1).tagId, 4);
        // An unknown template key gives an empty list.
        QCOMPARE(page->getTemplateTagIdsInUse(QStringLiteral("absent")), QList<int>());
    }

    // File names and relative paths that leave the project folder are replaced when read.
    void pathsStayInTheProject_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<QString>("expectedFileName");
        QTest::addColumn<QString>("expectedPath");
        QTest::newRow("plain") << "main.sca" << "area/north" << "main.sca" << "area/north";
        // An unsafe file name is replaced by the name given to loadFileData, and the relative path
        // stays empty.
        QTest::newRow("dot-dot file") << "../../etc/passwd" << "" << "given.sca" << "";
        QTest::newRow("absolute file") << "/tmp/x.sca" << "" << "given.sca" << "";
        QTest::newRow("windows file") << "C:\\x.sca" << "" << "given.sca" << "";
        // A path that climbs out through "..", or one that is absolute, uses backslashes or has a
        // drive letter, is read back as empty.
        QTest::newRow("dot-dot path") << "a.sca" << "area/../../out" << "a.sca" << "";
        QTest::newRow("absolute path") << "a.sca" << "/etc" << "a.sca" << "";
        QTest::newRow("backslash path") << "a.sca" << "..\\up" << "a.sca" << "";
        QTest::newRow("drive path") << "a.sca" << "D:pages" << "a.sca" << "";
    }
    void pathsStayInTheProject()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, relativePath);
        QFETCH(QString, expectedFileName);
        QFETCH(QString, expectedPath);
        ScaFileData page;
        page.fileName = fileName;
        page.relativePath = relativePath;
        // The values are escaped so the markup in the data cannot change the XML structure.
        const QByteArray xml = pageWithItems(QByteArray(),
            "<fileName>" + fileName.toHtmlEscaped().toUtf8() + "</fileName><relativePath>"
                + relativePath.toHtmlEscaped().toUtf8() + "</relativePath>");
        const Page back(ScaFileProcessor::loadFileData(xml, QStringLiteral("given.sca")));
        QVERIFY(back);
        QCOMPARE(back->fileName, expectedFileName);
        QCOMPARE(back->relativePath, expectedPath);
        // A page made in memory is written with safe values as well.
        page.fileName = fileName;
        // The same unsafe values, this time set on a page in memory, go through the writer and
        // then the reader.
        const Page written(
            ScaFileProcessor::loadFileData(xmlOf(page), QStringLiteral("given.sca")));
        QCOMPARE(written->relativePath, expectedPath);
        // After this round trip the file name must pass isSafeFileName.
        QVERIFY(ScaFileProcessor::isSafeFileName(written->fileName));
    }

    // Cut points in the full page: nothing at all, only the declaration, inside an attribute
    // value, halfway, and inside the last tag.
    void brokenFiles_data()
    {
        QTest::addColumn<int>("cut");
        const QByteArray full = xmlOf(fullPage());
        QTest::newRow("empty") << 0;
        QTest::newRow("declaration only") << full.indexOf('\n') + 1;
        // The offset +4 lands one character into the value after X=", which leaves an attribute
        // without its closing quote.
        QTest::newRow("in an attribute") << full.indexOf("X=\"") + 4;
        QTest::newRow("half way") << full.size() / 2;
        // Cutting four bytes from the end breaks the closing root tag.
        QTest::newRow("last tag cut") << full.size() - 4;
    }
    void brokenFiles()
    {
        QFETCH(int, cut);
        const QByteArray broken = xmlOf(fullPage()).left(cut);
        // The reader stops where the text stops.
        const int line = broken.count('\n') + 1;
        QString error;
        const Page page(ScaFileProcessor::loadFileData(broken, QStringLiteral("b.sca"), &error));
        QVERIFY(!page);
        // The error text must start with the line and column of the failure, followed by a
        // description.
        const QRegularExpression where(QStringLiteral("^line (\\d+), column (\\d+): .+"));
        const QRegularExpressionMatch m = where.match(error);
        QVERIFY2(m.hasMatch(), qPrintable(error));
        QCOMPARE(m.captured(1).toInt(), line);
        QVERIFY(m.captured(2).toInt() >= 1);
    }

    // A folder load that meets a broken file, or a save that fails, must leave both the loaded
    // pages and the files on disk unchanged.
    void aBrokenFileChangesNothing()
    {
        const QString folder = m_dir.filePath(QStringLiteral("tree"));
        QVERIFY(QDir().mkpath(folder));
        ScaFileData one = fullPage();
        one.pageId = 1;
        ScaFileData two;
        two.pageId = 2;
        QVERIFY(ScaFileProcessor::saveFileData(&one, folder + "/one.sca"));
        QVERIFY(ScaFileProcessor::saveFileData(&two, folder + "/two.sca"));
        ProjectDataTree tree;
        QStringList errors;
        // Both pages load from the folder into the tree.
        QVERIFY(tree.loadFolder(folder, &errors));
        QCOMPARE(tree.count(), 2);

        // The file on disk breaks; loading again keeps the page as it was.
        const QByteArray good = readAll(folder + "/one.sca");
        // Keeping only the first third of the file leaves XML that cannot be read.
        QVERIFY(writeAll(folder + "/one.sca", good.left(good.size() / 3)));
        // The load reports failure and gives exactly one error, prefixed with the file name.
        QVERIFY(!tree.loadFolder(folder, &errors));
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.at(0).startsWith("one.sca: line "), qPrintable(errors.at(0)));
        QCOMPARE(tree.count(), 2);
        // The tree still holds the page loaded earlier, unchanged.
        QCOMPARE(pageDiff(*tree.getFiledataWithName("one.sca"), one), QString());

        // A save that cannot be carried out leaves the file as it was.
        ScaFileData bad = two;
        // U+0007 is not allowed in XML 1.0 text, so this save must fail.
        bad.pageName = QStringLiteral("bell \x07");
        const QByteArray before = readAll(folder + "/two.sca");
        QString error;
        QVERIFY(!ScaFileProcessor::saveFileData(&bad, folder + "/two.sca", &error));
        QVERIFY(!error.isEmpty());
        // The failed save leaves the file on disk byte for byte as it was.
        QCOMPARE(readAll(folder + "/two.sca"), before);
        // Saving into a folder that does not exist fails.
        QVERIFY(!ScaFileProcessor::saveFileData(&two, m_dir.filePath("no/such/dir/x.sca")));
        const QStringList left = QDir(folder).entryList(QDir::Files);
        // Only the two page files remain, so the failed saves left no other files behind.
        QCOMPARE(left, (QStringList {"one.sca", "two.sca"}));
    }

    // Lookups across pages by block uid, page id and file name, plus the tag ids and components in
    // use.
    void treeAcrossPages()
    {
        ProjectDataTree tree;
        auto *a = new ScaFileData;
        a->pageId = 10;
        ScadaObjectLoadData_t b1;
        b1.uid = 100;
        b1.componentUid = QStringLiteral("{pump}");
        b1.envelope.name = QStringLiteral("P1");
        b1.tagIds[ScadaObjectLoadData_t::TagLabel] = 5;
        a->blocks << b1;
        auto *b = new ScaFileData;
        b->pageId = 20;
        ScadaObjectLoadData_t b2;
        b2.uid = 200;
        b2.componentUid = QStringLiteral("{valve}");
        // Block b1 with uid 100 appears on both pages, so lookups by uid must choose one page.
        b->blocks << b2 << b1;
        GaugeItemLoadData_t g;
        g.tagId = 8;
        b->gauges << g;
        b->scrollTags << ScrollTag_t {9, QStringLiteral("x")};
        b->templateTags.insert(QStringLiteral("k"), {11, 12});
        tree.insert(QStringLiteral("a.sca"), a);
        tree.insert(QStringLiteral("b.sca"), b);

        QVERIFY(tree.containsFileName("a.sca") && !tree.containsFileName("c.sca"));
        QCOMPARE(tree.getBlock(200), &b->blocks[0]);
        QCOMPARE(tree.getBlock(100), &a->blocks[0]); // the first page by name
        QVERIFY(!tree.getBlock(300));
        QCOMPARE(tree.getFileNameContainingBlock(200), QStringLiteral("b.sca"));
        QCOMPARE(tree.getFileNameWithPageId(20), QStringLiteral("b.sca"));
        QCOMPARE(tree.getFiledataWithPageId(10), a);
        QVERIFY(!tree.getFiledataWithPageId(30));
        QCOMPARE(tree.getProjectComponents(), (QSet<QString> {"{pump}", "{valve}"}));
        // The set collects 5 from b1's label tag, 8 from the gauge, 9 from the scroll tag, and 11
        // and 12 from the template entry.
        QCOMPARE(b->tagIdsInUse(), (QSet<int> {5, 8, 9, 11, 12}));
        QCOMPARE(b->getTemplateTagIdsInUse("k"), (QList<int> {11, 12}));
        // There are three blocks: one from a.sca and two from b.sca, and a.sca comes first.
        const QList<BlockLoadData_t> blocks = tree.getAllBlocks();
        QCOMPARE(blocks.size(), 3);
        QCOMPARE(blocks.at(0).id, 100);
        QCOMPARE(blocks.at(0).name, QStringLiteral("P1"));
        QCOMPARE(blocks.at(0).fileName, QStringLiteral("a.sca"));

        QSet<int> drawn;
        for (int i = 0; i < 200; ++i) {
            const int uid = tree.requestUniqueId();
            // A new id is positive and differs from the uids already in use.
            QVERIFY(uid > 0 && uid != 100 && uid != 200);
            drawn << uid;
        }
        QVERIFY(drawn.size() > 190); // seeded: not the same sequence every call

        // selfDestruct leaves the tree empty.
        tree.selfDestruct();
        QCOMPARE(tree.count(), 0);
    }
};

// The tests run with no GUI application object.
QTEST_GUILESS_MAIN(tst_PageFile)
#include "tst_pagefile.moc"
