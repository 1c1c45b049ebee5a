# SPDX-License-Identifier: MIT
"""How often the stream's end witnesses damage, measured with the Python module.

    PYTHONPATH=build/python python3 bench/python_detection.py [CORPUS_DIR] [--trials N]

For each input (the first 256 KiB of corpus files, when CORPUS_DIR is given, and seeded
synthetic data), N seeded trials of each kind of damage to its stream:
- cut: the stream cut at a random point; detected when decompress() raises EOFError (or
  MorlenError);
- flipped bit: one random bit of one random byte flipped; detected when decompress() raises;
- data after: 16 random bytes after the whole stream; "end found" when a MorlenDecompressor
  decodes exactly the original bytes and keeps exactly the 16 bytes in unused_data.
Prints a Markdown table of the percentages. Seed 1 unless --seed says otherwise.
"""

import argparse
import pathlib
import random

import morlen

CORPUS_FILES = ["english.txt", "c-headers.h", "executable.bin", "binary-data.bin"]
SIZE = 256 * 1024


def synthetic(seed):
    rng = random.Random(seed)
    return {
        "uniform random bytes": rng.randbytes(SIZE),
        "skewed source (geometric, p=0.8)": bytes(min(255, int(rng.expovariate(0.223))) for _ in range(SIZE)),
        "zeros": bytes(SIZE),
    }


def raises(data):
    try:
        morlen.decompress(data)
    except (EOFError, morlen.MorlenError):
        return True
    return False


def end_found(stream, original, after):
    decompressor = morlen.MorlenDecompressor()
    try:
        out = decompressor.decompress(stream + after)
        if not decompressor.eof:
            out += decompressor.flush()
    except EOFError:
        return False
    return out == original and decompressor.unused_data == after


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("corpus", nargs="?")
    parser.add_argument("--trials", type=int, default=200)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    inputs = {}
    if args.corpus:
        for name in CORPUS_FILES:
            inputs[name] = (pathlib.Path(args.corpus) / name).read_bytes()[:SIZE]
    inputs.update(synthetic(args.seed))

    rng = random.Random(args.seed)
    print(f"{args.trials} trials of each kind per input, seed {args.seed}; inputs of {SIZE} bytes")
    print()
    print("| input | stream bytes | cut detected | flipped bit detected | end found with data after |")
    print("|---|---:|---:|---:|---:|")
    for name, data in inputs.items():
        stream = morlen.compress(data)
        cut = sum(raises(stream[: rng.randrange(1, len(stream))]) for _ in range(args.trials))
        flipped = 0
        for _ in range(args.trials):
            damaged = bytearray(stream)
            damaged[rng.randrange(len(stream))] ^= 1 << rng.randrange(8)
            flipped += raises(bytes(damaged))
        found = sum(end_found(stream, data, rng.randbytes(16)) for _ in range(args.trials))
        percent = [f"{100 * count / args.trials:.0f} %" for count in (cut, flipped, found)]
        print(f"| {name} | {len(stream)} | {' | '.join(percent)} |")


if __name__ == "__main__":
    main()
