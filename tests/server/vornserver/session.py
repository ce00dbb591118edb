"""One client's game: hello, replay of the place, behaviour, client messages."""

from __future__ import annotations

import os
import select
import signal
import socket
import struct
import time
from typing import Any, Callable, Optional

from . import text, wire
from .place import CHARACTER_ROOT, PLAYER_ROOT, Node, Place, PathRef
from .wire import Message, MessageKind

SEND_TIMEOUT = 5.0


class Log:
    """One line per entry, flushed at once, to stdout and/or a file."""

    def __init__(self, path: Optional[str] = None, stdout: bool = True):
        self.file = open(path, "a", encoding="utf-8", errors="backslashreplace") if path else None
        self.stdout = stdout
        self.lines: list = []

    def __call__(self, line: str) -> None:
        self.lines.append(line)
        if self.stdout:
            try:
                print(line, flush=True)
            except (BrokenPipeError, ValueError):
                self.stdout = False  # nobody reads it any more; the file still gets it
        if self.file:
            self.file.write(line + "\n")
            self.file.flush()

    def close(self) -> None:
        if self.file:
            self.file.close()
            self.file = None


class Closed(Exception):
    """The connection is gone; the session ends."""


class Connection:
    """Framed messages over one accepted socket."""

    def __init__(self, sock: socket.socket, max_frame: int = 16 * 1024 * 1024):
        self.sock = sock
        sock.settimeout(SEND_TIMEOUT)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.cutter = wire.FrameCutter(max_frame)
        self.open = True
        self.rate: Optional[float] = None  # bytes a second read at most; None: no limit
        self.allowance = 0.0
        self.last = time.monotonic()

    def set_rate(self, rate: Optional[float]) -> None:
        """Reads at most `rate` bytes a second from now on (0: nothing; None: no limit). A
        limited rate also makes the system's receive buffer small, so that the client soon
        feels it."""
        if rate is not None and self.rate is None:
            try:
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
            except OSError:
                pass
        self.rate = rate
        self.allowance = 0.0
        self.last = time.monotonic()

    def send(self, payload: bytes) -> None:
        if not self.open:
            raise Closed("connection already closed")
        try:
            self.sock.sendall(wire.frame(payload))
        except OSError as e:
            self.open = False
            raise Closed(f"send failed: {e}") from None

    def receive(self, timeout: float, wake: Optional[int] = None) -> list:
        """Frames that arrived within the timeout, or none as soon as `wake` (a file
        descriptor) is readable; raises Closed at end of stream."""
        if not self.open:
            raise Closed("connection already closed")
        waits = [wake] if wake is not None else []
        limit = 65536
        if self.rate is not None:
            now = time.monotonic()
            # At most a second's worth saved up, so a pause is not followed by a burst.
            self.allowance = min(self.allowance + (now - self.last) * self.rate, max(self.rate, 1.0))
            self.last = now
            if self.allowance < 1:
                wait = timeout if self.rate == 0 else min(timeout, (1 - self.allowance) / self.rate)
                if waits:
                    select.select(waits, [], [], max(0.0, wait))
                else:
                    time.sleep(max(0.0, wait))
                return []
            limit = min(limit, int(self.allowance))
        readable, _, _ = select.select([self.sock] + waits, [], [], max(0.0, timeout))
        if self.sock not in readable:
            return []
        try:
            data = self.sock.recv(limit)
            if self.rate is not None:
                self.allowance -= len(data)
        except OSError as e:
            self.open = False
            raise Closed(f"receive failed: {e}") from None
        if not data:
            self.open = False
            raise Closed("the client closed the connection")
        return self.cutter.feed(data)

    def close(self, abort: bool = False) -> None:
        if not self.open:
            return
        self.open = False
        try:
            if abort:
                # A reset instead of an orderly end of stream.
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            else:
                self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class Live:
    """The server's own copy of one replicated instance."""

    def __init__(self, ident: int, class_name: str, name: str):
        self.id = ident
        self.class_name = class_name
        self.name = name
        self.parent: Optional[Live] = None
        self.children: list = []

    def set_parent(self, parent: Optional["Live"]) -> None:
        if self.parent is not None:
            self.parent.children.remove(self)
        self.parent = parent
        if parent is not None:
            parent.children.append(self)

    def path(self) -> str:
        names = []
        node = self
        while node is not None:
            names.append(node.name)
            node = node.parent
        return ".".join(reversed(names))

    def subtree(self):
        yield self
        for c in self.children:
            yield from c.subtree()


class Session:
    def __init__(self, place: Place, conn: Connection, log: Log,
                 deadline: float, clock: Callable[[], float] = time.monotonic,
                 token: Optional[str] = None, signals: Optional[int] = None):
        self.place = place
        self.signals = signals  # readable once SIGUSR1 came: one byte per signal
        self.token = token
        self.conn = conn
        self.log = log
        self.deadline = deadline
        self.clock = clock
        self.by_id: dict = {}
        self.services: dict = {}
        self.next_id = 1
        self.next_call = 1
        self.pending: dict = {}      # call id -> remote path text
        self.player: Optional[Live] = None
        self.character: Optional[Live] = None
        self.player_name = ""
        self.started_at: Optional[float] = None

    # -- naming -----------------------------------------------------------

    def name_of(self, ident: int) -> Optional[str]:
        live = self.by_id.get(ident)
        return live.path() if live else None

    def resolve(self, path: tuple) -> Optional[Live]:
        root, rest = path[0], path[1:]
        if root == PLAYER_ROOT:
            node = self.player
        elif root == CHARACTER_ROOT:
            node = self.character
        else:
            node = self.services.get(root)
        for name in rest:
            if node is None:
                return None
            node = next((c for c in node.children if c.name == name), None)
        return node

    def to_wire(self, v: Any) -> Any:
        """Replaces paths by instance ids; a path naming nothing raises KeyError."""
        if isinstance(v, PathRef):
            live = self.resolve(v.path)
            if live is None:
                raise KeyError(v.text())
            return wire.InstanceRef(live.id)
        if isinstance(v, wire.Table):
            return wire.Table([self.to_wire(x) for x in v.array],
                              [(k, self.to_wire(x)) for k, x in v.named])
        return v

    # -- sending ----------------------------------------------------------

    def send(self, kind: MessageKind, **fields) -> None:
        msg = Message(kind, **fields)
        self.conn.send(wire.encode_message(msg))
        self.log("send " + text.message(msg, self.name_of))

    def bind(self, class_name: str, name: str) -> Live:
        live = Live(self.next_id, class_name, name)
        self.next_id += 1
        self.by_id[live.id] = live
        return live

    def create(self, node: Node, parent: Optional[Live], deferred: list,
               name: Optional[str] = None) -> Live:
        """Sends the node and its subtree, parents before children. Properties
        naming instances not sent yet go to `deferred` as later SetProperty."""
        live = self.bind(node.class_name, name if name is not None else node.name)
        props = []
        for key, v in node.properties:
            try:
                props.append((key, self.to_wire(v)))
            except KeyError:
                deferred.append((live, key, v))
        attrs = []
        for key, v in node.attributes:
            try:
                attrs.append((key, self.to_wire(v)))
            except KeyError:
                deferred.append((live, "@" + key, v))
        self.send(MessageKind.Create, id=live.id, parent=parent.id if parent else 0,
                  class_name=live.class_name, name=live.name, properties=props,
                  attributes=attrs, tags=list(node.tags))
        live.set_parent(parent)
        for child in node.children:
            self.create(child, live, deferred)
        return live

    def send_deferred(self, deferred: list) -> None:
        for live, key, v in deferred:
            try:
                value = self.to_wire(v)
            except KeyError as e:
                self.log(f"error {live.path()}: {key}: no instance at {e.args[0]}")
                continue
            if key.startswith("@"):
                self.send(MessageKind.SetAttribute, id=live.id, attribute=key[1:], value=value)
            else:
                self.send(MessageKind.SetProperty, id=live.id, property=key, value=value)

    def replay(self) -> None:
        """What a joining client receives: the whole place, its player, start."""
        deferred: list = []
        for node in self.place.services:
            live = self.bind(node.class_name, node.name)
            self.services[node.class_name] = live
            self.send(MessageKind.BindService, id=live.id, class_name=live.class_name)
        for node in self.place.services:
            live = self.services[node.class_name]
            for key, v in node.properties:
                try:
                    value = self.to_wire(v)
                except KeyError:
                    deferred.append((live, key, v))
                    continue
                self.send(MessageKind.SetProperty, id=live.id, property=key, value=value)
            for key, v in node.attributes:
                try:
                    value = self.to_wire(v)
                except KeyError:
                    deferred.append((live, "@" + key, v))
                    continue
                self.send(MessageKind.SetAttribute, id=live.id, attribute=key, value=value)
            if node.tags:
                self.send(MessageKind.SetTags, id=live.id, tags=list(node.tags))
        for node in self.place.services:
            for child in node.children:
                self.create(child, self.services[node.class_name], deferred)

        player_node = self.place.player
        if not any(k == "DisplayName" for k, _ in player_node.properties):
            player_node = Node(player_node.class_name, None,
                               [("DisplayName", self.player_name)] + player_node.properties,
                               player_node.attributes, player_node.tags, player_node.children,
                               player_node.where)
        leaf = Node(player_node.class_name, None, player_node.properties,
                    player_node.attributes, player_node.tags, [], player_node.where)
        self.player = self.create(leaf, self.services["Players"], deferred, name=self.player_name)
        self.send(MessageKind.LocalPlayer, id=self.player.id)
        for child in player_node.children:
            self.create(child, self.player, deferred)
        if self.place.character is not None:
            self.character = self.create(self.place.character, self.services["Workspace"],
                                         deferred, name=self.player_name)
            self.send(MessageKind.SetProperty, id=self.player.id, property="Character",
                      value=wire.InstanceRef(self.character.id))
        self.send_deferred(deferred)
        self.send(MessageKind.StartGame)
        self.started_at = self.clock()
        if self.place.asset_table is not None:
            self.send(MessageKind.AssetTable, text=self.place.asset_table)

    # -- behaviour --------------------------------------------------------

    def target(self, action, key: str = "target") -> Optional[Live]:
        path: PathRef = action.args[key]
        live = self.resolve(path.path)
        if live is None:
            self.log(f"error {action.where}: no instance at {path.text()}")
        return live

    def values(self, action, raw, echo: Optional[list]) -> Optional[list]:
        if raw == "echo":
            if echo is None:
                self.log(f"error {action.where}: nothing to echo here")
                return None
            return list(echo)
        try:
            return [self.to_wire(v) for v in raw]
        except KeyError as e:
            self.log(f"error {action.where}: no instance at {e.args[0]}")
            return None

    def run_action(self, action, echo: Optional[list] = None) -> None:
        a, name = action.args, action.action
        if name in ("fireEvent", "invoke"):
            remote = self.target(action, "remote")
            args = self.values(action, a.get("args", []), echo)
            if remote is None or args is None:
                return
            if name == "fireEvent":
                self.send(MessageKind.RemoteEvent, remote=remote.id, args=args)
            else:
                call = self.next_call
                self.next_call += 1
                self.pending[call] = remote.path()
                self.send(MessageKind.Invoke, call=call, remote=remote.id, args=args)
        elif name in ("setProperty", "setAttribute"):
            live = self.target(action)
            try:
                value = self.to_wire(a["value"])
            except KeyError as e:
                self.log(f"error {action.where}: no instance at {e.args[0]}")
                return
            if live is None:
                return
            if name == "setProperty":
                self.send(MessageKind.SetProperty, id=live.id, property=a["property"], value=value)
                if a["property"] == "Name" and isinstance(value, str):
                    live.name = value
            else:
                self.send(MessageKind.SetAttribute, id=live.id, attribute=a["attribute"],
                          value=value)
        elif name == "setTags":
            live = self.target(action)
            if live is not None:
                self.send(MessageKind.SetTags, id=live.id, tags=list(a["tags"]))
        elif name == "reparent":
            live = self.target(action)
            parent = self.target(action, "parent") if a["parent"] is not None else None
            if live is None or (a["parent"] is not None and parent is None):
                return
            if parent is not None and parent in live.subtree():
                self.log(f"error {action.where}: {parent.path()} is inside {live.path()}")
                return
            self.send(MessageKind.Reparent, id=live.id, parent=parent.id if parent else 0)
            live.set_parent(parent)
        elif name == "destroy":
            live = self.target(action)
            if live is not None:
                self.send(MessageKind.Destroy, id=live.id)
                gone = list(live.subtree())
                for each in gone:
                    self.by_id.pop(each.id, None)
                live.set_parent(None)
                if self.character in gone:
                    self.character = None
                if self.player in gone:
                    self.player = None
        elif name == "create":
            parent = self.target(action, "parent") if a["parent"] is not None else None
            if a["parent"] is not None and parent is None:
                return
            deferred: list = []
            self.create(a["instance"], parent, deferred)
            self.send_deferred(deferred)
        elif name == "assetTable":
            self.send(MessageKind.AssetTable, text=a.get("table", a.get("text")))
        elif name == "flushDeferred":
            self.send(MessageKind.FlushDeferred)
        elif name == "readRate":
            rate = a["bytesPerSecond"]
            self.conn.set_rate(rate)
            self.log("note reading " + ("without a limit" if rate is None else
                                        f"at most {text.number(rate)} bytes a second"))
        elif name == "kick":
            self.log(f"kick {text.string(a.get('message', ''))}")
            self.conn.close()
            raise Closed("kicked")
        elif name == "close":
            self.log("note closing the connection" + (" with a reset" if a.get("abort") else ""))
            self.conn.close(abort=a.get("abort", False))
            raise Closed("closed by the server")

    # -- receiving --------------------------------------------------------

    def rule_for(self, rules: list, remote: Optional[Live]):
        if remote is None:
            return None
        for rule in rules:
            if self.resolve(rule.remote.path) is remote:
                return rule
        return None

    def handle(self, item) -> Optional[Message]:
        """Decodes and answers one client payload; a bad one is logged and skipped."""
        if isinstance(item, tuple):
            self.log(f"error frame of {item[1]} bytes is too long, skipped")
            return None
        if not item:
            self.log("error empty message, skipped")
            return None
        try:
            msg = wire.decode_message(item)
        except wire.UnknownKind as e:
            self.log(f"error {e} ({len(item)} bytes), skipped")
            return None
        except wire.WireError as e:
            kind = MessageKind(item[0]).name
            self.log(f"error bad {kind} message ({len(item)} bytes): {e}, skipped")
            return None
        self.log("recv " + text.message(msg, self.name_of))
        kind = msg.kind
        if kind not in wire.CLIENT_KINDS:
            self.log(f"error {kind.name} is not sent by clients, ignored")
        elif kind == MessageKind.Hello:
            self.log("error second Hello, ignored")
        elif kind == MessageKind.RemoteEvent:
            remote = self.by_id.get(msg.remote)
            rule = self.rule_for(self.place.events, remote)
            if remote is None:
                self.log(f"error RemoteEvent for unknown id {msg.remote}")
            elif rule is not None:
                if rule.reply is not None:
                    args = list(msg.args) if rule.reply == "echo" else \
                        self.values(rule, rule.reply, msg.args)
                    if args is not None:
                        self.send(MessageKind.RemoteEvent, remote=remote.id, args=args)
                for action in rule.actions:
                    self.run_action(action, echo=msg.args)
        elif kind == MessageKind.Invoke:
            self.answer_invoke(msg)
        elif kind == MessageKind.InvokeResult:
            remote = self.pending.pop(msg.call, None)
            if remote is None:
                self.log(f"error InvokeResult for unknown call {msg.call}")
            else:
                status = "ok" if msg.ok else "failed"
                self.log(f"answer call={msg.call} remote={remote} {status} "
                         f"values={text.values(msg.values, self.name_of)}")
        return msg

    def answer_invoke(self, msg: Message) -> None:
        remote = self.by_id.get(msg.remote)
        rule = self.rule_for(self.place.invokes, remote)
        ok, values = True, []
        if remote is None:
            ok, values = False, ["unknown RemoteFunction"]
        elif rule is None:
            ok, values = False, [f"the server has no handler for {remote.path()}"]
        elif rule.error is not None:
            ok, values = False, [rule.error]
        elif rule.reply is not None:
            values = self.values(rule, rule.reply, msg.args)
            if values is None:
                ok, values = False, ["the server could not build its answer"]
        self.send(MessageKind.InvokeResult, call=msg.call, ok=ok, values=values)
        if rule is not None:
            for action in rule.actions:
                self.run_action(action, echo=msg.args)

    def run_signalled(self) -> None:
        """The signal actions, once for each SIGUSR1 that came since the last look."""
        if self.signals is None or not select.select([self.signals], [], [], 0)[0]:
            return
        try:
            count = os.read(self.signals, 4096).count(signal.SIGUSR1)
        except BlockingIOError:
            return
        for _ in range(count):
            self.log("note signal")
            for action in self.place.signal:
                self.guarded(self.run_action, action, where=action.where)

    # -- the whole session --------------------------------------------------

    def remaining(self) -> float:
        return self.deadline - self.clock()

    def wait_hello(self) -> bool:
        while self.remaining() > 0:
            for item in self.conn.receive(self.remaining()):
                if isinstance(item, tuple) or not item or item[0] != MessageKind.Hello:
                    self.handle_before_hello(item)
                    continue
                try:
                    msg = wire.decode_message(item)
                except wire.WireError as e:
                    self.log(f"error bad Hello message ({len(item)} bytes): {e}, skipped")
                    continue
                self.log("recv " + text.message(msg))
                if self.token is not None and msg.token != self.token:
                    self.log("error wrong join token, connection closed")
                    self.conn.close()
                    raise Closed("refused: wrong join token")
                self.player_name = msg.name
                return True
        return False

    def handle_before_hello(self, item) -> None:
        if isinstance(item, tuple):
            self.log(f"error frame of {item[1]} bytes is too long, skipped")
        else:
            kind = MessageKind(item[0]).name if item and 1 <= item[0] <= 17 else \
                (f"kind {item[0]}" if item else "empty")
            self.log(f"error {kind} message before Hello ({len(item)} bytes), skipped")

    def guarded(self, fn, arg, where: str) -> None:
        """A fault of the server's own stays with one message or action."""
        try:
            fn(arg)
        except Closed:
            raise
        except Exception as e:  # noqa: BLE001 - logged, the game goes on
            self.log(f"error {where}: internal {type(e).__name__}: {e}")

    def run(self) -> str:
        """Plays one client's game; returns why it ended."""
        try:
            if not self.wait_hello():
                return "time limit reached"
            self.replay()
            timeline = list(self.place.timeline)
            while True:
                now = self.clock()
                while timeline and self.started_at + timeline[0].at <= now:
                    action = timeline.pop(0)
                    self.guarded(self.run_action, action, where=action.where)
                if self.remaining() <= 0:
                    return "time limit reached"
                wait = self.remaining()
                if timeline:
                    wait = min(wait, self.started_at + timeline[0].at - now)
                for item in self.conn.receive(wait, self.signals):
                    self.guarded(self.handle, item, where="client message")
                self.run_signalled()
        except Closed as e:
            return str(e)
        finally:
            for call, remote in sorted(self.pending.items()):
                self.log(f"note call {call} to {remote} was never answered")
