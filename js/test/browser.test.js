// SPDX-License-Identifier: MIT
// The page in a real browser (Debian's chromium, headless, through playwright-core; no browser
// is downloaded): a file chosen or dropped comes back byte-identical to the native command's
// output, both ways, written to a chosen file as it is made where the browser has a save-file
// picker and as a download otherwise; a result larger than the memory the tab is allowed to grow
// by goes through; one file at a time, each result its own file's; a cut stream is reported in
// words; the page works with the keyboard, at a phone's width and with its server gone; and
// docs/web.png is taken for the README.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { chromium } from 'playwright-core';

import { Compressor } from '../morlen.js';
import { native, repository, samples, seededBytes } from './support.js';

const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
const MiB = 1024 * 1024;
const work = mkdtempSync(join(tmpdir(), 'morlen-browser-'));
let server;
let serverLog = '';
let context;
let page; // a browser without a save-file picker: results are downloads
let saving; // one with a picker, stood in for by files of the origin's private file system
let pageUrl;

// The picker's stand-in: a file of the origin's private file system (a real file on disk,
// written through the same FileSystemWritableFileStream as a file the user picks), under the
// suggested name.
function standInPicker() {
  window.showSaveFilePicker = async ({ suggestedName }) => {
    const directory = await navigator.storage.getDirectory();
    return directory.getFileHandle(suggestedName, { create: true });
  };
}

before(async () => {
  server = spawn(process.execPath, [join(repository, 'web', 'serve.mjs'), '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  server.stderr.on('data', (chunk) => {
    serverLog += chunk;
  });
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
  saving = await context.newPage();
  await page.addInitScript(() => {
    delete window.showSaveFilePicker;
  });
  await saving.addInitScript(standInPicker);
  for (const each of [page, saving]) {
    each.setDefaultTimeout(60_000);
    await each.goto(pageUrl);
    await each.waitForSelector('body[data-ready=true]');
  }
});

after(async () => {
  await context?.close();
  server?.kill();
  rmSync(work, { recursive: true, force: true });
});

const data = samples(2 * 1024 * 1024).text;
const stream = native('c', data).output;

// Input goes to the page in front: the other one's clicks wait for it.
let inFront = null;
async function toFront(on) {
  if (inFront !== on) {
    await on.bringToFront();
    inFront = on;
  }
}

// { shown }: resolves once `on` shows its next result (wrapped, so that awaiting this call
// does not wait for the result itself).
async function nextResult(on = page) {
  const count = Number((await on.getAttribute('body', 'data-finished')) ?? 0);
  return { shown: on.waitForSelector(`body[data-finished="${count + 1}"]`) };
}

// The bytes of `name` in the private file system of the page's origin.
async function savedBytes(on, name) {
  const text = await on.evaluate(async (file) => {
    const directory = await navigator.storage.getDirectory();
    const bytes = new Uint8Array(await (await (await directory.getFileHandle(file)).getFile()).arrayBuffer());
    let binary = '';
    for (let at = 0; at < bytes.length; at += 0x8000) {
      binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
    }
    return btoa(binary);
  }, name);
  return new Uint8Array(Buffer.from(text, 'base64'));
}

// Gives `on` a file through its file input and returns the result's bytes and name: the
// download, or on the page that saves, the file written.
async function throughPage(name, bytes, mode = 'auto', on = page) {
  await toFront(on);
  const file = join(work, name);
  writeFileSync(file, bytes);
  await on.check(`input[name=mode][value=${mode}]`);
  const finished = await nextResult(on);
  await on.setInputFiles('#file', file);
  let suggested = null;
  if (on === saving) {
    suggested = (await on.textContent('#save-what')).match(/into (.*)\.$/)[1];
    await on.click('#save-as');
  }
  await finished.shown;
  return shownResult(on, suggested);
}

// The result `on` shows: the file saved as `saved` on the page that saves, else the download.
async function shownResult(on, saved) {
  if (on === saving) {
    return { name: saved, bytes: await savedBytes(on, saved) };
  }
  const downloaded = on.waitForEvent('download');
  await on.click('#download');
  const download = await downloaded;
  const file = join(work, `downloaded-${download.suggestedFilename()}`);
  await download.saveAs(file);
  return { name: download.suggestedFilename(), bytes: new Uint8Array(readFileSync(file)) };
}

function assertSameBytes(actual, expected, what) {
  assert.equal(Buffer.compare(Buffer.from(actual), Buffer.from(expected)), 0, `${what}: ${actual.length} bytes, expected ${expected.length}`);
}

// Drops a file of `bytes` on the page's drop zone.
async function dropFile(on, name, bytes) {
  await on.evaluate(([file, content]) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(content)], file));
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, [name, Array.from(bytes)]);
}

// Starts `on` on the file `file` and returns once the job runs (on the page that saves, once the
// place to save it is chosen).
async function startJob(on, file) {
  await toFront(on);
  await on.check('input[name=mode][value=auto]');
  await on.setInputFiles('#file', file);
  if (on === saving) {
    await on.click('#save-as');
  }
  await on.waitForSelector('#work:not([hidden])');
}

// The anonymous resident memory of chromium's renderers, in bytes: a tab and its workers run in
// one of them. The renderers are found among this process's descendants.
function renderersMemory() {
  const children = new Map();
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const parent = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1];
      children.set(parent, [...(children.get(parent) ?? []), pid]);
    } catch {
      // gone meanwhile
    }
  }
  let total = 0;
  for (let queue = [String(process.pid)]; queue.length > 0; ) {
    const pid = queue.pop();
    queue.push(...(children.get(pid) ?? []));
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) {
        total += 1024 * Number(/RssAnon:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
      }
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

test('loading the page asks the server for nothing it lacks (no favicon.ico)', async () => {
  await page.waitForTimeout(300);
  assert.equal(serverLog, '', 'the server logs every answer other than 200');
});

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
  await toFront(page);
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

test('where the browser has a picker, the result is written to the chosen file, both ways', async () => {
  assert.match(await saving.textContent('#where'), /written, as it is made, to a file you choose/);
  assert.match(await page.textContent('#where'), /cannot write a file as it goes/);
  const compressed = await throughPage('saved.txt', data, 'auto', saving);
  assert.equal(compressed.name, 'saved.txt.mln');
  assertSameBytes(compressed.bytes, stream, 'the saved file');
  assert.equal(await saving.isHidden('#offer'), true, 'no download is offered');
  assert.match(await saving.textContent('#result-title'), /^Compressed and saved as saved\.txt\.mln$/);
  assert.equal(await saving.evaluate(() => document.activeElement.id), 'result-title');
  assertSameBytes((await throughPage('saved.txt.mln', stream, 'auto', saving)).bytes, data, 'the saved file');
});

// A stream of `size` zeros in a file: small to make, large to decode (81 bytes a byte), so also
// a job that runs for seconds.
const zerosStreams = new Map();
function zerosStream(size) {
  if (!zerosStreams.has(size)) {
    const compressor = new Compressor();
    const pieces = [];
    const zeros = new Uint8Array(MiB);
    for (let at = 0; at < size; at += MiB) {
      compressor.push(zeros, (piece) => pieces.push(piece.slice()));
    }
    compressor.finish((piece) => pieces.push(piece.slice()));
    const file = join(work, `zeros-${size}.mln`);
    writeFileSync(file, Buffer.concat(pieces));
    zerosStreams.set(size, file);
  }
  return zerosStreams.get(size);
}

test('closing the save-file picker without a choice leaves the file chosen, and nothing starts', async () => {
  await toFront(saving);
  const file = join(work, 'unsaved.txt');
  writeFileSync(file, data.subarray(0, 1000));
  await saving.setInputFiles('#file', file);
  await saving.evaluate(() => {
    const picker = window.showSaveFilePicker;
    window.showSaveFilePicker = async () => {
      window.showSaveFilePicker = picker;
      throw new DOMException('The user aborted a request.', 'AbortError');
    };
  });
  await saving.click('#save-as');
  await saving.waitForFunction(() => typeof window.showSaveFilePicker === 'function' && !document.getElementById('save-as').disabled);
  assert.equal(await saving.isHidden('#error'), true, 'no error is shown');
  assert.equal(await saving.isHidden('#work'), true, 'no job started');
  assert.equal(await saving.isVisible('#save-as'), true, 'the file can still be saved');
  const finished = await nextResult(saving);
  await saving.click('#save-as');
  await finished.shown;
  assertSameBytes(await savedBytes(saving, 'unsaved.txt.mln'), native('c', data.subarray(0, 1000)).output, 'the saved file');
});

// MORLEN_PAGE_MIB sets the result's size (256 MiB by default; the tab is allowed half that).
test('the tab\'s memory stays flat: a result twice what the tab may grow by', async (t) => {
  const size = Number(process.env.MORLEN_PAGE_MIB ?? 256) * MiB;
  const allowed = Math.max(size / 2, 128 * MiB);
  const file = zerosStream(size);
  const name = `zeros-${size}`;
  for (const on of [saving, page]) {
    await toFront(on);
    const finished = await nextResult(on);
    await on.setInputFiles('#file', file);
    const before = renderersMemory();
    let peak = before;
    const sampler = setInterval(() => {
      peak = Math.max(peak, renderersMemory());
    }, 50);
    const started = Date.now();
    try {
      if (on === saving) {
        await on.click('#save-as');
      }
      await finished.shown;
    } finally {
      clearInterval(sampler);
    }
    const seconds = (Date.now() - started) / 1000;
    assert.match(await on.textContent('#figures'), new RegExp(`Written${new Intl.NumberFormat('en').format(size)} bytes (to|as) ${name}`));
    if (on === saving) {
      const written = await on.evaluate(async (saved) => {
        const directory = await navigator.storage.getDirectory();
        const reader = (await (await directory.getFileHandle(saved)).getFile()).stream().getReader();
        let length = 0;
        let others = 0;
        for (let piece = await reader.read(); !piece.done; piece = await reader.read()) {
          length += piece.value.length;
          others += piece.value.some((byte) => byte !== 0) ? 1 : 0;
        }
        await directory.removeEntry(saved);
        return { length, others };
      }, name);
      assert.deepEqual(written, { length: size, others: 0 }, 'the saved file holds the zeros');
    }
    const growth = peak - before;
    const how = on === saving ? 'written to the file' : 'kept as a Blob';
    t.diagnostic(`${size} bytes ${how} in ${seconds.toFixed(1)} s; the renderers grew by ${(growth / MiB).toFixed(1)} MiB (from ${(before / MiB).toFixed(0)} MiB)`);
    assert.ok(growth < allowed, `${how}: the renderers grew by ${(growth / MiB).toFixed(1)} MiB, more than ${allowed / MiB} MiB`);
  }
});

test('one file at a time: another file while one runs is refused, and the result is the first one\'s', async () => {
  const first = seededBytes(12 * MiB, 25);
  const second = samples(4096).text;
  for (const on of [page, saving]) {
    const finished = await nextResult(on);
    writeFileSync(join(work, 'first.bin'), first);
    await startJob(on, join(work, 'first.bin'));
    assert.equal(await on.isDisabled('#file'), true, 'the chooser is off');
    await dropFile(on, 'second.txt', second);
    assert.match(await on.textContent('#hint'), /One file at a time/);
    await finished.shown;
    const { name, bytes } = await shownResult(on, (await on.textContent('#result-title')).replace(/^.* saved as /, ''));
    assert.equal(name, 'first.bin.mln');
    assertSameBytes(bytes, native('c', first).output, 'the first file\'s result');
    assert.equal(await on.isDisabled('#file'), false, 'the chooser is on again');
    assertSameBytes((await throughPage('second.txt', second, 'auto', on)).bytes, native('c', second).output, 'the next file\'s result');
  }
});

test('Cancel stops the job and puts the focus on the chooser; the next file is its own', async () => {
  const small = samples(5000).binary;
  for (const on of [page, saving]) {
    const shown = Number((await on.getAttribute('body', 'data-finished')) ?? 0);
    await startJob(on, zerosStream(256 * MiB));
    await on.click('#cancel');
    assert.equal(await on.textContent('#error'), 'Cancelled.');
    assert.equal(await on.evaluate(() => document.activeElement.id), 'file');
    assert.equal(await on.isDisabled('#file'), false);
    const { bytes } = await throughPage('small.bin', small, 'auto', on);
    assertSameBytes(bytes, native('c', small).output, 'the next file\'s result');
    assert.equal(Number(await on.getAttribute('body', 'data-finished')), shown + 1, 'the cancelled job showed no result');
    if (on === saving) {
      assert.equal((await savedBytes(on, `zeros-${256 * MiB}`)).length, 0, 'the cancelled file is left empty');
    }
  }
});

test('one byte is "1 byte"', async () => {
  const one = Uint8Array.of(65);
  await throughPage('one.txt', one);
  assert.match(await page.textContent('#figures'), /^Read1 byteWritten1 byte as one\.txt\.mln/);
  await throughPage('one.txt.mln', native('c', one).output);
  assert.match(await page.textContent('#figures'), /Written1 byte as one\.txt(?!\.)/);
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

test('readable at a phone\'s width, both kinds; the screenshot for the README', async () => {
  for (const on of [page, saving]) {
    await throughPage('licenses.txt', data, 'auto', on);
    await on.setViewportSize({ width: 360, height: 740 });
    assert.ok(await on.evaluate(() => document.documentElement.scrollWidth <= 360), 'no sideways scrolling');
    await on.setViewportSize({ width: 900, height: 760 });
  }
  // The page as chromium shows it, with the result saved.
  if (process.env.MORLEN_SCREENSHOT) {
    await saving.screenshot({ path: process.env.MORLEN_SCREENSHOT, fullPage: true });
  }
});

test('once loaded, the page works with its server gone, also after a Cancel', async () => {
  server.kill();
  await once(server, 'exit');
  const other = samples(100000).random;
  const { name, bytes } = await throughPage('offline.bin', other);
  assert.equal(name, 'offline.bin.mln');
  assertSameBytes(bytes, native('c', other).output, 'the download');
  await startJob(page, zerosStream(256 * MiB));
  await page.click('#cancel');
  assertSameBytes((await throughPage('offline.bin', other)).bytes, native('c', other).output, 'the download after a Cancel');
});
