// SPDX-License-Identifier: MIT
// Compresses or decompresses one file at a time off the page's thread, reading it piece by piece,
// and hands back the result as a Blob with the figures and, for a stream, how it ended.
import { Compressor, Decompressor, describeEnd } from '../js/morlen.js';

const PROGRESS_EVERY_MS = 100;

self.postMessage({ type: 'ready' });

self.onmessage = async ({ data: { file, mode } }) => {
  try {
    const started = performance.now();
    const coder = mode === 'compress' ? new Compressor() : new Decompressor();
    const pieces = [];
    const keep = (piece) => pieces.push(piece);
    const reader = file.stream().getReader();
    let read = 0;
    let reported = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) {
        break;
      }
      coder.push(value, keep);
      read += value.length;
      if (performance.now() - reported > PROGRESS_EVERY_MS) {
        reported = performance.now();
        self.postMessage({ type: 'progress', read, size: file.size });
      }
    }
    coder.finish(keep);
    const seconds = (performance.now() - started) / 1000;
    const end = mode === 'compress' ? null : coder.end;
    self.postMessage({
      type: 'done',
      result: new Blob(pieces, { type: 'application/octet-stream' }),
      bytesIn: read,
      bytesOut: coder.bytesOut,
      seconds,
      end,
      warning: end === null ? null : describeEnd(end),
    });
  } catch (error) {
    self.postMessage({ type: 'error', message: String(error?.message ?? error) });
  }
};
