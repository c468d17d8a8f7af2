// The page: reads a chosen or dropped CSV file (the bundled sample until
// then) with the zolt command's own reader, compiled to WebAssembly, in a
// Web Worker (worker.js), which computes zolt with the library's kernel;
// charts the series (chart.js), lists its last values, and offers back the
// bytes `zolt FILE` writes, built when Download is pressed. A file the
// command refuses shows the command's message. Everything happens in the
// browser; the main thread only shows what the worker gives it.
import { Chart, FIRST_INDEX } from './chart.js';
import * as notices from './notices.js';
import * as sample from './sample.js';
import { Texts } from './texts.js';
import * as workerSource from './worker-source.js';

const lastRows = 10;
const $ = (id) => document.getElementById(id);
const chart = new Chart($('chart'), $('legend'));
const workerUrl = URL.createObjectURL(new Blob([workerSource.source], { type: 'text/javascript' }));
let worker = null;
let busy = null;      // what the worker is doing: 'read', 'compare', 'download', or null
let source = null;    // the file: { name, bytes() }
let result = null;    // the worker's last read, with its Texts
let keepChoices = false;  // the read keeps the column and decimal chosen

function fillSelect(select, options, chosen) {
  const keep = select.value;
  select.replaceChildren(...options.map(([value, label]) => new Option(label, value)));
  select.value = options.some(([value]) => value === (chosen ?? keep)) ? (chosen ?? keep) : options[0]?.[0] ?? '';
}

function startWorker() {
  worker?.terminate();
  worker = new Worker(workerUrl);
  worker.onmessage = ({ data }) => handlers[data.type](data);
  worker.onerror = (event) => failed(event.message ?? 'the reader failed');
  busy = null;
}

function setBusy(what, label) {
  busy = what;
  $('busy').hidden = !what;
  $('progress').value = 0;
  $('progress-text').textContent = label ?? '';
  $('cancel').hidden = what !== 'read' && what !== 'compare';
}

// Everything the last file showed goes first: its chart, table, status,
// message and download.
function clearShown() {
  result = null;
  chart.clear();
  $('last-values').tBodies[0].replaceChildren();
  $('status').textContent = '';
  $('error').hidden = true;
  $('error').textContent = '';
  $('download').disabled = true;
  $('series-choice').hidden = true;
  $('compare-choice').hidden = true;
  delete document.body.dataset.source;
}

// Reads the file; `symbol` the series to chart ('' for the first),
// `compare` the one to compare it with ('' for none).
async function show(file, { keep = false, symbol = '', compare = '' } = {}) {
  if (busy) startWorker();
  source = file;
  keepChoices = keep;
  clearShown();
  document.body.dataset.state = 'loading';
  setBusy('read', `Reading ${file.name}…`);
  if (!keep) {
    $('column').value = '';
    $('decimal').value = '';
  }
  const bytes = await file.bytes();
  if (source !== file) return;
  worker.postMessage({ type: 'read', name: file.name, bytes, column: $('column').value, decimal: $('decimal').value, symbol, compare },
    [bytes]);
}

const handlers = {
  // Each pass of the file has its own bar: the first (the price column)
  // finds whether open, high and low follow.
  progress({ step, steps, fraction, what }) {
    const done = Math.min(1, fraction);
    $('progress').value = done;
    $('progress-text').textContent = `${what[0].toUpperCase()}${what.slice(1)}${steps > 1 ? ` (${step} of ${steps})` : ''}: ` +
      `${Math.round(done * 100)}%`;
  },

  ready({ file }) {
    const shownAt = performance.now();
    const textsOf = (r, bars) => new Texts(r.texts, r.starts, bars, r.times.length > 0);
    file.textsOf = textsOf(file, file.prices.length);
    if (file.compare) file.compare.textsOf = textsOf(file.compare, file.compare.values.length);
    result = file;
    const { columns, names, bars } = file;
    if (!keepChoices) fillSelect($('column'), [['', `automatic (${columns[file.price]})`], ...columns.map((n, i) => [String(i + 1), n])], '');
    $('series-choice').hidden = names.length < 2;
    $('compare-choice').hidden = names.length < 2;
    fillSelect($('series'), names.map((s, i) => [String(i), s]), String(Math.max(file.charted, 0)));
    const compareName = file.compare?.name ?? '';
    fillSelect($('compare'), [['', 'none'], ...names.map((s, i) => [String(i), s]).filter(([i]) => Number(i) !== file.charted)],
      compareName ? String(names.indexOf(compareName)) : '');
    const by = file.series >= 0 ? ` by '${columns[file.series]}'` : '';
    const reversed = file.newestFirst.filter(Boolean).length;
    const short = bars.filter((n) => n <= FIRST_INDEX).length;
    const extra = [file.candles ? `open, high and low in ${file.candlesMs.toFixed(0)} ms` : '',
      file.compare ? `${file.compare.name} in ${file.compare.ms.toFixed(0)} ms` : ''].filter(Boolean).join(', ');
    $('status').textContent = `${file.name}: ${file.rows} rows, ${names.length} series${by}, ` +
      `prices from '${columns[file.price]}' (decimal ${file.decimal})${reversed ? `, ${reversed} newest first` : ''}; ` +
      `read and computed with the ${file.kernel} module in ${file.readMs.toFixed(0)} ms${extra ? ` (and ${extra})` : ''}`;
    const note = short ? `; ${short} series with fewer than ${FIRST_INDEX + 1} bars, which have no values` : '';
    // The chart in a task of its own, and its first drawing in the next
    // frame: none of the three long.
    setTimeout(() => {
      if (result !== file) return;
      draw();
      $('status').textContent += `, charted in ${(performance.now() - shownAt).toFixed(0)} ms${note}`;
      $('download').disabled = false;
      setBusy(null);
      document.body.dataset.source = file.name;
      document.body.dataset.state = 'ready';
    });
  },

  refused({ message, columns }) {
    clearShown();
    setBusy(null);
    if (columns && !keepChoices) fillSelect($('column'), [['', 'automatic'], ...columns.map((n, i) => [String(i + 1), n])], '');
    $('error').textContent = message;
    $('error').hidden = false;
    document.body.dataset.source = source.name;
    document.body.dataset.state = 'error';
  },

  compare({ compare }) {
    setBusy(null);
    if (!result) return;
    if (compare) compare.textsOf = new Texts(compare.texts, compare.starts, compare.values.length, compare.times.length > 0);
    result.compare = compare;
    chart.setCompare(chartCompare(compare));
    document.body.dataset.state = 'ready';
  },

  downloaded({ blob, ms }) {
    setBusy(null);
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = result.name.replace(/(\.[^.]*)?$/, '-zolt.csv');
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60_000);
    $('download-status').textContent = `${link.download}: ${blob.size} bytes, written in ${ms.toFixed(0)} ms`;
    document.body.dataset.state = 'ready';
  },

  failed({ message }) { failed(message); },
};

function failed(message) {
  clearShown();
  startWorker();
  setBusy(null);
  $('error').textContent = message;
  $('error').hidden = false;
  document.body.dataset.state = 'error';
}

const chartCompare = (c) => c && { name: c.name, values: c.values, times: c.times, texts: c.textsOf };

// The charted series: the chart, and its last bars in the table (the
// chart's text alternative).
function draw() {
  const { prices, values, times, textsOf: texts, names, columns } = result;
  const priceName = columns[result.price];
  const name = names.length > 1 ? names[result.charted] : '';
  chart.show({ prices, values, times, texts, candles: result.candles, clock: result.clock, priceName, name }, chartCompare(result.compare));
  $('chart').setAttribute('aria-label', `Chart of ${result.name}${name ? ` (${name})` : ''}: ${priceName} ` +
    `${result.candles ? 'candles' : 'line'} above, zolt below; the last values are listed in the table below it`);
  $('date-heading').hidden = !texts.dated;
  $('price-heading').textContent = priceName;
  $('value-heading').textContent = name ? `zolt ${name}` : 'zolt';
  const rows = [];
  for (let k = Math.max(0, prices.length - lastRows); k < prices.length; ++k) {
    const tr = document.createElement('tr');
    const cells = [String(k + 1), ...(texts.dated ? [texts.date(k)] : []), texts.price(k), texts.value(k)];
    for (const text of cells) tr.appendChild(document.createElement('td')).textContent = text;
    tr.lastChild.className = 'zolt';
    // The value's bits, for programs that read the page.
    if (k >= FIRST_INDEX) tr.lastChild.dataset.bits = new Uint32Array(Float32Array.of(values[k]).buffer)[0].toString(16).padStart(8, '0');
    rows.push(tr);
  }
  $('last-values').tBodies[0].replaceChildren(...rows.reverse());
}

const fromFile = (file) => ({ name: file.name, bytes: () => file.arrayBuffer() });
const comparedName = () => (result && $('compare').value !== '' ? result.names[Number($('compare').value)] : '');
// The same file again with other choices: the same series charted and
// compared, unless told otherwise.
const reread = (options) => source && show(source, { keep: true, symbol: result?.names[result.charted] ?? '',
  compare: comparedName(), ...options });

$('file').addEventListener('change', (event) => event.target.files[0] && show(fromFile(event.target.files[0])));
$('column').addEventListener('change', () => reread());
$('decimal').addEventListener('change', () => reread());
$('series').addEventListener('change', () => result && reread({ symbol: result.names[Number($('series').value)] }));
$('compare').addEventListener('change', () => {
  if (!result) return;
  setBusy('compare', `Reading ${comparedName() || 'nothing'}…`);
  document.body.dataset.state = 'loading';
  worker.postMessage({ type: 'compare', symbol: comparedName() });
});
$('download').addEventListener('click', () => {
  if (!result || busy) return;
  setBusy('download', `Writing ${result.name}…`);
  $('download-status').textContent = '';
  worker.postMessage({ type: 'download' });
});
$('cancel').addEventListener('click', () => {
  const name = source?.name;
  startWorker();
  clearShown();
  setBusy(null);
  $('status').textContent = `${name}: cancelled`;
  document.body.dataset.state = 'cancelled';
  $('file').focus();
});
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  const file = event.dataTransfer?.files[0];
  if (file) show(fromFile(file));
});

// The notices of what the page bundles.
for (const { name, version, licence, notice } of notices.bundled) {
  const section = document.createElement('section');
  section.append(Object.assign(document.createElement('h3'), { textContent: `${name} ${version}` }),
    Object.assign(document.createElement('pre'), { textContent: notice }),
    Object.assign(document.createElement('pre'), { textContent: licence, className: 'licence' }));
  $('notices-list').append(section);
}

// For programs that read the page (the tests).
globalThis.zoltPage = { chart };

startWorker();
show({ name: sample.name, bytes: async () => new TextEncoder().encode(sample.text).buffer });
