#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Turns the coder benchmark's JSON into a Markdown table, per data kind: the fast coder's speed,
its speedup over the reference coder, and the real pass's speed as a share of the coder's."""
import json
import sys

runs = json.load(open(sys.argv[1]))["benchmarks"]
compiler = sys.argv[2] if len(sys.argv) > 2 else ""
median = {}
for run in runs:
    if run.get("aggregate_name", "median") != "median":
        continue
    name = run["run_name"] if "run_name" in run else run["name"]
    direction, coder, kind = name.split("/")[:3]
    median[(direction, coder, kind)] = run

kinds = []
for (_, _, kind) in median:
    if kind not in kinds:
        kinds.append(kind)

print(f"| data ({compiler}) | ratio | encode MB/s | cycles/B | speedup | pass | "
      "decode MB/s | cycles/B | speedup | pass |")
print("|---|---|---|---|---|---|---|---|---|---|")
for kind in kinds:
    cells = []
    ratio = None
    for direction in ("encode", "decode"):
        fast = median.get((direction, "fast", kind))
        ref = median.get((direction, "reference", kind))
        whole = median.get((direction, "pass", kind))
        if not fast or not ref:
            cells += ["-", "-", "-", "-"]
            continue
        ratio = fast["ratio"]
        cells += [f"{fast['bytes_per_second'] / 1e6:.1f}", f"{fast['cycles/B']:.1f}",
                  f"{ref['cycles/B'] / fast['cycles/B']:.2f}x",
                  f"{fast['cycles/B'] / whole['cycles/B']:.0%}" if whole else "-"]
    print(f"| {kind} | {ratio:.3f} | " + " | ".join(cells) + " |")
