/*
 * Finds and reads the hand-written broker file of an MQTT channel. pathFor() turns the channel ini
 * path into the file's path; apply() reads its [Broker] group with QSettings into a copy of the
 * given config and writes the copy back only when every check passes.
 */
#include "drivers/mqttlink/brokerfile.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace MqttBrokerFile {

QString pathFor(const QString &channelIniPath)
{
    const QFileInfo ini(channelIniPath);
    QDir project = ini.absoluteDir();
    // The ini lies in the project's tmp folder, so its parent is the project: /p/tmp/Plant.ini
    // gives /p/mqtt/Plant.ini.
    project.cdUp();
    return project.filePath(QStringLiteral("mqtt/") + ini.fileName());
}

bool apply(const QString &path, MqttBrokerConfig *config, QString *error, QString *warning)
{
    const QFileInfo info(path);
    if (!info.exists())
        return true;
    // Opening once tells a folder or an unreadable file apart before QSettings parses it.
    QFile probe(path);
    if (!info.isFile() || !probe.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the broker file %1").arg(path);
        return false;
    }
    probe.close();
    QSettings s(path, QSettings::IniFormat);
    if (s.status() != QSettings::NoError) {
        *error = QStringLiteral("the broker file %1 is not valid").arg(path);
        return false;
    }
    s.beginGroup(QStringLiteral("Broker"));
    const auto text = [&s](const char *key) { return s.value(QLatin1String(key)).toString(); };
    const QDir folder = info.absoluteDir();
    const auto file = [&](const char *key, QString *out) {
        const QString name = text(key).trimmed();
        // An empty key leaves the path from *config as it is.
        if (name.isEmpty())
            return true;
        *out = folder.absoluteFilePath(name);
        if (QFileInfo(*out).isReadable())
            return true;
        *error = QStringLiteral("%1 %2 of the broker file %3 cannot be read")
                     .arg(QLatin1String(key), *out, path);
        return false;
    };
    // Works on a copy, so a failed check leaves *config unchanged.
    MqttBrokerConfig c = *config;
    c.user = text("User");
    c.password = text("Password");
    if (!file("CaFile", &c.caFile) || !file("CertFile", &c.certFile)
        || !file("KeyFile", &c.keyFile))
        return false;
    if (c.caFile.isEmpty() && !(c.certFile.isEmpty() && c.keyFile.isEmpty())) {
        *error
            = QStringLiteral("CertFile and KeyFile of the broker file %1 need a CaFile").arg(path);
        return false;
    }
    if (!text("ClientId").trimmed().isEmpty())
        c.clientId = text("ClientId").trimmed();
    // Group or other read permission on a file holding a password gives a warning only; the file
    // is still applied.
    if (!c.password.isEmpty()
        && (info.permissions() & (QFile::ReadGroup | QFile::ReadOther)) != 0) {
        *warning = QStringLiteral("the broker file %1 holds a password and others may read it "
                                  "(chmod 600)")
                       .arg(path);
    }
    *config = c;
    return true;
}

} // namespace MqttBrokerFile
