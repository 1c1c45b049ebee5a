# SPDX-License-Identifier: MIT
"""MorlenFile and morlen.open() against io semantics: the same tables run against bz2.BZ2File
(and, for positions, io.BytesIO), then what only a morlen file has (unused_data, the command's
files, a stream inside a larger file)."""

import array
from builtins import open as builtins_open
import bz2
import io
import os
import pathlib

import pytest

import morlen
from samples import ENDS_WITHOUT_LOOKAHEAD, SAMPLES

TEXT = SAMPLES["skewed text 300k seed 20261222"][:100_000]
KINDS = {
    "morlen": (morlen.open, morlen.MorlenFile, morlen.compress),
    "bz2": (bz2.open, bz2.BZ2File, bz2.compress),
}


@pytest.fixture(params=list(KINDS))
def kind(request):
    return request.param


@pytest.fixture
def opener(kind):
    return KINDS[kind][0]


@pytest.fixture
def file_class(kind):
    return KINDS[kind][1]


@pytest.fixture
def compressed_file(kind, tmp_path):
    path = tmp_path / "data.z"
    path.write_bytes(KINDS[kind][2](TEXT))
    return path


# Sequences of calls; each is run on the compressed file and on io.BytesIO(TEXT), and every
# result must agree.
OPERATIONS = {
    "read all": [("read",)],
    "read in pieces": [("read", 1), ("read", 10), ("read", 0), ("read", 70_000), ("read",), ("read", 5)],
    "read1": [("read1", 100), ("read1", 1), ("tell",), ("read", 3)],
    "readline": [("readline",), ("readline", 5), ("readline", 0), ("readline",), ("tell",)],
    "readlines": [("readlines",)],
    "seek forward": [("seek", 5000), ("read", 10), ("tell",)],
    "seek backward": [("read", 50_000), ("seek", 100), ("read", 10), ("tell",)],
    "seek from current": [("read", 500), ("seek", 100, io.SEEK_CUR), ("seek", -300, io.SEEK_CUR), ("read", 20)],
    "seek from end": [("seek", -10, io.SEEK_END), ("read",), ("tell",), ("seek", 0, io.SEEK_END), ("read", 1)],
    "seek to start after end": [("read",), ("seek", 0), ("read", 100)],
    "tell along": [("tell",), ("read", 123), ("tell",), ("readline",), ("tell",)],
}


def run_operations(f, operations):
    results = []
    for name, *args in operations:
        results.append(getattr(f, name)(*args))
    return results


@pytest.mark.parametrize("operations", list(OPERATIONS.values()), ids=list(OPERATIONS))
def test_calls_agree_with_bytes_io(operations, file_class, compressed_file):
    with file_class(compressed_file) as f:
        got = run_operations(f, operations)
    assert got == run_operations(io.BytesIO(TEXT), operations)


# Where io.BytesIO differs from a buffered file, the morlen file must do what the bz2 file does.
BUFFERED_FILE_OPERATIONS = {
    "readlines with hint": [("readlines", 1000), ("tell",)],
    "seek past the end": [("seek", len(TEXT) + 1000), ("read",), ("tell",)],
}


@pytest.mark.parametrize("operations", list(BUFFERED_FILE_OPERATIONS.values()), ids=list(BUFFERED_FILE_OPERATIONS))
def test_calls_agree_with_bz2(operations, tmp_path):
    results = []
    for kind in KINDS:
        path = tmp_path / kind
        path.write_bytes(KINDS[kind][2](TEXT))
        with KINDS[kind][1](path) as f:
            results.append(run_operations(f, operations))
    assert results[0] == results[1]


def test_seek_past_the_end_stops_at_the_end(file_class, compressed_file):
    with file_class(compressed_file) as f:
        assert f.seek(len(TEXT) + 1000) == len(TEXT)
        assert f.read() == b""


def test_iteration_gives_the_lines(file_class, compressed_file):
    with file_class(compressed_file) as f:
        assert list(f) == TEXT.splitlines(keepends=True)


@pytest.mark.parametrize("make", [bytearray, lambda n: memoryview(bytearray(n)), lambda n: array.array("b", bytes(n))])
def test_readinto(make, file_class, compressed_file):
    with file_class(compressed_file) as f:
        buffer = make(1000)
        assert f.readinto(buffer) == 1000
        assert bytes(buffer) == TEXT[:1000]
        f.seek(len(TEXT) - 10)
        assert f.readinto(buffer) == 10
        assert f.readinto(buffer) == 0


def test_peek_does_not_move(file_class, compressed_file):
    with file_class(compressed_file) as f:
        f.read(10)
        peeked = f.peek(5)
        assert peeked and TEXT[10:].startswith(peeked)
        assert f.tell() == 10
        assert f.read(5) == TEXT[10:15]
        f.read()
        assert f.peek() == b""


def test_modes_and_flags(file_class, compressed_file, tmp_path):
    with file_class(compressed_file) as f:
        assert (f.readable(), f.writable(), f.seekable()) == (True, False, True)
        assert f.fileno() == f.fileno() >= 0
        with pytest.raises(io.UnsupportedOperation):
            f.write(b"x")
    with file_class(tmp_path / "new", "w") as f:
        assert (f.readable(), f.writable(), f.seekable()) == (False, True, False)
        for call in (f.read, f.readline, f.peek, lambda: f.seek(0)):
            with pytest.raises(io.UnsupportedOperation):
                call()


CLOSED_CALLS = {
    "read": lambda f: f.read(),
    "read1": lambda f: f.read1(),
    "readline": lambda f: f.readline(),
    "readinto": lambda f: f.readinto(bytearray(10)),
    "peek": lambda f: f.peek(),
    "seek": lambda f: f.seek(0),
    "tell": lambda f: f.tell(),
    "write": lambda f: f.write(b"x"),
    "iterate": lambda f: next(iter(f)),
    "readable": lambda f: f.readable(),
    "fileno": lambda f: f.fileno(),
}


@pytest.mark.parametrize("call", list(CLOSED_CALLS.values()), ids=list(CLOSED_CALLS))
@pytest.mark.parametrize("mode", ["r", "w"])
def test_closed_file_raises_value_error(call, mode, file_class, compressed_file, tmp_path):
    f = file_class(compressed_file if mode == "r" else tmp_path / "new", mode)
    with f:
        pass
    assert f.closed
    f.close()  # a second close does nothing
    with pytest.raises(ValueError):
        call(f)


@pytest.mark.parametrize("data", [b"", b"x", TEXT], ids=["empty", "one byte", "text"])
def test_write_then_read(data, file_class, tmp_path):
    path = tmp_path / "out.z"
    with file_class(path, "w") as f:
        assert f.write(data[:10]) == len(data[:10])
        assert f.write(memoryview(data)[10:500]) == len(data[10:500])
        assert f.write(bytearray(data[500:])) == len(data[500:])
        assert f.tell() == len(data)
    with file_class(path) as f:
        assert f.read() == data


def test_write_any_buffer(file_class, tmp_path):
    path = tmp_path / "out.z"
    numbers = array.array("i", range(100))
    with file_class(path, "wb") as f:
        assert f.write(numbers) == numbers.itemsize * 100
        f.writelines([b"a", b"b"])
    with file_class(path) as f:
        assert f.read() == numbers.tobytes() + b"ab"


def test_exclusive_mode(file_class, tmp_path):
    path = tmp_path / "out.z"
    with file_class(path, "x") as f:
        f.write(b"first")
    with pytest.raises(FileExistsError):
        file_class(path, "x")
    with file_class(path, "rb") as f:
        assert f.read() == b"first"


def test_append_mode_adds_a_stream(kind, file_class, tmp_path):
    path = tmp_path / "out.z"
    path.write_bytes(b"")
    with file_class(path, "a") as f:
        f.write(TEXT)
    assert path.read_bytes() == KINDS[kind][2](TEXT)


@pytest.mark.parametrize("given", ["name", "file object"])
def test_append_mode_refuses_a_file_that_holds_data(given, tmp_path):
    # A stream appended after another would make the first one's end read back wrong, unlike
    # bz2's streams, which join; so the file is left as it was.
    path = tmp_path / "out.z"
    first = morlen.compress(TEXT)
    path.write_bytes(first)
    with builtins_open(path, "ab") as fp:
        with pytest.raises(morlen.MorlenError, match="already holds data"):
            morlen.MorlenFile(path if given == "name" else fp, "a")
    assert path.read_bytes() == first
    with morlen.MorlenFile(path) as f:
        assert f.read() == TEXT


@pytest.mark.parametrize(
    "mode, normal",
    [("", "rb"), ("r", "rb"), ("rb", "rb"), ("w", "wb"), ("wb", "wb"), ("x", "xb"), ("xb", "xb"), ("a", "ab"), ("ab", "ab")],
)
def test_valid_modes(mode, normal, file_class, tmp_path):
    path = tmp_path / "f.z"
    if normal == "rb":
        path.write_bytes(morlen.compress(b"") if file_class is morlen.MorlenFile else bz2.compress(b""))
    with file_class(path, mode) as f:
        assert f.readable() == (normal == "rb")
        if file_class is morlen.MorlenFile:  # bz2.BZ2File has `mode` from Python 3.13 on
            assert f.mode == normal


@pytest.mark.parametrize("mode", ["rt", "wt", "r+", "rw", "z", "b", "br"])
def test_invalid_modes(mode, file_class, tmp_path):
    with pytest.raises(ValueError):
        file_class(tmp_path / "f.z", mode)


@pytest.mark.parametrize("filename", [42, None, 1.5, [b"x"]])
def test_wrong_filename_type(filename, file_class):
    with pytest.raises(TypeError):
        file_class(filename)


@pytest.mark.parametrize("as_name", [str, os.fsencode, pathlib.Path], ids=["str", "bytes", "Path"])
def test_name_types(as_name, file_class, compressed_file):
    with file_class(as_name(compressed_file)) as f:
        assert f.read(5) == TEXT[:5]


def test_file_object_stays_open(file_class, kind):
    buffer = io.BytesIO()
    with file_class(buffer, "w") as f:
        f.write(TEXT)
    assert not buffer.closed
    buffer.seek(0)
    with file_class(buffer) as f:
        assert f.read() == TEXT
    assert not buffer.closed


def test_truncated_file_raises_eof_error(kind, file_class, tmp_path):
    stream = KINDS[kind][2](TEXT)
    path = tmp_path / "cut.z"
    path.write_bytes(stream[: len(stream) // 2])
    with file_class(path) as f:
        with pytest.raises(EOFError):
            f.read()
    with file_class(path) as f:
        with pytest.raises(EOFError):
            while f.read(1000):
                pass


TEXT_LINES = "première ligne\nzweite Zeile\r\nthird line\rlast"


@pytest.mark.parametrize("newline", [None, "", "\n", "\r\n"])
def test_text_mode(opener, tmp_path, newline):
    path = tmp_path / "text.z"
    with opener(path, "wt", encoding="utf-8", newline=newline) as f:
        f.write(TEXT_LINES)
    with opener(path, "rt", encoding="utf-8", newline=newline) as f:
        got = f.readlines()
    with open(tmp_path / "plain", "w", encoding="utf-8", newline=newline) as f:
        f.write(TEXT_LINES)
    with open(tmp_path / "plain", encoding="utf-8", newline=newline) as f:
        assert got == f.readlines()


def test_text_mode_errors_argument(opener, tmp_path):
    path = tmp_path / "text.z"
    with opener(path, "wb") as f:
        f.write(b"ab\xffcd")
    with opener(path, "rt", encoding="ascii", errors="replace") as f:
        assert f.read() == "ab\ufffdcd"
    with opener(path, "rt", encoding="ascii") as f:
        with pytest.raises(UnicodeDecodeError):
            f.read()


@pytest.mark.parametrize(
    "mode, arguments",
    [("rb", {"encoding": "utf-8"}), ("rb", {"errors": "strict"}), ("wb", {"newline": "\n"}), ("rbt", {}), ("wtb", {})],
)
def test_open_refuses(opener, mode, arguments, tmp_path):
    with pytest.raises(ValueError):
        opener(tmp_path / "f.z", mode, **arguments)


# ---- Only morlen files ---------------------------------------------------------------------


def test_unused_data(tmp_path):
    stream = morlen.compress(TEXT)
    cases = {
        b"": b"",
        b"\0\0\0": b"\0\0\0",
        b"\0\0\0after the stream": b"\0\0\0after the stream",
    }
    for trailer, expected in cases.items():
        path = tmp_path / "f.mln"
        path.write_bytes(stream + trailer)
        with morlen.MorlenFile(path) as f:
            assert f.unused_data == b""
            assert f.read() == TEXT
            assert f.unused_data == expected
        assert f.unused_data == expected  # kept after close


def test_unused_data_longer_than_a_read(tmp_path):
    trailer = b"\0" * 3 + os.urandom(100_000)
    path = tmp_path / "f.mln"
    path.write_bytes(morlen.compress(TEXT) + trailer)
    with morlen.MorlenFile(path) as f:
        assert f.read() == TEXT
        assert f.unused_data and trailer.startswith(f.unused_data)


def test_damage_that_ends_the_stream_early_shows_in_unused_data(tmp_path):
    stream = bytearray(morlen.compress(TEXT))
    stream[1000] ^= 0x10
    path = tmp_path / "f.mln"
    path.write_bytes(stream)
    with morlen.MorlenFile(path) as f:
        data = f.read()
        assert data[:100] == TEXT[:100] and data != TEXT
        assert f.unused_data


def test_files_of_the_command(run_command, tmp_path):
    stream = run_command("c", TEXT)
    path = tmp_path / "f.mln"
    path.write_bytes(stream)
    with morlen.open(path) as f:
        assert f.read() == TEXT
    with morlen.open(path, "wb") as f:
        f.write(TEXT)
    assert path.read_bytes() == stream
    assert run_command("d", path.read_bytes()) == TEXT


def test_stream_inside_a_larger_file():
    # A stream after a header: reading starts where the file object is, and a backward seek
    # comes back there, not to the start of the file.
    buffer = io.BytesIO(b"header" + morlen.compress(TEXT) + b"\0\0\0trailer")
    buffer.seek(6)
    with morlen.MorlenFile(buffer) as f:
        assert f.read(50_000) == TEXT[:50_000]
        f.seek(10)  # farther back than the file's buffer reaches
        assert f.read(10) == TEXT[10:20]
        assert f.read() == TEXT[20:]
        assert f.unused_data == b"\0\0\0trailer"


class ReadOnly:
    """A file-like object with read() alone: no seekable(), no tell()."""

    def __init__(self, data):
        self._stream = io.BytesIO(data)

    def read(self, n=-1):
        return self._stream.read(n)


def test_minimal_file_object():
    # bz2.BZ2File fails on this one with AttributeError (no seekable()).
    with morlen.MorlenFile(ReadOnly(morlen.compress(TEXT))) as f:
        assert not f.seekable()
        assert f.read(100) == TEXT[:100]
        with pytest.raises(io.UnsupportedOperation):
            f.seek(200)  # refused forward too, as bz2 does
        assert f.read() == TEXT[100:]


def test_name_and_mode(compressed_file, tmp_path):
    with morlen.MorlenFile(compressed_file) as f:
        assert (f.name, f.mode) == (str(compressed_file), "rb")
    with morlen.MorlenFile(tmp_path / "new", "a") as f:
        assert (f.name, f.mode) == (str(tmp_path / "new"), "ab")


class Pieces:
    """A file-like object whose reads return the given pieces, one per read."""

    def __init__(self, *pieces):
        self._pieces = list(pieces)

    def read(self, n=-1):
        return self._pieces.pop(0) if self._pieces else b""


@pytest.mark.parametrize("trailer", [b"", b"\0\0\0 and after"], ids=["nothing after", "bytes after"])
@pytest.mark.parametrize("data", [TEXT, ENDS_WITHOUT_LOOKAHEAD], ids=["text", "ends without lookahead"])
def test_unused_data_when_the_stream_ends_with_a_read(data, trailer):
    # The stream's last byte ends a read of the underlying file. Most streams need the next
    # read to find their end; one that ends without it must still look for bytes after it.
    stream = morlen.compress(data)
    with morlen.MorlenFile(Pieces(stream, trailer)) as f:
        assert f.read() == data
        assert f.unused_data == trailer


# read() with no size asks the stream reader for sys.maxsize at a time, which a 32-bit
# interpreter's Py_ssize_t holds (2**62 raised OverflowError there): with sys.maxsize as on i686,
# every request fits.
def test_read_all_asks_for_at_most_sys_maxsize(monkeypatch, tmp_path):
    data = SAMPLES["short text"] * 50
    path = tmp_path / "data.mln"
    path.write_bytes(morlen.compress(data))
    asked = []
    original = morlen._StreamReader.read

    def recording_read(self, size=-1):
        asked.append(size)
        return original(self, size)

    monkeypatch.setattr(morlen._StreamReader, "read", recording_read)
    monkeypatch.setattr(morlen.sys, "maxsize", 2**31 - 1)
    with morlen.open(path, "rb") as f:
        back = f.read()
    monkeypatch.undo()
    assert back == data
    assert asked and max(asked) <= 2**31 - 1
