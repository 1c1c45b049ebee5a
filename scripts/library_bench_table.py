#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Prints the library benchmark's medians as a Markdown table: MB/s of uncompressed data, and each
library call's speed as a share of its baseline measured in the same run."""
import json
import sys

runs = json.load(open(sys.argv[1]))["benchmarks"]
median = {}
for run in runs:
    if run.get("aggregate_name") == "median":
        median[run["run_name"]] = run["bytes_per_second"] / 1e6

kinds = []
for name in median:
    kind = name.split("/")[-1]
    if kind not in kinds:
        kinds.append(kind)

columns = [("loops", None), ("one_shot", "loops"), ("command", None),
           ("stream_1MiB", "command"), ("stream_4KiB", "command")]
for direction in ("encode", "decode"):
    print(f"\n| {direction} (MB/s) | " + " | ".join(c for c, _ in columns) + " |")
    print("|---" * (len(columns) + 1) + "|")
    for kind in kinds:
        cells = []
        for column, baseline in columns:
            value = median.get(f"{direction}/{column}/{kind}")
            if value is None:
                cells.append("-")
                continue
            cell = f"{value:.1f}"
            base = median.get(f"{direction}/{baseline}/{kind}") if baseline else None
            if base:
                cell += f" ({100 * value / base:.1f} %)"
            cells.append(cell)
        print(f"| {kind} | " + " | ".join(cells) + " |")
