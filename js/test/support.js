// SPDX-License-Identifier: MIT
// What the tests share: the native command to compare with, and the sample data.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { wasm } from '../instance.js';

export const repository = fileURLToPath(new URL('../..', import.meta.url));

// The command of the CMake build (MORLEN names another).
export const nativeCommand = process.env.MORLEN ?? join(repository, 'build', 'morlen');
if (!existsSync(nativeCommand)) {
  throw new Error(`no native command at ${nativeCommand}: build it (cmake) or set MORLEN`);
}

const scratch = mkdtempSync(join(tmpdir(), 'morlen-js-'));
process.on('exit', () => rmSync(scratch, { recursive: true, force: true }));
let files = 0;

/** The native command run over `data` in mode 'c' or 'd': { output, stderr }. */
export function native(mode, data) {
  const input = join(scratch, `in-${files}`);
  const output = join(scratch, `out-${files++}`);
  writeFileSync(input, data);
  const run = spawnSync(nativeCommand, [mode, input, output], { encoding: 'utf8', timeout: 60_000 });
  if (run.status !== 0) {
    throw new Error(`${nativeCommand} ${mode}: status ${run.status}: ${run.stderr}`);
  }
  const bytes = new Uint8Array(readFileSync(output));
  rmSync(input);
  rmSync(output);
  return { output: bytes, stderr: run.stderr };
}

/** Seeded bytes (xorshift32), the same on every machine for the same seed. */
export function seededBytes(size, seed) {
  const bytes = new Uint8Array(size);
  let state = seed >>> 0 || 1;
  for (let i = 0; i < size; i++) {
    state ^= state << 13;
    state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5;
    state >>>= 0;
    bytes[i] = state & 0xff;
  }
  return bytes;
}

// The first `size` bytes of the files in `directory` (sorted), repeated if they are fewer.
function filesPrefix(directory, size, accept = () => true) {
  const parts = [];
  let length = 0;
  for (const name of readdirSync(directory).sort()) {
    if (length >= size) {
      break;
    }
    try {
      const part = readFileSync(join(directory, name));
      if (accept(part)) {
        parts.push(part);
        length += part.length;
      }
    } catch {
      // a directory or an unreadable file
    }
  }
  if (length === 0) {
    throw new Error(`no files in ${directory}`);
  }
  const bytes = new Uint8Array(size);
  for (let at = 0; at < size; ) {
    for (const part of parts) {
      const take = Math.min(part.length, size - at);
      bytes.set(part.subarray(0, take), at);
      at += take;
      if (at === size) {
        break;
      }
    }
  }
  return bytes;
}

const MiB = 1024 * 1024;

/** The samples of the identity tests, a few MiB each: { name: Uint8Array }. */
export function samples(size = 3 * MiB) {
  return {
    text: filesPrefix('/usr/share/common-licenses', size),
    binary: new Uint8Array(readFileSync(process.execPath).subarray(0, size)),
    random: seededBytes(size, 19),
    zeros: new Uint8Array(size),
  };
}

/** The WebAssembly module's memory in bytes (it never shrinks; the tests check that it stays flat). */
export const moduleMemorySize = () => wasm.memory.buffer.byteLength;
