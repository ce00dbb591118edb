#!/usr/bin/env python3
"""Checks tools/gen_enum_table.py on small inputs. Usage: test_gen_enum_table.py GENERATOR"""
import os
import subprocess
import sys
import tempfile
import unittest

GENERATOR = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..", "tools", "gen_enum_table.py")

HEADER = "# 9.9: Enum items A to Z\n\nIntro text with a colon: ignored.\n\n"


def run(text, old_output=None):
    with tempfile.TemporaryDirectory() as d:
        src, out = os.path.join(d, "in.md"), os.path.join(d, "out.cpp")
        with open(src, "w") as f:
            f.write(text)
        if old_output is not None:
            with open(out, "w") as f:
                f.write(old_output)
        proc = subprocess.run([sys.executable, GENERATOR, src, out], capture_output=True, text=True)
        output = None
        if os.path.exists(out):
            with open(out) as f:
                output = f.read()
        leftovers = sorted(os.listdir(d))
        return proc, output, leftovers


class Generator(unittest.TestCase):
    def test_sorts_types_and_assigns_values(self):
        proc, out, _ = run(HEADER +
                           "- Beta: X, Y=5, Z=9\n"
                           "- Zeta: (no items)\n"
                           "- Alpha: First, Second\n"
                           "- ZIndex: One\n"
                           "\n# 9.10: Something else\n\n- Gamma: NotAnEnum\n")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("4 types, 6 items", proc.stdout)
        # Byte order: "ZIndex" ('I') before "Zeta" ('e'); rows point into the item array.
        types = out[out.index("kEnumTypeRows"):]
        self.assertIn('{"Alpha", 5, 0, 2},\n    {"Beta", 4, 2, 3},\n    {"ZIndex", 6, 5, 1},\n'
                      '    {"Zeta", 4, 6, 0},', types)
        self.assertIn('{"First", 5, 0},\n    {"Second", 6, 1},\n    // Beta\n    {"X", 1, 0},\n'
                      '    {"Y", 1, 5},\n    {"Z", 1, 9},', out)
        self.assertNotIn("Gamma", out)
        self.assertIn("kEnumTypeCount = 4;", out)
        self.assertIn("kEnumItemCount = 6;", out)

    def test_rejects_broken_tables_and_keeps_the_old_output(self):
        cases = [
            ("- A: X=2, Y=1\n", "A: Y=1 not above X=2"),
            ("- A: X=1, Y=1\n", "A: Y=1 not above X=1"),
            ("- A: X, X=4\n", "A: repeated item name"),
            ("- A: X\n- A: Y\n", "type A listed twice"),
            ("- A: X, 9Lives\n", "bad item '9Lives' in A"),
            ("- A: X, Y=\n", "bad item 'Y=' in A"),
            ("- A: X, , Y\n", "bad item '' in A"),
            ("- A: X=4294967296\n", "value 4294967296 of A.X out of range"),
        ]
        for rows, message in cases:
            with self.subTest(rows=rows):
                proc, out, leftovers = run(HEADER + rows, old_output="previous")
                self.assertNotEqual(proc.returncode, 0)
                self.assertIn(message, proc.stderr)
                self.assertEqual(out, "previous")
                self.assertEqual(leftovers, ["in.md", "out.cpp"])


if __name__ == "__main__":
    unittest.main()
