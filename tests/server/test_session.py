"""End to end: serve.py as a real process, a fake client over loopback."""

import json
import os
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True

from vornserver import wire  # noqa: E402
from vornserver.client import FakeClient  # noqa: E402
from vornserver.wire import MessageKind as K  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SERVE = os.path.join(HERE, "serve.py")


class Server:
    """serve.py in its own process; the log goes to a file, not a pipe."""

    def __init__(self, place_dir, *extra, max_seconds=20):
        self.tmp = tempfile.TemporaryDirectory()
        self.log_path = os.path.join(self.tmp.name, "server.log")
        env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
        self.proc = subprocess.Popen(
            [sys.executable, "-B", SERVE, place_dir, "--port", "0", "--log", self.log_path,
             "--max-seconds", str(max_seconds), *extra],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        ready, _, _ = select.select([self.proc.stdout], [], [], 10)
        line = self.proc.stdout.readline().decode() if ready else ""
        if not line.startswith("listening on 127.0.0.1:"):
            self.stop()
            raise AssertionError(f"no listening line, got {line!r}")
        self.port = int(line.strip().rsplit(":", 1)[1])

    def wait(self, timeout=10):
        """Exit code once the server has stopped on its own."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the server did not stop on its own") from None

    def log(self):
        with open(self.log_path, encoding="utf-8") as f:
            return f.read().splitlines()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()
        self.tmp.cleanup()


def place_dir(test, doc, files=None):
    tmp = tempfile.TemporaryDirectory()
    test.addCleanup(tmp.cleanup)
    with open(os.path.join(tmp.name, "place.json"), "w", encoding="utf-8") as f:
        json.dump(doc, f)
    for name, body in (files or {}).items():
        with open(os.path.join(tmp.name, name), "w", encoding="utf-8") as f:
            f.write(body)
    return tmp.name


def start(test, place, *extra, **kw):
    server = Server(place, *extra, **kw)
    test.addCleanup(server.stop)
    return server


def connect(test, server):
    client = FakeClient(server.port)
    test.addCleanup(client.close)
    return client


def serve_say(test, behaviour):
    """A server of one place holding ReplicatedStorage.Say and playing `behaviour`, a client
    it has greeted, and Say's id."""
    place = place_dir(test, {
        "services": [{"service": "ReplicatedStorage",
                      "children": [{"class": "RemoteEvent", "name": "Say"}]}],
        "behaviour": behaviour})
    server = start(test, place, "--once")
    client = connect(test, server)
    client.hello()
    return server, client, Mirror(test, client.until(K.StartGame)).id_of("ReplicatedStorage", "Say")


class Mirror:
    """What a client learns from the replay, checked for order as it goes."""

    def __init__(self, test, messages):
        self.bound = {}      # id -> (class name, name, parent id)
        self.creates = {}
        self.props = {}      # (id, property) -> value
        self.order = []
        for msg in messages:
            self.order.append(msg.kind)
            ids = [msg.fields[f] for f in ("id", "parent") if f in msg.fields and msg.fields[f]]
            if msg.kind in (K.BindService, K.Create):
                test.assertNotIn(msg.id, self.bound, f"id {msg.id} bound twice")
                ids = ids[1:]
            for ident in ids:
                test.assertIn(ident, self.bound, f"{msg!r} names an id not bound yet")
            if msg.kind == K.BindService:
                self.bound[msg.id] = (msg.class_name, msg.class_name, 0)
            elif msg.kind == K.Create:
                self.bound[msg.id] = (msg.class_name, msg.name, msg.parent)
                self.creates[msg.id] = msg
                for key, v in msg.properties:
                    self.props[(msg.id, key)] = v
            elif msg.kind == K.SetProperty:
                self.props[(msg.id, msg.property)] = msg.value
            self.check_refs(test, msg)

    def check_refs(self, test, msg):
        values = []
        if msg.kind == K.Create:
            values = [v for _, v in msg.properties + msg.attributes]
        elif msg.kind in (K.SetProperty, K.SetAttribute):
            values = [msg.value]
        for v in values:
            if isinstance(v, wire.InstanceRef) and v.id:
                test.assertIn(v.id, self.bound, f"{msg!r} refers to an id not bound yet")

    def id_of(self, *path):
        parent = 0
        for name in path:
            parent = next(i for i, (_, n, p) in self.bound.items() if n == name and p == parent)
        return parent


class BasicGame(unittest.TestCase):
    def test_join_echo_log_and_stop(self):
        server = start(self, os.path.join(HERE, "places", "basic"), "--once")
        client = connect(self, server)
        client.hello("Ada", "token-1")
        mirror = Mirror(self, client.until(K.StartGame))

        # Services first, then the tree, then the player, then start.
        self.assertEqual(mirror.order[0], K.BindService)
        self.assertEqual(mirror.order.count(K.StartGame), 1)
        services = {v[0] for v in mirror.bound.values() if v[2] == 0}
        self.assertEqual(services, {"Workspace", "Lighting", "ReplicatedStorage", "StarterPlayer",
                                    "Players"})
        player = mirror.id_of("Players", "Ada")
        self.assertEqual(mirror.creates[player].class_name, "Player")
        self.assertLess(mirror.order.index(K.Create), mirror.order.index(K.LocalPlayer))
        script = mirror.creates[mirror.id_of("StarterPlayer", "StarterPlayerScripts", "Hello")]
        with open(os.path.join(HERE, "places", "basic", "hello.vuvu"), encoding="utf-8") as f:
            self.assertEqual(dict(script.properties)["Source"], f.read())
        ground = mirror.id_of("Workspace", "Baseplate")
        self.assertEqual(mirror.props[(mirror.id_of("Workspace", "Values", "Ground"), "Value")],
                         wire.InstanceRef(ground))
        self.assertEqual(mirror.creates[ground].tags, ["Ground"])
        self.assertEqual(dict(mirror.creates[ground].properties)["Material"],
                         wire.EnumItem("Material", 1280))
        self.assertEqual(mirror.props[(mirror.id_of("Lighting"), "ClockTime")], 12.0)

        echo = mirror.id_of("ReplicatedStorage", "Echo")
        args = ["ping", 1.0, wire.Vector3(1, 2, 3), wire.InstanceRef(ground),
                wire.Table([True], [("k", "v")]), None]
        client.send(K.RemoteEvent, remote=echo, args=args)
        self.assertEqual(client.next(K.RemoteEvent), wire.Message(K.RemoteEvent, remote=echo, args=args))

        # Garbage is logged and skipped; the game goes on.
        for raw in (b"", b"\x09\x01", b"\x63junk", bytes([K.StartGame]), b"\x09" + b"\xff" * 12):
            client.send_raw(raw)
        client.send(K.RemoteEvent, remote=echo, args=["again"])
        self.assertEqual(client.next(K.RemoteEvent).args, ["again"])
        client.send(K.HumanoidState, humanoid=ground, state=8)
        client.close()

        self.assertEqual(server.wait(), 0)
        log = server.log()
        self.assertIn('recv Hello name="Ada" token="token-1"', log)
        self.assertIn(f'recv RemoteEvent remote=#{echo} ReplicatedStorage.Echo args=["again"]', log)
        self.assertIn(f"recv HumanoidState humanoid=#{ground} Workspace.Baseplate state=8", log)
        self.assertIn(f'recv RemoteEvent remote=#{echo} ReplicatedStorage.Echo args=["ping", 1, '
                      f'Vector3(1, 2, 3), Instance(#{ground} Workspace.Baseplate), {{true, "k"="v"}}, nil]',
                      log)
        errors = [line for line in log if line.startswith("error ")]
        self.assertEqual(errors, [
            "error empty message, skipped",
            "error bad RemoteEvent message (2 bytes): network message truncated, skipped",
            "error unknown message kind 99 (5 bytes), skipped",
            "error StartGame is not sent by clients, ignored",
            "error bad RemoteEvent message (13 bytes): unknown value tag in network message, skipped",
        ])
        self.assertEqual(log[-1], "note client 1 gone: the client closed the connection")


SCRIPTED = {
    "services": [
        {"service": "Workspace", "children": [
            {"class": "ObjectValue", "name": "Forward",
             "properties": {"Value": {"Instance": "Workspace.Target"}}},
            {"class": "Part", "name": "Target"},
            {"class": "Folder", "name": "Bin"}]},
        {"service": "ReplicatedStorage", "children": [
            {"class": "RemoteEvent", "name": "Ping"},
            {"class": "RemoteEvent", "name": "Pong"},
            {"class": "RemoteEvent", "name": "Leave"},
            {"class": "RemoteFunction", "name": "Add"},
            {"class": "RemoteFunction", "name": "Fail"},
            {"class": "RemoteFunction", "name": "Silent"},
            {"class": "RemoteFunction", "name": "Ask"}]}],
    "player": {"character": {"children": [{"class": "Humanoid"}]}},
    "assetTable": {"dozezo": {"5": {"assetId": 7, "type": "Image"}}},
    "behaviour": {
        "events": [{"remote": "ReplicatedStorage.Ping", "actions": [
            {"action": "fireEvent", "remote": "ReplicatedStorage.Pong", "args": "echo"},
            {"action": "fireEvent", "remote": "ReplicatedStorage.Pong", "args": [{"BrickColor": 21}]}]},
            {"remote": "ReplicatedStorage.Leave", "actions": [{"action": "kick", "message": "bye"}]}],
        "invokes": [
            {"remote": "ReplicatedStorage.Add", "return": [3, {"Instance": "Workspace.Target"}]},
            {"remote": "ReplicatedStorage.Fail", "error": "no luck"}],
        "timeline": [
            {"at": 0.2, "action": "setProperty", "target": "Workspace.Target", "property": "Size",
             "value": {"Vector3": [1, 2, 3]}},
            {"at": 0.2, "action": "setAttribute", "target": "Workspace.Target", "attribute": "Hp",
             "value": 10},
            {"at": 0.2, "action": "setTags", "target": "Workspace.Target", "tags": ["a", "b"]},
            {"at": 0.2, "action": "create", "parent": "Workspace", "instance": {
                "class": "Part", "name": "New",
                "properties": {"Anchored": True},
                "children": [{"class": "ObjectValue", "name": "Self",
                              "properties": {"Value": {"Instance": "Workspace.New.Self"}}}]}},
            {"at": 0.2, "action": "reparent", "target": "Workspace.New", "parent": "Workspace.Bin"},
            {"at": 0.2, "action": "destroy", "target": "Workspace.Bin"},
            {"at": 0.2, "action": "setProperty", "target": "Workspace.Bin.New", "property": "Anchored",
             "value": False},
            {"at": 0.2, "action": "flushDeferred"},
            {"at": 0.2, "action": "assetTable", "text": "not json"},
            {"at": 0.2, "action": "invoke", "remote": "ReplicatedStorage.Ask", "args": ["q", 1]},
            {"at": 0.2, "action": "invoke", "remote": "ReplicatedStorage.Ask", "args": []},
            {"at": 60, "action": "fireEvent", "remote": "ReplicatedStorage.Ping"}]}}


class ScriptedBehaviour(unittest.TestCase):
    def setUp(self):
        self.server = start(self, place_dir(self, SCRIPTED), "--once")
        self.client = connect(self, self.server)
        self.client.hello("Bob")
        self.mirror = Mirror(self, self.client.until(K.StartGame))

    def test_replay_extras(self):
        m = self.mirror
        # A property naming an instance sent later is set once that instance exists.
        forward = m.id_of("Workspace", "Forward")
        self.assertNotIn("Value", dict(m.creates[forward].properties))
        self.assertEqual(m.props[(forward, "Value")], wire.InstanceRef(m.id_of("Workspace", "Target")))
        # The character takes the player's name and is announced after the local player.
        player, character = m.id_of("Players", "Bob"), m.id_of("Workspace", "Bob")
        self.assertEqual(m.creates[character].class_name, "Model")
        self.assertEqual(m.creates[m.id_of("Workspace", "Bob", "Humanoid")].class_name, "Humanoid")
        self.assertEqual(m.props[(player, "Character")], wire.InstanceRef(character))
        self.assertEqual(self.client.next(K.AssetTable).text,
                         json.dumps(SCRIPTED["assetTable"]))

    def test_answers_and_timeline(self):
        m, client = self.mirror, self.client
        rs = lambda name: m.id_of("ReplicatedStorage", name)  # noqa: E731

        client.send(K.RemoteEvent, remote=rs("Ping"), args=[1.0, "two"])
        self.assertEqual(client.next(K.RemoteEvent).fields, {"remote": rs("Pong"), "args": [1.0, "two"]})
        self.assertEqual(client.next(K.RemoteEvent).args, [wire.BrickColor(21)])

        calls = [(1, rs("Add"), True, [3.0, wire.InstanceRef(m.id_of("Workspace", "Target"))]),
                 (2, rs("Fail"), False, ["no luck"]),
                 (3, rs("Silent"), False, ["the server has no handler for ReplicatedStorage.Silent"]),
                 (4, 999, False, ["unknown RemoteFunction"])]
        for call, remote, _, _ in calls:
            client.send(K.Invoke, call=call, remote=remote, args=["x"])
        for call, _, ok, values in calls:
            self.assertEqual(client.next(K.InvokeResult).fields, {"call": call, "ok": ok, "values": values})

        seen = [msg for msg in client.until(K.Invoke)
                if msg.kind != K.AssetTable or msg.text == "not json"]
        target = m.id_of("Workspace", "Target")
        self.assertEqual([msg.kind for msg in seen], [
            K.SetProperty, K.SetAttribute, K.SetTags, K.Create, K.Create, K.SetProperty,
            K.Reparent, K.Destroy, K.FlushDeferred, K.AssetTable, K.Invoke])
        self.assertEqual(seen[0].fields, {"id": target, "property": "Size", "value": wire.Vector3(1, 2, 3)})
        new, child = seen[3], seen[4]
        self.assertEqual((new.name, new.parent, child.parent), ("New", m.id_of("Workspace"), new.id))
        # The child names itself, so its Value follows its Create.
        self.assertEqual(child.properties, [])
        self.assertEqual(seen[5].fields, {"id": child.id, "property": "Value",
                                          "value": wire.InstanceRef(child.id)})
        self.assertEqual(seen[6].fields, {"id": new.id, "parent": m.id_of("Workspace", "Bin")})
        self.assertEqual(seen[7].id, m.id_of("Workspace", "Bin"))
        first = seen[-1]
        self.assertEqual(first.fields, {"call": 1, "remote": rs("Ask"), "args": ["q", 1.0]})
        second = client.next(K.Invoke)
        self.assertEqual(second.call, 2)
        client.send(K.InvokeResult, call=2, ok=False, values=["OnClientInvoke is not set"])
        client.send(K.InvokeResult, call=1, ok=True, values=["a", wire.InstanceRef(target)])
        client.send(K.InvokeResult, call=77, ok=True, values=[])
        client.send(K.RemoteEvent, remote=rs("Leave"), args=[])

        # The kick closes the connection; nothing after it is sent.
        rest = client.wait_closed()
        self.assertEqual(rest, [])
        self.assertEqual(self.server.wait(), 0)
        log = self.server.log()
        self.assertIn('answer call=2 remote=ReplicatedStorage.Ask failed values=["OnClientInvoke is not set"]', log)
        self.assertIn(f'answer call=1 remote=ReplicatedStorage.Ask ok values=["a", Instance(#{target} Workspace.Target)]', log)
        self.assertIn("error InvokeResult for unknown call 77", log)
        # A destroyed subtree's paths no longer resolve.
        self.assertIn("error behaviour.timeline[6]: no instance at Workspace.Bin.New", log)
        self.assertIn('kick "bye"', log)
        self.assertEqual(log[-1], "note client 1 gone: kicked")


class Lifetime(unittest.TestCase):
    def test_stops_on_its_own_without_a_client(self):
        server = start(self, os.path.join(HERE, "places", "basic"), max_seconds=0.5)
        began = time.monotonic()
        self.assertEqual(server.wait(), 0)
        self.assertLess(time.monotonic() - began, 5)
        self.assertEqual(server.log(), ["note time limit reached"])

    def test_silent_client_is_dropped_at_the_time_limit(self):
        server = start(self, os.path.join(HERE, "places", "basic"), max_seconds=1)
        client = connect(self, server)
        client.send(K.RemoteEvent, remote=1, args=[])
        client.wait_closed()
        self.assertEqual(server.wait(), 0)
        log = server.log()
        self.assertIn("error RemoteEvent message before Hello (9 bytes), skipped", log)
        self.assertIn("note client 1 gone: time limit reached", log)

    def test_clients_in_turn_each_get_the_whole_place(self):
        server = start(self, os.path.join(HERE, "places", "demo"), max_seconds=30)
        replays = []
        for name in ("One", "Two"):
            client = connect(self, server)
            client.hello(name)
            replays.append(client.until(K.StartGame))
            client.close()
        first, second = replays
        self.assertEqual([m.kind for m in first], [m.kind for m in second])
        self.assertEqual(Mirror(self, second).id_of("Players", "Two"),
                         Mirror(self, first).id_of("Players", "One"))  # ids start over
        server.proc.kill()

    def test_close_actions_end_the_game(self):
        for abort in (False, True):
            with self.subTest(abort=abort):
                place = place_dir(self, {"behaviour": {"timeline": [
                    {"at": 0, "action": "close", "abort": abort},
                    {"at": 0, "action": "flushDeferred"}]}})
                server = start(self, place, "--once")
                client = connect(self, server)
                client.hello()
                client.until(K.StartGame)
                self.assertEqual(client.wait_closed(), [])
                self.assertEqual(server.wait(), 0)
                self.assertEqual(server.log()[-1], "note client 1 gone: closed by the server")

    def test_read_rate_holds_back_what_the_client_sends(self):
        server, client, say = serve_say(self, {"timeline": [
            {"at": 0, "action": "readRate", "bytesPerSecond": 0},
            {"at": 1, "action": "readRate", "bytesPerSecond": None}]})
        for i in range(5):
            client.send(K.RemoteEvent, remote=say, args=[float(i)])
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and \
                sum(line.startswith("recv RemoteEvent") for line in server.log()) < 5:
            time.sleep(0.05)
        log = server.log()
        # Nothing was read while the rate was 0: the log is in the server's own order.
        first_read = next(i for i, line in enumerate(log) if line.startswith("recv RemoteEvent"))
        self.assertLess(log.index("note reading at most 0 bytes a second"),
                        log.index("note reading without a limit"))
        self.assertLess(log.index("note reading without a limit"), first_read)
        self.assertEqual([line for line in log if line.startswith("recv RemoteEvent")],
                         [f"recv RemoteEvent remote=#{say} ReplicatedStorage.Say args=[{i}]"
                          for i in range(5)])

    def test_each_signal_runs_the_signal_actions_even_while_nothing_is_read(self):
        server, client, say = serve_say(self, {
            "timeline": [{"at": 0, "action": "readRate", "bytesPerSecond": 0}],
            "signal": [{"action": "fireEvent", "remote": "ReplicatedStorage.Say", "args": ["now"]}]})
        for _ in range(2):
            server.proc.send_signal(signal.SIGUSR1)
            event = client.next(K.RemoteEvent)
            self.assertEqual((event.remote, event.args), (say, ["now"]))
        self.assertEqual([line for line in server.log() if line.startswith("note signal")],
                         ["note signal", "note signal"])

    def test_join_token_is_checked(self):
        server = start(self, os.path.join(HERE, "places", "basic"), "--token", "s3cret")
        wrong = connect(self, server)
        wrong.hello("Eve", "guess")
        self.assertEqual(wrong.wait_closed(), [])
        right = connect(self, server)
        right.hello("Ada", "s3cret")
        self.assertEqual(right.until(K.StartGame)[-1].kind, K.StartGame)
        self.assertIn("note client 1 gone: refused: wrong join token", server.log())

    def test_log_goes_to_stdout_without_a_log_file(self):
        proc = subprocess.run([sys.executable, "-B", SERVE, os.path.join(HERE, "places", "basic"),
                               "--port", "0", "--max-seconds", "0.3"], capture_output=True, timeout=20)
        self.assertEqual(proc.returncode, 0)
        lines = proc.stdout.decode().splitlines()
        self.assertRegex(lines[0], r"^listening on 127\.0\.0\.1:\d+$")
        self.assertEqual(lines[1:], ["note time limit reached"])

    def test_demo_script_joins_the_player_to_the_demo_server(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        player = os.path.join(tmp.name, "player")
        with open(player, "w", encoding="utf-8") as f:
            f.write(f"""#!{sys.executable} -B
import sys
sys.path.insert(0, {HERE!r})
from vornserver.client import FakeClient
from vornserver.wire import MessageKind as K
host, port = sys.argv[1].split(":")
client = FakeClient(int(port))
client.hello(sys.argv[2])
client.until(K.StartGame)
client.close()
sys.exit(7)
""")
        os.chmod(player, 0o755)
        log = os.path.join(tmp.name, "server.log")
        proc = subprocess.run([os.path.join(HERE, "demo.sh"), player, "Zed"], capture_output=True,
                              timeout=60, env=dict(os.environ, VORN_DEMO_LOG=log))
        self.assertEqual(proc.returncode, 7, proc.stderr)
        with open(log, encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertIn('recv Hello name="Zed" token=""', lines)
        self.assertEqual(lines[-1], "note client 1 gone: the client closed the connection")

    def test_bad_place_fails_before_listening(self):
        bad = place_dir(self, {"services": [{"service": "Workspace", "children": [{"class": 1}]}]})
        proc = subprocess.run([sys.executable, "-B", SERVE, bad, "--port", "0"],
                              capture_output=True, timeout=20)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stdout, b"")
        self.assertIn(b"\"class\" must be a class name", proc.stderr)


if __name__ == "__main__":
    unittest.main()
