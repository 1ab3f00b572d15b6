// Program entry: single-instance guard, translation, then the assembled
// server with its main window, or, with -headless, the server alone on a
// QCoreApplication: no widget, no window, no tray.

#include "core/console/consolesink.h"
#include "core/settings/appsettings.h"
#include "core/thread/threadcall.h"
#include "engine/assembly/serverassembly.h"
#include "engine/serverengine.h"
#include "platform/host/messagehandler.h"
#include "ui/main/mainwindow.h"
#include "ui/main/prompts.h"
#include "ui/pages/windowpages.h"

#include <QApplication>
#include <QDir>
#include <QHostAddress>
#include <QTcpServer>
#include <QTranslator>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

bool hasArgument(int argc, char **argv, const char *name)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}

// The guard's port; ZD_INSTANCE_PORT lets tests and side-by-side
// installations use their own.
quint16 instancePort()
{
    bool ok = false;
    const int port = qEnvironmentVariableIntValue("ZD_INSTANCE_PORT", &ok);
    return ok && port > 0 && port < 65536 ? quint16(port) : quint16(55033);
}

const QString boxTitle = QStringLiteral("Zuziri Derazu");

// The translation of the locale settings; the console line about it is
// written once the engine exists.
struct Language {
    QString code;
    QString file;
    bool loaded = false;
    QTranslator translator;

    void load()
    {
        code = AppSettings::language();
        if (code == QLatin1String("en"))
            return;
        file = QDir::toNativeSeparators(QCoreApplication::applicationDirPath()
            + QStringLiteral("/lang/zuziriderazu_") + code + QStringLiteral(".qm"));
        loaded = translator.load(file);
        if (loaded)
            QCoreApplication::installTranslator(&translator);
    }

    void report(ServerEngine &engine) const
    {
        if (code.isEmpty() || code == QLatin1String("en"))
            return;
        if (loaded)
            engine.print_debug_message(
                QObject::tr("Loaded language file %1 ").arg(file), DebugInfo);
        else
            engine.print_debug_message(
                QObject::tr("Language file %1 is not found").arg(file), DebugError);
    }
};

QString alreadyRunningText()
{
    return QObject::tr("There is a server instance already running. Check system tray icon.");
}

int runHeadless(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTcpServer instanceGuard;
    if (!instanceGuard.listen(QHostAddress::LocalHost, instancePort())) {
        std::fprintf(stdout, "%s\n", alreadyRunningText().toLocal8Bit().constData());
        return 0;
    }
    Language language;
    language.load();

    ServerAssembly server;
    server.console()->setStandardOutput(true);
    server.handleTerminationSignals();
    language.report(*server.engine());

    server.engine()->initialize();
    return app.exec();
}

int runWithWindow(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Nobody can click a box on these platforms.
    const QString platform = QGuiApplication::platformName();
    const bool noScreen
        = platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
    Prompts::setHeadless(noScreen);

    QTcpServer instanceGuard;
    if (!instanceGuard.listen(QHostAddress::LocalHost, instancePort())) {
        Prompts::information(nullptr, boxTitle, alreadyRunningText());
        return 0;
    }
    Language language;
    language.load();

    ServerAssembly server;
    MainWindow window(server.engine(), noScreen);
    // The developer trace in the debug pane, handed over to the window's thread.
    MessageHandler::setSink([&window](QtMsgType, const QString &text) {
        ThreadCall::post(&window, [&window, text] { window.printDebugOutput(text); });
    });
    server.handleTerminationSignals();
    language.report(*server.engine());

    window.initialize();
    WindowPages::install(window, server);

    const int result = app.exec();
    MessageHandler::setSink(nullptr);
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    // The developer trace, zd.console's copy of the console among it, is off
    // unless QT_LOGGING_RULES switches it on.
    MessageHandler::install();
    if (hasArgument(argc, argv, "-headless"))
        return runHeadless(argc, argv);
    return runWithWindow(argc, argv);
}
