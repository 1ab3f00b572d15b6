#include "platform/host/messagehandler.h"

#include <QMutex>

#include <cstdio>
#include <cstdlib>

namespace {

QMutex sinkMutex;
MessageHandler::Sink sink;

void handle(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    if (msg.contains(QLatin1String("libpng")))
        return;
    const QByteArray text = msg.toLocal8Bit();
    switch (type) {
    case QtDebugMsg:
    case QtWarningMsg: {
        const char *category = context.category && qstrcmp(context.category, "default") != 0
            ? context.category
            : nullptr;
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
    case QtInfoMsg:
        std::fprintf(stdout, "%s", text.constData());
        std::fflush(stdout);
        break;
    }
}

} // namespace

namespace MessageHandler {

void install()
{
    qInstallMessageHandler(handle);
}

void setSink(Sink s)
{
    QMutexLocker locker(&sinkMutex);
    sink = std::move(s);
}

} // namespace MessageHandler
