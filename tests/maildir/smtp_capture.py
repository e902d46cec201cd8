# An SMTP handler for the provider's tests: keeps every message exactly as received, with its
# envelope, in a folder; refuses recipients at refused.example. Used two ways:
#   /usr/bin/python3 -m aiosmtpd -n -l 127.0.0.1:PORT -c smtp_capture.Capture DIR
#   /usr/bin/python3 smtp_capture.py PORT DIR USER PASSWORD   (a server that asks for AUTH)
import asyncio
import os
import sys


class Capture:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    @classmethod
    def from_cli(cls, parser, *args):
        return cls(args[0])

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.endswith("@refused.example"):
            return "550 5.1.1 no such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, "%04d" % self.count)
        with open(base + ".tmp", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".env", "w") as f:
            f.write(envelope.mail_from + "\n" + "\n".join(envelope.rcpt_tos) + "\n")
        os.rename(base + ".tmp", base + ".eml")
        return "250 OK"


def main():
    import logging
    import warnings

    from aiosmtpd.smtp import SMTP, AuthResult

    warnings.simplefilter("ignore")  # AUTH without TLS is what the test wants, on 127.0.0.1 only
    logging.disable(logging.CRITICAL)

    port, folder, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = auth_data.login == user.encode() and auth_data.password == password.encode()
        return AuthResult(success=ok, handled=False)

    handler = Capture(folder)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    factory = lambda: SMTP(handler, authenticator=authenticator, auth_required=True, auth_require_tls=False)
    server = loop.run_until_complete(loop.create_server(factory, host="127.0.0.1", port=port))
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    main()
