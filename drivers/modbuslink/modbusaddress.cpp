/*
 * Converts between Modbus register addresses written as an area digit followed by a 1-based number
 * (such as 40001) and an area plus 0-based offset, and between tag values and their register
 * images. Multi-register values are big-endian: the ValueCodec byte image is split into 16-bit
 * words, first byte high. Bool takes one register, or one bit for coils and discrete inputs.
 */
#include "drivers/modbuslink/modbusaddress.h"

#include "core/records/records.h"
#include "live/shm/valuecodec.h"

QString ModbusAddress::text() const
{
    int prefix = 4;
    switch (area) {
    case ModbusArea::Coil:
        prefix = 0;
        break;
    case ModbusArea::DiscreteInput:
        prefix = 1;
        break;
    case ModbusArea::InputRegister:
        prefix = 3;
        break;
    case ModbusArea::HoldingRegister:
        break;
    }
    // Offset 0 gives "40001"; offset 9999 gives number 10000, which needs five digits, so
    // "410000".
    const int width = offset + 1 > 9999 ? 5 : 4;
    return QString::number(prefix)
        + QStringLiteral("%1").arg(offset + 1, width, 10, QLatin1Char('0'));
}

bool ModbusAddress::parse(const QString &input, ModbusAddress *address, QString *error)
{
    QString digits = input.trimmed();
    // At most six characters, digits only.
    bool ok = !digits.isEmpty() && digits.size() <= 6;
    for (const QChar c : qAsConst(digits))
        ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (!ok) {
        *error = QStringLiteral("\"%1\" is not a register address such as 40001").arg(input);
        return false;
    }
    // Short input is padded to five digits, so "1" becomes "00001", a coil with number 1.
    if (digits.size() < 5)
        digits = digits.rightJustified(5, QLatin1Char('0'));
    // Everything after the area digit is the number: "465536" gives 65536 and offset 65535;
    // "40000" gives 0 and is rejected below.
    const int number = digits.midRef(1).toInt();
    switch (digits.at(0).toLatin1()) {
    case '0':
        address->area = ModbusArea::Coil;
        break;
    case '1':
        address->area = ModbusArea::DiscreteInput;
        break;
    case '3':
        address->area = ModbusArea::InputRegister;
        break;
    case '4':
        address->area = ModbusArea::HoldingRegister;
        break;
    default:
        *error = QStringLiteral("\"%1\": the first digit must be 0, 1, 3 or 4").arg(input);
        return false;
    }
    if (number < 1 || number > 65536) {
        *error = QStringLiteral("\"%1\": register number out of range").arg(input);
        return false;
    }
    address->offset = number - 1;
    return true;
}

namespace ModbusImage {

int registerCount(int type)
{
    if (type == Bool)
        return 1;
    // Integer division: a one-byte type and a type without a byte count both give 0, which
    // fromRegisters and toRegisters treat as unsupported.
    return ValueCodec::byteCount(type) / 2;
}

QVariant fromRegisters(const uint16_t *registers, int type)
{
    const int count = registerCount(type);
    if (count == 0)
        return QVariant();
    if (type == Bool)
        return QVariant(registers[0] != 0);
    // Eight bytes hold up to four registers; unused bytes stay zero.
    unsigned char bytes[8] = {};
    for (int i = 0; i < count; ++i) {
        // Registers {0x1234, 0x5678} become bytes 12 34 56 78.
        bytes[2 * i] = uchar(registers[i] >> 8);
        bytes[2 * i + 1] = uchar(registers[i]);
    }
    return ValueCodec::decode(bytes, type);
}

bool toRegisters(const QVariant &value, int type, uint16_t *registers)
{
    const int count = registerCount(type);
    if (count == 0)
        return false;
    if (type == Bool) {
        unsigned char b[8] = {};
        if (!ValueCodec::encode(value, Bool, b))
            return false;
        // Any nonzero first encoded byte writes 1.
        registers[0] = b[0] ? 1 : 0;
        return true;
    }
    unsigned char bytes[8] = {};
    if (!ValueCodec::encode(value, type, bytes))
        return false;
    for (int i = 0; i < count; ++i)
        registers[i] = uint16_t((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    return true;
}

QVariant fromBit(bool bit, int type)
{
    if (type == Bool)
        return QVariant(bit);
    if (ValueCodec::byteCount(type) == 0)
        return QVariant();
    // A bit read into a numeric type becomes the integer 0 or 1.
    return QVariant(bit ? 1 : 0);
}

} // namespace ModbusImage
