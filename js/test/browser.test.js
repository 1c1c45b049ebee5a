// SPDX-License-Identifier: MIT
// The page in a real browser (Debian's chromium, headless, through playwright-core; no browser
// is downloaded): a file chosen or dropped comes back as a download byte-identical to the native
// command's output, both ways; a cut stream is reported in words; the page works with the
// keyboard and at a phone's width; and docs/web.png is taken for the README.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { chromium } from 'playwright-core';

import { native, repository, samples } from './support.js';

const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
const work = mkdtempSync(join(tmpdir(), 'morlen-browser-'));
let server;
let context;
let page;
let pageUrl;

before(async () => {
  server = spawn(process.execPath, [join(repository, 'web', 'serve.mjs'), '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const [line] = await once(server.stdout, 'data');
  pageUrl = /http:\/\/127\.0\.0\.1:\d+\/web\//.exec(line.toString())[0];
  context = await chromium.launchPersistentContext(join(work, 'profile'), {
    executablePath: CHROMIUM,
    headless: true,
    // Chromium's sandbox cannot run as root; Playwright adds --no-sandbox unless asked for it.
    chromiumSandbox: process.getuid?.() !== 0,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    acceptDownloads: true,
    viewport: { width: 900, height: 760 },
    timeout: 60_000,
  });
  page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(60_000);
  await page.goto(pageUrl);
  await page.waitForSelector('body[data-ready=true]');
});

after(async () => {
  await context?.close();
  server?.kill();
  rmSync(work, { recursive: true, force: true });
});

const data = samples(2 * 1024 * 1024).text;
const stream = native('c', data).output;

// { shown }: resolves once the page shows its next result (wrapped, so that awaiting this call
// does not wait for the result itself).
async function nextResult() {
  const count = Number((await page.getAttribute('body', 'data-finished')) ?? 0);
  return { shown: page.waitForSelector(`body[data-finished="${count + 1}"]`) };
}

// Gives the page a file through its file input and returns the downloaded bytes and name.
async function throughPage(name, bytes, mode = 'auto') {
  const file = join(work, name);
  writeFileSync(file, bytes);
  await page.check(`input[name=mode][value=${mode}]`);
  const downloaded = page.waitForEvent('download');
  const finished = await nextResult();
  await page.setInputFiles('#file', file);
  await finished.shown;
  await page.click('#download');
  const download = await downloaded;
  const saved = join(work, `downloaded-${name}`);
  await download.saveAs(saved);
  return { name: download.suggestedFilename(), bytes: new Uint8Array(readFileSync(saved)) };
}

function assertSameBytes(actual, expected, what) {
  assert.equal(Buffer.compare(Buffer.from(actual), Buffer.from(expected)), 0, `${what}: ${actual.length} bytes, expected ${expected.length}`);
}

test('compressing a chosen file gives the native stream, named x.mln', async () => {
  const { name, bytes } = await throughPage('licenses.txt', data);
  assert.equal(name, 'licenses.txt.mln');
  assertSameBytes(bytes, stream, 'the download');
  const figures = await page.textContent('#figures');
  assert.match(figures, /Ratio0\.\d{3} \(the stream is \d+\.\d % of the original\)/);
  assert.match(figures, /Speed[\d.]+ MB\/s/);
  assert.equal(await page.isHidden('#warning'), true);
});

test('decompressing x.mln gives the original back, named x, and works with the keyboard', async () => {
  const { name, bytes } = await throughPage('licenses.txt.mln', stream);
  assert.equal(name, 'licenses.txt');
  assertSameBytes(bytes, data, 'the download');
  // The result's link has the focus, so Enter saves it again.
  assert.equal(await page.evaluate(() => document.activeElement.id), 'download');
  const again = page.waitForEvent('download');
  await page.keyboard.press('Enter');
  assert.equal((await again).suggestedFilename(), 'licenses.txt');
  // Tab reaches the mode and the file chooser.
  await page.focus('input[name=mode][value=auto]');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'file');
});

test('a dropped file, and the mode chosen by hand', async () => {
  const other = samples(300000).binary;
  const downloaded = page.waitForEvent('download');
  await page.check('input[name=mode][value=compress]');
  const finished = await nextResult();
  await page.evaluate((bytes) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(bytes)], 'program.mln'));
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, Array.from(other));
  await finished.shown;
  await page.click('#download');
  const download = await downloaded;
  assert.equal(download.suggestedFilename(), 'program.mln.mln');
  const saved = join(work, 'dropped');
  await download.saveAs(saved);
  assertSameBytes(readFileSync(saved), native('c', other).output, 'the download');
});

test('a cut stream and a stream with data after it are reported in words', async () => {
  const cut = stream.subarray(0, stream.length - 1000);
  const { bytes } = await throughPage('cut.mln', cut);
  assertSameBytes(bytes, native('d', cut).output, 'the download');
  assert.match(await page.textContent('#warning'), /^This stream looks cut short or damaged: the input ends before the stream does/);
  // Three zeros first: then the stream's end is found exactly (see docs/python.md).
  const joined = Buffer.concat([stream, Buffer.alloc(3), Buffer.from('trailing data')]);
  assertSameBytes((await throughPage('joined.mln', joined)).bytes, data, 'the download');
  assert.match(await page.textContent('#warning'), /^Other data follows this stream, or it is damaged: the stream ended 16 bytes before the end of the input/);
});

test('the server gives web/ and js/ alone', async () => {
  const origin = new URL(pageUrl).origin;
  for (const path of ['/web/%2e%2e/CMakeLists.txt', '/js/%2e%2e/%2e%2e/etc/passwd', '/include/morlen.h', '/web/missing.js']) {
    assert.equal((await fetch(origin + path)).status, 404, path);
  }
  const wasm = await fetch(`${origin}/js/morlen.wasm`);
  assert.equal(wasm.headers.get('content-type'), 'application/wasm');
  assert.equal((await fetch(origin + '/web/index.html', { method: 'POST' })).status, 405);
});

test('readable at a phone\'s width; the screenshot for the README', async () => {
  await throughPage('licenses.txt', data);
  await page.setViewportSize({ width: 360, height: 740 });
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 360), 'no sideways scrolling');
  await page.setViewportSize({ width: 900, height: 760 });
  if (process.env.MORLEN_SCREENSHOT) {
    await page.screenshot({ path: process.env.MORLEN_SCREENSHOT, fullPage: true });
  }
});

test('once loaded, the page works with its server gone', async () => {
  server.kill();
  await once(server, 'exit');
  const other = samples(100000).random;
  const { name, bytes } = await throughPage('offline.bin', other);
  assert.equal(name, 'offline.bin.mln');
  assertSameBytes(bytes, native('c', other).output, 'the download');
});
