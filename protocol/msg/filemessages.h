/*
 * Declares the download messages: a project-data request and response, one part of a file, a page
 * request and response, a file request, and the enum that says what a file transfer carries. The
 * page pair keeps a page id that never reaches the wire, so a decoded page message holds 0 there
 * until it is set locally. Every type that carries parameters overrides readParameters and
 * writeParameters, and the two overrides must list the fields in the same order.
 */
#pragma once

// Project, file and page downloads.

#include "protocol/msg/cataloguemessage.h"

#include <QByteArray>
#include <QString>

namespace qorv {
namespace qRti {
namespace user {

// What a FileTransferMessage carries, or a FileRequestMessage asks for.
enum FileResponseType : int {
    // These values travel as the qint32 response type. 2 has no name here, and any other qint32 is
    // carried unchanged as well.
    FileTrendData = 0,
    FileProjectData = 1,
    FileProjectDirectory = 3, // a file of the project directory
    FileComponent = 4,
    FileWeb = 5,
};

// Has no fields or parameter overrides of its own.
class ProdatRequestMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(ProdatRequestMessage, 32)
};

class ProdatResponseMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(ProdatResponseMessage, 33)
public:
    QByteArray getProjectData() const { return mProjectData; }
    void setProjectData(const QByteArray &data) { mProjectData = data; }

private:
    void readParameters() override;
    void writeParameters() override;

    QByteArray mProjectData;
};

// One part of a file cut into parts; checksum is the CRC-16 of the whole file.
class FileTransferMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(FileTransferMessage, 34)
public:
    qint32 getResponseType() const { return mResponseType; }
    void setResponseType(qint32 type) { mResponseType = type; }
    // Unsigned on this side but written and read through the signed 16-bit codec.
    quint16 getChecksum() const { return mChecksum; }
    void setChecksum(quint16 checksum) { mChecksum = checksum; }
    // The part count and the part number place mFileData within the whole file. Nothing in this
    // class checks that the number lies below the count.
    qint32 getTotalPartCount() const { return mTotalPartCount; }
    void setTotalPartCount(qint32 count) { mTotalPartCount = count; }
    qint32 getCurrentPartNo() const { return mCurrentPartNo; }
    void setCurrentPartNo(qint32 partNo) { mCurrentPartNo = partNo; }
    QByteArray getFileData() const { return mFileData; }
    void setFileData(const QByteArray &data) { mFileData = data; }
    QString getFileName() const { return mFileName; }
    void setFileName(const QString &name) { mFileName = name; }

    QString toString() const override;

private:
    void readParameters() override;
    void writeParameters() override;

    // A plain qint32 rather than FileResponseType, so values outside the enum survive a round
    // trip.
    qint32 mResponseType = 0;
    quint16 mChecksum = 0;
    qint32 mTotalPartCount = 0;
    qint32 mCurrentPartNo = 0;
    QByteArray mFileData;
    QString mFileName;
};

// Nothing travels; the page id is local.
class PageRequestMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(PageRequestMessage, 37)
public:
    int pageID() const { return mPageID; }
    void setPageID(int pageID) { mPageID = pageID; }

private:
    // The parameter section stays empty in both directions.
    void readParameters() override { }
    void writeParameters() override { }

    // Local only; it is neither written nor read, so it keeps 0 on the decoding side.
    int mPageID = 0;
};

// Only the page data travels; the page id is local.
class PageResponseMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(PageResponseMessage, 38)
public:
    int pageID() const { return mPageID; }
    void setPageID(int pageID) { mPageID = pageID; }
    QByteArray pageData() const { return mPageData; }
    void setPageData(const QByteArray &data) { mPageData = data; }

private:
    void readParameters() override;
    void writeParameters() override;

    // Local only, like the id of PageRequestMessage; only mPageData is encoded.
    int mPageID = 0;
    QByteArray mPageData;
};

class FileRequestMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(FileRequestMessage, 39)
public:
    qint32 getResponseType() const { return mResponseType; }
    void setResponseType(qint32 type) { mResponseType = type; }
    QString getFileName() const { return mFileName; }
    void setFileName(const QString &name) { mFileName = name; }

    QString toString() const override;

private:
    void readParameters() override;
    void writeParameters() override;

    // A qint32 for the same reason as in FileTransferMessage; it uses the FileResponseType values.
    qint32 mResponseType = 0;
    QString mFileName;
};

} // namespace user
} // namespace qRti
} // namespace qorv
