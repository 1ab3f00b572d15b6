/*
 * Turns a parsed page and a component into the JSON objects of the web API. For each item list of
 * the page, appendItems copies every item and has it visit an ItemWriter, whose attr and elem
 * overloads sort each field into geometry, properties or tags. Tag ids are gathered in a std::set,
 * so each item's "tags" array is ascending and without repeats. Texts go through textItems, which
 * takes x and y from the text's own position and leaves tags empty, and items of unknown type are
 * rebuilt from their raw XML children. page extends summary's object, while component stands on
 * its own.
 */
#include "projectfiles/pagejson.h"

#include "projectfiles/scadacomponentdata.h"
#include "projectfiles/scafiledata.h"

#include <QJsonArray>

#include <algorithm>
#include <set>

namespace {

// Iterating a std::set yields its ids in ascending order, so a set holding 7 and 3 becomes [3, 7].
QJsonArray idArray(std::set<int> ids)
{
    QJsonArray a;
    for (int id : ids)
        a.append(id);
    return a;
}

// The JSON name of a "Geometry" attribute of the page file.
QString geometryKey(const QString &attribute)
{
    // Attributes not in the table keep their own name as key, so "Rot" becomes "rotation" while an
    // unlisted "Foo" stays "Foo".
    static const QHash<QString, QString> keys {{QStringLiteral("X"), QStringLiteral("x")},
        {QStringLiteral("Y"), QStringLiteral("y")}, {QStringLiteral("W"), QStringLiteral("width")},
        {QStringLiteral("H"), QStringLiteral("height")},
        {QStringLiteral("Rot"), QStringLiteral("rotation")},
        {QStringLiteral("ZVAL"), QStringLiteral("z")},
        {QStringLiteral("GZVAL"), QStringLiteral("groupZ")},
        {QStringLiteral("HFlip"), QStringLiteral("hFlip")},
        {QStringLiteral("VFlip"), QStringLiteral("vFlip")}};
    return keys.value(attribute, attribute);
}

// Walks an item record's fields (see scaitems.h) into JSON: the "Geometry"
// attributes into geometry, the tag slots and lists into tags, the rest
// into properties under its name in the page file.
class ItemWriter {
public:
    QJsonObject geometry;
    QJsonObject properties;
    std::set<int> tags;

    // A Geometry attribute goes only into geometry. A TagIDs attribute is both recorded as a tag
    // and kept in properties. Only an int field reaches the id-taking addTag; any other field type
    // picks the empty template, so a QString TagIDs attribute adds no tag.
    template<typename T> void attr(const char *element, const char *attribute, T &field)
    {
        const QString name = QLatin1String(attribute);
        if (element && qstrcmp(element, "Geometry") == 0) {
            geometry.insert(geometryKey(QLatin1String(attribute)), value(field));
            return;
        }
        if (element && qstrcmp(element, "TagIDs") == 0)
            addTag(field);
        properties.insert(name, value(field));
    }
    template<typename T> void elem(const char *element, T &field)
    {
        properties.insert(QLatin1String(element), value(field));
    }
    // For int fields this non-template overload wins over the template. Only the two named
    // elements count as tags, and the value is kept in properties either way.
    void elem(const char *element, int &field)
    {
        // A gauge's tag and a history text's tag are plain numbers.
        if (qstrcmp(element, "TagId") == 0 || qstrcmp(element, "reportTag") == 0)
            addTag(field);
        properties.insert(QLatin1String(element), field);
    }
    // Every id stays in the property array, but only non-negative ones reach tags: [-1, 4] is
    // written as [-1, 4] with tags {4}.
    void elem(const char *element, QList<int> &ids)
    {
        QJsonArray a;
        for (int id : ids) {
            a.append(id);
            addTag(id);
        }
        properties.insert(QLatin1String(element), a);
    }
    void elem(const char *element, QList<ChartSeries_t> &series)
    {
        QJsonArray a;
        for (const ChartSeries_t &s : series) {
            a.append(QJsonObject {{QStringLiteral("tag"), s.tagId},
                {QStringLiteral("lineStyle"), s.lineStyle},
                {QStringLiteral("lineColor"), s.lineColor}});
            addTag(s.tagId);
        }
        properties.insert(QLatin1String(element), a);
    }
    // Column widths and cells are nested separately: "rows" is an array of rows, each an array of
    // cell objects with their spans.
    void elem(const char *element, TableData_t &table)
    {
        QJsonArray widths;
        for (int w : table.columnWidths)
            widths.append(w);
        QJsonArray rows;
        for (const QList<TableCell_t> &row : table.rows) {
            QJsonArray cells;
            for (const TableCell_t &c : row) {
                cells.append(QJsonObject {{QStringLiteral("text"), c.text},
                    {QStringLiteral("font"), c.font}, {QStringLiteral("textColor"), c.textColor},
                    {QStringLiteral("alignment"), c.alignment},
                    {QStringLiteral("rowSpan"), c.rowSpan},
                    {QStringLiteral("columnSpan"), c.columnSpan}});
            }
            rows.append(cells);
        }
        properties.insert(QLatin1String(element),
            QJsonObject {{QStringLiteral("width"), table.width},
                {QStringLiteral("height"), table.height},
                {QStringLiteral("styleSheet"), table.styleSheet},
                {QStringLiteral("columnWidths"), widths}, {QStringLiteral("rows"), rows}});
    }

private:
    static QJsonValue value(const QString &v) { return v; }
    static QJsonValue value(int v) { return v; }
    // JSON numbers are doubles, so a qint64 above 2^53 is not kept exactly.
    static QJsonValue value(qint64 v) { return double(v); }
    static QJsonValue value(double v) { return v; }
    static QJsonValue value(bool v) { return v; }
    void addTag(int id)
    {
        // Negative ids never enter the tag set.
        if (id >= 0)
            tags.insert(id);
    }
    // Catches every non-int field handed to addTag and records nothing.
    template<typename T> void addTag(const T &) { }
};

template<typename Item> void appendItems(QJsonArray &items, const QVector<Item> &list)
{
    // Items are visited on a copy because the writer takes fields by non-const reference; the
    // const page is not touched.
    for (Item item : list) {
        ItemWriter w;
        item.visit(w);
        QJsonObject o {{QStringLiteral("type"), QLatin1String(Item::typeName)},
            {QStringLiteral("geometry"), w.geometry}, {QStringLiteral("properties"), w.properties},
            {QStringLiteral("tags"), idArray(w.tags)}};
        items.append(o);
    }
}

QJsonArray textItems(const QVector<TextItemLoadData_t> &texts)
{
    QJsonArray items;
    for (TextItemLoadData_t t : texts) {
        ItemWriter w;
        // If visiting already set x or y, the inserts below overwrite them with posX and posY.
        t.visit(w);
        // A text has its position among its elements; geometry names it too.
        w.geometry.insert(QStringLiteral("x"), t.posX);
        w.geometry.insert(QStringLiteral("y"), t.posY);
        items.append(QJsonObject {{QStringLiteral("type"), QLatin1String(t.typeName)},
            {QStringLiteral("geometry"), w.geometry}, {QStringLiteral("properties"), w.properties},
            {QStringLiteral("tags"), QJsonArray()}});
    }
    return items;
}

} // namespace

namespace PageJson {

// tagIdsInUse gives an unordered QSet; copying it into a std::set sorts the ids. Both access
// rights are sent as decimal text.
QJsonObject summary(const ScaFileData &page, const QString &fileName)
{
    const QSet<int> used = page.tagIdsInUse();
    return QJsonObject {{QStringLiteral("file"), fileName}, {QStringLiteral("name"), page.pageName},
        {QStringLiteral("id"), page.pageId}, {QStringLiteral("type"), page.pageType},
        {QStringLiteral("width"), page.pageWidth}, {QStringLiteral("height"), page.pageHeight},
        {QStringLiteral("icon"), page.pageIcon},
        {QStringLiteral("accessRights"), QString::number(page.accessRights)},
        {QStringLiteral("accessRights2"), QString::number(page.accessRights2)},
        {QStringLiteral("tags"), idArray(std::set<int>(used.cbegin(), used.cend()))}};
}

QJsonObject page(const ScaFileData &page, const QString &fileName)
{
    QJsonObject o = summary(page, fileName);
    o.insert(QStringLiteral("backgroundImage"), page.pageBgImage);
    o.insert(QStringLiteral("scaleToWindow"), page.scaleToWindow);
    o.insert(QStringLiteral("scrollingText"), page.addScrollingText);
    QJsonArray layers;
    for (const PageLayer_t &l : page.layers) {
        layers.append(QJsonObject {{QStringLiteral("id"), l.id}, {QStringLiteral("name"), l.name},
            {QStringLiteral("visible"), l.visible}});
    }
    o.insert(QStringLiteral("layers"), layers);
    QJsonArray scroll;
    for (const ScrollTag_t &s : page.scrollTags)
        scroll.append(
            QJsonObject {{QStringLiteral("tag"), s.tagId}, {QStringLiteral("text"), s.text}});
    o.insert(QStringLiteral("scrollTags"), scroll);

    // Items are grouped by type in a fixed order: blocks, texts, schedules, charts, database
    // texts, tables, gauges, images, web frames, then unknown items. They are not in file order.
    QJsonArray items;
    appendItems(items, page.blocks);
    for (const QJsonValue &t : textItems(page.texts))
        items.append(t);
    appendItems(items, page.schedules);
    appendItems(items, page.charts);
    appendItems(items, page.dbqTexts);
    appendItems(items, page.tables);
    appendItems(items, page.gauges);
    appendItems(items, page.images);
    appendItems(items, page.webFrames);
    // Items of types this server does not know: their type and place, so
    // that a screen can show what it does not draw instead of leaving a gap.
    for (const XmlNode &item : page.unknownItems) {
        QJsonObject geometry;
        QJsonObject properties;
        QString type;
        for (const XmlNode &child : item.children) {
            if (child.name == QLatin1String("ItemType"))
                type = child.text.trimmed();
            for (const XmlNode::Attribute &a : child.attributes) {
                if (child.name == QLatin1String("Geometry")) {
                    geometry.insert(geometryKey(a.first), a.second.toDouble());
                } else if (child.name == QLatin1String("Properties")) {
                    properties.insert(a.first,
                        a.first == QLatin1String("LayerId") ? QJsonValue(a.second.toInt())
                                                            : QJsonValue(a.second));
                }
            }
        }
        items.append(QJsonObject {{QStringLiteral("type"), type}, {QStringLiteral("known"), false},
            {QStringLiteral("geometry"), geometry}, {QStringLiteral("properties"), properties},
            {QStringLiteral("tags"), QJsonArray()}});
    }
    o.insert(QStringLiteral("items"), items);
    return o;
}

QJsonObject component(const ComponentFile &component)
{
    QJsonArray images;
    for (const ImageData &image : component.images) {
        images.append(QJsonObject {{QStringLiteral("index"), image.index},
            {QStringLiteral("suffix"), image.suffix},
            {QStringLiteral("data"), QString::fromLatin1(image.data.toBase64())}});
    }
    return QJsonObject {{QStringLiteral("uid"), component.uid},
        {QStringLiteral("name"), component.name}, {QStringLiteral("category"), component.category},
        {QStringLiteral("width"), component.defaultWidth},
        {QStringLiteral("height"), component.defaultHeight}, {QStringLiteral("images"), images}};
}

} // namespace PageJson
