/*
 * Declares the connection set-up messages with type ids 1 to 4 and 6. They are the greeting, the
 * keep-alive, a client's request naming its type and kit, the server's acceptance that assigns an
 * id and reports versions, and an error report. Each gets its Type id and constructors from
 * QORV_CATALOGUE_MESSAGE, so building one from a received Message decodes it immediately.
 */
#pragma once

// Connection set-up and keep-alive.

#include "protocol/msg/cataloguemessage.h"

#include <QString>

namespace qorv {
namespace qRti {
namespace user {

// Greeting of the client library's handshake; the server does not send it.
class FirstMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(FirstMessage, 1)
public:
    QString getFedIP() const { return mFedIP; }
    void setFedIP(const QString &fedIP) { mFedIP = fedIP; }

    QString toString() const override;

private:
    void readParameters() override;
    void writeParameters() override;

    QString mFedIP;
};

// Keep-alive of clients and heartbeat of a backup server.
class ClockUpdateMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(ClockUpdateMessage, 2)
public:
    quint64 projectVersion() const { return mProjectVersion; }
    void setProjectVersion(quint64 version) { mProjectVersion = version; }

private:
    void readParameters() override;
    void writeParameters() override;

    // Unsigned in memory but a signed i64 on the wire.
    quint64 mProjectVersion = 0;
};

// A client's answer to FirstMessage.
class ConnectionRequestMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(ConnectionRequestMessage, 3)
public:
    qint8 getFedTypeId() const { return mFedTypeId; }
    void setFedTypeId(qint8 id) { mFedTypeId = id; }
    qint16 getFedKitId() const { return mFedKitId; }
    void setFedKitId(qint16 id) { mFedKitId = id; }

    QString toString() const override;

private:
    void readParameters() override;
    void writeParameters() override;

    // A single byte on the wire, so only -128 to 127 can be carried.
    qint8 mFedTypeId = 0;
    qint16 mFedKitId = 0;
};

// The server's first message on every connection.
class ConnectionAcceptedMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(ConnectionAcceptedMessage, 4)
public:
    qint16 getFedId() const { return mFedId; }
    void setFedId(qint16 id) { mFedId = id; }
    qint16 getQorvApiVersion() const { return mQorvApiVersion; }
    void setQorvApiVersion(qint16 version) { mQorvApiVersion = version; }
    qint16 getServerVersion() const { return mServerVersion; }
    void setServerVersion(qint16 version) { mServerVersion = version; }
    QString getProjectName() const { return mProjectName; }
    void setProjectName(const QString &name) { mProjectName = name; }

    QString toString() const override;

private:
    void readParameters() override;
    void writeParameters() override;

    // The id the server assigns. All three numbers are sent as i16.
    qint16 mFedId = 0;
    qint16 mQorvApiVersion = 0;
    qint16 mServerVersion = 0;
    QString mProjectName;
};

class ErrorInfoMessage : public CatalogueMessage {
    QORV_CATALOGUE_MESSAGE(ErrorInfoMessage, 6)
public:
    qint8 getErrorTypeID() const { return mErrorTypeID; }
    void setErrorTypeID(qint8 id) { mErrorTypeID = id; }
    qint8 getErrorInfoID() const { return mErrorInfoID; }
    void setErrorInfoID(qint8 id) { mErrorInfoID = id; }

    QString toString() const override;

private:
    void readParameters() override;
    void writeParameters() override;

    // Both codes are single signed bytes.
    qint8 mErrorTypeID = 0;
    qint8 mErrorInfoID = 0;
};

} // namespace user
} // namespace qRti
} // namespace qorv
