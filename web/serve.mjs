#!/usr/bin/env node
// SPDX-License-Identifier: MIT
// Serves the page and the package it loads on 127.0.0.1 (browsers refuse WebAssembly from
// file:// in some configurations): `node web/serve.mjs [port]`, default 8080, 0 for any free one.
// Served, read-only: the files of web/ and those the package publishes (js/package.json's
// "files"), each only if its real path lies inside them, so that no link leads elsewhere.
// Requests naming another host than this machine's loopback names are refused, so that a page
// elsewhere cannot reach the server through a name of its own that resolves here (DNS
// rebinding). Answers other than 200 are logged on stderr.
import { createReadStream, readFileSync } from 'node:fs';
import { realpath, stat } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, posix, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
};

// What may be served: web/, and each file or directory the package publishes in js/, judged by the
// real path of what a request names (the directories' own real paths looked up for each request:
// the tree may be moved or rebuilt while serving).
const published = JSON.parse(readFileSync(join(root, 'js', 'package.json'), 'utf8')).files ?? [];
const servedUnder = (web, js) => [web, ...published.map((entry) => join(js, entry))];
const inside = (path, tops) => tops.some((top) => path === top || path.startsWith(top + sep));

// The request's path decoded, or null for one that is not a plain path or not valid UTF-8.
function requestPath(url) {
  if (!url.startsWith('/')) {
    return null;
  }
  try {
    const path = decodeURIComponent(url.replace(/[?#].*$/s, ''));
    return path.includes('\0') || path.includes('\\') ? null : path;
  } catch {
    return null;
  }
}

// The file to serve for `path`, or null.
async function servedFile(path) {
  const name = join(root, posix.normalize(path.endsWith('/') ? `${path}index.html` : path));
  try {
    const real = await realpath(name);
    const tops = servedUnder(await realpath(join(root, 'web')), await realpath(join(root, 'js')));
    return inside(real, tops) && (await stat(real)).isFile() ? real : null;
  } catch {
    return null;
  }
}

let allowedHosts = [];

function answer(request, response, status, text, headers = {}) {
  if (status !== 200) {
    console.error(`${status} ${JSON.stringify(request.method)} ${JSON.stringify(request.url)}`);
  }
  response.writeHead(status, { 'content-type': 'text/plain; charset=utf-8', ...headers });
  response.end(text === null ? undefined : `${text}\n`);
}

const server = createServer(async (request, response) => {
  if (!allowedHosts.includes(String(request.headers.host).toLowerCase())) {
    answer(request, response, 421, `this server answers only ${allowedHosts.join(', ')}`);
    return;
  }
  const path = requestPath(request.url);
  if (path === null) {
    answer(request, response, 400, 'not a path');
    return;
  }
  if (path === '/') {
    answer(request, response, 302, null, { location: '/web/' });
    return;
  }
  const file = await servedFile(path);
  if (file === null) {
    answer(request, response, 404, 'not found');
    return;
  }
  if (request.method !== 'GET' && request.method !== 'HEAD') {
    answer(request, response, 405, 'GET only', { allow: 'GET, HEAD' });
    return;
  }
  const headers = {
    'content-type': TYPES[extname(file)] ?? 'application/octet-stream',
    'cache-control': 'no-cache',
    'x-content-type-options': 'nosniff',
  };
  if (request.method === 'HEAD') {
    response.writeHead(200, headers);
    response.end();
    return;
  }
  // Opened before the answer starts, so that a file gone meanwhile is a 404, not a cut 200.
  const stream = createReadStream(file);
  stream.once('error', () => (response.headersSent ? response.destroy() : answer(request, response, 404, 'not found')));
  stream.once('open', () => {
    response.writeHead(200, headers);
    stream.pipe(response);
  });
});

const port = Number(process.argv[2] ?? 8080);
server.listen(port, '127.0.0.1', () => {
  const { port: bound } = server.address();
  allowedHosts = [`127.0.0.1:${bound}`, `localhost:${bound}`, `[::1]:${bound}`];
  console.log(`morlen's page: http://127.0.0.1:${bound}/web/`);
});
