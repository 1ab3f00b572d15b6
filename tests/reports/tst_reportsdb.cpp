// Reports from logged history on SQLite and PostgreSQL: the report manager
// on its own connection answers with the XML of the readers' rows, tag and
// alarm ids shown as names, cut at the row limit with a notice; a report it
// cannot make is a failure, not a report.

#include "../db/dbfixture.h"

#include "db/projectdatabase.h"
#include "protocol/msg/querymessages.h"
#include "reports/reportmanager.h"

#include <QSignalSpy>
#include <QXmlStreamReader>

using namespace qorv::qRti::user;

namespace {

// Decompresses the payload of a ReportResponseMessage, reads it as XML and keeps the attributes of
// each Row element in document order; all other elements are skipped.
QList<QXmlStreamAttributes> rowsOf(const qorv::qRti::msg::Message &m)
{
    QList<QXmlStreamAttributes> rows;
    QXmlStreamReader xml(qUncompress(ReportResponseMessage(m).getReportData()));
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("Row"))
            rows.append(xml.attributes());
    }
    return rows;
}

ReportRequestMessage request(const ReportQueryData &q)
{
    ReportRequestMessage m;
    m.setQueryData(q);
    m.getBuffer();
    return m;
}

} // namespace

class tst_ReportsDb : public QObject {
    Q_OBJECT
private slots:
    // Adds one data row for each database backend, so tagReport runs once on each of them.
    void tagReport_data() { DbFixture::addBackends(); }
    void tagReport();
};

void tst_ReportsDb::tagReport()
{
    // tdb gives the backend type and login for the current data row.
    ZD_DB_BACKEND(tdb);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    int tagId = -1;
    {
        // Opened in its own scope, so the filling connection is closed and destroyed before the
        // report manager opens its own.
        ProjectDatabase db(tdb.type(), QStringLiteral("fill"));
        db.setLoginInfo(tdb.login());
        QVERIFY2(db.connectDataBase(false, true), qPrintable(db.lastError()));
        pKanalDef_t channel;
        channel.kanal_name = QStringLiteral("North");
        QVERIFY(db.insertChannel(&channel) > 0);
        pEtiketDef_t tag;
        tag.tagname = QStringLiteral("Pump \"A\" & <B>");
        tag.kanal_id = channel.kanal_id;
        tagId = db.insertTag(&tag);
        QVERIFY(tagId > 0);
        // Twelve samples one minute apart: i = 0 is logged 12 minutes ago with value 0.5, and i =
        // 11 one minute ago with value 11.5, the newest.
        for (int i = 0; i < 12; ++i) {
            TagLog t;
            t.tagId = tagId;
            t.value = i + 0.5;
            t.logtime = now - 60000 * (12 - i);
            t.kanalId = channel.kanal_id;
            t.channelOk = 1;
            db.logTagData(t);
        }
        EventLog e;
        e.tagId = tagId;
        e.user_name = QStringLiteral("op");
        e.ip_addr = QStringLiteral("10.0.0.5");
        e.logtime = now - 30000;
        e.event_desc = QStringLiteral("Write");
        e.state_desc = QStringLiteral("set <1>");
        db.logEventData(e);
        // The writes are buffered; the test checks that the flush succeeds before any report reads
        // them.
        QVERIFY(db.flushLogs());
        db.disconnectDataBase();
    }

    ReportManager manager;
    manager.setLoginInfo(tdb.login());
    // Ten is below the twelve logged rows, so the first report is cut and one notice is expected.
    manager.setRowLimit(10);
    manager.start();
    QCOMPARE(int(manager.connectionState()), int(ReportManager::Reported));
    QSignalSpy sent(&manager, &ReportManager::sendMessage);
    QSignalSpy notices(&manager, &ReportManager::transactionNotice);
    QSignalSpy failed(&manager, &ReportManager::requestFailed);

    // A last-hour window of 3600000 ms covers all twelve samples, since the oldest is 12 minutes
    // old.
    ReportQueryData q;
    q.tagfilter.itemIdList = {tagId};
    q.timeinterval.intervaltip = IntervalLastMillis;
    q.timeinterval.timeValue = 3600000;
    // The second argument is the request id; requestFailed carries it as its first argument, as
    // checked against 7 further down.
    manager.onProcessMessage(request(q), 5);
    // If a failure did come, its third argument is printed as the reason.
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(2).toString()));
    QCOMPARE(sent.size(), 1);
    const QList<QXmlStreamAttributes> rows = rowsOf(sent.at(0).at(0).value<qorv::qRti::msg::Message>());
    // Twelve rows, cut at ten, newest first.
    QCOMPARE(rows.size(), 10);
    QCOMPARE(notices.size(), 1);
    // Quotes, ampersand and angle brackets come back unchanged, so XML escaping of the name
    // round-trips.
    QCOMPARE(rows.at(0).value(QStringLiteral("c1.Tag")).toString(), QStringLiteral("Pump \"A\" & <B>"));
    QCOMPARE(rows.at(0).value(QStringLiteral("c2.Value")).toString(), QStringLiteral("11.5"));
    // The newest sample, logged one minute ago, as local time in the report's dd.MM.yyyy hh:mm:ss
    // form.
    QCOMPARE(rows.at(0).value(QStringLiteral("c0.Time")).toString(),
        QDateTime::fromMSecsSinceEpoch(now - 60000).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));

    // The client's own smaller limit: no notice.
    q.limitRowCount = 3;
    // A client limit of 3 is below the manager's 10, so the notice count stays at 1.
    manager.onProcessMessage(request(q), 6);
    QCOMPARE(sent.size(), 2);
    QCOMPARE(rowsOf(sent.at(1).at(0).value<qorv::qRti::msg::Message>()).size(), 3);
    QCOMPARE(notices.size(), 1);

    // The event log, the tag id shown as its name.
    ReportQueryData events;
    events.contentType = ContentEventLog;
    events.timeinterval.intervaltip = IntervalLastMillis;
    events.timeinterval.timeValue = 3600000;
    // No tag filter is set; the one event logged above must be the only row in the hour.
    manager.onProcessMessage(request(events), 8);
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(2).toString()));
    QCOMPARE(sent.size(), 3);
    const QList<QXmlStreamAttributes> eventRows = rowsOf(sent.at(2).at(0).value<qorv::qRti::msg::Message>());
    QCOMPARE(eventRows.size(), 1);
    QCOMPARE(eventRows.at(0).value(QStringLiteral("c3.event_desc")).toString(), QStringLiteral("Write"));
    QCOMPARE(eventRows.at(0).value(QStringLiteral("c4.state_desc")).toString(), QStringLiteral("set <1>"));
    QCOMPARE(eventRows.at(0).value(QStringLiteral("c5.tag_id")).toString(), QStringLiteral("Pump \"A\" & <B>"));

    // A report type without a table is a failure, not another request's table.
    q.reptypedef.repTip = 27;
    manager.onProcessMessage(request(q), 7);
    // Nothing new is sent, the count stays at three, and the failure carries id 7.
    QCOMPARE(sent.size(), 3);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toLongLong(), 7);
}

QTEST_GUILESS_MAIN(tst_ReportsDb)
#include "tst_reportsdb.moc"
