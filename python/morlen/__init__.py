# SPDX-License-Identifier: MIT
"""Compression and decompression of morlen streams, with the interface of gzip, bz2 and lzma.

A morlen stream is the output of an order-0 adaptive binary arithmetic coder: every byte is
nine binary decisions (an end flag, then its eight bits) with adaptive probabilities. The
stream has no header, no length and no checksum; the same bytes give the same stream as the
command ``morlen c``.

One-shot::

    data = morlen.compress(b"some bytes")
    assert morlen.decompress(data) == b"some bytes"

Incremental: MorlenCompressor and MorlenDecompressor, as bz2.BZ2Compressor and
bz2.BZ2Decompressor (decompress(data, max_length), eof, unused_data, needs_input).

Files: morlen.open() and MorlenFile, in binary modes 'r', 'w', 'x' and 'a' and, through
morlen.open(), text modes 'rt', 'wt', 'xt' and 'at'.

Damage: the stream's end is the only witness. A stream whose end lies past the data (cut
short) raises EOFError; bytes after the stream's end (damage often ends a stream early) raise
MorlenError in decompress() and are kept in unused_data by MorlenDecompressor and MorlenFile.
Not detected: a cut where a stream could end, and damage that leaves the end in place; keep a
checksum where integrity matters. The decoder reads up to three bytes past a stream's end, and
the format assumes zeros there: the end of a stream followed by other data is found reliably
only when that data starts with three zero bytes (or is absent).

The GIL is released while the coder runs on more than a few KiB, so threads that each use
their own objects compress and decompress in parallel.
"""

import builtins
import io
import os
import sys

from ._morlen import (
    MorlenCompressor,
    MorlenDecompressor,
    MorlenError,
    compress,
    decompress,
    library_version,
)

__all__ = [
    "MorlenCompressor",
    "MorlenDecompressor",
    "MorlenError",
    "MorlenFile",
    "compress",
    "decompress",
    "open",
]

__version__ = library_version()

# Compressed bytes read from the underlying file at a time (as bz2 and lzma do).
_READ_SIZE = io.DEFAULT_BUFFER_SIZE

_MODE_CLOSED = 0
_MODE_READ = 1
_MODE_WRITE = 2


class _StreamReader(io.RawIOBase):
    """The decoded bytes of the stream at the start of a file object, as a raw reader."""

    def __init__(self, fp):
        self._fp = fp
        # Where the stream starts, to come back to for a backward seek.
        self._start = fp.tell() if _seekable(fp) else 0
        self._decompressor = MorlenDecompressor()
        self._pending = b""  # decoded after the input ended, not yet returned
        self._eof = False
        self._pos = 0
        self._size = -1
        self.unused_data = b""

    def readable(self):
        return True

    def seekable(self):
        return _seekable(self._fp)

    def close(self):
        self._decompressor = None
        return super().close()

    def readinto(self, b):
        with memoryview(b) as view, view.cast("B") as byte_view:
            data = self.read(len(byte_view))
            byte_view[: len(data)] = data
        return len(data)

    def read(self, size=-1):
        if size < 0:
            return self.readall()
        if not size or self._eof:
            return b""
        decompressor = self._decompressor
        while True:
            if self._pending:
                data = self._pending[:size]
                self._pending = self._pending[size:]
                break
            if decompressor.eof:
                self._finish()
                return b""
            if decompressor.needs_input:
                block = self._fp.read(_READ_SIZE)
                if not block:
                    # Raises EOFError when the stream's end lies past the file's.
                    self._pending = decompressor.flush()
                    continue
            else:
                block = b""
            data = decompressor.decompress(block, size)
            if data:
                break
        self._pos += len(data)
        return data

    def readall(self):
        chunks = []
        # One call decodes all the input that one read of the file brings.
        while data := self.read(sys.maxsize):
            chunks.append(data)
        return b"".join(chunks)

    def _finish(self):
        # Whatever follows the stream in the file: at least its first bytes, if any follow.
        unused = self._decompressor.unused_data
        if not unused:
            unused = self._fp.read(_READ_SIZE)
        self.unused_data = unused
        self._eof = True
        self._size = self._pos

    def _rewind(self):
        self._fp.seek(self._start)
        self._decompressor = MorlenDecompressor()
        self._pending = b""
        self._eof = False
        self._pos = 0
        self.unused_data = b""

    def seek(self, offset, whence=io.SEEK_SET):
        if whence == io.SEEK_SET:
            pass
        elif whence == io.SEEK_CUR:
            offset = self._pos + offset
        elif whence == io.SEEK_END:
            if self._size < 0:
                while self.read(io.DEFAULT_BUFFER_SIZE):
                    pass
            offset = self._size + offset
        else:
            raise ValueError(f"Invalid value for whence: {whence}")
        if offset < self._pos:
            self._rewind()
        else:
            offset -= self._pos
        while offset > 0:
            data = self.read(min(io.DEFAULT_BUFFER_SIZE, offset))
            if not data:
                break
            offset -= len(data)
        return self._pos

    def tell(self):
        return self._pos


def _holds_data(fp):
    """Whether an open file to append to already has bytes before its end."""
    try:
        return fp.seek(0, io.SEEK_END) > 0
    except (OSError, AttributeError, ValueError):
        return False  # cannot tell: a pipe or a write-only stream


class MorlenFile(io.BufferedIOBase):
    """A file object that compresses or decompresses one morlen stream, as bz2.BZ2File does.

    MorlenFile(filename, mode='r'): filename is a str, bytes or PathLike name of a file to open,
    or a file object to read the stream from or to write it to. mode is 'r' (default) to read,
    'w' to (over)write, 'x' to create a new file, or 'a' to append; 'rb', 'wb', 'xb' and 'ab'
    mean the same. For text, use morlen.open(). Mode 'a' refuses (MorlenError) a file that
    already holds data: a stream does not end cleanly when other bytes follow it, so whatever
    stream the file ends with would read back wrong. Open such a file yourself in 'ab' and pass
    it with mode 'w' if the data before is not a stream.

    Reading decodes one stream. read() raises EOFError if the file ends before the stream's
    end does (cut short or damaged). Bytes found after the stream's end are not decoded: once
    read() has returned b'', unused_data holds them (at least the first of them, if any follow)
    and is empty if the stream ends where the file does.

    seek() is emulated: forward by decoding, backward by decoding again from the start of the
    stream, so it can be slow. A file object given to the constructor is not closed by close().
    """

    def __init__(self, filename, mode="r"):
        self._fp = None
        self._closefp = False
        self._mode = _MODE_CLOSED
        self._buffer = None
        if mode in ("", "r", "rb"):
            mode, mode_code = "rb", _MODE_READ
        elif mode in ("w", "wb", "x", "xb", "a", "ab"):
            mode, mode_code = mode[0] + "b", _MODE_WRITE
        else:
            raise ValueError(f"Invalid mode: {mode!r}")
        if isinstance(filename, (str, bytes, os.PathLike)):
            self._fp = builtins.open(filename, mode)
            self._closefp = True
        elif hasattr(filename, "read") or hasattr(filename, "write"):
            self._fp = filename
        else:
            raise TypeError("filename must be a str, bytes, file or PathLike object")
        self._mode_name = mode
        if mode == "ab" and _holds_data(self._fp):
            if self._closefp:
                self._fp.close()
            self._fp = None
            raise MorlenError(
                "mode 'a': the file already holds data, and a stream appended to it would make "
                "the stream before it read back wrong (streams cannot be joined)"
            )
        if mode_code == _MODE_READ:
            self._buffer = io.BufferedReader(_StreamReader(self._fp))
        else:
            self._compressor = MorlenCompressor()
            self._pos = 0
        self._mode = mode_code

    def close(self):
        """Flush and close the file (ending the stream, when writing).

        May be called more than once. Once the file is closed, any other operation on it
        raises ValueError. A file object given to the constructor is left open.
        """
        if self._mode == _MODE_CLOSED:
            return
        try:
            if self._mode == _MODE_READ:
                self._unused_data = self._buffer.raw.unused_data
                self._buffer.close()
            else:
                self._fp.write(self._compressor.flush())
                self._compressor = None
        finally:
            try:
                if self._closefp:
                    self._fp.close()
            finally:
                self._fp = None
                self._closefp = False
                self._mode = _MODE_CLOSED
                self._buffer = None

    @property
    def closed(self):
        """True if this file is closed."""
        return self._mode == _MODE_CLOSED

    @property
    def mode(self):
        """'rb' when reading, else 'wb', 'xb' or 'ab'."""
        return self._mode_name

    @property
    def name(self):
        """The name of the underlying file."""
        self._check_not_closed()
        return self._fp.name

    @property
    def unused_data(self):
        """The bytes found after the stream's end, once read() has returned b''.

        Empty while the stream's end has not been reached, and if the stream ends where the
        file does; else at least the first of the bytes that follow it.
        """
        if self._mode == _MODE_READ:
            return self._buffer.raw.unused_data
        return getattr(self, "_unused_data", b"")

    def _check_not_closed(self):
        if self.closed:
            raise ValueError("I/O operation on closed file")

    def _check_can_read(self):
        if not self.readable():
            raise io.UnsupportedOperation("File not open for reading")

    def _check_can_write(self):
        if not self.writable():
            raise io.UnsupportedOperation("File not open for writing")

    def _check_can_seek(self):
        if not self.readable():
            raise io.UnsupportedOperation("Seeking is only supported on files open for reading")
        if not self.seekable():
            raise io.UnsupportedOperation("The underlying file object does not support seeking")

    def fileno(self):
        """Return the file descriptor of the underlying file."""
        self._check_not_closed()
        return self._fp.fileno()

    def seekable(self):
        """Return whether the file supports seeking (reading, on a seekable file)."""
        return self.readable() and self._buffer.seekable()

    def readable(self):
        """Return whether the file was opened for reading."""
        self._check_not_closed()
        return self._mode == _MODE_READ

    def writable(self):
        """Return whether the file was opened for writing."""
        self._check_not_closed()
        return self._mode == _MODE_WRITE

    def peek(self, n=0):
        """Return buffered decoded bytes without advancing the position.

        At least one byte unless at the end of the stream; how many depends on the buffering.
        """
        self._check_can_read()
        return self._buffer.peek(n)

    def read(self, size=-1):
        """Read up to size decoded bytes; to the end of the stream if size is negative.

        Returns b'' at the end of the stream. Raises EOFError if the file ends before the
        stream does.
        """
        self._check_can_read()
        return self._buffer.read(size)

    def read1(self, size=-1):
        """Read up to size decoded bytes with at most one read of the underlying file.

        Reads up to a buffer's worth if size is negative. Returns b'' at the end.
        """
        self._check_can_read()
        if size < 0:
            size = io.DEFAULT_BUFFER_SIZE
        return self._buffer.read1(size)

    def readinto(self, b):
        """Read decoded bytes into the writable buffer b; return how many (0 at the end)."""
        self._check_can_read()
        return self._buffer.readinto(b)

    def readinto1(self, b):
        """As readinto(), with at most one read of the underlying file."""
        self._check_can_read()
        return self._buffer.readinto1(b)

    def readline(self, size=-1):
        """Read a line of decoded bytes, with its b'\\n' if it has one.

        With a non-negative size, at most size bytes (the line may then be incomplete).
        Returns b'' at the end of the stream.
        """
        size = _index(size)
        self._check_can_read()
        return self._buffer.readline(size)

    def readlines(self, size=-1):
        """Read a list of lines; stop once their total length reaches size, if positive."""
        size = _index(size)
        self._check_can_read()
        return self._buffer.readlines(size)

    def write(self, data):
        """Compress and write data (any object with the buffer protocol).

        Returns the number of bytes taken, always the length of data in bytes. The stream is
        complete only once the file is closed.
        """
        self._check_can_write()
        if isinstance(data, (bytes, bytearray)):
            length = len(data)
        else:
            data = memoryview(data)
            length = data.nbytes
        self._fp.write(self._compressor.compress(data))
        self._pos += length
        return length

    def seek(self, offset, whence=io.SEEK_SET):
        """Change the position in the decoded bytes; return the new position.

        whence: 0 from the start (offset >= 0), 1 from the current position, 2 from the end
        (the end is found by decoding to it). Emulated, so it can be slow: forward by
        decoding, backward by decoding again from the start of the stream.
        """
        self._check_can_seek()
        return self._buffer.seek(offset, whence)

    def tell(self):
        """Return the position in the decoded bytes (read) or the bytes written (write)."""
        self._check_not_closed()
        if self._mode == _MODE_READ:
            return self._buffer.tell()
        return self._pos


def _seekable(fp):
    try:
        return fp.seekable()
    except AttributeError:  # a file-like object with read() alone
        return False


def _index(size):
    if not isinstance(size, int):
        if not hasattr(size, "__index__"):
            raise TypeError("Integer argument expected")
        size = size.__index__()
    return size


def open(filename, mode="rb", *, encoding=None, errors=None, newline=None):
    """Open a morlen stream in binary or text mode, as bz2.open() does.

    filename is a file name (str, bytes or PathLike) or an open file object to read from or
    write to. mode is 'r', 'rb', 'w', 'wb', 'x', 'xb', 'a' or 'ab' for binary mode (a
    MorlenFile), or 'rt', 'wt', 'xt' or 'at' for text mode: a MorlenFile in an
    io.TextIOWrapper with the given encoding, errors and newline, which binary mode refuses.
    """
    if "t" in mode:
        if "b" in mode:
            raise ValueError(f"Invalid mode: {mode!r}")
    else:
        if encoding is not None:
            raise ValueError("Argument 'encoding' not supported in binary mode")
        if errors is not None:
            raise ValueError("Argument 'errors' not supported in binary mode")
        if newline is not None:
            raise ValueError("Argument 'newline' not supported in binary mode")
    binary_file = MorlenFile(filename, mode.replace("t", ""))
    if "t" in mode:
        encoding = io.text_encoding(encoding)
        return io.TextIOWrapper(binary_file, encoding, errors, newline)
    return binary_file
