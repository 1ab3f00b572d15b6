// zd-project: the command-line project tool (see ProjectTool::usage()).

#include "tools/zd-project/projecttool.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zd-project"));
    // Only warnings reach the terminal; QT_LOGGING_RULES still overrides this.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    ProjectTool tool(out, err);
    return tool.run(QCoreApplication::arguments().mid(1));
}
