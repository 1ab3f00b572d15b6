/*
 * Turns macro text into a script body in one left-to-right pass. Parser::run copies string
 * literals and comments unchanged and hands each ':' and '$' to statistic or tagReference. Each of
 * those returns how many characters a reference used, or 0 so that the character is copied as
 * plain text. Every statistic or tag value found goes through addParameter, which reuses an equal
 * earlier parameter and writes its name into the body. Write targets are listed and kept as text,
 * and fail keeps only the first error.
 */
#include "live/macro/macrotokenizer.h"

#include <QCoreApplication>

namespace MacroTokenizer {

namespace {

// statistic tries these in array order against the text just after the colon; takesArgument false
// accepts only empty parentheses.
struct Keyword {
    const char *name; // after the colon, up to and including "("
    MacroToken::Kind kind;
    bool takesArgument;
};

// Longest names first, so that no name is taken for the start of another.
const Keyword keywords[] = {
    {"UNCONNECTEDCHANNELS(", MacroToken::UnconnectedChannels, true},
    {"CONNECTEDCHANNELS(", MacroToken::ConnectedChannels, true},
    {"ACKEDALARMCOUNT(", MacroToken::AckedAlarmCount, true},
    {"ACTALARMCOUNT(", MacroToken::ActiveAlarmCount, true},
    {"ALARMCOUNT(", MacroToken::AlarmCount, true},
    {"SYSTEMTIME(", MacroToken::SystemTime, false},
};

// Argument characters: printable ASCII from '*' to '~' (no blank, no
// quotes, no parentheses).
bool isArgumentChar(QChar c)
{
    // ')' is 0x29, just below the range, so the argument scan in statistic stops on it; a blank or
    // a quote also ends the scan, and the reference is then not taken.
    return c.unicode() >= 0x2a && c.unicode() <= 0x7e;
}

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isIdentifierChar(QChar c)
{
    // Letters and digits of any script, '_' and '$'. A '$' after any of these, as in "a${1}", is
    // not a tag reference.
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

bool startsWithAt(const QString &text, int at, const char *word)
{
    const int n = int(qstrlen(word));
    if (at + n > text.size())
        return false;
    for (int k = 0; k < n; ++k) {
        if (text.at(at + k) != QLatin1Char(word[k]))
            return false;
    }
    return true;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("MacroTokenizer", text);
}

class Parser {
public:
    explicit Parser(const QString &text)
        : m_text(text)
    {
    }

    MacroSource run();

private:
    // Each returns the length of the reference at m_pos, or 0 when there is none.
    int statistic();
    int tagReference();
    void addParameter(const MacroToken &token);
    void fail(const QString &error)
    {
        if (m_out.error.isEmpty())
            m_out.error = error;
    }

    // A reference to the caller's string, so the parser must not outlive the text it was given;
    // parse ensures this by using a temporary.
    const QString &m_text;
    int m_pos = 0;
    MacroSource m_out;
};

MacroSource Parser::run()
{
    const int n = m_text.size();
    m_out.body.reserve(n + 16);
    while (m_pos < n) {
        const QChar c = m_text.at(m_pos);
        // String literals and comments are copied as they are.
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            int end = m_pos + 1;
            // The literal ends at its matching quote or at a line end. A backslash skips the next
            // character, so in 'a\'b' the escaped quote does not end it.
            while (end < n && m_text.at(end) != c && m_text.at(end) != QLatin1Char('\n')) {
                if (m_text.at(end) == QLatin1Char('\\'))
                    ++end;
                ++end;
            }
            // One past the closing quote, clamped to the text's end for an unterminated literal or
            // a trailing backslash.
            end = qMin(n, end + 1);
            m_out.body += m_text.midRef(m_pos, end - m_pos);
            m_pos = end;
            continue;
        }
        if (c == QLatin1Char('/') && m_pos + 1 < n) {
            const QChar next = m_text.at(m_pos + 1);
            int end = -1;
            if (next == QLatin1Char('/')) {
                // A line comment stops before its newline, which the ordinary path then copies.
                end = m_text.indexOf(QLatin1Char('\n'), m_pos);
                end = end < 0 ? n : end;
            } else if (next == QLatin1Char('*')) {
                end = m_text.indexOf(QLatin1String("*/"), m_pos + 2);
                end = end < 0 ? n : end + 2;
            }
            // A '/' followed by anything else, such as a division, leaves end at -1 and is copied
            // as a plain character.
            if (end >= 0) {
                m_out.body += m_text.midRef(m_pos, end - m_pos);
                m_pos = end;
                continue;
            }
        }
        int length = 0;
        if (c == QLatin1Char(':'))
            length = statistic();
        else if (c == QLatin1Char('$'))
            length = tagReference();
        // 0 from either handler means no reference starts here, so the ':' or '$' goes into the
        // body as itself.
        if (length > 0) {
            m_pos += length;
            continue;
        }
        m_out.body += c;
        ++m_pos;
    }
    return m_out;
}

int Parser::statistic()
{
    for (const Keyword &k : keywords) {
        if (!startsWithAt(m_text, m_pos + 1, k.name))
            continue;
        // Example: for ":ALARMCOUNT(Pump)" at m_pos 0, argStart is 12, end stops at the ')' at 16,
        // and the function returns 17, the whole reference.
        const int argStart = m_pos + 1 + int(qstrlen(k.name));
        int end = argStart;
        while (end < m_text.size() && isArgumentChar(m_text.at(end)))
            ++end;
        if (end >= m_text.size() || m_text.at(end) != QLatin1Char(')'))
            return 0; // not a reference: the script sees the text and fails on it
        // Only SYSTEMTIME takes no argument, so ":SYSTEMTIME(x)" is left as text.
        if (!k.takesArgument && end != argStart)
            return 0;
        MacroToken token;
        token.kind = k.kind;
        token.argument = m_text.mid(argStart, end - argStart);
        addParameter(token);
        return end + 1 - m_pos;
    }
    return 0;
}

int Parser::tagReference()
{
    // "${n}" or "${/n}"; a "$" inside an identifier is the identifier's.
    if (m_pos > 0 && isIdentifierChar(m_text.at(m_pos - 1)))
        return 0;
    if (!startsWithAt(m_text, m_pos, "${"))
        return 0;
    int at = m_pos + 2;
    const bool write = at < m_text.size() && m_text.at(at) == QLatin1Char('/');
    if (write)
        ++at;
    const int digitsStart = at;
    while (at < m_text.size() && isDigit(m_text.at(at)))
        ++at;
    // At least one digit and a closing brace are needed, so "${}" or "${12" stays as text.
    if (at == digitsStart || at >= m_text.size() || m_text.at(at) != QLatin1Char('}'))
        return 0;
    const QStringRef digits = m_text.midRef(digitsStart, at - digitsStart);
    bool ok = false;
    const qulonglong id = digits.toULongLong(&ok);
    MacroToken token;
    token.kind = write ? MacroToken::WriteTarget : MacroToken::TagValue;
    // A digit string too long for qulonglong fails the conversion, and "${64000}" reaches
    // TagIdLimit. Either way the error names ids 0 to 63999, and the reference is still consumed
    // with tag id -1.
    if (!ok || id >= qulonglong(TagIdLimit)) {
        fail(tr("%1 names no tag: tag ids run from 0 to %2")
                 .arg(m_text.mid(m_pos, at + 1 - m_pos))
                 .arg(TagIdLimit - 1));
        token.tagId = -1;
    } else {
        token.tagId = int(id);
    }
    if (write) {
        m_out.writeTargets.append(token.tagId);
        // Kept as text: such a macro is not run.
        m_out.body += m_text.midRef(m_pos, at + 1 - m_pos);
    } else {
        addParameter(token);
    }
    return at + 1 - m_pos;
}

void Parser::addParameter(const MacroToken &token)
{
    // indexOf uses MacroToken::operator==, so "${5}" written twice maps both uses to one
    // parameter, e.g. "zd$0".
    int index = m_out.parameters.indexOf(token);
    if (index < 0) {
        index = m_out.parameters.size();
        m_out.parameters.append(token);
    }
    // Blanks around the name keep it from joining a neighbouring word or number.
    m_out.body += QLatin1Char(' ') + parameterName(index) + QLatin1Char(' ');
}

} // namespace

MacroSource parse(const QString &macro)
{
    return Parser(macro).run();
}

// Index 3 gives "zd$3". run never rescans the body, so this '$' is not read as a reference.
QString parameterName(int index)
{
    return QStringLiteral("zd$") + QString::number(index);
}

} // namespace MacroTokenizer
