"""Place loader: place.json plus the script sources beside it.

The format is described in tests/server/README.md. Everything is checked at
load time, so a broken place fails before any client connects, with the file
and the location of the fault in the message.
"""

from __future__ import annotations

import json
import math
import os
from dataclasses import dataclass, field
from typing import Any, Optional

from . import wire

SCRIPT_CLASSES = ("LocalScript", "ModuleScript", "Script")
PLAYER_ROOT = "@player"
CHARACTER_ROOT = "@character"


class PlaceError(Exception):
    pass


@dataclass(frozen=True)
class PathRef:
    """An instance named by its path in the place; resolved to an id when sent."""
    path: tuple

    def text(self) -> str:
        return ".".join(self.path)


@dataclass
class Node:
    class_name: str
    name: Optional[str]  # None: filled in when sent (the character takes the player's name)
    properties: list = field(default_factory=list)  # (name, value)
    attributes: list = field(default_factory=list)
    tags: list = field(default_factory=list)
    children: list = field(default_factory=list)
    where: str = ""


@dataclass
class Action:
    action: str
    args: dict
    where: str
    at: float = 0.0


@dataclass
class Rule:
    remote: PathRef
    reply: Any = None       # None, "echo" or a list of values
    error: Optional[str] = None
    actions: list = field(default_factory=list)
    where: str = ""


@dataclass
class Place:
    directory: str
    services: list          # Nodes whose class is the service class
    player: Node            # class Player; its name is the hello's player name
    character: Optional[Node]
    asset_table: Optional[str]
    events: list
    invokes: list
    timeline: list
    signal: list = field(default_factory=list)  # actions run on SIGUSR1

    def rule_for(self, rules: list, path: tuple) -> Optional[Rule]:
        for rule in rules:
            if rule.remote.path == path:
                return rule
        return None


# ---------------------------------------------------------------------------


def _no_duplicates(pairs):
    seen = {}
    for key, val in pairs:
        if key in seen:
            raise PlaceError(f"duplicate key {json.dumps(key)}")
        seen[key] = val
    return seen


def _is_number(x) -> bool:
    return isinstance(x, (int, float)) and not isinstance(x, bool)


def _numbers(raw, counts, kind, where):
    if not isinstance(raw, list) or len(raw) not in counts or not all(map(_is_number, raw)):
        want = " or ".join(str(c) for c in counts)
        raise PlaceError(f"{where}: {kind} needs a list of {want} numbers")
    return [float(x) for x in raw]


def _int(x, lo, hi, what, where):
    if not _is_number(x) or (isinstance(x, float) and not x.is_integer()):
        raise PlaceError(f"{where}: {what} must be a whole number")
    x = int(x)
    if not lo <= x <= hi:
        raise PlaceError(f"{where}: {what} {x} is outside {lo} to {hi}")
    return x


INT32 = (-2**31, 2**31 - 1)
INT16 = (-2**15, 2**15 - 1)


def parse_path(raw, where) -> PathRef:
    if isinstance(raw, str):
        parts = raw.split(".")
    elif isinstance(raw, list) and all(isinstance(p, str) for p in raw):
        parts = list(raw)
    else:
        raise PlaceError(f"{where}: a path is a dotted string or a list of names")
    if not parts or any(p == "" for p in parts):
        raise PlaceError(f"{where}: empty name in path {json.dumps(raw)}")
    return PathRef(tuple(parts))


def parse_value(raw: Any, where: str) -> Any:
    """Typed JSON to a wire value; instance values stay PathRefs until sent."""
    if raw is None or isinstance(raw, (bool, str)):
        return raw
    if _is_number(raw):
        return float(raw)
    if isinstance(raw, list):
        raise PlaceError(f"{where}: a bare list has no kind; write {{\"Table\": [...]}}")
    if not isinstance(raw, dict) or len(raw) != 1:
        raise PlaceError(f"{where}: a typed value is an object with exactly one kind key")
    (kind, arg), = raw.items()
    w = f"{where}: {kind}"
    if kind == "Vector2":
        return wire.Vector2(*_numbers(arg, (2,), kind, where))
    if kind == "Vector3":
        return wire.Vector3(*_numbers(arg, (3,), kind, where))
    if kind == "Vector3int16":
        if not isinstance(arg, list) or len(arg) != 3:
            raise PlaceError(f"{where}: Vector3int16 needs a list of 3 whole numbers")
        return wire.Vector3int16(*(_int(c, *INT16, "component", w) for c in arg))
    if kind == "CFrame":
        c = _numbers(arg, (3, 12), kind, where)
        return wire.CFrame(tuple(c) + (wire.IDENTITY_ROTATION if len(c) == 3 else ()))
    if kind == "Color3":
        return wire.Color3(*_numbers(arg, (3,), kind, where))
    if kind == "UDim":
        c = _numbers(arg, (2,), kind, where)
        return wire.UDim(c[0], _int(arg[1], *INT32, "offset", w))
    if kind == "UDim2":
        c = _numbers(arg, (4,), kind, where)
        return wire.UDim2(c[0], _int(arg[1], *INT32, "offset", w),
                          c[2], _int(arg[3], *INT32, "offset", w))
    if kind == "Rect":
        return wire.Rect(*_numbers(arg, (4,), kind, where))
    if kind == "NumberRange":
        return wire.NumberRange(*_numbers(arg, (2,), kind, where))
    if kind == "NumberSequence":
        if not isinstance(arg, list):
            raise PlaceError(f"{where}: NumberSequence needs a list of keypoints")
        kps = []
        for i, kp in enumerate(arg):
            c = _numbers(kp, (2, 3), "a NumberSequence keypoint", f"{where}[{i}]")
            kps.append(tuple(c) + ((0.0,) if len(c) == 2 else ()))
        return wire.NumberSequence(tuple(kps))
    if kind == "ColorSequence":
        if not isinstance(arg, list):
            raise PlaceError(f"{where}: ColorSequence needs a list of keypoints")
        return wire.ColorSequence(tuple(
            tuple(_numbers(kp, (4,), "a ColorSequence keypoint", f"{where}[{i}]"))
            for i, kp in enumerate(arg)))
    if kind == "PhysicalProperties":
        return wire.PhysicalProperties(*_numbers(arg, (5,), kind, where))
    if kind == "BrickColor":
        return wire.BrickColor(_int(arg, *INT32, "number", w))
    if kind == "EnumItem":
        if not (isinstance(arg, list) and len(arg) == 2 and isinstance(arg[0], str) and arg[0]):
            raise PlaceError(f"{where}: EnumItem needs [enum type name, value]")
        return wire.EnumItem(arg[0], _int(arg[1], *INT32, "value", w))
    if kind == "Instance":
        return wire.InstanceRef(0) if arg is None else parse_path(arg, w)
    if kind == "Table":
        return _parse_table(arg, w)
    if kind == "Function":
        if arg is not None:
            raise PlaceError(f"{where}: Function takes null")
        return wire.FUNCTION
    raise PlaceError(f"{where}: unknown value kind {json.dumps(kind)}")


def _parse_table(arg, where) -> wire.Table:
    if isinstance(arg, list):
        arg = {"array": arg}
    if not isinstance(arg, dict) or not set(arg) <= {"array", "named"}:
        raise PlaceError(f"{where}: a Table is a list, or an object with \"array\" and \"named\"")
    array = arg.get("array", [])
    if not isinstance(array, list):
        raise PlaceError(f"{where}: \"array\" must be a list")
    table = wire.Table([parse_value(v, f"{where}[{i}]") for i, v in enumerate(array)])
    named = arg.get("named", [])
    if isinstance(named, dict):
        named = list(named.items())
    elif isinstance(named, list):
        for i, pair in enumerate(named):
            if not (isinstance(pair, list) and len(pair) == 2 and isinstance(pair[0], str)):
                raise PlaceError(f"{where}: \"named\"[{i}] must be [key, value]")
    else:
        raise PlaceError(f"{where}: \"named\" must be an object or a list of [key, value]")
    table.named = [(k, parse_value(v, f"{where}.{k}")) for k, v in named]
    return table


def _pairs(raw, what, where) -> list:
    if raw is None:
        return []
    if not isinstance(raw, dict):
        raise PlaceError(f"{where}: \"{what}\" must be an object")
    label = "property" if what == "properties" else "attribute"
    return [(k, parse_value(v, f"{where}: {label} {k}")) for k, v in raw.items()]


def _tags(raw, where) -> list:
    if raw is None:
        return []
    if not isinstance(raw, list) or not all(isinstance(t, str) for t in raw):
        raise PlaceError(f"{where}: \"tags\" must be a list of strings")
    return list(raw)


def _check_keys(raw, allowed, where):
    if not isinstance(raw, dict):
        raise PlaceError(f"{where}: expected an object")
    unknown = sorted(set(raw) - set(allowed))
    if unknown:
        raise PlaceError(f"{where}: unknown key {json.dumps(unknown[0])}")


class _Loader:
    def __init__(self, directory: str):
        self.directory = os.path.abspath(directory)

    def read_source(self, name, where) -> str:
        if not isinstance(name, str) or not name:
            raise PlaceError(f"{where}: \"source\" must be a file name")
        path = os.path.normpath(os.path.join(self.directory, name))
        if os.path.commonpath([path, self.directory]) != self.directory:
            raise PlaceError(f"{where}: source {name} is outside the place")
        try:
            with open(path, "rb") as f:
                return f.read().decode("utf-8", "surrogateescape")
        except OSError as e:
            raise PlaceError(f"{where}: cannot read source {name}: {e.strerror}") from None

    def node(self, raw, parent, default_name=True, where=None) -> Node:
        _check_keys(raw, ("class", "name", "properties", "attributes", "tags",
                           "children", "source"), where or f"{parent}.(child)")
        cls = raw.get("class")
        if not isinstance(cls, str) or not cls:
            raise PlaceError(f"{where or parent}: \"class\" must be a class name")
        name = raw.get("name", cls if default_name else None)
        if name is not None and not isinstance(name, str):
            raise PlaceError(f"{where or parent}: \"name\" must be a string")
        here = where or f"{parent}.{name}"
        return self.fill(Node(cls, name, where=here), raw, here)

    def fill(self, node: Node, raw, where) -> Node:
        node.properties = _pairs(raw.get("properties"), "properties", where)
        if any(k == "Name" for k, _ in node.properties):
            raise PlaceError(f"{where}: the Name is given by \"name\", not as a property")
        if "source" in raw:
            if node.class_name not in SCRIPT_CLASSES:
                raise PlaceError(f"{where}: \"source\" is only for {', '.join(SCRIPT_CLASSES)}")
            if any(k == "Source" for k, _ in node.properties):
                raise PlaceError(f"{where}: both \"source\" and a Source property")
            node.properties.append(("Source", self.read_source(raw["source"], where)))
        node.attributes = _pairs(raw.get("attributes"), "attributes", where)
        node.tags = _tags(raw.get("tags"), where)
        children = raw.get("children", [])
        if not isinstance(children, list):
            raise PlaceError(f"{where}: \"children\" must be a list")
        node.children = [self.node(c, where) for c in children]
        return node

    def load(self) -> Place:
        path = os.path.join(self.directory, "place.json")
        try:
            with open(path, "rb") as f:
                doc = json.loads(f.read().decode("utf-8"), object_pairs_hook=_no_duplicates)
        except OSError as e:
            raise PlaceError(f"{path}: {e.strerror}") from None
        except UnicodeDecodeError:
            raise PlaceError(f"{path}: not UTF-8 text") from None
        except json.JSONDecodeError as e:
            raise PlaceError(f"{path}: not JSON: {e.msg} at line {e.lineno} column {e.colno}") from None
        except PlaceError as e:
            raise PlaceError(f"{path}: {e}") from None
        try:
            return self.place(doc)
        except PlaceError as e:
            raise PlaceError(f"{path}: {e}") from None

    def place(self, doc) -> Place:
        _check_keys(doc, ("comment", "services", "player", "assetTable", "behaviour"), "top level")
        services = []
        entries = doc.get("services", [])
        if not isinstance(entries, list):
            raise PlaceError("\"services\" must be a list")
        for i, raw in enumerate(entries):
            _check_keys(raw, ("service", "properties", "attributes", "tags", "children"),
                        f"services[{i}]")
            cls = raw.get("service")
            if not isinstance(cls, str) or not cls:
                raise PlaceError(f"services[{i}]: \"service\" must be a service class name")
            if any(s.class_name == cls for s in services):
                raise PlaceError(f"services[{i}]: service {cls} is listed twice")
            services.append(self.fill(Node(cls, cls, where=cls), raw, cls))
        for needed in ("Players", "Workspace"):
            if not any(s.class_name == needed for s in services):
                services.append(Node(needed, needed, where=needed))

        praw = doc.get("player", {})
        _check_keys(praw, ("properties", "attributes", "tags", "children", "character"), "player")
        player = self.fill(Node("Player", None, where=PLAYER_ROOT), praw, PLAYER_ROOT)
        character = None
        if praw.get("character") is not None:
            craw = praw["character"]
            if isinstance(craw, dict) and "name" in craw:
                raise PlaceError("player.character: the character takes the player's name")
            if isinstance(craw, dict):
                craw = dict(craw, **{"class": craw.get("class", "Model")})
            character = self.node(craw, None, default_name=False, where=CHARACTER_ROOT)

        table = doc.get("assetTable")
        if table is not None and not isinstance(table, (dict, str)):
            raise PlaceError("\"assetTable\" must be an object or a string")
        asset_table = json.dumps(table) if isinstance(table, dict) else table

        place = Place(self.directory, services, player, character, asset_table, [], [], [])
        self.behaviour(doc.get("behaviour", {}), place)
        check_refs(place)
        return place

    def behaviour(self, raw, place: Place):
        _check_keys(raw, ("events", "invokes", "timeline", "signal"), "behaviour")
        for key, out in (("events", place.events), ("invokes", place.invokes)):
            rules = raw.get(key, [])
            if not isinstance(rules, list):
                raise PlaceError(f"behaviour.{key} must be a list")
            for i, rraw in enumerate(rules):
                where = f"behaviour.{key}[{i}]"
                allowed = ("remote", "reply", "actions") if key == "events" else \
                          ("remote", "return", "error", "actions")
                _check_keys(rraw, allowed, where)
                if "remote" not in rraw:
                    raise PlaceError(f"{where}: \"remote\" is missing")
                rule = Rule(parse_path(rraw["remote"], where), where=where)
                answer_key = "reply" if key == "events" else "return"
                if answer_key in rraw:
                    rule.reply = _args(rraw[answer_key], f"{where}.{answer_key}")
                if "error" in rraw:
                    if answer_key in rraw or not isinstance(rraw["error"], str):
                        raise PlaceError(f"{where}: \"error\" is a string and excludes \"return\"")
                    rule.error = rraw["error"]
                rule.actions = [self.action(a, f"{where}.actions[{j}]", timed=False)
                                for j, a in enumerate(_list(rraw.get("actions", []), where))]
                if any(r.remote == rule.remote for r in out):
                    raise PlaceError(f"{where}: a second rule for {rule.remote.text()}")
                out.append(rule)
        timeline = [self.action(a, f"behaviour.timeline[{i}]", timed=True)
                    for i, a in enumerate(_list(raw.get("timeline", []), "behaviour.timeline"))]
        place.timeline = sorted(timeline, key=lambda a: a.at)  # stable: equal times keep order
        place.signal = [self.action(a, f"behaviour.signal[{i}]", timed=False)
                        for i, a in enumerate(_list(raw.get("signal", []), "behaviour.signal"))]

    def action(self, raw, where, timed) -> Action:
        if not isinstance(raw, dict) or not isinstance(raw.get("action"), str):
            raise PlaceError(f"{where}: an action is an object with \"action\"")
        name = raw["action"]
        if name not in ACTIONS:
            raise PlaceError(f"{where}: unknown action {json.dumps(name)}")
        required, optional = ACTIONS[name]
        allowed = ("action",) + required + optional + (("at",) if timed else ())
        _check_keys(raw, allowed, where)
        for key in required:
            if key not in raw:
                raise PlaceError(f"{where}: {name} needs \"{key}\"")
        at = 0.0
        if timed:
            at = raw.get("at")
            if not _is_number(at) or not math.isfinite(at) or at < 0:
                raise PlaceError(f"{where}: \"at\" must be a number of seconds, 0 or more")
        args = {}
        for key, val in raw.items():
            w = f"{where}.{key}"
            if key in ("action", "at"):
                continue
            if key in ("target", "remote"):
                args[key] = parse_path(val, w)
            elif key == "parent":
                args[key] = None if val is None else parse_path(val, w)
            elif key == "value":
                args[key] = parse_value(val, w)
            elif key == "args":
                args[key] = _args(val, w)
                if timed and args[key] == "echo":
                    raise PlaceError(f"{w}: \"echo\" only answers a client message")
            elif key == "tags":
                args[key] = _tags(val, w)
            elif key in ("property", "attribute", "message", "text"):
                if not isinstance(val, str):
                    raise PlaceError(f"{w}: must be a string")
                args[key] = val
            elif key == "bytesPerSecond":
                if val is not None and (not _is_number(val) or not math.isfinite(val) or val < 0):
                    raise PlaceError(f"{w}: must be a number of bytes, 0 or more, or null")
                args[key] = val
            elif key == "abort":
                if not isinstance(val, bool):
                    raise PlaceError(f"{w}: must be true or false")
                args[key] = val
            elif key == "table":
                if not isinstance(val, dict):
                    raise PlaceError(f"{w}: must be an object")
                args[key] = json.dumps(val)
            elif key == "instance":
                args[key] = self.node(val, None, where=w)
        if name == "assetTable" and ("table" in args) == ("text" in args):
            raise PlaceError(f"{where}: assetTable takes either \"table\" or \"text\"")
        return Action(name, args, where, float(at))


def _list(raw, where) -> list:
    if not isinstance(raw, list):
        raise PlaceError(f"{where}: expected a list")
    return raw


def _args(raw, where):
    if raw == "echo":
        return "echo"
    if not isinstance(raw, list):
        raise PlaceError(f"{where}: arguments are \"echo\" or a list of values")
    return [parse_value(v, f"{where}[{i}]") for i, v in enumerate(raw)]


# action name -> (required keys, optional keys)
ACTIONS = {
    "fireEvent": (("remote",), ("args",)),
    "invoke": (("remote",), ("args",)),
    "setProperty": (("target", "property", "value"), ()),
    "setAttribute": (("target", "attribute", "value"), ()),
    "setTags": (("target", "tags"), ()),
    "reparent": (("target", "parent"), ()),
    "destroy": (("target",), ()),
    "create": (("parent", "instance"), ()),
    "kick": ((), ("message",)),
    "close": ((), ("abort",)),
    "assetTable": ((), ("table", "text")),
    "flushDeferred": ((), ()),
    "readRate": (("bytesPerSecond",), ()),
}


# ---------------------------------------------------------------------------
# References


def find(place: Place, path: tuple) -> Optional[Node]:
    """The node a path names in the place as loaded (first child by name)."""
    root, rest = path[0], path[1:]
    if root == PLAYER_ROOT:
        node = place.player
    elif root == CHARACTER_ROOT:
        node = place.character
    else:
        node = next((s for s in place.services if s.class_name == root), None)
    for name in rest:
        if node is None:
            return None
        node = next((c for c in node.children if c.name == name), None)
    return node


def _refs(v, out):
    if isinstance(v, PathRef):
        out.append(v)
    elif isinstance(v, wire.Table):
        for item in v.array:
            _refs(item, out)
        for _, item in v.named:
            _refs(item, out)


def _walk(node: Node):
    yield node
    for c in node.children:
        yield from _walk(c)


def check_refs(place: Place) -> None:
    """Instance values and rule remotes must name something in the place.

    Timeline targets may name instances that a timeline "create" makes, so
    they are resolved when they run."""
    roots = list(place.services) + [place.player] + ([place.character] if place.character else [])
    for root in roots:
        for node in _walk(root):
            for label, pairs in (("property", node.properties), ("attribute", node.attributes)):
                for key, v in pairs:
                    refs = []
                    _refs(v, refs)
                    for ref in refs:
                        if find(place, ref.path) is None:
                            raise PlaceError(f"{node.where}: {label} {key}: "
                                             f"no instance at {ref.text()}")
    for rule in place.events + place.invokes:
        if find(place, rule.remote.path) is None:
            raise PlaceError(f"{rule.where}: no instance at {rule.remote.text()}")


def load_place(directory: str) -> Place:
    if not os.path.isdir(directory):
        raise PlaceError(f"{directory}: not a directory")
    return _Loader(directory).load()
