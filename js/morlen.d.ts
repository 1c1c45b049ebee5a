// SPDX-License-Identifier: MIT
// Types of morlen.js: morlen streams in WebAssembly, for Node and browsers. Every output is a
// Uint8Array<ArrayBuffer>, in an ArrayBuffer of its own (never shared), as the platform's
// CompressionStream gives them, so that Blob, crypto.subtle and the platform's streams take them
// as they are (TypeScript 5.7 or later).

/** Bytes that the calls accept: a Uint8Array, any other ArrayBufferView, or an ArrayBuffer. */
export type Bytes = ArrayBufferView | ArrayBuffer | SharedArrayBuffer;

/** The names of the C library's morlen_end_kind. */
export type EndKind =
  /** The stream ends where the input ends (streaming: no byte past it has been seen). */
  | 'MORLEN_END_AT_INPUT_END'
  /** The input ended before the stream did: cut short or damaged; the output is likely wrong. */
  | 'MORLEN_END_PAST_INPUT'
  /** Bytes follow the stream's end: damaged, or other data follows the stream. */
  | 'MORLEN_END_BEFORE_INPUT_END';

/** How a stream ended, as morlen_decompressor_end() says. */
export interface StreamEnd {
  kind: EndKind;
  /** The stream's length in bytes; past inputSize only when the input was cut short. */
  streamSize: number;
  /** Input bytes seen, those past the stream's end included. */
  inputSize: number;
  /** Bytes decoded. */
  outputSize: number;
}

/**
 * A failure. `code` is the C library's name for it, as Node's errors name theirs: a
 * morlen_status name such as 'MORLEN_ERROR_STREAM_ENDED', or, for a stream that did not end
 * where its input did (one-shot decompress() and the strict streams), the EndKind, with `end`.
 * `errno` is the name's value in C (a morlen_status, or a morlen_end_kind for an EndKind).
 */
export class MorlenError extends Error {
  constructor(message: string, code: string, errno?: number, end?: StreamEnd);
  readonly name: 'MorlenError';
  readonly code: string;
  readonly errno: number | undefined;
  /** The same name as `code`. */
  readonly status: string;
  readonly end?: StreamEnd;
}

/** The version of the library inside the module, "MAJOR.MINOR.PATCH". */
export const version: string;

/** The whole stream of `data`: the bytes that `morlen c` writes for it. */
export function compress(data: Bytes): Uint8Array<ArrayBuffer>;

/**
 * The bytes of the one stream that `data` must hold exactly. Throws a MorlenError whose status
 * is 'MORLEN_END_PAST_INPUT' when the stream's end lies past the data, or
 * 'MORLEN_END_BEFORE_INPUT_END' when bytes follow it.
 */
export function decompress(data: Bytes): Uint8Array<ArrayBuffer>;

/** The command's sentence for a stream's end that is not where the input ends; else null. */
export function describeEnd(end: StreamEnd): string | null;

/**
 * A stream compressed piece by piece: push() each piece, then finish() once. Each call returns the
 * stream bytes final so far, or, given `onUint8Array<ArrayBuffer>`, hands them to it piece by piece (at most 64 KiB
 * each) and returns undefined.
 */
export class Compressor {
  constructor();
  readonly bytesIn: number;
  readonly bytesOut: number;
  /** True once finish() has returned the whole stream. */
  readonly finished: boolean;
  push(data: Bytes): Uint8Array<ArrayBuffer>;
  push(data: Bytes, onOutput: (piece: Uint8Array<ArrayBuffer>) => void): undefined;
  /** Throws MorlenError MORLEN_ERROR_STREAM_ENDED when called again, as push() then does. */
  finish(): Uint8Array<ArrayBuffer>;
  finish(onOutput: (piece: Uint8Array<ArrayBuffer>) => void): undefined;
}

/**
 * A stream decompressed piece by piece: push() each piece, then finish() when the input has
 * ended. How the stream ended is information here (`ended`, `end`, `unusedData`), never an
 * error. A stream given exactly whole is known to have ended only at finish().
 */
export class Decompressor {
  constructor();
  /** Input bytes given so far. */
  readonly bytesIn: number;
  /** Decoded bytes returned so far. */
  readonly bytesOut: number;
  /** True once the stream's end has been decoded. */
  readonly ended: boolean;
  /** How the stream ended, once ended; null before. */
  readonly end: StreamEnd | null;
  /** The bytes given after the stream's end. */
  readonly unusedData: Uint8Array<ArrayBuffer>;
  /** After the end, the bytes go to unusedData; after finish(), MORLEN_ERROR_INPUT_AFTER_END. */
  push(data: Bytes): Uint8Array<ArrayBuffer>;
  push(data: Bytes, onOutput: (piece: Uint8Array<ArrayBuffer>) => void): undefined;
  finish(): Uint8Array<ArrayBuffer>;
  finish(onOutput: (piece: Uint8Array<ArrayBuffer>) => void): undefined;
}

/** A TransformStream from bytes to their stream, shaped like the platform's CompressionStream. */
export class CompressionStream extends TransformStream<BufferSource, Uint8Array<ArrayBuffer>> {
  /** No format argument: it makes morlen streams only (a format given is a TypeError). */
  constructor();
}

export interface DecompressionStreamOptions {
  /** Error on a stream cut short or followed by bytes (default true). */
  strict?: boolean;
}

/** A TransformStream from a stream to its bytes, shaped like the platform's DecompressionStream. */
export class DecompressionStream extends TransformStream<BufferSource, Uint8Array<ArrayBuffer>> {
  /** An options object, not a format's name (a string is a TypeError). */
  constructor(options?: DecompressionStreamOptions);
  /**
   * How the stream ended, once the input has ended; rejects as the stream errors (a wrong
   * chunk, a strict stream's end, or either side cancelled or aborted, with that reason).
   */
  readonly ended: Promise<StreamEnd>;
}
