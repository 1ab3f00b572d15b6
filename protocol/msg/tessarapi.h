#pragma once

// Entry point of the messaging library: the well-known participant ids and
// the factories of the server acceptor and of client connections.
//
// The acceptor and the ambassador live in the transport libraries, which
// build on this one; they register how they are made with
// setAcceptorFactory() and setAmbassadorFactory(). The facade keeps the
// objects it handed out but never deletes them: the acceptor belongs to the
// client service, an ambassador to whoever asked for it (it calls
// releaseAmbassador() when it goes), and a removed acceptor to whoever
// called removeAcceptor().

#include <QList>

namespace qorv {
namespace qRti {

namespace srvr {
class ClientAcceptor;
}
namespace amb {
class Ambassador;
}

class TessarApi {
public:
    static const int SERVER_ID = 0;
    static const int RECEIVER_ID_FOR_SUBSCRIBERS = -1;
    static const int RECEIVER_ID_FOR_ALL_FEDERATES = -2;
    static const int UNKNOWN_VALUE = -1;
    static const int UNKNOWN_SENDER_ID = -1;
    static const int UNKNOWN_RECEIVER_ID = -3;

    using AcceptorFactory = srvr::ClientAcceptor *(*)();
    using AmbassadorFactory = amb::Ambassador *(*)();

    // True when it initialised, false when it already was.
    static bool initialize();
    static bool isInitialized();
    static void finalize();

    // Null before initialize() or without a registered factory; otherwise
    // the one acceptor, made on the first call.
    static srvr::ClientAcceptor *newClientAcceptor();
    // Null before initialize() or without a registered factory; otherwise a
    // new connection object on every call, remembered in ambassadors().
    static amb::Ambassador *newAmbassador();
    // Moves the acceptor to the removed slot; the next newClientAcceptor()
    // makes a fresh one.
    static void removeAcceptor();
    static srvr::ClientAcceptor *removedAcceptor();

    static QList<amb::Ambassador *> ambassadors();
    // Forgets an ambassador that is going away (does not delete it).
    static void releaseAmbassador(amb::Ambassador *ambassador);

    static void setAcceptorFactory(AcceptorFactory factory);
    static void setAmbassadorFactory(AmbassadorFactory factory);

private:
    TessarApi() = delete;
};

} // namespace qRti
} // namespace qorv
