"""Wire codec: the byte examples, round trips of every kind, bad input."""

import random
import struct
import sys
import unittest

sys.dont_write_bytecode = True

from vornserver import text, wire  # noqa: E402
from vornserver.wire import MessageKind as K  # noqa: E402

H = bytes.fromhex


class ByteExamples(unittest.TestCase):
    """Exact bytes that both ends of the connection must agree on."""

    def test_encodings(self):
        table = wire.Table([1.0, "x"], [("k", True)])
        cases = [
            ("number 1.0", 1.0, H("02 0000000000 00F03F")),
            ("true", True, H("01 01")),
            ("false", False, H("01 00")),
            ("nil", None, H("00")),
            ("Vector3int16", wire.Vector3int16(-1, 2, -3), H("06 FFFF0200 FDFF0000")),
            ("string abc", "abc", H("03 03000000 616263")),
            ("empty string", "", H("03 00000000")),
            ("function", wire.FUNCTION, H("14")),
            ("table", table, H("13 02000000 02 000000000000F03F 03 01000000 78"
                               "01000000 01000000 6B 01 01")),
            ("Vector3", wire.Vector3(1, 2, 3), H("05 0000803F 00000040 00004040")),
            ("UDim negative offset", wire.UDim(0.5, -1), H("09 0000003F FFFFFFFF")),
            ("EnumItem", wire.EnumItem("Material", 256), H("11 08000000") + b"Material" + H("00010000")),
            ("Instance", wire.InstanceRef(7), H("12 07000000")),
            ("BrickColor", wire.BrickColor(194), H("10 C2000000")),
        ]
        for label, value, expected in cases:
            with self.subTest(label):
                self.assertEqual(wire.encode_value(value), expected)
        self.assertEqual(wire.encode_values([]), H("00000000"))

    def test_lenient_reads(self):
        cases = [
            ("boolean byte 7 is true", H("01 07"), True),
            ("Vector3int16 ignores z's high bits", H("06 FFFF0200 FDFFABCD"), wire.Vector3int16(-1, 2, -3)),
            ("function arrives as nil", H("14"), None),
            ("tag 0 is nil", H("00"), None),
            ("instance id 0 is nil", H("12 00000000"), None),
            ("unsorted keypoints keep their order",
             H("0D 02000000") + struct.pack("<6f", 1, 0, 0, 0, 1, 0),
             wire.NumberSequence(((1.0, 0.0, 0.0), (0.0, 1.0, 0.0)))),
            ("a non-orthonormal CFrame is kept",
             H("07") + struct.pack("<12f", *range(12)), wire.CFrame(tuple(float(i) for i in range(12)))),
        ]
        for label, data, expected in cases:
            with self.subTest(label):
                self.assertEqual(wire.decode_value(data), expected)

    def test_duplicate_table_keys_are_kept_in_order(self):
        data = H("13 00000000 02000000 01000000 6B 02 000000000000F03F 01000000 6B 02 0000000000000040")
        self.assertEqual(wire.decode_value(data).named, [("k", 1.0), ("k", 2.0)])

    def test_unknown_enum_reads_as_nil_and_keeps_alignment(self):
        data = wire.encode_values([wire.EnumItem("NoSuchEnum", 5), "after"])
        r = wire.Reader(data, enum_lookup=lambda t, v: None)
        self.assertEqual(r.values(), [None, "after"])

    def test_resolver_sees_only_non_zero_ids(self):
        seen = []

        def resolve(ident):
            seen.append(ident)
            return None

        r = wire.Reader(wire.encode_values([wire.InstanceRef(0), wire.InstanceRef(7)]), resolve=resolve)
        self.assertEqual(r.values(), [None, None])
        self.assertEqual(seen, [7])


ALL_KINDS = [
    None, True, False, 0.0, -2.5, 1e300, "text \u00e9", "", wire.Vector2(1.5, -2),
    wire.Vector3(1, 2, 3), wire.Vector3int16(-32768, 32767, 0),
    wire.CFrame((1, 2, 3, 0, 0, 1, 0, 1, 0, -1, 0, 0)), wire.Color3(2, -1, 0.5),
    wire.UDim(0.25, -2147483648), wire.UDim2(0, 100, 1, -20), wire.Rect(0, 0, 10, 20),
    wire.NumberRange(1, 5), wire.NumberSequence(((0, 1, 0), (1, 0, 0.5))),
    wire.NumberSequence(()), wire.ColorSequence(((0, 1, 0, 0), (1, 0, 0, 1))),
    wire.PhysicalProperties(0.75, 0.25, 0.5, 1, 1), wire.BrickColor(-5),
    wire.EnumItem("Material", 256), wire.InstanceRef(42),
    wire.Table([1.0, wire.Table([], [("deep", wire.Vector2(1, 2))])], [("k", True), ("k", "again")]),
    wire.Table(),
]


class RoundTrips(unittest.TestCase):
    def test_every_value_kind(self):
        for value in ALL_KINDS:
            with self.subTest(text.value(value)):
                data = wire.encode_value(value)
                self.assertEqual(data[0], wire.kind_of(value))
                r = wire.Reader(data)
                self.assertEqual(r.value(), value)
                self.assertEqual(r.remaining(), 0)

    def test_value_list_keeps_order(self):
        r = wire.Reader(wire.encode_values(ALL_KINDS))
        self.assertEqual(r.values(), ALL_KINDS)

    def test_floats_travel_as_single_precision(self):
        v = wire.decode_value(wire.encode_value(wire.Vector3(0.1, 1e40, -1e40)))
        self.assertEqual(v, wire.Vector3(wire.f32(0.1), float("inf"), float("-inf")))
        self.assertEqual(wire.decode_value(wire.encode_value(0.1)), 0.1)  # numbers are doubles

    def test_strings_are_bytes_without_encoding_check(self):
        raw = H("03 03000000 FF FE 41")
        s = wire.decode_value(raw)
        self.assertEqual(wire.encode_value(s), raw)

    def test_every_message_kind(self):
        cf = wire.CFrame.at(1, 2, 3)
        messages = [
            wire.Message(K.Hello, name="Player1", token="tok"),
            wire.Message(K.BindService, id=1, class_name="Workspace"),
            wire.Message(K.Create, id=2, parent=1, class_name="Part", name="P",
                         properties=[("Size", wire.Vector3(1, 2, 3)), ("Anchored", True)],
                         attributes=[("A", 1.0)], tags=["t1", "t2"]),
            wire.Message(K.SetProperty, id=2, property="Transparency", value=0.5),
            wire.Message(K.SetAttribute, id=2, attribute="A", value=None),
            wire.Message(K.SetTags, id=2, tags=[]),
            wire.Message(K.Reparent, id=2, parent=0),
            wire.Message(K.Destroy, id=2),
            wire.Message(K.RemoteEvent, remote=3, args=["a", wire.InstanceRef(2)]),
            wire.Message(K.Invoke, call=4294967295, remote=3, args=[]),
            wire.Message(K.InvokeResult, call=1, ok=False, values=["boom"]),
            wire.Message(K.LocalPlayer, id=9),
            wire.Message(K.StartGame),
            wire.Message(K.FlushDeferred),
            wire.Message(K.PartState, part=5, cframe=cf, linear=wire.Vector3(1, 0, 0),
                         angular=wire.Vector3(0, 0, 1)),
            wire.Message(K.HumanoidState, humanoid=6, state=8),
            wire.Message(K.AssetTable, text='{"dozezo": {}}'),
        ]
        self.assertEqual({m.kind for m in messages}, set(K))
        for msg in messages:
            with self.subTest(msg.kind.name):
                data = wire.encode_message(msg)
                self.assertEqual(data[0], msg.kind)
                self.assertEqual(wire.decode_message(data), msg)
                # Bytes after the last field are ignored.
                self.assertEqual(wire.decode_message(data + b"\x00junk"), msg)

    def test_message_field_layouts(self):
        cases = [
            (wire.make(K.HumanoidState, humanoid=6, state=8), H("10 06000000 08")),
            (wire.make(K.Reparent, id=2, parent=1), H("07 02000000 01000000")),
            (wire.make(K.InvokeResult, call=3, ok=True, values=[]), H("0B 03000000 01 00000000")),
            (wire.make(K.StartGame), H("0D")),
            (wire.make(K.SetTags, id=1, tags=["a"]), H("06 01000000 01000000 01000000 61")),
        ]
        for data, expected in cases:
            with self.subTest(expected.hex()):
                self.assertEqual(data, expected)
        self.assertTrue(wire.decode_message(H("0B 03000000 05 00000000")).ok)
        self.assertEqual(len(wire.make(K.PartState, part=1, cframe=wire.CFrame.at(0, 0, 0),
                                       linear=wire.Vector3(0, 0, 0),
                                       angular=wire.Vector3(0, 0, 0))), 1 + 4 + 18 * 4)


class BadInput(unittest.TestCase):
    def assertWireError(self, data, message, **kw):
        with self.assertRaises(wire.WireError) as cm:
            wire.decode_message(data, **kw)
        self.assertEqual(str(cm.exception), message)

    def test_truncated_and_unknown(self):
        cases = [
            ("empty payload", b"", wire.TRUNCATED),
            ("list count 1000 with two values",
             H("09 01000000 E8030000 01 01 01 00"), wire.TRUNCATED),
            ("string longer than the message", H("01 FFFFFFFF 41"), wire.TRUNCATED),
            ("keypoint count too large", H("09 01000000 01000000 0D FFFFFFFF 00000000"), wire.TRUNCATED),
            ("tag 21", H("09 01000000 01000000 15"), wire.UNKNOWN_TAG),
            ("tag 255", H("09 01000000 01000000 FF"), wire.UNKNOWN_TAG),
            ("kind 0", H("00"), "unknown message kind 0"),
            ("kind 99", H("63 00"), "unknown message kind 99"),
        ]
        for label, data, message in cases:
            with self.subTest(label):
                self.assertWireError(data, message)

    def test_every_prefix_of_a_message_is_truncated(self):
        data = wire.make(K.RemoteEvent, remote=3, args=ALL_KINDS)
        for cut in range(len(data)):
            with self.subTest(cut=cut):
                self.assertWireError(data[:cut], wire.TRUNCATED)

    def test_nesting_is_bounded(self):
        deep = H("13 01000000") * (wire.MAX_TABLE_DEPTH + 1) + H("00 00000000") \
            + H("00000000") * (wire.MAX_TABLE_DEPTH + 1)
        self.assertWireError(H("09 01000000 01000000") + deep, wire.TOO_DEEP)
        ok = H("13 01000000") * wire.MAX_TABLE_DEPTH + H("00") + H("00000000") * wire.MAX_TABLE_DEPTH
        self.assertIsInstance(wire.decode_value(ok), wire.Table)

    def test_garbage_raises_only_wire_errors(self):
        rng = random.Random(20261212)
        seeds = [wire.make(K.RemoteEvent, remote=1, args=ALL_KINDS),
                 wire.make(K.Invoke, call=1, remote=2, args=[wire.Table([1.0], [("a", "b")])])]
        for i in range(3000):
            if i % 2:
                data = bytes(rng.randrange(256) for _ in range(rng.randrange(40)))
            else:
                data = bytearray(rng.choice(seeds))
                for _ in range(rng.randrange(1, 6)):
                    data[rng.randrange(len(data))] = rng.randrange(256)
                data = bytes(data[:rng.randrange(len(data) + 1)])
            try:
                wire.decode_message(data)
            except wire.WireError:
                pass


class Frames(unittest.TestCase):
    def test_cutting(self):
        a, b = wire.make(K.StartGame), wire.make(K.Hello, name="n", token="")
        stream = wire.frame(a) + wire.frame(b) + wire.frame(b"")
        cases = [
            ("whole stream at once", [stream]),
            ("byte by byte", [stream[i:i + 1] for i in range(len(stream))]),
            ("length prefix split", [stream[:2], stream[2:7], stream[7:]]),
        ]
        for label, chunks in cases:
            with self.subTest(label):
                cutter = wire.FrameCutter()
                got = []
                for chunk in chunks:
                    got += cutter.feed(chunk)
                self.assertEqual(got, [a, b, b""])
                self.assertEqual(cutter.pending(), 0)

    def test_oversized_frame_is_skipped_and_the_stream_stays_aligned(self):
        good = wire.make(K.StartGame)
        stream = wire.frame(b"x" * 100) + wire.frame(good)
        for step in (1, 7, len(stream)):
            with self.subTest(step=step):
                cutter = wire.FrameCutter(max_frame=10)
                got = []
                for i in range(0, len(stream), step):
                    got += cutter.feed(stream[i:i + step])
                self.assertEqual(got, [("oversized", 100), good])
                self.assertLessEqual(len(cutter.buffer), 10 + 4)


if __name__ == "__main__":
    unittest.main()
