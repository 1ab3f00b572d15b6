/*
 * Decides, in one left-to-right scan of the program text, whether evaluating it can neither change
 * engine state nor depend on anything but the text. Four name sets drive the scan: top-level names
 * that are allowed, members allowed after a dot, parser keywords, and every name a fresh engine
 * defines (collected once from a throwaway engine). Identifiers, number literals, dots and
 * operators are consumed token by token. Two flags carry context between tokens: whether a member
 * name must come next, and whether the last name read is one a fresh engine does not know.
 */
#include "live/formula/purescript_p.h"

#include <QScriptEngine>
#include <QScriptValueIterator>
#include <QSet>

namespace FormulaInternal {

namespace {

const QSet<QString> &globalNames()
{
    // Allowed top-level reads; isPureExpression checks this set before the reserved and engine
    // sets, so "true", "null" and "Math" pass even though those sets also hold them.
    static const QSet<QString> names {
        QStringLiteral("true"),
        QStringLiteral("false"),
        QStringLiteral("null"),
        QStringLiteral("undefined"),
        QStringLiteral("Infinity"),
        QStringLiteral("NaN"),
        QStringLiteral("Math"),
        QStringLiteral("Number"),
        QStringLiteral("isNaN"),
        QStringLiteral("isFinite"),
        QStringLiteral("parseFloat"),
        QStringLiteral("parseInt"),
    };
    return names;
}

// Members reachable after a dot. Only read-only constants and functions
// without side effects on numbers; no call/apply/constructor/prototype.
const QSet<QString> &memberNames()
{
    // Checked only after a dot whose left side resolved. "random" is absent, so "Math.random()" is
    // refused; "max" is present, so "Math.max(1,2)" passes.
    static const QSet<QString> names {
        QStringLiteral("abs"),
        QStringLiteral("acos"),
        QStringLiteral("asin"),
        QStringLiteral("atan"),
        QStringLiteral("atan2"),
        QStringLiteral("ceil"),
        QStringLiteral("cos"),
        QStringLiteral("exp"),
        QStringLiteral("floor"),
        QStringLiteral("log"),
        QStringLiteral("max"),
        QStringLiteral("min"),
        QStringLiteral("pow"),
        QStringLiteral("round"),
        QStringLiteral("sin"),
        QStringLiteral("sqrt"),
        QStringLiteral("tan"),
        QStringLiteral("E"),
        QStringLiteral("LN2"),
        QStringLiteral("LN10"),
        QStringLiteral("LOG2E"),
        QStringLiteral("LOG10E"),
        QStringLiteral("PI"),
        QStringLiteral("SQRT1_2"),
        QStringLiteral("SQRT2"),
        QStringLiteral("MAX_VALUE"),
        QStringLiteral("MIN_VALUE"),
        QStringLiteral("POSITIVE_INFINITY"),
        QStringLiteral("NEGATIVE_INFINITY"),
        QStringLiteral("NaN"),
        QStringLiteral("toFixed"),
        QStringLiteral("toPrecision"),
        QStringLiteral("toExponential"),
        QStringLiteral("toString"),
        QStringLiteral("valueOf"),
    };
    return names;
}

// Words with a meaning of their own to the parser: never a plain name read.
const QSet<QString> &reservedWords()
{
    // Any occurrence of one of these words outside member position rejects the whole program,
    // including "get", "set" and "arguments".
    static const QSet<QString> words {
        QStringLiteral("break"),
        QStringLiteral("case"),
        QStringLiteral("catch"),
        QStringLiteral("continue"),
        QStringLiteral("debugger"),
        QStringLiteral("default"),
        QStringLiteral("delete"),
        QStringLiteral("do"),
        QStringLiteral("else"),
        QStringLiteral("finally"),
        QStringLiteral("for"),
        QStringLiteral("function"),
        QStringLiteral("if"),
        QStringLiteral("in"),
        QStringLiteral("instanceof"),
        QStringLiteral("new"),
        QStringLiteral("return"),
        QStringLiteral("switch"),
        QStringLiteral("this"),
        QStringLiteral("throw"),
        QStringLiteral("try"),
        QStringLiteral("typeof"),
        QStringLiteral("var"),
        QStringLiteral("void"),
        QStringLiteral("while"),
        QStringLiteral("with"),
        QStringLiteral("class"),
        QStringLiteral("const"),
        QStringLiteral("enum"),
        QStringLiteral("export"),
        QStringLiteral("extends"),
        QStringLiteral("import"),
        QStringLiteral("super"),
        QStringLiteral("implements"),
        QStringLiteral("interface"),
        QStringLiteral("let"),
        QStringLiteral("package"),
        QStringLiteral("private"),
        QStringLiteral("protected"),
        QStringLiteral("public"),
        QStringLiteral("static"),
        QStringLiteral("yield"),
        QStringLiteral("arguments"),
        QStringLiteral("get"),
        QStringLiteral("set"),
    };
    return words;
}

// Every name a fresh engine resolves at the top level: the global object's
// own properties and those of its prototypes. Any other name throws a
// ReferenceError when read, before it can be called or changed.
QSet<QString> collectEngineNames()
{
    QSet<QString> names;
    // A throwaway engine, so the set shows the defaults and not anything a script added.
    QScriptEngine engine;
    // Follows the prototype chain until it ends, so inherited names are also counted as known.
    for (QScriptValue object = engine.globalObject(); object.isObject();
         object = object.prototype()) {
        QScriptValueIterator it(object);
        while (it.hasNext()) {
            it.next();
            names.insert(it.name());
        }
    }
    return names;
}

const QSet<QString> &engineNames()
{
    // Built on first use only; the static local keeps the cost of a whole engine out of later
    // scans.
    static const QSet<QString> names = collectEngineNames();
    return names;
}

bool isIdentStart(QChar c)
{
    // ASCII only: a non-ASCII letter is not an identifier here, falls through to matchOperator and
    // is refused.
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char('_')
        || c == QLatin1Char('$');
}

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isIdentPart(QChar c)
{
    return isIdentStart(c) || isDigit(c);
}

bool isHexDigit(QChar c)
{
    return isDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Operators that only compute; assignments, ++ and -- are left out.
bool matchOperator(const QString &s, int i, int *length)
{
    static const char *const allowed[] = {
        ">>>",
        "===",
        "!==",
        "==",
        "!=",
        "<=",
        ">=",
        "&&",
        "||",
        "<<",
        ">>",
        "+",
        "-",
        "*",
        "/",
        "%",
        "<",
        ">",
        "!",
        "~",
        "&",
        "|",
        "^",
        "?",
        ":",
        "(",
        ")",
        ",",
        ";",
    };
    // Anything that starts an assignment or an increment, longest first.
    static const char *const refused[] = {
        ">>>=",
        "<<=",
        ">>=",
        "++",
        "--",
        "+=",
        "-=",
        "*=",
        "/=",
        "%=",
        "&=",
        "|=",
        "^=",
    };
    // Compares byte by byte and never reads past the end of s.
    const auto startsWith = [&](const char *op) {
        const int n = int(qstrlen(op));
        if (i + n > s.size())
            return false;
        for (int k = 0; k < n; ++k)
            if (s.at(i + k) != QLatin1Char(op[k]))
                return false;
        return true;
    };
    // Needed for "++" and "--": without this check they would pass as two allowed "+" or "-"
    // tokens.
    for (const char *op : refused)
        if (startsWith(op))
            return false;
    // The list is ordered longest first, so "!==" wins over "!=" and "!", and "<=" over "<".
    for (const char *op : allowed) {
        if (startsWith(op)) {
            // "=" alone (assignment) is not in the list; "==" is matched whole.
            *length = int(qstrlen(op));
            return true;
        }
    }
    return false;
}

} // namespace

bool isPureExpression(const QString &program)
{
    const int n = program.size();
    int i = 0;
    bool afterDot = false;
    bool unresolved = false; // the last name read does not exist in a fresh engine
    while (i < n) {
        const QChar c = program.at(i);
        if (c.isSpace()) {
            // A member name must follow its dot directly; "Math. PI" is refused.
            if (afterDot)
                return false;
            ++i;
            continue;
        }
        if (afterDot) {
            // After a dot only a name may follow, so "x.[" or "x.1" is refused.
            if (!isIdentStart(c))
                return false;
            int j = i;
            while (j < n && isIdentPart(program.at(j)))
                ++j;
            // Behind a name that does not resolve, nothing is ever looked up.
            if (!unresolved
                && !memberNames().contains(QString::fromRawData(program.constData() + i, j - i)))
                return false;
            i = j;
            afterDot = false;
            continue;
        }
        // A number starts with a digit or with a dot followed by a digit, as in ".5".
        if (isDigit(c) || (c == QLatin1Char('.') && i + 1 < n && isDigit(program.at(i + 1)))) {
            // A strict number literal; a dot after it is a member access.
            if (c == QLatin1Char('0') && i + 1 < n
                && (program.at(i + 1) == QLatin1Char('x')
                    || program.at(i + 1) == QLatin1Char('X'))) {
                // Skips the "0x" prefix, then takes every hex digit that follows.
                i += 2;
                while (i < n && isHexDigit(program.at(i)))
                    ++i;
            } else {
                while (i < n && isDigit(program.at(i)))
                    ++i;
                // As in the language, a dot after the integer digits belongs to the number.
                if (i < n && program.at(i) == QLatin1Char('.')) {
                    ++i;
                    while (i < n && isDigit(program.at(i)))
                        ++i;
                }
                // The exponent is taken only if digits follow. In "2e+3" the scan ends after the
                // "3"; in "1e" it stops before the "e", which is then scanned as a name.
                if (i < n
                    && (program.at(i) == QLatin1Char('e') || program.at(i) == QLatin1Char('E'))) {
                    int j = i + 1;
                    if (j < n
                        && (program.at(j) == QLatin1Char('+') || program.at(j) == QLatin1Char('-')))
                        ++j;
                    if (j < n && isDigit(program.at(j))) {
                        i = j;
                        while (i < n && isDigit(program.at(i)))
                            ++i;
                    }
                }
            }
            // A number resolves, so in "1.5.toFixed(1)" the member after the second dot must be in
            // memberNames.
            unresolved = false;
            continue;
        }
        if (c == QLatin1Char('.')) {
            afterDot = true; // keeps "unresolved" for the member that follows
            ++i;
            continue;
        }
        if (isIdentStart(c)) {
            int j = i;
            while (j < n && isIdentPart(program.at(j)))
                ++j;
            const QString name = QString::fromRawData(program.constData() + i, j - i);
            // For example, "foo" (unknown to a fresh engine) sets unresolved, so "foo.bar" skips
            // the member check, while a keyword or any other name the fresh engine defines stops
            // the scan.
            if (globalNames().contains(name)) {
                unresolved = false;
            } else if (reservedWords().contains(name) || engineNames().contains(name)) {
                return false;
            } else {
                unresolved = true;
            }
            i = j;
            continue;
        }
        int length = 0;
        // Anything that is not an allowed operator ends the scan with false: "=", "[", "{", quotes
        // and so on.
        if (!matchOperator(program, i, &length))
            return false;
        i += length;
        // An operator result is never an unresolved name, so a member after ")" is checked against
        // memberNames.
        unresolved = false;
    }
    // A program ending in a dot has no member to check and is refused.
    return !afterDot;
}

} // namespace FormulaInternal
