# SPDX-License-Identifier: MIT
"""Property tests (Hypothesis): round trips, and that any bytes decompress without a crash and
the same way however they are split. A failure prints the example and the seed to rerun it
(pytest --hypothesis-seed=N)."""

import io

from hypothesis import given
from hypothesis import strategies as st

import morlen

# Byte strings that the coder finds easy and hard: any bytes, and bytes from a few values.
data_strategy = st.one_of(
    st.binary(max_size=4000),
    st.lists(st.sampled_from(b"\0\1ab\xff"), max_size=4000).map(bytes),
)


@given(data_strategy)
def test_round_trip(data):
    assert morlen.decompress(morlen.compress(data)) == data


@given(st.lists(data_strategy, max_size=8))
def test_compressor_chunks_give_the_one_shot_stream(chunks):
    compressor = morlen.MorlenCompressor()
    stream = b"".join(compressor.compress(chunk) for chunk in chunks) + compressor.flush()
    assert stream == morlen.compress(b"".join(chunks))


def split(data, cuts):
    points = sorted({min(cut, len(data)) for cut in cuts})
    return [data[a:b] for a, b in zip([0] + points, points + [len(data)])]


def decompress_with(data, cuts, max_length):
    """Runs a decompressor over data split at cuts; returns (output, eof, the bytes after the
    stream, error). The bytes after the stream are unused_data and the chunks not fed, since
    the stream ended before them."""
    decompressor = morlen.MorlenDecompressor()
    out = []
    chunks = split(data, cuts)
    try:
        while chunks and not decompressor.eof:
            out.append(decompressor.decompress(chunks.pop(0), max_length))
            while not decompressor.needs_input and not decompressor.eof:
                out.append(decompressor.decompress(b"", max_length))
        out.append(decompressor.flush())
    except EOFError:
        return None, False, None, EOFError
    return b"".join(out), decompressor.eof, decompressor.unused_data + b"".join(chunks), None


@given(st.binary(max_size=600), st.lists(st.integers(0, 600), max_size=6), st.sampled_from([-1, 1, 1000]))
def test_any_bytes_decompress_the_same_however_split(data, cuts, max_length):
    whole = decompress_with(data, [], -1)
    assert decompress_with(data, cuts, max_length) == whole
    try:
        one_shot = morlen.decompress(data)
    except EOFError:
        assert whole[3] is EOFError
    except morlen.MorlenError as error:
        # "N bytes follow the end of the stream ...": the decompressor keeps those N.
        assert whole[3] is None and int(str(error).split()[0]) == len(whole[2])
    else:
        assert whole == (one_shot, True, b"", None)


@given(data_strategy, st.lists(st.integers(-1, 5000), min_size=1, max_size=20))
def test_file_round_trip_with_any_read_sizes(data, sizes):
    buffer = io.BytesIO()
    with morlen.MorlenFile(buffer, "wb") as f:
        f.write(data[: len(data) // 2])
        f.write(data[len(data) // 2 :])
    assert buffer.getvalue() == morlen.compress(data)
    buffer.seek(0)
    got = []
    with morlen.MorlenFile(buffer) as f:
        for size in sizes:
            got.append(f.read(size))
        got.append(f.read())
    assert b"".join(got) == data
