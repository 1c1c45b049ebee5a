# SPDX-License-Identifier: MIT
"""compress() and decompress(): round trips, the command's streams, buffer types, errors."""

import array
import bz2
import lzma
import re

import pytest

import morlen
from samples import SAMPLES

SAMPLE_IDS = list(SAMPLES)


@pytest.mark.parametrize("name", SAMPLE_IDS)
def test_round_trip(name):
    data = SAMPLES[name]
    assert morlen.decompress(morlen.compress(data)) == data


@pytest.mark.parametrize("name", SAMPLE_IDS)
def test_streams_equal_the_commands(name, run_command):
    data = SAMPLES[name]
    stream = run_command("c", data)
    assert morlen.compress(data) == stream
    assert morlen.decompress(stream) == data
    assert run_command("d", morlen.compress(data)) == data


def test_empty_input_is_one_byte():
    assert len(morlen.compress(b"")) == 1


def _numpy_array():
    numpy = pytest.importorskip("numpy")
    return numpy.arange(1000, dtype=numpy.uint32)


BUFFERS = [
    ("bytes", lambda: b"some bytes " * 100),
    ("bytearray", lambda: bytearray(b"some bytes " * 100)),
    ("memoryview", lambda: memoryview(b"some bytes " * 100)),
    ("memoryview slice", lambda: memoryview(b"xx" + b"some bytes " * 100 + b"yy")[2:-2]),
    ("array of int32", lambda: array.array("i", range(1000))),
    ("numpy uint32", _numpy_array),
]


@pytest.mark.parametrize("make", [b for _, b in BUFFERS], ids=[n for n, _ in BUFFERS])
def test_any_buffer_object(make):
    data = make()
    raw = bytes(memoryview(data).cast("B"))
    stream = morlen.compress(data)
    assert stream == morlen.compress(raw)
    assert morlen.decompress(make_same_kind(data, stream)) == raw


def make_same_kind(example, stream):
    """The stream in a buffer of the same kind as example, where that kind can hold bytes."""
    if isinstance(example, bytearray):
        return bytearray(stream)
    if isinstance(example, memoryview):
        return memoryview(stream)
    return stream


def test_non_contiguous_buffer_is_refused():
    view = memoryview(b"abcdefgh")[::2]
    for function in (morlen.compress, morlen.decompress, bz2.compress):
        with pytest.raises((BufferError, TypeError, ValueError)):
            function(view)


@pytest.mark.parametrize("value", ["text", 42, None, [1, 2], 1.5])
@pytest.mark.parametrize("function", [morlen.compress, morlen.decompress], ids=["compress", "decompress"])
def test_wrong_types(function, value):
    with pytest.raises(TypeError):
        function(value)


@pytest.mark.parametrize("function", [morlen.compress, morlen.decompress], ids=["compress", "decompress"])
def test_argument_count(function):
    with pytest.raises(TypeError):
        function()
    with pytest.raises(TypeError):
        function(b"a", b"b")


def test_error_is_a_value_error():
    assert issubclass(morlen.MorlenError, ValueError)


# A stream cut short: its end lies past the input, so EOFError, as the file classes of bz2 and
# lzma raise (their one-shot decompress() raises ValueError and LZMAError).
TEXT = SAMPLES[next(n for n in SAMPLE_IDS if n.startswith("skewed"))]


@pytest.mark.parametrize("cut", [3, 10, 1000, "half", "all but 1"])
def test_truncated_stream_raises_eof_error(cut):
    stream = morlen.compress(TEXT)
    keep = {"half": len(stream) // 2, "all but 1": len(stream) - 1}.get(cut, cut)
    with pytest.raises(EOFError):
        morlen.decompress(stream[:keep])


def test_most_cuts_are_detected():
    # A cut where a stream could end goes unnoticed (as after the first byte or two of this
    # stream, which decode to a short stream of their own); on text that is rare.
    stream = morlen.compress(TEXT)
    cuts = range(1, len(stream), len(stream) // 50)
    detected = 0
    for cut in cuts:
        try:
            morlen.decompress(stream[:cut])
        except EOFError:
            detected += 1
    assert detected >= 0.9 * len(cuts)


@pytest.mark.parametrize("extra", [1, 2, 3, 4, 100])
def test_bytes_after_the_stream_are_counted(extra):
    # Zeros after a stream leave its end where it is (the decoder reads zeros past a stream).
    stream = morlen.compress(TEXT)
    with pytest.raises(morlen.MorlenError, match=rf"^{extra} bytes? follows? the end of the stream at offset {len(stream)} "):
        morlen.decompress(stream + bytes(extra))


def test_damaged_stream_that_ends_early():
    # A damaged byte decodes garbage from there on, which soon meets an end flag of 1.
    stream = bytearray(morlen.compress(TEXT))
    stream[100] ^= 0x40
    with pytest.raises(morlen.MorlenError) as raised:
        morlen.decompress(bytes(stream))
    left = int(re.match(r"(\d+) byte", str(raised.value)).group(1))
    assert 0 < left < len(stream) - 100


# data by keyword too, as bz2.compress(data=...) and lzma.decompress(data=...) take it.
@pytest.mark.parametrize("module", [morlen, bz2, lzma], ids=["morlen", "bz2", "lzma"])
def test_data_by_keyword(module):
    data = SAMPLES["short text"]
    stream = module.compress(data=data)
    assert stream == module.compress(data)
    assert module.decompress(data=stream) == data
