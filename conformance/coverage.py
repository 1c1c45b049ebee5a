#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What the conformance vectors exercise, counted by decoding every one of them.

  conformance/coverage.py            prints the report (about a minute: it decodes 7 MB in Python)
  conformance/coverage.py --require  the same, and fails unless every counter update and both
                                     sides of the shift threshold are exercised

Counter updates: a counter takes the 4035 values 31 to 4065, and each can be updated after a 0
or after a 1, so there are 8070 (value, bit) updates; a table-driven update wrong in one entry
shows only where a vector makes that update. The shift threshold: the loop after each decision
shifts while (low XOR high) < 2^24; a vector lands exactly on it when the test sees 2^24 (no
shift: an implementation testing <= would shift) or 2^24 - 1 (a shift: one testing < 2^24 - 1
would not). Each is counted after a decision of 1 (high came down) and of 0 (low came up).

The decoder is generate.py's; for a vector that an encoder made, the encoder
makes the same decisions, so what the decodings exercise the encodings do too.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generate  # noqa: E402  (the kit's own coder: its tables and constants)

LOWEST, HIGHEST = 31, 4065
THRESHOLD = 1 << 24


class Tally:
    """What the decodings exercised (the watch of generate.decompress())."""

    def __init__(self):
        self.updates = bytearray(2 * 4097)  # updates[2p + bit]: p updated after `bit`
        # boundary[(xor, bit)] = [tests, vectors]
        self.boundary = {(x, b): [0, 0] for x in (THRESHOLD, THRESHOLD - 1) for b in (0, 1)}
        self.this_vector = set()

    def landed(self, xor, bit):
        self.boundary[(xor, bit)][0] += 1
        self.this_vector.add((xor, bit))

    def decode(self, stream):
        self.this_vector = set()
        generate.decompress(stream, limit=1 << 26, watch=self)
        for key in self.this_vector:
            self.boundary[key][1] += 1


def kit_streams():
    with open(os.path.join(generate.KIT, "MANIFEST"), encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                name = line.split()[0]
                with open(os.path.join(generate.KIT, "vectors", name + ".mln"), "rb") as s:
                    yield name, s.read()


def plural(count, noun):
    return f"{count:,} {noun}" + ("" if count == 1 else "s")


def report(tally, vectors):
    missing = [(v, b) for v in range(LOWEST, HIGHEST + 1) for b in (0, 1)
               if not tally.updates[2 * v + b]]
    total = 2 * (HIGHEST - LOWEST + 1)
    lines = [f"Vectors decoded: {vectors}",
             f"Counter updates exercised: {total - len(missing):,} of {total:,} "
             f"(value 31 to 4065, after a 0 and after a 1)"]
    if missing:
        lines.append("  missing: " + ", ".join(f"({v}, {b})" for v, b in missing))
    lines.append("Shift tests on the threshold, (low XOR high) against 2^24:")
    for x, what in ((THRESHOLD, "= 2^24, no shift (`<=` would shift)"),
                    (THRESHOLD - 1, "= 2^24 - 1, a shift (`< 2^24 - 1` would not)")):
        for b in (1, 0):
            tests, in_vectors = tally.boundary[(x, b)]
            lines.append(f"  {what}, after a {b}: {plural(tests, 'test')} in "
                         f"{plural(in_vectors, 'vector')}")
    complete = not missing and all(t for t, _ in tally.boundary.values())
    return "\n".join(lines), complete


def main():
    if sys.argv[1:] not in ([], ["--require"]):
        sys.exit(__doc__)
    tally = Tally()
    count = 0
    for _, stream in kit_streams():
        tally.decode(stream)
        count += 1
    text, complete = report(tally, count)
    print(text)
    if sys.argv[1:] == ["--require"] and not complete:
        sys.exit("coverage.py: the vectors miss some of the above")


if __name__ == "__main__":
    main()
