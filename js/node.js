// SPDX-License-Identifier: MIT
// Node's stream.Transform over the Compressor and Decompressor of morlen.js, as zlib's
// createGzip() and createGunzip() are: `import { createCompress, createDecompress } from
// 'morlen/node'`.
import { Transform } from 'node:stream';
import { Compressor, Decompressor } from './morlen.js';
import { checkEnd, checkOptions, strictOption } from './shared.js';

// The coder runs on the main thread, so a chunk is worked through in slices, and after about
// WORK_PER_TURN bytes (input and output counted: decoding's work follows its output) the rest
// waits for setImmediate: timers and I/O get their turn, as they do beside zlib's thread pool,
// even when the source hands over everything at once. A slice of compressed input can decode
// to a great deal (zeros: about 80 bytes a byte), so decompression slices are smaller.
const WORK_PER_TURN = 1 << 20;
const COMPRESS_SLICE = 1 << 16;
const DECOMPRESS_SLICE = 1 << 12;

// Feeds `chunk` to `coder` slice by slice, passing the output to `stream`; `afterSlice` may
// throw to stop. Calls `callback` when done, or with the error.
function sliced(stream, work, coder, sliceSize, chunk, afterSlice, callback) {
  let at = 0;
  const step = () => {
    try {
      while (at < chunk.length) {
        const end = Math.min(at + sliceSize, chunk.length);
        coder.push(chunk.subarray(at, end), (piece) => {
          work.done += piece.length;
          stream.push(piece);
        });
        work.done += end - at;
        at = end;
        afterSlice();
        if (work.done >= WORK_PER_TURN) {
          work.done = 0;
          setImmediate(step);
          return;
        }
      }
    } catch (error) {
      callback(error);
      return;
    }
    callback();
  };
  step();
}

/** A Transform of bytes into their stream. */
export function createCompress(options) {
  checkOptions(options);
  const compressor = new Compressor();
  const work = { done: 0 };
  return new Transform({
    ...options,
    transform(chunk, encoding, callback) {
      sliced(this, work, compressor, COMPRESS_SLICE, chunk, () => {}, callback);
    },
    flush(callback) {
      try {
        compressor.finish((piece) => this.push(piece));
        callback();
      } catch (error) {
        callback(error);
      }
    },
  });
}

/**
 * A Transform of a stream into its bytes. It fails (a MorlenError) when the input ends before the
 * stream does, or bytes follow the stream's end, unless `strict: false`; its 'streamend' event
 * gives how the stream ended (see Decompressor.end) before 'end'.
 */
export function createDecompress(options = {}) {
  const strict = strictOption(options);
  const { strict: _, ...streamOptions } = options ?? {};
  const decompressor = new Decompressor();
  const work = { done: 0 };
  const checkEarlyEnd = () => {
    if (decompressor.ended) {
      checkEnd(decompressor.end, strict);
    }
  };
  return new Transform({
    ...streamOptions,
    transform(chunk, encoding, callback) {
      sliced(this, work, decompressor, DECOMPRESS_SLICE, chunk, checkEarlyEnd, callback);
    },
    flush(callback) {
      try {
        decompressor.finish((piece) => this.push(piece));
        this.emit('streamend', decompressor.end);
        checkEnd(decompressor.end, strict);
        callback();
      } catch (error) {
        callback(error);
      }
    },
  });
}
