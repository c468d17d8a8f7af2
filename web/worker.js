// The page's Web Worker: reads, computes and writes with the command's own
// reader (reader.js), so that the page never waits on a file. It keeps the
// file it was given and, after a read, the instance that read it, which
// writes the download when asked. Cancelling is the page's: it ends the
// worker and starts a new one.
//
// Messages in:
//   { type: 'read', name, bytes, column, decimal, symbol, compare }: reads
//     the file, charting `symbol` ('' for the first series), with the
//     series named `compare` ('' for none) to compare its oscillator.
//   { type: 'compare', symbol }: the kept file's series `symbol` alone.
//   { type: 'download' }: the bytes `zolt FILE` writes, as a Blob.
// Messages out: { type: 'progress', step, steps, fraction, what },
//   { type: 'ready', file } (see read() below), { type: 'refused', message,
//   columns }, { type: 'compare', compare }, { type: 'downloaded', blob },
//   { type: 'failed', message } for anything else.
import { header, kernel, load, read, Refusal } from './reader.js';
import { textStarts } from './texts.js';

let kept = null;     // { name, bytes, column, decimal }
let written = null;  // the last read's write()

const now = () => performance.now();

function progress(step, steps, what, bytes) {
  return (done) => postMessage({ type: 'progress', step, steps, what, fraction: bytes ? done / bytes : 0 });
}

// Another column of the charted series, for candles: null if it is refused
// or its bars are not the close's.
async function column(file, number, symbol, onProgress) {
  try {
    const other = await read(kept.bytes, { name: kept.name, column: String(number), decimal: kept.decimal, symbol, onProgress });
    if (other.prices.length !== file.prices.length) return null;
    for (let i = 0; i < other.times.length; ++i) if (other.times[i] !== file.times[i]) return null;
    return other.prices;
  } catch (e) {
    if (e instanceof Refusal) return null;
    throw e;
  }
}

async function compared(symbol, step, steps) {
  const started = now();
  const other = await read(kept.bytes, { name: kept.name, column: kept.column, decimal: kept.decimal, symbol, texts: true,
    onProgress: progress(step, steps, `reading ${symbol}`, kept.bytes.length) });
  return { name: other.names[other.charted], values: other.values, times: other.times, texts: other.texts,
    starts: textStarts(other.texts), ms: now() - started };
}

const transfers = (...arrays) => arrays.filter(Boolean).map((a) => a.buffer);

async function onRead({ name, bytes, column: priceColumn, decimal, symbol, compare }) {
  kept = { name, bytes: new Uint8Array(bytes), column: priceColumn, decimal };
  written = null;
  await load();
  const started = now();
  let file;
  try {
    file = await read(kept.bytes, { name, column: priceColumn, decimal, symbol, texts: true,
      onProgress: progress(1, 1, `reading ${name}`, kept.bytes.length) });
  } catch (e) {
    if (!(e instanceof Refusal)) throw e;
    // A file refused for its columns: the header's columns to choose from.
    return postMessage({ type: 'refused', message: e.message, columns: await header(kept.bytes, { name }) });
  }
  const readMs = now() - started;
  written = file.write;
  const charted = file.names[file.charted] ?? '';
  const ohlc = file.charted >= 0 ? file.candles : null;  // the reader's open, high and low columns
  const compareWanted = compare && compare !== charted && file.names.includes(compare);
  const steps = 1 + (ohlc ? 3 : 0) + (compareWanted ? 1 : 0);
  let candles = null;
  const candlesStarted = now();
  if (ohlc) {
    const got = [];
    for (const [k, index] of ohlc.entries()) {
      got.push(await column(file, index + 1, charted, progress(2 + k, steps, `reading ${file.columns[index]}`, kept.bytes.length)));
      if (!got.at(-1)) break;
    }
    if (got.length === 3 && got.every(Boolean)) candles = { open: got[0], high: got[1], low: got[2] };
  }
  const candlesMs = now() - candlesStarted;
  const other = compareWanted ? await compared(compare, steps, steps) : null;
  const { write: _, ...rest } = file;
  const starts = textStarts(file.texts);
  postMessage({ type: 'ready', file: { ...rest, starts, name, kernel: kernel(), candles, compare: other, readMs, candlesMs } },
    transfers(file.prices, file.values, file.times, file.texts, starts, candles?.open, candles?.high, candles?.low,
      other?.values, other?.times, other?.texts, other?.starts));
}

async function onCompare({ symbol }) {
  const other = symbol ? await compared(symbol, 1, 1) : null;
  postMessage({ type: 'compare', compare: other }, transfers(other?.values, other?.times, other?.texts, other?.starts));
}

async function onDownload() {
  const parts = [];
  const started = now();
  written((chunk) => parts.push(chunk), progress(1, 1, 'writing', kept.bytes.length));
  const blob = new Blob(parts, { type: 'text/csv' });
  postMessage({ type: 'downloaded', blob, ms: now() - started });
}

const handlers = { read: onRead, compare: onCompare, download: onDownload };
self.onmessage = async ({ data }) => {
  try {
    await handlers[data.type](data);
  } catch (e) {
    postMessage({ type: e instanceof Refusal ? 'refused' : 'failed', message: e.message, columns: null });
  }
};
