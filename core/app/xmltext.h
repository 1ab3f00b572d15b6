#pragma once

#include <QString>

namespace XmlText {

// Text for an XML attribute value written by hand: markup characters and the
// white space an attribute value would not keep become references; characters
// XML 1.0 does not allow become U+FFFD, so the document always parses.
QString attributeValue(const QString &text);

} // namespace XmlText
