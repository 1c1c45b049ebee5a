// SPDX-License-Identifier: MIT
// Compress and decompress speed of the package in Node against the native command, on the same
// files in the same run, rounds interleaved; prints a Markdown table.
//   taskset -c 11 node js/bench/speed.mjs [--rounds N] [--morlen build/morlen]
//     [--clock build-bench-g/bench/morlen_core_clock] FILE...
// With no files: the corpus of scripts/make_corpus.sh (bench/corpus/). MB/s are 10^6 bytes of
// uncompressed data per second, the median of the rounds. The native figure is the command's
// whole run (start, reading the file, writing the result to /dev/shm), as a user meets it; on the
// 4 MiB files the start is about a millisecond of it. c/B are core cycles per uncompressed byte at
// the core clock that --clock's program (bench/core_clock.cpp, a chain of dependent adds) gives
// on the same core before every file and at the end; the median of those is printed.
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { compress, decompress } from '../morlen.js';

const repository = fileURLToPath(new URL('../..', import.meta.url));
const { values, positionals } = parseArgs({
  allowPositionals: true,
  options: {
    rounds: { type: 'string', default: '5' },
    morlen: { type: 'string', default: join(repository, 'build', 'morlen') },
    clock: { type: 'string', default: join(repository, 'build-bench-g', 'bench', 'morlen_core_clock') },
  },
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

function coreGhz() {
  const run = spawnSync(values.clock, [], { encoding: 'utf8' });
  if (run.status !== 0) {
    throw new Error(`${values.clock}: status ${run.status} (scripts/bench.sh process builds it)`);
  }
  return Number(run.stdout);
}

function seconds(work) {
  const started = process.hrtime.bigint();
  work();
  return Number(process.hrtime.bigint() - started) / 1e9;
}

const rows = [];
const clocks = [];
const totals = { nc: 0, jc: 0, nd: 0, jd: 0, bytes: 0 };
for (const file of files) {
  clocks.push(coreGhz());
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
  const medians = {};
  for (const key of Object.keys(times)) {
    medians[key] = median(times[key]);
    totals[key] += medians[key];
  }
  totals.bytes += data.length;
  rows.push([basename(file), data.length, medians]);
}
clocks.push(coreGhz());
const ghz = median(clocks);
// MB/s and c/B of each of the four, then the two ratios, from seconds per `bytes`.
function cells(name, bytes, s) {
  const speed = (key) => bytes / 1e6 / s[key];
  const cycles = (key) => (s[key] * ghz * 1e9 / bytes).toFixed(1);
  const pair = (key) => `${speed(key).toFixed(1)} | ${cycles(key)}`;
  return `| ${name} | ${bytes} | ${pair('nc')} | ${pair('jc')} | ${(speed('jc') / speed('nc')).toFixed(2)} | `
    + `${pair('nd')} | ${pair('jd')} | ${(speed('jd') / speed('nd')).toFixed(2)} |`;
}
console.log('| file | bytes | native c MB/s | c/B | js compress MB/s | c/B | ratio | native d MB/s | c/B | js decompress MB/s | c/B | ratio |');
console.log('|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|');
for (const [name, bytes, medians] of rows) {
  console.log(cells(name, bytes, medians));
}
console.log(cells('all (time summed)', totals.bytes, totals));
console.log(`\nNode ${process.version}, ${rounds} rounds, ${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC, `
  + `core clock ${ghz.toFixed(2)} GHz (median of ${clocks.length}, ${Math.min(...clocks).toFixed(2)}-${Math.max(...clocks).toFixed(2)})`);
