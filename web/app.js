// SPDX-License-Identifier: MIT
// The page: takes a chosen or dropped file, has worker.js compress or decompress it, shows the
// progress and the figures, and hands over the result: written to a file chosen beforehand as it
// is made where the browser has a save-file picker, else offered for download once done. One
// file at a time: the chooser is off while a job runs, and every message of the worker names its
// job, so that a late message of a cancelled job is not taken for the next one's.
const $ = (id) => document.getElementById(id);
const fileInput = $('file');
const drop = $('drop');
const work = $('work');
const save = $('save');
const result = $('result');
const errorBox = $('error');
const download = $('download');
const canStream = typeof window.showSaveFilePicker === 'function';
let downloadUrl = null;

// Started at once, so that the module is loaded while the page loads: later work needs no network.
// It stays for the page's life (a new one would need the server).
const worker = new Worker(new URL('worker.js', import.meta.url), { type: 'module' });
worker.onerror = (event) => fail(`The worker failed: ${event.message ?? 'it could not load'}`);

const MB = 1e6;
const number = new Intl.NumberFormat('en');
const bytes = (n) => `${number.format(n)} ${n === 1 ? 'byte' : 'bytes'}`;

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

let chosen = null; // { file, mode, name }: waiting for where to save it
let running = null; // { id, file, mode, name, saved }
let jobs = 0;
let finished = 0; // results shown so far, for tests that wait for the next one

function setRunning(job) {
  running = job;
  fileInput.disabled = job !== null;
  drop.classList.toggle('busy', job !== null);
  $('hint').textContent = job === null ? 'or drop one here' : 'One file at a time: cancel this one to choose another.';
}

function choose(file) {
  if (!file || running !== null) {
    return;
  }
  const mode = chosenMode(file.name);
  chosen = { file, mode, name: outputName(file.name, mode) };
  errorBox.hidden = true;
  result.hidden = true;
  if (!canStream) {
    start(chosen, null);
    return;
  }
  $('save-what').textContent = `${file.name} (${bytes(file.size)}) will be ${mode === 'compress' ? 'compressed' : 'decompressed'} into ${chosen.name}.`;
  save.hidden = false;
  $('save-as').focus();
}

// The file to save into is chosen now, while the click lets the page open the picker; the
// worker writes into it as it goes.
async function saveAs() {
  const job = chosen;
  const button = $('save-as');
  if (job === null || button.disabled) {
    return;
  }
  let handle;
  button.disabled = true; // one picker at a time
  try {
    handle = await window.showSaveFilePicker({ suggestedName: job.name, id: 'morlen' });
  } catch (error) {
    if (error?.name !== 'AbortError') {
      fail(`The file cannot be written: ${error?.message ?? error}`);
    }
    return;
  } finally {
    button.disabled = false;
  }
  if (chosen === job && running === null) {
    start(job, handle);
  }
}

// `saveTo`: the file handle to write into, or null for a Blob.
function start(job, saveTo) {
  chosen = null;
  save.hidden = true;
  setRunning({ ...job, id: ++jobs, saved: saveTo !== null });
  work.hidden = false;
  $('status').textContent = `${job.mode === 'compress' ? 'Compressing' : 'Decompressing'} ${job.file.name} (${bytes(job.file.size)})…`;
  $('progress').value = 0;
  worker.postMessage({ type: 'start', job: running.id, file: job.file, mode: job.mode, saveTo });
}

const handlers = {
  progress({ read, size }) {
    $('progress').value = size > 0 ? read / size : 1;
  },
  done({ result: blob, bytesIn, bytesOut, seconds, end, warning }) {
    const { mode, name, saved } = running;
    setRunning(null);
    work.hidden = true;
    const original = mode === 'compress' ? bytesIn : bytesOut;
    const stream = mode === 'compress' ? bytesOut : bytesIn;
    const rows = [
      ['Read', bytes(bytesIn)],
      ['Written', `${bytes(bytesOut)} ${saved ? 'to' : 'as'} ${name}`],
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
    $('result-title').textContent = `${mode === 'compress' ? 'Compressed' : 'Decompressed'}${saved ? ` and saved as ${name}` : ''}`;
    const warningBox = $('warning');
    warningBox.hidden = warning === null;
    if (warning !== null) {
      const what = end.kind === 'MORLEN_END_PAST_INPUT'
        ? 'This stream looks cut short or damaged'
        : 'Other data follows this stream, or it is damaged';
      warningBox.textContent = `${what}: ${warning}. The result is ${saved ? 'saved' : 'offered'} all the same, as the command keeps it.`;
    }
    if (downloadUrl !== null) {
      URL.revokeObjectURL(downloadUrl);
      downloadUrl = null;
    }
    $('offer').hidden = saved;
    if (!saved) {
      downloadUrl = URL.createObjectURL(blob);
      download.href = downloadUrl;
      download.download = name;
      download.textContent = `Download ${name}`;
    }
    result.hidden = false;
    (saved ? $('result-title') : download).focus();
    document.body.dataset.finished = String(++finished);
  },
  error({ message }) {
    setRunning(null);
    fail(message);
  },
};

worker.onmessage = ({ data }) => {
  if (data.type === 'ready') {
    document.body.dataset.ready = 'true';
  } else if (running !== null && data.job === running.id) {
    handlers[data.type](data);
  }
};

function fail(message) {
  work.hidden = true;
  errorBox.textContent = message;
  errorBox.hidden = false;
}

fileInput.addEventListener('change', () => {
  choose(fileInput.files[0]);
  fileInput.value = '';
});
$('save-as').addEventListener('click', saveAs);
$('cancel').addEventListener('click', () => {
  if (running !== null) {
    worker.postMessage({ type: 'cancel', job: running.id });
    setRunning(null);
  }
  fail('Cancelled.');
  fileInput.focus();
});
for (const type of ['dragenter', 'dragover']) {
  drop.addEventListener(type, (event) => {
    event.preventDefault();
    drop.classList.toggle('over', running === null);
  });
}
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  choose(event.dataTransfer.files[0]);
});
$('where').textContent = canStream
  ? 'The result is written, as it is made, to a file you choose before it starts: the page\'s memory does not grow with it.'
  : 'This browser cannot write a file as it goes: it keeps the result until you download it, so the result must fit in the memory it can use.';
