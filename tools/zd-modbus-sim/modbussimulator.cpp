/*
 * Simulates a Modbus TCP device with libmodbus: one mapping holds equal-sized coil,
 * discrete-input, input-register and holding-register areas, and it answers every unit id. Calls
 * must come in order: setup allocates the mapping that seed and set write into, listen opens the
 * server socket, and run then serves clients until the stop flag is set. While serving, run ticks
 * animate about once a second to change the first input registers and the first discrete input,
 * except where set has pinned them. It also prints each write request to stdout. Notes from seed
 * and set collect in m_notes and are shown by description.
 */
#include "modbussimulator.h"

#include "core/records/records.h"

#include <QElapsedTimer>
#include <QHash>

#include <modbus.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <netinet/in.h>
#include <random>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QHash<QString, int> &typeNames()
{
    // Maps the type names accepted by set() to VariableType codes; names are case-sensitive.
    static const QHash<QString, int> names = {
        {QStringLiteral("Int16"), Int16},
        {QStringLiteral("UInt16"), UInt16},
        {QStringLiteral("Int32"), Int32},
        {QStringLiteral("UInt32"), UInt32},
        {QStringLiteral("Int64"), Int64},
        {QStringLiteral("UInt64"), UInt64},
        {QStringLiteral("Float32"), Float32},
        {QStringLiteral("Float64"), Float64},
        {QStringLiteral("Int16LE"), Int16LE},
        {QStringLiteral("UInt16LE"), UInt16LE},
        {QStringLiteral("Int32WordSwap"), Int32WordSwap},
        {QStringLiteral("UInt32WordSwap"), UInt32WordSwap},
        {QStringLiteral("Int64WordSwap"), Int64WordSwap},
        {QStringLiteral("UInt64WordSwap"), UInt64WordSwap},
        {QStringLiteral("Float32WordSwap"), Float32WordSwap},
        {QStringLiteral("Float64WordSwap"), Float64WordSwap},
        {QStringLiteral("Bool"), Bool},
    };
    return names;
}

} // namespace

ModbusSimulator::ModbusSimulator() = default;

ModbusSimulator::~ModbusSimulator()
{
    // Each resource is released only if it was created, so destroying an object on which setup or
    // listen failed is fine.
    if (m_server >= 0)
        ::close(m_server);
    if (m_ctx)
        modbus_free(m_ctx);
    if (m_map)
        modbus_mapping_free(m_map);
}

bool ModbusSimulator::setup(int size, QString *error)
{
    // The upper bound 65536 matches the 16-bit offsets of Modbus, which reach 0..65535.
    if (size < 1 || size > 65536) {
        *error = QStringLiteral("size %1 is not between 1 and 65536").arg(size);
        return false;
    }
    m_size = size;
    // All four areas get the same count, so one size bound check in set() covers every area.
    m_map = modbus_mapping_new(size, size, size, size);
    if (!m_map) {
        *error = QString::fromLocal8Bit(modbus_strerror(errno));
        return false;
    }
    return true;
}

void ModbusSimulator::seed(quint32 seed)
{
    std::mt19937 gen(seed);
    // Example: size 150 fills offsets 100..149 and the note says "100-149"; a size of 100 or less
    // fills nothing and adds no note.
    for (int i = 100; i < qMin(200, m_size); ++i) {
        // Four draws per offset in a fixed order, so the same seed always yields the same data.
        m_map->tab_registers[i] = uint16_t(gen());
        m_map->tab_input_registers[i] = uint16_t(gen());
        m_map->tab_bits[i] = gen() & 1;
        m_map->tab_input_bits[i] = gen() & 1;
    }
    if (m_size > 100)
        m_notes << QStringLiteral("seed %1: offsets 100-%2 of every area filled")
                       .arg(seed)
                       .arg(qMin(200, m_size) - 1);
}

bool ModbusSimulator::set(const QString &assignment, QString *error)
{
    const int eq = assignment.indexOf(QLatin1Char('='));
    // The colon is searched only after the '=', e.g. "40001=Float32:12.5" gives eq 5, colon 13,
    // type "Float32" and value "12.5".
    const int colon = assignment.indexOf(QLatin1Char(':'), eq + 1);
    if (eq < 0 || colon < 0) {
        *error = QStringLiteral("\"%1\" is not ADDRESS=TYPE:VALUE").arg(assignment);
        return false;
    }
    ModbusAddress address;
    if (!ModbusAddress::parse(assignment.left(eq), &address, error))
        return false;
    const QString typeName = assignment.mid(eq + 1, colon - eq - 1);
    const auto type = typeNames().constFind(typeName);
    if (type == typeNames().constEnd()) {
        *error = QStringLiteral("unknown type \"%1\"").arg(typeName);
        return false;
    }
    const QVariant value(assignment.mid(colon + 1));
    // Bit areas take one address whatever the type; register areas take as many registers as the
    // type needs, e.g. 2 for Float32.
    const int count = address.isBit() ? 1 : ModbusImage::registerCount(*type);
    // Example: with size 10000, a Float32 at offset 9999 needs 9999 + 2 > 10000 and is refused.
    if (address.offset + count > m_size) {
        *error = QStringLiteral("%1 is beyond the %2 served addresses")
                     .arg(address.text())
                     .arg(m_size);
        return false;
    }
    uint16_t registers[4] = {};
    // For coils and discrete inputs the value is always converted as Bool, whatever type name was
    // given.
    if (!ModbusImage::toRegisters(value, address.isBit() ? int(Bool) : *type, registers)) {
        *error = QStringLiteral("\"%1\" is not a %2").arg(value.toString(), typeName);
        return false;
    }
    switch (address.area) {
    case ModbusArea::Coil:
        m_map->tab_bits[address.offset] = registers[0] ? 1 : 0;
        break;
    case ModbusArea::DiscreteInput:
        m_map->tab_input_bits[address.offset] = registers[0] ? 1 : 0;
        // Only discrete input 0 toggles, so only a set() there stops the toggling.
        m_pinnedInput = m_pinnedInput || address.offset == 0;
        break;
    case ModbusArea::InputRegister:
        std::copy(registers, registers + count, m_map->tab_input_registers + address.offset);
        // Every register written is pinned, so animate leaves each animated register that overlaps
        // an assigned value alone; holding registers need no pinning because nothing animates
        // them.
        for (int i = 0; i < count; ++i)
            m_pinnedRegisters.insert(address.offset + i);
        break;
    case ModbusArea::HoldingRegister:
        std::copy(registers, registers + count, m_map->tab_registers + address.offset);
        break;
    }
    m_notes << QStringLiteral("%1 %2 = %3").arg(address.text(), typeName, value.toString());
    return true;
}

bool ModbusSimulator::listen(const QString &host, int port, QString *error)
{
    // Host and port go in as text, so a name or an IPv6 address can be given.
    m_ctx = modbus_new_tcp_pi(host.toUtf8().constData(), QByteArray::number(port).constData());
    if (!m_ctx) {
        *error = QString::fromLocal8Bit(modbus_strerror(errno));
        return false;
    }
    m_server = modbus_tcp_pi_listen(m_ctx, 16);
    if (m_server < 0) {
        *error = QStringLiteral("cannot listen on %1:%2: %3")
                     .arg(host)
                     .arg(port)
                     .arg(QString::fromLocal8Bit(modbus_strerror(errno)));
        return false;
    }
    sockaddr_storage addr = {};
    socklen_t len = sizeof addr;
    // getsockname reads back the port actually bound, which turns a requested 0 into the real
    // port; if it fails, port() stays 0.
    if (::getsockname(m_server, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        m_port
            = ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_port
                                               : reinterpret_cast<sockaddr_in *>(&addr)->sin_port);
    return true;
}

QStringList ModbusSimulator::description() const
{
    QStringList lines;
    lines << QStringLiteral("serving %1 coils, discrete inputs, input registers and holding "
                            "registers (00001, 10001, 30001, 40001 on), any unit id")
                 .arg(m_size);
    // The same condition as in animate, so the line appears only when the values really change.
    if (m_animated && m_size >= 4)
        lines << QStringLiteral("changing every second: 30001 UInt16 seconds counter, 30002 "
                                "Float32 sine of period 60 s, 30004 Int16 ramp -100..100, 10001 "
                                "toggling");
    lines << m_notes;
    return lines;
}

void ModbusSimulator::animate()
{
    // Ticks count even while animation is off or the map is too small.
    ++m_ticks;
    if (!m_animated || m_size < 4)
        return;
    uint16_t next[4];
    next[0] = uint16_t(m_ticks);
    // The sine has a period of 60 ticks and an amplitude of 100, and fills input registers 1 and 2
    // as a Float32.
    ModbusImage::toRegisters(100.0 * std::sin(2 * M_PI * m_ticks / 60.0), Float32, next + 1);
    // Example: tick 1 gives -99, tick 200 gives 100, and tick 201 wraps to -100.
    next[3] = uint16_t(int16_t(int(m_ticks % 201) - 100));
    for (int i = 0; i < 4; ++i) {
        if (!m_pinnedRegisters.contains(i))
            m_map->tab_input_registers[i] = next[i];
    }
    if (!m_pinnedInput)
        m_map->tab_input_bits[0] = m_ticks & 1;
}

void ModbusSimulator::reportWrite(const uint8_t *query, int length)
{
    // Needs the function code, the address and one more 16-bit word after the header, hence h + 5
    // bytes.
    const int h = modbus_get_header_length(m_ctx);
    if (length < h + 5)
        return;
    const int function = query[h];
    // The address is the 0-based protocol offset, not the 40001 style used for --set.
    const int address = (query[h + 1] << 8) | query[h + 2];
    const int word = (query[h + 3] << 8) | query[h + 4];
    QString line;
    switch (function) {
    // Functions 5 and 6 carry the single value in the second word; 15 and 16 carry the count
    // there.
    case 5:
        line = QStringLiteral("write coil %1 = %2").arg(address).arg(word ? 1 : 0);
        break;
    case 6:
        line = QStringLiteral("write holding register %1 = %2").arg(address).arg(word);
        break;
    case 15:
        line = QStringLiteral("write %1 coils from %2").arg(word).arg(address);
        break;
    case 16: {
        QStringList values;
        // Register values start after the byte count at h + 5; the loop also stops at the end of
        // the received query.
        for (int i = 0; i < word && h + 6 + 2 * i + 1 < length; ++i)
            values << QString::number((query[h + 6 + 2 * i] << 8) | query[h + 7 + 2 * i]);
        line = QStringLiteral("write holding registers from %1 = %2")
                   .arg(address)
                   .arg(values.join(QLatin1Char(' ')));
        break;
    }
    // Reads and any other function codes print nothing.
    default:
        return;
    }
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

void ModbusSimulator::run(const volatile int &stop)
{
    fd_set all;
    FD_ZERO(&all);
    FD_SET(m_server, &all);
    int maxFd = m_server;
    QElapsedTimer clock;
    clock.start();
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    while (!stop) {
        fd_set ready = all;
        // The 100 ms time-out bounds how long a stop request or a due tick can wait.
        timeval tv = {0, 100000};
        const int n = ::select(maxFd + 1, &ready, nullptr, nullptr, &tv);
        // restart sets the elapsed time back to zero, so each pass ticks at most once and time
        // beyond one second is not made up.
        while (clock.elapsed() >= 1000) {
            clock.restart();
            animate();
        }
        // With no ready descriptor the ready set is not scanned.
        if (n <= 0)
            continue; // time-out or EINTR from the stop signal
        for (int fd = 0; fd <= maxFd; ++fd) {
            if (!FD_ISSET(fd, &ready))
                continue;
            if (fd == m_server) {
                const int client = ::accept(m_server, nullptr, nullptr);
                // Descriptors at or above FD_SETSIZE cannot be put in an fd_set, so such clients
                // are closed at once.
                if (client >= 0 && client < FD_SETSIZE) {
                    FD_SET(client, &all);
                    maxFd = qMax(maxFd, client);
                } else if (client >= 0) {
                    ::close(client);
                }
                continue;
            }
            // One libmodbus context serves all clients by pointing it at the ready socket before
            // each receive.
            modbus_set_socket(m_ctx, fd);
            const int rc = modbus_receive(m_ctx, query);
            if (rc > 0) {
                // The write is logged before the reply is sent from the shared map.
                reportWrite(query, rc);
                modbus_reply(m_ctx, query, rc, m_map);
            } else if (rc == -1) {
                ::close(fd);
                FD_CLR(fd, &all);
            }
        }
    }
}
