"""Wire codec of the game protocol: frames, primitives, tagged values, messages.

Every message kind can be encoded and decoded in both directions, so the same
module serves the server (encode server kinds, decode client kinds) and the
fake clients of the tests (the other way round).
"""

from __future__ import annotations

import enum
import math
import struct
from dataclasses import dataclass, field
from typing import Any, Callable, Iterable, Optional

TRUNCATED = "network message truncated"
UNKNOWN_TAG = "unknown value tag in network message"
TOO_DEEP = "network message nests tables too deeply"

# Tables nest without a bound in the protocol; the reader stops here so a
# hostile message cannot exhaust the Python stack.
MAX_TABLE_DEPTH = 64


class WireError(ValueError):
    """A payload that cannot be decoded."""


# ---------------------------------------------------------------------------
# Value kinds. Plain Python values stand for nil (None), boolean (bool),
# number (float, int accepted on writing) and string (str).


class ValueKind(enum.IntEnum):
    Nil = 0
    Boolean = 1
    Number = 2
    String = 3
    Vector2 = 4
    Vector3 = 5
    Vector3int16 = 6
    CFrame = 7
    Color3 = 8
    UDim = 9
    UDim2 = 10
    Rect = 11
    NumberRange = 12
    NumberSequence = 13
    ColorSequence = 14
    PhysicalProperties = 15
    BrickColor = 16
    EnumItem = 17
    Instance = 18
    Table = 19
    Function = 20


@dataclass(frozen=True)
class Vector2:
    x: float
    y: float


@dataclass(frozen=True)
class Vector3:
    x: float
    y: float
    z: float


@dataclass(frozen=True)
class Vector3int16:
    x: int
    y: int
    z: int


IDENTITY_ROTATION = (1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0)


@dataclass(frozen=True)
class CFrame:
    """Position x, y, z, then the rotation R00..R22 row by row."""
    components: tuple

    @staticmethod
    def at(x: float, y: float, z: float) -> "CFrame":
        return CFrame((x, y, z) + IDENTITY_ROTATION)


@dataclass(frozen=True)
class Color3:
    r: float
    g: float
    b: float


@dataclass(frozen=True)
class UDim:
    scale: float
    offset: int


@dataclass(frozen=True)
class UDim2:
    x_scale: float
    x_offset: int
    y_scale: float
    y_offset: int


@dataclass(frozen=True)
class Rect:
    min_x: float
    min_y: float
    max_x: float
    max_y: float


@dataclass(frozen=True)
class NumberRange:
    min: float
    max: float


@dataclass(frozen=True)
class NumberSequence:
    """Keypoints (time, value, envelope) in the order they travel."""
    keypoints: tuple


@dataclass(frozen=True)
class ColorSequence:
    """Keypoints (time, r, g, b) in the order they travel."""
    keypoints: tuple


@dataclass(frozen=True)
class PhysicalProperties:
    density: float
    friction: float
    elasticity: float
    friction_weight: float
    elasticity_weight: float


@dataclass(frozen=True)
class BrickColor:
    number: int


@dataclass(frozen=True)
class EnumItem:
    enum_type: str
    value: int


@dataclass(frozen=True)
class InstanceRef:
    """An instance named by its network id; id 0 names none."""
    id: int


@dataclass
class Table:
    array: list = field(default_factory=list)
    named: list = field(default_factory=list)  # (key, value) pairs, duplicates kept


class FunctionValue:
    """A script function: travels as a bare tag and arrives as nil."""

    def __eq__(self, other):
        return isinstance(other, FunctionValue)

    def __hash__(self):
        return 20

    def __repr__(self):
        return "FUNCTION"


FUNCTION = FunctionValue()

_F32_KINDS = {
    Vector2: (ValueKind.Vector2, 2),
    Vector3: (ValueKind.Vector3, 3),
    Color3: (ValueKind.Color3, 3),
    Rect: (ValueKind.Rect, 4),
    NumberRange: (ValueKind.NumberRange, 2),
    PhysicalProperties: (ValueKind.PhysicalProperties, 5),
}


def kind_of(value: Any) -> ValueKind:
    if value is None:
        return ValueKind.Nil
    if isinstance(value, bool):
        return ValueKind.Boolean
    if isinstance(value, (int, float)):
        return ValueKind.Number
    if isinstance(value, str):
        return ValueKind.String
    entry = _F32_KINDS.get(type(value))
    if entry:
        return entry[0]
    for cls, kind in ((Vector3int16, ValueKind.Vector3int16), (CFrame, ValueKind.CFrame),
                      (UDim, ValueKind.UDim), (UDim2, ValueKind.UDim2),
                      (NumberSequence, ValueKind.NumberSequence),
                      (ColorSequence, ValueKind.ColorSequence),
                      (BrickColor, ValueKind.BrickColor), (EnumItem, ValueKind.EnumItem),
                      (InstanceRef, ValueKind.Instance), (Table, ValueKind.Table),
                      (FunctionValue, ValueKind.Function)):
        if isinstance(value, cls):
            return kind
    raise TypeError(f"no network value kind for {type(value).__name__}")


def f32(x: float) -> float:
    """The nearest single-precision value, as the wire keeps it."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


# ---------------------------------------------------------------------------
# Writing


class Writer:
    """Builds one payload."""

    def __init__(self, kind: Optional[int] = None):
        self.out = bytearray()
        if kind is not None:
            self.u8(kind)

    def bytes(self) -> bytes:
        return bytes(self.out)

    def u8(self, v: int) -> None:
        self.out.append(v & 0xFF)

    def u32(self, v: int) -> None:
        self.out += struct.pack("<I", v & 0xFFFFFFFF)

    def i32(self, v: int) -> None:
        self.u32(v)  # two's-complement bit pattern

    def f32(self, v: float) -> None:
        self.out += _pack_f32(v)

    def f64(self, v: float) -> None:
        self.out += struct.pack("<d", float(v))

    def string(self, s) -> None:
        data = s if isinstance(s, (bytes, bytearray)) else s.encode("utf-8", "surrogateescape")
        self.u32(len(data))
        self.out += data

    def value(self, v: Any) -> None:
        kind = kind_of(v)
        self.u8(kind)
        self.payload(kind, v)

    def values(self, vs: Iterable[Any]) -> None:
        vs = list(vs)
        self.u32(len(vs))
        for v in vs:
            self.value(v)

    def payload(self, kind: ValueKind, v: Any) -> None:
        if kind in (ValueKind.Nil, ValueKind.Function):
            return
        if kind == ValueKind.Boolean:
            self.u8(1 if v else 0)
        elif kind == ValueKind.Number:
            self.f64(v)
        elif kind == ValueKind.String:
            self.string(v)
        elif type(v) in _F32_KINDS:
            for c in _fields(v):
                self.f32(c)
        elif kind == ValueKind.Vector3int16:
            self.u32((v.x & 0xFFFF) | ((v.y & 0xFFFF) << 16))
            self.u32(v.z & 0xFFFF)
        elif kind == ValueKind.CFrame:
            if len(v.components) != 12:
                raise ValueError("a CFrame has 12 components")
            for c in v.components:
                self.f32(c)
        elif kind == ValueKind.UDim:
            self.f32(v.scale)
            self.i32(v.offset)
        elif kind == ValueKind.UDim2:
            self.f32(v.x_scale)
            self.i32(v.x_offset)
            self.f32(v.y_scale)
            self.i32(v.y_offset)
        elif kind in (ValueKind.NumberSequence, ValueKind.ColorSequence):
            width = 3 if kind == ValueKind.NumberSequence else 4
            self.u32(len(v.keypoints))
            for kp in v.keypoints:
                if len(kp) != width:
                    raise ValueError(f"a {kind.name} keypoint has {width} numbers")
                for c in kp:
                    self.f32(c)
        elif kind == ValueKind.BrickColor:
            self.i32(v.number)
        elif kind == ValueKind.EnumItem:
            self.string(v.enum_type)
            self.i32(v.value)
        elif kind == ValueKind.Instance:
            self.u32(v.id)
        elif kind == ValueKind.Table:
            self.u32(len(v.array))
            for item in v.array:
                self.value(item)
            self.u32(len(v.named))
            for key, item in v.named:
                self.string(key)
                self.value(item)


def _pack_f32(v: float) -> bytes:
    try:
        return struct.pack("<f", v)
    except OverflowError:
        # Doubles beyond the float range become infinities, as a C cast does.
        return struct.pack("<f", math.copysign(math.inf, v))


def _fields(v) -> tuple:
    return tuple(getattr(v, name) for name in v.__dataclass_fields__)


def encode_value(v: Any) -> bytes:
    w = Writer()
    w.value(v)
    return w.bytes()


def encode_values(vs: Iterable[Any]) -> bytes:
    w = Writer()
    w.values(vs)
    return w.bytes()


# ---------------------------------------------------------------------------
# Reading

# Called with (enum type name, value); answers the item to keep, or None when
# the receiver does not know it. Without one, every item is kept as it came.
EnumLookup = Callable[[str, int], Optional[EnumItem]]
# Called with a non-zero id; answers the value to keep, or None for nil.
InstanceResolver = Callable[[int], Any]


class Reader:
    """A forward-only cursor over one payload; every read is bounds-checked."""

    def __init__(self, data: bytes, resolve: Optional[InstanceResolver] = None,
                 enum_lookup: Optional[EnumLookup] = None):
        self.data = memoryview(bytes(data))
        self.size = len(self.data)
        self.position = 0
        self.resolve = resolve
        self.enum_lookup = enum_lookup

    def remaining(self) -> int:
        return self.size - self.position

    def _take(self, n: int) -> memoryview:
        if n > self.size - self.position:
            raise WireError(TRUNCATED)
        chunk = self.data[self.position:self.position + n]
        self.position += n
        return chunk

    def u8(self) -> int:
        return self._take(1)[0]

    def u32(self) -> int:
        return struct.unpack("<I", self._take(4))[0]

    def i32(self) -> int:
        return struct.unpack("<i", self._take(4))[0]

    def f32(self) -> float:
        return struct.unpack("<f", self._take(4))[0]

    def f64(self) -> float:
        low = self.u32()
        high = self.u32()
        return struct.unpack("<d", struct.pack("<II", low, high))[0]

    def string(self) -> str:
        n = self.u32()
        return bytes(self._take(n)).decode("utf-8", "surrogateescape")

    def values(self) -> list:
        count = self.u32()
        out = []
        for _ in range(count):  # never sized ahead from the count
            out.append(self.value())
        return out

    def value(self, depth: int = 0) -> Any:
        tag = self.u8()
        if tag > 20:
            raise WireError(UNKNOWN_TAG)
        kind = ValueKind(tag)
        if kind in (ValueKind.Nil, ValueKind.Function):
            return None
        if kind == ValueKind.Boolean:
            return self.u8() != 0
        if kind == ValueKind.Number:
            return self.f64()
        if kind == ValueKind.String:
            return self.string()
        if kind == ValueKind.Vector2:
            return Vector2(self.f32(), self.f32())
        if kind == ValueKind.Vector3:
            return Vector3(self.f32(), self.f32(), self.f32())
        if kind == ValueKind.Vector3int16:
            xy = self.u32()
            z = self.u32()
            return Vector3int16(_s16(xy & 0xFFFF), _s16(xy >> 16), _s16(z & 0xFFFF))
        if kind == ValueKind.CFrame:
            return CFrame(tuple(self.f32() for _ in range(12)))
        if kind == ValueKind.Color3:
            return Color3(self.f32(), self.f32(), self.f32())
        if kind == ValueKind.UDim:
            return UDim(self.f32(), self.i32())
        if kind == ValueKind.UDim2:
            return UDim2(self.f32(), self.i32(), self.f32(), self.i32())
        if kind == ValueKind.Rect:
            return Rect(self.f32(), self.f32(), self.f32(), self.f32())
        if kind == ValueKind.NumberRange:
            return NumberRange(self.f32(), self.f32())
        if kind == ValueKind.NumberSequence:
            count = self.u32()
            kps = []
            for _ in range(count):
                kps.append((self.f32(), self.f32(), self.f32()))
            return NumberSequence(tuple(kps))
        if kind == ValueKind.ColorSequence:
            count = self.u32()
            kps = []
            for _ in range(count):
                kps.append((self.f32(), self.f32(), self.f32(), self.f32()))
            return ColorSequence(tuple(kps))
        if kind == ValueKind.PhysicalProperties:
            return PhysicalProperties(*(self.f32() for _ in range(5)))
        if kind == ValueKind.BrickColor:
            return BrickColor(self.i32())
        if kind == ValueKind.EnumItem:
            item = EnumItem(self.string(), self.i32())  # both fields always consumed
            return self.enum_lookup(item.enum_type, item.value) if self.enum_lookup else item
        if kind == ValueKind.Instance:
            ident = self.u32()
            if ident == 0:
                return None
            return self.resolve(ident) if self.resolve else InstanceRef(ident)
        # Table
        if depth >= MAX_TABLE_DEPTH:
            raise WireError(TOO_DEEP)
        table = Table()
        for _ in range(self.u32()):
            table.array.append(self.value(depth + 1))
        for _ in range(self.u32()):
            key = self.string()
            table.named.append((key, self.value(depth + 1)))
        return table


def _s16(v: int) -> int:
    return v - 0x10000 if v & 0x8000 else v


def decode_value(data: bytes, **kw) -> Any:
    return Reader(data, **kw).value()


# ---------------------------------------------------------------------------
# Messages


class MessageKind(enum.IntEnum):
    Hello = 1
    BindService = 2
    Create = 3
    SetProperty = 4
    SetAttribute = 5
    SetTags = 6
    Reparent = 7
    Destroy = 8
    RemoteEvent = 9
    Invoke = 10
    InvokeResult = 11
    LocalPlayer = 12
    StartGame = 13
    FlushDeferred = 14
    PartState = 15
    HumanoidState = 16
    AssetTable = 17


CLIENT_KINDS = frozenset({MessageKind.Hello, MessageKind.RemoteEvent, MessageKind.Invoke,
                          MessageKind.InvokeResult, MessageKind.PartState,
                          MessageKind.HumanoidState})
SERVER_KINDS = frozenset(set(MessageKind) - {MessageKind.Hello, MessageKind.PartState,
                                             MessageKind.HumanoidState})

# Field layouts after the kind byte. Field types:
#   u8, u32, bool (u8, non-zero true), string, value, values,
#   pairs (u32 n, n x (string, value)), strings (u32 k, k x string),
#   cframe (12 x f32), vector3 (3 x f32).
LAYOUTS = {
    MessageKind.Hello: (("name", "string"), ("token", "string")),
    MessageKind.BindService: (("id", "u32"), ("class_name", "string")),
    MessageKind.Create: (("id", "u32"), ("parent", "u32"), ("class_name", "string"),
                         ("name", "string"), ("properties", "pairs"),
                         ("attributes", "pairs"), ("tags", "strings")),
    MessageKind.SetProperty: (("id", "u32"), ("property", "string"), ("value", "value")),
    MessageKind.SetAttribute: (("id", "u32"), ("attribute", "string"), ("value", "value")),
    MessageKind.SetTags: (("id", "u32"), ("tags", "strings")),
    MessageKind.Reparent: (("id", "u32"), ("parent", "u32")),
    MessageKind.Destroy: (("id", "u32"),),
    MessageKind.RemoteEvent: (("remote", "u32"), ("args", "values")),
    MessageKind.Invoke: (("call", "u32"), ("remote", "u32"), ("args", "values")),
    MessageKind.InvokeResult: (("call", "u32"), ("ok", "bool"), ("values", "values")),
    MessageKind.LocalPlayer: (("id", "u32"),),
    MessageKind.StartGame: (),
    MessageKind.FlushDeferred: (),
    MessageKind.PartState: (("part", "u32"), ("cframe", "cframe"), ("linear", "vector3"),
                            ("angular", "vector3")),
    MessageKind.HumanoidState: (("humanoid", "u32"), ("state", "u8")),
    MessageKind.AssetTable: (("text", "string"),),
}


class Message:
    """One decoded or to-be-encoded message: its kind and its named fields."""

    __slots__ = ("kind", "fields")

    def __init__(self, kind: MessageKind, **fields):
        kind = MessageKind(kind)
        expected = [name for name, _ in LAYOUTS[kind]]
        if sorted(fields) != sorted(expected):
            raise TypeError(f"{kind.name} has the fields {expected}, not {sorted(fields)}")
        self.kind = kind
        self.fields = {name: fields[name] for name in expected}

    def __getattr__(self, name):
        try:
            return self.fields[name]
        except KeyError:
            raise AttributeError(name) from None

    def __eq__(self, other):
        return isinstance(other, Message) and (self.kind, self.fields) == (other.kind, other.fields)

    def __repr__(self):
        inner = ", ".join(f"{k}={v!r}" for k, v in self.fields.items())
        return f"Message({self.kind.name}, {inner})"


def encode_message(msg: Message) -> bytes:
    w = Writer(msg.kind)
    for name, ftype in LAYOUTS[msg.kind]:
        v = msg.fields[name]
        if ftype == "u8":
            w.u8(v)
        elif ftype == "u32":
            w.u32(v)
        elif ftype == "bool":
            w.u8(1 if v else 0)
        elif ftype == "string":
            w.string(v)
        elif ftype == "value":
            w.value(v)
        elif ftype == "values":
            w.values(v)
        elif ftype == "pairs":
            w.u32(len(v))
            for key, item in v:
                w.string(key)
                w.value(item)
        elif ftype == "strings":
            w.u32(len(v))
            for s in v:
                w.string(s)
        elif ftype == "cframe":
            w.payload(ValueKind.CFrame, v)
        elif ftype == "vector3":
            w.payload(ValueKind.Vector3, v)
    return w.bytes()


def make(kind: MessageKind, **fields) -> bytes:
    return encode_message(Message(kind, **fields))


class UnknownKind(WireError):
    """A kind byte outside 1 to 17; the payload is otherwise untouched."""

    def __init__(self, kind: int):
        super().__init__(f"unknown message kind {kind}")
        self.kind = kind


def decode_message(payload: bytes, resolve: Optional[InstanceResolver] = None,
                   enum_lookup: Optional[EnumLookup] = None) -> Message:
    """Decodes a whole payload; raises WireError (UnknownKind for a bad kind byte).

    Bytes after the last field are ignored."""
    r = Reader(payload, resolve, enum_lookup)
    kind_byte = r.u8()
    if not 1 <= kind_byte <= 17:
        raise UnknownKind(kind_byte)
    kind = MessageKind(kind_byte)
    fields = {}
    for name, ftype in LAYOUTS[kind]:
        if ftype == "u8":
            fields[name] = r.u8()
        elif ftype == "u32":
            fields[name] = r.u32()
        elif ftype == "bool":
            fields[name] = r.u8() != 0
        elif ftype == "string":
            fields[name] = r.string()
        elif ftype == "value":
            fields[name] = r.value()
        elif ftype == "values":
            fields[name] = r.values()
        elif ftype == "pairs":
            pairs = []
            for _ in range(r.u32()):
                key = r.string()
                pairs.append((key, r.value()))
            fields[name] = pairs
        elif ftype == "strings":
            fields[name] = [r.string() for _ in range(r.u32())]
        elif ftype == "cframe":
            fields[name] = CFrame(tuple(r.f32() for _ in range(12)))
        elif ftype == "vector3":
            fields[name] = Vector3(r.f32(), r.f32(), r.f32())
    return Message(kind, **fields)


# ---------------------------------------------------------------------------
# Frames


def frame(payload: bytes) -> bytes:
    return struct.pack("<I", len(payload)) + payload


class FrameCutter:
    """Cuts a byte stream into payloads.

    A frame longer than max_frame is consumed without being kept: its bytes are
    skipped as they arrive and it is reported once as oversized, so the stream
    stays aligned and memory stays bounded."""

    def __init__(self, max_frame: int = 16 * 1024 * 1024):
        self.max_frame = max_frame
        self.buffer = bytearray()
        self.skipping = 0

    def feed(self, data: bytes) -> list:
        """Returns a list of items: payload bytes, or ('oversized', length)."""
        out = []
        if self.skipping:
            n = min(self.skipping, len(data))
            self.skipping -= n
            data = data[n:]
        self.buffer += data
        pos = 0
        while len(self.buffer) - pos >= 4:
            length = struct.unpack_from("<I", self.buffer, pos)[0]
            if length > self.max_frame:
                out.append(("oversized", length))
                pos += 4
                available = len(self.buffer) - pos
                take = min(available, length)
                pos += take
                self.skipping = length - take
                if self.skipping:
                    break
                continue
            if len(self.buffer) - pos - 4 < length:
                break
            out.append(bytes(self.buffer[pos + 4:pos + 4 + length]))
            pos += 4 + length
        del self.buffer[:pos]
        return out

    def pending(self) -> int:
        return len(self.buffer) + self.skipping
