#pragma once

// History queries: trends, reports and single values.

#include "protocol/msg/cataloguemessage.h"

#include "core/records/logrecords.h"
#include "protocol/user/queryvaluerequest.h"
#include "protocol/user/reportquerydata.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace qorv {
namespace qRti {
namespace user {

// The query travels as one string holding its JSON text; text that is not a
// JSON object decodes to the default query.
class TagTrendRequestMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(TagTrendRequestMessage, 23)
public:
    ReportQueryData getQueryData() const { return mQueryData; }
    void setQueryData(const ReportQueryData &query) { mQueryData = query; }

    QString toString() const override;

private:
    void readParameters() override;
    void writeParameters() override;

    ReportQueryData mQueryData;
};

// Trend values: tagId, logtime and value per record.
class TagTrendResponseMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(TagTrendResponseMessage, 24)
public:
    QList<TagLog> getTrendData() const { return mTrendData; }
    void setTrendData(const QList<TagLog> &trendData);
    // The number of records, as read from the wire or set.
    int getDataSize() const { return mDataSize; }

    QString toString() const override;

private:
    void readParameters() override;
    void writeParameters() override;

    QList<TagLog> mTrendData;
    int mDataSize = 0;
};

class ReportRequestMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(ReportRequestMessage, 30)
public:
    ReportQueryData getQueryData() const { return mQueryData; }
    void setQueryData(const ReportQueryData &query) { mQueryData = query; }

    QString toString() const override;

private:
    void readParameters() override;
    void writeParameters() override;

    ReportQueryData mQueryData;
};

// A compressed report.
class ReportResponseMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(ReportResponseMessage, 31)
public:
    QByteArray getReportData() const { return mReportData; }
    void setReportData(const QByteArray &data) { mReportData = data; }

private:
    void readParameters() override;
    void writeParameters() override;

    QByteArray mReportData;
};

// Sends reportType, reportUnit, reportTag and timeFactor of the request.
class DbqTextRequestMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(DbqTextRequestMessage, 35)
public:
    pQueryValueRequest_t getRequest() const { return mRequest; }
    void setRequest(const pQueryValueRequest_t &request) { mRequest = request; }

    QString toString() const override;

private:
    void readParameters() override;
    void writeParameters() override;

    pQueryValueRequest_t mRequest;
};

class DbqTextResponseMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(DbqTextResponseMessage, 36)
public:
    double getResponseData() const { return mResponseData; }
    void setResponseData(double value) { mResponseData = value; }

    QString toString() const override;

private:
    void readParameters() override;
    void writeParameters() override;

    double mResponseData = 0;
};

} // namespace user
} // namespace qRti
} // namespace qorv
