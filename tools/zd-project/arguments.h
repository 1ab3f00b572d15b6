#pragma once

// Command-line words of one subcommand: positional arguments, "--name value"
// options and "--flag" switches. Anything not declared is an error.

#include <QHash>
#include <QSet>
#include <QStringList>

class Arguments {
public:
    // valueOptions and flags are names without the leading "--".
    bool parse(const QStringList &words, const QStringList &valueOptions, const QStringList &flags,
        QString *error);

    QStringList positional() const { return m_positional; }
    bool has(const QString &option) const { return m_values.contains(option); }
    QString value(const QString &option, const QString &fallback = QString()) const
    {
        return m_values.value(option, fallback);
    }
    bool flag(const QString &name) const { return m_flags.contains(name); }

private:
    QStringList m_positional;
    QHash<QString, QString> m_values;
    QSet<QString> m_flags;
};
