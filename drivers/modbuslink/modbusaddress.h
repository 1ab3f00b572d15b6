#pragma once

// Modicon register addresses as integrators write them, and the register
// image of a tag value.

#include <QString>
#include <QVariant>

#include <cstdint>

enum class ModbusArea {
    Coil, // 0xxxx, read 1, write 5
    DiscreteInput, // 1xxxx, read 2
    InputRegister, // 3xxxx, read 4
    HoldingRegister, // 4xxxx, read 3, write 6/16
};

struct ModbusAddress {
    ModbusArea area = ModbusArea::HoldingRegister;
    int offset = 0; // 0-based protocol address

    bool isBit() const { return area == ModbusArea::Coil || area == ModbusArea::DiscreteInput; }
    bool isWritable() const
    {
        return area == ModbusArea::Coil || area == ModbusArea::HoldingRegister;
    }
    // "40001" for holding register 0; six digits beyond 9999.
    QString text() const;

    // Five digits "40001" (offsets 0-9998), six digits "400001" (0-65535).
    // Shorter numbers are taken with leading zeros, so "1" is coil 0.
    static bool parse(const QString &text, ModbusAddress *address, QString *error);
};

namespace ModbusImage {

// 16-bit registers a VariableType occupies (Bool: one); 0 for an unknown type.
int registerCount(int type);

// Registers in address order, each as two big-endian bytes of the value.
// A Bool is true when its register is not zero.
QVariant fromRegisters(const uint16_t *registers, int type);
// False when the value does not fit the type.
bool toRegisters(const QVariant &value, int type, uint16_t *registers);

// A coil or input bit as a value of the tag's type.
QVariant fromBit(bool bit, int type);

} // namespace ModbusImage
