#!/usr/bin/python3
"""A real SMTP server for the mail tests: aiosmtpd with AUTH LOGIN over TLS.

  smtps_server.py --host 127.0.0.1 --port 0 --cert C --key K --mode implicit|starttls
                  --user U --password P [--refuse-data]

Prints "READY <port>" once it accepts connections, then one line per
message it took: "MESSAGE <mail from> <rcpt to> <base64 of the content>".
Runs until standard input closes or it is killed.
"""

import argparse
import base64
import socket
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def free_port(host):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class Handler:
    def __init__(self, refuse):
        self.refuse = refuse

    async def handle_DATA(self, server, session, envelope):
        if self.refuse:
            return "554 Transaction failed: refused by the test"
        content = envelope.original_content or envelope.content
        if isinstance(content, str):
            content = content.encode("utf-8")
        line = "MESSAGE %s %s %s\n" % (
            envelope.mail_from,
            ",".join(envelope.rcpt_tos),
            base64.b64encode(content).decode("ascii"),
        )
        sys.stdout.write(line)
        sys.stdout.flush()
        return "250 Message accepted for delivery"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--mode", choices=["implicit", "starttls"], default="implicit")
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--refuse-data", action="store_true")
    a = p.parse_args()

    def authenticator(server, session, envelope, mechanism, auth_data):
        if (
            isinstance(auth_data, LoginPassword)
            and auth_data.login.decode("utf-8") == a.user
            and auth_data.password.decode("utf-8") == a.password
        ):
            return AuthResult(success=True)
        return AuthResult(success=False, handled=False)

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(a.cert, a.key)
    port = a.port or free_port(a.host)
    kwargs = dict(authenticator=authenticator, auth_required=True)
    if a.mode == "implicit":
        # The server cannot tell that the socket is TLS already: AUTH must
        # not wait for STARTTLS.
        kwargs.update(ssl_context=context, auth_require_tls=False)
    else:
        kwargs.update(tls_context=context, require_starttls=True)
    controller = Controller(Handler(a.refuse_data), hostname=a.host, port=port, **kwargs)
    controller.start()
    sys.stdout.write("READY %d\n" % port)
    sys.stdout.flush()
    done = threading.Event()

    def watch_stdin():
        sys.stdin.read()
        done.set()

    threading.Thread(target=watch_stdin, daemon=True).start()
    try:
        done.wait()
    except KeyboardInterrupt:
        pass
    controller.stop()


if __name__ == "__main__":
    main()
