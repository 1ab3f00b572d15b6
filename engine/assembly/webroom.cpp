/*
 * Connects the HTTPS and WebSocket web API to the rest of the server: the user and log databases,
 * the client service's login rules, the alarm system and the report manager. Each web request is
 * handed to this object through ThreadCall::post. A request that waits on another thread is kept
 * in a pending table until its answer signal arrives or expire() gives it up with 503: logins by
 * session key, acknowledgements by their own number, history queries by a transaction number
 * counting up from 2^62. Live values go the other way, from the update cycle's last-change records
 * straight to the web server. databasesOpened must run before logins and history queries can
 * succeed; until then they get 503. Page and component files are read on a pool that runs one job
 * at a time.
 */
#include "engine/assembly/webroom.h"

#include "alarms/activealarmhandler.h"
#include "alarms/alarmhandler.h"
#include "engine/assembly/alarmsystem.h"
#include "core/settings/serversettings.h"
#include "core/thread/threadcall.h"
#include "db/pool/databasethreadmanager.h"
#include "db/projectdatabase.h"
#include "engine/coreapp.h"
#include "engine/assembly/queryroom.h"
#include "live/shm/valuecodec.h"
#include "live/update/updateview.h"
#include "projectfiles/componentloader.h"
#include "projectfiles/pagejson.h"
#include "projectfiles/scadacomponentdata.h"
#include "projectfiles/scafiledata.h"
#include "projectfiles/scafileprocessor.h"
#include "protocol/msg/querymessages.h"
#include "protocol/user/reportquerydata.h"
#include "protocol/user/trenddata.h"
#include "reports/reportmanager.h"
#include "service/alarmservice.h"
#include "service/comm.h"
#include "service/livedataservice.h"
#include "service/loginrules.h"
#include "web/sessionstore.h"
#include "web/webserver.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSslKey>
#include <QTimer>
#include <QXmlStreamReader>

#include <cmath>
#include <limits>
#include <memory>

using namespace qorv::qRti;

namespace {

// Answers that do not come within these are given up with 503.
constexpr qint64 LoginTimeoutMs = 30000;
// expire() checks these deadlines on a 5-second timer, so an overdue answer is given up 30 to 35
// seconds after the request.
constexpr qint64 AckTimeoutMs = 30000;
// Five minutes (300000 ms), because report and trend queries can scan long stretches of history.
constexpr qint64 QueryTimeoutMs = 5 * 60000;
// Transaction numbers of the web's queries: far above those the client
// service numbers from 1, so the report manager's answers find their way.
constexpr qint64 FirstTransno = qint64(1) << 62;

// Wall-clock milliseconds since the epoch, used both for the pending deadlines and for the times
// written into session and event records.
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Every case of "something behind the web API does not answer or is not there yet" maps to HTTP
// 503 with the given text.
WebReply unavailable(const QString &what)
{
    return WebReply::error(503, what);
}

// A JSON value as the tag's own type: whole numbers within range for the
// integer types, numbers for the real ones, true or false (or 1 and 0) for Bool.
bool encodeJsonValue(const QJsonValue &value, int type, unsigned char *bytes, QString *error)
{
    // Holds the JSON value converted to a C++ type; ValueCodec::encode then does the range check
    // and writes the tag's bytes.
    QVariant v;
    switch (type) {
    case Bool:
        // A JSON number is accepted only if it is exactly 0 or 1: 1 gives true, 0 gives false, and
        // 0.5 is refused.
        if (value.isBool())
            v = value.toBool();
        else if (value.isDouble() && (value.toDouble() == 0 || value.toDouble() == 1))
            v = value.toDouble() == 1;
        else {
            *error = QStringLiteral("the tag is Bool: value must be true or false");
            return false;
        }
        break;
    // The real types take any JSON number, whole or not. Their range is left to
    // ValueCodec::encode.
    case Float32:
    case Float32WordSwap:
    case Float64:
    case Float64WordSwap:
        if (!value.isDouble()) {
            *error = QStringLiteral("the tag holds numbers: value must be a number");
            return false;
        }
        v = value.toDouble();
        break;
    default: {
        // Every type not named above is treated as an integer. A non-number becomes NaN, and the
        // isDouble test rejects it. For example, 3.0 passes because floor(3.0) == 3.0, while 3.5
        // is refused.
        const double d = value.toDouble(std::nan(""));
        if (!value.isDouble() || std::floor(d) != d) {
            *error = QStringLiteral("the tag holds whole numbers: value must be one");
            return false;
        }
        // Negative values go as qlonglong and the rest as qulonglong, so encode sees the sign: -1
        // arrives signed, while 4000000000 arrives unsigned.
        v = d < 0 ? QVariant(qlonglong(d)) : QVariant(qulonglong(d));
        break;
    }
    }
    // bytes must have room for the largest type; the only caller passes 8 zeroed bytes.
    if (!ValueCodec::encode(v, type, bytes)) {
        *error = QStringLiteral("the value is outside the range of the tag's type");
        return false;
    }
    return true;
}

bool canOpenPage(const ScaFileData &page, const UserData_t &user)
{
    // A user with the all-access role can open every page, whatever its masks say.
    if (user.specialroles & RoleAllAccess)
        return true;
    // Both access masks must pass, each against its own rights set of the user.
    return TagRights::maskPasses(page.accessRights, user.rights)
        && TagRights::maskPasses(page.accessRights2, user.rights2);
}

// The rows of a report's XML: columns from the attribute names of the
// first row without their "cN." prefix.
void reportTable(
    const QByteArray &xml, QStringList *columns, QVector<QStringList> *rows, QString *error)
{
    // Reads the XML as a stream, so there is no document tree; only start tags named Row are used.
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        // Skips every token that is not the start of a Row element, including the report's header
        // elements and end tags.
        if (reader.readNext() != QXmlStreamReader::StartElement
            || reader.name() != QLatin1String("Row"))
            continue;
        const QXmlStreamAttributes attrs = reader.attributes();
        QStringList cells;
        for (const QXmlStreamAttribute &a : attrs) {
            // Column names come only from the first Row. Later rows just add cells in attribute
            // order, so their cells line up with the columns by position. For example, "c1.Time"
            // gives the column "Time"; a name with no dot is kept whole.
            if (rows->isEmpty()) {
                const QString name = a.name().toString();
                const int dot = name.indexOf(QLatin1Char('.'));
                columns->append(dot >= 0 ? name.mid(dot + 1) : name);
            }
            cells.append(a.value().toString());
        }
        rows->append(cells);
    }
    // On malformed XML, the rows read so far stay in rows and the error text is filled in; the
    // caller checks the error before using the rows.
    if (reader.hasError())
        *error = reader.errorString();
}

} // namespace

WebRoom::WebRoom(CoreApp *core, Comm *comm, UpdateView *update, AlarmSystem *alarms,
    const Console &console, QObject *parent)
    : QObject(parent)
    , m_console(console)
    , m_core(core)
    , m_comm(comm)
    , m_alarms(alarms)
    , m_server(std::make_shared<WebServer>(this))
    , m_nextTransno(FirstTransno)
    , m_expiry(new QTimer(this))
{
    // One thread for page and component reads, so file jobs run one at a time in the order they
    // were started.
    m_files.setMaxThreadCount(1);
    // Straight from the update thread: the table copies under its lock and
    // the sockets are told on the web threads. The server outlives a call
    // that is under way when this object goes.
    std::weak_ptr<WebServer> server = m_server;
    // The lambda captures a weak pointer and not this. It runs on the update thread through a
    // direct connection, and the connection goes when this object is destroyed, because this is
    // its context.
    connect(
        update, &UpdateView::upsertLctDataList, this,
        [server](const QVector<TagLog> &logs) {
            const auto s = server.lock();
            if (!s)
                return;
            QVector<WebValue> values;
            values.reserve(logs.size());
            for (const TagLog &log : logs) {
                WebValue v;
                v.id = log.tagId;
                v.value = log.value;
                v.time = log.logtime;
                // A record whose channel was not OK is sent as a communication failure and also
                // marked invalid.
                v.commFail = log.channelOk == 0;
                v.valid = !v.commFail;
                values.append(v);
            }
            s->publish(values);
        },
        Qt::DirectConnection);

    // When the alarm project is reloaded, the web server's alarm definitions are refreshed the
    // same way as at project load.
    connect(alarms, &AlarmSystem::projectChanged, this, &WebRoom::alarmProjectChanged);
    // Active alarms are stored per user id, as the alarm handler sends each user's own list.
    connect(alarms->activeAlarmHandler(), &ActiveAlarmHandler::sendActiveAlarms, this,
        [this](const QList<AlarmLog> &active, const UserData_t &user) {
            m_server->setActiveAlarms(user.user_id, active);
        });
    // Acknowledgements reach the alarm handler only through this signal, so they cross to its
    // thread as signals do.
    connect(
        this, &WebRoom::acknowledgeRequested, alarms->alarmHandler(), &AlarmHandler::acknowledge);
    connect(alarms->alarmHandler(), &AlarmHandler::acknowledgeFinished, this,
        &WebRoom::onAcknowledgeFinished);
    // "One connection per user" across both ways in.
    comm->setOtherSessionLookup([server](const QString &user) {
        // Answers with an empty string once the web server is gone, so the client service then
        // finds no web session for the user.
        return server.lock() ? server.lock()->sessionAddressOf(user) : QString();
    });

    // Five seconds between checks of the login, acknowledgement and query deadlines.
    connect(m_expiry, &QTimer::timeout, this, &WebRoom::expire);
    m_expiry->start(5000);
}

WebRoom::~WebRoom()
{
    // stop() drops the pending answers, stops the server and removes the session rows while m_core
    // is still usable.
    stop();
    if (m_comm)
        m_comm->setOtherSessionLookup(nullptr);
    // Waits for page and component reads that are still running, since their jobs call done
    // callbacks handed in by the web server.
    m_files.waitForDone();
}

// Can run again after the databases reopen. The connections kept in m_databaseConnections are what
// make the old ones removable.
void WebRoom::databasesOpened(
    ProjectDatabase *mainDatabase, ProjectDatabase *logDatabase, QueryRoom *queries)
{
    // Again after a reconnect: the connections of the last time go first.
    for (const QMetaObject::Connection &c : qAsConst(m_databaseConnections))
        disconnect(c);
    m_databaseConnections.clear();
    // A non-null main database is what startLogin and sendQuery test for readiness.
    m_mainDatabase = mainDatabase;
    auto &c = m_databaseConnections;
    c << connect(this, &WebRoom::authRequest, mainDatabase, &ProjectDatabase::authenticateUser);
    c << connect(
        mainDatabase, &ProjectDatabase::authUserResponse, this, &WebRoom::onAuthResponse);
    c << connect(this, &WebRoom::logSessionData, logDatabase, &ProjectDatabase::logSessionData);
    c << connect(this, &WebRoom::logEventData, logDatabase,
        qOverload<const EventLog &>(&ProjectDatabase::logEventData));
    // The report manager also answers the client service, so each handler below filters by its own
    // transaction numbers.
    ReportManager *manager = queries->manager();
    c << connect(this, &WebRoom::processMessage, manager, &ReportManager::onProcessMessage);
    c << connect(manager, &ReportManager::sendMessage, this, &WebRoom::onQueryMessage);
    // The last argument of sendFile is not used; the chunk is appended to the query's data.
    c << connect(manager, &ReportManager::sendFile, this,
        [this](qint64 transno, const QByteArray &data, int) { onQueryFile(transno, data); });
    c << connect(manager, &ReportManager::transactionNotice, this, &WebRoom::onQueryNotice);
    c << connect(manager, &ReportManager::requestFailed, this,
        [this](qint64 transno, int, const QString &reason) { onQueryFailed(transno, reason); });
    c << connect(manager, &ReportManager::transactionFinished, this, &WebRoom::onQueryFinished);
    // Failures and notices of the database worker pool go to the same handlers as the report
    // manager's, keyed by the same transaction number.
    DatabaseThreadManager *pool = queries->pool();
    c << connect(pool, &DatabaseThreadManager::requestFailed, this,
        [this](qint64 transno, int, const QString &reason) { onQueryFailed(transno, reason); });
    c << connect(pool, &DatabaseThreadManager::requestNotice, this, &WebRoom::onQueryNotice);
}

// Converts the project's tag list into the web server's tag table: id, name, type, channel and
// access masks.
void WebRoom::projectLoaded(const QList<pEtiketDef_t> &tags)
{
    QVector<WebTag> list;
    list.reserve(tags.size());
    for (const pEtiketDef_t &t : tags) {
        WebTag w;
        w.id = t.tag_id;
        w.name = t.tagname;
        w.type = t.variabletype;
        w.channel = t.KanalName;
        w.masks = TagRights::masksOf(t);
        list.append(w);
    }
    m_server->live().setTags(list);
    // Also pushes the alarm definitions of the alarm system's current project, so both tables are
    // set together at every load.
    alarmProjectChanged(m_alarms->project());
}

void WebRoom::alarmProjectChanged(const AlarmProject &project)
{
    m_server->live().setAlarmDefinitions(project.alarms());
}

void WebRoom::start(const QSslConfiguration &tls)
{
    WebConfig config;
    QString error;
    // When the settings are refused with no error text, the method returns without a console line;
    // only refusals with a reason are reported.
    if (!WebConfig::fromSettings(ServerSettings::current(), &config, &error)) {
        if (!error.isEmpty())
            m_console.print(tr("Cannot start the web API: %1").arg(error), DebugError);
        return;
    }
    // The web API runs only over TLS: it needs both a certificate configuration and its private
    // key.
    if (tls.isNull() || tls.privateKey().isNull()) {
        m_console.print(
            tr("Cannot start the web API: there is no TLS certificate"), DebugError);
        return;
    }
    // The whole local chain is joined as PEM. If the chain is empty, the single local certificate
    // is used instead.
    for (const QSslCertificate &c : tls.localCertificateChain())
        config.certificatePem += c.toPem();
    if (config.certificatePem.isEmpty())
        config.certificatePem = tls.localCertificate().toPem();
    config.keyPem = tls.privateKey().toPem();
    // A start failure, such as a port already in use, is reported on the console and leaves the
    // API off; the client service keeps running.
    if (!m_server->start(config, &error)) {
        m_console.print(tr("Cannot start the web API: %1").arg(error), DebugError);
        return;
    }
    m_console.print(
        tr("Web API listening on https://%1:%2/api/").arg(config.host).arg(m_server->port()),
        DebugOk);
}

void WebRoom::stop()
{
    // Answers still owed go nowhere now; dropping them lets their
    // connections go at once.
    m_logins.clear();
    m_queries.clear();
    m_acks.clear();
    // Pending tables are cleared first, so the server's stop cannot meet callbacks still owed by
    // this object.
    m_server->stop();
    // The sessions went with it: their rows in the window too.
    for (int key : qAsConst(m_sessionRows))
        m_core->onFederateKilled(key);
    m_sessionRows.clear();
}

// ---- Login ----

QString WebRoom::refusedAddress(const QString &address) const
{
    // Gives the LoginRules reason text for this address's verdict, or an empty string when there
    // is no client service.
    if (!m_comm)
        return QString();
    return LoginRules::reason(m_comm->loginRules()->checkAddress(address));
}

void WebRoom::login(const WebLogin &login, std::function<void(const WebLoginAnswer &)> done)
{
    // Web threads call in here. Posting through ThreadCall::post defers the work to this object,
    // where the pending tables are kept.
    ThreadCall::post(this, [this, login, done] { startLogin(login, done); });
}

SessionLog WebRoom::sessionRecord(
    int key, const QString &user, const QString &address, const QString &event)
{
    // Builds a session record stamped with the current time; records() and the login and
    // session-end paths share it.
    SessionLog session;
    session.session_key = key;
    session.user_name = user;
    session.ip_addr = address;
    session.session_event = event;
    session.logtime = nowMs();
    return session;
}

void WebRoom::records(int key, const QString &user, const QString &address, const QString &event)
{
    // Writes both records with the same time. The event record carries the session event text as
    // its description.
    const SessionLog session = sessionRecord(key, user, address, event);
    emit logSessionData(session);
    EventLog e;
    // -1 as the tag id marks an event that belongs to no tag.
    e.tagId = -1;
    e.user_name = user;
    e.ip_addr = address;
    e.logtime = session.logtime;
    e.event_desc = event;
    emit logEventData(e);
}

void WebRoom::refuseLogin(const WebLogin &login, int status, const QString &reason,
    const std::function<void(const WebLoginAnswer &)> &done)
{
    // A refused login leaves both a session record and an event record with the refusal reason.
    records(login.sessionKey, login.user, login.address, LoginRules::authFailed(reason));
    m_console.print(tr("Web login: %1 %2 rejected").arg(login.user, login.address), DebugInfo);
    WebLoginAnswer answer;
    answer.refusal = WebReply::error(status, reason);
    done(answer);
}

void WebRoom::startLogin(const WebLogin &login, std::function<void(const WebLoginAnswer &)> done)
{
    // Before databasesOpened, or without a client service, logins get 503 rather than a refusal
    // record.
    if (!m_comm || !m_mainDatabase) {
        WebLoginAnswer answer;
        answer.refusal = unavailable(tr("the server is not ready for logins"));
        done(answer);
        return;
    }
    const LoginRules *rules = m_comm->loginRules();
    const LoginRules::Verdict verdict = rules->checkAddress(login.address);
    if (verdict != LoginRules::Verdict::Admitted) {
        // Only a NotAllowed verdict is counted towards the address's refusals; other verdicts are
        // refused with 403 and not counted.
        if (verdict == LoginRules::Verdict::NotAllowed)
            rules->countRefusedLogin(login.address);
        refuseLogin(login, 403, LoginRules::reason(verdict), done);
        return;
    }
    // Only a session record marks the request; event records are written once the outcome is
    // known.
    emit logSessionData(
        sessionRecord(login.sessionKey, login.user, login.address, LoginRules::authRequested()));

    // Looks first at the client service's sessions and then at the web server's, so the
    // one-session rule spans both ways in.
    QString existing = m_comm->sessionAddressOf(login.user);
    if (existing.isEmpty())
        existing = m_server->sessionAddressOf(login.user);
    if (!existing.isEmpty() && LoginRules::refusesSecondSession(existing, login.address)) {
        m_console.print(tr("New Session request rejected from : %1 . Existing : %2")
                                .arg(login.address, existing),
            DebugInfo);
        refuseLogin(login, 403, LoginRules::existingSession(), done);
        return;
    }
    // The password-less local operator of the TLS service does not apply:
    // "localops" goes through the credential check like everybody.
    UserData_t user;
    user.username = login.user;
    user.password = login.password;
    user.remoteIp = login.address;
    // The deadline starts here. If the main database has not answered by then, expire() answers
    // 503.
    m_logins.insert(login.sessionKey, {login, done, nowMs() + LoginTimeoutMs});
    emit authRequest(user, login.sessionKey);
}

void WebRoom::onAuthResponse(
    bool ok, const UserData_t &user, int seskey, const QString &failReason)
{
    // Answers of the client service's logins are not ours.
    const auto it = m_logins.find(seskey);
    // Session keys that are not in the table belong to the client service's own logins and are
    // ignored.
    if (it == m_logins.end())
        return;
    const PendingLogin pending = it.value();
    m_logins.erase(it);
    const WebLogin &login = pending.login;
    if (!ok) {
        QString text = tr("wrong user name or password");
        // A failure may blacklist the address under the login rules; the answer then says the
        // account is blocked.
        if (m_comm && m_comm->loginRules()->blacklistAfterFailure(failReason, login.address))
            text += QStringLiteral("; ") + LoginRules::accountBlocked();
        records(login.sessionKey, login.user, login.address, LoginRules::authFailed(failReason));
        m_console.print(
            tr("Web login: %1 %2 rejected").arg(login.user, login.address), DebugInfo);
        WebLoginAnswer answer;
        answer.refusal = WebReply::error(401, text);
        pending.done(answer);
        return;
    }
    records(login.sessionKey, login.user, login.address, LoginRules::authSucceeded());
    m_console.print(
        tr("Web login: %1 %2 authenticated").arg(login.user, login.address), DebugInfo);
    // A row is added only when there is a session model. Its key is remembered so stop() and
    // sessionEnded() can remove it.
    if (m_core->sessionModel()) {
        Comm::appendSessionRow(
            m_core->sessionModel(), login.address, user.username, login.sessionKey, nowMs());
        m_sessionRows.insert(login.sessionKey);
    }
    WebLoginAnswer answer;
    answer.user = user;
    // The password is cleared before the user record goes back to the web server.
    answer.user.password.clear();
    answer.user.remoteIp = login.address;
    pending.done(answer);
}

void WebRoom::sessionEnded(const WebSession &session, WebSessionEnd how)
{
    ThreadCall::post(this, [this, session, how] {
            // A logout gives the logged-out event; any other way a session ends is recorded as
            // inactive.
            const QString event = how == WebSessionEnd::LoggedOut ? LoginRules::loggedOut()
                                                                  : LoginRules::inactive();
            emit logSessionData(
                sessionRecord(session.key, session.user.username, session.address, event));
            m_core->onFederateKilled(session.key);
            m_sessionRows.remove(session.key);
            m_console.print(tr("Web session ended: %1 %2 (%3)")
                                    .arg(session.user.username, session.address, event),
                DebugInfo);
        });
}

// ---- Writes and acknowledgements ----

void WebRoom::write(const WebSession &session, int tagId, const QJsonValue &value, Done done)
{
    ThreadCall::post(this, [this, session, tagId, value, done] {
            // With no client service or live data, or an unknown tag, the type is -1 and the write
            // gets 503.
            LiveDataService *live = m_comm ? m_comm->liveData() : nullptr;
            const int type = live ? live->recordType(tagId) : -1;
            if (type < 0) {
                done(unavailable(tr("live values are not available; is the server running?")));
                return;
            }
            // Eight bytes fit the widest tag type, and zeroing them leaves the unused high bytes
            // of narrower types at 0.
            unsigned char bytes[8] = {};
            QString error;
            if (!encodeJsonValue(value, type, bytes, &error)) {
                done(WebReply::error(400, error));
                return;
            }
            // Written gives ok and Denied gives 403. Dropped leaves the switch and gets the same
            // 503 as a missing live service.
            switch (live->writeValue(
                session.user, session.address, tagId, bytes, LiveDataService::WriteKind::Binary)) {
            case LiveDataService::WriteOutcome::Written:
                done(WebReply::json(QJsonObject {{QStringLiteral("ok"), true}}));
                return;
            case LiveDataService::WriteOutcome::Denied:
                done(WebReply::error(403, tr("You don't have write access for this data")));
                return;
            case LiveDataService::WriteOutcome::Dropped:
                break;
            }
            done(unavailable(tr("live values are not available; is the server running?")));
        });
}

void WebRoom::acknowledge(const WebSession &session, int alarmId, const QString &text, Done done)
{
    ThreadCall::post(this, [this, session, alarmId, text, done] {
            // The alarm is looked up in the alarm system's current project; an unknown id gives
            // 404 before any rights check.
            const pAlarmItem_t *alarm = m_alarms->project().alarm(alarmId);
            if (!alarm) {
                done(WebReply::error(404, tr("Alarm %1 is not defined").arg(alarmId)));
                return;
            }
            if (!AlarmService::canAcknowledge(alarm, session.user)) {
                done(WebReply::error(403, tr("You don't have access rights for this alarm")));
                return;
            }
            AckRequest ack;
            ack.alarmId = alarmId;
            ack.userName = session.user.username;
            ack.message = text;
            // A web acknowledgement never modifies an alarm; the reply can still report
            // AckModified.
            ack.modifying = false;
            // The session key (above the client service's) and the request's
            // own number find the answer here; the client service finds no
            // connection for it and only writes the event record of a done
            // acknowledgement, as for its own clients.
            ack.sessionKey = session.key;
            // Each acknowledgement gets its own number from m_nextAck, which is the key
            // onAcknowledgeFinished uses to find its answer.
            ack.nodeId = m_nextAck++;
            ack.address = session.address;
            ack.time = nowMs();
            m_acks.insert(ack.nodeId, {done, nowMs() + AckTimeoutMs});
            emit acknowledgeRequested(ack);
        });
}

void WebRoom::onAcknowledgeFinished(const AckRequest &request, AckResult result)
{
    // Keys below SessionStore::FirstSessionKey belong to the client service's sessions, whose
    // answers are not for this object.
    if (request.sessionKey < SessionStore::FirstSessionKey)
        return;
    const auto it = m_acks.find(request.nodeId);
    if (it == m_acks.end())
        return;
    const Done done = it->done;
    m_acks.erase(it);
    // Done and modified give ok. Not active and unknown alarms give 404, and already acknowledged
    // gives 400.
    switch (result) {
    case AckDone:
        done(WebReply::json(QJsonObject {{QStringLiteral("ok"), true},
            {QStringLiteral("result"), QStringLiteral("acknowledged")}}));
        return;
    case AckModified:
        done(WebReply::json(QJsonObject {
            {QStringLiteral("ok"), true}, {QStringLiteral("result"), QStringLiteral("modified")}}));
        return;
    case AckNotActive:
        done(WebReply::error(
            404, tr("Alarm %1 is not active; nothing was acknowledged").arg(request.alarmId)));
        return;
    case AckAlreadyAcknowledged:
        done(WebReply::error(400, tr("Alarm %1 is already acknowledged").arg(request.alarmId)));
        return;
    case AckUnknownAlarm:
        done(WebReply::error(404, tr("Alarm %1 is not defined").arg(request.alarmId)));
        return;
    }
}

// ---- History ----

void WebRoom::trend(const WebSession &, const WebTrendQuery &query, Done done)
{
    // A trend is asked for as tag values over an absolute interval, with an hourly period and
    // factor 1; repTip is set to sampled only when the query asks for it.
    ThreadCall::post(this, [this, query, done] {
            user::ReportQueryData q;
            q.contentType = user::ContentTagValues;
            q.tagfilter.itemIdList = query.ids;
            q.reptypedef.periodTip = user::PeriodHour;
            q.reptypedef.timeFactor = 1;
            q.reptypedef.repTip = query.sampled ? user::ReportSampled : 0;
            q.timeinterval.intervaltip = user::IntervalAbsolute;
            q.timeinterval.startTime = query.from;
            q.timeinterval.endTime = query.to;
            user::TagTrendRequestMessage request;
            request.setQueryData(q);
            PendingQuery pending;
            pending.ids = query.ids;
            pending.done = done;
            sendQuery(request, pending);
        });
}

void WebRoom::report(const WebSession &, const WebReportQuery &query, Done done)
{
    ThreadCall::post(this, [this, query, done] {
            user::ReportQueryData q;
            q.contentType = query.content;
            // Alarm reports filter by alarm ids; every other content filters by tag ids.
            if (query.content == WebReportQuery::Alarms)
                q.alarmfilter.itemIdList = query.ids;
            else
                q.tagfilter.itemIdList = query.ids;
            q.reptypedef.periodTip = query.period;
            q.reptypedef.timeFactor = 1;
            q.reptypedef.repTip = query.type;
            q.limitRowCount = query.limit;
            q.timeinterval.intervaltip = user::IntervalAbsolute;
            q.timeinterval.startTime = query.from;
            q.timeinterval.endTime = query.to;
            user::ReportRequestMessage request;
            request.setQueryData(q);
            PendingQuery pending;
            pending.report = true;
            pending.csv = query.csv;
            pending.done = done;
            sendQuery(request, pending);
        });
}

void WebRoom::sendQuery(msg::Message &message, PendingQuery query)
{
    // Before databasesOpened, there is no report manager connection, so the query gets 503 at
    // once.
    if (!m_mainDatabase) {
        query.done(unavailable(tr("the history is not available yet")));
        return;
    }
    // Numbers count up from 2^62, far above the client service's, so both can share the report
    // manager without clashing.
    const qint64 transno = m_nextTransno++;
    query.expiresAtMs = nowMs() + QueryTimeoutMs;
    m_queries.insert(transno, query);
    message.setTransactionId(transno);
    // Encoded by the request's own class before the copy that crosses
    // threads: the report manager decodes it again by its msgId.
    message.getBuffer();
    emit processMessage(message, transno);
}

void WebRoom::onQueryMessage(const msg::Message &message)
{
    const auto it = m_queries.find(message.getTransactionId());
    // Only the report response message is used. Its data is decompressed and replaces any data
    // stored before.
    if (it == m_queries.end() || message.getMsgId() != user::ReportResponseMessage::Type)
        return;
    it->data = qUncompress(user::ReportResponseMessage(message).getReportData());
}

void WebRoom::onQueryFile(qint64 transno, const QByteArray &data)
{
    // File chunks are appended in the order they arrive, and the whole is read only at
    // onQueryFinished.
    const auto it = m_queries.find(transno);
    if (it != m_queries.end())
        it->data += data;
}

void WebRoom::onQueryNotice(qint64 transno, const QString &, const QString &content)
{
    const auto it = m_queries.find(transno);
    // Only the last notice is kept; its title is not used.
    if (it != m_queries.end())
        it->notice = content.toUtf8();
}

void WebRoom::onQueryFailed(qint64 transno, const QString &reason)
{
    const auto it = m_queries.find(transno);
    if (it == m_queries.end())
        return;
    const Done done = it->done;
    m_queries.erase(it);
    // A failure removes the query, so a later finish for the same number finds nothing and is
    // ignored.
    done(WebReply::error(500, reason));
}

void WebRoom::onQueryFinished(qint64 transno)
{
    const auto it = m_queries.find(transno);
    if (it == m_queries.end())
        return;
    const PendingQuery q = it.value();
    m_queries.erase(it);
    // Reports come back as XML rows and become a table, in CSV or JSON as the query asked.
    if (q.report) {
        QStringList columns;
        QVector<QStringList> rows;
        QString error;
        reportTable(q.data, &columns, &rows, &error);
        if (!error.isEmpty()) {
            q.done(WebReply::error(500, tr("the report cannot be read: %1").arg(error)));
            return;
        }
        WebReply reply = WebReply::table(columns, rows, q.csv);
        // The notice goes in a header, percent-encoded except for space, colon, comma, period and
        // parentheses.
        if (!q.notice.isEmpty())
            reply.headers.append({"X-ZD-Notice", q.notice.toPercentEncoding(" :,.()")});
        q.done(reply);
        return;
    }
    QVector<user::TrendSeries> series;
    // Empty data decodes as no series, so every asked-for id is answered with an empty values
    // list.
    if (!q.data.isEmpty() && !user::decodeTrend(q.data, &series)) {
        q.done(WebReply::error(500, tr("the trend data cannot be decoded")));
        return;
    }
    QJsonArray tags;
    for (int id : q.ids) {
        QJsonArray values;
        for (const user::TrendSeries &s : qAsConst(series)) {
            if (s.tagId != id)
                continue;
            for (const auto &v : s.values) {
                // Each point is [time, value]; a value that is NaN or infinite becomes JSON null.
                values.append(QJsonArray {double(v.first),
                    std::isfinite(v.second) ? QJsonValue(v.second) : QJsonValue()});
            }
        }
        tags.append(QJsonObject {{QStringLiteral("id"), id}, {QStringLiteral("values"), values}});
    }
    q.done(WebReply::json(QJsonObject {{QStringLiteral("tags"), tags}}));
}

void WebRoom::expire()
{
    // Each table's entries whose answer is overdue get the reply instead.
    const qint64 now = nowMs();
    // Erasing returns the next iterator, so entries are answered and removed in a single pass
    // without skipping any.
    const auto giveUp = [now](auto &table, const auto &answer) {
        for (auto it = table.begin(); it != table.end();) {
            if (it->expiresAtMs > now) {
                ++it;
                continue;
            }
            answer(*it);
            it = table.erase(it);
        }
    };
    // An overdue login gets a 503 refusal rather than a 401, since the credentials were never
    // checked.
    giveUp(m_logins, [](const PendingLogin &p) {
        WebLoginAnswer answer;
        answer.refusal = unavailable(tr("the user database does not answer"));
        p.done(answer);
    });
    giveUp(m_acks,
        [](const PendingAck &p) { p.done(unavailable(tr("the alarm service does not answer"))); });
    giveUp(m_queries, [](const PendingQuery &p) {
        p.done(unavailable(tr("the history query did not finish in time")));
    });
}

// ---- Pages and components ----

void WebRoom::onFileThread(std::function<void()> job)
{
    // Goes to the one-thread pool, so file reads never block this object's thread.
    m_files.start(std::move(job));
}

void WebRoom::pages(const WebSession &session, Done done)
{
    ThreadCall::post(this, [this, session, done] {
            // The folder is read from the config on this object's thread; the file job only gets
            // the path.
            const QString folder = m_core->config().projectDir + QStringLiteral("/pages");
            onFileThread([folder, session, done] {
                QJsonArray list;
                const QStringList files
                    = QDir(folder).entryList({QStringLiteral("*.sca")}, QDir::Files, QDir::Name);
                for (const QString &name : files) {
                    std::unique_ptr<ScaFileData> page(
                        ScaFileProcessor::loadFile(QDir(folder).filePath(name)));
                    // Pages that cannot be loaded, or that the user may not open, are left out of
                    // the list without an error.
                    if (page && canOpenPage(*page, session.user))
                        list.append(PageJson::summary(*page, name));
                }
                done(WebReply::json(QJsonObject {{QStringLiteral("pages"), list}}));
            });
        });
}

void WebRoom::page(const WebSession &session, const QString &file, Done done)
{
    ThreadCall::post(this, [this, session, file, done] {
            // The name is checked before any path is built; a name that fails the check, or does
            // not end in .sca, gets 404.
            if (!ScaFileProcessor::isSafeFileName(file) || !file.endsWith(QLatin1String(".sca"))) {
                done(WebReply::error(404, tr("no such page")));
                return;
            }
            const QString path = m_core->config().projectDir + QStringLiteral("/pages/") + file;
            onFileThread([path, file, session, done] {
                QString error;
                std::unique_ptr<ScaFileData> page(ScaFileProcessor::loadFile(path, &error));
                // A page the user may not open gets the same 404 as a missing or unreadable one.
                if (!page || !canOpenPage(*page, session.user)) {
                    done(WebReply::error(404, tr("no such page")));
                    return;
                }
                done(WebReply::json(PageJson::page(*page, file)));
            });
        });
}

void WebRoom::component(const WebSession &, const QString &uid, Done done)
{
    ThreadCall::post(this, [this, uid, done] {
            // The component loader maps the uid to a file path; an empty path means no such
            // component and gives 404.
            const QString path = ComponentLoader::instance()->componentFileName(uid);
            if (path.isEmpty()) {
                done(WebReply::error(404, tr("no such component")));
                return;
            }
            onFileThread([path, done] {
                QFile f(path);
                ComponentFile c;
                // A file that cannot be opened and one that does not parse both get the same 404.
                if (!f.open(QIODevice::ReadOnly) || !ComponentFile::parse(f.readAll(), true, &c)) {
                    done(WebReply::error(404, tr("no such component")));
                    return;
                }
                done(WebReply::json(PageJson::component(c)));
            });
        });
}
