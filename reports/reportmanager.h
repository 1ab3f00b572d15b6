#pragma once

// Answers the history requests of clients: reports (built here, on a
// database connection of the manager's own), trends, single values and
// saved-query lists (computed by the query workers). Requests arrive from
// the client service with the server transaction number their answers must
// carry; every answer goes back through sendMessage or sendFile, followed by
// transactionFinished. A request that has no answer ends with requestFailed
// (the client gets a notice), never with a made-up result.
//
// Lives in a thread of its own (moveToThread, then start()); its database
// and engine belong to that thread. The worker pool lives in the main
// thread and is reached through queued calls.

#include "core/console/console.h"
#include "core/records/logindata.h"
#include "core/records/records.h"
#include "protocol/msg/message.h"
#include "protocol/user/queryvaluerequest.h"
#include "protocol/user/reportquerydata.h"
#include "reports/reportengine.h"

#include <QObject>
#include <QPointer>

#include <memory>

class DatabaseThreadManager;
class HistoryReportTables;
class ProjectDatabase;

class ReportManager : public QObject {
    Q_OBJECT
public:
    enum ConnectionState { New = 0, Connected = 1, Failed = 2, Reported = 3 };

    // Where console lines go; none: the developer trace.
    void setConsole(const Console &console) { m_console = console; }

    explicit ReportManager(QObject *parent = nullptr);
    // Runs in the manager's thread (deleted when it finishes).
    ~ReportManager() override;

    void setLoginInfo(const LoginData &login) { m_login = login; }
    // Not owned; lives in the main thread.
    void setWorkerPool(DatabaseThreadManager *pool);
    void setRowLimit(qint64 rows) { m_engine.setRowLimit(rows); }
    ReportEngine &engine() { return m_engine; }
    ConnectionState connectionState() const { return m_state; }

    // The window a single-value request covers, ending now: timeFactor units
    // (0 minute, 1 hour, 2 day, 3 week, 4 month of 30 days, 5 year of 365
    // days); 0 for any other unit.
    static qint64 windowLength(const pQueryValueRequest_t &request);

signals:
    void sendMessage(const qorv::qRti::msg::Message &message);
    // A file for the client (trend data: responseType 0), sent in parts.
    void sendFile(qint64 transno, const QByteArray &data, int responseType);
    // A notice that goes with the answer (a report cut at the row limit).
    void transactionNotice(qint64 transno, const QString &title, const QString &content);
    void requestFailed(qint64 transno, int kind, const QString &reason);
    void transactionFinished(qlonglong transno);

public slots:
    // Connects the manager's own database; call in the manager's thread.
    void start();
    void onProcessMessage(const qorv::qRti::msg::Message &message, qint64 transno);
    void onDbqTextResponse(qint64 transno, double value);
    void onSendBinaryFile(qint64 transno, const QByteArray &data);
    void onResponseGetQueryList(
        qint64 transno, const QList<qorv::qRti::user::ReportQueryJsonData> &list);

private:
    Console m_console;
    void requestTrend(const qorv::qRti::user::ReportQueryJsonData &query, qint64 transno);
    void answerReport(const qorv::qRti::user::ReportQueryJsonData &query, qint64 transno);
    void requestValue(pQueryValueRequest_t request, qint64 transno);
    void fail(qint64 transno, int kind, const QString &reason);
    QString averageStatement(int tagId, qint64 start, qint64 end) const;

    LoginData m_login;
    QPointer<DatabaseThreadManager> m_pool;
    std::unique_ptr<ProjectDatabase> m_db; // the manager's thread only
    ReportEngine m_engine;
    std::unique_ptr<HistoryReportTables> m_tables; // on m_db
    ConnectionState m_state = New;
};
