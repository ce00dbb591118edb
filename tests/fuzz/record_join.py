#!/usr/bin/env python3
"""Records what the test game server sends a client that joins a place: the raw framed
bytes, from the first BindService to SECONDS after the join, written to OUT. These are the
seeds of the client fuzz target.

    tests/fuzz/record_join.py PLACE_DIR OUT [SECONDS]
"""
import os
import socket
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "server"))
from vornserver import wire  # noqa: E402
from vornserver.wire import MessageKind  # noqa: E402


def main() -> int:
    place, out = sys.argv[1], sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 1.0
    server = subprocess.Popen(
        [sys.executable, "-B", os.path.join(here, "..", "server", "serve.py"), place,
         "--port", "0", "--once", "--max-seconds", "30", "--log", os.devnull],
        stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline().rsplit(":", 1)[1])
        sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        sock.sendall(wire.frame(wire.make(MessageKind.Hello, name="Player1", token="")))
        received = bytearray()
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                data = sock.recv(65536)
            except socket.timeout:
                break
            if not data:
                break
            received += data
        sock.close()
    finally:
        server.kill()
        server.wait()
    with open(out, "wb") as f:
        f.write(received)
    print(f"{out}: {len(received)} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
