// ApiWriterLink: writes the values other programs put into api_write_buffer.
//   ApiWriterLink <ini> <id> -databaselite <project.db>
//   ApiWriterLink <ini> <id> -user U -password P -server HOST -database NAME -port N -appport N

#include "db/projectdatabase.h"
#include "drivers/apiwriterlink/apiwriter.h"
#include "drivers/link/driverconfig.h"
#include "drivers/link/driverlink.h"
#include "drivers/link/driverprocess.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cstdio>

namespace {

LoginData loginFrom(const DriverArguments &args)
{
    LoginData login;
    if (!args.databaseLite.isEmpty()) {
        login.dbType = DB_SQLITE;
        login.dbName = args.databaseLite;
        return login;
    }
    login.dbType = args.tnsName.isEmpty() ? DB_PGSQL : DB_ORACLE;
    login.host = args.server;
    login.port = args.port >= 0 ? args.port : (login.dbType == DB_ORACLE ? 1521 : 5432);
    login.userName = args.user;
    login.password = args.password;
    login.dbName = args.database;
    login.tnsName = args.tnsName;
    return login;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    DriverProcess::installTerminationHandler();
    // The database layer's traces would fill the driver's log; QT_LOGGING_RULES still rules.
    QLoggingCategory::setFilterRules(QStringLiteral("zd.db.debug=false"));

    DriverArguments args;
    QString error;
    if (!args.parse(app.arguments().mid(1), &error)) {
        std::fprintf(stderr, "ApiWriterLink: %s\n", qPrintable(error));
        return 2;
    }
    if (args.databaseLite.isEmpty() && args.database.isEmpty()) {
        std::fprintf(stderr, "ApiWriterLink: no database arguments\n");
        return 2;
    }

    const LoginData login = loginFrom(args);
    ProjectDatabase db(login.dbType, QStringLiteral("apiwriter"));
    db.setLoginInfo(login);
    // The server made the schema; this driver only reads and removes rows.
    if (!db.connectDataBase(false, false)) {
        DriverProcess::printLine(
            QStringLiteral("ApiWriterLink: cannot connect to the database: ") + db.lastError());
        return 1;
    }

    DriverLink link;
    link.attach();
    ApiWriter writer(&db, &link);
    // No channel carries the writer's name, so its ini file is usually
    // absent; when one exists, its FrameTimeout sets the poll interval.
    if (QFileInfo::exists(args.iniPath)) {
        DriverConfig config;
        if (config.load(args.iniPath, &error) && config.channel.frameTimeout > 0)
            writer.setPollInterval(int(qMin<uint>(config.channel.frameTimeout, 60000)));
    }
    QObject::connect(&writer, &ApiWriter::line, &writer, &DriverProcess::printLine);
    DriverProcess::printLine(QStringLiteral("ApiWriterLink: polling api_write_buffer every %1 ms")
                                 .arg(writer.pollInterval()));
    writer.start();

    const int rc = app.exec();
    writer.stop();
    db.flushLogs();
    db.disconnectDataBase();
    link.detach();
    return rc;
}
