/*
 * Splits one subcommand's words into positional arguments, single-valued options and flags in a
 * single left-to-right pass. It stops at the first undeclared, incomplete or repeated option, puts
 * a message in error and returns false. Whatever was parsed before that point stays in the
 * members.
 */
#include "tools/zd-project/arguments.h"

bool Arguments::parse(const QStringList &words, const QStringList &valueOptions,
    const QStringList &flags, QString *error)
{
    bool optionsEnded = false;
    for (int i = 0; i < words.size(); ++i) {
        const QString &word = words.at(i);
        // A lone "-" or a word like "-x" counts as positional, and after "--" so does every
        // "--name" word.
        if (optionsEnded || !word.startsWith(QLatin1String("--"))) {
            m_positional.append(word);
            continue;
        }
        if (word == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        QString name = word.mid(2);
        QString value;
        bool inlineValue = false;
        const int eq = name.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
            inlineValue = true;
        }
        if (flags.contains(name) && !inlineValue) {
            m_flags.insert(name);
        } else if (valueOptions.contains(name)) {
            if (!inlineValue) {
                if (i + 1 >= words.size()) {
                    *error = QStringLiteral("option --%1 needs a value").arg(name);
                    return false;
                }
                // The next word becomes the value even if it starts with "--", so "--channel --x"
                // stores "--x".
                value = words.at(++i);
            }
            if (m_values.contains(name)) {
                *error = QStringLiteral("option --%1 is given twice").arg(name);
                return false;
            }
            m_values.insert(name, value);
        } else {
            *error = QStringLiteral("unknown option %1").arg(word);
            return false;
        }
    }
    return true;
}
