# SPDX-License-Identifier: MIT
"""The conformance kit's vectors (conformance/MANIFEST) through the module: the same source of truth
as the library's tests and conformance/run.sh."""

import hashlib
import pathlib

import pytest

import morlen

KIT = pathlib.Path(__file__).resolve().parents[2] / "conformance"


def _vectors():
    vectors = []
    for line in (KIT / "MANIFEST").read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        name, kind, input_sha256, input_size, stream_sha256, stream_size, end, _ = line.split(" ", 7)
        vectors.append((name, kind, input_sha256, int(input_size), stream_sha256, int(stream_size), int(end)))
    return vectors


VECTORS = _vectors()


def _input_of(name, stream, input_sha256):
    """The stored input, or for a large one the stream's decoding, checked by its hash."""
    stored = KIT / "vectors" / f"{name}.raw"
    data = stored.read_bytes() if stored.exists() else morlen.decompress(stream)
    assert hashlib.sha256(data).hexdigest() == input_sha256
    return data


def test_the_kit_is_there():
    assert len(VECTORS) > 50
    assert any(kind == "foreign" for _, kind, *_ in VECTORS)


@pytest.mark.parametrize("vector", VECTORS, ids=[v[0] for v in VECTORS])
def test_vector(vector):
    name, kind, input_sha256, input_size, stream_sha256, stream_size, end = vector
    stream = (KIT / "vectors" / f"{name}.mln").read_bytes()
    assert hashlib.sha256(stream).hexdigest() == stream_sha256 and len(stream) == stream_size
    data = _input_of(name, stream, input_sha256)
    assert len(data) == input_size
    if kind == "encoded":
        assert morlen.compress(data) == stream
        assert morlen.decompress(stream) == data
        return
    # A foreign stream: one-shot decompress() takes only whole streams, so the incremental form,
    # which gives the bytes after the stream and, for an end in the zero pad, raises at flush().
    d = morlen.MorlenDecompressor()
    decoded = d.decompress(stream)
    if end > len(stream):
        with pytest.raises(EOFError):
            d.flush()
        assert data.startswith(decoded)
        with pytest.raises(EOFError):
            morlen.decompress(stream)
    else:
        decoded += d.flush()
        assert d.eof
        assert decoded == data
        assert d.unused_data == stream[end:]
