// SPDX-License-Identifier: MIT
// More than 4.5 GiB through a Compressor and a Decompressor, piece by piece: the bytes come back,
// the stream is the native command's (fed the same bytes through a pipe), the counts pass 2^32
// exactly, and neither the module's memory nor the process's grows. Minutes, so it runs only with
// MORLEN_LONG=1 (npm run test:long), as the native long test runs only with its label.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { once } from 'node:events';
import { test } from 'node:test';

import * as morlen from '../morlen.js';
import { moduleMemorySize, nativeCommand, samples } from './support.js';

const TOTAL = Number(process.env.MORLEN_LONG_BYTES ?? 4608 * 1024 * 1024 + 12345); // 4.5 GiB and a bit, not a multiple of a piece
const PIECE = 1024 * 1024 + 13;

test('more than 4.5 GiB streamed with flat memory, the same stream as native', { skip: process.env.MORLEN_LONG !== '1' && 'set MORLEN_LONG=1 (npm run test:long)' }, async () => {
  const started = Date.now();
  const text = samples(PIECE).text;
  const native = spawn(nativeCommand, ['c', '/dev/stdin', '/dev/stdout'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const nativeHash = createHash('sha256');
  native.stdout.on('data', (piece) => nativeHash.update(piece));
  const nativeDone = once(native, 'close');

  const compressor = new morlen.Compressor();
  const decompressor = new morlen.Decompressor();
  const inputHash = createHash('sha256');
  const streamHash = createHash('sha256');
  const outputHash = createHash('sha256');
  const onStream = (piece) => {
    streamHash.update(piece);
    decompressor.push(piece, (decoded) => outputHash.update(decoded));
  };
  let memory = null;
  let rss = 0;
  for (let at = 0, index = 0; at < TOTAL; at += PIECE, index++) {
    const piece = text.subarray(0, Math.min(PIECE, TOTAL - at));
    piece[index % piece.length] ^= index & 0xff; // not the same piece every time
    inputHash.update(piece);
    compressor.push(piece, onStream);
    if (!native.stdin.write(piece)) {
      await once(native.stdin, 'drain');
    }
    if (index === 16) {
      memory = moduleMemorySize();
      rss = process.memoryUsage().rss;
    }
  }
  native.stdin.end();
  compressor.finish(onStream);
  decompressor.finish((decoded) => outputHash.update(decoded));
  const [status] = await nativeDone;
  assert.equal(status, 0);

  assert.equal(compressor.bytesIn, TOTAL);
  assert.equal(decompressor.end.kind, 'MORLEN_END_AT_INPUT_END');
  assert.equal(decompressor.end.outputSize, TOTAL);
  assert.equal(decompressor.end.streamSize, compressor.bytesOut);
  assert.equal(decompressor.bytesIn, compressor.bytesOut);
  assert.equal(outputHash.digest('hex'), inputHash.digest('hex'), 'the bytes came back');
  assert.equal(streamHash.digest('hex'), nativeHash.digest('hex'), 'the stream is the native command\'s');
  assert.equal(moduleMemorySize(), memory, 'the module\'s memory');
  const grown = process.memoryUsage().rss - rss;
  console.log(`${TOTAL} bytes -> ${compressor.bytesOut} and back in ${(Date.now() - started) / 1000} s; ` +
    `module memory ${memory} bytes; resident memory grew by ${Math.round(grown / 1024)} KiB`);
  assert.ok(grown < 64 * 1024 * 1024, `resident memory grew by ${grown} bytes`);
});
