/*
 * Dispatches client history requests by message id. Reports are built in this thread by the
 * ReportEngine over the manager's own ProjectDatabase. Trends, value requests and custom queries
 * are posted to the worker pool, whose results come back through onDbqTextResponse,
 * onSendBinaryFile and onResponseGetQueryList. start must run first: it opens the database and
 * installs the HistoryReportTables factory unless one was set. Each answer is encoded, emitted
 * with sendMessage or sendFile and followed by transactionFinished; requests without an answer end
 * in fail.
 */
#include "reports/reportmanager.h"

#include "core/thread/threadcall.h"
#include "db/pool/databasejob.h"
#include "db/pool/databasethreadmanager.h"
#include "db/projectdatabase.h"
#include "protocol/msg/jsondatamessage.h"
#include "protocol/msg/querymessages.h"
#include "protocol/msg/tessarapi.h"
#include "reports/historyreporttables.h"
#include "reports/reporttable.h"

#include <QDateTime>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcReports, "zd.reports", QtInfoMsg)

using namespace qorv::qRti::user;
using qorv::qRti::msg::Message;

namespace {

QString clockText()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

ReportManager::ReportManager(QObject *parent)
    : QObject(parent)
{
    // Registered by name so these types can travel through queued signal and slot connections
    // between threads.
    qRegisterMetaType<qorv::qRti::msg::Message>("qorv::qRti::msg::Message");
    qRegisterMetaType<pQueryValueRequest_t>("pQueryValueRequest_t");
    qRegisterMetaType<ReportQueryJsonData>("ReportQueryJsonData");
    qRegisterMetaType<QList<ReportQueryJsonData>>("QList<ReportQueryJsonData>");
}

ReportManager::~ReportManager()
{
    // Null when start was never called.
    if (m_db)
        m_db->disconnectDataBase();
}

void ReportManager::setWorkerPool(DatabaseThreadManager *pool)
{
    m_pool = pool;
}

void ReportManager::start()
{
    m_db = std::make_unique<ProjectDatabase>(m_login.dbType, QStringLiteral("reportmanager"));
    m_db->setLoginInfo(m_login);
    // On failure the state is Failed and no history factory is installed, so later reports end
    // with the engine's general failure unless a factory was set beforehand.
    if (!m_db->dbIsValid() || !m_db->connectDataBase(false, false)) {
        qCWarning(lcReports).noquote() << m_db->lastError();
        m_state = Failed;
        m_console.print(tr("[  ERR ] Cannot connect to project database  %2 !").arg(m_login.dbName),
            DebugError);
        return;
    }
    m_state = Connected;
    m_console.print(tr("[  OK  ] Connected to project database  %2").arg(m_login.dbName), DebugOk);
    // Connected is only passed through; a working connection ends in Reported.
    m_state = Reported;
    // Unless a table source was given (tests, benchmarks), the reports are
    // those of the history readers on this connection.
    if (!m_engine.hasTableFactory()) {
        m_tables = std::make_unique<HistoryReportTables>(m_db.get());
        // The row limit is read on each call, so a later setRowLimit applies to the next report;
        // the lambda uses this and m_tables, both members of this manager.
        m_engine.setTableFactory([this](const ReportQueryJsonData &q, QString *error) {
            return m_tables->tableFor(q, m_engine.rowLimit(), error);
        });
    }
}

qint64 ReportManager::windowLength(const pQueryValueRequest_t &request)
{
    // These are milliseconds per unit, indexed by reportUnit. For timeFactor 3 and unit 2 the
    // window is 3 * 86400000 = 259200000 ms.
    static constexpr qint64 Units[] = {60000LL, 3600000LL, 86400000LL, 604800000LL,
        2592000000LL, 31536000000LL};
    if (request.reportUnit < 0 || request.reportUnit > 5)
        return 0;
    return qint64(request.timeFactor) * Units[request.reportUnit];
}

void ReportManager::onProcessMessage(const Message &message, qint64 transno)
{
    switch (message.getMsgId()) {
    case TagTrendRequestMessage::Type: {
        const TagTrendRequestMessage request(message);
        requestTrend(ReportQueryJsonData(request.getQueryData()), transno);
        return;
    }
    case ReportRequestMessage::Type: {
        const ReportRequestMessage request(message);
        answerReport(ReportQueryJsonData(request.getQueryData()), transno);
        return;
    }
    case DbqTextRequestMessage::Type:
        requestValue(DbqTextRequestMessage(message).getRequest(), transno);
        return;
    case JsonDataMessage::Type:
    // Other JSON message ids are ignored, and a request that fails to parse is failed with the
    // Trend kind whether it asked for a report or a trend.
    case JsonDataMessage::AlternativeType: {
        const JsonDataMessage request(message);
        ReportQueryJsonData query;
        const bool parsed = query.fromJsonString(request.jsonData());
        if (request.jsonMsgId() == JsonReportRequest) {
            // Without a JSON object there is no query to answer.
            if (!parsed)
                fail(transno, DatabaseJob::Trend, tr("The report request is not a JSON object"));
            else
                answerReport(query, transno);
        } else if (request.jsonMsgId() == JsonTrendRequest) {
            if (!parsed)
                fail(transno, DatabaseJob::Trend, tr("The trend request is not a JSON object"));
            else
                requestTrend(query, transno);
        }
        return;
    }
    // Unknown message ids get no answer and no failure.
    default:
        return;
    }
}

void ReportManager::requestTrend(const ReportQueryJsonData &query, qint64 transno)
{
    qCDebug(lcReports).noquote() << "onTagTrendRequestMessage: " + clockText() + ": Request "
            + QString::number(transno)
                                 << "Reptype: " << query.reptypedef.repTip;
    if (!m_pool) {
        fail(transno, DatabaseJob::Trend, tr("The query workers are not running"));
        return;
    }
    // The pool is reached by a queued call; the QPointer is checked again when the call runs, so a
    // pool deleted meanwhile drops the request.
    ThreadCall::post(m_pool.data(), [pool = m_pool, query, transno] {
        if (pool)
            pool->requestTrend(query, transno);
    });
}

void ReportManager::answerReport(const ReportQueryJsonData &query, qint64 transno)
{
    qCDebug(lcReports).noquote() << "  populateReportModelOnQuer start: "
            + QTime::currentTime().toString(QStringLiteral("ss.zzz"));
    // The report is built synchronously in this thread, so further requests wait until it is
    // written.
    const ReportEngine::Report report = m_engine.generateReport(query);
    qCDebug(lcReports).noquote() << "  populateReportModelOnQuer finish: "
            + QTime::currentTime().toString(QStringLiteral("ss.zzz"));
    if (!report.error.isEmpty()) {
        // Report errors use kind -1, not one of the DatabaseJob kinds.
        fail(transno, -1, report.error);
        return;
    }
    if (report.truncated) {
        // The notice is emitted before the answer, which still carries the rows written.
        emit transactionNotice(transno, tr("Report Truncated"),
            tr("The report has more rows than the %1 sent").arg(report.rows));
    }
    ReportResponseMessage answer;
    answer.setReportData(report.data);
    answer.setReceiverId(0);
    answer.setTransactionId(transno);
    answer.getBuffer(); // encoded here: the copy that crosses threads keeps the parameters
    emit sendMessage(answer);
    emit transactionFinished(transno);
}

void ReportManager::requestValue(pQueryValueRequest_t r, qint64 transno)
{
    static const char *const Methods[] = {nullptr, "getDifferencesBetween",
        "getTagLastChangeTime", "getPreviousAverages", "getPreviousDifferences",
        "getAveragesWithinCurrent", "getDifferencesWithinCurrent"};
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 window = windowLength(r);
    // Types 0 to 6 match Methods; type 0's entry is null and never read, since that type returns
    // before the lookup.
    if (r.reportType < 0 || r.reportType > 6) {
        fail(transno, DatabaseJob::Value, tr("Unknown value request type %1").arg(r.reportType));
        return;
    }
    if (!m_pool) {
        fail(transno, DatabaseJob::Value, tr("The query workers are not running"));
        return;
    }
    if (r.reportType == 0) {
        // The average over the window, as a statement of the history readers.
        const QString sql = averageStatement(r.reportTag, now - window, now);
        if (sql.isEmpty()) {
            fail(transno, DatabaseJob::CustomQuery, tr("This server cannot compute the value"));
            return;
        }
        ThreadCall::post(m_pool.data(), [pool = m_pool, sql, transno] {
            if (pool)
                pool->requestCustomQuery(transno, sql);
        });
        return;
    }
    if (r.reportType == 1) {
        // Type 1 covers the window ending now; the other types keep the client's start and end
        // times.
        r.startTime = now - window;
        r.endTime = now;
    }
    const QString method = QLatin1String(Methods[r.reportType]);
    ThreadCall::post(m_pool.data(), [pool = m_pool, method, r, transno] {
        if (pool)
            pool->requestValue(method, r, transno);
    });
}

QString ReportManager::averageStatement(int tagId, qint64 start, qint64 end) const
{
    if (!m_db || !m_db->isOpened())
        return QString();
    return m_db->getReportQuery(QList<int> {tagId}, start, end);
}

void ReportManager::onDbqTextResponse(qint64 transno, double value)
{
    DbqTextResponseMessage answer;
    answer.setResponseData(value);
    answer.setReceiverId(0);
    answer.setTransactionId(transno);
    answer.getBuffer();
    emit sendMessage(answer);
    emit transactionFinished(transno);
}

void ReportManager::onSendBinaryFile(qint64 transno, const QByteArray &data)
{
    // Empty data sends no file, yet the transaction still finishes.
    if (!data.isEmpty())
        emit sendFile(transno, data, 0);
    emit transactionFinished(transno);
    qCDebug(lcReports).noquote() << clockText() + ": Reply sent " + QString::number(transno);
}

void ReportManager::onResponseGetQueryList(qint64 transno, const QList<ReportQueryJsonData> &list)
{
    QString text;
    // Each query is followed by ":::::", the last one too; an empty list sends empty text.
    for (const ReportQueryJsonData &q : list)
        text += q.toJsonString() + QStringLiteral(":::::");
    JsonDataMessage answer;
    answer.setJsonMsgId(JsonQueryList);
    answer.setJsonData(text);
    answer.setReceiverId(0);
    answer.setTransactionId(transno);
    answer.getBuffer();
    emit sendMessage(answer);
    emit transactionFinished(transno);
}

void ReportManager::fail(qint64 transno, int kind, const QString &reason)
{
    // Only logs and signals; the client notice is left to whatever handles requestFailed.
    qCInfo(lcReports).noquote() << "request" << transno << "has no answer:" << reason;
    emit requestFailed(transno, kind, reason);
}
