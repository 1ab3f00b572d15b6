/*
 * Escapes a string for a double-quoted XML attribute value, copying it one character at a time
 * into a new string.
 */
#include "core/app/xmltext.h"

namespace XmlText {

QString attributeValue(const QString &text)
{
    QString out;
    // Escapes only ever lengthen the text, so a little room beyond the input size is reserved;
    // "a<b" becomes "a&lt;b", six characters.
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        const ushort u = c.unicode();
        switch (u) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\t':
            out += QLatin1String("&#9;");
            break;
        case '\n':
            out += QLatin1String("&#10;");
            break;
        case '\r':
            out += QLatin1String("&#13;");
            break;
        default:
            // Any other control character below 0x20, and the noncharacters U+FFFE and U+FFFF,
            // become U+FFFD; everything else is copied unchanged.
            out += (u < 0x20 || u == 0xfffe || u == 0xffff) ? QChar(0xfffd) : c;
        }
    }
    return out;
}

} // namespace XmlText
