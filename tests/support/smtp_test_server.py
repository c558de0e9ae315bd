#!/usr/bin/python3
"""SMTP server for the Postwick tests: aiosmtpd on 127.0.0.1, a free port, one JSON file per mail.

Prints "PORT <n>" once it listens and runs until its standard input closes. The recipient's local
part chooses a fault: "refuse" is refused at RCPT, "reject" at the end of DATA, "stall" never gets
a reply to DATA, and "drop" has the connection closed after the data arrived.
"""
import argparse
import asyncio
import email
import email.policy
import json
import os
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult


class FreePortController(Controller):
    """A controller listening on port 0; the port the system chose is read back before use."""

    def _trigger_server(self):
        self.port = self.server.sockets[0].getsockname()[1]
        super()._trigger_server()


class Handler:
    def __init__(self, out_dir):
        self.out_dir = out_dir
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.split("@")[0] == "refuse":
            return "550 5.1.1 Mailbox refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        kinds = {address.split("@")[0] for address in envelope.rcpt_tos}
        if "stall" in kinds:
            await asyncio.sleep(3600)
        if "drop" in kinds:
            server.transport.abort()
            return "421 Dropped"
        if "reject" in kinds:
            return "554 5.6.0 Message rejected"
        raw = envelope.original_content or envelope.content
        parsed = email.message_from_bytes(raw, policy=email.policy.default)
        plain = email.message_from_bytes(raw, policy=email.policy.compat32)
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "auth": list(session.auth_data) if session.authenticated else None,
            "tls": server.transport.get_extra_info("ssl_object") is not None,
            "raw": raw.decode("latin-1"),
            "headers": [[name, str(value)] for name, value in parsed.items()],
            "raw_headers": [[name, value] for name, value in plain.items()],
            "content_type": parsed.get_content_type(),
            "charset": parsed.get_content_charset(),
            "body": parsed.get_payload(decode=True).decode("utf-8"),
        }
        self.count += 1
        path = os.path.join(self.out_dir, "%04d.json" % self.count)
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            json.dump(record, f)
        os.replace(path + ".tmp", path)
        return "250 Message accepted"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--security", choices=["none", "starttls", "tls"], default="none")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--exclude-auth", action="append", default=[])
    args = parser.parse_args()

    context = None
    if args.security != "none":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = auth_data.login.decode() == args.user and auth_data.password.decode() == args.password
        if not ok:
            return AuthResult(success=False, handled=False)
        return AuthResult(success=True, auth_data=(mechanism, auth_data.login.decode()))

    smtp_options = {}
    if args.security == "starttls":
        smtp_options.update(tls_context=context, require_starttls=True)
    if args.user:
        smtp_options.update(authenticator=authenticator, auth_require_tls=args.security == "starttls",
                            auth_exclude_mechanism=args.exclude_auth)
    controller = FreePortController(Handler(args.out), hostname="127.0.0.1", port=0,
                                    ssl_context=context if args.security == "tls" else None,
                                    server_hostname="127.0.0.1", **smtp_options)
    controller.start()
    print("PORT %d" % controller.port, flush=True)
    sys.stdin.read()
    controller.stop()


if __name__ == "__main__":
    main()
