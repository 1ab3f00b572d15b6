#include "live/formula/purescript_p.h"

#include <QSet>

namespace FormulaInternal {

namespace {

const QSet<QString> &globalNames()
{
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

bool isIdentStart(QChar c)
{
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
    const auto startsWith = [&](const char *op) {
        const int n = int(qstrlen(op));
        if (i + n > s.size())
            return false;
        for (int k = 0; k < n; ++k)
            if (s.at(i + k) != QLatin1Char(op[k]))
                return false;
        return true;
    };
    for (const char *op : refused)
        if (startsWith(op))
            return false;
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
    while (i < n) {
        const QChar c = program.at(i);
        if (c.isSpace()) {
            if (afterDot)
                return false;
            ++i;
            continue;
        }
        if (afterDot) {
            if (!isIdentStart(c))
                return false;
            int j = i;
            while (j < n && isIdentPart(program.at(j)))
                ++j;
            if (!memberNames().contains(program.mid(i, j - i)))
                return false;
            i = j;
            afterDot = false;
            continue;
        }
        if (isDigit(c) || (c == QLatin1Char('.') && i + 1 < n && isDigit(program.at(i + 1)))) {
            // A strict number literal; a dot after it is a member access.
            if (c == QLatin1Char('0') && i + 1 < n
                && (program.at(i + 1) == QLatin1Char('x')
                    || program.at(i + 1) == QLatin1Char('X'))) {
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
            continue;
        }
        if (c == QLatin1Char('.')) {
            afterDot = true;
            ++i;
            continue;
        }
        if (isIdentStart(c)) {
            int j = i;
            while (j < n && isIdentPart(program.at(j)))
                ++j;
            if (!globalNames().contains(program.mid(i, j - i)))
                return false;
            i = j;
            continue;
        }
        int length = 0;
        if (!matchOperator(program, i, &length))
            return false;
        i += length;
    }
    return !afterDot;
}

} // namespace FormulaInternal
