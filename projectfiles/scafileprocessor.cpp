/*
 * Reads screen page files into ScaFileData with pugixml and writes them back through XmlNode and
 * QXmlStreamWriter. Each item record's visit() names its fields once; FieldReader fills them from
 * an element and FieldWriter builds an element from them, so both directions share names and
 * order. What the reader does not consume, from attributes and elements to sections and item
 * types, is kept as extras and written back, so loading and saving keeps content this code does
 * not know. Saving builds the tree, checks its text for XML, then writes through QSaveFile; the
 * QDomElement entry points reserialize the element and reuse the same reader.
 */
#include "projectfiles/scafileprocessor.h"

#include <QCoreApplication>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QTextStream>
#include <QVarLengthArray>
#include <QXmlStreamWriter>

#include <pugixml.hpp>

#include <cctype>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

Q_LOGGING_CATEGORY(lcPageFile, "zd.projectfiles.pages")

namespace {

// Whitespace-only text is kept where it is an element's whole text (a
// blank name is a name); CDATA and entities are read as text.
constexpr unsigned ParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

// ---- Field values as text ------------------------------------------------

// The text without blanks at either end.
std::string_view trimmed(const char *s)
{
    // isspace gets an unsigned char, since a negative char value is undefined for it; e.g. "  12
    // \n" becomes "12".
    std::string_view v(s);
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front())))
        v.remove_prefix(1);
    while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back())))
        v.remove_suffix(1);
    return v;
}

// Numbers read without the locale; a malformed one keeps the field's default.
template<typename N> bool parseNumber(std::string_view v, N &f)
{
    // from_chars rejects a leading '+', so it is stripped first; e.g. "+7" reads as 7, while "+"
    // alone becomes empty and fails.
    if (!v.empty() && v.front() == '+')
        v.remove_prefix(1);
    N value {};
    const auto r = std::from_chars(v.data(), v.data() + v.size(), value);
    // The whole text must be the number: "12abc" stops early and "" has nothing, so both leave the
    // field untouched.
    if (r.ec != std::errc() || r.ptr != v.data() + v.size() || v.empty())
        return false;
    f = value;
    return true;
}

void fromText(const char *s, QString &f)
{
    // Strings are taken as they are, blanks included; only numbers are trimmed.
    f = QString::fromUtf8(s);
}
void fromText(const char *s, int &f)
{
    parseNumber(trimmed(s), f);
}
void fromText(const char *s, qint64 &f)
{
    parseNumber(trimmed(s), f);
}
void fromText(const char *s, double &f)
{
    parseNumber(trimmed(s), f);
}
void fromText(const char *s, bool &f)
{
    // Accepts "true", "false" or any integer, nonzero meaning true: "2" gives true, "0" false, and
    // "yes" leaves the field as it was.
    const std::string_view v = trimmed(s);
    int n = 0;
    if (v == "true")
        f = true;
    else if (v == "false")
        f = false;
    else if (parseNumber(v, n))
        f = n != 0;
}
void fromText(const char *s, QList<int> &f)
{
    // Comma-separated integers; pieces that do not parse are dropped, e.g. "1, x,3" gives [1, 3],
    // and empty text gives an empty list.
    f.clear();
    std::string_view v(s);
    while (!v.empty()) {
        const size_t comma = v.find(',');
        const std::string_view piece = v.substr(0, comma);
        int n = 0;
        // Copied because trimmed() takes a NUL-terminated string and the piece is a view into the
        // middle of the text.
        const std::string part(piece);
        if (parseNumber(trimmed(part.c_str()), n))
            f.append(n);
        if (comma == std::string_view::npos)
            break;
        v.remove_prefix(comma + 1);
    }
}

// The text of an element: its text and CDATA children joined.
QByteArray elementText(const pugi::xml_node &n)
{
    pugi::xml_node c = n.first_child();
    // An empty element yields "" rather than a null array, so constData() is a valid empty string
    // for the fromText overloads.
    if (!c)
        return QByteArray("");
    if (!c.next_sibling() && (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata))
        return QByteArray::fromRawData(c.value(), int(std::strlen(c.value())));
    QByteArray text("");
    for (; c; c = c.next_sibling()) {
        // Child elements between the text pieces are skipped, so "a<b/>c" gives "ac".
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
            text += c.value();
    }
    return text;
}

QString toText(const QString &f)
{
    return f;
}
QString toText(int f)
{
    return QString::number(f);
}
QString toText(qint64 f)
{
    return QString::number(f);
}
QString toText(double f)
{
    return XmlText::number(f);
}
QString toText(bool f)
{
    // Booleans are written as 1 and 0, which the reader's integer branch turns back into true and
    // false.
    return f ? QStringLiteral("1") : QStringLiteral("0");
}
QString toText(const QList<int> &f)
{
    // Inverse of the list reader: [1, 3] gives "1,3" and an empty list gives "".
    QStringList parts;
    parts.reserve(f.size());
    for (int v : f)
        parts.append(QString::number(v));
    return parts.join(QLatin1Char(','));
}

// ---- Structured fields: element node <-> value ----------------------------

template<typename T> void fromNode(const pugi::xml_node &n, T &f)
{
    const pugi::xml_node c = n.first_child();
    // One text child, the usual case, needs no copy.
    if (c && !c.next_sibling() && (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata))
        fromText(c.value(), f);
    else
        fromText(elementText(n).constData(), f);
}

// The attribute's text, or missing.
const char *attributeText(const pugi::xml_node &n, const char *name, const char *missing)
{
    const pugi::xml_attribute a = n.attribute(name);
    // A missing attribute reads as the given text, which fromText then parses like file text; a
    // default such as "" does not parse and so leaves the field's own default.
    return a ? a.value() : missing;
}

// The attributes of an element other than the known ones.
QVector<XmlNode::Attribute> otherAttributes(
    const pugi::xml_node &n, std::initializer_list<const char *> known)
{
    // Names match exactly; the kept attributes stay in document order with their values.
    QVector<XmlNode::Attribute> others;
    for (const pugi::xml_attribute &a : n.attributes()) {
        bool isKnown = false;
        for (const char *k : known)
            isKnown = isKnown || std::strcmp(a.name(), k) == 0;
        if (!isKnown)
            others.append({QString::fromUtf8(a.name()), QString::fromUtf8(a.value())});
    }
    return others;
}

void fromNode(const pugi::xml_node &n, QList<ChartSeries_t> &f)
{
    f.clear();
    for (const pugi::xml_node &c : n.children("TagData")) {
        ChartSeries_t s;
        // A missing Tag reads as -1 (no tag) and a missing LineStyle as 1; LineColor is set only
        // when present, so otherwise the record's default stays.
        fromText(attributeText(c, "Tag", "-1"), s.tagId);
        fromText(attributeText(c, "LineStyle", "1"), s.lineStyle);
        if (const pugi::xml_attribute color = c.attribute("LineColor"))
            s.lineColor = QString::fromUtf8(color.value());
        s.otherAttributes = otherAttributes(c, {"Tag", "LineStyle", "LineColor"});
        f.append(s);
    }
}

void fromNode(const pugi::xml_node &n, TableData_t &f)
{
    // Starts from a default table, so widths and rows of an earlier value are not added to.
    f = TableData_t();
    for (const pugi::xml_node &c : n.children()) {
        const std::string_view name(c.name());
        if (name == "TableWidth") {
            // Known children may come in any order; each Row appends one row, so rows keep their
            // document order.
            fromNode(c, f.width);
        } else if (name == "TableHeight") {
            fromNode(c, f.height);
        } else if (name == "StyleSheet") {
            fromNode(c, f.styleSheet);
        } else if (name == "ColumnGroup") {
            for (const pugi::xml_node &column : c.children("Column")) {
                int width = 0;
                fromText(attributeText(column, "width", "0"), width);
                f.columnWidths.append(width);
            }
        } else if (name == "Row") {
            QList<TableCell_t> row;
            for (const pugi::xml_node &cell : c.children("CellText")) {
                TableCell_t t;
                t.text = QString::fromUtf8(attributeText(cell, "cellText", ""));
                if (const pugi::xml_attribute a = cell.attribute("cellFont"))
                    t.font = QString::fromUtf8(a.value());
                if (const pugi::xml_attribute a = cell.attribute("cellTextColor"))
                    t.textColor = QString::fromUtf8(a.value());
                // The empty default does not parse, so missing alignment and spans keep
                // TableCell_t's defaults.
                fromText(attributeText(cell, "cellTextAlignment", ""), t.alignment);
                fromText(attributeText(cell, "cellRowSpan", ""), t.rowSpan);
                fromText(attributeText(cell, "cellColumnSpan", ""), t.columnSpan);
                t.otherAttributes = otherAttributes(cell,
                    {"cellText", "cellFont", "cellTextColor", "cellTextAlignment", "cellRowSpan",
                        "cellColumnSpan"});
                row.append(t);
            }
            f.rows.append(row);
        } else if (c.type() == pugi::node_element) {
            // Unknown child elements are kept for writing back; text between them is dropped.
            f.otherElements.append(XmlNode::fromPugi(c));
        }
    }
}

template<typename T> void toNode(const T &f, XmlNode &n)
{
    // Scalar fields become the element's text.
    n.text = toText(f);
}

void toNode(const QList<ChartSeries_t> &f, XmlNode &n)
{
    for (const ChartSeries_t &s : f) {
        XmlNode c;
        c.name = QStringLiteral("TagData");
        // All three attributes are always written, LineColor even when empty, then the ones the
        // reader did not know.
        c.attributes = {{QStringLiteral("Tag"), toText(s.tagId)},
            {QStringLiteral("LineStyle"), toText(s.lineStyle)},
            {QStringLiteral("LineColor"), s.lineColor}};
        c.attributes += s.otherAttributes;
        n.children.append(c);
    }
}

void toNode(const TableData_t &f, XmlNode &n)
{
    auto leaf = [&n](const char *name, const QString &text) {
        XmlNode c;
        c.name = QLatin1String(name);
        c.text = text;
        n.children.append(c);
    };
    leaf("TableWidth", toText(f.width));
    leaf("TableHeight", toText(f.height));
    leaf("StyleSheet", f.styleSheet);
    // ColumnGroup is written even when there are no column widths.
    XmlNode group;
    group.name = QStringLiteral("ColumnGroup");
    for (int width : f.columnWidths) {
        XmlNode column;
        column.name = QStringLiteral("Column");
        column.attributes = {{QStringLiteral("width"), toText(width)}};
        group.children.append(column);
    }
    n.children.append(group);
    for (const QList<TableCell_t> &row : f.rows) {
        XmlNode r;
        r.name = QStringLiteral("Row");
        for (const TableCell_t &t : row) {
            XmlNode cell;
            cell.name = QStringLiteral("CellText");
            // Every cell gets all six known attributes, empty or not, then its unknown ones.
            cell.attributes = {{QStringLiteral("cellText"), t.text},
                {QStringLiteral("cellFont"), t.font},
                {QStringLiteral("cellTextColor"), t.textColor},
                {QStringLiteral("cellTextAlignment"), toText(t.alignment)},
                {QStringLiteral("cellRowSpan"), toText(t.rowSpan)},
                {QStringLiteral("cellColumnSpan"), toText(t.columnSpan)}};
            cell.attributes += t.otherAttributes;
            r.children.append(cell);
        }
        n.children.append(r);
    }
    // Unknown elements follow the known ones, whatever their place when read.
    n.children += f.otherElements;
}

// ---- Visitors --------------------------------------------------------------

// Fills a record from an element: each field from the first child element
// (or attribute) of its name; remembers what was used so that the rest can
// be kept.
class FieldReader {
public:
    explicit FieldReader(const pugi::xml_node &node)
        : m_node(node)
    {
        // Child elements are collected once, in document order, so lookups index a small array
        // instead of walking the tree; text or CDATA children are only noted, for leftovers().
        for (const pugi::xml_node &c : node.children()) {
            if (c.type() == pugi::node_element)
                m_children.append(c);
            else if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
                m_hasText = true;
        }
        m_used.resize(m_children.size());
        std::fill(m_used.begin(), m_used.end(), false);
        // One entry more than there are children: entry 0 stands for the element itself, entry i +
        // 1 for child i.
        m_attributesUsed.resize(m_children.size() + 1);
        std::fill(m_attributesUsed.begin(), m_attributesUsed.end(), 0);
        m_nextAttribute.resize(m_children.size() + 1);
    }

    template<typename T> void elem(const char *name, T &field)
    {
        const int i = find(name);
        // A missing element leaves the field at its default.
        if (i >= 0)
            fromNode(m_children[i], field);
    }

    template<typename T> void attr(const char *element, const char *attribute, T &field)
    {
        // A null element means an attribute of the item itself (i = -1, entry 0); a named element
        // that is absent leaves the field untouched.
        const int i = element ? find(element) : -1;
        if (element && i < 0)
            return;
        const pugi::xml_node &n = i < 0 ? m_node : m_children[i];
        // Attributes are asked for in the order the writer wrote them: the
        // one after the last found is tried first.
        AttributeCursor &next = m_nextAttribute[i + 1];
        // e.g. after W of pageGeometry is read the cursor holds the next attribute, so H is found
        // without a scan when the file keeps the written order.
        if (next.attribute && std::strcmp(next.attribute.name(), attribute) == 0) {
            use(i, next.attribute, next.index, field);
            return;
        }
        int index = 0;
        // Otherwise a scan from the first attribute, counting positions for the used mask.
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute(), ++index) {
            if (std::strcmp(a.name(), attribute) == 0) {
                use(i, a, index, field);
                return;
            }
        }
    }

    // Marks the child element as known without reading it.
    void skip(const char *name) { find(name); }

    XmlExtras leftovers() const
    {
        XmlExtras extras;
        // Starts at -1 to handle the element itself first; unused children are kept whole, used
        // ones only by the attributes no visitor read.
        for (int i = -1; i < int(m_children.size()); ++i) {
            if (i >= 0 && !m_used[i]) {
                extras.elements.append(XmlNode::fromPugi(m_children[i]));
                continue;
            }
            const pugi::xml_node &n = i < 0 ? m_node : m_children[i];
            const quint64 used = m_attributesUsed[i + 1];
            XmlNode unknown;
            int index = 0;
            for (const pugi::xml_attribute &a : n.attributes()) {
                // e.g. if attributes 0 and 2 were read the mask is 5, so attribute 1 is kept.
                if (index >= 64 || !(used & (quint64(1) << index)))
                    unknown.attributes.append(
                        {QString::fromUtf8(a.name()), QString::fromUtf8(a.value())});
                ++index;
            }
            if (!unknown.attributes.isEmpty()) {
                // An empty name stands for the element's own attributes; FieldWriter::extras puts
                // those back on the item itself.
                unknown.name = i < 0 ? QString() : QString::fromUtf8(n.name());
                extras.attributes.append(unknown);
            }
        }
        // Text directly in the element, beside its child elements.
        if (m_hasText) {
            XmlNode piece;
            piece.text = QString::fromUtf8(elementText(m_node));
            // Whitespace-only text, such as indentation, is not kept.
            if (!piece.text.trimmed().isEmpty())
                extras.elements.append(piece);
        }
        return extras;
    }

private:
    struct AttributeCursor {
        pugi::xml_attribute attribute;
        int index = 0;
    };

    template<typename T> void use(int element, const pugi::xml_attribute &a, int index, T &field)
    {
        // Marks the attribute used and moves the element's cursor past it, so the next attr() on
        // that element usually hits the fast path.
        fromText(a.value(), field);
        if (index < 64)
            m_attributesUsed[element + 1] |= quint64(1) << index;
        m_nextAttribute[element + 1] = {a.next_attribute(), index + 1};
    }

    // The first child element of that name. The writer's order is the
    // visitors' order, so the first child not used yet is nearly always it.
    int find(const char *name)
    {
        // A repeated request for the name just found returns the same child, so several fields
        // read from one element share it.
        if (m_lastIndex >= 0 && std::strcmp(m_children[m_lastIndex].name(), name) == 0)
            return m_lastIndex;
        const int n = m_children.size();
        // Children before the first unused one are not searched; when fields are asked for in
        // document order each is found at the first child tried.
        for (int i = m_firstUnused; i < n; ++i) {
            if (std::strcmp(m_children[i].name(), name) == 0) {
                m_used[i] = true;
                // Advances past every used child: using child 2 when 0 and 1 are used moves it to
                // 3, while using child 2 with 1 still unused leaves it at 1.
                while (m_firstUnused < n && m_used[m_firstUnused])
                    ++m_firstUnused;
                m_lastIndex = i;
                return i;
            }
        }
        return -1;
    }

    pugi::xml_node m_node;
    QVarLengthArray<pugi::xml_node, 48> m_children;
    QVarLengthArray<bool, 48> m_used;
    // Bit a of entry i + 1: attribute a of child i was used (entry 0: the
    // element itself). Elements with more than 64 attributes keep the rest.
    QVarLengthArray<quint64, 48> m_attributesUsed;
    QVarLengthArray<AttributeCursor, 48> m_nextAttribute;
    int m_firstUnused = 0;
    int m_lastIndex = -1;
    bool m_hasText = false;
};

// Builds an element from a record, in the order of the record's fields.
class FieldWriter {
public:
    explicit FieldWriter(XmlNode &node)
        : m_node(node)
    {
    }

    template<typename T> void elem(const char *name, const T &field)
    {
        XmlNode c;
        c.name = QLatin1String(name);
        toNode(field, c);
        m_node.children.append(c);
    }

    template<typename T> void attr(const char *element, const char *attribute, const T &field)
    {
        // Attributes of a named element go on the last child of that name, made when none exists
        // yet; e.g. pageGeometry's W creates the element and H finds it.
        XmlNode *n = element ? child(QLatin1String(element)) : &m_node;
        n->attributes.append({QLatin1String(attribute), toText(field)});
    }

    void extras(const XmlExtras &extras)
    {
        for (const XmlNode &a : extras.attributes) {
            // Empty names come from leftovers() and mean the element itself.
            XmlNode *n = a.name.isEmpty() ? &m_node : child(a.name);
            n->attributes += a.attributes;
        }
        // Unknown children go after every known field.
        m_node.children += extras.elements;
    }

private:
    template<typename Name> XmlNode *child(const Name &name)
    {
        // Searches from the end so the element of that name written last is the one found.
        for (int i = m_node.children.size() - 1; i >= 0; --i) {
            if (m_node.children.at(i).name == name)
                return &m_node.children[i];
        }
        XmlNode c;
        c.name = name;
        m_node.children.append(c);
        return &m_node.children.last();
    }

    XmlNode &m_node;
};

template<typename Record> Record readItem(const pugi::xml_node &item)
{
    Record record;
    FieldReader reader(item);
    // ItemType is marked used so it does not land among the extras; writeItem writes it first from
    // Record::typeName.
    reader.skip("ItemType");
    record.visit(reader);
    // Taken after visit, since only then is it known what the record used.
    record.extras = reader.leftovers();
    return record;
}

template<typename Record> void writeItem(const Record &record, QVector<XmlNode> &items)
{
    XmlNode item;
    item.name = QStringLiteral("Item");
    FieldWriter writer(item);
    QString type = QLatin1String(Record::typeName);
    writer.elem("ItemType", type);
    // The visitors take their fields by reference; the writer only reads them.
    const_cast<Record &>(record).visit(writer);
    writer.extras(record.extras);
    items.append(item);
}

// The DOM readers parse the element's text again, with the page reader.
template<typename Record> Record *fromDom(QDomElement *element)
{
    if (!element || element->isNull())
        return nullptr;
    QString text;
    QTextStream stream(&text);
    // The element is saved without indentation and parsed with the page file options, so DOM
    // callers and page loading share one reader.
    element->save(stream, 0);
    stream.flush();
    const QByteArray xml = text.toUtf8();
    pugi::xml_document doc;
    // UTF-8 is given outright, since the text was just encoded with toUtf8.
    if (!doc.load_buffer(xml.constData(), size_t(xml.size()), ParseOptions, pugi::encoding_utf8))
        return nullptr;
    // The caller owns the new record; null comes back when the element is missing or does not
    // parse.
    return new Record(readItem<Record>(doc.document_element()));
}

// Page properties, walked like an item record.
template<class V> void visitProperties(ScaFileData &d, V &v, QString &layerText)
{
    // One walk serves reading and writing, so property names and order stay in step; layerText is
    // passed in because the layers are one string in the file and are parsed afterwards.
    v.elem("pageName", d.pageName);
    v.elem("fileName", d.fileName);
    v.elem("relativePath", d.relativePath);
    v.elem("pageID", d.pageId);
    v.elem("pageType", d.pageType);
    v.elem("geoView", d.geoView);
    v.elem("geoData", d.geoData);
    v.elem("markerCategories", d.markerCategories);
    v.elem("geoCenterPos", d.geoCenterPos);
    v.elem("customPageSize", d.customPageSize);
    v.elem("addScrollingText", d.addScrollingText);
    v.elem("scaleToWindow", d.scaleToWindow);
    // W and H are attributes of one pageGeometry element.
    v.attr("pageGeometry", "W", d.pageWidth);
    v.attr("pageGeometry", "H", d.pageHeight);
    v.elem("pageBgImage", d.pageBgImage);
    v.elem("pageIcon", d.pageIcon);
    v.elem("pageAccessRights", d.accessRights);
    v.elem("pageAccessRights2", d.accessRights2);
    v.elem("layerOrder", layerText);
}

QString plainFileName(const QString &name)
{
    QString n = name;
    n.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // lastIndexOf gives -1 when there is no separator, so mid(0) keeps the whole name; e.g.
    // "dir\\a.sca" gives "a.sca".
    return n.mid(n.lastIndexOf(QLatin1Char('/')) + 1);
}

// Values that would take a page outside its folder are dropped.
void makePathsSafe(ScaFileData &d, const QString &givenFileName)
{
    if (!ScaFileProcessor::isSafeFileName(d.fileName)) {
        const QString fallback = plainFileName(givenFileName);
        // Only a page that named a file gets a warning; an empty name is replaced without one.
        if (!d.fileName.isEmpty())
            qCWarning(lcPageFile).noquote()
                << "page file name" << d.fileName << "is not a plain file name; using" << fallback;
        // When the fallback fails too, e.g. "..", the name is left empty.
        d.fileName = ScaFileProcessor::isSafeFileName(fallback) ? fallback : QString();
    }
    if (!ScaFileProcessor::isSafeRelativePath(d.relativePath)) {
        qCWarning(lcPageFile).noquote()
            << "page" << d.fileName << ": relative path" << d.relativePath
            << "leaves the project directory; dropped";
        d.relativePath.clear();
    }
}

void readItemList(const pugi::xml_node &list, ScaFileData &d)
{
    for (const pugi::xml_node &item : list.children()) {
        if (item.type() != pugi::node_element)
            continue;
        // Elements other than Item go to itemListExtras, which toXml writes after all items.
        if (std::strcmp(item.name(), "Item") != 0) {
            d.itemListExtras.append(XmlNode::fromPugi(item));
            continue;
        }
        const pugi::xml_node typeNode = item.child("ItemType");
        const QByteArray type = elementText(typeNode).trimmed();
        // An item without ItemType is read as a block; the type text is trimmed, so blanks around
        // it still match, and an unknown type keeps the whole element in unknownItems.
        if (!typeNode || type == ScadaObjectLoadData_t::typeName)
            d.blocks.append(readItem<ScadaObjectLoadData_t>(item));
        else if (type == TextItemLoadData_t::typeName)
            d.texts.append(readItem<TextItemLoadData_t>(item));
        else if (type == ScheduleItemLoadData_t::typeName)
            d.schedules.append(readItem<ScheduleItemLoadData_t>(item));
        else if (type == RealTimeChartItemLoadData_t::typeName)
            d.charts.append(readItem<RealTimeChartItemLoadData_t>(item));
        else if (type == DbQueryTextItemLoadData_t::typeName)
            d.dbqTexts.append(readItem<DbQueryTextItemLoadData_t>(item));
        else if (type == TableItemLoadData_t::typeName)
            d.tables.append(readItem<TableItemLoadData_t>(item));
        else if (type == GaugeItemLoadData_t::typeName)
            d.gauges.append(readItem<GaugeItemLoadData_t>(item));
        else if (type == ImageItemLoadData_t::typeName)
            d.images.append(readItem<ImageItemLoadData_t>(item));
        else if (type == WebFrameItemLoadData_t::typeName)
            d.webFrames.append(readItem<WebFrameItemLoadData_t>(item));
        else
            d.unknownItems.append(XmlNode::fromPugi(item));
    }
}

void readScrollTags(const pugi::xml_node &list, ScaFileData &d)
{
    for (const pugi::xml_node &tag : list.children()) {
        if (tag.type() != pugi::node_element)
            continue;
        if (std::strcmp(tag.name(), "Tag") != 0) {
            d.scrollTagsExtras.append(XmlNode::fromPugi(tag));
            continue;
        }
        ScrollTag_t s;
        // A missing TagID reads as 0; ScrollText is set only when present, otherwise the default
        // "Text" stays.
        fromText(attributeText(tag, "TagID", "0"), s.tagId);
        if (const pugi::xml_attribute text = tag.attribute("ScrollText"))
            s.text = QString::fromUtf8(text.value());
        s.otherAttributes = otherAttributes(tag, {"TagID", "ScrollText"});
        d.scrollTags.append(s);
    }
}

void readTemplates(const pugi::xml_node &list, ScaFileData &d)
{
    // Only Template children are read; anything else in the section is not kept.
    for (const pugi::xml_node &t : list.children("Template")) {
        QList<int> ids;
        fromText(attributeText(t, "TagIDs", ""), ids);
        // Keys are unique: a later Template with the same Key replaces the earlier one.
        d.templateTags.insert(QString::fromUtf8(attributeText(t, "Key", "")), ids);
    }
}

// Escapes the layer list's two separators and "%" itself, e.g. "a,b;50%" becomes "a%2Cb%3B50%25",
// so a name cannot split an entry.
QString percentEscaped(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (c == QLatin1Char('%'))
            out += QLatin1String("%25");
        else if (c == QLatin1Char(','))
            out += QLatin1String("%2C");
        else if (c == QLatin1Char(';'))
            out += QLatin1String("%3B");
        else
            out += c;
    }
    return out;
}

// Undoes percentEscaped; any other "%" stays as it is, so names written
// before escaping existed read as they were.
QString percentUnescaped(const QStringRef &text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        // Needs two characters after "%", and the codes match in either case, so "%2c" also gives
        // ","; "%41" and a trailing "%2" are copied unchanged.
        if (text.at(i) == QLatin1Char('%') && i + 2 < text.size()) {
            const QStringRef code = text.mid(i + 1, 2);
            if (code.compare(QLatin1String("25"), Qt::CaseInsensitive) == 0) {
                out += QLatin1Char('%');
                i += 2;
                continue;
            }
            if (code.compare(QLatin1String("2C"), Qt::CaseInsensitive) == 0) {
                out += QLatin1Char(',');
                i += 2;
                continue;
            }
            if (code.compare(QLatin1String("3B"), Qt::CaseInsensitive) == 0) {
                out += QLatin1Char(';');
                i += 2;
                continue;
            }
        }
        out += text.at(i);
    }
    return out;
}

// "line L, column C: what" of a parse error at a byte offset.
QString parseErrorText(const QByteArray &xml, const pugi::xml_parse_result &result)
{
    // The offset is clamped into the buffer, so an offset past the end counts up to the last byte.
    const int offset = int(qBound<ptrdiff_t>(0, result.offset, xml.size()));
    int line = 1;
    int lineStart = 0;
    for (int i = 0; i < offset; ++i) {
        if (xml.at(i) == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    // The column counts decoded characters, not bytes: in a line "é<" with the error at "<" the
    // two bytes of "é" give column 2.
    const int column = QString::fromUtf8(xml.constData() + lineStart, offset - lineStart).size() + 1;
    QString what = QString::fromLatin1(result.description());
    // A mismatch reported at the very end means the file stops with elements still open, and the
    // message says so in plain words.
    if (result.status == pugi::status_end_element_mismatch && offset >= xml.size())
        what = QStringLiteral("the file ends before its elements are closed");
    return QStringLiteral("line %1, column %2: %3").arg(line).arg(column).arg(what);
}

} // namespace

// ---- Reading ---------------------------------------------------------------

ScaFileData *ScaFileProcessor::loadFileData(
    const QByteArray &xml, const QString &fileName, QString *error)
{
    // pugixml parses a copy of the bytes, owned by the document.
    pugi::xml_document doc;
    // encoding_auto lets pugixml pick the encoding from a byte order mark or the declaration.
    const pugi::xml_parse_result parsed
        = doc.load_buffer(xml.constData(), size_t(xml.size()), ParseOptions, pugi::encoding_auto);
    const pugi::xml_node root = doc.document_element();
    if (!parsed || !root) {
        pugi::xml_parse_result result = parsed;
        // A parse that succeeds but has no root element is reported as such, at the end of the
        // file.
        if (parsed) {
            result.status = pugi::status_no_document_element;
            result.offset = xml.size();
        }
        const QString why = parseErrorText(xml, result);
        if (error)
            *error = why;
        qCWarning(lcPageFile).noquote() << fileName << "does not parse:" << why;
        return nullptr;
    }

    auto d = std::make_unique<ScaFileData>();
    // The root's name is not checked; its attributes are all kept and written back on ScadaFile.
    for (const pugi::xml_attribute &a : root.attributes())
        d->rootAttributes.append({QString::fromUtf8(a.name()), QString::fromUtf8(a.value())});
    // Unknown sections before the first known one go to rootElementsBefore, the rest to
    // rootElementsAfter; toXml writes them before ItemList and after the known sections, so an
    // unknown section between known ones moves to the end.
    bool seenKnown = false;
    bool hasLayerOrder = false;
    QString layerText;
    for (const pugi::xml_node &section : root.children()) {
        if (section.type() != pugi::node_element)
            continue;
        const std::string_view name(section.name());
        if (name == "ItemList") {
            readItemList(section, *d);
        } else if (name == "PageProperties") {
            FieldReader reader(section);
            // Noted before the visit: without a layerOrder element the layers come only from the
            // layer ids the items use.
            hasLayerOrder = bool(section.child("layerOrder"));
            visitProperties(*d, reader, layerText);
            d->propertyExtras = reader.leftovers();
        } else if (name == "ScrollTags") {
            readScrollTags(section, *d);
        } else if (name == "TemplateTags") {
            readTemplates(section, *d);
        } else {
            (seenKnown ? d->rootElementsAfter : d->rootElementsBefore)
                .append(XmlNode::fromPugi(section));
            continue;
        }
        seenKnown = true;
    }

    if (hasLayerOrder)
        d->layers = layersFromText(layerText);
    // Runs after the layer text is read, so only ids missing from it get default layers.
    d->addMissingLayers();
    // A page without a fileName of its own takes the name it was loaded under, before the path
    // check.
    if (d->fileName.isEmpty())
        d->fileName = fileName;
    makePathsSafe(*d, fileName);
    d->updatePageFunctions();
    if (error)
        error->clear();
    // The caller owns the page.
    return d.release();
}

ScaFileData *ScaFileProcessor::loadFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return nullptr;
    }
    // Only the base name is passed, as the page's fallback name and for messages.
    return loadFileData(file.readAll(), QFileInfo(path).fileName(), error);
}

ScadaObjectLoadData_t *ScaFileProcessor::scadaObjectFromXML(QDomElement *item)
{
    return fromDom<ScadaObjectLoadData_t>(item);
}
TextItemLoadData_t *ScaFileProcessor::textItemFromXML(QDomElement *item)
{
    return fromDom<TextItemLoadData_t>(item);
}
ScheduleItemLoadData_t *ScaFileProcessor::schItemFromXML(QDomElement *item)
{
    return fromDom<ScheduleItemLoadData_t>(item);
}
RealTimeChartItemLoadData_t *ScaFileProcessor::rtchartItemFromXML(QDomElement *item)
{
    return fromDom<RealTimeChartItemLoadData_t>(item);
}
DbQueryTextItemLoadData_t *ScaFileProcessor::dbqTextItemFromXML(QDomElement *item)
{
    return fromDom<DbQueryTextItemLoadData_t>(item);
}
TableItemLoadData_t *ScaFileProcessor::tableItemFromXML(QDomElement *item)
{
    return fromDom<TableItemLoadData_t>(item);
}
GaugeItemLoadData_t *ScaFileProcessor::gaugeItemFromXML(QDomElement *item)
{
    return fromDom<GaugeItemLoadData_t>(item);
}
ImageItemLoadData_t *ScaFileProcessor::imageItemFromXML(QDomElement *item)
{
    return fromDom<ImageItemLoadData_t>(item);
}
WebFrameItemLoadData_t *ScaFileProcessor::webFrameItemFromXML(QDomElement *item)
{
    return fromDom<WebFrameItemLoadData_t>(item);
}

// ---- Layers and paths ------------------------------------------------------

QString ScaFileProcessor::layerOrderText(const QList<PageLayer_t> &layers)
{
    QString text;
    // Joined piece by piece: an escaped name holds "%2C", which arg() would fill.
    for (const PageLayer_t &l : layers) {
        // e.g. layer 3 named "a,b", visible, with values -1 and -1 gives "3,a%2Cb,1,-1,-1;".
        text += QString::number(l.id) + QLatin1Char(',') + percentEscaped(l.name)
            + QLatin1Char(',') + QLatin1Char(l.visible ? '1' : '0') + QLatin1Char(',')
            + QString::number(l.value1) + QLatin1Char(',') + QString::number(l.value2)
            + QLatin1Char(';');
    }
    return text;
}

QList<PageLayer_t> ScaFileProcessor::layersFromText(const QString &text)
{
    auto number = [](const QStringRef &s, int missing) {
        bool ok = false;
        const int v = s.trimmed().toInt(&ok);
        return ok ? v : missing;
    };
    QList<PageLayer_t> layers;
    // Empty entries are skipped, so a trailing ";" adds no layer.
    const QVector<QStringRef> entries = text.splitRef(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QStringRef &entry : entries) {
        const QVector<QStringRef> f = entry.split(QLatin1Char(','));
        bool ok = false;
        PageLayer_t l;
        // An entry whose id does not parse is dropped whole.
        l.id = f.at(0).trimmed().toInt(&ok);
        if (!ok)
            continue;
        // Missing fields take defaults: "5" alone gives layer 5 named "New Layer", visible, with
        // values -1 and -1.
        l.name = f.size() > 1 ? percentUnescaped(f.at(1))
                              : QCoreApplication::translate("ScaFileProcessor", "New Layer");
        // A visibility that does not parse counts as visible.
        l.visible = f.size() > 2 ? number(f.at(2), 1) != 0 : true;
        l.value1 = f.size() > 3 ? number(f.at(3), -1) : -1;
        l.value2 = f.size() > 4 ? number(f.at(4), -1) : -1;
        layers.append(l);
    }
    return layers;
}

bool ScaFileProcessor::isSafeFileName(const QString &name)
{
    // e.g. "page.sca" passes; "", ".", "..", "a/b", "a\\b" and "C:x" fail.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && !name.contains(QLatin1Char(':')) && !name.contains(QChar(0));
}

bool ScaFileProcessor::isSafeRelativePath(const QString &path)
{
    // An empty path places the page in the project directory itself and passes.
    if (path.isEmpty())
        return true;
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Backslashes are turned into slashes first, so "\\share" and "C:/x" fail like "/x".
    if (p.startsWith(QLatin1Char('/')) || p.contains(QLatin1Char(':')) || p.contains(QChar(0)))
        return false;
    const QVector<QStringRef> parts = p.splitRef(QLatin1Char('/'));
    for (const QStringRef &part : parts) {
        // Only whole components count: "a/../b" fails while "a/..b" passes.
        if (part == QLatin1String(".."))
            return false;
    }
    return true;
}

// ---- Writing ---------------------------------------------------------------

bool ScaFileProcessor::toXml(const ScaFileData *data, QByteArray *xml, QString *error)
{
    if (!data || !xml)
        return false;
    // Works on a copy so makePathsSafe does not change the caller's page.
    ScaFileData d = *data;
    makePathsSafe(d, d.fileName);

    XmlNode root;
    root.name = QStringLiteral("ScadaFile");
    root.attributes = d.rootAttributes;
    // Sections are written in a fixed order: leading unknown sections, ItemList, PageProperties,
    // ScrollTags, TemplateTags, trailing unknown sections.
    root.children = d.rootElementsBefore;

    XmlNode list;
    list.name = QStringLiteral("ItemList");
    auto &items = list.children;
    // Items are grouped by type in this order, not in the order they were read; unknown items and
    // other list elements follow.
    for (const auto &i : d.blocks)
        writeItem(i, items);
    for (const auto &i : d.texts)
        writeItem(i, items);
    for (const auto &i : d.schedules)
        writeItem(i, items);
    for (const auto &i : d.charts)
        writeItem(i, items);
    for (const auto &i : d.dbqTexts)
        writeItem(i, items);
    for (const auto &i : d.tables)
        writeItem(i, items);
    for (const auto &i : d.gauges)
        writeItem(i, items);
    for (const auto &i : d.images)
        writeItem(i, items);
    for (const auto &i : d.webFrames)
        writeItem(i, items);
    items += d.unknownItems;
    items += d.itemListExtras;
    root.children.append(list);

    XmlNode properties;
    properties.name = QStringLiteral("PageProperties");
    {
        FieldWriter writer(properties);
        // The layers are turned into the text that visitProperties writes as layerOrder.
        QString layerText = layerOrderText(d.layers);
        visitProperties(d, writer, layerText);
        writer.extras(d.propertyExtras);
    }
    root.children.append(properties);

    XmlNode scroll;
    scroll.name = QStringLiteral("ScrollTags");
    // ScrollTags is written even when the page has none.
    for (const ScrollTag_t &s : d.scrollTags) {
        XmlNode tag;
        tag.name = QStringLiteral("Tag");
        tag.attributes = {
            {QStringLiteral("TagID"), toText(s.tagId)}, {QStringLiteral("ScrollText"), s.text}};
        tag.attributes += s.otherAttributes;
        scroll.children.append(tag);
    }
    scroll.children += d.scrollTagsExtras;
    root.children.append(scroll);

    // TemplateTags only when there are templates; keys are sorted so the output does not depend on
    // hash order.
    if (!d.templateTags.isEmpty()) {
        XmlNode templates;
        templates.name = QStringLiteral("TemplateTags");
        QStringList keys = d.templateTags.keys();
        keys.sort();
        for (const QString &key : keys) {
            XmlNode t;
            t.name = QStringLiteral("Template");
            t.attributes = {
                {QStringLiteral("Key"), key}, {QStringLiteral("TagIDs"), toText(d.templateTags[key])}};
            templates.children.append(t);
        }
        root.children.append(templates);
    }
    root.children += d.rootElementsAfter;

    // Checked before anything is written, so xml is untouched on this failure.
    if (!root.isXmlSafe()) {
        if (error)
            *error = QStringLiteral("a text of the page holds characters XML cannot carry");
        return false;
    }
    xml->clear();
    QXmlStreamWriter w(xml);
    w.setAutoFormatting(true);
    // One-space indentation per level.
    w.setAutoFormattingIndent(1);
    w.writeStartDocument();
    root.write(w);
    w.writeEndDocument();
    if (w.hasError()) {
        if (error)
            *error = QStringLiteral("the page could not be encoded");
        return false;
    }
    return true;
}

bool ScaFileProcessor::saveFileData(const ScaFileData *data, const QString &path, QString *error)
{
    QByteArray xml;
    if (!toXml(data, &xml, error)) {
        // The reason is logged only when the caller asked for it.
        qCWarning(lcPageFile).noquote() << path << "not written:" << (error ? *error : QString());
        return false;
    }
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the page only on commit, so any failure, a
    // short write included, leaves the old file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        qCWarning(lcPageFile).noquote() << "cannot write" << path << file.errorString();
        return false;
    }
    return true;
}
