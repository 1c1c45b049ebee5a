#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Whole-process speed of `morlen c` / `morlen d` against the plain program (bench/plain_main.cpp)
on the same files, run in turn (morlen, plain, morlen, plain, ...), each pinned to one core.
Prints per data kind and direction: median wall seconds, MB/s and core cycles per byte of each,
the median of the pairs' speed ratios (plain seconds / morlen seconds), the runs of each that fell
in a slow spell, and the peak resident memory of each (GNU time's maximum resident set).

  scripts/bench_process.py MORLEN PLAIN WORKDIR --clock CLOCK [--core N] [--runs N] [--mib N]
                           [--corpus DIR] [--names A,B]

CLOCK is bench/core_clock.cpp's program: it prints the core clock in GHz, from a chain of
dependent adds, and runs on the same core before and after each kind's runs; cycles per byte are
wall seconds times the median of those clocks per uncompressed byte, the whole process included.
A run is in a slow spell when it takes more than SPELL_SHARE longer than its program's median.

PLAIN may be any program of the same command line, e.g. morlen built from another revision
(scripts/bench.sh against); --names then labels the two columns.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

SPELL_SHARE = 0.05

KINDS = [("text", "english.txt"), ("csource", "c-headers.h"), ("binary", "executable.bin"),
         ("uniform", "uniform.bin"), ("zeros", "zeros.bin")]


def run(command, core):
    """Wall seconds of one run of `command` pinned to `core`."""
    start = time.perf_counter()
    subprocess.run(["taskset", "-c", str(core)] + command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def peak_kib(command):
    """Peak resident memory of one run, from /usr/bin/time (a forked Python's own memory would
    count in the child's maximum otherwise)."""
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, check=True,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(result.stderr.split()[-1])


def core_ghz(clock, core):
    result = subprocess.run(["taskset", "-c", str(core), clock], check=True, capture_output=True,
                            text=True)
    return float(result.stdout)


def spells(times):
    """How many runs took more than SPELL_SHARE longer than the median, and which (1-based)."""
    median = statistics.median(times)
    slow = [str(n + 1) for n, t in enumerate(times) if t > (1 + SPELL_SHARE) * median]
    return f"{len(slow)}" + (f" ({' '.join(slow)})" if slow else "")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("morlen")
    parser.add_argument("plain")
    parser.add_argument("work")
    parser.add_argument("--core", type=int, default=7)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--mib", type=int, default=16)
    parser.add_argument("--corpus", default="bench/corpus")
    parser.add_argument("--names", default="morlen,plain")
    parser.add_argument("--clock", required=True)
    args = parser.parse_args()
    first, second = args.names.split(",")
    os.makedirs(args.work, exist_ok=True)

    print(f"{args.mib} MiB files (corpus files repeated), {args.runs} pairs, core {args.core}; "
          f"c/B = core cycles per uncompressed byte at the clock beside it; slow runs: more than "
          f"{SPELL_SHARE:.0%} above the median of the program's runs")
    print(f"| data | op | {first} s | {first} MB/s | {first} c/B | {second} s | {second} MB/s | "
          f"{second} c/B | {second} s / {first} s | core GHz | slow runs {first} / {second} | "
          f"{first} peak KiB | {second} peak KiB |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for kind, name in KINDS:
        source = os.path.join(args.corpus, name)
        if not os.path.exists(source):
            print(f"bench_process: no {source}, skipping {kind}", file=sys.stderr)
            continue
        data = os.path.join(args.work, kind)
        with open(source, "rb") as f:
            unit = f.read()
        size = args.mib << 20
        with open(data, "wb") as f:
            f.write((unit * (size // len(unit) + 1))[:size])
        stream = data + ".mln"
        subprocess.run([args.morlen, "c", data, stream], check=True, stdout=subprocess.DEVNULL)
        plain_stream = data + ".plain"
        subprocess.run([args.plain, "c", data, plain_stream], check=True,
                       stdout=subprocess.DEVNULL)
        with open(stream, "rb") as a, open(plain_stream, "rb") as b:
            if a.read() != b.read():
                sys.exit(f"bench_process: the two streams of {kind} differ")
        for op, source_file in (("c", data), ("d", stream)):
            out = os.path.join(args.work, "out")
            times = {"morlen": [], "plain": []}
            clocks = [core_ghz(args.clock, args.core)]
            for _ in range(args.runs + 1):  # the first pair warms the caches and is dropped
                for who, program in (("morlen", args.morlen), ("plain", args.plain)):
                    times[who].append(run([program, op, source_file, out], args.core))
            clocks.append(core_ghz(args.clock, args.core))
            ghz = statistics.median(clocks)
            peaks = {who: peak_kib([program, op, source_file, out])
                     for who, program in (("morlen", args.morlen), ("plain", args.plain))}
            ratios = [p / m for m, p in zip(times["morlen"][1:], times["plain"][1:])]
            m = statistics.median(times["morlen"][1:])
            p = statistics.median(times["plain"][1:])
            print(f"| {kind} | {'compress' if op == 'c' else 'decompress'} | {m:.3f} | "
                  f"{size / m / 1e6:.1f} | {m * ghz * 1e9 / size:.1f} | {p:.3f} | "
                  f"{size / p / 1e6:.1f} | {p * ghz * 1e9 / size:.1f} | "
                  f"{statistics.median(ratios):.2f}x | {ghz:.2f} | "
                  f"{spells(times['morlen'][1:])} / {spells(times['plain'][1:])} | "
                  f"{peaks['morlen']} | {peaks['plain']} |", flush=True)
        for f in (data, stream, plain_stream):
            os.remove(f)


main()
