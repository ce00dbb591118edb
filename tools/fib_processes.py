#!/usr/bin/env python3
"""Recursive Fibonacci in separate processes: raw LuaJIT against vuvu-run.

Each process runs one program from scratch, so every run settles its JIT anew; the
whole process is timed (start-up included), runs of the runners interleaved. Prints,
for each round, every process's time, the medians and the worst of each runner over
the raw median.

  tools/fib_processes.py                       Fib(32), 10 processes a runner, 4 rounds
  tools/fib_processes.py --n 35 --rounds 2
  tools/fib_processes.py --startup             print(1): start-up alone
  tools/fib_processes.py --cpu                 each process's processor time
  tools/fib_processes.py --vuvu old=/tmp/old/vuvu-run --vuvu new=build/vuvu-run
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

FIB = ("local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
       "print(fib({n}))\n")
STARTUP = "print(1)\n"


def fib(n):
    a, b = 0, 1
    for _ in range(n):
        a, b = b, a + b
    return a


def run_once(argv, expected, cpu):
    """Milliseconds of one process: wall time, or its processor time (user + system)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    elapsed = (time.perf_counter() - start) * 1000
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0 or done.stdout.decode().strip() != expected:
        sys.exit(f"{' '.join(argv)} failed: {done.returncode} {done.stdout!r} {done.stderr!r}")
    if cpu:
        return (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000
    return elapsed


def row(name, cells):
    print(f"  {name:>8}" + "".join(f"  {c:>10}" for c in cells))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--n", type=int, default=32, help="Fibonacci argument (default 32)")
    parser.add_argument("--startup", action="store_true", help="time print(1) instead: start-up alone")
    parser.add_argument("--cpu", action="store_true", help="time each process's processor time, not wall time")
    parser.add_argument("--processes", type=int, default=10, help="processes a runner in each round (default 10)")
    parser.add_argument("--rounds", type=int, default=4, help="rounds (default 4)")
    parser.add_argument("--luajit", default="/usr/bin/luajit", help="raw LuaJIT (default /usr/bin/luajit)")
    parser.add_argument("--vuvu", action="append", metavar="[LABEL=]PATH",
                        help="a vuvu-run to time; may be given more than once (default build/vuvu-run)")
    args = parser.parse_args()

    text = STARTUP if args.startup else FIB.format(n=args.n)
    expected = "1" if args.startup else str(fib(args.n))
    with tempfile.TemporaryDirectory() as tmp:
        lua = os.path.join(tmp, "fib.lua")
        vuvu = os.path.join(tmp, "fib.vuvu")
        for path in (lua, vuvu):
            with open(path, "w") as f:
                f.write(text)
        runners = [("luajit", [args.luajit, lua])]
        for spec in args.vuvu or [os.path.join(root, "build", "vuvu-run")]:
            label, _, path = spec.rpartition("=")
            runners.append((label or "vuvu-run", [path, vuvu]))
        for _, argv in runners:  # warm the page cache: the first process would pay for it alone
            run_once(argv, expected, args.cpu)

        program = "print(1)" if args.startup else f"Fib({args.n})"
        measure = "processor time" if args.cpu else "wall time"
        print(f"{program}, {measure} in ms, {args.processes} processes a runner, {args.rounds} rounds, "
              f"load {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f}\n")
        worst_ratios = {label: [] for label, _ in runners[1:]}
        all_times = {label: [] for label, _ in runners}
        for rnd in range(args.rounds):
            times = {label: [] for label, _ in runners}
            for i in range(args.processes):
                # Interleaved, the order turned each time: no runner always goes first.
                k = i % len(runners)
                for label, argv in runners[k:] + runners[:k]:
                    times[label].append(run_once(argv, expected, args.cpu))
            raw = statistics.median(times["luajit"])
            row(f"round {rnd + 1}", [label for label, _ in runners])
            for i in range(args.processes):
                row(str(i + 1), [f"{times[label][i]:.1f}" for label, _ in runners])
            row("median", [f"{statistics.median(times[label]):.1f}" for label, _ in runners])
            row("worst", [f"{max(times[label]):.1f}" for label, _ in runners])
            ratios = [max(times[label]) / raw for label, _ in runners[1:]]
            row("w/raw", [""] + [f"{r:.2f}" for r in ratios])
            for (label, _), r in zip(runners[1:], ratios):
                worst_ratios[label].append(r)
            print()
            for label, _ in runners:
                all_times[label].extend(times[label])
        print("all rounds: median ms" + "".join(
            f"  {label} {statistics.median(t):.1f}" for label, t in all_times.items()))
        for label, ratios in worst_ratios.items():
            print(f"  {label}: worst/raw median per round " + " ".join(f"{r:.2f}" for r in ratios))
        print(f"load {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f}")


if __name__ == "__main__":
    main()
