#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""How often `morlen d` notices a damaged stream by where the stream ends: for each file of the
corpus (its first KiB), the stream is cut at random points, one random bit is flipped anywhere, and
one random bit is flipped in the last 64 bytes; each damaged stream is decoded by the real command
and its standard error read. Seeded: the same seed, corpus and binary give the same table.

  scripts/detection_rates.py MORLEN [--corpus bench/corpus] [--kib 256] [--trials 200]
                             [--seed 1] [--jobs 4]

Rows: per corpus file and in all, how many trials were told as "the input ends before the stream
does" (past), as "the stream ended N bytes before the end of the input" (early), or not at all.
"""
import argparse
import concurrent.futures
import os
import random
import subprocess
import sys
import tempfile

PAST = "the input ends before the stream does"
EARLY = "bytes before the end of the input"
EARLY_ONE = "byte before the end of the input"


def verdict(morlen, work, damaged, index):
    """Decodes `damaged` with the command and says what its standard error told."""
    name = os.path.join(work, f"trial{index}.mln")
    with open(name, "wb") as f:
        f.write(damaged)
    result = subprocess.run([morlen, "d", name, os.path.join(work, f"trial{index}.out")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                            check=False, timeout=60)
    os.remove(name)
    os.remove(os.path.join(work, f"trial{index}.out"))
    if result.returncode != 0:
        sys.exit(f"detection_rates: morlen d failed ({result.returncode}): {result.stderr}")
    if PAST in result.stderr:
        return "past"
    if EARLY in result.stderr or EARLY_ONE in result.stderr:
        return "early"
    return "none"


def trials(stream, kind, count, rng):
    """`count` damaged copies of `stream` of one kind."""
    out = []
    for _ in range(count):
        damaged = bytearray(stream)
        if kind == "cut":
            damaged = damaged[:rng.randrange(1, len(stream))]
        else:
            low = 0 if kind == "flip" else max(0, len(stream) - 64)
            at = rng.randrange(low, len(stream))
            damaged[at] ^= 1 << rng.randrange(8)
        out.append(bytes(damaged))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("morlen")
    parser.add_argument("--corpus", default="bench/corpus")
    parser.add_argument("--kib", type=int, default=256)
    parser.add_argument("--trials", type=int, default=200)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()
    files = sorted(f for f in os.listdir(args.corpus) if f != "MANIFEST")
    if not files:
        sys.exit(f"detection_rates: no corpus in {args.corpus} (scripts/make_corpus.sh)")
    rng = random.Random(args.seed)
    kinds = ("cut", "flip", "flip_last_64")
    totals = {kind: {"past": 0, "early": 0, "none": 0} for kind in kinds}
    print(f"seed {args.seed}, {args.trials} trials of each kind per file, first {args.kib} KiB "
          f"of each file of {args.corpus}")
    print("| file | stream bytes | cuts: past / early / unnoticed | flips: past / early / "
          "unnoticed | flips in the last 64 bytes: past / early / unnoticed |")
    print("|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as work, \
            concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for name in files:
            with open(os.path.join(args.corpus, name), "rb") as f:
                data = f.read(args.kib * 1024)
            source = os.path.join(work, "data")
            with open(source, "wb") as f:
                f.write(data)
            subprocess.run([args.morlen, "c", source, source + ".mln"], check=True,
                           stdout=subprocess.DEVNULL)
            with open(source + ".mln", "rb") as f:
                stream = f.read()
            cells = []
            for kind in kinds:
                damaged = trials(stream, kind, args.trials, rng)
                told = list(pool.map(lambda item: verdict(args.morlen, work, item[1], item[0]),
                                     enumerate(damaged)))
                counts = {v: told.count(v) for v in ("past", "early", "none")}
                for v, n in counts.items():
                    totals[kind][v] += n
                cells.append(f"{counts['past']} / {counts['early']} / {counts['none']}")
            print(f"| {name} | {len(stream)} | " + " | ".join(cells) + " |", flush=True)
    cells = []
    for kind in kinds:
        t = totals[kind]
        all_trials = sum(t.values())
        noticed = t["past"] + t["early"]
        cells.append(f"{t['past']} / {t['early']} / {t['none']} "
                     f"({100.0 * noticed / all_trials:.1f} % noticed)")
    print("| all | | " + " | ".join(cells) + " |")


main()
