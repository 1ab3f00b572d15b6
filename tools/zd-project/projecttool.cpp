/*
 * Implements the zd-project subcommands on top of Project, ProjectDatabase and the settings
 * tables. run() picks a handler by the first word, and each handler parses its options with
 * Arguments and checks them before it opens or creates anything. Results go to m_out, and every
 * failure goes through fail(), which prints to m_err and returns the exit code. create() builds
 * the database, configuration file and settings in that order and undoes all of them on a failure.
 * user() writes its changes inside one transaction on a connection from Project::connect().
 */
#include "tools/zd-project/projecttool.h"

#include "core/settings/loginpolicy.h"
#include "db/connection/sqldialect.h"
#include "db/projectdatabase.h"
#include "tools/zd-project/arguments.h"
#include "tools/zd-project/project.h"
#include "tools/zd-project/settingskeys.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <QUuid>

#include <algorithm>
#include <climits>
#include <memory>

namespace {

// PostgreSQL database names and file names alike: no quoting needed anywhere.
bool isValidProjectName(const QString &name)
{
    // The pattern allows 1 to 63 characters in all, the limit PostgreSQL puts on identifiers.
    // Being static, it is compiled once for every call.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9_]{0,62}$"));
    return pattern.match(name).hasMatch();
}

// 20 characters of letters and digits without look-alikes: about 115 bits.
QString randomPassword()
{
    // The alphabet leaves out l, o, I, O, 0 and 1, so 56 characters remain.
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    // sizeof counts the terminating zero byte, so size is 57 - 1 = 56, and bounded(56) returns
    // indexes 0 to 55, all within the letters and digits.
    const int size = int(sizeof(alphabet)) - 1;
    QString password;
    for (int i = 0; i < 20; ++i)
        password += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(size)]);
    return password;
}

// Matching ignores case, so "PostgreSQL", "postgres" and "1" all give DB_PGSQL. On an unknown
// word, type is left as it was and false is returned.
bool parseDbType(const QString &text, DatabaseType *type)
{
    const QString t = text.toLower();
    if (t == QLatin1String("sqlite") || t == QLatin1String("0"))
        *type = DB_SQLITE;
    else if (t == QLatin1String("postgresql") || t == QLatin1String("postgres")
        || t == QLatin1String("1"))
        *type = DB_PGSQL;
    else if (t == QLatin1String("oracle") || t == QLatin1String("2"))
        *type = DB_ORACLE;
    else
        return false;
    return true;
}

// Example: "0xFFFFFFFFFFFFFFFF" overflows toLongLong, so the second try reads it as 2^64 - 1 and
// the cast stores -1, keeping all 64 bits of the mask. With base 0, a leading 0 selects octal, so
// "010" gives 8.
bool parseInt64(const QString &text, qint64 *value)
{
    bool ok = false;
    // Base 0: decimal, or hexadecimal with "0x" for right and group masks.
    *value = text.trimmed().toLongLong(&ok, 0);
    if (!ok) {
        // Masks above 2^63 written unsigned, e.g. 0xFFFFFFFFFFFFFFFF.
        *value = qint64(text.trimmed().toULongLong(&ok, 0));
    }
    return ok;
}

// A PostgreSQL database for a new project: created when absent, refused
// when it already holds project tables.
class PgDatabaseCreator {
public:
    // Each instance gets its own connection name from a fresh UUID, so it never shares a
    // QSqlDatabase entry with another connection in the process.
    explicit PgDatabaseCreator(const LoginData &login)
        : m_login(login)
        , m_connection(QStringLiteral("zd-project-admin-")
              + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
    }
    // The connection entry is removed only here. The QSqlDatabase handles made in ensure() and
    // drop() are locals that are gone by then.
    ~PgDatabaseCreator() { QSqlDatabase::removeDatabase(m_connection); }

    // Connects to the database postgres rather than the project database, because the project
    // database may not exist yet. Returns true both when the database already exists and when it
    // was created. Only the second case sets m_created, so drop() never removes a database this
    // object did not make.
    bool ensure(QString *error)
    {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
            *error = QStringLiteral("the PostgreSQL driver (QPSQL) is not installed here");
            return false;
        }
        {
            QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
            admin.setHostName(m_login.host);
            admin.setPort(m_login.port);
            admin.setUserName(m_login.userName);
            admin.setPassword(m_login.password);
            admin.setDatabaseName(QStringLiteral("postgres"));
            if (!admin.open()) {
                *error = QStringLiteral("cannot connect to PostgreSQL at %1:%2 as %3: %4")
                             .arg(m_login.host)
                             .arg(m_login.port)
                             .arg(m_login.userName, admin.lastError().text());
                return false;
            }
            // The name is bound as a parameter here, while CREATE DATABASE below cannot take one
            // and gets it formatted into the text.
            QSqlQuery q(admin);
            q.prepare(QStringLiteral("SELECT 1 FROM pg_database WHERE datname = ?"));
            q.addBindValue(m_login.dbName);
            if (!q.exec()) {
                *error = q.lastError().text();
                return false;
            }
            // An existing database counts as success; create() checks afterwards whether it
            // already holds project tables.
            if (q.next())
                return true;
            // The name passed isValidProjectName and is lower case: no quoting issue.
            if (!q.exec(QStringLiteral("CREATE DATABASE \"%1\"").arg(m_login.dbName))) {
                *error = QStringLiteral("cannot create database %1: %2")
                             .arg(m_login.dbName, q.lastError().text());
                return false;
            }
            m_created = true;
        }
        return true;
    }

    // Undoes ensure() when it created the database.
    void drop()
    {
        // Runs from create()'s undo and does nothing unless ensure() created the database in this
        // run. m_created is cleared so that a second call does nothing.
        if (!m_created)
            return;
        QSqlDatabase admin = QSqlDatabase::database(m_connection);
        QSqlQuery q(admin);
        // The result is ignored: undo is best effort, and the caller already reports the first
        // error.
        q.exec(QStringLiteral("DROP DATABASE IF EXISTS \"%1\"").arg(m_login.dbName));
        m_created = false;
    }

private:
    LoginData m_login;
    QString m_connection;
    bool m_created = false;
};

// Either table name counts as a project, so a database holding only one of them is treated as a
// project database.
bool hasProjectTables(ProjectDatabase &db)
{
    return db.checkIfRelationExists(QStringLiteral("channels"))
        || db.checkIfRelationExists(QStringLiteral("kanal_list"));
}

} // namespace

ProjectTool::ProjectTool(QTextStream &out, QTextStream &err)
    : m_out(out)
    , m_err(err)
{
}

QString ProjectTool::usage()
{
    return QStringLiteral(
        "usage: zd-project COMMAND DIR ...\n"
        "\n"
        "  create DIR --name NAME [--db sqlite|postgresql|oracle] [--host H] [--port P]\n"
        "         [--user U] [--password W] [--admin-password A]\n"
        "      Writes DIR/QuorvaneScada.ini and creates the project database with its\n"
        "      initial rows (SQLite: DIR/NAME.db). The user admin gets the password A,\n"
        "      or a random one that is printed once.\n"
        "  import DIR FILE [--channel ID] [--alternative]\n"
        "      Adds the channels, tags and alarms of a definition file (XML), or the tags\n"
        "      of a CSV list to channel ID, to the project database.\n"
        "  export DIR FILE\n"
        "      Writes the project's channels, tags and alarms as a definition file.\n"
        "  user DIR NAME [--password P] [--rights N] [--rights2 N] [--groups N]\n"
        "       [--specialroles N] [--email E] [--mail on|off] [--inactive]\n"
        "       [--alarms IDS|all|none]\n"
        "      Adds a user (a password is required) or updates an existing one.\n"
        "      --alarms subscribes the user to these alarms (ids separated by commas)\n"
        "      and to no others: their active alarms reach the user's clients and mail.\n"
        "  settings DIR [KEY=VALUE ...]\n"
        "      Writes machine-local server settings of the project, e.g.\n"
        "      Connection/Port=3350, and the login policy kept in the project\n"
        "      database: autologoff, autologofftout (minutes),\n"
        "      dontAllowMultipleConnect, enableBlacklistUserAfterFail (true|false).\n"
        "      Without pairs prints them all.\n"
        "  pages DIR [--json]\n"
        "      Lists the screen pages of DIR/pages: id, size, items, the components and\n"
        "      tags each uses. Tags or components the project lacks are listed as\n"
        "      missing and give exit code 1.\n"
        "  pack DIR\n"
        "      Writes DIR/project.zip, the archive clients download: the pages, the\n"
        "      components and the definition file of the project.\n");
}

// Every failure path returns through here, so the message reaches m_err with the prefix before the
// code is returned. Only Usage adds the help hint; the default code is Failed (1).
int ProjectTool::fail(const QString &message, int code)
{
    m_err << "zd-project: " << message << '\n';
    if (code == Usage)
        m_err << "run \"zd-project help\" for the usage\n";
    m_err.flush();
    return code;
}

// An unknown or missing command gives Usage (2). m_out is flushed once at the end, so output a
// failed command wrote before failing still appears.
int ProjectTool::run(const QStringList &args)
{
    if (args.isEmpty())
        return fail(QStringLiteral("no command given"), Usage);
    const QString command = args.first();
    const QStringList words = args.mid(1);
    int result = Usage;
    if (command == QLatin1String("help") || command == QLatin1String("--help")
        || command == QLatin1String("-h")) {
        m_out << usage();
        result = Ok;
    } else if (command == QLatin1String("create")) {
        result = create(words);
    } else if (command == QLatin1String("import")) {
        result = importFile(words);
    } else if (command == QLatin1String("export")) {
        result = exportFile(words);
    } else if (command == QLatin1String("user")) {
        result = user(words);
    } else if (command == QLatin1String("settings")) {
        result = settings(words);
    } else if (command == QLatin1String("pages")) {
        result = pages(words);
    } else if (command == QLatin1String("pack")) {
        result = pack(words);
    } else {
        result = fail(QStringLiteral("unknown command \"%1\"").arg(command), Usage);
    }
    m_out.flush();
    return result;
}

// Checks run from cheap to costly: options, name, type, port, then the file system. Nothing is
// created until all of them have passed.
int ProjectTool::create(const QStringList &words)
{
    Arguments a;
    QString error;
    if (!a.parse(words, {"name", "db", "host", "port", "user", "password", "admin-password"}, {},
            &error))
        return fail(error, Usage);
    if (a.positional().size() != 1)
        return fail(QStringLiteral("create needs exactly one directory"), Usage);
    // An empty value is refused rather than taken as a request for a random password.
    if (a.has(QStringLiteral("admin-password"))
        && a.value(QStringLiteral("admin-password")).isEmpty())
        return fail(QStringLiteral("--admin-password needs a password"), Usage);
    if (!a.has(QStringLiteral("name")))
        return fail(QStringLiteral("create needs --name NAME"), Usage);
    const QString name = a.value(QStringLiteral("name"));
    if (!isValidProjectName(name))
        return fail(QStringLiteral("project name \"%1\" is not valid: use a letter, then letters, "
                                   "digits or _ (at most 63)")
                        .arg(name),
            Usage);
    DatabaseType type = DB_SQLITE;
    if (a.has(QStringLiteral("db")) && !parseDbType(a.value(QStringLiteral("db")), &type))
        return fail(QStringLiteral("unknown database type \"%1\": use sqlite, postgresql or oracle")
                        .arg(a.value(QStringLiteral("db"))),
            Usage);
    // SQLite takes no login, so any of these options with the default or an explicit sqlite type
    // is a usage error instead of being ignored.
    const bool loginGiven = a.has(QStringLiteral("host")) || a.has(QStringLiteral("port"))
        || a.has(QStringLiteral("user")) || a.has(QStringLiteral("password"));
    if (type == DB_SQLITE && loginGiven)
        return fail(QStringLiteral("--host, --port, --user and --password apply to postgresql and "
                                   "oracle projects only"),
            Usage);
    // Zero stands for "not given", which is why the override below is skipped when port stays 0.
    int port = 0;
    if (a.has(QStringLiteral("port"))) {
        bool ok = false;
        port = a.value(QStringLiteral("port")).toInt(&ok);
        if (!ok || port < 1 || port > 65535)
            return fail(QStringLiteral("--port must be a port number from 1 to 65535"), Usage);
    }

    const QString dirArg = a.positional().first();
    const QString dir = QDir(dirArg).absolutePath();
    // The name is lower-cased once here and used for the database, the file and the settings. For
    // example, --name Plant_1 gives the database plant_1 and the file DIR/plant_1.db.
    const QString projectName = name.toLower();
    const QString iniPath = dir + QLatin1Char('/') + ProjectConfig::fileName;
    // An existing configuration file stops create before anything is touched, so an existing
    // project is not overwritten.
    if (QFileInfo::exists(iniPath))
        return fail(QStringLiteral("%1 already holds a project (%2 exists)")
                        .arg(dirArg, ProjectConfig::fileName));
    // dir itself may be absent; it is made later.
    if (QFileInfo::exists(dir) && !QFileInfo(dir).isDir())
        return fail(QStringLiteral("%1 exists and is not a directory").arg(dirArg));
    const QString sqliteFile = dir + QLatin1Char('/') + projectName + QStringLiteral(".db");
    const QString sqliteLogFile = SqlDialect::sqliteLogFilePath(sqliteFile);
    // For a SQLite project, both the database file and its log file must be absent. Other types do
    // not look at either path.
    if (type == DB_SQLITE && (QFileInfo::exists(sqliteFile) || QFileInfo::exists(sqliteLogFile)))
        return fail(QStringLiteral("%1 already holds a database file for project %2")
                        .arg(dirArg, projectName));

    // Machine-local settings already stored for this name and type are the base, and only the
    // options given replace their fields.
    ServerSettings settings = ServerSettings::load(projectName, type);
    if (a.has(QStringLiteral("host")))
        settings.serverAdr = a.value(QStringLiteral("host"));
    if (a.has(QStringLiteral("user")))
        settings.dbUserName = a.value(QStringLiteral("user"));
    if (a.has(QStringLiteral("password")))
        settings.dbPassword = a.value(QStringLiteral("password"));
    if (port)
        settings.dbServerPort = port;
    // For SQLite, the login carries the absolute file path as the database name; for server
    // databases, it carries the lower-case project name.
    const QString dbName = type == DB_SQLITE ? sqliteFile : projectName;
    const LoginData login = settings.loginData(type, dbName);

    // Without --admin-password, a random password is made here so it can be printed at the end,
    // once everything has succeeded.
    const bool randomAdminPassword = !a.has(QStringLiteral("admin-password"));
    const QString adminPassword
        = randomAdminPassword ? randomPassword() : a.value(QStringLiteral("admin-password"));

    // From here on everything made is undone on failure.
    const bool madeDir = !QFileInfo::exists(dir);
    // madeDir is computed before mkpath, so undo removes only a directory this run created, and
    // rmdir leaves it in place if it is not empty.
    if (madeDir && !QDir().mkpath(dir))
        return fail(QStringLiteral("cannot create directory %1").arg(dirArg));
    // pg stays null for SQLite and Oracle, so undo calls drop() only for PostgreSQL.
    std::unique_ptr<PgDatabaseCreator> pg;
    // The lambda captures by reference and reads pg when it runs, so it sees the creator made
    // below. Removing files that were never written only fails quietly, which lets every failure
    // path call it the same way.
    auto undo = [&]() {
        if (type == DB_SQLITE) {
            // The -wal, -shm and -journal files are side files SQLite can leave next to a
            // database; they are removed for both the database and its log file.
            for (const QString &file : {sqliteFile, sqliteLogFile}) {
                QFile::remove(file);
                QFile::remove(file + QStringLiteral("-wal"));
                QFile::remove(file + QStringLiteral("-shm"));
                QFile::remove(file + QStringLiteral("-journal"));
            }
        }
        if (pg)
            pg->drop();
        // Removed even on failures that happen before the file is written; a missing file just
        // makes remove return false.
        QFile::remove(iniPath);
        if (madeDir)
            QDir().rmdir(dir);
    };

    // Only PostgreSQL needs its database made before connecting; SQLite opens a new file on
    // connect.
    if (type == DB_PGSQL) {
        pg = std::make_unique<PgDatabaseCreator>(login);
        if (!pg->ensure(&error)) {
            undo();
            return fail(error);
        }
    }

    {
        ProjectDatabase db(type, projectName);
        if (!db.dbIsValid()) {
            undo();
            return fail(QStringLiteral("the database driver for %1 is not installed here")
                            .arg(a.value(QStringLiteral("db"), QStringLiteral("sqlite"))));
        }
        db.setLoginInfo(login);
        // This first connection is used to look for existing project tables before connectDataBase
        // is called.
        if (!db.connectOnlyDataBase()) {
            // why is read before undo() runs, so the reported reason is the connection error.
            const QString why = databaseError(db);
            undo();
            return fail(QStringLiteral("cannot connect to the new project database: %1").arg(why));
        }
        // A database that ensure() found rather than created may already belong to a project. It
        // is refused here, and drop() leaves it alone because m_created is false.
        if (hasProjectTables(db)) {
            // Disconnecting first means no connection of this tool still holds the database that
            // undo() drops or whose files it deletes.
            db.disconnectDataBase();
            undo();
            return fail(
                QStringLiteral("database %1 already holds project tables").arg(projectName));
        }
        // An empty database gets the whole schema and its initial rows.
        const bool created = db.connectDataBase(false, true) && hasProjectTables(db)
            && db.checkIfRelationExists(QStringLiteral("users"))
            && db.queryCustomCommand(QStringLiteral("SELECT count(*) FROM users")).toInt() > 0;
        // The schema's admin row carries a password known to everyone: it
        // gets the one given, or a random one that is printed below.
        UserData_t admin;
        admin.username = QStringLiteral("admin");
        admin.password = adminPassword;
        // created already requires the project tables and at least one row in users. secured
        // short-circuits on it, so no password update is tried when creation failed.
        const bool secured = created && db.updateUserPwd(admin);
        // why is read once, before disconnecting, and serves whichever of the two failures below
        // is reported.
        const QString why = databaseError(db);
        db.disconnectDataBase();
        if (!created) {
            undo();
            return fail(QStringLiteral("cannot create the project tables: %1").arg(why));
        }
        if (!secured) {
            undo();
            return fail(QStringLiteral("cannot set the password of user admin: %1").arg(why));
        }
    }

    {
        // The configuration file is written only after the database is complete. QSettings writes
        // on sync(), whose status is checked below.
        QSettings ini(iniPath, QSettings::IniFormat);
        ini.setValue(QStringLiteral("EkranSize/Debug"), QStringLiteral("0"));
        ini.setValue(QStringLiteral("Proje/PROJECT_NAME"), projectName);
        // The database type is stored as the integer value of the enum.
        ini.setValue(QStringLiteral("Proje/DB_TYPE"), int(type));
        ini.sync();
        if (ini.status() != QSettings::NoError) {
            undo();
            return fail(QStringLiteral("cannot write %1").arg(iniPath));
        }
    }
    // The settings file is the last thing written. Its failure also removes the configuration file
    // and the database made above.
    if (!settings.save(projectName, type, dbName, &error)) {
        undo();
        return fail(error);
    }

    m_out << "created project " << projectName << " in " << QDir::toNativeSeparators(dir) << '\n';
    if (type == DB_SQLITE)
        m_out << "database: " << QDir::toNativeSeparators(sqliteFile) << '\n';
    else
        m_out << "database: " << projectName << " on " << login.host << ':' << login.port << '\n';
    m_out << "settings: " << ServerSettings::filePath(projectName) << '\n';
    // The random password is printed only here, after every step has succeeded.
    if (randomAdminPassword)
        m_out << "password of user admin: " << adminPassword
              << " (shown only now; change it with: zd-project user "
              << QDir::toNativeSeparators(dir) << " admin --password NEW)\n";
    // refreshArchive reports its own failure on m_err, and the exit code stays Ok either way.
    refreshArchive(dir);
    return Ok;
}

// All options are checked before the project is opened. Then the database is read, the row is
// built, and every change is written in one transaction.
int ProjectTool::user(const QStringList &words)
{
    Arguments a;
    QString error;
    if (!a.parse(words,
            {"password", "rights", "rights2", "groups", "specialroles", "email", "mail", "alarms"},
            {"inactive"}, &error))
        return fail(error, Usage);
    if (a.positional().size() != 2)
        return fail(QStringLiteral("user needs a directory and a user name"), Usage);
    const QString name = a.positional().at(1);
    // Names must be 1 to 64 characters with no leading or trailing whitespace. For example, " bob"
    // fails because it differs from its trimmed form.
    if (name.trimmed().isEmpty() || name != name.trimmed() || name.size() > 64)
        return fail(QStringLiteral("user name \"%1\" is not valid: 1 to 64 characters without "
                                   "leading or trailing blanks")
                        .arg(name),
            Usage);

    qint64 rights = 0, rights2 = 0, groups = 0, specialroles = 0;
    // The table lets one loop parse the four numeric options with one error message; each entry
    // points at its local variable.
    const struct {
        const char *option;
        qint64 *value;
    } numbers[] = {{"rights", &rights}, {"rights2", &rights2}, {"groups", &groups},
        {"specialroles", &specialroles}};
    for (const auto &n : numbers) {
        const QString option = QLatin1String(n.option);
        if (a.has(option) && !parseInt64(a.value(option), n.value))
            return fail(QStringLiteral("--%1 must be a whole number, not \"%2\"")
                            .arg(option, a.value(option)),
                Usage);
    }
    // specialroles ends up in an int field, so values outside the int range are refused instead of
    // being cut down by the cast further below.
    if (a.has(QStringLiteral("specialroles")) && (specialroles < INT_MIN || specialroles > INT_MAX))
        return fail(QStringLiteral("--specialroles is out of range"), Usage);
    // mail is applied only when --mail was given, so an existing user's setting survives
    // otherwise.
    bool mail = false;
    if (a.has(QStringLiteral("mail"))) {
        const QString m = a.value(QStringLiteral("mail")).toLower();
        if (m != QLatin1String("on") && m != QLatin1String("off"))
            return fail(QStringLiteral("--mail must be on or off"), Usage);
        mail = m == QLatin1String("on");
    }

    // --alarms: the alarms the user receives, and no others.
    const bool setAlarms = a.has(QStringLiteral("alarms"));
    const QString alarmsText = a.value(QStringLiteral("alarms")).trimmed().toLower();
    // "all" and "none" are matched after trimming and lower-casing, so "ALL" works too. "none"
    // leaves alarmIds empty, which removes every subscription of the user.
    const bool allAlarms = alarmsText == QLatin1String("all");
    QSet<int> alarmIds;
    if (setAlarms && !allAlarms && alarmsText != QLatin1String("none")) {
        // Each part is trimmed and duplicates collapse in the set; for example, "3, 7,3" gives {3,
        // 7}. An empty --alarms value fails, because its single empty part is not a number.
        for (const QString &part : alarmsText.split(QLatin1Char(','))) {
            bool isNumber = false;
            const int id = part.trimmed().toInt(&isNumber);
            if (!isNumber || id < 0)
                return fail(QStringLiteral("--alarms takes alarm ids separated by commas, all or "
                                           "none, not \"%1\"")
                                .arg(a.value(QStringLiteral("alarms"))),
                    Usage);
            alarmIds.insert(id);
        }
    }

    Project project;
    if (!Project::open(a.positional().first(), &project, &error))
        return fail(error);
    std::unique_ptr<ProjectDatabase> db(project.connect(&error));
    if (!db)
        return fail(error);

    // The alarm list is fetched only with --alarms. The guard deletes its items on every return
    // below, failures included.
    const QList<pAlarmItem_t *> alarms = setAlarms ? db->alarmList() : QList<pAlarmItem_t *>();
    const auto alarmsGuard = qScopeGuard([&alarms] { qDeleteAll(alarms); });
    // Ids that were asked for but are absent from the project are collected and sorted, so the
    // message is stable. For example, --alarms 9,2 with neither present prints "no alarm 2, 9".
    QSet<int> unknown = alarmIds;
    for (const pAlarmItem_t *alarm : alarms)
        unknown.remove(alarm->alarm_id);
    if (!unknown.isEmpty()) {
        QList<int> ids = unknown.values();
        std::sort(ids.begin(), ids.end());
        QStringList texts;
        for (int id : qAsConst(ids))
            texts << QString::number(id);
        return fail(QStringLiteral("the project has no alarm %1").arg(texts.join(", ")));
    }

    // The rows as stored: getUser would fold the groups' rights into them.
    UserData_t existing;
    bool found = false;
    // userList is read so that rights and groups stay exactly as stored. Only the first row with
    // this name is copied, and the list is freed right after.
    const QList<UserData_t *> users = db->userList();
    for (const UserData_t *u : users) {
        if (!found && u->username == name) {
            existing = *u;
            found = true;
        }
    }
    qDeleteAll(users);
    // An existing user may be updated without a password, but a new row needs one.
    if (!found && !a.has(QStringLiteral("password")))
        return fail(QStringLiteral("a new user needs --password"), Usage);

    // Starting from the stored row keeps every field the options do not mention.
    UserData_t u = found ? existing : UserData_t {};
    u.username = name;
    // active is always set, so updating a user without --inactive makes them active again.
    u.active = !a.flag(QStringLiteral("inactive"));
    if (a.has(QStringLiteral("password")))
        u.password = a.value(QStringLiteral("password"));
    if (a.has(QStringLiteral("rights")))
        u.rights = rights;
    if (a.has(QStringLiteral("rights2")))
        u.rights2 = rights2;
    if (a.has(QStringLiteral("groups")))
        u.groups = groups;
    if (a.has(QStringLiteral("specialroles")))
        u.specialroles = int(specialroles);
    if (a.has(QStringLiteral("email")))
        u.email = a.value(QStringLiteral("email"));
    if (a.has(QStringLiteral("mail")))
        u.mailnotifications = mail;
    // The creation date and left pane flag are set only for new users; existing rows keep theirs.
    if (!found) {
        u.create_date = QDateTime::currentSecsSinceEpoch();
        u.leftpane = true;
    }

    // The transaction covers the row, the groups update, the subscriptions and the project
    // version, so any failure rolls back all of them.
    QSqlDatabase sql = db->database();
    if (!sql.transaction())
        return fail(QStringLiteral("cannot start a transaction: %1").arg(databaseError(*db)));
    // The second argument of updateUser tells whether --password was given.
    bool ok
        = found ? db->updateUser(u, a.has(QStringLiteral("password"))) : db->insertUser(u, true);
    if (ok && found && a.has(QStringLiteral("groups"))) {
        // Group membership is not part of the user update.
        QSqlQuery q(sql);
        ok = q.prepare(QStringLiteral("UPDATE users SET groups = ? WHERE username = ?"));
        q.addBindValue(u.groups);
        q.addBindValue(u.username);
        ok = ok && q.exec();
        if (!ok)
            ProjectDatabase::logQueryError(q);
    }
    // subscribed counts every wanted alarm of the project, including those the user already had.
    int subscribed = 0;
    if (ok && setAlarms) {
        UserData_t stored; // a new user's id comes from the database
        // A new user's id is known only after insertUser, so it is read back by name. -1 marks a
        // failed lookup and stops all writes.
        const int userId
            = found ? existing.user_id : (db->getUser(name, stored) ? stored.user_id : -1);
        ok = userId >= 0;
        for (const pAlarmItem_t *alarm : alarms) {
            const bool wanted = allAlarms || alarmIds.contains(alarm->alarm_id);
            subscribed += wanted ? 1 : 0;
            // Only changes are written, so an alarm already in the wanted state is skipped. After
            // the first failing write, ok stays false and no further writes happen, though
            // counting goes on.
            if (ok && wanted != alarm->subscribers.contains(userId))
                ok = wanted ? db->subscribeUserToAlarm(alarm->alarm_id, userId)
                            : db->unsubscribeUserFromAlarm(alarm->alarm_id, userId);
        }
    }
    // The project version is raised only when everything else succeeded, and within the same
    // transaction.
    ok = ok && db->incrementProjectVersion();
    // The error text is taken before rollback, so the message carries the database's reason.
    if (!ok || !sql.commit()) {
        const QString why = databaseError(*db);
        sql.rollback();
        return fail(QStringLiteral("cannot store user %1: %2").arg(name, why));
    }
    m_out << (found ? "updated user " : "added user ") << name;
    if (setAlarms)
        m_out << ", subscribed to " << subscribed << (subscribed == 1 ? " alarm" : " alarms");
    m_out << '\n';
    return Ok;
}

// Without pairs, it prints every file key and then the login policy. With pairs, it checks all of
// them, connects if a policy key is among them, and then writes the settings file followed by the
// policy rows.
int ProjectTool::settings(const QStringList &words)
{
    Arguments a;
    QString error;
    if (!a.parse(words, {}, {}, &error))
        return fail(error, Usage);
    if (a.positional().isEmpty())
        return fail(QStringLiteral("settings needs a directory"), Usage);
    Project project;
    if (!Project::open(a.positional().first(), &project, &error))
        return fail(error);

    const QStringList pairs = a.positional().mid(1);
    // SettingsKeys::display shows password values masked.
    if (pairs.isEmpty()) {
        for (const QString &key : SettingsKeys::names())
            m_out << key << '=' << SettingsKeys::display(project.settings, key) << '\n';
        // The login policy lives in the project database, shared by every
        // server of the project.
        std::unique_ptr<ProjectDatabase> db(project.connect(&error));
        // The file settings are already printed when a connection failure stops the listing here.
        if (!db)
            return fail(QStringLiteral("login policy not listed: %1").arg(error));
        // LoginPolicy::read fetches each stored value through this lambda, passing its own default
        // for each code.
        const LoginPolicy::Stored policy = LoginPolicy::read(
            [&db](const QString &code, const QString &def) { return db->getSetting(code, def); });
        const auto text
            = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
        m_out << LoginPolicy::AutoLogoffKey << '=' << text(policy.autoLogoff) << '\n'
              << LoginPolicy::AutoLogoffMinutesKey << '=' << policy.autoLogoffMinutes << '\n'
              << LoginPolicy::MultipleConnectKey << '=' << text(policy.dontAllowMultipleConnect)
              << '\n'
              << LoginPolicy::BlacklistAfterFailKey << '='
              << text(policy.enableBlacklistUserAfterFail) << '\n';
        return Ok;
    }

    // Every pair is checked before anything is written.
    ServerSettings changed = project.settings;
    QList<QPair<QString, QString>> policyRows;
    bool iniChanged = false;
    for (const QString &pair : pairs) {
        const int eq = pair.indexOf(QLatin1Char('='));
        // eq <= 0 covers both a missing '=' and an empty key such as "=5". The value is split at
        // the first '=', so it may contain more of them.
        if (eq <= 0)
            return fail(QStringLiteral("\"%1\" is not KEY=VALUE").arg(pair), Usage);
        const QString key = pair.left(eq);
        const QString value = pair.mid(eq + 1);
        // Policy keys go to the database and everything else to the settings file. A later pair
        // with the same file key overwrites the earlier one in changed.
        if (LoginPolicy::keys().contains(key)) {
            if (!LoginPolicy::isValid(key, value, &error))
                return fail(error, Usage);
            policyRows.append({key, value.trimmed()});
            continue;
        }
        if (!SettingsKeys::set(changed, key, value, &error))
            return fail(error, Usage);
        iniChanged = true;
    }
    std::unique_ptr<ProjectDatabase> db;
    // The connection is made before any write, so an unreachable database leaves the settings file
    // as it was.
    if (!policyRows.isEmpty()) {
        db.reset(project.connect(&error));
        if (!db)
            return fail(error);
    }
    // The file is saved only when some pair named a file key.
    if (iniChanged
        && !changed.save(
            project.config.projectName, project.config.dbType, project.config.databaseName, &error))
        return fail(error);
    for (const auto &row : qAsConst(policyRows)) {
        if (!db->updateSetting(row.first, row.second))
            return fail(QStringLiteral("%1 not written: %2").arg(row.first, databaseError(*db)));
    }
    // The echo shows values as stored: file keys through display, so trimmed or masked where their
    // kind says, and policy values trimmed.
    for (const QString &pair : pairs) {
        const QString key = pair.left(pair.indexOf(QLatin1Char('=')));
        if (LoginPolicy::keys().contains(key))
            m_out << key << '=' << pair.mid(pair.indexOf(QLatin1Char('=')) + 1).trimmed() << '\n';
        else
            m_out << key << '=' << SettingsKeys::display(changed, key) << '\n';
    }
    return Ok;
}
