/*
 * Encodes and decodes the parameters of the project, file and page download messages. Each
 * readParameters reads the fields in exactly the order and widths that its writeParameters writes
 * them, then passes the reader's final state to setDecoded. The project-data and page requests get
 * only their catalogue definitions here.
 */
#include "protocol/msg/filemessages.h"

#include "protocol/msg/parametercodec.h"

namespace qorv {
namespace qRti {
namespace user {

using msg::ParameterReader;
using msg::ParameterWriter;

QORV_DEFINE_CATALOGUE_MESSAGE(ProdatRequestMessage)

QORV_DEFINE_CATALOGUE_MESSAGE(ProdatResponseMessage)

void ProdatResponseMessage::readParameters()
{
    ParameterReader r(parameterBuffer());
    // Paired with raw32 in writeParameters; the two sides must use the same call for the block to
    // be read back.
    mProjectData = r.raw32();
    setDecoded(r.ok());
}

void ProdatResponseMessage::writeParameters()
{
    ParameterWriter(parameterBuffer()).raw32(mProjectData);
}

QORV_DEFINE_CATALOGUE_MESSAGE(FileTransferMessage)

QString FileTransferMessage::toString() const
{
    return QStringLiteral("FileTransferMessage: mTotalPartCount: ")
        + QString::number(mTotalPartCount) + QStringLiteral("mCurrentPartNo: ")
        + QString::number(mCurrentPartNo);
}

void FileTransferMessage::readParameters()
{
    ParameterReader r(parameterBuffer());
    // Must stay in the order writeParameters uses (type, checksum, part count, part number, data,
    // name), since each read starts where the previous one stopped.
    mResponseType = r.i32();
    // The checksum travels through the signed 16-bit codec, and the cast restores the unsigned
    // value: 65535 is read back as -1 and becomes 65535 again.
    mChecksum = quint16(r.i16());
    mTotalPartCount = r.i32();
    mCurrentPartNo = r.i32();
    mFileData = r.raw32();
    mFileName = r.str();
    setDecoded(r.ok());
}

void FileTransferMessage::writeParameters()
{
    ParameterWriter w(parameterBuffer());
    w.i32(mResponseType);
    // The quint16 checksum converts to the signed value that i16 takes; readParameters undoes this
    // conversion.
    w.i16(mChecksum);
    w.i32(mTotalPartCount);
    w.i32(mCurrentPartNo);
    w.raw32(mFileData);
    w.str(mFileName);
}

QORV_DEFINE_CATALOGUE_MESSAGE(PageRequestMessage)

QORV_DEFINE_CATALOGUE_MESSAGE(PageResponseMessage)

void PageResponseMessage::readParameters()
{
    ParameterReader r(parameterBuffer());
    mPageData = r.raw32();
    setDecoded(r.ok());
}

void PageResponseMessage::writeParameters()
{
    ParameterWriter(parameterBuffer()).raw32(mPageData);
}

QORV_DEFINE_CATALOGUE_MESSAGE(FileRequestMessage)

QString FileRequestMessage::toString() const
{
    return QStringLiteral("FileRequestMessage: ");
}

void FileRequestMessage::readParameters()
{
    ParameterReader r(parameterBuffer());
    // Begins with the same response-type field as FileTransferMessage, followed only by the name.
    mResponseType = r.i32();
    mFileName = r.str();
    setDecoded(r.ok());
}

void FileRequestMessage::writeParameters()
{
    ParameterWriter w(parameterBuffer());
    w.i32(mResponseType);
    w.str(mFileName);
}

} // namespace user
} // namespace qRti
} // namespace qorv
