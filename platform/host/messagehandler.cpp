#include "platform/host/messagehandler.h"

#include <QLoggingCategory>
#include <QMutex>

#include <cstdio>
#include <cstdlib>

namespace {

QMutex sinkMutex;
MessageHandler::Sink sink;

// One whole line per message: a message that ends with its own line end
// must not leave an empty line, one without must not glue to the next.
QByteArray lineText(const QString &msg)
{
    QByteArray text = msg.toLocal8Bit();
    while (text.endsWith('\n') || text.endsWith('\r'))
        text.chop(1);
    return text;
}

void handle(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    if (msg.contains(QLatin1String("libpng")))
        return;
    const QByteArray text = lineText(msg);
    const char *category
        = context.category && qstrcmp(context.category, "default") != 0 ? context.category : nullptr;
    switch (type) {
    case QtDebugMsg:
    case QtInfoMsg:
    case QtWarningMsg: {
        if (category)
            std::fprintf(stderr, "%s: %s\n", category, text.constData());
        else
            std::fprintf(stderr, "%s\n", text.constData());
        std::fflush(stderr);
        QMutexLocker locker(&sinkMutex);
        if (sink)
            sink(type, msg);
        break;
    }
    case QtCriticalMsg:
        std::fprintf(stderr, "Critical: %s\n", text.constData());
        std::fflush(stderr);
        break;
    case QtFatalMsg:
        std::fprintf(stderr, "Fatal: %s\n", text.constData());
        std::fflush(stderr);
        std::abort();
    }
}

} // namespace

namespace MessageHandler {

const char *const DefaultRules = "zd.*.debug=false\nzd.*.info=false";

void install()
{
    qInstallMessageHandler(handle);
    // QT_LOGGING_RULES and QT_LOGGING_CONF take precedence over these.
    QLoggingCategory::setFilterRules(QLatin1String(DefaultRules));
}

void setSink(Sink s)
{
    QMutexLocker locker(&sinkMutex);
    sink = std::move(s);
}

} // namespace MessageHandler
