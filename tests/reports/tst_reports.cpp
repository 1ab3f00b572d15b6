// The report engine and manager: valid, escaped XML written as a stream and
// compressed on the way, every row of a lazily fetching model, the row
// limit, and the manager's answers (and failures) for each request kind.

#include "protocol/msg/jsondatamessage.h"
#include "protocol/msg/querymessages.h"
#include "reports/compressedreport.h"
#include "reports/reportengine.h"
#include "reports/reportmanager.h"
#include "reports/reporttable.h"
#include "reports/reportxml.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQueryModel>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using namespace qorv::qRti::user;

namespace {

// Rows of a standard item model, for tables of chosen texts.
QStandardItemModel *tableModel(const QStringList &headers, const QList<QStringList> &rows)
{
    // The model has no parent; every caller owns it through a unique_ptr. The column count comes
    // from the headers, and rows with fewer texts leave the remaining cells empty.
    auto *model = new QStandardItemModel(0, headers.size());
    model->setHorizontalHeaderLabels(headers);
    for (const QStringList &r : rows) {
        QList<QStandardItem *> items;
        for (const QString &t : r)
            items.append(new QStandardItem(t));
        model->appendRow(items);
    }
    return model;
}

// Every Row's attributes, parsed back by a real XML reader.
QList<QXmlStreamAttributes> parseRows(const QByteArray &compressed, QString *error)
{
    // The data is uncompressed and read to the end, keeping the attributes of each Row start
    // element. Rows read before a parse error are still returned; *error is set only on error, so
    // callers start with an empty string.
    QList<QXmlStreamAttributes> rows;
    QXmlStreamReader xml(qUncompress(compressed));
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("Row"))
            rows.append(xml.attributes());
    }
    if (xml.hasError())
        *error = xml.errorString();
    return rows;
}

} // namespace

class tst_Reports : public QObject {
    Q_OBJECT
private slots:
    void attributeNames_data();
    void attributeNames();
    void textsAreEscaped();
    void compressedMatchesQCompress();
    void everyRowOfALazyModel();
    void rowLimitCutsTheReport();
    void windowLength_data();
    void windowLength();
    void queryListAnswer();
    void trendAnswerGoesOutAsAFile();
    void reportWithoutTableIsAFailure();
    void reportAnswerIsCompressedXml();
};

void tst_Reports::attributeNames_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("name");
    // The name is "c", the column, a dot, then the header with blanks removed and other characters
    // that are not allowed in a name each turned into '_'. For example, "Flow (m3/h)" gives
    // "Flow_m3_h_", and "a\"<b>" gives "a__b_".
    QTest::newRow("blanks removed") << 2 << " Data Value " << "c2.DataValue";
    QTest::newRow("plain") << 0 << "Time" << "c0.Time";
    QTest::newRow("punctuation made valid") << 1 << "Flow (m3/h)" << "c1.Flow_m3_h_";
    QTest::newRow("quote and angle") << 3 << "a\"<b>" << "c3.a__b_";
    // Non-ASCII letters are kept, spaces dropped and the text put in decomposed form (NFD) behind
    // the prefix.
    QTest::newRow("decomposed") << 4 << QString::fromUtf8("Sıcaklık Ö") << QString::fromUtf8("Sıcaklık Ö").remove(QLatin1Char(' ')).normalized(QString::NormalizationForm_D).prepend(QStringLiteral("c4."));
    // An empty header leaves just the prefix.
    QTest::newRow("empty header") << 5 << "" << "c5.";
}

void tst_Reports::attributeNames()
{
    QFETCH(int, column);
    QFETCH(QString, header);
    QFETCH(QString, name);
    QCOMPARE(ReportXml::attributeName(column, header), name);
}

void tst_Reports::textsAreEscaped()
{
    // The text holds quotes, an ampersand, angle brackets, a newline and the control character
    // 0x01.
    const QString nasty = QStringLiteral("say \"hi\" & <b>bye</b>\nline\x01");
    std::unique_ptr<QStandardItemModel> model(
        tableModel({QStringLiteral("Tag"), QStringLiteral("Note \"x\"")}, {{QStringLiteral("a&b"), nasty}}));
    ModelReportTable table(model.get());
    ReportEngine engine;
    const ReportEngine::Report report = engine.exportTable(table);
    QVERIFY(report.error.isEmpty());
    QString error;
    const QList<QXmlStreamAttributes> rows = parseRows(report.data, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).value(QStringLiteral("c0.Tag")).toString(), QStringLiteral("a&b"));
    QString expected = nasty;
    // 0x01 is not allowed in XML 1.0, so it comes back as U+FFFD; the rest, newline included, must
    // come back unchanged from the reader.
    expected.replace(QChar(1), QChar(0xFFFD));
    QCOMPARE(rows.at(0).value(QStringLiteral("c1.Note_x_")).toString(), expected);
    const QByteArray plain = qUncompress(report.data);
    // The exact byte layout: declaration, root element, two-space indent, and spaces around '=' in
    // each attribute.
    QVERIFY(plain.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?> \n<ExportXML> \n  <Row c0.Tag = \"a&amp;b\" "));
    QVERIFY(plain.endsWith(" /> \n</ExportXML>"));
}

void tst_Reports::compressedMatchesQCompress()
{
    QByteArray plain;
    plain.reserve(2000000);
    // About 1.3 MB of numbers, large enough that compression has to span many pieces.
    for (int i = 0; i < 200000; ++i) {
        plain.append(QByteArray::number(i * 7));
        plain.append(' ');
    }
    CompressedReport out(9);
    // In uneven pieces, as rows come.
    for (int at = 0; at < plain.size(); at += 977)
        QVERIFY(out.write(plain.mid(at, 977)));
    const QByteArray data = out.finish();
    QCOMPARE(out.plainSize(), qint64(plain.size()));
    QCOMPARE(qUncompress(data), plain);
    // The first four bytes match qCompress's, which hold the plain length, so qUncompress accepts
    // the stream.
    QCOMPARE(data.left(4), qCompress(plain).left(4));
    CompressedReport empty;
    // A report with nothing written still finishes as valid compressed data for an empty array.
    QCOMPARE(qUncompress(empty.finish()), QByteArray());
}

void tst_Reports::everyRowOfALazyModel()
{
    QTemporaryDir dir;
    {
        // A named connection, used only inside this block. The handles are gone before
        // removeDatabase at the end, which Qt requires.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lazy"));
        db.setDatabaseName(dir.filePath(QStringLiteral("lazy.db")));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE t (logtime INTEGER, tag_id INTEGER, v REAL)")));
        // One transaction keeps the 5000 inserts quick.
        db.transaction();
        QVERIFY(q.prepare(QStringLiteral("INSERT INTO t VALUES (?, ?, ?)")));
        for (int i = 0; i < 5000; ++i) {
            q.addBindValue(qint64(1700000000000) + i);
            q.addBindValue(i % 7);
            q.addBindValue(i * 0.5);
            QVERIFY(q.exec());
        }
        db.commit();
        QSqlQueryModel model;
        model.setQuery(QStringLiteral("SELECT * FROM t ORDER BY logtime"), db);
        // The model has not fetched every row, so the export must fetch more to reach all 5000.
        QVERIFY(model.canFetchMore()); // SQLite models fetch 256 rows at first
        ModelReportTable table(&model);
        ReportEngine engine;
        const ReportEngine::Report report = engine.exportTable(table);
        QCOMPARE(report.rows, qint64(5000));
        QString error;
        QCOMPARE(parseRows(report.data, &error).size(), 5000);

        // The same rows through a forward-only query, the time column formatted.
        QSqlQuery stream(db);
        // A forward-only query can be read once, from start to end.
        stream.setForwardOnly(true);
        QVERIFY(stream.exec(QStringLiteral("SELECT logtime, tag_id, v FROM t ORDER BY logtime")));
        QueryReportTable streamed(stream, {QStringLiteral("Time"), QStringLiteral("Tag"), QStringLiteral("Value")});
        // Column 0 holds milliseconds since the epoch; the formatter turns it into local time
        // text.
        streamed.setFormatter(0, [](const QVariant &v) {
            return QueryReportTable::localTime(v, QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        });
        const ReportEngine::Report again = engine.exportTable(streamed);
        const QList<QXmlStreamAttributes> rows = parseRows(again.data, &error);
        QCOMPARE(rows.size(), 5000);
        QCOMPARE(rows.at(0).value(QStringLiteral("c0.Time")).toString(),
            QDateTime::fromMSecsSinceEpoch(1700000000000).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
        // Row 3 has v = 3 × 0.5, so the value is 1.5.
        QCOMPARE(rows.at(3).value(QStringLiteral("c2.Value")).toString(), QStringLiteral("1.5"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("lazy"));
}

void tst_Reports::rowLimitCutsTheReport()
{
    QList<QStringList> rows;
    for (int i = 0; i < 10; ++i)
        rows.append({QString::number(i)});
    std::unique_ptr<QStandardItemModel> model(tableModel({QStringLiteral("n")}, rows));
    ReportEngine engine;
    // A limit of 4 on 10 rows gives 4 rows and sets truncated.
    engine.setRowLimit(4);
    ModelReportTable table(model.get());
    ReportEngine::Report report = engine.exportTable(table);
    QCOMPARE(report.rows, qint64(4));
    QVERIFY(report.truncated);
    QString error;
    QCOMPARE(parseRows(report.data, &error).size(), 4);
    engine.setRowLimit(10);
    // A fresh table over the same model is used for the second export.
    ModelReportTable whole(model.get());
    report = engine.exportTable(whole);
    // A limit equal to the row count is not a truncation.
    QCOMPARE(report.rows, qint64(10));
    QVERIFY(!report.truncated);
}

void tst_Reports::windowLength_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("ms");
    // Units as these rows use them: 0 minutes, 2 days, 3 weeks, 4 months of 30 days, 5 years of
    // 365 days. For example, 2 × 365 × 86,400,000 gives 63,072,000,000 ms, and an unknown unit
    // gives 0.
    QTest::newRow("4 weeks") << 3 << 4 << qint64(2419200000);
    QTest::newRow("30 days") << 2 << 30 << qint64(2592000000);
    QTest::newRow("1 month") << 4 << 1 << qint64(2592000000);
    QTest::newRow("2 years") << 5 << 2 << qint64(63072000000);
    QTest::newRow("90 minutes") << 0 << 90 << qint64(5400000);
    QTest::newRow("unknown unit") << 9 << 3 << qint64(0);
}

void tst_Reports::windowLength()
{
    QFETCH(int, unit);
    QFETCH(int, count);
    QFETCH(qint64, ms);
    pQueryValueRequest_t r;
    r.reportUnit = qint8(unit);
    r.timeFactor = count;
    QCOMPARE(ReportManager::windowLength(r), ms);
}

void tst_Reports::queryListAnswer()
{
    ReportManager manager;
    QSignalSpy sent(&manager, &ReportManager::sendMessage);
    QSignalSpy finished(&manager, &ReportManager::transactionFinished);
    ReportQueryJsonData a;
    a.queryname = QStringLiteral("it's \"quoted\"");
    ReportQueryJsonData b;
    b.queryname = QStringLiteral("second");
    // Transaction 12 with two queries; one whose name holds quotes and an apostrophe.
    manager.onResponseGetQueryList(12, {a, b});
    QCOMPARE(sent.size(), 1);
    const JsonDataMessage m(sent.at(0).at(0).value<qorv::qRti::msg::Message>());
    QCOMPARE(m.jsonMsgId(), int(JsonQueryList));
    QCOMPARE(m.getTransactionId(), 12);
    // Each query's JSON is followed by ":::::", the last one included.
    QCOMPARE(m.jsonData(), a.toJsonString() + ":::::" + b.toJsonString() + ":::::");
    QCOMPARE(finished.size(), 1);
}

void tst_Reports::trendAnswerGoesOutAsAFile()
{
    ReportManager manager;
    QSignalSpy files(&manager, &ReportManager::sendFile);
    QSignalSpy finished(&manager, &ReportManager::transactionFinished);
    // 131071 bytes go out as one sendFile, with 0 as its third argument, and end the transaction.
    manager.onSendBinaryFile(3, QByteArray(131071, 'x'));
    QCOMPARE(files.size(), 1);
    QCOMPARE(files.at(0).at(2).toInt(), 0);
    QCOMPARE(finished.size(), 1);
    // Empty data sends no file but still ends the transaction.
    manager.onSendBinaryFile(4, QByteArray());
    QCOMPARE(files.size(), 1);
    QCOMPARE(finished.size(), 2);
}

void tst_Reports::reportWithoutTableIsAFailure()
{
    ReportManager manager;
    QSignalSpy sent(&manager, &ReportManager::sendMessage);
    QSignalSpy failed(&manager, &ReportManager::requestFailed);
    ReportRequestMessage request;
    ReportQueryData query;
    // Content type 9 produces no table, so the request fails without any message being sent.
    query.contentType = 9;
    request.setQueryData(query);
    request.getBuffer();
    manager.onProcessMessage(request, 8);
    QCOMPARE(sent.size(), 0);
    QCOMPARE(failed.size(), 1);
    // The failure carries the request's transaction id, 8.
    QCOMPARE(failed.at(0).at(0).toLongLong(), 8);

    // A JSON report request whose text is no JSON object.
    JsonDataMessage json;
    json.setJsonMsgId(JsonReportRequest);
    // "[1, 2]" is valid JSON but an array, which also counts as a failure.
    json.setJsonData(QStringLiteral("[1, 2]"));
    json.getBuffer();
    manager.onProcessMessage(json, 9);
    QCOMPARE(sent.size(), 0);
    QCOMPARE(failed.size(), 2);
}

void tst_Reports::reportAnswerIsCompressedXml()
{
    ReportManager manager;
    // A limit of 3 on a 4-row model.
    manager.setRowLimit(3);
    std::unique_ptr<QStandardItemModel> model(tableModel({QStringLiteral("Tag")},
        {{QStringLiteral("a")}, {QStringLiteral("b")}, {QStringLiteral("c")}, {QStringLiteral("d")}}));
    // The factory returns the test model for any query, so the default-constructed query below is
    // enough.
    manager.engine().setTableFactory([&model](const ReportQueryJsonData &, QString *) {
        return std::unique_ptr<ReportTable>(new ModelReportTable(model.get()));
    });
    QSignalSpy sent(&manager, &ReportManager::sendMessage);
    QSignalSpy notices(&manager, &ReportManager::transactionNotice);
    QSignalSpy finished(&manager, &ReportManager::transactionFinished);
    JsonDataMessage json;
    json.setJsonMsgId(JsonReportRequest);
    json.setJsonData(ReportQueryJsonData().toJsonString());
    json.getBuffer();
    manager.onProcessMessage(json, 21);
    QCOMPARE(sent.size(), 1);
    const ReportResponseMessage answer(sent.at(0).at(0).value<qorv::qRti::msg::Message>());
    QCOMPARE(answer.getTransactionId(), 21);
    QString error;
    // The answer carries compressed XML cut to the limit of 3 rows, along with one notice and one
    // finish.
    QCOMPARE(parseRows(answer.getReportData(), &error).size(), 3);
    QCOMPARE(notices.size(), 1);
    QCOMPARE(finished.size(), 1);
}

QTEST_GUILESS_MAIN(tst_Reports)
#include "tst_reports.moc"
