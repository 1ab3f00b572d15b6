#include "protocol/server/testtls.h"

#include "protocol/server/servertls.h"

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void initCertificateResource()
{
    Q_INIT_RESOURCE(zd_certs);
}

namespace qorv {
namespace qRti {
namespace srvr {

QSslConfiguration testServerTlsConfiguration()
{
    initCertificateResource();
    QString error;
    QSslConfiguration tls = serverTlsConfiguration(
        QStringLiteral(":/certs/localhost.cert"), QStringLiteral(":/certs/localhost.key"), &error);
    Q_ASSERT_X(!tls.isNull(), "testServerTlsConfiguration", qPrintable(error));
    return tls;
}

} // namespace srvr
} // namespace qRti
} // namespace qorv
