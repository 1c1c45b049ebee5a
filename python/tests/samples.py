# SPDX-License-Identifier: MIT
"""Inputs that the tests share: each kind of data that stresses the coder differently."""

import random

# Seeded so that a failure reproduces; the seed is part of every sample's name.
SEED = 20261222


def _random_bytes(seed, n):
    return random.Random(seed).randbytes(n)


def _skewed_text(seed, n):
    rng = random.Random(seed)
    words = [b"the", b"morlen", b"stream", b"of", b"bytes", b"and", b"a", b"coder", b"\n"]
    out = bytearray()
    while len(out) < n:
        out += rng.choice(words) + b" "
    return bytes(out[:n])


SAMPLES = {
    "empty": b"",
    "one zero byte": b"\0",
    "one 0xff byte": b"\xff",
    "every byte value": bytes(range(256)),
    "every byte value descending": bytes(range(255, -1, -1)),
    "short text": b"hello, world\n",
    "run of zeros 100k": bytes(100_000),
    "run of 0xff 100k": b"\xff" * 100_000,
    "alternating 64k": b"\x55\xaa" * 32_768,
    f"random 1 MiB seed {SEED}": _random_bytes(SEED, 1 << 20),
    f"skewed text 300k seed {SEED}": _skewed_text(SEED, 300_000),
    "abc repeated": b"abc" * 10_000,
}

# A stream whose end decodes without any byte after it (most need one or two): fed exactly, a
# decompressor reaches eof with nothing past the stream seen. Found among seeded random texts
# of the letters "ab c\n" (random.Random(7), the first of 3000 with this property).
ENDS_WITHOUT_LOOKAHEAD = (
    b"a\nc \n\nba\nbbbaba \n\n ccaa\nca \nbc aaac\n\ncb  \nb   \nbbbbba\nab \n\n\na\nccc\naabcbbab"
    b" bac\ncc cabac\nba\nbba a a ac a\ncbbb c a\ncb\nacaba \na aa\nb\ncbbbc cabcabcab"
)
