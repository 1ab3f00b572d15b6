/*
 * Runs one zd-client session over an ambassador object: open connects and logs in, then each
 * request method sends one message and blocks in waitFor until onMessage has filled the matching
 * member and flag. waitFor spins a local event loop, so answers, notices and disconnects all reach
 * the listener callbacks while a method waits, and it fails on interruption, a lost connection, or
 * a time-out that a progress value can keep extending. Server notices pile up in mNotices; each
 * request records the count before sending and inspects only later ones. close logs out when
 * logged in, disconnects and waits for the link to drop, keeping the error already recorded.
 */
#include "clientsession.h"

#include "protocol/client/ambassador.h"
#include "protocol/client/knownservers.h"
#include "protocol/msg/alarmmessages.h"
#include "protocol/msg/authmessages.h"
#include "protocol/msg/connectionmessages.h"
#include "protocol/msg/filemessages.h"
#include "protocol/msg/jsondatamessage.h"
#include "protocol/msg/querymessages.h"
#include "protocol/msg/tagmessages.h"
#include "protocol/msg/tessarapi.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>

#include <cstdio>

#include <unistd.h>

namespace ZdClient {

using namespace qorv::qRti;

namespace {

// The client kind the server admits for operator logins.
const char ProjectId[] = "943";

// Notices that go with an answer rather than replace it.
bool isInformational(const user::ClientInfoMessageData &notice)
{
    return notice.messageTitle == QLatin1String("Report Truncated")
        || notice.messageTitle == QLatin1String("Trend Truncated");
}

} // namespace

ClientSession::ClientSession(const SessionOptions &options, QObject *parent)
    : QObject(parent)
    , mOptions(options)
    , mAmbassador(std::make_unique<amb::Ambassador>())
{
    mAmbassador->addConnectionListener(this);
    mAmbassador->addMessageListener(this);
    mAmbassador->addAmbassadorErrorListener(this);
    mKeepAlive.setInterval(mOptions.keepAliveMs);
    connect(&mKeepAlive, &QTimer::timeout, this, &ClientSession::sendKeepAlive);
}

ClientSession::~ClientSession()
{
    // The ambassador must not call back into a half-destroyed session.
    mAmbassador->addConnectionListener(nullptr);
    mAmbassador->addMessageListener(nullptr);
    mAmbassador->addAmbassadorErrorListener(nullptr);
}

bool ClientSession::waitFor(
    const std::function<bool()> &done, const QString &what, const std::function<qint64()> &progress)
{
    // Sampled once up front so only later changes count as progress.
    qint64 lastProgress = progress ? progress() : 0;
    QEventLoop loop;
    QTimer tick;
    // A short tick re-checks the condition; every event that can change it
    // arrives through the loop anyway.
    connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The loop is left every 20 ms so done() is tested again even without a quit.
    tick.start(20);
    // E.g. with timeoutMs 5000 and a progress value that changes every second, the deadline keeps
    // moving and the wait can outlast five seconds.
    QDeadlineTimer deadline(mOptions.timeoutMs);
    while (!done()) {
        // The order sets which error wins: interruption, then a lost connection, then the
        // time-out.
        if (mInterrupted) {
            mError = QStringLiteral("interrupted");
            return false;
        }
        if (mLost) {
            // An error already set by onError or onMessage is kept; a bare disconnect gets this
            // generic text.
            if (mError.isEmpty())
                mError = QStringLiteral("the server closed the connection while %1").arg(what);
            return false;
        }
        if (progress && progress() != lastProgress) {
            lastProgress = progress();
            deadline.setRemainingTime(mOptions.timeoutMs);
        }
        if (deadline.hasExpired()) {
            mError = QStringLiteral("no answer from the server within %1 ms while %2")
                         .arg(mOptions.timeoutMs)
                         .arg(what);
            return false;
        }
        loop.exec();
    }
    return true;
}

bool ClientSession::open()
{
    // A CA file is loaded when given; without one and without insecure, the known-servers file is
    // used; insecure alone sets neither.
    if (!mOptions.caFile.isEmpty() && !mAmbassador->loadCaFile(mOptions.caFile)) {
        mError = mAmbassador->getErrorString();
        return false;
    }
    if (mOptions.caFile.isEmpty() && !mOptions.insecure)
        mAmbassador->setKnownServersFile(amb::KnownServers::defaultPath());
    mAmbassador->initialize();
    if (!mOptions.bindAddress.isEmpty())
        mAmbassador->setLocalAddress(QHostAddress(mOptions.bindAddress));
    mAmbassador->connectToHost(mOptions.host, mOptions.port);
    if (!waitFor([this] { return mAccepted; },
            QStringLiteral("connecting to %1:%2").arg(mOptions.host).arg(mOptions.port)))
        return false;
    // Told to a person at a terminal, as ssh does; scripts read the output.
    if (!mAmbassador->getTrustNote().isEmpty() && isatty(fileno(stderr)))
        std::fprintf(stderr, "zd-client: %s\n", qPrintable(mAmbassador->getTrustNote()));

    user::UserAuthRequestMessage login;
    login.setProjectID(QLatin1String(ProjectId));
    login.setUserName(mOptions.user);
    login.setPassWord(mOptions.password);
    login.setReceiverId(TessarApi::SERVER_ID);
    mAmbassador->sendMessage(login);
    // Runs from the login request until close or a disconnect stops it.
    mKeepAlive.start();
    // onMessage turns mAuthState from -1 to 1 for an accepted answer or 0 for a refused or
    // undecodable one.
    if (!waitFor([this] { return mAuthState != -1; }, QStringLiteral("logging in")))
        return false;
    if (mAuthState == 0) {
        // The server says why in a notice sent before its answer; a wrong
        // password comes without one.
        QString reason;
        // The last notice with text wins, counting every notice received since the session began.
        for (const auto &n : qAsConst(mNotices)) {
            if (!n.messageContent.isEmpty())
                reason = n.messageContent;
        }
        if (reason.isEmpty())
            reason = QStringLiteral("the user name or password was not accepted");
        mError = QStringLiteral("login refused: %1").arg(reason);
        return false;
    }
    mLoggedIn = true;
    return true;
}

bool ClientSession::readTags(const QVector<qint32> &ids, QVector<pEtiketItem_t> *records)
{
    records->clear();
    // Chunks go out one at a time; if MaxTagsPerRequest were 100, 250 ids would make requests of
    // 100, 100 and 50, with records appended in request order.
    for (int from = 0; from < ids.size(); from += MaxTagsPerRequest) {
        const QVector<qint32> chunk = ids.mid(from, MaxTagsPerRequest);
        user::TagRequestMessage request;
        request.setTagIds(chunk);
        request.setReceiverId(TessarApi::SERVER_ID);
        // Cleared before sending so an earlier answer cannot end this wait.
        mHaveTagState = false;
        mAmbassador->sendMessage(request);
        if (!waitFor([this] { return mHaveTagState; }, QStringLiteral("reading tags")))
            return false;
        // Any count mismatch fails the whole read; records from earlier chunks stay in *records.
        if (mTagState.size() != chunk.size()) {
            mError = QStringLiteral("the server answered %1 tags for %2 requested")
                         .arg(mTagState.size())
                         .arg(chunk.size());
            return false;
        }
        *records += mTagState;
    }
    return true;
}

bool ClientSession::writeTag(qint32 id, const QByteArray &value, pEtiketItem_t *after)
{
    // Counted first so only notices after this write are checked.
    const int noticesBefore = mNotices.size();
    user::DataWriteRequestMessage write;
    write.setTagID(id);
    write.setData(value);
    write.setReceiverId(TessarApi::SERVER_ID);
    mAmbassador->sendMessage(write);
    // The server handles messages in order: a refusal notice arrives before
    // the answer to this read.
    QVector<pEtiketItem_t> records;
    // Reading the same tag back gives both the new value and a point by which any refusal has
    // arrived.
    if (!readTags(QVector<qint32>() << id, &records))
        return false;
    for (int i = noticesBefore; i < mNotices.size(); ++i) {
        const auto &n = mNotices.at(i);
        // A refusal is recognized by title prefix only; without one the write counts as done and
        // *after holds the value read.
        if (n.messageTitle.startsWith(QLatin1String("Write Failed"))) {
            mError = QStringLiteral("write refused: %1").arg(n.messageContent);
            return false;
        }
    }
    *after = records.value(0);
    return true;
}

// For answers that land in mReplies or a file sink: done is the caller's own test, and any notice
// other than a truncation note counts as a refusal, as "T: C" for title T and content C, or C
// alone when the title is empty.
bool ClientSession::exchange(msg::Message &request, const std::function<bool()> &done,
    const QString &what, const std::function<qint64()> &progress)
{
    const int noticesBefore = mNotices.size();
    request.setReceiverId(TessarApi::SERVER_ID);
    mAmbassador->sendMessage(request);
    QString refusal;
    const auto finished = [&] {
        // Only the first refusing notice is kept; the loop stops once refusal is set.
        for (int i = noticesBefore; i < mNotices.size() && refusal.isEmpty(); ++i) {
            const auto &n = mNotices.at(i);
            // A cut report or trend still comes; the notice only says so.
            if (isInformational(n))
                continue;
            refusal = n.messageTitle.isEmpty()
                ? n.messageContent
                : n.messageTitle + QStringLiteral(": ") + n.messageContent;
        }
        return !refusal.isEmpty() || done();
    };
    if (!waitFor(finished, what, progress))
        return false;
    // If done also became true, the answer wins over the refusal.
    if (!refusal.isEmpty() && !done()) {
        mError = QStringLiteral("the server refused %1: %2").arg(what, refusal);
        return false;
    }
    // Truncation notes are printed to stderr only after a successful exchange.
    for (int i = noticesBefore; i < mNotices.size(); ++i) {
        if (isInformational(mNotices.at(i)))
            std::fprintf(stderr, "zd-client: %s\n", qPrintable(mNotices.at(i).messageContent));
    }
    return true;
}

bool ClientSession::registeredAlarms(QList<pAlarmItem_t> *alarms)
{
    user::RegisteredAlarmsRequestMessage request;
    request.setReceiverId(TessarApi::SERVER_ID);
    // Cleared before sending so an earlier list cannot end this wait.
    mHaveRegistered = false;
    mAmbassador->sendMessage(request);
    if (!waitFor(
            [this] { return mHaveRegistered; }, QStringLiteral("reading the alarm definitions")))
        return false;
    *alarms = mRegistered;
    return true;
}

bool ClientSession::nextActiveAlarms(QList<AlarmLog> *alarms)
{
    // Active alarms come as pushes: this waits for one counted after the call, not one already
    // held; mActive holds the latest list.
    const int before = mActivePushes;
    if (!waitFor([&] { return mActivePushes > before; },
            QStringLiteral("waiting for the active alarms")))
        return false;
    *alarms = mActive;
    return true;
}

bool ClientSession::acknowledgeAlarm(qint32 alarmId, const QString &text, int *state)
{
    const int noticesBefore = mNotices.size();
    user::AcknowledgeAlarmMessage ack;
    ack.setAlarmID(alarmId);
    ack.setAckMessage(text);
    ack.setReceiverId(TessarApi::SERVER_ID);
    mAmbassador->sendMessage(ack);
    // A push may already be on its way when the server takes the
    // acknowledgement: only one that left well after it counts.
    QDeadlineTimer settled(500);
    int pushes = mActivePushes;
    *state = -1;
    const auto refusal = [&]() -> const user::ClientInfoMessageData * {
        for (int i = noticesBefore; i < mNotices.size(); ++i) {
            if (mNotices.at(i).messageTitle.startsWith(QLatin1String("Acknowledge")))
                return &mNotices.at(i);
        }
        return nullptr;
    };
    const auto done = [&] {
        if (refusal())
            return true;
        // Each new push is taken here, so one that came before the deadline is not looked at
        // again.
        if (mActivePushes == pushes)
            return false;
        pushes = mActivePushes;
        if (!settled.hasExpired())
            return false;
        *state = -1;
        // The alarm's state from the latest push, or -1 if that push no longer lists it.
        for (const AlarmLog &a : qAsConst(mActive)) {
            if (a.alarmId == alarmId)
                *state = a.actType;
        }
        // Done unless the alarm is still 1 (TRIGGERED): acknowledged, recovered or gone all end
        // the wait; while it stays 1 the wait goes on to a later push or the time-out.
        return *state != 1;
    };
    if (!waitFor(done, QStringLiteral("acknowledging alarm %1").arg(alarmId)))
        return false;
    // A notice whose title starts with Acknowledge fails the call even when a push also ended the
    // wait.
    if (const auto *notice = refusal()) {
        mError = QStringLiteral("acknowledgement refused: %1").arg(notice->messageContent);
        return false;
    }
    return true;
}

bool ClientSession::idle(int ms)
{
    QDeadlineTimer until(ms);
    const int saved = mOptions.timeoutMs;
    // A second longer than the idle time, so only interruption or a lost connection can fail it;
    // the usual time-out is restored afterwards.
    mOptions.timeoutMs = ms + 1000;
    const bool ok = waitFor([&until] { return until.hasExpired(); }, QStringLiteral("waiting"));
    mOptions.timeoutMs = saved;
    return ok;
}

void ClientSession::close()
{
    mKeepAlive.stop();
    if (mAmbassador->isConnected()) {
        if (mLoggedIn) {
            user::JsonDataMessage logout;
            logout.setJsonMsgId(user::JsonLogout);
            logout.setReceiverId(TessarApi::SERVER_ID);
            mAmbassador->sendMessage(logout);
        }
        mAmbassador->disconnectFromHost();
        // The closing wait must run even after an interrupt, and its own time-out text must not
        // replace the error the session ended with, so both are saved and put back.
        const bool wasInterrupted = mInterrupted;
        mInterrupted = false;
        const QString error = mError;
        waitFor([this] { return !mAmbassador->isConnected(); }, QStringLiteral("closing"));
        mError = error;
        mInterrupted = wasInterrupted;
    }
    mLoggedIn = false;
}

void ClientSession::interrupt()
{
    mInterrupted = true;
}

void ClientSession::sendKeepAlive()
{
    // Does nothing while disconnected; onDisconnected also stops the timer.
    if (!mAmbassador->isConnected())
        return;
    user::ClockUpdateMessage keepAlive;
    keepAlive.setReceiverId(TessarApi::SERVER_ID);
    mAmbassador->sendMessage(keepAlive);
}

void ClientSession::onDisconnected()
{
    mLost = true;
    mKeepAlive.stop();
}

void ClientSession::onError(QAbstractSocket::SocketError error)
{
    // The peer closing is reported by onDisconnected; everything else ends
    // the session with the socket's own words.
    if (error == QAbstractSocket::RemoteHostClosedError && mAccepted)
        return;
    mError = mAmbassador->getErrorString();
    mLost = true;
}

void ClientSession::onMessage(msg::Message &message)
{
    switch (message.getMsgId()) {
    case user::UserAuthAcceptMessage::Type: {
        const user::UserAuthAcceptMessage answer(message);
        // An undecodable answer counts as refused, so open fails rather than waiting on.
        mAuthState = answer.isDecoded() && answer.getAuthState() ? 1 : 0;
        break;
    }
    case user::TagStateMessage::Type: {
        const user::TagStateMessage state(message);
        if (!state.isDecoded()) {
            // Marking the connection lost makes any waitFor stop with this text as its error.
            mError = QStringLiteral("the server's tag answer cannot be decoded");
            mLost = true;
            break;
        }
        mTagState = state.getTagData();
        mHaveTagState = true;
        break;
    }
    case user::RegisteredAlarmsMessage::Type: {
        const user::RegisteredAlarmsMessage answer(message);
        if (!answer.isDecoded()) {
            mError = QStringLiteral("the server's alarm definitions cannot be decoded");
            mLost = true;
            break;
        }
        mRegistered = answer.getAlarmData();
        mHaveRegistered = true;
        break;
    }
    case user::ActiveAlarmsMessage::Type: {
        const user::ActiveAlarmsMessage push(message);
        if (!push.isDecoded()) {
            mError = QStringLiteral("the server's active alarms cannot be decoded");
            mLost = true;
            break;
        }
        mActive = push.getAlarmData();
        // The counter lets waiters tell a new list from the one already held, even when both are
        // equal.
        ++mActivePushes;
        break;
    }
    case user::JsonDataMessage::Type:
    case user::JsonDataMessage::AlternativeType: {
        const user::JsonDataMessage json(message);
        // Other JSON messages queue in mReplies for exchange callers; notices that fail to parse
        // are dropped.
        if (json.jsonMsgId() != user::JsonClientNotice) {
            mReplies.append(message);
            break;
        }
        user::ClientInfoMessageData notice;
        if (notice.fromJsonString(json.jsonData())) {
            mNotices.append(notice);
            emit noticeReceived(notice);
        }
        break;
    }
    case user::FileTransferMessage::Type:
        // A file sink, when set, takes transfer messages directly; otherwise they queue like other
        // replies.
        if (mFileSink) {
            mFileSink(message);
            break;
        }
        mReplies.append(message);
        break;
    case user::ReportResponseMessage::Type:
    case user::DbqTextResponseMessage::Type:
        mReplies.append(message);
        break;
    // Any other message type is ignored.
    default:
        break;
    }
}

} // namespace ZdClient
