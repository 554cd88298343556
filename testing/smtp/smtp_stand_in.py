#!/usr/bin/python3
"""SMTP server stand-in for tests: records the dialogue as JSON lines on
standard output and prints "READY <port>" once it listens.

Modes (comma-separated): plain (default), starttls (offer STARTTLS), tls
(implicit TLS from the first byte), auth (offer AUTH PLAIN LOGIN and accept
--user/--password), silent (accept connections, never greet), and the
stalls, where the stand-in stops answering at one point of the dialogue and
holds the connection: stall-ehlo (greets, then never answers EHLO or HELO),
stall-mail (answers EHLO, never MAIL FROM), stall-data (takes the whole
message after DATA, never answers its end) and stall-quit (never answers
QUIT, whatever came before); and slow-mail, which answers every MAIL FROM
after SLOW_SECONDS.
Records:
  {"ev": "line", "text": ..., "tls": bool}     every line the client sent
  {"ev": "ehlo", "name": ...}
  {"ev": "auth", "mechanism": ..., "user": ..., "ok": bool}
  {"ev": "mail", "from": ..., "rcpt": [...], "data": ..., "raw": ..., "tls": bool}
  {"ev": "stall", "at": "ehlo" | "mail" | "data" | "quit"}   when a stall begins
  {"ev": "slow", "at": "mail"}                  when a slow answer begins
where data is the message as received and raw the DATA lines as they
crossed the wire (dot-stuffing kept).
"""
import argparse
import asyncio
import json
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


STALL_SECONDS = 3600
SLOW_SECONDS = 2


async def stall(at):
    emit({"ev": "stall", "at": at})
    await asyncio.sleep(STALL_SECONDS)


def emit(record):
    sys.stdout.write(json.dumps(record) + "\n")
    sys.stdout.flush()


class Recorder(SMTP):
    AuthLoginUsernameChallenge = "Username:"
    AuthLoginPasswordChallenge = "Password:"
    stall_at = ""
    slow_mail = False

    async def smtp_EHLO(self, arg):
        if self.stall_at == "ehlo":
            await stall("ehlo")
        await super().smtp_EHLO(arg)

    async def smtp_HELO(self, arg):
        if self.stall_at == "ehlo":
            await stall("ehlo")
        await super().smtp_HELO(arg)

    async def smtp_MAIL(self, arg):
        if self.stall_at == "mail":
            await stall("mail")
        if self.slow_mail:
            emit({"ev": "slow", "at": "mail"})
            await asyncio.sleep(SLOW_SECONDS)
        await super().smtp_MAIL(arg)

    async def smtp_QUIT(self, arg):
        if self.stall_at == "quit":
            await stall("quit")
        await super().smtp_QUIT(arg)

    def connection_made(self, transport):
        super().connection_made(transport)
        self._raw = None
        reader = self._reader
        if getattr(reader, "_recording", False):
            return
        reader._recording = True
        orig_until, orig_line = reader.readuntil, reader.readline

        async def until(*a, **k):
            line = await orig_until(*a, **k)
            self._note(line)
            return line

        async def readline(*a, **k):
            line = await orig_line(*a, **k)
            self._note(line)
            return line

        reader.readuntil, reader.readline = until, readline

    def _note(self, line):
        text = line.decode("utf-8", "replace")
        if self._raw is not None:
            self._raw.append(text)
        else:
            emit({"ev": "line", "text": text.rstrip("\r\n"), "tls": self.encrypted()})

    def encrypted(self):
        return self.session.ssl is not None or self.transport.get_extra_info("sslcontext") is not None

    async def smtp_DATA(self, arg):
        self._raw = []
        try:
            await super().smtp_DATA(arg)
        finally:
            self._raw = None


class Handler:
    def __init__(self, opts):
        self.opts = opts

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        emit({"ev": "ehlo", "name": hostname})
        session.host_name = hostname
        if not self.opts.auth:
            responses = [r for r in responses if not r.startswith("250-AUTH")]
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.opts.refuse:
            return "550 5.1.1 recipient refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        raw = server._raw or []
        content = envelope.content
        if isinstance(content, bytes):
            content = content.decode("utf-8", "replace")
        emit({"ev": "mail", "from": envelope.mail_from, "rcpt": list(envelope.rcpt_tos), "data": content,
              "raw": "".join(raw), "tls": server.encrypted()})
        if server.stall_at == "data":
            await stall("data")
        return "250 OK"


def authenticator(opts):
    def check(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == opts.user
              and auth_data.password.decode() == opts.password)
        user = auth_data.login.decode() if isinstance(auth_data, LoginPassword) else ""
        emit({"ev": "auth", "mechanism": mechanism, "user": user, "ok": ok})
        return AuthResult(success=ok)
    return check


def context(opts):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(opts.cert, opts.key)
    return ctx


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", default="plain")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user", default="")
    p.add_argument("--password", default="")
    p.add_argument("--refuse", action="append", default=[])
    opts = p.parse_args()
    modes = set(opts.mode.split(","))
    opts.auth = "auth" in modes
    stalls = [m[len("stall-"):] for m in modes if m.startswith("stall-")]
    if len(stalls) > 1 or (stalls and stalls[0] not in ("ehlo", "mail", "data", "quit")):
        p.error("one stall of stall-ehlo, stall-mail, stall-data, stall-quit")
    Recorder.stall_at = stalls[0] if stalls else ""
    Recorder.slow_mail = "slow-mail" in modes
    loop = asyncio.get_running_loop()

    if "silent" in modes:
        async def hold(reader, writer):
            emit({"ev": "connect"})
            await asyncio.sleep(3600)
        server = await asyncio.start_server(hold, opts.host, 0)
    else:
        kwargs = {"hostname": "stand-in.test", "auth_require_tls": False, "decode_data": False}
        if "starttls" in modes:
            kwargs["tls_context"] = context(opts)
        if "auth" in modes:
            kwargs["authenticator"] = authenticator(opts)
        handler = Handler(opts)
        server = await loop.create_server(lambda: Recorder(handler, loop=loop, **kwargs), opts.host, 0,
                                          ssl=context(opts) if "tls" in modes else None)
    port = server.sockets[0].getsockname()[1]
    sys.stdout.write("READY %d\n" % port)
    sys.stdout.flush()
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
