#pragma once

// A small element tree for the parts of a project file that a reader keeps
// without interpreting them: what it reads, it writes back unchanged
// (elements, attributes and text; comments and processing instructions are
// not kept).

#include <QPair>
#include <QString>
#include <QVector>

class QXmlStreamWriter;

namespace pugi {
class xml_node;
}

struct XmlNode {
    using Attribute = QPair<QString, QString>;

    QString name; // empty for a piece of text between child elements
    QVector<Attribute> attributes;
    QString text; // the text of an element without child elements, or of a text piece
    QVector<XmlNode> children;

    bool isText() const { return name.isEmpty(); }

    // A copy of a parsed element and everything in it.
    static XmlNode fromPugi(const pugi::xml_node &element);
    void write(QXmlStreamWriter &writer) const;

    // False when a name, attribute or text holds characters XML cannot carry.
    bool isXmlSafe() const;
};

namespace XmlText {
// True when every character of the text can stand in an XML document.
bool isXmlSafe(const QString &text);
// The shortest text that reads back as exactly the same double.
QString number(double value);
// Writes the text as character data. A carriage return is written as a
// character reference: a parser turns a literal one into a line feed.
void writeCharacters(QXmlStreamWriter &writer, const QString &text);
} // namespace XmlText
