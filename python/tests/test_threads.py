# SPDX-License-Identifier: MIT
"""Threads: the GIL is given up while the coder runs, threads with their own objects get
correct results side by side, and one object shared by threads stays consistent (its lock).
Speed is measured by bench/python_speed.py, not here."""

import threading
import time

import pytest

import morlen
from samples import SAMPLES

BIG = SAMPLES["skewed text 300k seed 20261222"] * 20  # 6 MB: a fraction of a second to code


def longest_pause_of_other_thread(work):
    """Runs work() while another Python thread notes the time as fast as it can; returns the
    longest pause between two of its notes during work(), and how long work() took. A call that
    held the GIL would stop that thread for about its whole length; with the GIL given up it
    pauses only as long as the scheduler keeps it from a core, which does not grow with the call
    (a measure that holds on a busy machine too, where a count of its steps would not)."""
    pauses = []  # (from, to) of every pause over a millisecond; shorter ones do not matter here
    running = threading.Event()
    stop = False

    def note():
        last = time.perf_counter()
        running.set()
        while not stop:
            now = time.perf_counter()
            if now - last > 0.001:
                pauses.append((last, now))
            last = now

    noter = threading.Thread(target=note)
    noter.start()
    running.wait()
    try:
        start = time.perf_counter()
        work()
        end = time.perf_counter()
    finally:
        stop = True
        noter.join()
    within = [min(to, end) - max(since, start) for since, to in pauses]
    return max([0.0] + within), end - start


STREAM = morlen.compress(BIG)
CALLS = {
    "compress": lambda: morlen.compress(BIG),
    "decompress": lambda: morlen.decompress(STREAM),
    "compressor": lambda: morlen.MorlenCompressor().compress(BIG),
    "decompressor": lambda: morlen.MorlenDecompressor().decompress(STREAM),
}


@pytest.mark.parametrize("call", list(CALLS.values()), ids=list(CALLS))
def test_gil_is_released_while_coding(call):
    # A call of 100 ms or more; holding the GIL, it would stop the other thread for all of it.
    pause, seconds = longest_pause_of_other_thread(call)
    assert pause < seconds / 2, f"the other thread stood still {pause:.3f} s of {seconds:.3f} s"


def test_threads_with_their_own_objects():
    inputs = [bytes([i]) * 1000 + SAMPLES["skewed text 300k seed 20261222"][i * 1000 :] for i in range(8)]
    results = [None] * len(inputs)

    def work(i):
        stream = morlen.compress(inputs[i])
        decompressor = morlen.MorlenDecompressor()
        results[i] = (stream, decompressor.decompress(stream) + decompressor.flush())

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(inputs))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for data, (stream, back) in zip(inputs, results):
        assert stream == morlen.compress(data)
        assert back == data


def test_one_decompressor_shared_by_threads():
    # Each call is whole under the object's lock, so the pieces add up to the data exactly.
    data = SAMPLES["skewed text 300k seed 20261222"] * 4
    decompressor = morlen.MorlenDecompressor()
    assert decompressor.decompress(morlen.compress(data) + b"\0\0\0", 0) == b""
    taken = []

    def work():
        while True:
            try:
                piece = decompressor.decompress(b"", 5000)
            except EOFError:
                return
            if not piece and decompressor.eof:
                return
            taken.append(len(piece))

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert sum(taken) == len(data)
    assert decompressor.eof
