#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs morlen and the usual compressors over a corpus and writes docs/benchmarks.md and the plot.

usage: compare.py MORLEN_BINARY CORPUS_DIR DOCS_DIR CLOCK [RUNS]

Every tool runs as its own process, one thread, reading a file and writing a file, so process start
and file I/O are counted alike for all. Times are the median of RUNS runs; each round trip is
checked byte for byte. CLOCK (bench/core_clock.cpp's program) prints the core clock from a chain of
dependent adds; it runs before every file and at the end, and cycles per byte are wall seconds
times the median of those clocks per original byte.
"""

import collections
import filecmp
import math
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import FuncFormatter  # noqa: E402

# Kept in the order the page lists them.
KINDS = [
    ("english.txt", "English text"),
    ("manpages.roff", "manual pages (roff)"),
    ("c-headers.h", "C headers"),
    ("libc.so.6", "shared library"),
    ("executable.bin", "x86-64 executable"),
    ("binary-data.bin", "binary data (ICU tables)"),
    ("zeros.bin", "zeros"),
    ("uniform.bin", "uniform random"),
    ("skewed.bin", "skewed random"),
]


# Stand-ins for the input and output file names in a command that takes names.
IN, OUT = object(), object()


def tools(morlen):
    """(name, Debian package, compress argv, decompress argv)."""
    def stream(package, level, *extra):
        # Reads standard input, writes standard output.
        return (package, [package, *level, *extra, "-c"], [package, "-d", *extra, "-c"])

    return [
        ("morlen", None, [morlen, "c", IN, OUT], [morlen, "d", IN, OUT]),
        ("gzip -1", *stream("gzip", ["-1"])),
        ("gzip -6", *stream("gzip", ["-6"])),
        ("bzip2 -9", *stream("bzip2", ["-9"])),
        ("xz -6", *stream("xz", ["-6"], "-T1")),
        ("zstd -1", *stream("zstd", ["-1"], "-q", "-T1")),
        ("zstd -3", *stream("zstd", ["-3"], "-q", "-T1")),
        ("zstd -19", *stream("zstd", ["-19"], "-q", "-T1")),
        ("lz4", *stream("lz4", ["-1"], "-q")),
    ]


def run_once(argv, source, target):
    """Seconds for one run: with file names when argv has IN and OUT, else stdin and stdout."""
    if IN in argv:
        args = [source if a is IN else target if a is OUT else a for a in argv]
        start = time.perf_counter()
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return time.perf_counter() - start
    with open(source, "rb") as inp, open(target, "wb") as out:
        start = time.perf_counter()
        subprocess.run(argv, check=True, stdin=inp, stdout=out)
        return time.perf_counter() - start


def median_time(argv, source, target, runs):
    return statistics.median(run_once(argv, source, target) for _ in range(runs))


def order0_bits(path):
    """Order-0 entropy of the file's bytes, in bits per byte."""
    with open(path, "rb") as f:
        data = f.read()
    counts = collections.Counter(data)
    n = len(data)
    return max(0.0, -sum(c / n * math.log2(c / n) for c in counts.values())) if n else 0.0


def version(package):
    if package is None:
        return "this tree"
    result = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", package],
                            capture_output=True, text=True)
    return result.stdout.strip() or "?"


def cpu_name():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def core_ghz(clock):
    return float(subprocess.run([clock], check=True, capture_output=True, text=True).stdout)


def measure(morlen, corpus, runs, clock):
    rows = []  # (file, kind, tool, size, original, compress s, decompress s)
    bounds = {}  # file -> (original, H0 bits per byte)
    clocks = []
    with tempfile.TemporaryDirectory(prefix="morlen-compare-") as work:
        packed = os.path.join(work, "packed")
        back = os.path.join(work, "back")
        for name, kind in KINDS:
            clocks.append(core_ghz(clock))
            source = os.path.join(corpus, name)
            original = os.path.getsize(source)
            bounds[name] = (original, order0_bits(source))
            for tool, _, pack, unpack in tools(morlen):
                print(f"  {name:16} {tool}", file=sys.stderr, flush=True)
                pack_s = median_time(pack, source, packed, runs)
                unpack_s = median_time(unpack, packed, back, runs)
                if not filecmp.cmp(source, back, shallow=False):
                    sys.exit(f"compare: {tool} did not restore {name}")
                rows.append((name, kind, tool, os.path.getsize(packed), original, pack_s,
                             unpack_s))
    clocks.append(core_ghz(clock))
    return rows, bounds, clocks


def mb_per_s(size, seconds):
    return size / 1e6 / seconds if seconds > 0 else float("inf")


def write_plot(rows, bounds, path):
    names = [tool for tool, *_ in tools("morlen")]
    colors = {tool: plt.cm.tab10(i) for i, tool in enumerate(names)}
    fig, axes = plt.subplots(3, 3, figsize=(13, 11))
    for axis, (name, kind) in zip(axes.flat, KINDS):
        original, h0 = bounds[name]
        for _, _, tool, size, _, pack_s, _ in (r for r in rows if r[0] == name):
            axis.scatter(mb_per_s(original, pack_s), original / size, color=colors[tool],
                         marker="*" if tool == "morlen" else "o",
                         s=160 if tool == "morlen" else 50, label=tool, zorder=3)
        if h0 > 0:
            axis.axhline(8 / h0, color="grey", linestyle="--", linewidth=1,
                         label="order-0 bound")
        axis.set_xscale("log")
        ratios = [r[4] / r[3] for r in rows if r[0] == name]
        if max(ratios) / min(ratios) > 30:  # zeros: thousands against tens
            axis.set_yscale("log")
        plain = FuncFormatter(lambda value, _: f"{value:g}")
        axis.xaxis.set_major_formatter(plain)
        axis.yaxis.set_major_formatter(plain)
        axis.set_title(f"{kind} ({original / 2**20:.1f} MiB, H0 {h0:.2f} bits/byte)",
                       fontsize=10)
        axis.grid(True, which="both", alpha=0.3)
    for axis in axes[-1]:
        axis.set_xlabel("compression speed, MB/s (log scale)")
    for axis in axes[:, 0]:
        axis.set_ylabel("ratio, original / compressed")
    handles, labels = axes.flat[0].get_legend_handles_labels()
    fig.legend(handles, labels, loc="lower center", ncol=len(labels), fontsize=9)
    fig.suptitle("morlen against general-purpose compressors: ratio against compression speed")
    fig.tight_layout(rect=(0, 0.04, 1, 0.97))
    fig.savefig(path, dpi=80)


def cycles_per_byte(size, seconds, ghz):
    return seconds * ghz * 1e9 / size


def write_page(rows, bounds, runs, clocks, corpus, path, plot_name):
    ghz = statistics.median(clocks)
    lines = [
        "# Benchmarks",
        "",
        "morlen against general-purpose compressors from Debian on a corpus built from this",
        "machine's packages. Regenerate this page and the plot with one command:",
        "",
        "```sh",
        "./scripts/bench.sh compare",
        "```",
        "",
        "It builds morlen (Release), builds the corpus with `scripts/make_corpus.sh` into",
        "`bench/corpus/` when it is missing, runs every tool on every file and writes this page and",
        f"`docs/{plot_name}`. Each tool runs as its own process on one thread, reading one file and",
        "writing another, all pinned to one core"
        f" (core {','.join(map(str, sorted(os.sched_getaffinity(0))))});",
        f"times are the median of {runs} runs and speeds are MB/s (10^6 bytes) of",
        "*original* data, for compression and for decompression alike, and core cycles per",
        "original byte (c/B, the whole process) at the core clock below, from a chain of dependent",
        "adds on the same core before every file (the TSC is not the core clock). Every round",
        "trip is checked.",
        "",
        f"Machine: {cpu_name()}, {platform.system()} {platform.release()}; measured "
        f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())} on a machine shared with other "
        "work (the figures move by several per cent between runs); core clock "
        f"{ghz:.2f} GHz (median of {len(clocks)}, {min(clocks):.2f}–{max(clocks):.2f}).",
        "",
        "Versions: " + ", ".join(f"{p} {version(p)}" for p in
                                  ["gzip", "bzip2", "xz-utils", "zstd", "lz4"]) + ".",
        "",
        f"![ratio against compression speed]({plot_name})",
        "",
        "## The order-0 bound",
        "",
        "morlen codes each byte on its own, with adaptive counters that only know how often each",
        "bit pattern occurred. On a stationary source no such order-0 coder beats the order-0",
        "entropy H0 of the byte frequencies: `bytes × H0 / 8`. Tools that model repeats (all the",
        "others) go below it on real files; on the synthetic sources, which have no repeats, the",
        "bound holds for everyone. An adaptive coder can also beat the bound on a file whose",
        "statistics drift, since H0 averages over the whole file.",
        "",
        "| file | bytes | H0 bits/byte | bound bytes | morlen bytes | morlen / bound |",
        "|---|--:|--:|--:|--:|--:|",
    ]
    for name, _ in KINDS:
        original, h0 = bounds[name]
        bound = math.ceil(original * h0 / 8)
        morlen_size = next(r[3] for r in rows if r[0] == name and r[2] == "morlen")
        ratio = f"{morlen_size / bound:.4f}" if bound else "—"
        lines.append(f"| {name} | {original} | {h0:.4f} | {bound} | {morlen_size} | {ratio} |")
    lines += [
        "",
        "## All results",
        "",
        "Ratio is original size / compressed size (higher is better).",
        "",
        f"MB/s and c/B at {ghz:.2f} GHz.",
        "",
        "| file | tool | compressed bytes | ratio | compress MB/s | c/B | decompress MB/s | c/B |",
        "|---|---|--:|--:|--:|--:|--:|--:|",
    ]
    for name, _, tool, size, original, pack_s, unpack_s in rows:
        tool_cell = f"**{tool}**" if tool == "morlen" else tool
        lines.append(f"| {name} | {tool_cell} | {size} | {original / size:.3f} | "
                     f"{mb_per_s(original, pack_s):.1f} | "
                     f"{cycles_per_byte(original, pack_s, ghz):.1f} | "
                     f"{mb_per_s(original, unpack_s):.1f} | "
                     f"{cycles_per_byte(original, unpack_s, ghz):.1f} |")
    lines += [
        "",
        "## The corpus",
        "",
        "`scripts/make_corpus.sh` takes up to 4 MiB of each source (`CORPUS_MIB` changes that);",
        "`bench/corpus/MANIFEST` lists the sources and the SHA-256 of every file. The files are",
        "generated, never committed.",
        "",
        "| file | source |",
        "|---|---|",
    ]
    manifest = os.path.join(corpus, "MANIFEST")
    sources = {}
    if os.path.exists(manifest):
        with open(manifest) as f:
            for line in f:
                if ": " in line:
                    file, source = line.rstrip("\n").split(": ", 1)
                    sources[file] = source
    for name, _ in KINDS:
        lines.append(f"| {name} | {sources.get(name, '?')} |")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    if len(sys.argv) not in (5, 6):
        sys.exit(__doc__)
    morlen, corpus, docs, clock = sys.argv[1:5]
    runs = int(sys.argv[5]) if len(sys.argv) == 6 else 5
    rows, bounds, clocks = measure(os.path.abspath(morlen), corpus, runs, os.path.abspath(clock))
    plot_name = "benchmarks.png"
    write_plot(rows, bounds, os.path.join(docs, plot_name))
    write_page(rows, bounds, runs, clocks, corpus, os.path.join(docs, "benchmarks.md"), plot_name)


if __name__ == "__main__":
    main()
