// SPDX-License-Identifier: MIT
// `npm pack` gives a tarball that installs offline into a fresh project and works there: ESM,
// the Node adaptor, the types; and it holds only what it should.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const packageDirectory = fileURLToPath(new URL('..', import.meta.url));
const repository = fileURLToPath(new URL('../..', import.meta.url));
const work = mkdtempSync(join(tmpdir(), 'morlen-pack-'));
const project = join(work, 'project');
let tarball;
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
  assert.deepEqual(files, [
    'LICENSE', 'README.md', 'instance.js', 'morlen.d.ts', 'morlen.js', 'morlen.wasm', 'node.d.ts', 'node.js',
    'package.json', 'shared.js',
  ]);
  tarball = join(work, packed[0].filename);
  console.log(`${packed[0].filename}: ${statSync(tarball).size} bytes packed, ${packed[0].unpackedSize} unpacked`);

  execFileSync('mkdir', [project]);
  writeFileSync(join(project, 'package.json'), JSON.stringify({ name: 'consumer', version: '1.0.0', type: 'module' }));
  npm(['install', tarball], project);
  // Its README is the package's page of the documentation.
  assert.equal(
    readFileSync(join(project, 'node_modules', 'morlen', 'README.md'), 'utf8'),
    readFileSync(join(repository, 'docs', 'javascript.md'), 'utf8'),
  );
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

// A browser bundle of the installed package, as an application's build makes it, run in Debian's
// chromium. esbuild leaves `new URL('./morlen.wasm', import.meta.url)` as it is (Vite and webpack
// emit the file as an asset), so the module is copied beside the bundle, as esbuild's users do.
test('esbuild --bundle --platform=browser: the bundle runs in chromium', async () => {
  const { build } = await import('esbuild');
  const { chromium } = await import('playwright-core');
  writeFileSync(
    join(project, 'app.js'),
    `import { compress, decompress, CompressionStream, DecompressionStream, version } from 'morlen';
const data = new TextEncoder().encode('the same bytes, again and again. '.repeat(5000));
const stream = compress(data);
const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', stream));
const back = await new Response(new Blob([data]).stream().pipeThrough(new CompressionStream())
  .pipeThrough(new DecompressionStream())).arrayBuffer();
const cancelled = new DecompressionStream();
cancelled.readable.cancel(new Error('enough'));
document.title = JSON.stringify({
  endedOnCancel: await cancelled.ended.then(() => 'fulfilled', (error) => error.message),
  version,
  digest: Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join(''),
  oneShot: decompress(stream).length === data.length,
  streams: new Blob([back]).size === data.length,
});
`,
  );
  const dist = join(project, 'dist');
  const result = await build({
    entryPoints: [join(project, 'app.js')],
    bundle: true,
    platform: 'browser',
    format: 'esm',
    outdir: dist,
    absWorkingDir: project,
    metafile: true,
    logLevel: 'silent',
  });
  const inputs = Object.keys(result.metafile.inputs);
  assert.ok(!inputs.some((input) => input.startsWith('node:')), inputs.join(', '));
  assert.doesNotMatch(readFileSync(join(dist, 'app.js'), 'utf8'), /^\s*import\b[^(]*from\s*["']node:/m);
  copyFileSync(join(project, 'node_modules', 'morlen', 'morlen.wasm'), join(dist, 'morlen.wasm'));
  writeFileSync(join(dist, 'index.html'), '<!doctype html><title>loading</title><script type="module" src="app.js"></script>');

  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    chromiumSandbox: process.getuid?.() !== 0, // its sandbox cannot run as root
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update'],
    timeout: 60_000,
  });
  try {
    const page = await browser.newPage();
    const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
    // The files of dist/ at a made-up port of localhost (a secure context, for crypto.subtle);
    // nothing else is reached.
    await page.route('**/*', (route) => {
      const { origin, pathname } = new URL(route.request().url());
      const file = join(dist, pathname.slice(1));
      if (origin !== 'http://localhost:9' || !existsSync(file)) {
        return route.fulfill({ status: 404, body: '' });
      }
      return route.fulfill({ body: readFileSync(file), contentType: types[/\.\w+$/.exec(file)[0]] });
    });
    const failed = new Promise((resolve) => page.on('pageerror', (error) => resolve(error.message)));
    await page.goto('http://localhost:9/index.html');
    const error = await Promise.race([failed, page.waitForFunction(() => document.title !== 'loading').then(() => null)]);
    assert.equal(error, null);
    const shown = JSON.parse(await page.title());
    const morlen = await import('../morlen.js');
    const { createHash } = await import('node:crypto');
    const data = new TextEncoder().encode('the same bytes, again and again. '.repeat(5000));
    assert.deepEqual(shown, {
      endedOnCancel: 'enough',
      version: morlen.version,
      digest: createHash('sha256').update(morlen.compress(data)).digest('hex'),
      oneShot: true,
      streams: true,
    });
  } finally {
    await browser.close();
  }
});
