#pragma once

// Reads a Modbus TCP device back on loopback with libmodbus, as the driver
// tests check what reached the device.

#include <QVector>

#include <modbus.h>

#include <cstdint>

namespace ModbusReadback {

// Holding registers from a zero-based address; empty when the read fails.
inline QVector<uint16_t> registers(int port, int address, int count)
{
    QVector<uint16_t> regs(count);
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
    if (!ctx || modbus_connect(ctx) != 0
        || modbus_read_registers(ctx, address, count, regs.data()) != count)
        regs.clear();
    if (ctx) {
        modbus_close(ctx);
        modbus_free(ctx);
    }
    return regs;
}

// A coil: 0 or 1, -1 when the read fails.
inline int coil(int port, int address)
{
    uint8_t bit = 0;
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", port);
    int result = -1;
    if (ctx && modbus_connect(ctx) == 0 && modbus_read_bits(ctx, address, 1, &bit) == 1)
        result = bit;
    if (ctx) {
        modbus_close(ctx);
        modbus_free(ctx);
    }
    return result;
}

} // namespace ModbusReadback
