// Program entry: single-instance guard, translation, main window.

#include "core/app/coreapp.h"
#include "core/settings/appsettings.h"
#include "platform/host/messagehandler.h"
#include "platform/host/terminationsignals.h"
#include "ui/main/mainwindow.h"
#include "ui/main/prompts.h"
#include "ui/wiring/serverwiring.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTranslator>

#include <cstdio>
#include <cstring>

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

// The project database, the driver/shared-memory/update runtime, the log
// connections, the database settings dialog and the tag monitor; owned by
// the window.
void wireSubsystems(MainWindow &window)
{
    new ServerWiring(window);
}

} // namespace

int main(int argc, char *argv[])
{
    MessageHandler::install();

    const bool headless = hasArgument(argc, argv, "-headless");
    if (headless) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Console lines already go to standard output; QT_LOGGING_RULES
        // can still switch the copy on.
        QLoggingCategory::setFilterRules(QStringLiteral("zd.console.debug=false"));
    }

    QApplication app(argc, argv);
    // Nobody can click a box on these platforms.
    const QString platform = QGuiApplication::platformName();
    const bool noScreen = headless || platform == QLatin1String("offscreen")
        || platform == QLatin1String("minimal");
    Prompts::setHeadless(noScreen);

    QTcpServer instanceGuard;
    if (!instanceGuard.listen(QHostAddress::LocalHost, instancePort())) {
        Prompts::information(nullptr, QStringLiteral("Zuziri Derazu"),
            QObject::tr("There is a server instance already running. Check "
                        "system tray icon."));
        return 0;
    }

    const QString language = AppSettings::language();
    QTranslator translator;
    QString languageFile;
    bool languageLoaded = false;
    if (language != QLatin1String("en")) {
        languageFile = QDir::toNativeSeparators(QCoreApplication::applicationDirPath()
            + QStringLiteral("/lang/zuziriderazu_") + language + QStringLiteral(".qm"));
        languageLoaded = translator.load(languageFile);
        if (languageLoaded)
            QCoreApplication::installTranslator(&translator);
    }

    MainWindow window(noScreen);
    MessageHandler::setSink([&window](QtMsgType, const QString &text) {
        QMetaObject::invokeMethod(
            &window, "printDebugOutput", Qt::QueuedConnection, Q_ARG(QString, text));
    });

    TerminationSignals signals_;
    QObject::connect(
        &signals_, &TerminationSignals::terminationRequested, &window, &MainWindow::shutdownServer);

    if (language != QLatin1String("en")) {
        if (languageLoaded)
            window.print_debug_message(
                QObject::tr("Loaded language file %1 ").arg(languageFile), DebugInfo);
        else
            window.print_debug_message(
                QObject::tr("Language file %1 is not found").arg(languageFile), DebugError);
    }

    wireSubsystems(window);
    window.initialize();

    const int result = app.exec();
    MessageHandler::setSink(nullptr);
    return result;
}
