# SPDX-License-Identifier: MIT
"""Speed of the Python module against the library it is built on, in the same process.

    python3 bench/python_speed.py LIBMORLEN_SO CORPUS_DIR [--repetitions N] [--threads N]

--threads 0 runs the one-thread part alone; --threads N > 0 the N-thread part alone.

Run by scripts/bench.sh python, which builds both and pins the process to idle cores. Input:
the five 4 MiB corpus files below concatenated (20 MiB of text, roff, C, machine code and
binary data). Every measurement is repeated, the kinds interleaved within each repetition, and
the median reported in MB/s (10^6 bytes of uncompressed data per second of wall time).

Baselines, the library called through ctypes (which gives up the GIL, as the module does):
- morlen_compress() into a buffer of morlen_compress_bound() bytes allocated beforehand;
- morlen_decompress() into a buffer of exactly the decoded size allocated beforehand.
Measured against them: morlen.compress(), morlen.decompress(), and reading the compressed
file from disk with MorlenFile.read(io.DEFAULT_BUFFER_SIZE) until the end.

Threads: N threads each compress (then decompress) their own copy of the input at once, with
the module and with the library; the speedup is N times the one-thread time over the N-thread
wall time, in the same run.
"""

import argparse
import ctypes
import io
import os
import pathlib
import statistics
import tempfile
import threading
import time

import morlen

CORPUS_FILES = ["english.txt", "manpages.roff", "c-headers.h", "executable.bin", "binary-data.bin"]


class Library:
    def __init__(self, path):
        lib = ctypes.CDLL(path)
        lib.morlen_compress_bound.restype = ctypes.c_size_t
        lib.morlen_compress_bound.argtypes = [ctypes.c_size_t]
        size_p = ctypes.POINTER(ctypes.c_size_t)
        lib.morlen_compress.restype = ctypes.c_int
        lib.morlen_compress.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t, size_p]
        lib.morlen_decompress.restype = ctypes.c_int
        lib.morlen_decompress.argtypes = [
            ctypes.c_void_p,
            ctypes.c_size_t,
            ctypes.c_char_p,
            ctypes.c_size_t,
            size_p,
            ctypes.c_void_p,
        ]
        self._lib = lib

    def compressor(self, data):
        """A call that compresses data into a buffer allocated here, once."""
        bound = self._lib.morlen_compress_bound(len(data))
        out = ctypes.create_string_buffer(bound)
        size = ctypes.c_size_t()

        def run():
            status = self._lib.morlen_compress(out, bound, data, len(data), ctypes.byref(size))
            assert status == 0, status
            return size.value

        return run

    def decompressor(self, stream, decoded_size):
        out = ctypes.create_string_buffer(decoded_size)
        size = ctypes.c_size_t()

        def run():
            status = self._lib.morlen_decompress(out, decoded_size, stream, len(stream), ctypes.byref(size), None)
            assert status == 0 and size.value == decoded_size, status
            return size.value

        return run


def seconds(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def read_file(path):
    def run():
        with morlen.MorlenFile(path) as f:
            while f.read(io.DEFAULT_BUFFER_SIZE):
                pass

    return run


def in_threads(calls):
    """Runs the calls at once, one per thread; returns the wall time for all of them."""
    barrier = threading.Barrier(len(calls) + 1)

    def work(call):
        barrier.wait()
        call()

    threads = [threading.Thread(target=work, args=(call,)) for call in calls]
    for thread in threads:
        thread.start()
    barrier.wait()
    start = time.perf_counter()
    for thread in threads:
        thread.join()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("library")
    parser.add_argument("corpus")
    parser.add_argument("--repetitions", type=int, default=7)
    parser.add_argument("--threads", type=int, default=4, help="0: the one-thread part alone")
    args = parser.parse_args()

    corpus = pathlib.Path(args.corpus)
    data = b"".join((corpus / name).read_bytes() for name in CORPUS_FILES)
    stream = morlen.compress(data)
    library = Library(args.library)
    print(f"input: {len(data)} bytes ({', '.join(CORPUS_FILES)}), stream {len(stream)} bytes")
    print(f"medians of {args.repetitions} interleaved repetitions; cpus {sorted(os.sched_getaffinity(0))}")
    print()
    if args.threads == 0:
        one_thread(library, data, stream, args.repetitions)
    else:
        threads(library, data, stream, args.repetitions, args.threads)


def one_thread(library, data, stream, repetitions):
    megabytes = len(data) / 1e6
    with tempfile.TemporaryDirectory() as directory:
        path = pathlib.Path(directory) / "input.mln"
        path.write_bytes(stream)
        single = {
            "library compress": library.compressor(data),
            "morlen.compress": lambda: morlen.compress(data),
            "library decompress": library.decompressor(stream, len(data)),
            "morlen.decompress": lambda: morlen.decompress(stream),
            "MorlenFile.read(8192)": read_file(path),
        }
        times = {name: [] for name in single}
        for _ in range(repetitions):
            for name, call in single.items():
                times[name].append(seconds(call))
    print("| one thread | MB/s | against the library |")
    print("|---|---:|---:|")
    median = {name: statistics.median(values) for name, values in times.items()}
    baseline = {"compress": median["library compress"], "decompress": median["library decompress"]}
    for name, value in median.items():
        kind = "compress" if "compress" in name and "decompress" not in name else "decompress"
        ratio = "" if name.startswith("library") else f"{baseline[kind] / value:.3f}"
        print(f"| {name} | {megabytes / value:.1f} | {ratio} |")


def threads(library, data, stream, repetitions, n):
    copies = [bytes(data) for _ in range(n)]  # a buffer of its own for each thread
    library_compressors = [library.compressor(copy) for copy in copies]
    library_decompressors = [library.decompressor(stream, len(data)) for _ in range(n)]
    parallel = {
        "library compress": (library_compressors[0], library_compressors),
        "morlen.compress": (lambda: morlen.compress(copies[0]), [lambda c=c: morlen.compress(c) for c in copies]),
        "library decompress": (library_decompressors[0], library_decompressors),
        "morlen.decompress": (lambda: morlen.decompress(stream), [lambda: morlen.decompress(stream)] * n),
    }
    speedups = {name: [] for name in parallel}
    for _ in range(repetitions):
        for name, (one, many) in parallel.items():
            speedups[name].append(n * seconds(one) / in_threads(many))
    print(f"| {n} threads at once | speedup over one thread |")
    print("|---|---:|")
    for name, values in speedups.items():
        print(f"| {name} | {statistics.median(values):.2f} |")


if __name__ == "__main__":
    main()
