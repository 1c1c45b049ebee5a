// SPDX-License-Identifier: MIT
// `npm pack` gives a tarball that installs offline into a fresh project and works there: ESM,
// the Node adaptor, the types; and it holds only what it should.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync, statSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const packageDirectory = fileURLToPath(new URL('..', import.meta.url));
const work = mkdtempSync(join(tmpdir(), 'morlen-pack-'));
after(() => rmSync(work, { recursive: true, force: true }));

// npm with a cache of its own, offline: nothing may come from a registry.
function npm(args, cwd) {
  return execFileSync('npm', [...args, '--offline', '--no-audit', '--no-fund', `--cache=${join(work, 'cache')}`], {
    cwd,
    encoding: 'utf8',
    timeout: 120_000,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
}

test('npm pack, then npm install --offline in a fresh project', () => {
  const packed = JSON.parse(npm(['pack', '--json', `--pack-destination=${work}`], packageDirectory));
  const files = packed[0].files.map((file) => file.path).sort();
  assert.deepEqual(files, ['LICENSE', 'morlen.d.ts', 'morlen.js', 'morlen.wasm', 'node.d.ts', 'node.js', 'package.json']);
  const tarball = join(work, packed[0].filename);
  console.log(`${packed[0].filename}: ${statSync(tarball).size} bytes packed, ${packed[0].unpackedSize} unpacked`);

  const project = join(work, 'project');
  execFileSync('mkdir', [project]);
  writeFileSync(join(project, 'package.json'), JSON.stringify({ name: 'consumer', version: '1.0.0', type: 'module' }));
  npm(['install', tarball], project);
  assert.ok(!existsSync(join(project, 'node_modules', 'morlen', 'node_modules')), 'no dependencies');
  assert.deepEqual(readdirSync(join(project, 'node_modules')).filter((name) => !name.startsWith('.')), ['morlen']);

  writeFileSync(
    join(project, 'use.js'),
    `import { compress, decompress, Decompressor, CompressionStream, version } from 'morlen';
import { createCompress, createDecompress } from 'morlen/node';
import { pipeline } from 'node:stream/promises';
import { Readable } from 'node:stream';
const data = new TextEncoder().encode('the same bytes, again and again. '.repeat(5000));
const stream = compress(data);
if (Buffer.compare(decompress(stream), data) !== 0) throw new Error('one-shot');
const web = new Uint8Array(await new Response(new Blob([data]).stream().pipeThrough(new CompressionStream())).arrayBuffer());
if (Buffer.compare(web, stream) !== 0) throw new Error('CompressionStream');
const out = [];
await pipeline(Readable.from([stream]), createDecompress(), async (source) => { for await (const x of source) out.push(x); });
if (Buffer.compare(Buffer.concat(out), data) !== 0) throw new Error('createDecompress');
const d = new Decompressor(); d.push(stream.subarray(0, 100)); d.finish();
console.log(version, stream.length, d.end.kind, typeof createCompress);
`,
  );
  const printed = execFileSync(process.execPath, ['use.js'], { cwd: project, encoding: 'utf8', timeout: 60_000 });
  assert.match(printed, /^\d+\.\d+\.\d+ \d+ MORLEN_END_PAST_INPUT function\n$/);

  // CommonJS callers reach it through import(), as any ESM-only package.
  const fromCommonJs = execFileSync(
    process.execPath,
    ['-e', "import('morlen').then((m) => console.log(m.decompress(m.compress(Uint8Array.of(1, 2, 3))).join()))"],
    { cwd: project, encoding: 'utf8', timeout: 60_000 },
  );
  assert.equal(fromCommonJs, '1,2,3\n');
});
