#!/usr/bin/env python3
"""The programs table: each program through the layer and on raw LuaJIT, CPU time.

    ratio_table.py [--pairs N] [--filter REGEX] [--shapes] LABEL=path/to/vuvu_bench [LABEL=...]

Each round runs every binary once, one after another, and each run times every program
through the layer and then on raw LuaJIT (given the layer's JIT options and collector step):
the two halves of a pair meet the same load. Prints per binary the median over all samples
of raw and layer CPU time, the median of the per-round ratios and the ratio of the two
medians (the JIT settles differently from state to state on raw LuaJIT, whose seed is
random, so the two can differ), with the load average. --repetitions K times each program in
K fresh states per run, so that raw LuaJIT's median is taken over more of its outcomes.

--shapes adds, per binary, a table of program by shape (the chunk around the program, as
"fib@3locals" names it; "plain" is the program alone) of the ratio of the medians, with the
worst of each row.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys


def run_once(binary, names, min_time, repetitions):
    """CPU ms per run of each (engine, program), one sample per repetition (a state each)."""
    pattern = "^(Vuvu|RawLuaJIT)/(" + "|".join(re.escape(n) for n in names) + ")$"
    out = subprocess.run([binary, "--benchmark_filter=" + pattern, "--benchmark_format=json",
                          "--benchmark_min_time=" + min_time, f"--benchmark_repetitions={repetitions}"],
                         check=True, capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("error_occurred"):
            sys.exit(b["name"] + ": " + b.get("error_message", "failed"))
        if b.get("run_type", "iteration") != "iteration":
            continue
        engine, name = b["run_name"].split("/", 1)
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        times.setdefault((engine, name), []).append(b["cpu_time"] * scale)
    return times


def program_names(binary, regex):
    listed = subprocess.run([binary, "--benchmark_list_tests"], check=True, capture_output=True,
                            text=True).stdout.split()
    names = [t.split("/", 1)[1] for t in listed if t.startswith("Vuvu/")]
    return [n for n in names if re.search(regex, n)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pairs", type=int, default=7)
    ap.add_argument("--filter", default=".")
    ap.add_argument("--min-time", default="0.3")
    ap.add_argument("--repetitions", type=int, default=1,
                    help="states per program in each run (raw LuaJIT settles differently in each)")
    ap.add_argument("--shapes", action="store_true", help="also a table of program by shape")
    ap.add_argument("binaries", nargs="+", help="LABEL=path")
    args = ap.parse_args()
    bins = [b.split("=", 1) for b in args.binaries]
    names = program_names(bins[0][1], args.filter)
    samples = {label: [] for label, _ in bins}
    loads = []
    for r in range(args.pairs):
        for label, path in bins:
            samples[label].append(run_once(path, names, args.min_time, args.repetitions))
        loads.append(os.getloadavg()[0])
        print(f"round {r + 1}/{args.pairs} done, load {loads[-1]:.2f}", file=sys.stderr)
    print(f"median of {args.pairs} interleaved rounds of {args.repetitions} state(s) per engine and program, "
          f"CPU ms per run; load average (1 min) "
          f"{min(loads):.2f}-{max(loads):.2f}, median {statistics.median(loads):.2f}")
    header = "| program | " + " | ".join(f"raw ({l}) | Vuvu ({l}) | ratio ({l}) | of medians ({l})"
                                        for l, _ in bins) + " |"
    print(header)
    print("|" + "---|" * (1 + 4 * len(bins)))
    for n in names:
        cells = []
        for label, _ in bins:
            raw = [statistics.median(s[("RawLuaJIT", n)]) for s in samples[label]]
            vuvu = [statistics.median(s[("Vuvu", n)]) for s in samples[label]]
            ratio = [v / r for v, r in zip(vuvu, raw)]
            raw = [t for s in samples[label] for t in s[("RawLuaJIT", n)]]
            vuvu = [t for s in samples[label] for t in s[("Vuvu", n)]]
            cells += [f"{statistics.median(raw):.2f}", f"{statistics.median(vuvu):.2f}",
                      f"{statistics.median(ratio):.2f}",
                      f"{statistics.median(vuvu) / statistics.median(raw):.2f}"]
        print(f"| {n} | " + " | ".join(cells) + " |")
    if args.shapes:
        for label, _ in bins:
            print_shapes(label, names, samples[label])


def print_shapes(label, names, samples):
    programs, shapes = [], []
    for n in names:
        program, _, shape = n.partition("@")
        shape = shape or "plain"
        if program not in programs:
            programs.append(program)
        if shape not in shapes:
            shapes.append(shape)
    print(f"\n{label}: Vuvu / raw LuaJIT, ratio of the medians, by shape")
    print("| program | " + " | ".join(shapes) + " | worst |")
    print("|" + "---|" * (len(shapes) + 2))
    for program in programs:
        cells, worst = [], 0.0
        for shape in shapes:
            n = program if shape == "plain" else f"{program}@{shape}"
            if n not in names:
                cells.append("-")
                continue
            raw = statistics.median(t for s in samples for t in s[("RawLuaJIT", n)])
            vuvu = statistics.median(t for s in samples for t in s[("Vuvu", n)])
            worst = max(worst, vuvu / raw)
            cells.append(f"{vuvu / raw:.2f}")
        print(f"| {program} | " + " | ".join(cells) + f" | {worst:.2f} |")


if __name__ == "__main__":
    main()
