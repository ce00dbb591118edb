"""Place loading: the shipped places, the typed values, and every kind of fault."""

import json
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True

from vornserver import wire  # noqa: E402
from vornserver.place import PathRef, PlaceError, find, load_place, parse_value  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def write_place(directory, doc, files=None):
    with open(os.path.join(directory, "place.json"), "w", encoding="utf-8") as f:
        f.write(doc if isinstance(doc, str) else json.dumps(doc))
    for name, body in (files or {}).items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(body)


class ShippedPlaces(unittest.TestCase):
    def test_basic(self):
        place = load_place(os.path.join(HERE, "places", "basic"))
        script = find(place, ("StarterPlayer", "StarterPlayerScripts", "Hello"))
        with open(os.path.join(HERE, "places", "basic", "hello.vuvu"), encoding="utf-8") as f:
            self.assertEqual(dict(script.properties)["Source"], f.read())
        self.assertEqual(script.class_name, "LocalScript")
        self.assertIsNotNone(find(place, ("ReplicatedStorage", "Echo")))
        self.assertEqual([r.remote.path for r in place.events], [("ReplicatedStorage", "Echo")])
        # The services the player needs are bound even when the place omits them.
        self.assertIn("Players", [s.class_name for s in place.services])

    def test_demo(self):
        place = load_place(os.path.join(HERE, "places", "demo"))
        self.assertEqual(place.character.class_name, "Model")
        self.assertIsNone(place.character.name)  # takes the player's name when sent
        times = [a.at for a in place.timeline]
        self.assertEqual(times, sorted(times))
        for path in (("ReplicatedFirst", "Loading"), ("ReplicatedStorage", "Palette"),
                     ("StarterPlayer", "StarterPlayerScripts", "Demo")):
            node = find(place, path)
            self.assertTrue(dict(node.properties)["Source"].startswith("--"), path)
        self.assertEqual(json.loads(place.timeline[-1].args["table"]), {"dozezo": {}})


class TypedValues(unittest.TestCase):
    def test_every_kind(self):
        cases = [
            (None, None), (True, True), (3, 3.0), ("s", "s"),
            ({"Vector2": [1, 2]}, wire.Vector2(1, 2)),
            ({"Vector3": [1, 2, 3]}, wire.Vector3(1, 2, 3)),
            ({"Vector3int16": [-1, 2, 32767]}, wire.Vector3int16(-1, 2, 32767)),
            ({"CFrame": [1, 2, 3]}, wire.CFrame.at(1, 2, 3)),
            ({"CFrame": list(range(12))}, wire.CFrame(tuple(float(i) for i in range(12)))),
            ({"Color3": [1, 0.5, 0]}, wire.Color3(1, 0.5, 0)),
            ({"UDim": [0.5, -10]}, wire.UDim(0.5, -10)),
            ({"UDim2": [0, 1, 1, -2]}, wire.UDim2(0, 1, 1, -2)),
            ({"Rect": [0, 1, 2, 3]}, wire.Rect(0, 1, 2, 3)),
            ({"NumberRange": [1, 2]}, wire.NumberRange(1, 2)),
            ({"NumberSequence": [[0, 1], [1, 0, 0.5]]}, wire.NumberSequence(((0, 1, 0), (1, 0, 0.5)))),
            ({"ColorSequence": [[0, 1, 0, 0]]}, wire.ColorSequence(((0, 1, 0, 0),))),
            ({"PhysicalProperties": [1, 2, 3, 4, 5]}, wire.PhysicalProperties(1, 2, 3, 4, 5)),
            ({"BrickColor": 194}, wire.BrickColor(194)),
            ({"EnumItem": ["Material", 256]}, wire.EnumItem("Material", 256)),
            ({"Instance": "Workspace.Part"}, PathRef(("Workspace", "Part"))),
            ({"Instance": ["Workspace", "a.b"]}, PathRef(("Workspace", "a.b"))),
            ({"Instance": None}, wire.InstanceRef(0)),
            ({"Function": None}, wire.FUNCTION),
            ({"Table": [1, "x"]}, wire.Table([1.0, "x"], [])),
            ({"Table": {"array": [1], "named": [["k", 1], ["k", 2]]}},
             wire.Table([1.0], [("k", 1.0), ("k", 2.0)])),
            ({"Table": {"named": {"v": {"Vector2": [0, 1]}}}}, wire.Table([], [("v", wire.Vector2(0, 1))])),
        ]
        for raw, expected in cases:
            with self.subTest(json.dumps(raw)):
                self.assertEqual(parse_value(raw, "here"), expected)

    def test_faults(self):
        cases = [
            ([1, 2], "a bare list has no kind"),
            ({}, "exactly one kind key"),
            ({"Vector3": [1, 2], "Vector2": [1, 2]}, "exactly one kind key"),
            ({"Vector4": [1]}, "unknown value kind \"Vector4\""),
            ({"Vector3": [1, 2]}, "Vector3 needs a list of 3 numbers"),
            ({"Vector3": [1, 2, "3"]}, "Vector3 needs a list of 3 numbers"),
            ({"CFrame": [1, 2, 3, 4]}, "CFrame needs a list of 3 or 12 numbers"),
            ({"Vector3int16": [0, 0, 40000]}, "40000 is outside -32768 to 32767"),
            ({"UDim": [0, 1.5]}, "offset must be a whole number"),
            ({"BrickColor": 2 ** 31}, "outside"),
            ({"BrickColor": True}, "must be a whole number"),
            ({"EnumItem": [256, "Material"]}, "EnumItem needs [enum type name, value]"),
            ({"Instance": "Workspace..Part"}, "empty name in path"),
            ({"Instance": 5}, "a path is a dotted string or a list of names"),
            ({"Table": {"array": [], "hash": {}}}, "a Table is a list"),
            ({"Table": {"named": [["k"]]}}, "\"named\"[0] must be [key, value]"),
            ({"Table": [[1]]}, "here: Table[0]: a bare list has no kind"),
            ({"NumberSequence": [[0]]}, "a NumberSequence keypoint needs"),
            ({"Function": 1}, "Function takes null"),
        ]
        for raw, message in cases:
            with self.subTest(json.dumps(raw)):
                with self.assertRaises(PlaceError) as cm:
                    parse_value(raw, "here")
                self.assertIn(message, str(cm.exception))


class Faults(unittest.TestCase):
    """A broken place fails at load, naming the file and the spot."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def load(self, doc, files=None):
        write_place(self.dir, doc, files)
        return load_place(self.dir)

    def assertFault(self, doc, message, files=None):
        with self.assertRaises(PlaceError) as cm:
            self.load(doc, files)
        self.assertIn(message, str(cm.exception))
        return str(cm.exception)

    def test_file_level(self):
        self.assertFault("{", "not JSON")
        self.assertFault('{"services": [], "services": []}', "duplicate key \"services\"")
        self.assertFault([], "top level: expected an object")
        self.assertFault({"servces": []}, "unknown key \"servces\"")
        text = self.assertFault({"services": 1}, "\"services\" must be a list")
        self.assertTrue(text.startswith(os.path.join(self.dir, "place.json")))
        with self.assertRaises(PlaceError):
            load_place(os.path.join(self.dir, "missing"))

    def test_tree(self):
        ws = lambda *children: {"services": [{"service": "Workspace", "children": list(children)}]}  # noqa: E731
        cases = [
            (ws({"name": "P"}), "\"class\" must be a class name"),
            (ws({"class": "Part", "name": 3}), "\"name\" must be a string"),
            (ws({"class": "Part", "properties": {"Name": "x"}}), "Name is given by \"name\""),
            (ws({"class": "Part", "properties": {"Size": {"Vector3": [1]}}}),
             "Workspace.Part: property Size: Vector3 needs"),
            (ws({"class": "Part", "children": [{"class": "X", "colour": 1}]}),
             "Workspace.Part.(child): unknown key \"colour\""),
            (ws({"class": "Part", "tags": "t"}), "\"tags\" must be a list of strings"),
            (ws({"class": "Part", "source": "a.vuvu"}), "\"source\" is only for"),
            (ws({"class": "LocalScript", "source": "missing.vuvu"}), "cannot read source missing.vuvu"),
            (ws({"class": "LocalScript", "source": "../escape.vuvu"}), "outside the place"),
            (ws({"class": "ObjectValue", "properties": {"Value": {"Instance": "Workspace.Nope"}}}),
             "Workspace.ObjectValue: property Value: no instance at Workspace.Nope"),
            ({"services": [{"service": "Workspace"}, {"service": "Workspace"}]}, "listed twice"),
            ({"player": {"character": {"class": "Model", "name": "Bob"}}}, "takes the player's name"),
        ]
        for doc, message in cases:
            with self.subTest(message):
                self.assertFault(doc, message)

    def test_behaviour(self):
        base = {"services": [{"service": "ReplicatedStorage", "children": [
            {"class": "RemoteEvent", "name": "E"}, {"class": "RemoteFunction", "name": "F"}]}]}

        def with_behaviour(b):
            return dict(base, behaviour=b)

        cases = [
            ({"events": [{"remote": "ReplicatedStorage.Nope", "reply": "echo"}]}, "no instance at"),
            ({"events": [{"reply": "echo"}]}, "\"remote\" is missing"),
            ({"events": [{"remote": "ReplicatedStorage.E", "reply": "again"}]}, "\"echo\" or a list"),
            ({"events": [{"remote": "ReplicatedStorage.E"}, {"remote": "ReplicatedStorage.E"}]},
             "a second rule"),
            ({"invokes": [{"remote": "ReplicatedStorage.F", "return": [], "error": "x"}]},
             "excludes \"return\""),
            ({"timeline": [{"action": "destroy", "target": "Workspace"}]}, "\"at\" must be"),
            ({"timeline": [{"at": -1, "action": "destroy", "target": "Workspace"}]}, "\"at\" must be"),
            ({"timeline": [{"at": 1, "action": "explode"}]}, "unknown action \"explode\""),
            ({"timeline": [{"at": 1, "action": "setProperty", "target": "Workspace"}]},
             "setProperty needs \"property\""),
            ({"timeline": [{"at": 1, "action": "kick", "target": "Workspace"}]}, "unknown key \"target\""),
            ({"timeline": [{"at": 1, "action": "assetTable"}]}, "either \"table\" or \"text\""),
            ({"timeline": [{"at": 1, "action": "fireEvent", "remote": "ReplicatedStorage.E",
                            "args": "echo"}]}, "\"echo\" only answers a client message"),
        ]
        for behaviour, message in cases:
            with self.subTest(message):
                self.assertFault(with_behaviour(behaviour), message)

    def test_source_bytes_are_kept_exactly(self):
        body = b"print(\"caf\xc3\xa9\")\r\n-- \xff not UTF-8\n"
        place = self.load({"services": [{"service": "ReplicatedFirst", "children": [
            {"class": "LocalScript", "name": "S", "source": "s.vuvu"}]}]}, {"s.vuvu": body})
        source = dict(find(place, ("ReplicatedFirst", "S")).properties)["Source"]
        self.assertEqual(wire.decode_value(wire.encode_value(source)), source)
        self.assertEqual(wire.encode_value(source)[5:], body)


if __name__ == "__main__":
    unittest.main()
