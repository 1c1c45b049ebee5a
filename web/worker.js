// SPDX-License-Identifier: MIT
// Compresses or decompresses a file off the page's thread, reading it piece by piece, and writes
// the result into the file the page gives (a handle from the save-file picker), waiting for it to
// take each piece, so that memory stays flat whatever the file's size; without one, hands back
// the result as a Blob. Every message names the job it belongs to.
import { Compressor, Decompressor, describeEnd } from '../js/morlen.js';

// How often a job reports its progress and lets the worker's other messages (a Cancel) in: a
// job's awaits need not leave room for them.
const TURN_EVERY_MS = 100;
// The input goes to the coder in slices, so that one call's output stays small: a stream byte
// decodes to at most about 81 bytes (a decision's probability is at most 4065/4096, so each of a
// byte's nine decisions takes at least 0.011 bits), and compression at most 1.7 times its input;
// a 16 KiB slice thus gives at most 1.3 MiB.
const SLICE = 16 << 10;
// The output is handed on in batches of at least this much: to the file in one write (while the
// next batch is made), or into the Blob (which the browser keeps outside the worker's memory).
const FILE_BATCH = 1 << 20;
const BLOB_BATCH = 16 << 20;

const cancelled = new Set();

self.postMessage({ type: 'ready' });

self.onmessage = ({ data }) => {
  if (data.type === 'cancel') {
    cancelled.add(data.job);
  } else {
    run(data);
  }
};

class Cancelled extends Error {}

// A turn of the event loop: a task, not a microtask, so that waiting messages are handled.
function nextTask() {
  const { port1, port2 } = new MessageChannel();
  return new Promise((resolve) => {
    port1.onmessage = () => {
      port1.close();
      resolve();
    };
    port2.postMessage(null);
  });
}

// Where the output goes: a file's stream, or a Blob.
function outputTo(writer) {
  let pieces = [];
  let held = 0;
  let blob = new Blob([]);
  let writing = Promise.resolve();
  return {
    keep(piece) {
      pieces.push(piece);
      held += piece.length;
    },
    full: () => held >= (writer === null ? BLOB_BATCH : FILE_BATCH),
    async hand() {
      const taken = pieces;
      pieces = [];
      held = 0;
      if (writer === null) {
        blob = new Blob([blob, ...taken]);
        return;
      }
      if (taken.length > 0) {
        // One write in flight, not more: the stream's own queue takes any number.
        await writing;
        writing = writer.write(taken.length === 1 ? taken[0] : joined(taken));
      }
    },
    async finish() {
      await this.hand();
      await writing;
      await writer?.close();
      return writer === null ? blob : null;
    },
    abort() {
      writing.catch(() => {});
      writer?.abort().catch(() => {});
    },
  };
}

function joined(pieces) {
  const bytes = new Uint8Array(pieces.reduce((sum, piece) => sum + piece.length, 0));
  let at = 0;
  for (const piece of pieces) {
    bytes.set(piece, at);
    at += piece.length;
  }
  return bytes;
}

async function run({ job, file, mode, saveTo }) {
  let writer = null;
  try {
    writer = saveTo === null ? null : await saveTo.createWritable();
  } catch (error) {
    self.postMessage({ type: 'error', job, message: `The file cannot be written: ${error?.message ?? error}` });
    return;
  }
  const output = outputTo(writer);
  const reader = file.stream().getReader();
  const check = () => {
    if (cancelled.has(job)) {
      throw new Cancelled();
    }
  };
  try {
    const started = performance.now();
    const coder = mode === 'compress' ? new Compressor() : new Decompressor();
    const keep = (piece) => output.keep(piece);
    let read = 0;
    let turned = performance.now();
    for (;;) {
      const { done, value } = await reader.read();
      check();
      if (done) {
        break;
      }
      for (let at = 0; at < value.length; at += SLICE) {
        coder.push(value.subarray(at, at + SLICE), keep);
        read += Math.min(SLICE, value.length - at);
        if (output.full()) {
          await output.hand();
        }
        if (performance.now() - turned > TURN_EVERY_MS) {
          self.postMessage({ type: 'progress', job, read, size: file.size });
          await nextTask();
          turned = performance.now();
        }
        check();
      }
    }
    coder.finish(keep);
    const blob = await output.finish();
    check();
    const seconds = (performance.now() - started) / 1000;
    const end = mode === 'compress' ? null : coder.end;
    self.postMessage({
      type: 'done',
      job,
      result: blob === null ? null : new Blob([blob], { type: 'application/octet-stream' }),
      bytesIn: read,
      bytesOut: coder.bytesOut,
      seconds,
      end,
      warning: end === null ? null : describeEnd(end),
    });
  } catch (error) {
    reader.cancel().catch(() => {});
    output.abort();
    if (!(error instanceof Cancelled)) {
      self.postMessage({ type: 'error', job, message: String(error?.message ?? error) });
    }
  } finally {
    cancelled.delete(job);
  }
}
