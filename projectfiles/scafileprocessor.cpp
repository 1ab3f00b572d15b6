#include "projectfiles/scafileprocessor.h"

#include <QCoreApplication>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QVarLengthArray>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <memory>

Q_LOGGING_CATEGORY(lcPageFile, "zd.projectfiles.pages")

namespace {

// ---- Field values as text ------------------------------------------------

// Malformed numbers keep the field's default.
void fromText(const QString &s, QString &f)
{
    f = s;
}
void fromText(const QString &s, int &f)
{
    bool ok = false;
    const int v = s.toInt(&ok);
    if (ok)
        f = v;
    else if (!s.isEmpty()) {
        const int w = s.trimmed().toInt(&ok);
        if (ok)
            f = w;
    }
}
void fromText(const QString &s, qint64 &f)
{
    bool ok = false;
    const qint64 v = s.trimmed().toLongLong(&ok);
    if (ok)
        f = v;
}
void fromText(const QString &s, double &f)
{
    bool ok = false;
    const double v = s.toDouble(&ok);
    if (ok)
        f = v;
    else if (!s.isEmpty()) {
        const double w = s.trimmed().toDouble(&ok);
        if (ok)
            f = w;
    }
}
void fromText(const QString &s, bool &f)
{
    const QString t = s.trimmed();
    if (t == QLatin1String("true"))
        f = true;
    else if (t == QLatin1String("false"))
        f = false;
    else {
        bool ok = false;
        const int v = t.toInt(&ok);
        if (ok)
            f = v != 0;
    }
}
void fromText(const QString &s, QList<int> &f)
{
    f.clear();
    const QVector<QStringRef> parts = s.splitRef(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QStringRef &p : parts) {
        bool ok = false;
        const int v = p.trimmed().toInt(&ok);
        if (ok)
            f.append(v);
    }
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
    return f ? QStringLiteral("1") : QStringLiteral("0");
}
QString toText(const QList<int> &f)
{
    QStringList parts;
    parts.reserve(f.size());
    for (int v : f)
        parts.append(QString::number(v));
    return parts.join(QLatin1Char(','));
}

// ---- Structured fields: element node <-> value ----------------------------

template<typename T> void fromNode(const XmlNode &n, T &f)
{
    fromText(n.text, f);
}

void fromNode(const XmlNode &n, QList<ChartSeries_t> &f)
{
    f.clear();
    for (const XmlNode &c : n.children) {
        if (c.name != QLatin1String("TagData"))
            continue;
        ChartSeries_t s;
        fromText(c.attribute(QLatin1String("Tag"), QStringLiteral("-1")), s.tagId);
        fromText(c.attribute(QLatin1String("LineStyle"), QStringLiteral("1")), s.lineStyle);
        s.lineColor = c.attribute(QLatin1String("LineColor"), s.lineColor);
        f.append(s);
    }
}

void fromNode(const XmlNode &n, TableData_t &f)
{
    f = TableData_t();
    for (const XmlNode &c : n.children) {
        if (c.name == QLatin1String("TableWidth")) {
            fromText(c.text, f.width);
        } else if (c.name == QLatin1String("TableHeight")) {
            fromText(c.text, f.height);
        } else if (c.name == QLatin1String("StyleSheet")) {
            f.styleSheet = c.text;
        } else if (c.name == QLatin1String("ColumnGroup")) {
            for (const XmlNode &column : c.children) {
                if (column.name != QLatin1String("Column"))
                    continue;
                int width = 0;
                fromText(column.attribute(QLatin1String("width")), width);
                f.columnWidths.append(width);
            }
        } else if (c.name == QLatin1String("Row")) {
            QList<TableCell_t> row;
            for (const XmlNode &cell : c.children) {
                if (cell.name != QLatin1String("CellText"))
                    continue;
                TableCell_t t;
                t.text = cell.attribute(QLatin1String("cellText"));
                t.font = cell.attribute(QLatin1String("cellFont"), t.font);
                t.textColor = cell.attribute(QLatin1String("cellTextColor"), t.textColor);
                fromText(cell.attribute(QLatin1String("cellTextAlignment")), t.alignment);
                fromText(cell.attribute(QLatin1String("cellRowSpan")), t.rowSpan);
                fromText(cell.attribute(QLatin1String("cellColumnSpan")), t.columnSpan);
                row.append(t);
            }
            f.rows.append(row);
        }
    }
}

template<typename T> void toNode(const T &f, XmlNode &n)
{
    n.text = toText(f);
}

void toNode(const QList<ChartSeries_t> &f, XmlNode &n)
{
    for (const ChartSeries_t &s : f) {
        XmlNode c;
        c.name = QStringLiteral("TagData");
        c.attributes = {{QStringLiteral("Tag"), toText(s.tagId)},
            {QStringLiteral("LineStyle"), toText(s.lineStyle)},
            {QStringLiteral("LineColor"), s.lineColor}};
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
            cell.attributes = {{QStringLiteral("cellText"), t.text},
                {QStringLiteral("cellFont"), t.font},
                {QStringLiteral("cellTextColor"), t.textColor},
                {QStringLiteral("cellTextAlignment"), toText(t.alignment)},
                {QStringLiteral("cellRowSpan"), toText(t.rowSpan)},
                {QStringLiteral("cellColumnSpan"), toText(t.columnSpan)}};
            r.children.append(cell);
        }
        n.children.append(r);
    }
}

// ---- Visitors --------------------------------------------------------------

// Fills a record from an element: each field from the first child element
// (or attribute) of its name; remembers what was used so that the rest can
// be kept.
class FieldReader {
public:
    explicit FieldReader(const XmlNode &node)
        : m_node(node)
        , m_used(node.children.size())
        , m_attributesUsed(node.children.size() + 1)
    {
        std::fill(m_used.begin(), m_used.end(), false);
        std::fill(m_attributesUsed.begin(), m_attributesUsed.end(), 0);
    }

    template<typename T> void elem(const char *name, T &field)
    {
        const int i = find(name);
        if (i >= 0)
            fromNode(m_node.children.at(i), field);
    }

    template<typename T> void attr(const char *element, const char *attribute, T &field)
    {
        const int i = element ? find(element) : -1;
        if (element && i < 0)
            return;
        const XmlNode &n = i < 0 ? m_node : m_node.children.at(i);
        quint64 &used = m_attributesUsed[i + 1];
        const QLatin1String name(attribute);
        for (int a = 0; a < n.attributes.size(); ++a) {
            if (n.attributes.at(a).first == name) {
                fromText(n.attributes.at(a).second, field);
                if (a < 64)
                    used |= quint64(1) << a;
                return;
            }
        }
    }

    // The text of a child element; missing when there is none.
    QString text(const char *name, const QString &missing = QString())
    {
        const int i = find(name);
        return i < 0 ? missing : m_node.children.at(i).text;
    }

    XmlExtras leftovers() const
    {
        XmlExtras extras;
        for (int i = -1; i < m_node.children.size(); ++i) {
            if (i >= 0 && !m_used[i]) {
                extras.elements.append(m_node.children.at(i));
                continue;
            }
            const XmlNode &n = i < 0 ? m_node : m_node.children.at(i);
            const quint64 used = m_attributesUsed[i + 1];
            XmlNode unknown;
            for (int a = 0; a < n.attributes.size(); ++a) {
                if (a >= 64 || !(used & (quint64(1) << a)))
                    unknown.attributes.append(n.attributes.at(a));
            }
            if (!unknown.attributes.isEmpty()) {
                unknown.name = i < 0 ? QString() : n.name;
                extras.attributes.append(unknown);
            }
        }
        return extras;
    }

private:
    // The first child element of that name. The writer's order is the
    // visitors' order, so the first child not used yet is nearly always it.
    int find(const char *name)
    {
        const QLatin1String wanted(name);
        if (m_lastIndex >= 0 && m_node.children.at(m_lastIndex).name == wanted)
            return m_lastIndex;
        const int n = m_node.children.size();
        for (int i = m_firstUnused; i < n; ++i) {
            const XmlNode &c = m_node.children.at(i);
            if (c.name == wanted && !c.isText()) {
                m_used[i] = true;
                while (m_firstUnused < n && m_used[m_firstUnused])
                    ++m_firstUnused;
                m_lastIndex = i;
                return i;
            }
        }
        return -1;
    }

    const XmlNode &m_node;
    QVarLengthArray<bool, 48> m_used;
    // Bit a of entry i + 1: attribute a of child i was used (entry 0: the
    // element itself). Elements with more than 64 attributes keep the rest.
    QVarLengthArray<quint64, 48> m_attributesUsed;
    int m_firstUnused = 0;
    int m_lastIndex = -1;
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
        XmlNode *n = element ? child(QLatin1String(element)) : &m_node;
        n->attributes.append({QLatin1String(attribute), toText(field)});
    }

    void extras(const XmlExtras &extras)
    {
        for (const XmlNode &a : extras.attributes) {
            XmlNode *n = a.name.isEmpty() ? &m_node : child(a.name);
            n->attributes += a.attributes;
        }
        m_node.children += extras.elements;
    }

private:
    template<typename Name> XmlNode *child(const Name &name)
    {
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

const QLatin1String ItemTypeElement("ItemType");

template<typename Record> Record readItem(const XmlNode &item)
{
    Record record;
    FieldReader reader(item);
    reader.text("ItemType");
    record.visit(reader);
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

template<typename Record> Record *fromDom(QDomElement *element)
{
    if (!element || element->isNull())
        return nullptr;
    return new Record(readItem<Record>(XmlNode::fromDom(*element)));
}

// Page properties, walked like an item record.
template<class V> void visitProperties(ScaFileData &d, V &v, QString &layerText)
{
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
    return n.mid(n.lastIndexOf(QLatin1Char('/')) + 1);
}

// Values that would take a page outside its folder are dropped.
void makePathsSafe(ScaFileData &d, const QString &givenFileName)
{
    if (!ScaFileProcessor::isSafeFileName(d.fileName)) {
        const QString fallback = plainFileName(givenFileName);
        if (!d.fileName.isEmpty())
            qCWarning(lcPageFile).noquote()
                << "page file name" << d.fileName << "is not a plain file name; using" << fallback;
        d.fileName = ScaFileProcessor::isSafeFileName(fallback) ? fallback : QString();
    }
    if (!ScaFileProcessor::isSafeRelativePath(d.relativePath)) {
        qCWarning(lcPageFile).noquote()
            << "page" << d.fileName << ": relative path" << d.relativePath
            << "leaves the project directory; dropped";
        d.relativePath.clear();
    }
}

void readItemList(const XmlNode &list, ScaFileData &d)
{
    for (const XmlNode &item : list.children) {
        if (item.name != QLatin1String("Item")) {
            d.itemListExtras.append(item);
            continue;
        }
        const XmlNode *typeNode = item.child(ItemTypeElement);
        const QString type = typeNode ? typeNode->text.trimmed() : QString();
        if (!typeNode || type == QLatin1String(ScadaObjectLoadData_t::typeName))
            d.blocks.append(readItem<ScadaObjectLoadData_t>(item));
        else if (type == QLatin1String(TextItemLoadData_t::typeName))
            d.texts.append(readItem<TextItemLoadData_t>(item));
        else if (type == QLatin1String(ScheduleItemLoadData_t::typeName))
            d.schedules.append(readItem<ScheduleItemLoadData_t>(item));
        else if (type == QLatin1String(RealTimeChartItemLoadData_t::typeName))
            d.charts.append(readItem<RealTimeChartItemLoadData_t>(item));
        else if (type == QLatin1String(DbQueryTextItemLoadData_t::typeName))
            d.dbqTexts.append(readItem<DbQueryTextItemLoadData_t>(item));
        else if (type == QLatin1String(TableItemLoadData_t::typeName))
            d.tables.append(readItem<TableItemLoadData_t>(item));
        else if (type == QLatin1String(GaugeItemLoadData_t::typeName))
            d.gauges.append(readItem<GaugeItemLoadData_t>(item));
        else if (type == QLatin1String(ImageItemLoadData_t::typeName))
            d.images.append(readItem<ImageItemLoadData_t>(item));
        else if (type == QLatin1String(WebFrameItemLoadData_t::typeName))
            d.webFrames.append(readItem<WebFrameItemLoadData_t>(item));
        else
            d.unknownItems.append(item);
    }
}

void readScrollTags(const XmlNode &list, ScaFileData &d)
{
    for (const XmlNode &tag : list.children) {
        if (tag.name != QLatin1String("Tag"))
            continue;
        ScrollTag_t s;
        fromText(tag.attribute(QLatin1String("TagID"), QStringLiteral("0")), s.tagId);
        s.text = tag.attribute(QLatin1String("ScrollText"), s.text);
        d.scrollTags.append(s);
    }
}

void readTemplates(const XmlNode &list, ScaFileData &d)
{
    for (const XmlNode &t : list.children) {
        if (t.name != QLatin1String("Template"))
            continue;
        QList<int> ids;
        fromText(t.attribute(QLatin1String("TagIDs")), ids);
        d.templateTags.insert(t.attribute(QLatin1String("Key")), ids);
    }
}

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

QString parseErrorText(const QXmlStreamReader &r)
{
    return QStringLiteral("line %1, column %2: %3")
        .arg(r.lineNumber())
        .arg(r.columnNumber())
        .arg(r.errorString());
}

} // namespace

// ---- Reading ---------------------------------------------------------------

ScaFileData *ScaFileProcessor::loadFileData(
    const QByteArray &xml, const QString &fileName, QString *error)
{
    QXmlStreamReader r(xml);
    r.setNamespaceProcessing(false);
    if (!r.readNextStartElement()) {
        if (!r.hasError())
            r.raiseError(QStringLiteral("the file holds no element"));
        if (error)
            *error = parseErrorText(r);
        return nullptr;
    }
    auto d = std::make_unique<ScaFileData>();
    for (const QXmlStreamAttribute &a : r.attributes())
        d->rootAttributes.append({a.qualifiedName().toString(), a.value().toString()});

    bool seenKnown = false;
    bool hasLayerOrder = false;
    QString layerText;
    while (r.readNextStartElement()) {
        XmlNode section;
        if (!XmlNode::read(r, &section))
            break;
        if (section.name == QLatin1String("ItemList")) {
            readItemList(section, *d);
        } else if (section.name == QLatin1String("PageProperties")) {
            FieldReader reader(section);
            hasLayerOrder = section.child(QLatin1String("layerOrder")) != nullptr;
            visitProperties(*d, reader, layerText);
            d->propertyExtras = reader.leftovers();
        } else if (section.name == QLatin1String("ScrollTags")) {
            readScrollTags(section, *d);
        } else if (section.name == QLatin1String("TemplateTags")) {
            readTemplates(section, *d);
        } else {
            (seenKnown ? d->rootElementsAfter : d->rootElementsBefore).append(section);
            continue;
        }
        seenKnown = true;
    }
    // Anything after the root element must still be well-formed.
    while (!r.atEnd() && !r.hasError())
        r.readNext();
    if (r.hasError()) {
        if (error)
            *error = parseErrorText(r);
        qCWarning(lcPageFile).noquote() << fileName << "does not parse:" << parseErrorText(r);
        return nullptr;
    }

    if (hasLayerOrder)
        d->layers = layersFromText(layerText);
    d->addMissingLayers();
    if (d->fileName.isEmpty())
        d->fileName = fileName;
    makePathsSafe(*d, fileName);
    d->updatePageFunctions();
    if (error)
        error->clear();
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
    for (const PageLayer_t &l : layers) {
        text += QStringLiteral("%1,%2,%3,%4,%5;")
                    .arg(l.id)
                    .arg(percentEscaped(l.name))
                    .arg(l.visible ? 1 : 0)
                    .arg(l.value1)
                    .arg(l.value2);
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
    const QVector<QStringRef> entries = text.splitRef(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QStringRef &entry : entries) {
        const QVector<QStringRef> f = entry.split(QLatin1Char(','));
        bool ok = false;
        PageLayer_t l;
        l.id = f.at(0).trimmed().toInt(&ok);
        if (!ok)
            continue;
        l.name = f.size() > 1 ? percentUnescaped(f.at(1))
                              : QCoreApplication::translate("ScaFileProcessor", "New Layer");
        l.visible = f.size() > 2 ? number(f.at(2), 1) != 0 : true;
        l.value1 = f.size() > 3 ? number(f.at(3), -1) : -1;
        l.value2 = f.size() > 4 ? number(f.at(4), -1) : -1;
        layers.append(l);
    }
    return layers;
}

bool ScaFileProcessor::isSafeFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && !name.contains(QLatin1Char(':')) && !name.contains(QChar(0));
}

bool ScaFileProcessor::isSafeRelativePath(const QString &path)
{
    if (path.isEmpty())
        return true;
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (p.startsWith(QLatin1Char('/')) || p.contains(QLatin1Char(':')) || p.contains(QChar(0)))
        return false;
    const QVector<QStringRef> parts = p.splitRef(QLatin1Char('/'));
    for (const QStringRef &part : parts) {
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
    ScaFileData d = *data;
    makePathsSafe(d, d.fileName);

    XmlNode root;
    root.name = QStringLiteral("ScadaFile");
    root.attributes = d.rootAttributes;
    root.children = d.rootElementsBefore;

    XmlNode list;
    list.name = QStringLiteral("ItemList");
    auto &items = list.children;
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
        QString layerText = layerOrderText(d.layers);
        visitProperties(d, writer, layerText);
        writer.extras(d.propertyExtras);
    }
    root.children.append(properties);

    XmlNode scroll;
    scroll.name = QStringLiteral("ScrollTags");
    for (const ScrollTag_t &s : d.scrollTags) {
        XmlNode tag;
        tag.name = QStringLiteral("Tag");
        tag.attributes = {
            {QStringLiteral("TagID"), toText(s.tagId)}, {QStringLiteral("ScrollText"), s.text}};
        scroll.children.append(tag);
    }
    root.children.append(scroll);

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

    if (!root.isXmlSafe()) {
        if (error)
            *error = QStringLiteral("a text of the page holds characters XML cannot carry");
        return false;
    }
    xml->clear();
    QXmlStreamWriter w(xml);
    w.setAutoFormatting(true);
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
        qCWarning(lcPageFile).noquote() << path << "not written:" << (error ? *error : QString());
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        qCWarning(lcPageFile).noquote() << "cannot write" << path << file.errorString();
        return false;
    }
    return true;
}
