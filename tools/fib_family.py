#!/usr/bin/env python3
"""Recursive Fibonacci over a family of texts, whole processes: vuvu-run against raw LuaJIT.

The same function lands in a fast or a slow compiled shape depending on what the text around
it does (raw LuaJIT's shape changes with it too), so one text says little: the family runs
the function at several sizes in several chunks, each text in its own process, and prints
per text the time and the time per call of each runner, then the totals and the slowest
time per call of each, with their ratios.

  tools/fib_family.py                          sizes 38 to 42, best of 2 runs of each text
  tools/fib_family.py --sizes 30 31 --best 1   a quick look
  tools/fib_family.py --wall                   wall time instead of processor time
  tools/fib_family.py --vuvu /tmp/old/vuvu-run
  tools/fib_family.py --raw-options=-Omaxmcode=4096   raw LuaJIT given the layer's options
"""
import argparse
import os
import sys

from fib_processes import run_once

FIB = "local function fib(n) if n < 2 then return 1 end return fib(n-2) + fib(n-1) end\n"
SHAPES = {
    "plain": "local r = fib({n})\n",
    "format": 'print(string.format("Fib(%d): %d", {n}, fib({n})))\n',
    "3 locals": "local a, b, c = 1, 2, 3\nlocal r = fib({n})\n",
    "4 locals": "local a, b, c = 1, 2, 3\nlocal t = {{}}\nt.f = function(x) t.r = x end\nt.f(fib({n}))\n",
}
# Raw LuaJIT as its users run it, with its default options (--raw-options changes them).
RAW_OPTIONS = ""


def calls(n):
    """Calls fib(n) makes, itself included."""
    c = [1, 1]
    for _ in range(2, n + 1):
        c.append(1 + c[-1] + c[-2])
    return c[n]


def fib(n):
    a, b = 1, 1
    for _ in range(n):
        a, b = b, a + b
    return a


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", type=int, nargs="+", default=[38, 39, 40, 41, 42])
    parser.add_argument("--best", type=int, default=2, help="runs of each text a runner; the best is kept")
    parser.add_argument("--wall", action="store_true", help="wall time instead of processor time")
    parser.add_argument("--luajit", default="/usr/bin/luajit")
    parser.add_argument("--raw-options", default=RAW_OPTIONS, help="raw LuaJIT's options, as one argument (default: none)")
    parser.add_argument("--vuvu", default=os.path.join(root, "build", "vuvu-run"))
    parser.add_argument("--dir", default="/tmp", help="where the texts are written")
    args = parser.parse_args()

    path = os.path.join(args.dir, f"fib_family_{os.getpid()}")
    raw = [args.luajit] + ([args.raw_options] if args.raw_options else [])
    runners = [("vuvu", [args.vuvu, path + ".vuvu"]), ("raw", raw + [path + ".lua"])]
    measure = "wall" if args.wall else "processor"
    print(f"Fib family, {measure} time of whole processes, best of {args.best}, raw LuaJIT {args.raw_options or 'with its default options'}, "
          f"load {os.getloadavg()[0]:.2f}\n")
    print(f"{'text':<18}{'vuvu ms':>10}{'raw ms':>10}{'vuvu ns/call':>14}{'raw ns/call':>13}{'ratio':>8}")
    total = {label: 0.0 for label, _ in runners}
    worst = {label: 0.0 for label, _ in runners}
    try:
        for n in args.sizes:
            for shape, line in SHAPES.items():
                text = FIB + line.format(n=n)
                for ext in (".vuvu", ".lua"):
                    with open(path + ext, "w") as f:
                        f.write(text)
                expected = f"Fib({n}): {fib(n)}" if shape == "format" else ""
                ms = {label: min(run_once(argv, expected, not args.wall) for _ in range(args.best))
                      for label, argv in runners}
                per = {label: ms[label] * 1e6 / calls(n) for label in ms}
                for label in ms:
                    total[label] += ms[label]
                    worst[label] = max(worst[label], per[label])
                print(f"{f'{n} {shape}':<18}{ms['vuvu']:>10.0f}{ms['raw']:>10.0f}{per['vuvu']:>14.2f}"
                      f"{per['raw']:>13.2f}{ms['vuvu'] / ms['raw']:>8.2f}", flush=True)
    finally:
        for ext in (".vuvu", ".lua"):
            if os.path.exists(path + ext):
                os.remove(path + ext)
    print(f"\n{'total ms':<18}{total['vuvu']:>10.0f}{total['raw']:>10.0f}{'':>27}{total['vuvu'] / total['raw']:>8.2f}")
    print(f"{'slowest ns/call':<18}{'':>20}{worst['vuvu']:>14.2f}{worst['raw']:>13.2f}"
          f"{worst['vuvu'] / worst['raw']:>8.2f}")
    print(f"load {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    sys.exit(main())
