#include "projectfiles/xmlnode.h"

#include <QDomElement>
#include <QLocale>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

bool XmlNode::hasAttribute(QLatin1String attributeName) const
{
    for (const Attribute &a : attributes) {
        if (a.first == attributeName)
            return true;
    }
    return false;
}

QString XmlNode::attribute(QLatin1String attributeName, const QString &missing) const
{
    for (const Attribute &a : attributes) {
        if (a.first == attributeName)
            return a.second;
    }
    return missing;
}

const XmlNode *XmlNode::child(QLatin1String childName) const
{
    for (const XmlNode &c : children) {
        if (c.name == childName)
            return &c;
    }
    return nullptr;
}

void XmlNode::setAttribute(const QString &attributeName, const QString &value)
{
    for (Attribute &a : attributes) {
        if (a.first == attributeName) {
            a.second = value;
            return;
        }
    }
    attributes.append({attributeName, value});
}

bool XmlNode::read(QXmlStreamReader &reader, XmlNode *node)
{
    node->name = reader.name().toString();
    const QXmlStreamAttributes attributes = reader.attributes();
    node->attributes.reserve(attributes.size());
    for (const QXmlStreamAttribute &a : attributes)
        node->attributes.append({a.qualifiedName().toString(), a.value().toString()});

    QString pending;
    // Text between child elements is kept unless it is only the indentation.
    auto flushText = [&]() {
        if (!pending.isEmpty() && !pending.trimmed().isEmpty()) {
            XmlNode piece;
            piece.text = pending;
            node->children.append(piece);
        }
        pending.clear();
    };
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            flushText();
            node->children.append(XmlNode());
            if (!read(reader, &node->children.last()))
                return false;
            break;
        }
        case QXmlStreamReader::Characters:
        case QXmlStreamReader::EntityReference:
            pending += reader.text();
            break;
        case QXmlStreamReader::EndElement:
            if (node->children.isEmpty())
                node->text = pending;
            else
                flushText();
            return true;
        default:
            break;
        }
    }
    return false;
}

XmlNode XmlNode::fromDom(const QDomElement &element)
{
    XmlNode node;
    node.name = element.tagName();
    const QDomNamedNodeMap attributes = element.attributes();
    for (int i = 0; i < attributes.count(); ++i) {
        const QDomAttr a = attributes.item(i).toAttr();
        node.attributes.append({a.name(), a.value()});
    }
    QString pending;
    bool hasElements = false;
    for (QDomNode n = element.firstChild(); !n.isNull(); n = n.nextSibling()) {
        if (n.isElement()) {
            if (!pending.trimmed().isEmpty()) {
                XmlNode piece;
                piece.text = pending;
                node.children.append(piece);
            }
            pending.clear();
            hasElements = true;
            node.children.append(fromDom(n.toElement()));
        } else if (n.isCharacterData()) {
            pending += n.toCharacterData().data();
        }
    }
    if (!hasElements) {
        node.text = pending;
    } else if (!pending.trimmed().isEmpty()) {
        XmlNode piece;
        piece.text = pending;
        node.children.append(piece);
    }
    return node;
}

void XmlNode::write(QXmlStreamWriter &writer) const
{
    if (isText()) {
        writer.writeCharacters(text);
        return;
    }
    writer.writeStartElement(name);
    for (const Attribute &a : attributes)
        writer.writeAttribute(a.first, a.second);
    if (children.isEmpty())
        writer.writeCharacters(text);
    for (const XmlNode &c : children)
        c.write(writer);
    writer.writeEndElement();
}

bool XmlNode::isXmlSafe() const
{
    if (!XmlText::isXmlSafe(name) || !XmlText::isXmlSafe(text))
        return false;
    for (const Attribute &a : attributes) {
        if (!XmlText::isXmlSafe(a.first) || !XmlText::isXmlSafe(a.second))
            return false;
    }
    for (const XmlNode &c : children) {
        if (!c.isXmlSafe())
            return false;
    }
    return true;
}

bool XmlText::isXmlSafe(const QString &text)
{
    const int n = text.size();
    const QChar *s = text.constData();
    for (int i = 0; i < n; ++i) {
        const ushort c = s[i].unicode();
        if (c >= 0x20 && c <= 0xD7FF)
            continue;
        if (c == 0x9 || c == 0xA || c == 0xD || (c >= 0xE000 && c <= 0xFFFD))
            continue;
        // A surrogate must be half of a pair.
        if (QChar::isHighSurrogate(c) && i + 1 < n && s[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        return false;
    }
    return true;
}

QString XmlText::number(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}
