// SPDX-License-Identifier: MIT
// The WebAssembly module's instance, loaded once by top-level await, so that every call of
// morlen.js is synchronous. Browsers and bundlers fetch morlen.wasm from beside this file
// (bundlers that know `new URL(..., import.meta.url)` emit it as an asset); Node reads the file.

async function moduleBytes(url) {
  if (url.protocol === 'file:') {
    // Named through a variable, and marked for the bundlers that read such comments, so that a
    // browser bundle neither needs nor includes a Node module it never loads.
    const fileSystem = 'node:fs/promises';
    const { readFile } = await import(/* webpackIgnore: true */ /* @vite-ignore */ fileSystem);
    return readFile(url);
  }
  const response = await fetch(url);
  if (!response.ok) {
    throw new Error(`morlen: cannot load ${url}: HTTP ${response.status}`);
  }
  return response.arrayBuffer();
}

const { instance } = await WebAssembly.instantiate(await moduleBytes(new URL('./morlen.wasm', import.meta.url)));

/** The module's exports: the glue's calls (src/glue.c), those of the library, and `memory`. */
export const wasm = instance.exports;
