// The page: reads a chosen or dropped CSV file (the bundled sample until
// then) with the zolt command's own reader, compiled to WebAssembly, which
// computes zolt with the library's kernel; charts the series as `zolt --svg`
// does, lists its last values, and offers back the bytes `zolt FILE`
// writes. A file the command refuses shows the command's message.
// Everything happens in the browser.
import { renderChart } from './chart.js';
import { header, kernel, load, read, Refusal } from './reader.js';
import * as sample from './sample.js';

const FIRST_INDEX = 14;
const lastRows = 10;
const $ = (id) => document.getElementById(id);
let current = null;  // { name, bytes }
let result = null;   // what read() gives, and the file's name
let shown = 0;       // the latest show(): an earlier one still reading gives way

function fillSelect(select, options, chosen) {
  const keep = select.value;
  select.replaceChildren(...options.map(([value, label]) => new Option(label, value)));
  select.value = options.some(([value]) => value === (chosen ?? keep)) ? (chosen ?? keep) : options[0]?.[0] ?? '';
}

// `symbol`: the series to chart, '' for the first.
async function show(name, bytes, { keepChoices = false, symbol = '' } = {}) {
  current = { name, bytes };
  const ticket = ++shown;
  const error = $('error');
  document.body.dataset.state = 'loading';
  try {
    const started = performance.now();
    const read_ = await read(bytes, { name, column: $('column').value, decimal: $('decimal').value, symbol });
    const ms = performance.now() - started;
    if (ticket !== shown) return;
    result = { ...read_, name };
    const { columns, names, bars } = read_;
    if (!keepChoices) fillSelect($('column'), [['', `automatic (${columns[read_.price]})`], ...columns.map((n, i) => [String(i + 1), n])], '');
    const several = read_.series >= 0;
    $('series-choice').hidden = names.length < 2;
    fillSelect($('series'), names.map((s, i) => [String(i), s]), String(Math.max(read_.charted, 0)));
    const by = several ? ` by '${columns[read_.series]}'` : '';
    const reversed = read_.newestFirst.filter(Boolean).length;
    const short = bars.filter((n) => n <= FIRST_INDEX).length;
    $('status').textContent = `${name}: ${read_.rows} rows, ${names.length} series${by}, ` +
      `prices from '${columns[read_.price]}' (decimal ${read_.decimal})${reversed ? `, ${reversed} newest first` : ''}; ` +
      `read and computed with the ${kernel()} module in ${ms.toFixed(0)} ms` +
      (short ? `; ${short} series with fewer than ${FIRST_INDEX + 1} bars, which have no values` : '');
    $('download').disabled = false;
    draw();
    error.hidden = true;
    document.body.dataset.source = name;
    document.body.dataset.state = 'ready';
  } catch (e) {
    if (!(e instanceof Refusal)) throw e;
    if (ticket !== shown) return;
    result = null;
    $('download').disabled = true;
    // A file refused for its columns: the header's columns to choose from.
    const columns = keepChoices ? null : await header(bytes, { name });
    if (ticket !== shown) return;
    if (columns) fillSelect($('column'), [['', 'automatic'], ...columns.map((n, i) => [String(i + 1), n])], '');
    error.textContent = e.message;
    error.hidden = false;
    document.body.dataset.source = name;
    document.body.dataset.state = 'error';
  }
}

// The charted series: its bars (gaps left out) oldest first.
function draw() {
  const { prices, values, dates, priceTexts, valueTexts, names, columns } = result;
  const priceName = columns[result.price];
  const title = `zolt: ${result.name}${names.length > 1 ? ` (${names[result.charted]})` : ''}`;
  $('chart').innerHTML = renderChart({ title, priceLabel: priceName, prices, oscillator: values, firstComputed: FIRST_INDEX, dates });

  $('date-heading').hidden = !dates.length;
  $('price-heading').textContent = priceName;
  const rows = [];
  for (let k = Math.max(0, prices.length - lastRows); k < prices.length; ++k) {
    const tr = document.createElement('tr');
    const cells = [String(k + 1), ...(dates.length ? [dates[k]] : []), priceTexts[k], valueTexts[k]];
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
  const blob = new Blob([result.output], { type: 'text/csv' });
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = result.name.replace(/(\.[^.]*)?$/, '-zolt.csv');
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60_000);
}

$('file').addEventListener('change', (event) => event.target.files[0] && open(event.target.files[0]));
$('column').addEventListener('change', () => current && show(current.name, current.bytes, { keepChoices: true }));
$('decimal').addEventListener('change', () => current && show(current.name, current.bytes, { keepChoices: true }));
$('series').addEventListener('change', () => result &&
  show(current.name, current.bytes, { keepChoices: true, symbol: result.names[Number($('series').value)] }));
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
