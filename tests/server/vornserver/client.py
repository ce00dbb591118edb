"""A small blocking client of the game protocol, for the server's own tests."""

from __future__ import annotations

import socket
import time
from typing import Optional

from . import wire
from .wire import Message, MessageKind


class FakeClient:
    def __init__(self, port: int, timeout: float = 10.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.timeout = timeout
        self.cutter = wire.FrameCutter()
        self.inbox: list = []
        self.closed = False

    def send_raw(self, payload: bytes) -> None:
        self.sock.sendall(wire.frame(payload))

    def send(self, kind: MessageKind, **fields) -> None:
        self.send_raw(wire.make(kind, **fields))

    def hello(self, name: str = "Player1", token: str = "") -> None:
        self.send(MessageKind.Hello, name=name, token=token)

    def _fill(self, deadline: float) -> bool:
        """Reads once; False when the server closed the connection."""
        self.sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return True
        except ConnectionResetError:
            data = b""
        if not data:
            self.closed = True
            return False
        for item in self.cutter.feed(data):
            self.inbox.append(wire.decode_message(item))
        return True

    def next(self, kind: Optional[MessageKind] = None) -> Message:
        """The first message not yet taken (of that kind, if given), waiting for
        it; messages of other kinds stay queued for later calls."""
        deadline = time.monotonic() + self.timeout
        while True:
            for i, msg in enumerate(self.inbox):
                if kind is None or msg.kind == kind:
                    return self.inbox.pop(i)
            if time.monotonic() >= deadline or self.closed or not self._fill(deadline):
                if not any(kind is None or m.kind == kind for m in self.inbox):
                    raise AssertionError(f"no {kind.name if kind else 'message'} arrived")

    def until(self, kind: MessageKind) -> list:
        """Every message up to and including the first of that kind."""
        out = []
        while True:
            msg = self.next()
            out.append(msg)
            if msg.kind == kind:
                return out

    def wait_closed(self) -> list:
        """Reads until the server closes; returns what arrived meanwhile."""
        deadline = time.monotonic() + self.timeout
        while not self.closed and time.monotonic() < deadline:
            self._fill(deadline)
        if not self.closed:
            raise AssertionError("the server did not close the connection")
        out, self.inbox = self.inbox, []
        return out

    def close(self) -> None:
        self.sock.close()
