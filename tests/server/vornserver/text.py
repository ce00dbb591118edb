"""Stable one-line text of values and messages, for the server's log."""

from __future__ import annotations

import json
import math
import struct
from typing import Any, Callable, Optional

from . import wire

# Gives the dotted path of a bound id, or None when the id is not bound.
Namer = Callable[[int], Optional[str]]


def number(x: float) -> str:
    if isinstance(x, bool):
        return "true" if x else "false"
    if isinstance(x, int):
        return str(x)
    if math.isnan(x):
        return "nan"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    if x.is_integer() and abs(x) < 1e15:
        return str(int(x)) if x != 0 or math.copysign(1, x) > 0 else "-0"
    return repr(x)


def single(x: float) -> str:
    """The shortest text that reads back as the same single-precision float."""
    if isinstance(x, int):
        return str(x)
    if math.isnan(x) or math.isinf(x) or (x.is_integer() and abs(x) < 1e9):
        return number(x)
    bits = struct.pack("<f", x)
    for digits in range(1, 10):
        s = "%.*g" % (digits, x)
        if struct.pack("<f", float(s)) == bits:
            return s
    return repr(x)


def string(s: str) -> str:
    return json.dumps(s)


def instance(ident: int, namer: Optional[Namer]) -> str:
    name = namer(ident) if namer else None
    return f"#{ident} {name}" if name is not None else f"#{ident}"


def value(v: Any, namer: Optional[Namer] = None) -> str:
    if v is None:
        return "nil"
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, (int, float)):
        return number(v)
    if isinstance(v, str):
        return string(v)
    if isinstance(v, wire.FunctionValue):
        return "function"
    if isinstance(v, wire.InstanceRef):
        return f"Instance({instance(v.id, namer)})"
    if isinstance(v, wire.EnumItem):
        return f"EnumItem({v.enum_type}, {v.value})"
    if isinstance(v, wire.BrickColor):
        return f"BrickColor({v.number})"
    if isinstance(v, wire.CFrame):
        return "CFrame(" + ", ".join(single(c) for c in v.components) + ")"
    if isinstance(v, (wire.NumberSequence, wire.ColorSequence)):
        kps = ", ".join(" ".join(single(c) for c in kp) for kp in v.keypoints)
        return f"{type(v).__name__}({kps})"
    if isinstance(v, wire.Table):
        parts = [value(item, namer) for item in v.array]
        parts += [f"{string(k)}={value(item, namer)}" for k, item in v.named]
        return "{" + ", ".join(parts) + "}"
    if isinstance(v, (wire.UDim, wire.UDim2)):
        comps = [single(c) if isinstance(c, float) else str(c) for c in wire._fields(v)]
        return f"{type(v).__name__}({', '.join(comps)})"
    if hasattr(v, "__dataclass_fields__"):
        return f"{type(v).__name__}({', '.join(single(c) for c in wire._fields(v))})"
    return repr(v)


def values(vs, namer: Optional[Namer] = None) -> str:
    return "[" + ", ".join(value(v, namer) for v in vs) + "]"


_ID_FIELDS = {"id", "parent", "remote", "part", "humanoid"}


def message(msg: wire.Message, namer: Optional[Namer] = None) -> str:
    """Kind name, then name=value for each field in wire order."""
    parts = [msg.kind.name]
    for name, ftype in wire.LAYOUTS[msg.kind]:
        v = msg.fields[name]
        if name in _ID_FIELDS:
            text = instance(v, namer) if v else "#0"
        elif ftype in ("values",):
            text = values(v, namer)
        elif ftype == "pairs":
            text = "{" + ", ".join(f"{string(k)}={value(x, namer)}" for k, x in v) + "}"
        elif ftype == "strings":
            text = "[" + ", ".join(string(s) for s in v) + "]"
        else:
            text = value(v, namer)
        parts.append(f"{name}={text}")
    return " ".join(parts)
