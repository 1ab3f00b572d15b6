#pragma once

// zd-project: sets up a server project without the editor. Each subcommand
// checks all of its input before it changes anything, and reports failures
// on the error stream with a non-zero exit code.

#include <QStringList>

class QTextStream;
struct Project;

class ProjectTool {
public:
    enum ExitCode { Ok = 0, Failed = 1, Usage = 2 };

    ProjectTool(QTextStream &out, QTextStream &err);

    // args: the words after the program name.
    int run(const QStringList &args);

    static QString usage();

private:
    int create(const QStringList &words);
    int importFile(const QStringList &words);
    int exportFile(const QStringList &words);
    int user(const QStringList &words);
    int settings(const QStringList &words);
    int pages(const QStringList &words);
    int pack(const QStringList &words);

    int fail(const QString &message, int code = Failed);

    // The archive clients download (DIR/project.zip) from the pages, the
    // components and the definitions; false with a reason, nothing replaced.
    bool writeArchive(const Project &project, QString *summary, QString *error);
    // The archive carries the definitions, so create and import rewrite it;
    // a failure is said on the error stream and does not undo the command.
    void refreshArchive(const QString &dir);

    QTextStream &m_out;
    QTextStream &m_err;
};
