// SPDX-License-Identifier: MIT
// Node's stream.Transform over the Compressor and Decompressor of morlen.js, as zlib's
// createGzip() and createGunzip() are: `import { createCompress, createDecompress } from
// 'morlen/node'`.
import { Transform } from 'node:stream';
import { Compressor, Decompressor, _checkEnd, _strictOption } from './morlen.js';

/** A Transform of bytes into their stream. */
export function createCompress(options) {
  const compressor = new Compressor();
  return new Transform({
    ...options,
    transform(chunk, encoding, callback) {
      try {
        compressor.push(chunk, (piece) => this.push(piece));
        callback();
      } catch (error) {
        callback(error);
      }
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
  const { strict: strictGiven, ...streamOptions } = options;
  const strict = _strictOption({ strict: strictGiven });
  const decompressor = new Decompressor();
  return new Transform({
    ...streamOptions,
    transform(chunk, encoding, callback) {
      try {
        decompressor.push(chunk, (piece) => this.push(piece));
        const end = decompressor.end;
        if (strict && end !== null && end.kind !== 'MORLEN_END_AT_INPUT_END') {
          _checkEnd(end, strict);
        }
        callback();
      } catch (error) {
        callback(error);
      }
    },
    flush(callback) {
      try {
        decompressor.finish((piece) => this.push(piece));
        this.emit('streamend', decompressor.end);
        _checkEnd(decompressor.end, strict);
        callback();
      } catch (error) {
        callback(error);
      }
    },
  });
}
