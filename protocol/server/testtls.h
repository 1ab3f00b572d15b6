#pragma once

// The key and certificate made at build time for tests and benchmarks
// (library zd_test_tls). A program that ships never links it: a server
// uses its settings' pair or the one it makes for itself.

#include <QSslConfiguration>

namespace qorv {
namespace qRti {
namespace srvr {

QSslConfiguration testServerTlsConfiguration();

} // namespace srvr
} // namespace qRti
} // namespace qorv
