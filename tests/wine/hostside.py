"""Linux-side helper of the suite under wine: a Windows test program cannot start a
Linux program itself, so it asks this helper on loopback.

Usage: hostside.py PORT_FILE DEVSERVICE
Listens on 127.0.0.1 (a port the OS picks, written to PORT_FILE). Each connection sends
one line of TAB-separated words:
  ftpserver HOME USER PASSWORD JOURNAL   the test FTP server (tests/support/ftpserver.py)
  devservice ARGS...                     the reference service
  disk OP HOME HEXPATH HEXDATA           a look at the FTP server's disk, raw bytes in hex
A program's standard output comes back on the connection; "KILL" kills it at once, and
closing the connection ends it (input closed, then SIGTERM) before the helper closes too.
The helper stops when its standard input closes.
"""
import os
import signal
import socket
import subprocess
import sys
import threading

# The system's python, which has the FTP server package, as the Linux fixture uses.
PYTHON = "/usr/bin/python3"
SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


def disk(op, home, path, data):
    home = os.fsencode(home)
    target = os.path.normpath(os.path.join(home, unhex(path)))
    if target != home and not target.startswith(home + b"/"):
        return b""
    if op == "isfile":
        return b"1" if os.path.isfile(target) else b"0"
    if op == "isdir":
        return b"1" if os.path.isdir(target) else b"0"
    if op == "read":
        try:
            with open(target, "rb") as f:
                return f.read()
        except OSError:
            return b""
    if op == "write":
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(unhex(data))
        return b"1"
    if op == "mkdir":
        os.makedirs(target, exist_ok=True)
        return b"1"
    if op == "entries":
        os.makedirs(target, exist_ok=True)
        for i in range(int(unhex(data))):
            open(os.path.join(target, b"entry-%d.txt" % i), "wb").close()
        return b"1"
    if op == "names":
        try:
            return b"\n".join(n.hex().encode() for n in sorted(os.listdir(target)))
        except OSError:
            return b""
    return b""


def serve(conn, devservice):
    with conn:
        data = b""
        while b"\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                return
            data += chunk
        line, rest = data.split(b"\n", 1)
        words = line.decode("utf8", "surrogateescape").split("\t")
        if words[0] == "disk" and len(words) == 5:
            conn.sendall(disk(*words[1:]).hex().encode() + b"\n")
            return
        if words[0] == "ftpserver" and len(words) == 5:
            command = [PYTHON, os.path.join(SUPPORT, "ftpserver.py")] + words[1:]
            # Beside the journal, as the Linux fixture keeps it.
            errors = open(os.path.join(os.path.dirname(words[4]), "server.err"), "ab")
        elif words[0] == "devservice":
            command = [devservice] + words[1:]
            errors = subprocess.DEVNULL
        else:
            conn.sendall(b"ERROR unknown command\n")
            return
        child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=errors)

        def forward():
            for out in iter(lambda: child.stdout.read1(65536), b""):
                try:
                    conn.sendall(out)
                except OSError:
                    return
            # The program has ended (or closed its output): the test sees the end at once.
            try:
                conn.shutdown(socket.SHUT_WR)
            except OSError:
                pass

        forwarder = threading.Thread(target=forward, daemon=True)
        forwarder.start()
        while True:
            while b"\n" in rest:
                request, rest = rest.split(b"\n", 1)
                if request == b"KILL":
                    child.kill()
            try:
                chunk = conn.recv(4096)
            except OSError:
                chunk = b""
            if not chunk:
                break
            rest += chunk
        try:
            child.stdin.close()
        except OSError:
            pass
        if child.poll() is None:
            child.send_signal(signal.SIGTERM)
        try:
            child.wait(10)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
        forwarder.join(5)
        try:
            conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def main():
    port_file, devservice = sys.argv[1:3]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    with open(port_file + ".tmp", "w") as f:
        f.write("%d\n" % listener.getsockname()[1])
    os.replace(port_file + ".tmp", port_file)

    def watch_parent():
        sys.stdin.buffer.read()
        os._exit(0)

    threading.Thread(target=watch_parent, daemon=True).start()
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, devservice), daemon=True).start()


if __name__ == "__main__":
    main()
