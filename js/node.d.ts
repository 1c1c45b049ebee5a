// SPDX-License-Identifier: MIT
// Types of node.js: Node stream.Transform adaptors over morlen's Compressor and Decompressor.
import type { Transform, TransformOptions } from 'node:stream';
import type { StreamEnd } from './morlen.js';

/** A Transform from bytes to their stream, as zlib.createGzip(). */
export function createCompress(options?: TransformOptions): Transform;

export interface DecompressOptions extends TransformOptions {
  /** Fail on a stream cut short or followed by bytes (default true). */
  strict?: boolean;
}

/**
 * A Transform from a stream to its bytes, as zlib.createGunzip(). Emits 'streamend' with how the
 * stream ended before 'end'.
 */
export function createDecompress(options?: DecompressOptions): Transform;

export type { StreamEnd };
