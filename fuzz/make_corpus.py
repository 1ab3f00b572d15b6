#!/usr/bin/python3
"""Writes the seed corpus of fuzz_frames: one valid frame of every message
type id, with parameters laid out as that type encodes them, and a few
mixed streams. Each input starts with the fuzzer's control byte and its
type byte (0x80: every frame as its own type; below: the first frames as
the n-th type of the catalogue).
Run from anywhere: fuzz/make_corpus.py"""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "protocol"))
from frame_encoder import frame, string  # noqa: E402


def p(fmt, *values):
    return struct.pack("<" + fmt, *values)


def block(data):
    return p("h", len(data)) + data


def raw32(data):
    return p("i", len(data)) + data


def array(fmt, values):
    return p("h", len(values)) + b"".join(p(fmt, v) for v in values)


def strings(values):
    return p("h", len(values)) + b"".join(string(v) for v in values)


QUERY = '{\n    "contentType": 2,\n    "tagIds": [1, 2],\n    "startTime": 0\n}\n'

PARAMS = {
    1: string("10.0.0.7"),
    2: p("Q", 9),
    3: p("bh", 1, 2),
    4: p("hhh", 5, 1, 150) + string("demo"),
    5: p("i", 107) + string("{}"),
    6: p("bb", 1, 2),
    7: p("ibhh", 1, 2, 3, 4) + string("10.0.0.8"),
    8: p("ihbh", 1, 2, 3, 4),
    9: b"",
    10: array("i", [1, 2]) + block(b"\x01\x02") + array("h", [3, 4]) + array("h", [5, 6])
    + strings(["a", "b"]),
    11: p("bhiqfd?", 1, 2, 3, 4, 1.5, 2.5, True) + string("s") + block(b"xy")
    + array("h", [1]) + array("i", [2]) + array("q", [3]) + array("f", [0.5])
    + array("d", [0.25]) + array("?", [True, False]) + strings(["u", "v"]),
    12: b"",
    13: p("bbbbbbbbbhb", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11),
    14: p("hi", 3, 750),
    15: p("i", 2) + p("iiii", 11, 2, 3, 1700000000) + block(p("d", 21.5))
    + p("iiii", 12, 0, 4, 1700000001) + block(p("q", -7)),
    16: p("iii", 2, 5, 7),
    17: string("943") + string("op") + string(""),
    18: p("?", True) + string("session") + p("Qqqii", 3, -1, 7, 1, 30)
    + b"".join(string(s) for s in ["#f00", "#fff", "#00f", "#000", "a.png", "r.png", "w.png",
                                   "Alarms", "{}", "Web"])
    + p("?", False) + p("?????", *[True] * 5) + p("iiiii", *[1] * 5)
    + b"".join(string("Web") for _ in range(5)),
    19: b"",
    20: p("i", 1) + p("iidhqqq", 1, 2, 3.5, 1, 1000, -1, -1) + string("op") + string("seen")
    + p("H", 0),
    21: p("i", 11) + block(p("d", 1.0)),
    22: b"",
    23: string(QUERY),
    24: p("i", 2) + p("iqd", 1, 1000, 1.5) + p("iqd", 1, 2000, 2.5),
    25: b"",
    26: p("i", 1) + p("i", 4) + string("High") + string("Level high") + string("Process")
    + p("hhhibbbddd", 1, 1, 0, 11, 1, 2, 0, 90.0, 0.0, 0.0) + p("H", 0),
    27: p("i", 4) + string("checked"),
    28: string("943"),
    29: p("?", True) + string("s"),
    30: string(QUERY),
    31: raw32(b"<report/>"),
    32: b"",
    33: raw32(b"PK\x03\x04"),
    34: p("iHii", 1, 0x906E, 1, 0) + raw32(b"123456789") + string("project.zip"),
    35: p("bbii", 1, 2, 11, 60),
    36: p("d", 42.0),
    37: b"",
    38: raw32(b"page"),
    39: p("i", 3) + string("a.txt"),
    100: p("i", 943) + string('{\n    "message": "Ölçü"\n}\n'),
}


def main():
    out = os.path.join(HERE, "corpus", "fuzz_frames")
    os.makedirs(out, exist_ok=True)
    frames = []
    for n, (msg_id, params) in enumerate(sorted(PARAMS.items())):
        f = frame(msg_id, 3, 0, 1, 1700000000000 + n, n, params)
        frames.append(f)
        with open(os.path.join(out, "id-%03d" % msg_id), "wb") as fh:
            fh.write(b"\x05\x80" + f)
    mixed = b"".join(frames)
    with open(os.path.join(out, "mixed-whole"), "wb") as fh:
        fh.write(b"\x3f\x80" + mixed)
    with open(os.path.join(out, "mixed-small-limit"), "wb") as fh:
        fh.write(b"\x41\x80" + mixed)
    with open(os.path.join(out, "mixed-garbage"), "wb") as fh:
        fh.write(b"\x00\x80" + b"\x13\xff\xff\xff\xff" + frames[1] + b"junk" + frames[14]
                 + b"\x13\x10\x00\x00\x00" + frames[-1][:-1] + frames[2])


    # A tag request and a login decoded as other types.
    for n, (index, as_type) in enumerate([(8, 3), (9, 20), (14, 40)]):
        with open(os.path.join(out, "as-type-%d" % n), "wb") as fh:
            fh.write(b"\x05" + bytes([as_type]) + frames[index])


if __name__ == "__main__":
    main()
