#include "engine/coreapp.h"

#include "alarms/activealarmmodel.h"
#include "core/app/cleanupclock.h"
#include "core/settings/appsettings.h"
#include "core/settings/serversettings.h"
#include "engine/lastvaluecache.h"
#include "engine/projectstore.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardItemModel>
#include <QStandardPaths>

#include <cmath>

Q_LOGGING_CATEGORY(lcCore, "zd.core")

const QString CoreApp::version = QStringLiteral("0.9.150");
QPointer<CoreApp> CoreApp::s_instance;

namespace {

enum SessionColumn { SesRemoteIp, SesUser, SesKey, SesLastMsgTime, SesColumnCount };

QVariant cell(const QAbstractItemModel *model, int row, int column, const QModelIndex &parent = {})
{
    return model->index(row, column, parent).data(Qt::DisplayRole);
}

} // namespace

CoreApp *CoreApp::instance(QObject *parent)
{
    if (!s_instance)
        s_instance = new CoreApp(parent);
    return s_instance;
}

CoreApp::CoreApp(QObject *parent)
    : QObject(parent)
    , m_lastValues(std::make_unique<LastValueCache>(QDateTime::currentMSecsSinceEpoch()))
    , m_cleanupClock(new CleanupClock(this))
    , m_activeAlarmModel(new ActiveAlarmModel(this))
    , m_sessionModel(new QStandardItemModel(0, SesColumnCount, this))
{
    Records::registerMetaTypes();
    connect(m_cleanupClock, &CleanupClock::alarm, this, &CoreApp::clearLogs);

    m_watchdogTimer.setInterval(10000);
    connect(&m_watchdogTimer, &QTimer::timeout, this, qOverload<>(&CoreApp::writeWathchdogData));
    m_versionTimer.setInterval(5000);
    connect(&m_versionTimer, &QTimer::timeout, this, &CoreApp::checkVersion);

    setArguments(QCoreApplication::arguments().mid(1));
}

CoreApp::~CoreApp() = default;

void CoreApp::setArguments(const QStringList &args)
{
    m_args = args;
    const ConfigLocation loc
        = ProjectConfig::locate(args, QCoreApplication::applicationDirPath(), QString());
    m_watchdogId = loc.hasWatchdogId ? loc.watchdogId : -1;
    if (m_watchdogId >= 0) {
        writeWathchdogData();
        m_watchdogTimer.start();
    } else {
        m_watchdogTimer.stop();
    }
}

bool CoreApp::loadConfiguration()
{
    m_autoStart = false;
    const ConfigLocation loc = ProjectConfig::locate(
        m_args, QCoreApplication::applicationDirPath(), AppSettings::chosenConfFile());
    m_autoStart = loc.autoStart;

    ProjectConfig config;
    if (!config.read(loc.filePath, loc.defaultDir)) {
        print_debug_message(
            QStringLiteral("\" %1 \"   : project file not found here  ").arg(loc.filePath),
            DebugError);
        m_projectLoaded = false;
        return false;
    }
    m_config = config;
    m_projectLoaded = true;
    print_debug_message(tr("ini file found : ") + QDir::toNativeSeparators(loc.filePath), DebugOk);
    m_cleanupClock->setTime(m_config.enableAutoClean ? m_config.autoCleanRunTime : QTime());

    print_debug_message(tr("< %1 > project selected").arg(m_config.projectName), DebugInfo);
    emit windowTitleChanged(
        QStringLiteral("ZuziriDerazu %1 - %2").arg(version, m_config.projectName));
    return true;
}

QString CoreApp::watchdogFilePath() const
{
    if (m_watchdogId < 0)
        return QString();
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Quorvane/") + QString::number(m_watchdogId);
}

LoginData CoreApp::loginData() const
{
    return ServerSettings::current().loginData(m_config.dbType, m_config.databaseName);
}

bool CoreApp::initDBServer()
{
    m_databaseReady = false;
    if (!m_projectLoaded)
        return false;
    if (!m_store) {
        qCWarning(lcCore) << "no project database layer in this build";
        return false;
    }
    print_debug_message(tr("Preparing project database connection. Please wait..."), DebugOk);
    QCoreApplication::processEvents();

    LoginData login = loginData();
    if (!m_store->open(login))
        return false;
    // The login that worked is kept for the connections opened later.
    ServerSettings settings = ServerSettings::current();
    settings.setLogin(login);
    ServerSettings::setCurrent(settings);

    m_projectVersion = m_store->projectVersion();
    m_versionTimer.start();
    m_databaseReady = true;
    return true;
}

void CoreApp::fillLastValuesFromDatabase()
{
    if (m_store)
        m_lastValues->replaceAll(m_store->latestTagValues());
}

void CoreApp::loadAlarmList()
{
    if (m_store)
        loadAlarmList(m_store->alarmDefinitionModel());
}

void CoreApp::loadChannelList()
{
    if (m_store)
        loadChannelList(m_store->channelModel());
}

void CoreApp::loadTagList()
{
    if (m_store)
        loadTagList(m_store->tagModel());
}

void CoreApp::loadUserList()
{
    if (m_store)
        m_users = m_store->users();
    print_debug_message(tr("User List Loaded"), DebugOk);
}

void CoreApp::loadAlarmList(const QAbstractItemModel *model)
{
    m_alarms.clear();
    // Alarm rows are the children of the class rows: of every class, not
    // only the first, or alarms of the other classes would never count.
    const int classes = model ? model->rowCount() : 0;
    for (int c = 0; c < classes; ++c) {
        const QModelIndex classRow = model->index(c, 0);
        const int rows = model->rowCount(classRow);
        for (int r = 0; r < rows; ++r) {
            auto at = [&](int c) { return cell(model, r, c, classRow); };
            pAlarmItem_t a;
            a.alarm_id = at(0).toInt();
            a.alarm_name = at(1).toString();
            a.alarm_desc = at(2).toString();
            a.alarm_class = at(3).toString();
            a.enabled = at(4).toInt() != 0;
            a.ackrequired = at(5).toInt() != 0;
            a.islogging = at(6).toInt() != 0;
            a.tag_id = at(7).toInt();
            a.alarm_type = uint8_t(at(8).toUInt());
            a.alarm_level = uint8_t(at(9).toUInt());
            a.comp_type = uint8_t(at(10).toUInt());
            a.limitVal = at(11).toDouble();
            a.checkVal1 = at(12).toDouble();
            a.checkVal2 = at(13).toDouble();
            a.readright1 = at(16).toLongLong();
            a.readright2 = at(17).toLongLong();
            m_alarms.append(a);
        }
    }
    print_debug_message(tr("Alarm List Loaded"), DebugOk);
}

void CoreApp::loadChannelList(const QAbstractItemModel *model)
{
    print_debug_message(tr("Generating channel definitions, wait for a while..."), DebugInfo);
    QCoreApplication::processEvents();
    m_channels.clear();
    m_disabledChannels.clear();
    m_channelProtocols.clear();
    const int rows = model ? model->rowCount() : 0;
    for (int r = 0; r < rows; ++r) {
        auto at = [&](int c) { return cell(model, r, c); };
        bool idOk = false;
        const int id = at(0).toInt(&idOk);
        if (!idOk || id == -1)
            continue;
        if (at(19).toInt() == 0) {
            m_disabledChannels.append(at(1).toString());
            continue;
        }
        pKanalDef_t k;
        k.kanal_id = id;
        k.kanal_name = at(1).toString();
        k.mediatype_id = at(2).toInt();
        k.sockettype_id = at(3).toInt();
        k.protocoltype_id = at(4).toInt();
        k.serverip = at(5).toString();
        k.serverport = at(6).toInt();
        k.listenport = at(7).toInt();
        k.filterip = at(8).toString();
        k.comport = at(9).toInt();
        k.baudrate = at(10).toInt();
        k.databit = at(11).toInt();
        k.stopbit = at(12).toInt();
        k.paritytype_id = at(13).toInt();
        k.responseto = at(14).toInt();
        k.connectionto = at(15).toInt();
        k.frameto = at(16).toInt();
        k.groupid = at(17).toInt();
        k.station = at(18).toString();
        k.enabled = true;
        m_channels.append(k);
        m_channelProtocols.insert(k.kanal_id, k.protocoltype_id);
    }
    print_debug_message(tr("Channel List Loaded"), DebugOk);
}

void CoreApp::loadTagList(const QAbstractItemModel *model)
{
    // The tag table keeps ids of earlier loads; they are overwritten per id.
    m_tags.clear();
    const int rows = model ? model->rowCount() : 0;
    for (int r = 0; r < rows; ++r) {
        auto at = [&](int c) { return cell(model, r, c); };
        bool idOk = false;
        const int id = at(0).toInt(&idOk);
        if (!idOk || id == -1 || at(20).toInt() == 0)
            continue;
        if (m_disabledChannels.contains(at(30).toString()))
            continue;
        pEtiketDef_t t;
        t.tag_id = id;
        t.tagname = at(1).toString();
        t.kanal_id = at(2).toInt();
        t.polfreq = at(3).toInt();
        t.deviceaddress = at(4).toString();
        t.variableaddress = at(5).toString();
        t.variablesize = at(6).toInt();
        t.variabletype = at(7).toInt();
        t.macro = at(8).toString();
        t.islogging = at(9).toInt() != 0;
        t.privilegelevel = uint8_t(at(10).toUInt());
        t.tagtype = int8_t(at(11).toInt());
        t.schedulerindex = int8_t(at(12).toInt());
        t.loggingfreq = at(13).toDouble();
        t.loggingmethod = at(14).toInt();
        t.readright1 = at(15).toLongLong();
        t.readright2 = at(16).toLongLong();
        t.writeright1 = at(17).toLongLong();
        t.writeright2 = at(18).toLongLong();
        t.keywords = at(19).toString();
        t.enabled = true;
        t.description = at(21).toString();
        t.unitname = at(22).toString();
        t.protocolobjecttype = int8_t(at(23).toInt());
        t.toption = at(24).toLongLong();
        Records::applyLogFilterOptions(t, at(25).toString());
        t.equipment = at(26).toString();
        t.measuredentity = at(27).toString();
        t.location = at(28).toString();
        t.formula = at(29).toString();
        t.KanalName = at(30).toString();
        m_tags.append(t);
        m_tagTable.insert(t.tag_id, t);
    }
    print_debug_message(tr("Tag List Loaded"), DebugOk);
}

std::optional<pEtiketDef_t> CoreApp::tagById(int tagId) const
{
    const auto it = m_tagTable.constFind(tagId);
    if (it == m_tagTable.cend())
        return std::nullopt;
    return it.value();
}

bool CoreApp::isListedTag(int tagId) const
{
    return std::any_of(m_tags.cbegin(), m_tags.cend(),
        [tagId](const pEtiketDef_t &t) { return t.tag_id == tagId; });
}

void CoreApp::prepareProjectFile()
{
    m_projectFile.clear();
    QFile file(m_config.projectDir + QStringLiteral("/project.zip"));
    if (!file.exists()) {
        print_debug_message(tr("Cannot find project file. Clients cannot connect without a "
                               "project file"),
            DebugError);
        return;
    }
    if (file.open(QIODevice::ReadOnly)) {
        m_projectFile = file.readAll();
        print_debug_message(tr("Project file ready for clients connections"), DebugOk);
    }
}

QByteArray CoreApp::readRequestedFile(const QString &name, int kind)
{
    QString path;
    if (kind == ComponentFile)
        path = name;
    else if (kind == WebFile)
        path = QDir::homePath() + QStringLiteral("/wwww/") + name;
    else
        path = m_config.projectDir + QLatin1Char('/') + name;
    path = QDir::toNativeSeparators(path);

    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        print_debug_message(tr("Cannot find requested file %1").arg(path), DebugError);
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    qCDebug(lcCore) << "Read requested file" << path;
    return file.readAll();
}

void CoreApp::setSessionHeaders()
{
    m_sessionModel->setHorizontalHeaderLabels(
        {tr("Remote IP"), tr("User"), tr("Session Key"), tr("Last Msg Time")});
}

void CoreApp::clearSessions()
{
    m_sessionModel->removeRows(0, m_sessionModel->rowCount());
}

void CoreApp::print_debug_message(const QString &s, DebugType t)
{
    emit consoleMessage(s, t);
}

void CoreApp::print_debug_message(const QString &s)
{
    print_debug_message(s, DebugInfo);
}

void CoreApp::onFederateKilled(int seskey)
{
    for (int r = m_sessionModel->rowCount() - 1; r >= 0; --r) {
        if (m_sessionModel->index(r, SesKey).data().toInt() == seskey)
            m_sessionModel->removeRow(r);
    }
}

bool CoreApp::writeWathchdogData(const QString &writedata)
{
    const QString path = watchdogFilePath();
    if (path.isEmpty())
        return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCWarning(lcCore) << "cannot write watchdog file" << path << file.errorString();
        return false;
    }
    if (!writedata.isEmpty() && file.write(writedata.toUtf8()) < 0)
        return false;
    return file.flush();
}

bool CoreApp::writeWathchdogData()
{
    return writeWathchdogData(QString());
}

void CoreApp::clearLogs(const QTime &time)
{
    print_debug_message(tr("Now it is time to clean old logs: %1").arg(time.toString()), DebugInfo);
    if (m_config.enableAutoClean) {
        const qlonglong days = m_config.autoCleanOlderThan;
        if (m_config.cleanAlarmLogs)
            emit clearDbLogs(AlarmLogs, days);
        if (m_config.cleanEventLogs)
            emit clearDbLogs(EventLogs, days);
        if (m_config.cleanTagLogs)
            emit clearDbLogs(TagLogs, days);
    }
    print_debug_message(tr("Cleaning old logs finished..."), DebugInfo);
}

void CoreApp::checkVersion()
{
    if (!m_store)
        return;
    const qint64 v = m_store->projectVersion();
    // An unreadable version is no change: a database hiccup must not
    // restart every driver.
    if (v < 0 || v == m_projectVersion)
        return;
    m_projectVersion = v;
    print_debug_message(QStringLiteral("----------------------------------------------------------"
                                       "\u00bb\u00bb\u00bb\u00bb\u00bb\u00bb"),
        DebugInfo);
    print_debug_message(tr("Project Version Changed"), DebugOk);
    emit projectVersionChanged();
}

void CoreApp::removeAALogModel(const AlarmLog &log)
{
    m_activeAlarmModel->removeAALogModel(log);
}

void CoreApp::updateAALogModel(const AlarmLog &log)
{
    m_activeAlarmModel->updateAALogModel(log);
}

void CoreApp::newLogAAModel(const AlarmLog &log)
{
    m_activeAlarmModel->newLogAAModel(log);
}

void CoreApp::newLogAAListModel(const QList<AlarmLog *> &logs)
{
    QList<AlarmLog> copies;
    for (const AlarmLog *log : logs) {
        if (log)
            copies.append(*log);
    }
    m_activeAlarmModel->newLogAAListModel(copies);
}

void CoreApp::onUpsertLctData(const TagLog &log)
{
    m_lastValues->setValue(log);
}
