#pragma once

// The broker file of an MQTT channel: user, password and TLS files that must
// not travel on a command line nor through the channel ini the server
// rewrites at every start. It lies in the project directory,
//     <project dir>/mqtt/<channel ini file name>   (e.g. mqtt/Plant.ini)
// and only people write it. Ini format, group [Broker]:
//     User, Password        broker login (no user: anonymous)
//     CaFile                TLS 1.2 or later, broker certificate checked against it
//     CertFile, KeyFile     optional client certificate and key (with CaFile)
//     ClientId              optional; default MqttLink-<host name>-<channel id>
// Relative file names are taken from the broker file's folder.

#include "mqtt/mqttclient.h"

#include <QString>

namespace MqttBrokerFile {

// The broker file of the channel whose ini the server wrote at
// "<project dir>/tmp/<name>.ini".
QString pathFor(const QString &channelIniPath);

// Applies the file to *config; a missing file leaves it as it is. False
// with the reason when the file exists but cannot be read, or names a TLS
// file that cannot be read: the connection must then not go ahead without
// them. *warning tells of a password that others may read.
bool apply(const QString &path, MqttBrokerConfig *config, QString *error, QString *warning);

} // namespace MqttBrokerFile
