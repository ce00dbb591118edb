#!/usr/bin/env python3
"""The programs table: each program through the layer and on raw LuaJIT, CPU time.

    ratio_table.py [--pairs N] [--filter REGEX] LABEL=path/to/vuvu_bench [LABEL=...]

Each round runs every binary once, one after another, and each run times every program
through the layer and then on raw LuaJIT: the two halves of a pair meet the same load.
Prints per binary the median over the rounds of raw and layer CPU time, the median of the
per-pair ratios and the ratio of the two medians (the JIT settles differently from process
to process, raw LuaJIT as well, so the two can differ), with the load average.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys


def run_once(binary, names, min_time):
    pattern = "^(Vuvu|RawLuaJIT)/(" + "|".join(re.escape(n) for n in names) + ")$"
    out = subprocess.run([binary, "--benchmark_filter=" + pattern, "--benchmark_format=json",
                          "--benchmark_min_time=" + min_time],
                         check=True, capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("error_occurred"):
            sys.exit(b["name"] + ": " + b.get("error_message", "failed"))
        engine, name = b["name"].split("/", 1)
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        times[(engine, name)] = b["cpu_time"] * scale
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
    ap.add_argument("binaries", nargs="+", help="LABEL=path")
    args = ap.parse_args()
    bins = [b.split("=", 1) for b in args.binaries]
    names = program_names(bins[0][1], args.filter)
    samples = {label: [] for label, _ in bins}
    loads = []
    for r in range(args.pairs):
        for label, path in bins:
            samples[label].append(run_once(path, names, args.min_time))
        loads.append(os.getloadavg()[0])
        print(f"round {r + 1}/{args.pairs} done, load {loads[-1]:.2f}", file=sys.stderr)
    print(f"median of {args.pairs} interleaved pairs, CPU ms per run; load average (1 min) "
          f"{min(loads):.2f}-{max(loads):.2f}, median {statistics.median(loads):.2f}")
    header = "| program | " + " | ".join(f"raw ({l}) | Vuvu ({l}) | ratio ({l}) | of medians ({l})"
                                        for l, _ in bins) + " |"
    print(header)
    print("|" + "---|" * (1 + 4 * len(bins)))
    for n in names:
        cells = []
        for label, _ in bins:
            raw = [s[("RawLuaJIT", n)] for s in samples[label]]
            vuvu = [s[("Vuvu", n)] for s in samples[label]]
            ratio = [v / r for v, r in zip(vuvu, raw)]
            cells += [f"{statistics.median(raw):.2f}", f"{statistics.median(vuvu):.2f}",
                      f"{statistics.median(ratio):.2f}",
                      f"{statistics.median(vuvu) / statistics.median(raw):.2f}"]
        print(f"| {n} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
