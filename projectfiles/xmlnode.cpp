/*
 * Copies a parsed pugixml element into an XmlNode tree and writes that tree out again with
 * QXmlStreamWriter. fromPugi keeps child elements and non-blank text runs in document order, and
 * write emits them in that same order. isXmlSafe checks the whole tree, so a caller can refuse to
 * write text that XML cannot carry.
 */
#include "projectfiles/xmlnode.h"

#include <QLocale>
#include <QXmlStreamWriter>

#include <pugixml.hpp>

XmlNode XmlNode::fromPugi(const pugi::xml_node &element)
{
    XmlNode node;
    node.name = QString::fromUtf8(element.name());
    for (const pugi::xml_attribute &a : element.attributes())
        node.attributes.append({QString::fromUtf8(a.name()), QString::fromUtf8(a.value())});
    // Adjacent text and CDATA pieces build up here into one run. Skipped comments do not break a
    // run, so "a<![CDATA[b]]>c" becomes "abc".
    QString pending;
    bool hasElements = false;
    // Text between child elements is kept unless it is only the indentation.
    auto flushText = [&]() {
        if (!pending.trimmed().isEmpty()) {
            XmlNode piece;
            piece.text = pending;
            node.children.append(piece);
        }
        pending.clear();
    };
    for (const pugi::xml_node &c : element.children()) {
        if (c.type() == pugi::node_element) {
            flushText();
            hasElements = true;
            node.children.append(fromPugi(c));
        } else if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
            pending += QString::fromUtf8(c.value());
        }
    }
    // An element without child elements keeps all its text, whitespace included. With child
    // elements, a trailing run is kept only when it is not blank.
    if (hasElements)
        flushText();
    else
        node.text = pending;
    return node;
}

void XmlNode::write(QXmlStreamWriter &writer) const
{
    if (isText()) {
        XmlText::writeCharacters(writer, text);
        return;
    }
    writer.writeStartElement(name);
    for (const Attribute &a : attributes)
        writer.writeAttribute(a.first, a.second);
    // An element with children writes only those children; its own text field is not written.
    if (children.isEmpty())
        XmlText::writeCharacters(writer, text);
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
        // Surrogates, 0xFFFE and 0xFFFF fall outside both accepted ranges. A lone low surrogate,
        // or a high surrogate at the end, is rejected.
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
    // QString::number uses the C locale, so the decimal point does not depend on the user's
    // settings.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

void XmlText::writeCharacters(QXmlStreamWriter &writer, const QString &text)
{
    int start = 0;
    // Splits the text at each carriage return: "a\r\nb" writes "a", then "&#13;", then "\nb".
    for (int cr = text.indexOf(QLatin1Char('\r')); cr >= 0;
         cr = text.indexOf(QLatin1Char('\r'), start)) {
        writer.writeCharacters(text.mid(start, cr - start));
        writer.writeEntityReference(QStringLiteral("#13"));
        start = cr + 1;
    }
    // When there is no carriage return, start is 0 and the whole text is written without taking a
    // copy.
    writer.writeCharacters(start ? text.mid(start) : text);
}
