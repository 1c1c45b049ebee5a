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


def other_thread_progress(work):
    """How far another Python thread got while work() ran in this one, as a fraction of how far
    it gets in the same time while this thread sleeps."""
    count = 0
    running = threading.Event()
    stop = False

    def spin():
        nonlocal count
        running.set()
        while not stop:
            count += 1

    spinner = threading.Thread(target=spin)
    spinner.start()
    running.wait()
    try:
        before = count
        start = time.perf_counter()
        work()
        seconds = time.perf_counter() - start
        during_work = count - before
        # The same time with this thread asleep, when the spinner runs freely.
        before = count
        time.sleep(seconds)
        return during_work / max(1, count - before)
    finally:
        stop = True
        spinner.join()


STREAM = morlen.compress(BIG)
CALLS = {
    "compress": lambda: morlen.compress(BIG),
    "decompress": lambda: morlen.decompress(STREAM),
    "compressor": lambda: morlen.MorlenCompressor().compress(BIG),
    "decompressor": lambda: morlen.MorlenDecompressor().decompress(STREAM),
}


@pytest.mark.parametrize("call", list(CALLS.values()), ids=list(CALLS))
def test_gil_is_released_while_coding(call):
    # Holding the GIL, the call would let the spinner run only at its start and end, a switch
    # interval (5 ms) or two of the call's 100 ms or more; released, the spinner runs all along.
    assert other_thread_progress(call) > 0.3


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
