#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the conformance vectors (conformance/vectors/) and their list (conformance/MANIFEST).

  conformance/generate.py            rewrites the vectors and the manifest
  conformance/generate.py --check    regenerates into a temporary directory and fails on any
                                     difference from the committed kit
  conformance/generate.py c|d IN OUT compresses or decompresses a file with the coder below, so
                                     that `conformance/run.sh python3 conformance/generate.py`
                                     runs the kit on it (slowly: about a minute)

The streams come from the plain coder below, written from docs/format.md alone; the tests check
the library, the reference coder and the command against them. Everything is seeded, so the same
script gives the same bytes. The real-* vectors are the exception: their inputs are snapshots of
real files, kept as they are in vectors/ and read from there.
"""

import collections
import hashlib
import os
import random
import shutil
import sys
import tempfile

KIT = os.path.dirname(os.path.abspath(__file__))

# Buffer sizes of the reference command (src/cli/transfer.hpp) and of the library's loops
# (src/lib/coder.hpp), not of the format, which has none: the vectors put the edges of all of
# them inside or at the end of a stream, where an implementation's own buffers are as likely to
# slip.
READ_SIZE = 1 << 20  # input bytes per read, both ways
STREAM_WRITE = 1 << 16  # stream bytes per write while compressing
OUTPUT_WRITE = 1 << 19  # the most bytes per write while decompressing
STRETCH = 8192  # the coder picks its loop's form for this many bytes at a time
BYTE_MAX_STREAM = 36  # a byte's nine decisions emit or take at most 36 stream bytes

# Inputs this large are not stored: run.sh decodes the stream, checks the result against the
# manifest's hash, and compresses that.
LARGEST_STORED_INPUT = 64 * 1024

MASK = 0xFFFFFFFF
NEXT_AFTER_ZERO = [p - (p >> 5) for p in range(4097)]
NEXT_AFTER_ONE = [p + ((4096 - p) >> 5) for p in range(4097)]


class Encoder:
    """The format's encoder: low and high, 256 counters, bytes out as soon as they are final."""

    def __init__(self):
        self.low = 0
        self.high = MASK
        self.p = [2048] * 256
        self.out = bytearray()

    def copy(self):
        other = Encoder()
        other.low, other.high, other.p, other.out = self.low, self.high, self.p[:], self.out[:]
        return other

    def decision(self, context, bit):
        p = self.p[context]
        mid = self.low + ((self.high - self.low) >> 12) * p
        if bit:
            self.high = mid
            self.p[context] = NEXT_AFTER_ONE[p]
        else:
            self.low = mid + 1
            self.p[context] = NEXT_AFTER_ZERO[p]
        while (self.low ^ self.high) < 0x1000000:
            self.out.append(self.high >> 24)
            self.low = (self.low << 8) & MASK
            self.high = ((self.high << 8) & MASK) | 0xFF

    def feed(self, data):
        """Codes bytes: the end flag 0, then bits 7 to 0 (decision() unrolled, for speed)."""
        low, high, p, out = self.low, self.high, self.p, self.out
        for byte in data:
            q = p[0]
            low += ((high - low) >> 12) * q + 1
            p[0] = NEXT_AFTER_ZERO[q]
            while (low ^ high) < 0x1000000:
                out.append(high >> 24)
                low = (low << 8) & MASK
                high = ((high << 8) & MASK) | 0xFF
            context = 1
            for k in (7, 6, 5, 4, 3, 2, 1, 0):
                bit = (byte >> k) & 1
                q = p[context]
                mid = low + ((high - low) >> 12) * q
                if bit:
                    high = mid
                    p[context] = NEXT_AFTER_ONE[q]
                else:
                    low = mid + 1
                    p[context] = NEXT_AFTER_ZERO[q]
                while (low ^ high) < 0x1000000:
                    out.append(high >> 24)
                    low = (low << 8) & MASK
                    high = ((high << 8) & MASK) | 0xFF
                context = 2 * context + bit
        self.low, self.high = low, high

    def finished_size(self):
        """The stream's length if it ended here."""
        low, high = self.low, self.low + ((self.high - self.low) >> 12) * self.p[0]
        size = len(self.out) + 1
        while (low ^ high) < 0x1000000:
            size += 1
            low, high = (low << 8) & MASK, ((high << 8) & MASK) | 0xFF
        return size

    def finish(self):
        """The final end flag 1, then the tail byte: the top byte of high."""
        self.decision(0, 1)
        self.out.append(self.high >> 24)
        return bytes(self.out)


def compress(data):
    e = Encoder()
    e.feed(data)
    return e.finish()


def decompress(stream, limit=1 << 24, watch=None):
    """The format's decoder: zeros past the stream, stops at the end flag 1. `watch`, if given
    (coverage.py's), sees every counter update, watch.updates[2p + bit] = 1, and every shift
    test that lands on the threshold or just below it, watch.landed(low XOR high, bit)."""
    p = [2048] * 256
    low, high = 0, MASK
    position = 0

    def next_byte():
        nonlocal position
        position += 1
        return stream[position - 1] if position <= len(stream) else 0

    code = 0
    for _ in range(4):
        code = (code << 8) | next_byte()

    def decision(context):
        nonlocal low, high, code
        q = p[context]
        mid = low + ((high - low) >> 12) * q
        if code <= mid:
            bit, high, p[context] = 1, mid, NEXT_AFTER_ONE[q]
        else:
            bit, low, p[context] = 0, mid + 1, NEXT_AFTER_ZERO[q]
        if watch is not None:
            watch.updates[2 * q + bit] = 1
        while (low ^ high) < 0x1000000:
            if watch is not None and (low ^ high) == 0xFFFFFF:
                watch.landed(0xFFFFFF, bit)
            code = ((code << 8) & MASK) | next_byte()
            low = (low << 8) & MASK
            high = ((high << 8) & MASK) | 0xFF
        if watch is not None and (low ^ high) == 0x1000000:
            watch.landed(0x1000000, bit)
        return bit

    out = bytearray()
    while not decision(0):
        context = 1
        for _ in range(8):
            context = 2 * context + decision(context)
        out.append(context - 256)
        if len(out) > limit:
            raise ValueError("decodes to more than the generator allows")
    return bytes(out), position - 3  # the decoding, and the stream's length


# ---- Inputs ----------------------------------------------------------------------------------


def seeded(seed):
    return random.Random(seed)


def sparse_noise(size, seed):
    """Zeros with one random byte in 256 or so: cheap to store, and every counter keeps moving."""
    rng = seeded(seed)
    data = bytearray(size)
    for i in range(0, size, 1):
        if rng.random() < 1 / 256:
            data[i] = rng.randrange(1, 256)
    return bytes(data)


def exact_stream(size, seed):
    """An input whose stream is exactly `size` bytes: random bytes, then zeros (which cost less
    than a byte each) until the length is met; a shorter random start if it was overshot."""
    for attempt in range(100):
        rng = seeded(seed * 1000 + attempt)
        start = max(0, int((size - 24) / 1.0135) - attempt)
        data = bytearray(rng.randbytes(start))
        e = Encoder()
        e.feed(data)
        while e.finished_size() < size:
            e.feed(b"\0")
            data.append(0)
        if e.finished_size() == size:
            return bytes(data)
    raise RuntimeError(f"no input found for a stream of {size} bytes")


def adversarial(length, straddle):
    """Bits chosen against the coder: the smaller part of each split, or (straddle) the part
    that keeps a byte boundary inside the interval, until the range falls below 4096."""
    e = Encoder()
    data = bytearray()
    for _ in range(length):
        e.decision(0, 0)
        context = 1
        for _ in range(8):
            p = e.p[context]
            r = e.high - e.low
            split = (r >> 12) * p
            if straddle:
                boundary = e.high & 0xFF000000
                bit = 1 if r < 4096 or boundary <= e.low + split else 0
            else:
                bit = 1 if split < r - 1 - split else 0
            e.decision(context, bit)
            context = 2 * context + bit
        data.append(context - 256)
    return bytes(data)


def counter_extremes():
    """Each byte value 200 times: every counter on its path settles at 31 or 4065 (the most
    steps from one limit to the other is 153), then each is pulled to the other limit."""
    return b"".join(bytes([v]) * 200 for v in range(256))


def counter_walk():
    """One counter (context 1, bit 7 of each byte) walked through all 8070 of its updates: from
    its value, a 1 or a 0 it has not yet taken there, or else the fewest steps to a value that
    still has one. The other bits are 0. About 30,000 bytes."""
    taken = set()
    value, bits = 2048, []
    while len(taken) < 2 * 4035:
        fresh = [b for b in (0, 1) if (value, b) not in taken]
        if fresh:
            path = fresh[:1]
        else:
            came_from, queue, target = {value: None}, collections.deque([value]), None
            while target is None:
                v = queue.popleft()
                if (v, 0) not in taken or (v, 1) not in taken:
                    target = v
                for b, w in ((0, NEXT_AFTER_ZERO[v]), (1, NEXT_AFTER_ONE[v])):
                    if w not in came_from:
                        came_from[w] = (v, b)
                        queue.append(w)
            path = []
            while came_from[target] is not None:
                target, b = came_from[target]
                path.insert(0, b)
        for b in path:
            taken.add((value, b))
            bits.append(b)
            value = (NEXT_AFTER_ONE if b else NEXT_AFTER_ZERO)[value]
    return bytes(0x80 * b for b in bits)


# Inputs whose coding lands exactly on the shift threshold, found by tools/boundary_search/
# (seed 1): the test (low XOR high) < 2^24 sees 2^24 (no shift) or 2^24 - 1 (a shift) right
# after a decision of 1 or of 0.
THRESHOLD_INPUTS = [
    ("equal-after-1", "2^24 after a 1: high came down to low + 2^24, so no byte leaves",
     "2F60B9EF31164E0FC9"),
    ("equal-after-0", "2^24 after a 0: low came up to high - 2^24, so no byte leaves",
     "2E555D3862800E"),
    ("below-after-1", "2^24 - 1 after a 1: the top bytes agree, a byte leaves",
     "5DF4AB0B18F2515E10D74182D6CABD146ADEC54F5B9653FD"),
    ("below-after-0", "2^24 - 1 after a 0: the top bytes agree, a byte leaves", "926FB136"),
]


def form_switches():
    """Zeros and random bytes in turn, a stretch each, so that both loops of both coders run."""
    rng = seeded(8192)
    return b"".join(bytes(STRETCH) + rng.randbytes(STRETCH) for _ in range(3))


# ---- The vectors -----------------------------------------------------------------------------


def encoded_vectors():
    """(name, what it exercises, input) for streams made by the encoder."""
    yield "empty", "no input: the final end flag and the tail byte alone", b""
    yield "byte-00", "one byte, all zero bits", b"\x00"
    yield "byte-ff", "one byte, all one bits", b"\xff"
    yield "byte-61", "one byte", b"a"
    yield "ab", "two bytes", b"ab"
    yield "abc", "three bytes", b"abc"
    yield "hello", "a word", b"hello"
    yield "zeros-16", "sixteen zeros: the counters of one path fall", bytes(16)
    yield "narrow-interval", ("the range falls below 4096 while the interval straddles a byte "
                              "boundary (q = 0); the final flag then empties it and four bytes "
                              "leave at once"), bytes.fromhex("05DB7F4C80")
    yield "ascending", "every byte value once, 00 to FF", bytes(range(256))
    yield "descending", "every byte value once, FF to 00", bytes(range(255, -1, -1))
    yield "zeros-4096", "a run of 4096 zeros", bytes(4096)
    yield "abc-1000", "abc 1000 times", b"abc" * 1000
    for size in (3, 4, 5, BYTE_MAX_STREAM - 1, BYTE_MAX_STREAM, BYTE_MAX_STREAM + 1,
                 BYTE_MAX_STREAM + 2):
        yield (f"stream-{size}", f"a stream of exactly {size} bytes (the decoder's first four "
               "bytes, a byte's most stream bytes)", exact_stream(size, size))
    yield ("counter-extremes", "every byte value 200 times: every counter of contexts 1 to 255 "
           "reaches 31 and 4065 and is pulled from each limit to the other; the end flag's settles "
           "at 31", counter_extremes())
    yield ("counter-walk", "one counter (context 1) walked through every one of its 8070 "
           "updates: each value from 31 to 4065 after a 0 and after a 1", counter_walk())
    yield ("counter-129-after-1", "95 bytes whose coding updates context 1's counter from 129 "
           "after a 1 (to 252), early enough to show in the stream: 00 00 00 00 00 80, 87 zeros, "
           "80 00",
           bytes(5) + b"\x80" + bytes(87) + b"\x80\x00")
    for name, what, data in THRESHOLD_INPUTS:
        yield (f"threshold-{name}", "a shift test lands exactly on the threshold, (low XOR "
               f"high) = {what}", bytes.fromhex(data))
    yield ("straddle", "4000 bytes whose bits keep a byte boundary inside the interval until the "
           "range is below 4096, then empty it", adversarial(4000, True))
    yield ("smaller-part", "4000 bytes whose bits always take the smaller part of the interval: "
           "about two stream bytes per byte", adversarial(4000, False))
    yield ("form-switches", f"zeros and random bytes in turn, {STRETCH} bytes each",
           form_switches())
    yield "alternating", "55 AA repeated, 64 KiB", b"\x55\xaa" * 32768
    yield "run-zeros", "a run of 1,000,000 zeros: every counter on the path settles at 31", \
        bytes(1000000)
    yield "run-ff", "a run of 300,000 FF bytes: the counters on the path settle at 4065", \
        b"\xff" * 300000
    for size in (STREAM_WRITE - 1, STREAM_WRITE, STREAM_WRITE + 1):
        yield (f"stream-{size}", f"a stream of exactly {size} bytes: the reference command "
               f"writes a stream {STREAM_WRITE} bytes at a time", exact_stream(size, size))
    yield (f"stream-{READ_SIZE + 1}", f"a stream of exactly {READ_SIZE + 1} bytes: the reference "
           f"command reads {READ_SIZE} bytes at a time, so its last byte comes alone",
           exact_stream(READ_SIZE + 1, 7))
    noise = sparse_noise(READ_SIZE + 1, 1)
    for size in (OUTPUT_WRITE - 1, OUTPUT_WRITE, OUTPUT_WRITE + 1):
        yield (f"sparse-{size}", f"{size} bytes of sparse noise: the reference command writes "
               f"at most {OUTPUT_WRITE} decoded bytes at a time", noise[:size])
    for size in (READ_SIZE - 1, READ_SIZE, READ_SIZE + 1):
        yield (f"sparse-{size}", f"{size} bytes of sparse noise: the reference command reads "
               f"{READ_SIZE} input bytes at a time; the counters carry on across its reads, as "
               "across every byte", noise[:size])


# Real data: snapshots of files, stored in vectors/ as they were taken (see docs/format.md).
REAL = [
    ("real-text", "English text in Markdown (this project's development guide)"),
    ("real-png", "a PNG image (deflate data: nearly random)"),
    ("real-x86-64", "x86-64 machine code and ELF tables (this project's library)"),
]


def foreign_vectors(known):
    """(name, what it exercises, stream) for streams that no encoder made."""
    yield "foreign-nothing", "an empty file: four zeros are read, the end flag decodes as 1", b""
    yield "foreign-00", "one zero byte", b"\x00"
    yield "foreign-7f", "7F: the empty input's stream", b"\x7f"
    yield "foreign-80", "80: the first byte above the first split", b"\x80"
    yield "foreign-ff", "one FF byte", b"\xff"
    yield ("foreign-7ffff800", "code equals the first split: a decision takes the one when code "
           "<= mid", bytes.fromhex("7FFFF800"))
    yield "foreign-7ffff801", "code one above the first split", bytes.fromhex("7FFFF801")
    yield "foreign-7fffffff", "7F followed by FF where zeros were meant", bytes.fromhex("7FFFFFFF")
    yield "foreign-cfffffff", "CF followed by FF", bytes.fromhex("CFFFFFFF")
    yield "foreign-ffff", "two FF bytes: most of the output is decoded from the zero pad", \
        b"\xff\xff"
    yield "foreign-ff-16", "sixteen FF bytes", b"\xff" * 16
    yield "foreign-zeros-100", "100 zero bytes: the first end flag decodes as 1", bytes(100)
    yield "foreign-random", "4096 random bytes", seeded(4096).randbytes(4096)
    text = known["real-text"]
    for cut in (1, 2, 3, len(text) // 2, len(text) - 2, len(text) - 1):
        yield (f"cut-text-{cut}", f"the real-text stream cut to its first {cut} bytes: its end "
               "lies in the zero pad", text[:cut])
    for at in (100, len(text) // 2, len(text) - 4):
        damaged = bytearray(text)
        damaged[at] ^= 0x10
        yield (f"damaged-text-{at}", f"the real-text stream with bit 4 of byte {at} flipped",
               bytes(damaged))
    hello = known["hello"]
    yield "trailing-zeros", "the hello stream followed by eight zeros: they are its pad", \
        hello + bytes(8)
    yield ("trailing-bytes", "the hello stream followed by DE AD BE EF: they take part in the "
           "last decisions", hello + bytes.fromhex("DEADBEEF"))
    yield "joined", "the ab stream followed by the abc stream", known["ab"] + known["abc"]
    narrow = known["narrow-interval"]
    yield ("narrow-interval-cut", "the narrow-interval stream without its last byte: the end "
           "flag decodes before the byte arrives", narrow[:-1])


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def generate(directory):
    vectors = os.path.join(directory, "vectors")
    os.makedirs(vectors, exist_ok=True)
    lines = []
    streams = {}

    def add(name, kind, what, raw, stream, store_raw, end=None):
        end = len(stream) if end is None else end
        streams[name] = stream
        with open(os.path.join(vectors, name + ".mln"), "wb") as f:
            f.write(stream)
        if store_raw:
            with open(os.path.join(vectors, name + ".raw"), "wb") as f:
                f.write(raw)
        lines.append(f"{name} {kind} {sha256(raw)} {len(raw)} {sha256(stream)} {len(stream)} "
                     f"{end} {what}")

    for name, what, raw in encoded_vectors():
        add(name, "encoded", what, raw, compress(raw), len(raw) <= LARGEST_STORED_INPUT)
    for name, what in REAL:
        with open(os.path.join(KIT, "vectors", name + ".raw"), "rb") as f:
            raw = f.read()
        add(name, "encoded", what, raw, compress(raw), True)
    for name, what, stream in foreign_vectors(streams):
        raw, length = decompress(stream)
        if length > len(stream):
            what += f" (the stream's end lies {length - len(stream)} bytes past it)"
        elif length < len(stream):
            what += f" (the stream ends after {length} bytes)"
        add(name, "foreign", what, raw, stream, True, length)
    with open(os.path.join(directory, "MANIFEST"), "w", encoding="utf-8") as f:
        f.write("# Conformance vectors: generated by conformance/generate.py; docs/format.md says "
                "how to use them.\n"
                "# name kind input_sha256 input_size stream_sha256 stream_size end what it "
                "exercises\n"
                "# kind encoded: vectors/NAME.mln is what an encoder must make of the input, and "
                "decodes to it.\n"
                "# kind foreign: no encoder made vectors/NAME.mln; it decodes to the input all "
                "the same.\n"
                "# vectors/NAME.raw is the input, stored unless it is large: then decode the "
                "stream and check it by its hash.\n"
                "# end: the stream's length as the decoder finds it (bytes read at the final end "
                "flag, minus 3);\n"
                "# above stream_size, the end lies in the zero pad; below it, bytes follow the "
                "stream.\n")
        f.write("\n".join(lines) + "\n")


def main():
    if len(sys.argv) == 4 and sys.argv[1] in ("c", "d"):
        with open(sys.argv[2], "rb") as f:
            data = f.read()
        output = compress(data) if sys.argv[1] == "c" else decompress(data, limit=1 << 26)[0]
        with open(sys.argv[3], "wb") as f:
            f.write(output)
        return
    if sys.argv[1:] == ["--check"]:
        with tempfile.TemporaryDirectory() as fresh:
            generate(fresh)
            differ = []
            for name in ["MANIFEST"] + sorted(os.listdir(os.path.join(KIT, "vectors")) +
                                              os.listdir(os.path.join(fresh, "vectors"))):
                path = name if name == "MANIFEST" else os.path.join("vectors", name)
                try:
                    with open(os.path.join(KIT, path), "rb") as a, \
                            open(os.path.join(fresh, path), "rb") as b:
                        same = a.read() == b.read()
                except FileNotFoundError:
                    same = False
                if not same and path not in differ:
                    differ.append(path)
            for path in differ:
                print(f"generate.py --check: conformance/{path} differs from what the script "
                      "makes (run conformance/generate.py)")
            sys.exit(1 if differ else 0)
    elif sys.argv[1:]:
        sys.exit(__doc__)
    for stale in os.listdir(os.path.join(KIT, "vectors")):
        if not any(stale == name + ".raw" for name, _ in REAL):
            os.remove(os.path.join(KIT, "vectors", stale))
    generate(KIT)


if __name__ == "__main__":
    main()
