// SPDX-License-Identifier: MIT
// The conformance kit's vectors (conformance/MANIFEST) through the package: the same source of
// truth as the library's, the Python module's and conformance/run.sh's.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import * as morlen from '../morlen.js';
import { repository } from './support.js';

const KIT = join(repository, 'conformance');

function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

function sameBytes(actual, expected) {
  return Buffer.compare(Buffer.from(actual), Buffer.from(expected)) === 0;
}

const VECTORS = readFileSync(join(KIT, 'MANIFEST'), 'utf8')
  .split('\n')
  .filter((line) => line !== '' && !line.startsWith('#'))
  .map((line) => {
    const [name, kind, inputSha256, inputSize, streamSha256, streamSize, end] = line.split(' ');
    return {
      name,
      kind,
      inputSha256,
      inputSize: Number(inputSize),
      streamSha256,
      streamSize: Number(streamSize),
      end: Number(end),
    };
  });

// Every byte the stream decodes to, and how it ended: the streaming form gives the whole decoding
// also of a stream whose end lies in the zero pad, where one-shot decompress() refuses.
function decodeWhole(stream) {
  const d = new morlen.Decompressor();
  const pieces = [d.push(stream), d.finish()];
  const output = new Uint8Array(pieces[0].length + pieces[1].length);
  output.set(pieces[0]);
  output.set(pieces[1], pieces[0].length);
  return { output, end: d.end, unused: d.unusedData };
}

test('the kit is there, with foreign streams', () => {
  assert.ok(VECTORS.length > 50);
  assert.ok(VECTORS.some((v) => v.kind === 'foreign'));
});

for (const v of VECTORS) {
  test(`vector ${v.name}`, () => {
    const stream = new Uint8Array(readFileSync(join(KIT, 'vectors', `${v.name}.mln`)));
    assert.equal(stream.length, v.streamSize);
    assert.equal(sha256(stream), v.streamSha256);
    const { output, end, unused } = decodeWhole(stream);
    // The stored input, or for a large one the stream's decoding, checked by its hash.
    const stored = join(KIT, 'vectors', `${v.name}.raw`);
    const input = existsSync(stored) ? new Uint8Array(readFileSync(stored)) : output;
    assert.equal(input.length, v.inputSize);
    assert.equal(sha256(input), v.inputSha256);
    assert.ok(sameBytes(output, input), 'decoded bytes');
    assert.equal(end.streamSize, v.end, "the stream's end");
    const kind =
      v.end > stream.length
        ? 'MORLEN_END_PAST_INPUT'
        : v.end < stream.length
          ? 'MORLEN_END_BEFORE_INPUT_END'
          : 'MORLEN_END_AT_INPUT_END';
    assert.equal(end.kind, kind);
    if (v.end < stream.length) {
      assert.ok(sameBytes(unused, stream.subarray(v.end)), 'the bytes after the stream');
    }
    if (v.kind === 'encoded') {
      assert.ok(sameBytes(morlen.compress(input), stream), 'compressed bytes');
      assert.ok(sameBytes(morlen.decompress(stream), input), 'one-shot decoded bytes');
    }
  });
}
