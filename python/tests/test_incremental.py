# SPDX-License-Identifier: MIT
"""MorlenCompressor and MorlenDecompressor: chunked use, max_length, eof, unused_data,
needs_input, flush, and the same scenarios run against bz2 and lzma where they apply."""

import bz2
import lzma
import os
import random

import pytest

import morlen
from samples import SAMPLES

# Random split points: MORLEN_TEST_SEED=N reruns with the seed that a failure printed.
BASE_SEED = int(os.environ.get("MORLEN_TEST_SEED", "12345"))
CHUNKED_SAMPLES = [n for n in SAMPLES if len(SAMPLES[n]) < 400_000]


def random_chunks(data, rng, largest):
    chunks, at = [], 0
    while at < len(data):
        n = rng.choice([0, 1, 2, 3, rng.randrange(1, largest + 1)])
        chunks.append(data[at : at + n])
        at += n
    return chunks


def rerun_hint(seed):
    return f"rerun with MORLEN_TEST_SEED={seed}"


@pytest.mark.parametrize("round", range(4))
@pytest.mark.parametrize("name", CHUNKED_SAMPLES)
def test_compressor_in_random_chunks_gives_the_one_shot_stream(name, round):
    seed = BASE_SEED + round
    rng = random.Random(seed)
    data = SAMPLES[name]
    compressor = morlen.MorlenCompressor()
    pieces = [compressor.compress(chunk) for chunk in random_chunks(data, rng, 70_000)]
    pieces.append(compressor.flush())
    assert b"".join(pieces) == morlen.compress(data), rerun_hint(seed)


def decompress_in_chunks(stream, rng, largest, limits):
    """Feeds stream in random chunks with random max_length, draining while needs_input is
    false; then flush()."""
    decompressor = morlen.MorlenDecompressor()
    out = []
    for chunk in random_chunks(stream, rng, largest):
        out.append(decompressor.decompress(chunk, rng.choice(limits)))
        while not decompressor.needs_input and not decompressor.eof:
            out.append(decompressor.decompress(b"", rng.choice(limits)))
    out.append(decompressor.flush())
    return b"".join(out), decompressor


@pytest.mark.parametrize("round", range(4))
@pytest.mark.parametrize("name", CHUNKED_SAMPLES)
def test_decompressor_in_random_chunks(name, round):
    seed = BASE_SEED + round
    rng = random.Random(seed)
    data = SAMPLES[name]
    out, decompressor = decompress_in_chunks(morlen.compress(data), rng, 50_000, [-1, 0, 1, 7, 4096, 100_000])
    assert out == data, rerun_hint(seed)
    assert decompressor.eof
    assert decompressor.unused_data == b""
    assert not decompressor.needs_input


# Zeros after a stream leave its end where it is, so the bytes after it are known exactly.
TRAILERS = [b"\0", b"\0\0\0", b"\0" * 4, b"\0" * 40, b"\0" * 100, b"\0\0\0other data"]


@pytest.mark.parametrize("trailer", TRAILERS, ids=repr)
@pytest.mark.parametrize("round", range(3))
def test_unused_data_whatever_the_chunks(trailer, round):
    # unused_data is exactly the bytes fed past the stream, however the input was split.
    seed = BASE_SEED + round
    rng = random.Random(seed)
    data = SAMPLES["short text"] * 50
    stream = morlen.compress(data)
    decompressor = morlen.MorlenDecompressor()
    out, fed = [], 0
    for chunk in random_chunks(stream + trailer, rng, 200):
        if decompressor.eof:
            break  # decompress() would raise EOFError
        out.append(decompressor.decompress(chunk))
        fed += len(chunk)
    out.append(decompressor.flush())
    assert b"".join(out) == data, rerun_hint(seed)
    assert decompressor.eof
    assert decompressor.unused_data == (stream + trailer)[len(stream) : fed], rerun_hint(seed)


@pytest.mark.parametrize("trailer", TRAILERS, ids=repr)
def test_unused_data_byte_by_byte(trailer):
    # One byte at a time, until eof: unused_data is exactly the bytes fed past the stream.
    data = SAMPLES["short text"] * 50
    stream = morlen.compress(data)
    whole = stream + trailer
    decompressor = morlen.MorlenDecompressor()
    out, fed = [], 0
    while fed < len(whole) and not decompressor.eof:
        out.append(decompressor.decompress(whole[fed : fed + 1]))
        fed += 1
    out.append(decompressor.flush())
    assert b"".join(out) == data
    assert decompressor.unused_data == whole[len(stream) : fed]


def test_end_found_with_zero_one_or_two_bytes_past_the_stream():
    # Fed byte by byte, most streams end once the first byte after them is in; some need a
    # second (it was taken in an earlier call, so the context hands it back), a few none.
    # Seed 7 gives all three among its first 3000 inputs.
    rng = random.Random(7)
    bytes_past_at_end = set()
    for _ in range(3000):
        data = bytes(rng.choice(b"ab c\n") for _ in range(rng.randrange(200)))
        stream = morlen.compress(data)
        whole = stream + bytes(8)
        decompressor = morlen.MorlenDecompressor()
        out, fed = [], 0
        while fed < len(whole) and not decompressor.eof:
            out.append(decompressor.decompress(whole[fed : fed + 1]))
            fed += 1
        out.append(decompressor.flush())
        assert b"".join(out) == data, data
        assert decompressor.unused_data == whole[len(stream) : fed], data
        bytes_past_at_end.add(fed - len(stream))
    assert bytes_past_at_end == {0, 1, 2}


def test_unused_data_in_one_call():
    data = b"payload " * 1000
    stream = morlen.compress(data)
    decompressor = morlen.MorlenDecompressor()
    assert decompressor.decompress(stream + b"\0\0\0after") == data
    assert decompressor.eof
    assert decompressor.unused_data == b"\0\0\0after"


def test_end_is_found_before_the_last_byte_arrives():
    # The end flag can decode before the stream's last byte is in; eof waits for that byte,
    # so that unused_data never holds a byte of the stream.
    for data in (b"", b"a", b"abcabc", SAMPLES["short text"]):
        stream = morlen.compress(data)
        decompressor = morlen.MorlenDecompressor()
        out = decompressor.decompress(stream + b"\0\0\0")
        assert (out, decompressor.eof, decompressor.unused_data) == (data, True, b"\0\0\0")


def test_complete_stream_needs_flush_for_eof():
    data = SAMPLES["short text"]
    decompressor = morlen.MorlenDecompressor()
    out = decompressor.decompress(morlen.compress(data))
    assert not decompressor.eof and decompressor.needs_input
    out += decompressor.flush()
    assert out == data and decompressor.eof and not decompressor.needs_input
    assert decompressor.flush() == b""


def test_truncated_stream_flush_raises_eof_error_each_time():
    stream = morlen.compress(SAMPLES["short text"] * 100)
    decompressor = morlen.MorlenDecompressor()
    decompressor.decompress(stream[: len(stream) // 2])
    for call in (decompressor.flush, decompressor.flush, lambda: decompressor.decompress(b"")):
        with pytest.raises(EOFError):
            call()
    assert not decompressor.eof


def test_input_after_flush_is_refused():
    decompressor = morlen.MorlenDecompressor()
    stream = morlen.compress(b"abc")
    decompressor.decompress(stream)
    decompressor.flush()
    with pytest.raises(EOFError):
        decompressor.decompress(b"more")


def test_max_length_zero_keeps_the_input():
    data = SAMPLES["short text"]
    decompressor = morlen.MorlenDecompressor()
    assert decompressor.decompress(morlen.compress(data) + b"\0\0\0", 0) == b""
    assert not decompressor.needs_input
    assert decompressor.decompress(b"") == data
    assert decompressor.eof


def test_max_length_bounds_every_result():
    data = SAMPLES["skewed text 300k seed 20261222"]
    decompressor = morlen.MorlenDecompressor()
    out = [decompressor.decompress(morlen.compress(data) + b"\0\0\0", 1000)]
    while not decompressor.eof:
        assert not decompressor.needs_input
        out.append(decompressor.decompress(b"", 1000))
    assert all(len(piece) <= 1000 for piece in out)
    assert b"".join(out) == data


@pytest.mark.parametrize("name", ["run of zeros 100k", "skewed text 300k seed 20261222", "abc repeated"])
@pytest.mark.parametrize("max_length", [1, 100, 5000])
def test_needs_input_only_when_nothing_is_pending(name, max_length):
    # needs_input true means that nothing more comes without input; false, that decompress(b"")
    # gives more or, as lzma's does when the output filled just as the work ran out, sets
    # needs_input. The context keeps up to a byte's worth of stream bytes, which on redundant
    # data decode to many bytes.
    data = SAMPLES[name]
    stream = morlen.compress(data)
    decompressor = morlen.MorlenDecompressor()
    out = []
    for at in range(0, len(stream), 1000):
        out.append(decompressor.decompress(stream[at : at + 1000], max_length))
        while not decompressor.needs_input:
            piece = decompressor.decompress(b"", max_length)
            assert piece or decompressor.needs_input, "no progress"
            out.append(piece)
        assert decompressor.decompress(b"", max_length) == b"", "needs_input was true, yet more came"
    out.append(decompressor.flush())
    assert b"".join(out) == data


# The same scenario against bz2 and lzma, whose objects have the same meanings: whole stream
# in one call with a small max_length, then drained with b''.
MODULES = {
    "morlen": (morlen.compress, morlen.MorlenDecompressor, b"\0\0\0"),
    "bz2": (bz2.compress, bz2.BZ2Decompressor, b""),
    "lzma": (lzma.compress, lzma.LZMADecompressor, b""),
}


@pytest.mark.parametrize("module", MODULES)
def test_draining_with_max_length_as_bz2_and_lzma(module):
    compress, make, after = MODULES[module]
    data = SAMPLES["skewed text 300k seed 20261222"][:50_000]
    decompressor = make()
    assert decompressor.needs_input and not decompressor.eof
    assert decompressor.unused_data == b""
    out = decompressor.decompress(compress(data) + after + b"tail", 100)
    assert len(out) == 100 and not decompressor.needs_input
    while not decompressor.eof:
        out += decompressor.decompress(b"", 5000)
    assert out == data
    assert decompressor.unused_data == after + b"tail"
    assert not decompressor.needs_input
    with pytest.raises(EOFError):
        decompressor.decompress(b"x")


@pytest.mark.parametrize("module", ["morlen", "bz2", "lzma"])
def test_new_input_while_input_is_held(module):
    # Input given while earlier input still waits (needs_input false) queues behind it.
    compress, make, after = MODULES[module]
    data = SAMPLES["skewed text 300k seed 20261222"][:60_000]
    stream = compress(data) + after
    decompressor = make()
    out = []
    for at in range(0, len(stream), 3000):
        out.append(decompressor.decompress(stream[at : at + 3000], 500))
    while not decompressor.eof:
        out.append(decompressor.decompress(b"", 500))
    assert b"".join(out) == data


@pytest.mark.parametrize(
    "make", [morlen.MorlenCompressor, bz2.BZ2Compressor, lzma.LZMACompressor], ids=["morlen", "bz2", "lzma"]
)
def test_compressor_after_flush(make):
    compressor = make()
    compressor.compress(b"abc")
    compressor.flush()
    with pytest.raises(ValueError):
        compressor.compress(b"more")
    with pytest.raises(ValueError):
        compressor.flush()


@pytest.mark.parametrize("make", [morlen.MorlenCompressor, morlen.MorlenDecompressor])
def test_constructors_take_no_arguments(make):
    with pytest.raises(TypeError):
        make(9)
    with pytest.raises(TypeError):
        make(level=9)


@pytest.mark.parametrize("value", ["text", 42, None])
def test_wrong_types(value):
    with pytest.raises(TypeError):
        morlen.MorlenCompressor().compress(value)
    with pytest.raises(TypeError):
        morlen.MorlenDecompressor().decompress(value)
    with pytest.raises(TypeError):
        morlen.MorlenDecompressor().decompress(b"", "10")


def test_attributes_are_read_only():
    decompressor = morlen.MorlenDecompressor()
    for name in ("eof", "needs_input", "unused_data"):
        with pytest.raises(AttributeError):
            setattr(decompressor, name, True)


def test_objects_cannot_be_pickled():
    import pickle

    for obj in (morlen.MorlenCompressor(), morlen.MorlenDecompressor()):
        with pytest.raises(TypeError):
            pickle.dumps(obj)


# A fresh decompressor that was asked for nothing (max_length 0, no input) still needs input,
# as bz2 says; one whose output stopped at max_length with input at hand does not.
@pytest.mark.parametrize("make", [morlen.MorlenDecompressor, bz2.BZ2Decompressor],
                         ids=["morlen", "bz2"])
def test_needs_input_after_nothing_asked(make):
    decompressor = make()
    assert decompressor.decompress(b"", 0) == b""
    assert decompressor.needs_input
    module = morlen if make is morlen.MorlenDecompressor else bz2
    stream = module.compress(SAMPLES["short text"])
    assert decompressor.decompress(stream, 1) != b""
    assert not decompressor.needs_input
