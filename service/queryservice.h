#pragma once

// History queries and file downloads of logged-in clients: trend, report
// and single-value requests go to the report manager and their answers come
// back to the connection that asked; saved queries go to the query workers;
// the project archive and requested files go out in parts.
//
// Every request gets a server transaction number of its own, tied to the
// session and the client's number. Answers find their connection by it and
// leave with the client's number again, so two clients that use the same
// number each get their own answer. A transaction ends with its last answer,
// or expires when none comes.
//
// Part of the client service: main thread. The report manager and the query
// workers run in their own threads and reach it through queued signals.

#include "core/console/console.h"
#include "core/records/logrecords.h"
#include "core/records/records.h"
#include "protocol/msg/message.h"
#include "protocol/user/reportquerydata.h"
#include "service/requestedfiles.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class Comm;
class FilePartSender;

namespace qorv {
namespace qRti {
namespace srvr {
class ServerProcess;
}
} // namespace qRti
} // namespace qorv

class QueryService : public QObject {
    Q_OBJECT
public:
    using ServerProcess = qorv::qRti::srvr::ServerProcess;
    using Message = qorv::qRti::msg::Message;

    // Where console lines go; none: the developer trace.
    void setConsole(const Console &console) { m_console = console; }

    static constexpr int DefaultTransactionLifetimeMs = 10 * 60 * 1000;

    // Installs its request handlers on comm.
    explicit QueryService(Comm *comm, QObject *parent = nullptr);
    ~QueryService() override;

    RequestedFiles &files() { return m_files; }
    // The project archive as the core holds it (empty: none).
    void setProjectFileSource(const std::function<QByteArray()> &source)
    {
        m_projectFile = source;
    }
    // The last change time of a tag as the update cycle keeps it (ms), for
    // single-value requests of type 2; 0 when the tag has none.
    void setLastChangeTimeSource(const std::function<qint64(int tagId)> &source)
    {
        m_lastChangeTime = source;
    }
    void setTransactionLifetime(int ms);
    int openTransactions() const { return m_transactions.size(); }
    FilePartSender *fileSender() const { return m_sender; }

signals:
    // To the report manager: the request (with its received bytes) and the
    // server transaction number its answers must carry.
    void processMessage(const qorv::qRti::msg::Message &message, qint64 transno);
    // To the query workers.
    void saveQuery(const qorv::qRti::user::ReportQueryJsonData &query, int user, qint64 transno);
    void removeQuery(const QString &name, int user, qint64 transno);
    void listQueries(qint64 transno, int user);
    void logEventData(const EventLog &log);

public slots:
    // An answer of the report manager, carrying the server transaction number.
    void onSendResponseMessage(const qorv::qRti::msg::Message &message);
    void onTransactionFinished(qlonglong transno);
    // A file for the transaction's client, sent in parts as the network takes them.
    void onSendFile(qint64 transno, const QByteArray &data, int responseType);
    // A notice that goes with an answer; the transaction stays open.
    void onTransactionNotice(qint64 transno, const QString &title, const QString &content);
    // A request that has no answer: the client gets a notice, the
    // transaction ends.
    void onRequestFailed(qint64 transno, int kind, const QString &reason);

private:
    Console m_console;
    struct Transaction {
        QPointer<ServerProcess> process;
        int sessionKey = -1;
        qint64 clientTransno = 0;
        qint64 expiresAtMs = 0;
        QString what; // for the console, "trend", "report" ...
    };

    qint64 addTrans(ServerProcess *process, qint64 clientTransno, const QString &what);
    // The transaction's connection when it is still the same session.
    ServerProcess *connectionOf(const Transaction &t) const;
    void forward(ServerProcess *process, Message &message, const QString &what);
    void handleDbqRequest(ServerProcess *process, Message &message);
    void handleSaveQuery(ServerProcess *process, Message &message);
    void handleRemoveQuery(ServerProcess *process, Message &message);
    void handleListQueries(ServerProcess *process, Message &message);
    void handleProjectRequest(ServerProcess *process, Message &message);
    void handleFileRequest(ServerProcess *process, Message &message);
    void notice(ServerProcess *process, const QString &title, const QString &content);
    void expire();
    void logRequestEvent(ServerProcess *process, const QString &event, const QString &state);

    Comm *m_comm;
    FilePartSender *m_sender;
    RequestedFiles m_files;
    std::function<QByteArray()> m_projectFile;
    std::function<qint64(int)> m_lastChangeTime;
    // Open transactions by server transaction number; main thread only.
    QHash<qint64, Transaction> m_transactions;
    qint64 m_nextTransno = 1;
    int m_lifetimeMs = DefaultTransactionLifetimeMs;
    QTimer m_expiry;
};
