/*
 * Maps protocol numbers to driver executable names and builds each driver's program path and
 * command line. executableName is the one table; allExecutableNames walks protocols 0 through
 * ApiWriterProtocol, keeps each distinct name once, then appends the group program, which no
 * protocol number maps to. driverArguments always starts with the ini path and channel id and
 * appends database arguments only for the protocols takesDatabaseArguments accepts.
 */
#include "drivers/manager/driverprograms.h"

#include <QDir>

namespace DriverPrograms {

QString executableName(int protocol)
{
    switch (protocol) {
    case 0:
        return QStringLiteral("ModbusLink");
    case 2:
        return QStringLiteral("ModbusRotLink");
    case 4:
    // Protocols 4 and 5 share one program, so allExecutableNames lists it only once.
    case 5:
        return QStringLiteral("Iec104Link");
    case GroupProtocol:
        return QStringLiteral("GroupLink");
    case 12:
        return QStringLiteral("MacroLink");
    case 13:
        return QStringLiteral("DbLink");
    case 14:
        return QStringLiteral("SnmpLink");
    case 15:
        return QStringLiteral("GlobalDbLink");
    case 16:
        return QStringLiteral("Dnp3Link");
    case 17:
        return QStringLiteral("ScriptLink");
    case 18:
        return QStringLiteral("SoapLink");
    case 19:
        return QStringLiteral("MqttLink");
    case 21:
        return QStringLiteral("IccpLink");
    case ApiWriterProtocol:
        return QStringLiteral("ApiWriterLink");
    default:
        return QString();
    }
}

QString groupExecutableName()
{
    return QStringLiteral("GroupModbusLink");
}

QStringList allExecutableNames()
{
    QStringList names;
    for (int protocol = 0; protocol <= ApiWriterProtocol; ++protocol) {
        const QString name = executableName(protocol);
        // Skips empty names (unserved protocol numbers) and repeats such as Iec104Link for 4 and
        // 5.
        if (!name.isEmpty() && !names.contains(name))
            names.append(name);
    }
    names.append(groupExecutableName());
    return names;
}

bool takesDatabaseArguments(int protocol)
{
    return protocol == 13 || protocol == ApiWriterProtocol;
}

QStringList databaseArguments(const LoginData &login, int clientPort)
{
    // SQLite gets only the database name: no user, host, port or -appport.
    if (login.dbType == DB_SQLITE)
        return {QStringLiteral("-databaselite"), login.dbName};
    QStringList args {QStringLiteral("-user"), login.userName, QStringLiteral("-password"),
        login.password, QStringLiteral("-server"), login.host, QStringLiteral("-database"),
        login.dbName, QStringLiteral("-port"), QString::number(login.port)};
    if (login.dbType == DB_ORACLE)
        args << QStringLiteral("-tnsname") << login.tnsName;
    // Every non-SQLite type ends with -appport, after the Oracle-only -tnsname pair.
    args << QStringLiteral("-appport") << QString::number(clientPort);
    return args;
}

QStringList driverArguments(
    const QString &iniPath, int channelId, int protocol, const LoginData &login, int clientPort)
{
    // For channel 7 this starts as [native ini path, "7"]; the id is positional, so the order
    // matters to the driver programs.
    QStringList args {QDir::toNativeSeparators(iniPath), QString::number(channelId)};
    if (takesDatabaseArguments(protocol))
        args += databaseArguments(login, clientPort);
    return args;
}

QString programPath(const QString &applicationDir, const QString &executable)
{
    // Only the directory is converted to native separators; the executable is appended as given.
    return QDir::toNativeSeparators(applicationDir) + QDir::separator() + executable;
}

} // namespace DriverPrograms
