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
// a 16 KiB slice thus gives at most 1.3 MiB. The output is handed on after each slice.
const SLICE = 16 << 10;
// Output gathered for a Blob goes into it in batches, so that the worker does not hold it.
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

// Where the output goes: a file's stream, or a Blob built in batches.
function outputTo(writer) {
  let pieces = [];
  let held = 0;
  let blob = new Blob([]);
  return {
    keep(piece) {
      pieces.push(piece);
      held += piece.length;
    },
    held: () => held,
    async hand() {
      const taken = pieces;
      pieces = [];
      held = 0;
      if (writer === null) {
        blob = new Blob([blob, ...taken]);
        return;
      }
      for (const piece of taken) {
        await writer.write(piece);
      }
    },
    async finish() {
      await this.hand();
      await writer?.close();
      return writer === null ? blob : null;
    },
    abort: () => writer?.abort().catch(() => {}),
  };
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
        if (writer !== null || output.held() >= BLOB_BATCH) {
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
