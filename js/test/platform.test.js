// SPDX-License-Identifier: MIT
// The package as users of the platform's compression streams and of Node's zlib expect it: the
// exports, outputs that the platform's APIs take, streams that settle and refuse a format,
// detached buffers refused, Node transforms that let the event loop turn, and the module's
// memory coming back from objects dropped unfinished.
import assert from 'node:assert/strict';
import { Readable, Writable } from 'node:stream';
import { pipeline } from 'node:stream/promises';
import { describe, test } from 'node:test';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';

import * as morlen from '../morlen.js';
import { createCompress, createDecompress } from '../node.js';
import { moduleMemorySize, samples } from './support.js';

const text = samples(1 << 20).text;
const stream = morlen.compress(text);

// A promise's state after `ms` without blocking a test forever on one that never settles.
async function settledWithin(promise, ms = 2000) {
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve({ state: 'pending' }), ms);
  });
  const settled = promise.then(
    (value) => ({ state: 'fulfilled', value }),
    (reason) => ({ state: 'rejected', reason }),
  );
  const result = await Promise.race([settled, late]);
  clearTimeout(timer);
  return result;
}

// Detaches `buffer` as postMessage's transfer does.
const detach = (buffer) => structuredClone(buffer, { transfer: [buffer] });

test('the exports are the documented names alone', async () => {
  assert.deepEqual(Object.keys(morlen).sort(), [
    'CompressionStream', 'Compressor', 'DecompressionStream', 'Decompressor', 'MorlenError', 'compress',
    'decompress', 'describeEnd', 'version',
  ]);
  assert.deepEqual(Object.keys(await import('../node.js')).sort(), ['createCompress', 'createDecompress']);
});

test('every output is a plain Uint8Array in an ArrayBuffer of its own', async () => {
  const own = (bytes, what) => {
    assert.equal(Object.getPrototypeOf(bytes), Uint8Array.prototype, `${what}: a plain Uint8Array`);
    assert.ok(bytes.buffer instanceof ArrayBuffer, `${what}: over an ArrayBuffer`);
  };
  const shared = new SharedArrayBuffer(stream.length + 5);
  new Uint8Array(shared).set(stream);
  const input = Buffer.from(stream);
  own(morlen.compress(text), 'compress');
  own(morlen.compress(new Uint8Array(shared)), 'compress of shared memory');
  own(morlen.decompress(input), 'decompress of a Buffer');
  const compressor = new morlen.Compressor();
  own(compressor.push(Buffer.from(text)), 'Compressor.push');
  compressor.push(text, (piece) => own(piece, 'a piece'));
  own(compressor.finish(), 'Compressor.finish');
  const decompressor = new morlen.Decompressor();
  own(decompressor.push(new Uint8Array(shared)), 'Decompressor.push of shared memory');
  own(decompressor.push(Buffer.from('after')), 'Decompressor.push after the end');
  own(decompressor.finish(), 'Decompressor.finish');
  own(decompressor.unusedData, 'unusedData');
  // The bytes after the end are a copy: a Buffer's slice() would share the caller's memory.
  const after = Buffer.from('other data');
  const keeping = new morlen.Decompressor();
  keeping.push(stream);
  keeping.push(after);
  after.fill(0);
  assert.equal(Buffer.from(keeping.unusedData).toString(), 'other data');
  const reader = new Blob([text]).stream().pipeThrough(new morlen.CompressionStream()).getReader();
  for (let chunk = await reader.read(); !chunk.done; chunk = await reader.read()) {
    own(chunk.value, 'a CompressionStream chunk');
  }
});

describe('DecompressionStream.ended settles as the stream errors', () => {
  const CASES = [
    ['readable.cancel()', (decompression) => decompression.readable.cancel(new Error('enough'))],
    ['readable.cancel() without a reason', (decompression) => decompression.readable.cancel()],
    ['writable.abort()', (decompression) => decompression.writable.abort(new Error('gone'))],
    [
      'a chunk that is not bytes',
      async (decompression) => {
        const writer = decompression.writable.getWriter();
        decompression.readable.pipeTo(new WritableStream()).catch(() => {});
        await writer.write(stream.subarray(0, 100));
        await writer.write('text').catch(() => {});
      },
    ],
    [
      'a chunk over a detached buffer',
      async (decompression) => {
        const writer = decompression.writable.getWriter();
        decompression.readable.pipeTo(new WritableStream()).catch(() => {});
        const chunk = stream.slice(0, 100);
        detach(chunk.buffer);
        await writer.write(chunk).catch(() => {});
      },
    ],
  ];
  for (const [what, act] of CASES) {
    test(what, async () => {
      const decompression = new morlen.DecompressionStream();
      await act(decompression);
      const { state, reason } = await settledWithin(decompression.ended);
      assert.equal(state, 'rejected', `ended is ${state}`);
      assert.ok(reason instanceof Error || reason instanceof DOMException, String(reason));
    });
  }
});

test('the streams take no format: a TypeError for one, not a morlen stream', () => {
  for (const [what, make] of [
    ["new CompressionStream('gzip')", () => new morlen.CompressionStream('gzip')],
    ["new CompressionStream('deflate-raw')", () => new morlen.CompressionStream('deflate-raw')],
    ['new CompressionStream({})', () => new morlen.CompressionStream({})],
    ['new CompressionStream(null)', () => new morlen.CompressionStream(null)],
    ["new DecompressionStream('deflate')", () => new morlen.DecompressionStream('deflate')],
    ["new DecompressionStream('gzip', {})", () => new morlen.DecompressionStream('gzip', {})],
    ['new DecompressionStream(1)', () => new morlen.DecompressionStream(1)],
    ["createCompress('gzip')", () => createCompress('gzip')],
    ["createDecompress('deflate')", () => createDecompress('deflate')],
  ]) {
    assert.throws(make, TypeError, what);
  }
  // No argument, or undefined in its place (as the platform's optional arguments take it).
  for (const make of [
    () => new morlen.CompressionStream(),
    () => new morlen.CompressionStream(undefined),
    () => new morlen.DecompressionStream(undefined),
    () => new morlen.DecompressionStream(null),
    () => new morlen.DecompressionStream({ strict: false }),
    () => createCompress(undefined),
    () => createDecompress(undefined),
  ]) {
    make();
  }
});

describe('detached buffers are a TypeError, never empty data', () => {
  test('a view of a detached buffer, or the buffer itself', () => {
    // The view made, then its buffer detached (a view cannot be made of a detached one).
    const detached = (view) => {
      const buffer = new ArrayBuffer(64);
      const made = view(buffer);
      detach(buffer);
      return made;
    };
    for (const [what, make] of [
      ['the ArrayBuffer', () => detached((buffer) => buffer)],
      ['a Uint8Array', () => detached((buffer) => new Uint8Array(buffer))],
      ['a Uint8Array at an offset', () => detached((buffer) => new Uint8Array(buffer, 8, 8))],
      ['an Int16Array', () => detached((buffer) => new Int16Array(buffer))],
      ['a DataView', () => detached((buffer) => new DataView(buffer))],
      ['a Buffer', () => detached((buffer) => Buffer.from(buffer))],
    ]) {
      for (const [call, run] of [
        ['compress', (data) => morlen.compress(data)],
        ['decompress', (data) => morlen.decompress(data)],
        ['Compressor.push', (data) => new morlen.Compressor().push(data)],
        ['Decompressor.push', (data) => new morlen.Decompressor().push(data)],
      ]) {
        assert.throws(() => run(make()), TypeError, `${call} of ${what}`);
      }
    }
    // An empty buffer that is not detached is empty data.
    assert.equal(morlen.decompress(morlen.compress(new ArrayBuffer(0))).length, 0);
  });

  test('an input detached by the output function during the call', () => {
    const input = samples(300_000).random;
    const compressed = morlen.compress(input);
    for (const [what, make] of [
      ['Compressor', () => new morlen.Compressor()],
      ['Decompressor', () => new morlen.Decompressor()],
    ]) {
      const data = (what === 'Compressor' ? input : compressed).slice();
      const object = make();
      assert.throws(
        () => object.push(data, () => data.byteLength > 0 && detach(data.buffer)),
        (error) => error instanceof TypeError && /detached or shrunk during the call/.test(error.message),
        what,
      );
      assert.equal(object.bytesIn, 65536, `${what}: the bytes before the detaching were taken`);
    }
  });
});

describe('Node transforms let the event loop turn', () => {
  const zeros = new Uint8Array(24 << 20);
  const zerosStream = morlen.compress(zeros);
  // The times a 1 ms interval fires during a pipeline from a source that has everything at once.
  async function ticksDuring(source, transform) {
    let ticks = 0;
    const interval = setInterval(() => ticks++, 1);
    let bytes = 0;
    await pipeline(
      Readable.from(source),
      transform,
      new Writable({
        write(chunk, encoding, callback) {
          bytes += chunk.length;
          callback();
        },
      }),
    );
    clearInterval(interval);
    return { ticks, bytes };
  }
  const chunks = (data, size) => Array.from({ length: Math.ceil(data.length / size) }, (_, i) => data.subarray(i * size, (i + 1) * size));
  for (const [what, source, transform, bytes] of [
    ['createCompress, one chunk of 24 MiB', () => [zeros], createCompress, zerosStream.length],
    ['createCompress, chunks of 64 KiB', () => chunks(zeros, 65536), createCompress, zerosStream.length],
    ['createDecompress, a stream of 24 MiB of zeros in one chunk', () => [zerosStream], createDecompress, zeros.length],
  ]) {
    test(what, async () => {
      const result = await ticksDuring(source(), transform());
      assert.equal(result.bytes, bytes);
      assert.ok(result.ticks > 0, `the timer fired ${result.ticks} times`);
    });
  }
});

test('the module memory of dropped unfinished objects comes back, and is used again', async () => {
  setFlagsFromString('--expose-gc');
  const gc = runInNewContext('gc');
  const collect = async () => {
    gc();
    await new Promise((resolve) => setTimeout(resolve, 10)); // the finalizers run as tasks
  };
  const data = text.subarray(0, 100);
  const drop = () => {
    for (let i = 0; i < 5000; i++) {
      new morlen.Compressor().push(data);
      new morlen.Decompressor().push(stream.subarray(0, 100));
    }
  };
  drop();
  await collect();
  const afterOne = moduleMemorySize();
  for (let round = 0; round < 30; round++) {
    drop();
    await collect();
  }
  // 300,000 contexts of about 1.1 KiB, had they stayed: some 330 MiB.
  assert.ok(moduleMemorySize() <= afterOne, `${moduleMemorySize()} bytes after 31 rounds, ${afterOne} after one`);
});
