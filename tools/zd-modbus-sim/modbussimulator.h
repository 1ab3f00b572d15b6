#pragma once

// A small Modbus TCP device for demonstrations and tests: four register
// areas, a few values that change every second, and writes accepted from any
// client. Serves every unit id from the same map.

#include "drivers/modbuslink/modbusaddress.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>

typedef struct _modbus modbus_t;
typedef struct _modbus_mapping_t modbus_mapping_t;

class ModbusSimulator {
public:
    ModbusSimulator();
    ~ModbusSimulator();
    ModbusSimulator(const ModbusSimulator &) = delete;
    ModbusSimulator &operator=(const ModbusSimulator &) = delete;

    // size: number of coils, inputs and registers of each area.
    bool setup(int size, QString *error);
    // Fills 100 of each area, from offset 100 on, with values from a
    // generator seeded with seed, so a demo shows varied data.
    void seed(quint32 seed);
    // "40001=Float32:12.5", "00001=Bool:1" (type names as VariableType).
    bool set(const QString &assignment, QString *error);
    void setAnimated(bool on) { m_animated = on; }

    // Port 0 picks a free port; port() tells which.
    bool listen(const QString &host, int port, QString *error);
    int port() const { return m_port; }
    // Serves until stop is set (checked at least every 100 ms).
    void run(const volatile int &stop);

    QStringList description() const;

private:
    void animate();
    void reportWrite(const uint8_t *query, int length);

    modbus_t *m_ctx = nullptr;
    modbus_mapping_t *m_map = nullptr;
    int m_size = 0;
    int m_server = -1;
    int m_port = 0;
    bool m_animated = true;
    quint32 m_ticks = 0;
    // Animated addresses given a value with set() keep that value.
    QSet<int> m_pinnedRegisters;
    bool m_pinnedInput = false;
    QStringList m_notes;
};
