/*
 * Works out where the project INI file lives from the command line, and loads its keys into
 * ProjectConfig. locate runs first: it turns the arguments, the application directory and any file
 * chosen in the window into a file path and a default directory. read then takes that path and
 * default directory, fills the fields, and turns the database type and the client keys into typed
 * values.
 */
#include "core/app/projectconfig.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

const QString ProjectConfig::fileName = QStringLiteral("QuorvaneScada.ini");

namespace {

// Arguments that "-dir" and "-uid" must not take as their value, so "-dir -start" leaves -dir
// without a path and still sees -start.
bool isOption(const QString &arg)
{
    return arg == QLatin1String("-dir") || arg == QLatin1String("-start")
        || arg == QLatin1String("-uid") || arg == QLatin1String("-headless");
}

QString withSlash(const QString &dir)
{
    // Cleaning drops any trailing separator, so exactly one "/" is added back whether or not the
    // input ended with one.
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(dir));
    return clean.endsWith(QLatin1Char('/')) ? clean : clean + QLatin1Char('/');
}

} // namespace

ConfigLocation ProjectConfig::locate(
    const QStringList &args, const QString &appDir, const QString &chosenFile)
{
    ConfigLocation loc;
    loc.defaultDir = withSlash(appDir + QStringLiteral("/project"));

    QString dir;
    bool locationArgs = false;
    // Any argument other than "-headless", recognised or not, counts as a location argument, so an
    // unknown word also makes the file chosen in the window be ignored.
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == QLatin1String("-headless"))
            continue;
        locationArgs = true;
        // Example: "-dir D -start" gives dir D with a trailing slash and autoStart, and the file
        // path D/ plus the file name.
        const bool hasNext = i + 1 < args.size() && !isOption(args.at(i + 1));
        if (arg == QLatin1String("-dir")) {
            // "-dir" without a path is ignored.
            if (hasNext)
                dir = withSlash(QDir(args.at(++i)).absolutePath());
        } else if (arg == QLatin1String("-start")) {
            loc.autoStart = true;
        } else if (arg == QLatin1String("-uid")) {
            if (hasNext) {
                bool ok = false;
                const int id = args.at(++i).toInt(&ok);
                // A non-numeric or negative -uid value is consumed but leaves hasWatchdogId false.
                if (ok && id >= 0) {
                    loc.hasWatchdogId = true;
                    loc.watchdogId = id;
                }
            }
        }
    }

    if (!dir.isEmpty())
        loc.defaultDir = dir;
    // Example: arguments of only "-headless" with a chosen file give that chosen file; with no
    // chosen file the result is defaultDir plus the file name.
    if (!locationArgs && !chosenFile.isEmpty())
        loc.filePath = chosenFile;
    else
        loc.filePath = loc.defaultDir + fileName;
    return loc;
}

bool ProjectConfig::read(const QString &path, const QString &defaultDir)
{
    const QFileInfo info(path);
    // A missing path or a directory leaves every field untouched and returns false.
    if (!info.exists() || !info.isFile())
        return false;

    filePath = path;
    projectDir = info.absolutePath();
    tempDir = QDir::toNativeSeparators(projectDir + QStringLiteral("/tmp/"));

    const QSettings ini(path, QSettings::IniFormat);
    debugLevel = ini.value(QStringLiteral("EkranSize/Debug"), QStringLiteral("0")).toInt();
    tagFileName = ini.value(QStringLiteral("EtiketDosyasi/EtiketFile")).toString();
    QString defaultName = tagFileName;
    // Example: a tag file "plant.tcf" gives the default project name "plant", used only when
    // PROJECT_NAME is absent, and the result is lower-cased either way.
    if (defaultName.endsWith(QLatin1String(".tcf")))
        defaultName.chop(4);
    projectName = ini.value(QStringLiteral("Proje/PROJECT_NAME"), defaultName).toString().toLower();

    const int type = ini.value(QStringLiteral("Proje/DB_TYPE"), 0).toInt();
    // Any stored type other than the PostgreSQL or Oracle values falls back to SQLite, including
    // unknown numbers.
    dbType = (type == DB_PGSQL || type == DB_ORACLE) ? DatabaseType(type) : DB_SQLITE;
    // Only SQLite gets a file path, built from the default directory: for SQLite "plant" becomes
    // defaultDir + "plant.db", while the other types use the bare project name.
    databaseName
        = dbType == DB_SQLITE ? defaultDir + projectName + QStringLiteral(".db") : projectName;

    enableAutoClean = ini.value(QStringLiteral("Proje/EnableAutoClean"), false).toBool();
    autoCleanOlderThan
        = ini.value(QStringLiteral("Proje/AutoCleanOlderThan"), QStringLiteral("7")).toInt();
    autoCleanRunTime = ini.value(QStringLiteral("Proje/AutoCleanRunTime"), QTime(12, 0)).toTime();
    // An unparsable run time in the file becomes invalid after toTime, so it is reset to noon
    // here.
    if (!autoCleanRunTime.isValid())
        autoCleanRunTime = QTime(12, 0);
    cleanAlarmLogs = ini.value(QStringLiteral("Proje/CleanAlarmLogs"), false).toBool();
    cleanEventLogs = ini.value(QStringLiteral("Proje/CleanEventLogs"), false).toBool();
    cleanTagLogs = ini.value(QStringLiteral("Proje/CleanTagLogs"), false).toBool();

    static const QList<QPair<QString, QVariant>> clientKeys = {
        {QStringLiteral("ClientCfaultBgColor"), QStringLiteral("#FF0000")},
        {QStringLiteral("ClientCfaultTxtColor"), QStringLiteral("#000000")},
        {QStringLiteral("ClientCfaultTimeout"), 30},
        {QStringLiteral("ClientAccDenBgColor"), QStringLiteral("#000080")},
        {QStringLiteral("ClientAccDenTxtColor"), QStringLiteral("#FFFFFF")},
        {QStringLiteral("ClientReportsIcon"), QString()},
        {QStringLiteral("ClientAlarmsIcon"), QString()},
        {QStringLiteral("ClientWebviewIcon"), QString()},
        {QStringLiteral("ClientReportsText"), QString()},
        {QStringLiteral("ClientAlarmsText"), QString()},
        {QStringLiteral("ClientWebviewText"), QString()},
        {QStringLiteral("ClientCustomHelpLink"), QString()},
        {QStringLiteral("DisablePageSelector"), false},
    };
    clientSettings.clear();
    for (const auto &key : clientKeys) {
        QVariant v = ini.value(QStringLiteral("Proje/") + key.first, key.second);
        // INI values come back as strings, so each value is converted to the type of its default,
        // e.g. "30" becomes the int 30; keys with string defaults keep the text as read.
        if (key.second.type() == QVariant::Int)
            v = v.toInt();
        else if (key.second.type() == QVariant::Bool)
            v = v.toBool();
        clientSettings.insert(key.first, v);
    }
    return true;
}
