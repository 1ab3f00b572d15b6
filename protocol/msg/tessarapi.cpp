/*
 * Holds the process-wide state of the static TessarApi facade behind one mutex: the current
 * acceptor, a removed acceptor, the ambassadors handed out, and the two registered factory
 * pointers. The factories live outside apiState, so they can be registered before or after
 * initialize(). newClientAcceptor() and newAmbassador() return null until initialize() has run.
 * The facade only records pointers; creation goes through the factories.
 */
#include "protocol/msg/tessarapi.h"

#include <QMutex>
#include <QMutexLocker>

#include <memory>

namespace qorv {
namespace qRti {

namespace {

struct TessarApiPrivate {
    // Made once and returned on every later call until removeAcceptor() moves it to
    // removedAcceptor.
    srvr::ClientAcceptor *acceptor = nullptr;
    srvr::ClientAcceptor *removedAcceptor = nullptr;
    QList<amb::Ambassador *> ambassadors;
};

// Guards everything below; the facade is static and may be reached from the
// thread of any client object.
QBasicMutex apiMutex;
// Null until initialize(); nothing here resets it, so a second initialize() returns false.
std::unique_ptr<TessarApiPrivate> apiState;
TessarApi::AcceptorFactory acceptorFactory = nullptr;
TessarApi::AmbassadorFactory ambassadorFactory = nullptr;

} // namespace

bool TessarApi::initialize()
{
    QMutexLocker lock(&apiMutex);
    if (apiState)
        return false;
    apiState = std::make_unique<TessarApiPrivate>();
    return true;
}

bool TessarApi::isInitialized()
{
    QMutexLocker lock(&apiMutex);
    return apiState != nullptr;
}

void TessarApi::finalize() { }

srvr::ClientAcceptor *TessarApi::newClientAcceptor()
{
    QMutexLocker lock(&apiMutex);
    if (!apiState || !acceptorFactory)
        return nullptr;
    // The factory runs under the lock, which is not recursive, so the acceptor's construction must
    // not call back into the facade.
    if (!apiState->acceptor)
        apiState->acceptor = acceptorFactory();
    return apiState->acceptor;
}

amb::Ambassador *TessarApi::newAmbassador()
{
    AmbassadorFactory factory;
    {
        QMutexLocker lock(&apiMutex);
        if (!apiState || !ambassadorFactory)
            return nullptr;
        // Copies the pointer, so a concurrent setAmbassadorFactory() cannot change which factory
        // this call uses.
        factory = ambassadorFactory;
    }
    // Made outside the lock: a new connection object may well ask the facade
    // for something itself.
    amb::Ambassador *ambassador = factory();
    // apiState is used without a null check here because once set it is never reset.
    QMutexLocker lock(&apiMutex);
    if (ambassador)
        apiState->ambassadors.append(ambassador);
    return ambassador;
}

void TessarApi::removeAcceptor()
{
    QMutexLocker lock(&apiMutex);
    if (!apiState || !apiState->acceptor)
        return;
    // Calling this twice without a newClientAcceptor() in between returns early the second time,
    // so the removed slot keeps the first acceptor.
    apiState->removedAcceptor = apiState->acceptor;
    apiState->acceptor = nullptr;
}

srvr::ClientAcceptor *TessarApi::removedAcceptor()
{
    QMutexLocker lock(&apiMutex);
    return apiState ? apiState->removedAcceptor : nullptr;
}

QList<amb::Ambassador *> TessarApi::ambassadors()
{
    QMutexLocker lock(&apiMutex);
    return apiState ? apiState->ambassadors : QList<amb::Ambassador *>();
}

void TessarApi::releaseAmbassador(amb::Ambassador *ambassador)
{
    QMutexLocker lock(&apiMutex);
    // Removes every copy of the pointer; a pointer that is not in the list changes nothing.
    if (apiState)
        apiState->ambassadors.removeAll(ambassador);
}

void TessarApi::setAcceptorFactory(AcceptorFactory factory)
{
    QMutexLocker lock(&apiMutex);
    acceptorFactory = factory;
}

void TessarApi::setAmbassadorFactory(AmbassadorFactory factory)
{
    QMutexLocker lock(&apiMutex);
    ambassadorFactory = factory;
}

} // namespace qRti
} // namespace qorv
