"""FTP server for the tests: one user, one home, 127.0.0.1 on a port the OS picks.

Usage: ftpserver.py HOME USER PASSWORD JOURNAL
Prints "PORT <n>" once it listens. Every connection and every command line it receives
is appended to JOURNAL as raw bytes (the password shown as ******). It stops when its
standard input closes, so it never outlives the test that started it.

A second user, "reader", with the same password and home, may list and read but not write.

Two kinds of name make it misbehave, for the tests of the clients' time limits:
- a STOR to a name beginning with "never-confirm" receives the data and never answers the
  transfer's end (no 226); the control connection is closed after 60 s;
- a DELE of a name beginning with "slow-" is answered after 1.5 s.
"""
import os
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    home, user, password, journal_path = sys.argv[1:5]
    journal = open(journal_path, "ab", buffering=0)

    def record(text):
        journal.write(text.encode("utf8", "surrogateescape") + b"\n")

    class Handler(FTPHandler):
        # Names arrive as the client's bytes, whatever their encoding, and reach the disk unchanged.
        unicode_errors = "surrogateescape"
        auth_failed_timeout = 0

        def on_connect(self):
            record("CONNECT")

        stalled_store = False

        def pre_process_command(self, line, cmd, arg):
            record("PASS ******" if cmd == "PASS" else line)
            name = os.path.basename(arg or "")
            if cmd == "STOR" and name.startswith("never-confirm"):
                self.stalled_store = True
            if cmd == "DELE" and name.startswith("slow-"):
                time.sleep(1.5)
            return FTPHandler.pre_process_command(self, line, cmd, arg)

        def respond(self, resp, logfun=None):
            if self.stalled_store and resp.startswith("226"):
                self.ioloop.call_later(60, self.close)
                return
            if logfun is None:
                return FTPHandler.respond(self, resp)
            return FTPHandler.respond(self, resp, logfun)

    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, home, perm="elradfmwMT")
    authorizer.add_user("reader", password, home, perm="elr")
    Handler.authorizer = authorizer

    server = FTPServer(("127.0.0.1", 0), Handler)
    port = server.socket.getsockname()[1]

    def watch_parent():
        sys.stdin.buffer.read()
        os._exit(0)

    threading.Thread(target=watch_parent, daemon=True).start()
    sys.stdout.write("PORT %d\n" % port)
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
