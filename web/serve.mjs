#!/usr/bin/env node
// SPDX-License-Identifier: MIT
// Serves the page and the package it loads on 127.0.0.1 (browsers refuse WebAssembly from
// file:// in some configurations): `node web/serve.mjs [port]`, default 8080, 0 for any free one.
// Only web/ and js/ are served, read-only.
import { createReadStream, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));
const SERVED = ['web', 'js'];
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
};

const server = createServer((request, response) => {
  const path = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
  if (path === '/') {
    response.writeHead(302, { location: '/web/' });
    response.end();
    return;
  }
  const relative = normalize(path.endsWith('/') ? `${path}index.html` : path).replace(/^[/\\]+/, '');
  const top = relative.split(sep)[0];
  const file = join(root, relative);
  let found = false;
  try {
    found = SERVED.includes(top) && !relative.split(sep).includes('..') && statSync(file).isFile();
  } catch {
    found = false;
  }
  if (!found || (request.method !== 'GET' && request.method !== 'HEAD')) {
    response.writeHead(found ? 405 : 404, { 'content-type': 'text/plain' });
    response.end(found ? 'GET only\n' : 'not found\n');
    return;
  }
  response.writeHead(200, {
    'content-type': TYPES[extname(file)] ?? 'application/octet-stream',
    'cache-control': 'no-cache',
    'x-content-type-options': 'nosniff',
  });
  if (request.method === 'HEAD') {
    response.end();
    return;
  }
  createReadStream(file).pipe(response);
});

const port = Number(process.argv[2] ?? 8080);
server.listen(port, '127.0.0.1', () => {
  console.log(`morlen's page: http://127.0.0.1:${server.address().port}/web/`);
});
