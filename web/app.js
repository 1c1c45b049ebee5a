// SPDX-License-Identifier: MIT
// The page: takes a chosen or dropped file, has worker.js compress or decompress it, shows the
// progress and the figures, and offers the result for download.
const $ = (id) => document.getElementById(id);
const fileInput = $('file');
const drop = $('drop');
const work = $('work');
const result = $('result');
const errorBox = $('error');
const download = $('download');
let worker = null;
let downloadUrl = null;

// Started at once, so that the module is loaded while the page loads: later work needs no network.
function startWorker() {
  worker = new Worker(new URL('worker.js', import.meta.url), { type: 'module' });
  worker.onmessage = ({ data }) => handlers[data.type](data);
  worker.onerror = (event) => fail(`The worker failed: ${event.message ?? 'it could not load'}`);
}

const MB = 1e6;
const number = new Intl.NumberFormat('en');
const bytes = (n) => `${number.format(n)} bytes`;

function outputName(name, mode) {
  if (mode === 'compress') {
    return `${name}.mln`;
  }
  return name.endsWith('.mln') && name.length > 4 ? name.slice(0, -4) : `${name}.out`;
}

function chosenMode(name) {
  const mode = document.querySelector('input[name=mode]:checked').value;
  if (mode !== 'auto') {
    return mode;
  }
  return name.endsWith('.mln') ? 'decompress' : 'compress';
}

let current = null;
let finished = 0; // results shown so far, for tests that wait for the next one

function start(file) {
  if (!file) {
    return;
  }
  const mode = chosenMode(file.name);
  current = { file, mode, name: outputName(file.name, mode) };
  errorBox.hidden = true;
  result.hidden = true;
  work.hidden = false;
  $('status').textContent = `${mode === 'compress' ? 'Compressing' : 'Decompressing'} ${file.name} (${bytes(file.size)})…`;
  $('progress').value = 0;
  worker.postMessage({ file, mode });
}

const handlers = {
  ready() {
    document.body.dataset.ready = 'true';
  },
  progress({ read, size }) {
    $('progress').value = size > 0 ? read / size : 1;
  },
  done({ result: blob, bytesIn, bytesOut, seconds, end, warning }) {
    work.hidden = true;
    const { mode, name } = current;
    const original = mode === 'compress' ? bytesIn : bytesOut;
    const stream = mode === 'compress' ? bytesOut : bytesIn;
    const rows = [
      ['Read', bytes(bytesIn)],
      ['Written', `${bytes(bytesOut)} as ${name}`],
      ['Ratio', original > 0 ? `${(stream / original).toFixed(3)} (the stream is ${(100 * stream / original).toFixed(1)} % of the original)` : 'none: no original bytes'],
      ['Speed', `${(original / MB / Math.max(seconds, 1e-6)).toFixed(1)} MB/s of original data (${seconds.toFixed(2)} s)`],
    ];
    $('figures').replaceChildren(...rows.flatMap(([term, value]) => {
      const dt = document.createElement('dt');
      const dd = document.createElement('dd');
      dt.textContent = term;
      dd.textContent = value;
      return [dt, dd];
    }));
    $('result-title').textContent = mode === 'compress' ? 'Compressed' : 'Decompressed';
    const warningBox = $('warning');
    warningBox.hidden = warning === null;
    if (warning !== null) {
      const what = end.kind === 'MORLEN_END_PAST_INPUT'
        ? 'This stream looks cut short or damaged'
        : 'Other data follows this stream, or it is damaged';
      warningBox.textContent = `${what}: ${warning}. The result is offered all the same, as the command keeps it.`;
    }
    if (downloadUrl !== null) {
      URL.revokeObjectURL(downloadUrl);
    }
    downloadUrl = URL.createObjectURL(blob);
    download.href = downloadUrl;
    download.download = name;
    download.textContent = `Download ${name}`;
    result.hidden = false;
    download.focus();
    document.body.dataset.finished = String(++finished);
  },
  error({ message }) {
    fail(message);
  },
};

function fail(message) {
  work.hidden = true;
  errorBox.textContent = message;
  errorBox.hidden = false;
}

fileInput.addEventListener('change', () => {
  start(fileInput.files[0]);
  fileInput.value = '';
});
$('cancel').addEventListener('click', () => {
  worker.terminate();
  startWorker();
  work.hidden = true;
  fail('Cancelled.');
});
for (const type of ['dragenter', 'dragover']) {
  drop.addEventListener(type, (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
}
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  start(event.dataTransfer.files[0]);
});
startWorker();
