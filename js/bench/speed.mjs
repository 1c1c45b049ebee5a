// SPDX-License-Identifier: MIT
// Compress and decompress speed of the package in Node against the native command, on the same
// files in the same run, rounds interleaved; prints a Markdown table.
//   taskset -c 11 node js/bench/speed.mjs [--rounds N] [--morlen build/morlen] FILE...
// With no files: the corpus of scripts/make_corpus.sh (bench/corpus/). MB/s are 10^6 bytes of
// uncompressed data per second, the median of the rounds. The native figure is the command's
// whole run (start, reading the file, writing the result to /dev/shm), as a user meets it; on the
// 4 MiB files the start is about a millisecond of it.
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

console.log('| file | bytes | native c MB/s | js compress MB/s | ratio | native d MB/s | js decompress MB/s | ratio |');
console.log('|---|---:|---:|---:|---:|---:|---:|---:|');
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
  console.log(`| ${basename(file)} | ${data.length} | ${nc.toFixed(1)} | ${jc.toFixed(1)} | ${(jc / nc).toFixed(2)} | ${nd.toFixed(1)} | ${jd.toFixed(1)} | ${(jd / nd).toFixed(2)} |`);
}
const all = (key) => totals.bytes / 1e6 / totals[key];
console.log(`| all (time summed) | ${totals.bytes} | ${all('nc').toFixed(1)} | ${all('jc').toFixed(1)} | ${(all('jc') / all('nc')).toFixed(2)} | ${all('nd').toFixed(1)} | ${all('jd').toFixed(1)} | ${(all('jd') / all('nd')).toFixed(2)} |`);
console.log(`\nNode ${process.version}, ${rounds} rounds, ${new Date().toISOString().slice(0, 10)}`);
