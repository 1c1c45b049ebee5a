// SPDX-License-Identifier: MIT
// Compress and decompress speed of the package in Node against the native command, on the same
// files in the same run, rounds interleaved; prints a Markdown table.
//   taskset -c 11 node js/bench/speed.mjs [--rounds N] [--morlen build/morlen] FILE...
// With no files: the corpus of scripts/make_corpus.sh (bench/corpus/). MB/s are 10^6 bytes of
// uncompressed data per second, the median of the rounds. The native figure is the command's
// whole run (start, reading the file, writing the result to /dev/shm), as a user meets it; on the
// 4 MiB files the start is about a millisecond of it. c/B are core cycles per uncompressed
// byte, from the core's clock measured by a chain of dependent adds (below), not the TSC.
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { compress, decompress } from '../morlen.js';

const repository = fileURLToPath(new URL('../..', import.meta.url));
const { values, positionals } = parseArgs({
  allowPositionals: true,
  options: { rounds: { type: 'string', default: '5' }, morlen: { type: 'string', default: join(repository, 'build', 'morlen') } },
});
const corpus = join(repository, 'bench', 'corpus');
const files = positionals.length > 0 ? positionals
  : ['english.txt', 'c-headers.h', 'executable.bin', 'binary-data.bin', 'uniform.bin', 'zeros.bin'].map((name) => join(corpus, name));
for (const file of files) {
  if (!existsSync(file)) {
    console.error(`${file}: missing (scripts/make_corpus.sh makes the corpus)`);
    process.exit(1);
  }
}
// A wasm function running `turns` loop turns of 100 dependent i32 adds (each waits for the last,
// one cycle each; the loop's counter runs beside them): core cycles per nanosecond.
function coreGhz() {
  const leb = (value) => {
    const bytes = [];
    do {
      let byte = value & 0x7f;
      value >>>= 7;
      if (value !== 0) {
        byte |= 0x80;
      }
      bytes.push(byte);
    } while (value !== 0);
    return bytes;
  };
  const section = (id, body) => [id, ...leb(body.length), ...body];
  const adds = Array.from({ length: 100 }, () => [0x20, 0, 0x20, 1, 0x6a, 0x21, 0]).flat(); // x = x + y
  const code = [0x00, 0x02, 0x40, 0x03, 0x40, 0x20, 2, 0x45, 0x0d, 1, ...adds,
    0x20, 2, 0x41, 1, 0x6b, 0x21, 2, 0x0c, 0, 0x0b, 0x0b, 0x20, 0, 0x0b];
  const bytes = new Uint8Array([
    0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,
    ...section(1, [1, 0x60, 3, 0x7f, 0x7f, 0x7f, 1, 0x7f]),
    ...section(3, [1, 0]),
    ...section(7, [1, 5, ...new TextEncoder().encode('chain'), 0x00, 0]),
    ...section(10, [1, ...leb(code.length), ...code]),
  ]);
  const { chain } = new WebAssembly.Instance(new WebAssembly.Module(bytes)).exports;
  const turns = 2_000_000;
  const runs = [];
  for (let run = 0; run < 7; run++) {
    const started = process.hrtime.bigint();
    chain(1, 3, turns);
    runs.push((turns * 100) / Number(process.hrtime.bigint() - started));
  }
  return Math.max(...runs.slice(2)); // the first runs may still be the baseline compiler's
}

const scratch = existsSync('/dev/shm') ? '/dev/shm' : '/tmp';
const rounds = Number(values.rounds);
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

function nativeSeconds(mode, input, output) {
  const started = process.hrtime.bigint();
  const run = spawnSync(values.morlen, [mode, input, output], { stdio: 'ignore' });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  if (run.status !== 0) {
    throw new Error(`${values.morlen} ${mode} ${input}: status ${run.status}`);
  }
  return seconds;
}

function seconds(work) {
  const started = process.hrtime.bigint();
  work();
  return Number(process.hrtime.bigint() - started) / 1e9;
}

const ghzBefore = coreGhz();
// MB/s and c/B at the clock of the run.
const cell = (mbs) => `${mbs.toFixed(1)} | ${((ghzBefore * 1e3) / mbs).toFixed(1)}`;
console.log('| file | bytes | native c MB/s | c/B | js compress MB/s | c/B | ratio | native d MB/s | c/B | js decompress MB/s | c/B | ratio |');
console.log('|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|');
const totals = { nc: 0, jc: 0, nd: 0, jd: 0, bytes: 0 };
for (const file of files) {
  const data = new Uint8Array(readFileSync(file));
  const stream = join(scratch, `morlen-speed-${process.pid}.mln`);
  const back = join(scratch, `morlen-speed-${process.pid}.back`);
  nativeSeconds('c', file, stream);
  const native = new Uint8Array(readFileSync(stream));
  if (Buffer.compare(compress(data), native) !== 0 || Buffer.compare(decompress(native), data) !== 0) {
    throw new Error(`${file}: the package's stream differs from the command's`);
  }
  const times = { nc: [], jc: [], nd: [], jd: [] };
  for (let round = 0; round < rounds; round++) {
    times.nc.push(nativeSeconds('c', file, stream));
    times.jc.push(seconds(() => compress(data)));
    times.nd.push(nativeSeconds('d', stream, back));
    times.jd.push(seconds(() => decompress(native)));
  }
  rmSync(stream);
  rmSync(back);
  const speed = (key) => data.length / 1e6 / median(times[key]);
  for (const key of Object.keys(times)) {
    totals[key] += median(times[key]);
  }
  totals.bytes += data.length;
  const [nc, jc, nd, jd] = ['nc', 'jc', 'nd', 'jd'].map(speed);
  console.log(`| ${basename(file)} | ${data.length} | ${cell(nc)} | ${cell(jc)} | ${(jc / nc).toFixed(2)} | ${cell(nd)} | ${cell(jd)} | ${(jd / nd).toFixed(2)} |`);
}
const all = (key) => totals.bytes / 1e6 / totals[key];
console.log(`| all (time summed) | ${totals.bytes} | ${cell(all('nc'))} | ${cell(all('jc'))} | ${(all('jc') / all('nc')).toFixed(2)} | ${cell(all('nd'))} | ${cell(all('jd'))} | ${(all('jd') / all('nd')).toFixed(2)} |`);
console.log(`\nNode ${process.version}, ${rounds} rounds, ${new Date().toISOString().slice(0, 10)}; ` +
  `core clock ${ghzBefore.toFixed(2)} GHz before the run, ${coreGhz().toFixed(2)} GHz after`);
