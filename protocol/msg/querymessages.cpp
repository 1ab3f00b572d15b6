/*
 * Encodes and decodes the parameters of the history-query messages. Trend and report requests
 * carry a ReportQueryData as one JSON string, and trend responses carry a counted list of
 * fixed-size records. A report response carries one raw byte block, and the single-value request
 * and response carry fixed scalar fields. Each readParameters() reads through a ParameterReader
 * over parameterBuffer() and ends with setDecoded(r.ok()), so a short buffer marks the message
 * undecoded instead of failing outright. Reads must mirror the writes field for field and in the
 * same order, because the wire carries no field names.
 */
#include "protocol/msg/querymessages.h"

#include "protocol/buffer/abstractdatabuffer.h"
#include "protocol/msg/parametercodec.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace qorv {
namespace qRti {
namespace user {

using msg::numberText;
using msg::ParameterReader;
using msg::ParameterWriter;

namespace {

// The smallest wire size of one TagLog: i32 tagId, i64 logtime and f64 value, 4 + 8 + 8 = 20
// bytes, handed to listCount() as the size of one entry.
constexpr int MinTagLogBytes = 4 + 8 + 8;

// The indented form, or the compact one when the indented form would not fit
// in a string (long id lists): a cut JSON text would lose the whole query.
QString queryText(const ReportQueryData &query)
{
    QJsonObject json;
    query.write(json);
    QByteArray text = indentedJson(json);
    // Only the indented text is measured against the buffer's short-string limit; the compact
    // fallback is used as it comes out.
    if (text.size() > core::buffer::AbstractDataBuffer::MaxShortLength)
        text = QJsonDocument(json).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(text);
}

ReportQueryData readQuery(ParameterReader &r)
{
    ReportQueryData query;
    // The query is parsed even when the string read failed; callers decide success by r.ok(), not
    // by the query.
    query.fromJsonString(r.str());
    return query;
}

} // namespace

QORV_DEFINE_CATALOGUE_MESSAGE(TagTrendRequestMessage)

QString TagTrendRequestMessage::toString() const
{
    return QStringLiteral("JsonData: ") + queryText(mQueryData);
}

void TagTrendRequestMessage::readParameters()
{
    ParameterReader r(parameterBuffer());
    mQueryData = readQuery(r);
    setDecoded(r.ok());
}

void TagTrendRequestMessage::writeParameters()
{
    // Writes the same text that toString() shows, so a logged request matches what went on the
    // wire.
    ParameterWriter(parameterBuffer()).str(queryText(mQueryData));
}

QORV_DEFINE_CATALOGUE_MESSAGE(TagTrendResponseMessage)

void TagTrendResponseMessage::setTrendData(const QList<TagLog> &trendData)
{
    mTrendData = trendData;
    // The size follows the list, so getDataSize() and toString() agree with the records
    // writeParameters() will send.
    mDataSize = trendData.size();
}

QString TagTrendResponseMessage::toString() const
{
    return QStringLiteral("mDataSize: ") + QString::number(mDataSize);
}

void TagTrendResponseMessage::readParameters()
{
    mTrendData.clear();
    ParameterReader r(parameterBuffer());
    // The loop checks r.ok() before each record, so reading stops after the first record whose
    // reads failed.
    const int count = r.listCount(MinTagLogBytes);
    // A zero or negative count reserves nothing and the loop does not run, leaving an empty list.
    if (count > 0)
        mTrendData.reserve(count);
    for (int i = 0; i < count && r.ok(); ++i) {
        TagLog log;
        log.tagId = r.i32();
        log.logtime = r.i64();
        log.value = r.f64();
        mTrendData.append(log);
    }
    // Counts the records actually appended, which can be fewer than the count on the wire.
    mDataSize = mTrendData.size();
    setDecoded(r.ok());
}

void TagTrendResponseMessage::writeParameters()
{
    ParameterWriter w(parameterBuffer());
    // The count goes first, as the listCount() call in readParameters() expects.
    w.i32(mTrendData.size());
    for (const TagLog &log : qAsConst(mTrendData)) {
        w.i32(log.tagId);
        w.i64(log.logtime);
        w.f64(log.value);
    }
}

QORV_DEFINE_CATALOGUE_MESSAGE(ReportRequestMessage)

QString ReportRequestMessage::toString() const
{
    return QStringLiteral("ContentType: ") + QString::number(mQueryData.contentType);
}

void ReportRequestMessage::readParameters()
{
    ParameterReader r(parameterBuffer());
    mQueryData = readQuery(r);
    setDecoded(r.ok());
}

void ReportRequestMessage::writeParameters()
{
    ParameterWriter(parameterBuffer()).str(queryText(mQueryData));
}

QORV_DEFINE_CATALOGUE_MESSAGE(ReportResponseMessage)

void ReportResponseMessage::readParameters()
{
    ParameterReader r(parameterBuffer());
    // The report bytes are taken as they are, with no decompression here.
    mReportData = r.raw32();
    setDecoded(r.ok());
}

void ReportResponseMessage::writeParameters()
{
    ParameterWriter(parameterBuffer()).raw32(mReportData);
}

QORV_DEFINE_CATALOGUE_MESSAGE(DbqTextRequestMessage)

QString DbqTextRequestMessage::toString() const
{
    return QStringLiteral("reportTag") + QString::number(mRequest.reportTag);
}

void DbqTextRequestMessage::readParameters()
{
    ParameterReader r(parameterBuffer());
    // Widths and order are i8, i8, i32, i32; writeParameters() writes the same sequence.
    mRequest.reportType = r.i8();
    mRequest.reportUnit = r.i8();
    mRequest.reportTag = r.i32();
    mRequest.timeFactor = r.i32();
    setDecoded(r.ok());
}

void DbqTextRequestMessage::writeParameters()
{
    ParameterWriter w(parameterBuffer());
    w.i8(mRequest.reportType);
    w.i8(mRequest.reportUnit);
    w.i32(mRequest.reportTag);
    w.i32(mRequest.timeFactor);
}

QORV_DEFINE_CATALOGUE_MESSAGE(DbqTextResponseMessage)

QString DbqTextResponseMessage::toString() const
{
    return QStringLiteral("DataValue ") + numberText(mResponseData);
}

void DbqTextResponseMessage::readParameters()
{
    ParameterReader r(parameterBuffer());
    mResponseData = r.f64();
    setDecoded(r.ok());
}

void DbqTextResponseMessage::writeParameters()
{
    ParameterWriter(parameterBuffer()).f64(mResponseData);
}

} // namespace user
} // namespace qRti
} // namespace qorv
