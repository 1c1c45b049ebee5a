// SPDX-License-Identifier: MIT
// web/serve.mjs against requests a browser elsewhere or a local user could make: paths that are
// not valid percent-encoding, paths and links that lead out of what the page needs, and Host
// headers of other names (DNS rebinding). The server runs from a copy of the tree in a temporary
// directory, where the links are made; it must answer each request and keep running.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const repository = fileURLToPath(new URL('../..', import.meta.url));
const copy = mkdtempSync(join(tmpdir(), 'morlen-serve-'));
let server;
let port;
let log = '';

// The tree the server sees: web/ as it is, js/ with package.json, a stand-in for each file the
// package publishes, and what the page does not need (tests, sources, dependencies, the
// repository's own files); links out of web/ of each kind, and one inside it.
function makeTree() {
  mkdirSync(join(copy, 'web'));
  for (const name of readdirSync(join(repository, 'web'))) {
    copyFileSync(join(repository, 'web', name), join(copy, 'web', name));
  }
  const files = {
    'js/package.json': null,
    'js/morlen.js': 'published',
    'js/morlen.wasm': 'published',
    'js/test/secret.test.js': 'not for the page',
    'js/src/glue.c': 'not for the page',
    'js/node_modules/dependency/index.js': 'not for the page',
    'CMakeLists.txt': 'not for the page',
  };
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(dirname(join(copy, name)), { recursive: true });
    if (text === null) {
      copyFileSync(join(repository, name), join(copy, name));
    } else {
      writeFileSync(join(copy, name), text);
    }
  }
  symlinkSync('/etc/passwd', join(copy, 'web', 'p'));
  symlinkSync('/', join(copy, 'web', 'r'));
  symlinkSync('..', join(copy, 'web', 'up'));
  symlinkSync('../js/src/glue.c', join(copy, 'web', 'glue.c'));
  symlinkSync('../CMakeLists.txt', join(copy, 'js', 'morlen.d.ts')); // a published name
  symlinkSync('index.html', join(copy, 'web', 'start.html'));
}

before(async () => {
  makeTree();
  server = spawn(process.execPath, [join(copy, 'web', 'serve.mjs'), '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  server.stderr.on('data', (chunk) => {
    log += chunk;
  });
  const [line] = await once(server.stdout, 'data');
  port = Number(/127\.0\.0\.1:(\d+)\//.exec(line.toString())[1]);
});

after(() => {
  server?.kill();
  rmSync(copy, { recursive: true, force: true });
});

// One request with the path sent as written (no client normalises it) and the Host given
// (null: none): { status, body }.
function get(path, { host = `127.0.0.1:${port}`, method = 'GET' } = {}) {
  return new Promise((resolve, reject) => {
    const headers = host === null ? {} : { host };
    const call = request({ host: '127.0.0.1', port, path, method, headers, setHost: false, timeout: 10_000 }, (response) => {
      let body = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => {
        body += chunk;
      });
      response.on('end', () => resolve({ status: response.statusCode, body }));
    });
    call.on('timeout', () => call.destroy(new Error(`${path}: no answer in 10 s`)));
    call.on('error', reject);
    call.end();
  });
}

async function assertStatuses(cases) {
  for (const [path, status, options] of cases) {
    const answer = await get(path, options);
    assert.equal(answer.status, status, `${path} ${JSON.stringify(options ?? {})}: ${answer.body}`);
  }
  assert.equal(server.exitCode, null, 'the server is still running');
}

test('a path that is not valid percent-encoding is a 400, and the server keeps serving', async () => {
  await assertStatuses([
    ['/web/%', 400],
    ['/web/%E0%A4%A', 400],
    ['/web/%E0%A4', 400],
    ['/web/%ZZ', 400],
    ['/web/index.html%00', 400],
    ['/web/index.html', 200],
  ]);
  assert.match(log, /400 "GET" "\/web\/%E0%A4%A"/, 'the answer is logged');
});

test('only web/ and the published files are served, and no link leads out of them', async () => {
  await assertStatuses([
    ['/', 302],
    ['/web/', 200],
    ['/web/index.html?x=1', 200],
    ['/web/start.html', 200],
    ['/js/morlen.js', 200],
    ['/js/morlen.wasm', 200],
    ['/js/morlen.wasm', 200, { method: 'HEAD' }],
    ['/web/index.html', 405, { method: 'POST' }],
    ['/web/p', 404],
    ['/web/r/etc/passwd', 404],
    ['/web/up/CMakeLists.txt', 404],
    ['/web/up/js/src/glue.c', 404],
    ['/web/glue.c', 404],
    ['/js/morlen.d.ts', 404],
    ['/web/../CMakeLists.txt', 404],
    ['/web/%2e%2e/CMakeLists.txt', 404],
    ['/js/%2e%2e/%2e%2e/etc/passwd', 404],
    ['/web/..%2fCMakeLists.txt', 404],
    ['/js/package.json', 404],
    ['/js/test/secret.test.js', 404],
    ['/js/src/glue.c', 404],
    ['/js/node_modules/dependency/index.js', 404],
    ['/CMakeLists.txt', 404],
    ['/web/missing.js', 404],
    ['http://127.0.0.1/web/index.html', 400],
  ]);
});

test('only the loopback names with the server\'s port are answered', async () => {
  await assertStatuses([
    ['/web/index.html', 200, { host: `127.0.0.1:${port}` }],
    ['/web/index.html', 200, { host: `localhost:${port}` }],
    ['/web/index.html', 200, { host: `LocalHost:${port}` }],
    ['/web/index.html', 200, { host: `[::1]:${port}` }],
    ['/web/index.html', 421, { host: `attacker.example:${port}` }],
    ['/web/index.html', 421, { host: `localhost.attacker.example:${port}` }],
    ['/web/index.html', 421, { host: `127.0.0.1.nip.io:${port}` }],
    ['/web/index.html', 421, { host: `localhost.:${port}` }],
    ['/web/index.html', 421, { host: '127.0.0.1' }],
    ['/web/index.html', 421, { host: 'localhost' }],
    ['/web/index.html', 421, { host: `127.0.0.1:${port + 1}` }],
    ['/', 421, { host: `attacker.example:${port}` }],
    ['/web/%', 421, { host: `attacker.example:${port}` }],
    ['/web/index.html', 400, { host: null }], // Node's own answer to HTTP/1.1 without Host
  ]);
});
