#!/usr/bin/python3
"""Writes the seed corpus of fuzz_web: requests of the main routes, a login,
a chunked body, bad headers, and WebSocket upgrades followed by the
messages a browser sends. The first byte is the fuzzer's mode (bit 0:
frames after the session's upgrade; bit 1: a refused address); "@@" is the
token of a logged-in session.
Run from anywhere: fuzz/make_web_corpus.py"""

import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "fuzz_web")
MASK = b"\x37\xfa\x21\x3d"


def request(method, target, headers=(), body=b""):
    lines = ["%s %s HTTP/1.1" % (method, target), "Host: 127.0.0.1"]
    lines += list(headers)
    if body and not any(h.lower().startswith("transfer-encoding") for h in headers):
        lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


def frame(payload, opcode=1, fin=True):
    """A masked client frame."""
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([0x80 | n])
    else:
        head += bytes([0x80 | 126]) + n.to_bytes(2, "big")
    masked = bytes(b ^ MASK[i % 4] for i, b in enumerate(payload))
    return head + MASK + masked


BEARER = "Authorization: Bearer @@"
COOKIE = ["Cookie: zd_session=@@", "X-ZD-CSRF: @@", "Origin: https://127.0.0.1"]
UPGRADE = ["Connection: Upgrade", "Upgrade: websocket",
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version: 13"]

HTTP = {
    "login": request("POST", "/api/login", ["Content-Type: application/json"],
                     b'{"user":"admin","password":"pw"}'),
    "login-wrong-then-tags": request("POST", "/api/login", [], b'{"user":"op","password":"x"}')
    + request("GET", "/api/tags", [BEARER]),
    "get-routes": b"".join(request("GET", t, [BEARER]) for t in [
        "/api/tags", "/api/values?ids=1,2,40,63999,-5", "/api/alarms",
        "/api/trend?ids=1,2&from=0&to=1000&sampled=1",
        "/api/report?content=tags&ids=1,2&from=0&to=5&type=21&period=day&format=csv",
        "/api/pages", "/api/pages/main.zdp", "/api/components/pump/images/1",
        "/api/openapi.json"]),
    "post-write-cookie": request("POST", "/api/write", COOKIE, b'{"id":3,"value":1.5}')
    + request("POST", "/api/alarms/ack", COOKIE, b'{"id":7,"text":"seen"}'),
    "post-chunked": request("POST", "/api/write", [BEARER, "Transfer-Encoding: chunked"],
                            b'9\r\n{"id":1,"\r\nc\r\nvalue":true}\r\n0\r\n\r\n'),
    "head-options-static": request("HEAD", "/api/tags", [BEARER])
    + request("OPTIONS", "/api/write", ["Origin: https://hmi.example"])
    + request("GET", "/index.html", ['If-None-Match: "x"']) + request("GET", "/../etc/passwd"),
    "logout-close": request("POST", "/api/logout", COOKIE + ["Connection: close"])
    + request("GET", "/api/tags", [BEARER]),
    "bad-headers": b"GET /api/tags HTTP/1.1\r\nHost: a\r\nBad Header: x\r\n\r\n",
    "bad-length": b"POST /api/login HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\nabcde",
    "expect-continue": request("POST", "/api/login", ["Expect: 100-continue"], b'{"user":1}'),
    "upgrade-subscribe": request("GET", "/api/live", [BEARER] + UPGRADE)
    + frame(b'{"subscribe":[1,2,40]}') + frame(b'{"alarms":true}'),
    "upgrade-cookie-foreign": request("GET", "/api/live", COOKIE[:1] + ["Origin: https://evil.example"] + UPGRADE),
}

LIVE = {
    "live-messages": frame(b'{"subscribe":[1,3,63999,64000,-1]}')
    + frame(b'{"unsubscribe":[3],"alarms":false}') + frame(b'{"alarms":1}') + frame(b"[1]"),
    "live-fragments-ping": frame(b'{"subscr', fin=False) + frame(b'ibe":[1.5]}', opcode=0)
    + frame(b"hi", opcode=9) + frame(b"\x00\x01", opcode=2) + frame(b"\x03\xe8", opcode=8),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in HTTP.items():
        with open(os.path.join(OUT, name), "wb") as fh:
            fh.write(b"\x00" + data)
    with open(os.path.join(OUT, "refused-address"), "wb") as fh:
        fh.write(b"\x02" + HTTP["get-routes"][:200])
    for name, data in LIVE.items():
        with open(os.path.join(OUT, name), "wb") as fh:
            fh.write(b"\x01" + data)


if __name__ == "__main__":
    main()
