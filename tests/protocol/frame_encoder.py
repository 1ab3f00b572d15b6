#!/usr/bin/python3
"""Writes a client-protocol byte stream to standard output, encoded here
with struct alone, so that the C++ decoder is checked against an encoder it
shares no code with. Frame: 0x13, i32 length, i16 msgId, i16 senderId,
i16 receiverId, i32 nodeId, i64 time, i64 transactionId, parameters, 0xEC;
little-endian, length = bytes between the length field and the end cell."""

import struct
import sys


def frame(msg_id, sender, receiver, node, time, transaction, params=b""):
    header = struct.pack("<hhhiqq", msg_id, sender, receiver, node, time, transaction)
    body = header + params
    return b"\x13" + struct.pack("<i", len(body)) + body + b"\xec"


def string(text):
    data = text.encode("utf-8")
    return struct.pack("<h", len(data)) + data


def stream():
    out = b"garbage!"
    # ClockUpdateMessage, projectVersion 9
    out += frame(2, 0, 0, 7, 1000, 5, struct.pack("<Q", 9))
    # TagRequestMessage, ids 5 and 7
    out += frame(16, 3, 0, 1, 1700000000123, 6, struct.pack("<iii", 2, 5, 7))
    # UserAuthRequestMessage
    out += frame(17, -1, 0, 1, -1, 7, string("943") + string("op") + string(""))
    # A frame of an id without a class
    out += frame(500, 4, -2, 42, 0, -8, b"\x01\x02\x03")
    # TagStateMessage with one record
    record = struct.pack("<iiiih", 11, 2, 3, 1700000000, 8) + struct.pack("<d", 21.5)
    out += frame(15, 0, 3, 1, 1700000000999, 9, struct.pack("<i", 1) + record)
    # JsonDataMessage whose text spans lines and holds a tab
    out += frame(100, 3, 0, 1, 5, 10, struct.pack("<i", 107) + string('{\n\t"a": "Ölçü"\n}\n'))
    # TagRequestMessage announcing 3 ids but carrying one
    out += frame(16, 3, 0, 1, 0, 12, struct.pack("<ii", 3, 5))
    # A start cell announcing a negative length, then a message without parameters
    out += b"\x13\xff\xff\xff\xff"
    out += frame(25, 3, 0, 1, 0, 11)
    return out


if __name__ == "__main__":
    sys.stdout.buffer.write(stream())
