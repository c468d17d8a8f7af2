// The page: reads a chosen or dropped CSV file (the bundled sample until
// then), computes zolt with the package's WebAssembly module, charts the
// series as `zolt --svg` does, lists its last values, and offers the file
// back with its zolt column. Everything happens in the browser.
import { renderChart } from './chart.js';
import { computeTable, CsvError, FIRST_INDEX, readCsv, writeCsv } from './csv.js';
import { formatFloat } from './numbers.js';
import * as sample from './sample.js';
import { kernel, load, oscillator } from './zolt/index.js';

const lastRows = 10;
const $ = (id) => document.getElementById(id);
let current = null;  // { name, bytes }
let result = null;   // { table, computed, csv }

function fillSelect(select, options, chosen) {
  const keep = select.value;
  select.replaceChildren(...options.map(([value, label]) => new Option(label, value)));
  select.value = options.some(([value]) => value === (chosen ?? keep)) ? (chosen ?? keep) : options[0]?.[0] ?? '';
}

function show(name, bytes, { keepChoices = false } = {}) {
  current = { name, bytes };
  const error = $('error');
  error.hidden = true;
  try {
    const started = performance.now();
    const table = readCsv(bytes, { name, column: $('column').value || undefined, decimal: $('decimal').value || undefined });
    const computed = computeTable(table, oscillator);
    const ms = performance.now() - started;
    result = { table, computed, csv: writeCsv(table, computed) };
    if (!keepChoices) fillSelect($('column'), [['', `automatic (${table.priceName})`], ...table.names.map((n, i) => [String(i + 1), n])], '');
    const several = table.series.length > 1;
    $('series-choice').hidden = !several;
    fillSelect($('series'), table.series.map((s, i) => [String(i), s.name]), keepChoices ? undefined : '0');
    const by = table.seriesColumn >= 0 ? ` by '${table.names[table.seriesColumn]}'` : '';
    const reversed = table.series.filter((s) => s.newestFirst).length;
    const short = table.series.filter((s) => s.bars.length <= FIRST_INDEX).length;
    $('status').textContent = `${name}: ${table.rows.length} rows, ${table.series.length} series${by}, ` +
      `prices from '${table.priceName}' (decimal ${table.decimal})${reversed ? `, ${reversed} newest first` : ''}; ` +
      `computed with the ${kernel()} module in ${ms.toFixed(0)} ms` +
      (short ? `; ${short} series with fewer than ${FIRST_INDEX + 1} bars, which have no values` : '');
    $('download').disabled = false;
    draw();
    document.body.dataset.source = name;
    document.body.dataset.state = 'ready';
  } catch (e) {
    if (!(e instanceof CsvError || e instanceof TypeError || e instanceof RangeError)) throw e;
    // With no price column found, the header's columns are there to choose from.
    if (e.names && !keepChoices) fillSelect($('column'), [['', 'automatic'], ...e.names.map((n, i) => [String(i + 1), n])], '');
    error.textContent = e.message;
    error.hidden = false;
    document.body.dataset.source = name;
    document.body.dataset.state = 'error';
  }
}

// The chosen series: its bars (gaps left out) oldest first.
function draw() {
  const { table, computed } = result;
  const series = table.series[Number($('series').value) || 0];
  const bars = series.bars;
  const prices = Float32Array.from(bars, (i) => table.prices[i]);
  const values = Float32Array.from(bars, (i) => (computed.has[i] ? computed.values[i] : NaN));
  const dates = table.dates.length ? bars.map((i) => table.dates[i]) : [];
  const title = `zolt: ${table.name}${table.series.length > 1 ? ` (${series.name})` : ''}`;
  $('chart').innerHTML = renderChart({ title, priceLabel: table.priceName, prices, oscillator: values, firstComputed: FIRST_INDEX, dates });

  $('date-heading').hidden = !dates.length;
  $('price-heading').textContent = table.priceName;
  const rows = [];
  for (let k = Math.max(0, bars.length - lastRows); k < bars.length; ++k) {
    const tr = document.createElement('tr');
    const cells = [String(k + 1), ...(dates.length ? [dates[k]] : []), formatFloat(prices[k], table.decimal),
      k >= FIRST_INDEX ? formatFloat(values[k], table.decimal) : ''];
    for (const text of cells) tr.appendChild(document.createElement('td')).textContent = text;
    tr.lastChild.className = 'zolt';
    // The value's bits, for programs that read the page.
    if (k >= FIRST_INDEX) tr.lastChild.dataset.bits = new Uint32Array(Float32Array.of(values[k]).buffer)[0].toString(16).padStart(8, '0');
    rows.push(tr);
  }
  $('last-values').tBodies[0].replaceChildren(...rows.reverse());
}

// A new file starts from the automatic choices.
async function open(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  $('column').value = '';
  $('decimal').value = '';
  show(file.name, bytes);
}

function download() {
  const blob = new Blob([result.csv], { type: 'text/csv' });
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = result.table.name.replace(/(\.[^.]*)?$/, '-zolt.csv');
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60_000);
}

$('file').addEventListener('change', (event) => event.target.files[0] && open(event.target.files[0]));
$('column').addEventListener('change', () => current && show(current.name, current.bytes, { keepChoices: true }));
$('decimal').addEventListener('change', () => current && show(current.name, current.bytes, { keepChoices: true }));
$('series').addEventListener('change', () => result && draw());
$('download').addEventListener('click', download);
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  const file = event.dataTransfer?.files[0];
  if (file) open(file);
});

await load();
show(sample.name, sample.text);
