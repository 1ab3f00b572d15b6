"""An independent Modbus TCP device for the driver tests (Debian's pymodbus 3.0).

usage: pymodbus_server.py PORT
Holding registers 0-9 and coils 0-1 start with fixed values; everything is
writable. Addresses are 0-based on the wire (zero_mode).
"""
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartTcpServer

port = int(sys.argv[1])
holding = [0] * 100
# 40001 Int16 -1234, 40002-40003 Float32 12.5, 40004-40005 Float32WordSwap -2.5
holding[0:5] = [0xFB2E, 0x4148, 0x0000, 0x0000, 0xC020]
coils = [0] * 100
coils[0] = 1
store = ModbusSlaveContext(
    di=ModbusSequentialDataBlock(0, [0] * 100),
    co=ModbusSequentialDataBlock(0, coils),
    hr=ModbusSequentialDataBlock(0, holding),
    ir=ModbusSequentialDataBlock(0, [7] * 100),
    zero_mode=True,
)
print("pymodbus server on 127.0.0.1 port %d" % port, flush=True)
StartTcpServer(context=ModbusServerContext(slaves=store, single=True),
               address=("127.0.0.1", port))
