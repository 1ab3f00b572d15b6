#include "core/console/consolesink.h"

#include "core/console/console.h"
#include "core/console/consoleline.h"
#include "core/console/softassert.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>

#include <atomic>
#include <cstdio>

// Every console text repeated on the developer trace.
Q_LOGGING_CATEGORY(lcConsole, "zd.console")
Q_LOGGING_CATEGORY(lcAssert, "zd.assert")

namespace {

// The sink that soft assertions report to; set and cleared by that sink.
std::atomic<ConsoleSink *> assertionSink {nullptr};

} // namespace

ConsoleSink::ConsoleSink(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<DebugType>("DebugType");
}

ConsoleSink::~ConsoleSink()
{
    ConsoleSink *self = this;
    assertionSink.compare_exchange_strong(self, nullptr);
}

void ConsoleSink::receiveAssertions()
{
    assertionSink.store(this);
}

void ConsoleSink::report(const QString &text, DebugType type)
{
    if (thread() == QThread::currentThread()) {
        show(text, type);
        return;
    }
    // Queued to this object: lines of one thread keep their order, and none
    // is delivered once the sink is gone.
    QMetaObject::invokeMethod(
        this, [this, text, type] { show(text, type); }, Qt::QueuedConnection);
}

void ConsoleSink::print(const QString &text, DebugType type)
{
    report(text, type);
}

void ConsoleSink::setVerbose(bool on)
{
    if (m_verbose == on)
        return;
    m_verbose = on;
    emit verboseChanged(on);
}

void ConsoleSink::show(const QString &text, DebugType type)
{
    qCDebug(lcConsole).noquote() << text;
    emit reported(text, type);
    if (type == DebugVerbose && !m_verbose)
        return;
    const QString line = ConsoleLine::format(text, type);
    if (m_standardOutput) {
        std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
        std::fflush(stdout);
    }
    emit lineShown(line, type);
}

void Console::print(const QString &text, DebugType type) const
{
    if (m_sink)
        m_sink->report(text, type);
    else
        qCDebug(lcConsole).noquote() << ConsoleLine::prefix(type) << text;
}

namespace SoftAssert {

QString text(const char *condition, const char *file, int line)
{
    // The path from the source root, as the developer finds it: the
    // compiler may have been given the file absolute or relative to the
    // build directory.
    QString path = QString::fromLocal8Bit(file);
    const QString root = QStringLiteral(ZD_SOURCE_ROOT "/");
    if (path.startsWith(root))
        path = path.mid(root.size());
    while (path.startsWith(QLatin1String("../")) || path.startsWith(QLatin1String("./")))
        path = path.mid(path.indexOf(QLatin1Char('/')) + 1);
    return QStringLiteral("SOFT ASSERT: \"%1\" in %2:%3")
        .arg(QString::fromLatin1(condition), path)
        .arg(line);
}

void fail(const char *condition, const char *file, int line)
{
    const QString message = text(condition, file, line);
    qCWarning(lcAssert).noquote() << message;
    if (ConsoleSink *sink = assertionSink.load())
        sink->report(message, DebugError);
}

} // namespace SoftAssert
