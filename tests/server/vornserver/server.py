"""Listening, accepting clients in turn, and the command line."""

from __future__ import annotations

import argparse
import os
import select
import signal
import socket
import sys
import time
from typing import Optional

from .place import PlaceError, load_place
from .session import Connection, Log, Session

HOST = "127.0.0.1"  # loopback only, whatever the caller asks


def parse_args(argv):
    p = argparse.ArgumentParser(prog="serve.py", description="Test game server for one place.")
    p.add_argument("place", metavar="PLACE_DIR", help="folder holding place.json and its scripts")
    p.add_argument("--port", type=int, default=0, help="TCP port on 127.0.0.1; 0 picks a free one")
    p.add_argument("--log", metavar="FILE",
                   help="append the log lines to FILE instead of standard output")
    p.add_argument("--stdout", action="store_true",
                   help="log lines on standard output as well as in the --log file")
    p.add_argument("--max-seconds", type=float, default=60.0,
                   help="stop after this many seconds (default 60)")
    p.add_argument("--once", action="store_true", help="stop when the first client's game ends")
    p.add_argument("--token", help="refuse a client whose Hello carries another join token")
    args = p.parse_args(argv)
    if not 0 <= args.port <= 65535:
        p.error("--port must be 0 to 65535")
    if not args.max_seconds > 0:
        p.error("--max-seconds must be more than 0")
    return args


def signal_pipe() -> int:
    """A descriptor that becomes readable, one byte each time, when SIGUSR1 comes."""
    read_end, write_end = os.pipe()
    os.set_blocking(read_end, False)
    os.set_blocking(write_end, False)
    signal.set_wakeup_fd(write_end)
    # Every handled signal writes its number; only SIGUSR1 has a handler here.
    signal.signal(signal.SIGUSR1, lambda *_: None)
    return read_end


def serve(place_dir: str, port: int, log: Log, max_seconds: float, once: bool,
          token: Optional[str] = None, announce=print) -> int:
    place = load_place(place_dir)
    signals = signal_pipe()
    deadline = time.monotonic() + max_seconds
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((HOST, port))
        listener.listen(1)
        announce(f"listening on {HOST}:{listener.getsockname()[1]}", flush=True)
        clients = 0
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                log("note time limit reached")
                return 0
            readable, _, _ = select.select([listener], [], [], left)
            if not readable:
                continue
            try:
                sock, address = listener.accept()
            except OSError as e:  # the client gave up while it was queued
                log(f"error accept failed: {e}")
                continue
            clients += 1
            log(f"note client {clients} connected from {address[0]}:{address[1]}")
            conn = None
            try:
                conn = Connection(sock)
                reason = Session(place, conn, log, deadline, token=token, signals=signals).run()
            except Exception as e:  # noqa: BLE001 - one broken game must not stop the server
                reason = f"internal {type(e).__name__}: {e}"
            finally:
                if conn is not None:
                    conn.close()
                else:
                    sock.close()
            log(f"note client {clients} gone: {reason}")
            if once:
                return 0
    finally:
        listener.close()


def main(argv=None) -> int:
    args = parse_args(sys.argv[1:] if argv is None else argv)
    log = Log(args.log, stdout=args.stdout or not args.log)
    try:
        return serve(args.place, args.port, log, args.max_seconds, args.once, token=args.token)
    except PlaceError as e:
        print(f"serve.py: {e}", file=sys.stderr, flush=True)
        return 1
    except OSError as e:
        print(f"serve.py: {e}", file=sys.stderr, flush=True)
        return 1
    except KeyboardInterrupt:
        return 130
    finally:
        log.close()
