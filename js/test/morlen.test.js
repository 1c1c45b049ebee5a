// SPDX-License-Identifier: MIT
// The package against the native command: the same streams byte for byte, whatever the chunking;
// the errors; and how cut and trailing streams are reported.
import assert from 'node:assert/strict';
import { Readable } from 'node:stream';
import { pipeline } from 'node:stream/promises';
import { describe, test } from 'node:test';

import * as morlen from '../morlen.js';
import { createCompress, createDecompress } from '../node.js';
import { moduleMemorySize, native, samples, seededBytes } from './support.js';

const SAMPLES = samples();
const STREAMS = Object.fromEntries(
  Object.entries(SAMPLES).map(([name, data]) => [name, native('c', data).output]),
);

// Byte arrays compared as Buffers: assert's message for a mismatch of megabytes stays short.
function assertSameBytes(actual, expected, what) {
  assert.ok(actual instanceof Uint8Array, `${what}: not a Uint8Array`);
  if (Buffer.compare(Buffer.from(actual.buffer, actual.byteOffset, actual.length), Buffer.from(expected)) !== 0) {
    let at = 0;
    while (at < actual.length && actual[at] === expected[at]) {
      at++;
    }
    assert.fail(`${what}: ${actual.length} bytes, expected ${expected.length}; first difference at ${at}`);
  }
}

function split(data, size) {
  const pieces = [];
  for (let at = 0; at < data.length; at += size) {
    pieces.push(data.subarray(at, at + size));
  }
  return pieces;
}

// Pieces of seeded random sizes from 1 to `largest`.
function randomSplit(data, seed, largest) {
  const sizes = seededBytes(data.length, seed);
  const pieces = [];
  for (let at = 0, i = 0; at < data.length; i++) {
    const size = 1 + ((sizes[i] * 65599 + sizes[i + 1]) % largest);
    pieces.push(data.subarray(at, at + size));
    at += size;
  }
  return pieces;
}

function join(pieces) {
  return new Uint8Array(Buffer.concat(pieces));
}

function compressPieces(pieces) {
  const compressor = new morlen.Compressor();
  const out = pieces.map((piece) => compressor.push(piece));
  out.push(compressor.finish());
  return join(out);
}

function decompressPieces(pieces) {
  const decompressor = new morlen.Decompressor();
  const out = pieces.map((piece) => decompressor.push(piece));
  out.push(decompressor.finish());
  return { output: join(out), decompressor };
}

describe('the same streams as the native command', () => {
  for (const [name, data] of Object.entries(SAMPLES)) {
    test(`${name}, ${data.length} bytes, one-shot`, () => {
      assertSameBytes(morlen.compress(data), STREAMS[name], 'compress');
      assertSameBytes(morlen.decompress(STREAMS[name]), data, 'decompress');
    });
  }

  test('the native command decodes what the package wrote (text)', () => {
    assertSameBytes(native('d', morlen.compress(SAMPLES.text)).output, SAMPLES.text, 'native d');
  });

  test('empty input', () => {
    const stream = native('c', new Uint8Array(0)).output;
    assertSameBytes(morlen.compress(new Uint8Array(0)), stream, 'compress');
    assertSameBytes(morlen.decompress(stream), new Uint8Array(0), 'decompress');
  });

  test('other views and ArrayBuffers are taken as their bytes', () => {
    const text = SAMPLES.text.subarray(0, 4096);
    const stream = morlen.compress(text);
    const copy = text.slice();
    assertSameBytes(morlen.compress(copy.buffer), stream, 'ArrayBuffer');
    assertSameBytes(morlen.compress(new DataView(copy.buffer)), stream, 'DataView');
    assertSameBytes(morlen.compress(Buffer.from(copy)), stream, 'Buffer');
    const offset = new Uint8Array(text.length + 7);
    offset.set(text, 5);
    assertSameBytes(morlen.compress(offset.subarray(5, 5 + text.length)), stream, 'a view at an offset');
  });
});

describe('every chunking gives the same bytes', () => {
  // Down to one byte, around the coder's 36 bytes a byte and the module's 64 KiB buffer.
  const SIZES = [1, 2, 3, 5, 35, 36, 37, 1000, 65535, 65536, 65537, 300000];
  const PREFIX = 256 * 1024;
  for (const [name, whole] of Object.entries(SAMPLES)) {
    const data = whole.subarray(0, PREFIX);
    const stream = native('c', data).output;
    test(`${name}, ${PREFIX} bytes: pieces of ${SIZES.join(', ')} and seeded random sizes`, () => {
      for (const size of SIZES) {
        assertSameBytes(compressPieces(split(data, size)), stream, `compress, pieces of ${size}`);
        const { output, decompressor } = decompressPieces(split(stream, size));
        assertSameBytes(output, data, `decompress, pieces of ${size}`);
        assert.equal(decompressor.end.kind, 'MORLEN_END_AT_INPUT_END', `pieces of ${size}`);
        assert.equal(decompressor.bytesOut, data.length);
        assert.equal(decompressor.bytesIn, stream.length);
      }
      for (const seed of [1, 2, 3]) {
        const what = `seeded random pieces (seed ${seed}; rerun with the same seed)`;
        assertSameBytes(compressPieces(randomSplit(data, seed, 3000)), stream, `compress, ${what}`);
        assertSameBytes(decompressPieces(randomSplit(stream, seed, 3000)).output, data, `decompress, ${what}`);
      }
    });
  }

  test('empty pieces change nothing', () => {
    const data = SAMPLES.text.subarray(0, 10000);
    const stream = morlen.compress(data);
    const empty = new Uint8Array(0);
    assertSameBytes(compressPieces([empty, data.subarray(0, 10), empty, data.subarray(10), empty]), stream, 'compress');
    assertSameBytes(decompressPieces([empty, stream, empty]).output, data, 'decompress');
  });

  test('onOutput gets the bytes in pieces of at most 64 KiB, and push returns undefined', () => {
    const pieces = [];
    const decompressor = new morlen.Decompressor();
    assert.equal(decompressor.push(STREAMS.zeros, (piece) => pieces.push(piece)), undefined);
    assert.equal(decompressor.finish((piece) => pieces.push(piece)), undefined);
    assert.ok(pieces.length > 1 && pieces.every((piece) => piece.length <= 65536));
    assertSameBytes(join(pieces), SAMPLES.zeros, 'zeros');
    assert.throws(() => new morlen.Compressor().push(SAMPLES.zeros, 'not a function'), TypeError);
  });

  test('onOutput may push into another object: a Compressor feeding a Decompressor', () => {
    const compressor = new morlen.Compressor();
    const decompressor = new morlen.Decompressor();
    const stream = [];
    const output = [];
    const onStream = (piece) => {
      stream.push(piece);
      decompressor.push(piece, (decoded) => output.push(decoded));
    };
    for (const piece of split(SAMPLES.text, 200000)) {
      compressor.push(piece, onStream);
    }
    compressor.finish(onStream);
    decompressor.finish((decoded) => output.push(decoded));
    assertSameBytes(join(stream), STREAMS.text, 'the stream');
    assertSameBytes(join(output), SAMPLES.text, 'the output');
  });

  test('the counters of a Compressor', () => {
    const compressor = new morlen.Compressor();
    let out = compressor.push(SAMPLES.text).length;
    assert.equal(compressor.bytesIn, SAMPLES.text.length);
    assert.equal(compressor.bytesOut, out);
    assert.equal(compressor.finished, false);
    out += compressor.finish().length;
    assert.equal(compressor.bytesOut, STREAMS.text.length);
    assert.equal(out, STREAMS.text.length);
    assert.equal(compressor.finished, true);
  });
});

describe('Web Streams and Node streams', () => {
  const data = SAMPLES.text.subarray(0, 1 << 20);
  const stream = native('c', data).output;

  async function throughWeb(transform, pieces) {
    const source = ReadableStream.from(pieces);
    return new Uint8Array(await new Response(source.pipeThrough(transform)).arrayBuffer());
  }

  async function throughNode(transform, pieces) {
    const out = [];
    await pipeline(Readable.from(pieces), transform, async (source) => {
      for await (const piece of source) {
        out.push(piece);
      }
    });
    return join(out);
  }

  test('CompressionStream and DecompressionStream', async () => {
    assertSameBytes(await throughWeb(new morlen.CompressionStream(), split(data, 7777)), stream, 'compress');
    const decompression = new morlen.DecompressionStream();
    assertSameBytes(await throughWeb(decompression, split(stream, 999)), data, 'decompress');
    assert.deepEqual(await decompression.ended, {
      kind: 'MORLEN_END_AT_INPUT_END',
      streamSize: stream.length,
      inputSize: stream.length,
      outputSize: data.length,
    });
    // Chunks of other BufferSource kinds, as the platform's streams take them.
    assertSameBytes(await throughWeb(new morlen.CompressionStream(), [data.slice().buffer]), stream, 'ArrayBuffer chunk');
  });

  test('the Web streams refuse chunks that are not bytes', async () => {
    await assert.rejects(throughWeb(new morlen.CompressionStream(), ['text']), TypeError);
    assert.throws(() => new morlen.DecompressionStream({ strict: 'yes' }), TypeError);
  });

  test('createCompress and createDecompress', async () => {
    assertSameBytes(await throughNode(createCompress(), split(data, 5000)), stream, 'compress');
    const decompress = createDecompress();
    let end = null;
    decompress.on('streamend', (streamEnd) => {
      end = streamEnd;
    });
    assertSameBytes(await throughNode(decompress, split(stream, 333)), data, 'decompress');
    assert.equal(end.kind, 'MORLEN_END_AT_INPUT_END');
    assert.equal(end.outputSize, data.length);
  });

  const cut = stream.subarray(0, stream.length - 100);
  const trailing = join([stream, Buffer.from('other data')]);
  for (const [what, input, kind] of [
    ['cut short', cut, 'MORLEN_END_PAST_INPUT'],
    ['followed by other data', trailing, 'MORLEN_END_BEFORE_INPUT_END'],
  ]) {
    test(`a stream ${what}: an error of the strict streams, information with strict: false`, async () => {
      const isEndError = (error) => error instanceof morlen.MorlenError && error.status === kind && error.end.kind === kind;
      const web = new morlen.DecompressionStream();
      await assert.rejects(throughWeb(web, split(input, 4096)), isEndError);
      await assert.rejects(web.ended, isEndError);
      await assert.rejects(throughNode(createDecompress(), split(input, 4096)), isEndError);

      const lenient = new morlen.DecompressionStream({ strict: false });
      const output = await throughWeb(lenient, split(input, 4096));
      assert.equal((await lenient.ended).kind, kind);
      assert.equal(output.length, (await lenient.ended).outputSize);
      const node = createDecompress({ strict: false });
      let end = null;
      node.on('streamend', (streamEnd) => {
        end = streamEnd;
      });
      assertSameBytes(await throughNode(node, split(input, 4096)), output, 'Node, strict: false');
      assert.equal(end.kind, kind);
    });
  }
});

describe('cut and trailing streams, as the native command sees them', () => {
  const data = SAMPLES.text.subarray(0, 100000);
  const stream = native('c', data).output;

  // The command's message for its input, the kind of end it names, and how many bytes follow.
  function nativeVerdict(input) {
    const { output, stderr } = native('d', input);
    if (stderr.includes('the input ends before the stream does')) {
      return { output, kind: 'MORLEN_END_PAST_INPUT' };
    }
    const following = /the stream ended (\d+) bytes? before the end of the input/.exec(stderr);
    if (following) {
      return { output, kind: 'MORLEN_END_BEFORE_INPUT_END', following: Number(following[1]) };
    }
    return { output, kind: 'MORLEN_END_AT_INPUT_END' };
  }

  // Cuts everywhere near the end and seeded ones further in; bytes appended of several kinds.
  const cuts = [1, 2, 3, 4, 5, 8, 13, 36, 37, 100, 5000, ...Array.from(seededBytes(8, 7), (b) => 200 + b * 300)];
  const tails = [
    ['three zeros', new Uint8Array(3)],
    ['zeros then text', join([new Uint8Array(3), Buffer.from('appended')])],
    ['one byte', Uint8Array.of(0x5a)],
    ['another stream', stream],
    ['seeded bytes', seededBytes(1000, 3)],
  ];
  const inputs = [
    ['the whole stream', stream],
    ...cuts.map((cut) => [`cut by ${cut} bytes`, stream.subarray(0, stream.length - cut)]),
    ...tails.map(([what, tail]) => [`followed by ${what}`, join([stream, tail])]),
  ];

  for (const [what, input] of inputs) {
    test(what, () => {
      const verdict = nativeVerdict(input);
      for (const size of [input.length, 4096, 37, 1]) {
        const { output, decompressor } = decompressPieces(split(input, size));
        const end = decompressor.end;
        const where = `${what}, in pieces of ${size}`;
        assertSameBytes(output, verdict.output, where);
        assert.equal(end.kind, verdict.kind, where);
        assert.equal(end.inputSize, input.length, where);
        assert.equal(end.outputSize, output.length, where);
        if (verdict.kind === 'MORLEN_END_BEFORE_INPUT_END') {
          assert.equal(end.inputSize - end.streamSize, verdict.following, where);
          assertSameBytes(decompressor.unusedData, input.subarray(end.streamSize), `${where}: unusedData`);
        } else {
          assert.equal(decompressor.unusedData.length, 0, where);
        }
      }
      if (verdict.kind === 'MORLEN_END_AT_INPUT_END') {
        assertSameBytes(morlen.decompress(input), verdict.output, what);
      } else {
        assert.throws(
          () => morlen.decompress(input),
          (error) =>
            error instanceof morlen.MorlenError &&
            error.code === verdict.kind &&
            error.status === verdict.kind &&
            error.errno === (verdict.kind === 'MORLEN_END_PAST_INPUT' ? 1 : 2) &&
            error.message === `morlen: ${morlen.describeEnd(error.end)}` &&
            error.end.inputSize === input.length,
        );
      }
    });
  }

  test('a stream that ends with three zeros after it is delimited exactly', () => {
    const input = join([stream, new Uint8Array(3), Buffer.from('next')]);
    const { output, decompressor } = decompressPieces(split(input, 1));
    assertSameBytes(output, data, 'output');
    assert.equal(decompressor.end.streamSize, stream.length);
    assertSameBytes(decompressor.unusedData, input.subarray(stream.length), 'unusedData');
  });

  test('bytes past the end that the context took in earlier calls are part of unusedData', () => {
    // The end flag can stay open until bytes past the stream have come in several calls; the
    // library then gives them back as its overread. Seeds 203 and 285 reach that in pieces of 1 and
    // 2 (found by a search over these seeds); rerun one with the same seed.
    for (let seed = 1; seed <= 300; seed++) {
      const bits = seededBytes(50 + seed, seed).map((byte) => (seed % 3 === 0 ? byte & 1 : byte));
      const input = join([morlen.compress(bits), seededBytes(8, seed + 1000)]);
      let oneShot = null;
      try {
        morlen.decompress(input);
      } catch (error) {
        oneShot = error.end;
      }
      for (const size of [1, 2, 3]) {
        const { decompressor } = decompressPieces(split(input, size));
        const end = decompressor.end;
        const where = `seed ${seed}, pieces of ${size}`;
        assert.deepEqual(end, oneShot ?? { ...end, kind: 'MORLEN_END_AT_INPUT_END' }, where);
        assert.equal(end.inputSize, input.length, where);
        assertSameBytes(decompressor.unusedData, input.subarray(Math.min(end.streamSize, input.length)), where);
      }
    }
  });

  test('decoding does not wait: a whole stream pushed gives all its bytes before finish()', () => {
    for (const name of ['zeros', 'text']) {
      const decompressor = new morlen.Decompressor();
      assertSameBytes(decompressor.push(STREAMS[name]), SAMPLES[name], name);
      assert.equal(decompressor.finish().length, 0, name);
    }
  });

  test('the end is known before finish() once bytes past it come, and later pushes go to unusedData', () => {
    const decompressor = new morlen.Decompressor();
    const output = decompressor.push(stream);
    assert.equal(decompressor.ended, false, 'exactly the stream: its end waits for finish()');
    assert.equal(decompressor.end, null);
    const rest = decompressor.push(new Uint8Array(3));
    assert.equal(decompressor.ended, true);
    assertSameBytes(join([output, rest]), data, 'output');
    assert.equal(decompressor.end.kind, 'MORLEN_END_BEFORE_INPUT_END');
    assert.equal(decompressor.push(Uint8Array.of(1, 2)).length, 0);
    assertSameBytes(decompressor.unusedData, Uint8Array.of(0, 0, 0, 1, 2), 'unusedData');
    assert.equal(decompressor.end.inputSize, stream.length + 5);
    assert.equal(decompressor.finish().length, 0);
  });

  test('describeEnd says it in the command\'s words', () => {
    assert.equal(morlen.describeEnd({ kind: 'MORLEN_END_AT_INPUT_END', streamSize: 5, inputSize: 5, outputSize: 1 }), null);
    assert.equal(
      morlen.describeEnd({ kind: 'MORLEN_END_BEFORE_INPUT_END', streamSize: 5, inputSize: 658, outputSize: 1 }),
      'the stream ended 653 bytes before the end of the input (damaged, or other data follows the stream)',
    );
    assert.equal(
      morlen.describeEnd({ kind: 'MORLEN_END_BEFORE_INPUT_END', streamSize: 5, inputSize: 6, outputSize: 1 }),
      'the stream ended 1 byte before the end of the input (damaged, or other data follows the stream)',
    );
    assert.match(morlen.describeEnd({ kind: 'MORLEN_END_PAST_INPUT', streamSize: 9, inputSize: 5, outputSize: 1 }), /^the input ends before the stream does/);
  });
});

describe('errors', () => {
  // code the name, as Node's errors have it; errno the C value.
  const statusError = (name, errno) => (error) =>
    error instanceof morlen.MorlenError && error instanceof Error && error.name === 'MorlenError' &&
    error.code === name && error.errno === errno && error.status === name && error.message.startsWith('morlen: ');

  test('a Compressor after finish(): MORLEN_ERROR_STREAM_ENDED', () => {
    const compressor = new morlen.Compressor();
    compressor.push(Uint8Array.of(1, 2, 3));
    compressor.finish();
    assert.throws(() => compressor.push(Uint8Array.of(4)), statusError('MORLEN_ERROR_STREAM_ENDED', -4));
    assert.throws(() => compressor.push(new Uint8Array(0)), statusError('MORLEN_ERROR_STREAM_ENDED', -4));
    assert.throws(() => compressor.finish(), statusError('MORLEN_ERROR_STREAM_ENDED', -4));
  });

  test('a Decompressor given input after finish(): MORLEN_ERROR_INPUT_AFTER_END', () => {
    for (const input of [new Uint8Array(0), morlen.compress(Uint8Array.of(1)), Uint8Array.of(7, 7)]) {
      const decompressor = new morlen.Decompressor();
      decompressor.push(input);
      decompressor.finish();
      assert.throws(() => decompressor.push(Uint8Array.of(0)), statusError('MORLEN_ERROR_INPUT_AFTER_END', -5));
      assert.equal(decompressor.push(new Uint8Array(0)).length, 0, 'nothing more is fine');
      assert.equal(decompressor.finish().length, 0, 'finish() again is fine');
    }
  });

  test('what is not bytes is a TypeError', () => {
    for (const value of ['text', 12, null, undefined, [1, 2, 3], {}]) {
      assert.throws(() => morlen.compress(value), TypeError, String(value));
      assert.throws(() => morlen.decompress(value), TypeError, String(value));
      assert.throws(() => new morlen.Compressor().push(value), TypeError, String(value));
      assert.throws(() => new morlen.Decompressor().push(value), TypeError, String(value));
    }
  });

  test('any bytes decode to something: bad data is no error', () => {
    for (const seed of [1, 2, 3, 4]) {
      const input = seededBytes(2000, seed);
      const { output, decompressor } = decompressPieces([input]);
      assertSameBytes(output, native('d', input).output, `seed ${seed}`);
      assert.ok(decompressor.ended);
    }
  });

  test('the module imports nothing: it needs no runtime of its own', async () => {
    const { readFile } = await import('node:fs/promises');
    const module = await WebAssembly.compile(await readFile(new URL('../morlen.wasm', import.meta.url)));
    assert.deepEqual(WebAssembly.Module.imports(module), []);
  });

  test('the version is the library\'s, and the package\'s', async () => {
    const { readFile } = await import('node:fs/promises');
    const header = await readFile(new URL('../../include/morlen.h', import.meta.url), 'utf8');
    assert.equal(morlen.version, /#define MORLEN_VERSION_STRING "([^"]+)"/.exec(header)[1]);
    const manifest = JSON.parse(await readFile(new URL('../package.json', import.meta.url), 'utf8'));
    assert.equal(manifest.version, morlen.version);
  });
});

describe('memory', () => {
  test('the module\'s memory does not grow with the data, nor with objects that finished', () => {
    morlen.compress(Uint8Array.of(1));
    const before = moduleMemorySize();
    for (let round = 0; round < 2000; round++) {
      const compressor = new morlen.Compressor();
      compressor.push(SAMPLES.random.subarray(0, 1000));
      const stream = compressor.finish();
      const decompressor = new morlen.Decompressor();
      decompressor.push(stream);
      decompressor.finish();
    }
    assert.equal(morlen.compress(SAMPLES.random).length, STREAMS.random.length);
    assert.equal(morlen.decompress(STREAMS.zeros).length, SAMPLES.zeros.length);
    assert.equal(moduleMemorySize(), before);
    assert.ok(before <= 1024 * 1024, `${before} bytes`);
  });
});
