// The page's CSV reading and writing, by the zolt command's rules:
//
// - The first non-blank line is the header; fields are separated by
//   commas, semicolons or tabs, whichever it holds most; fields may be
//   quoted, with "" for a quote inside. Blank lines are skipped.
// - The price column is named close, close/last, last or price (in that
//   order, any case, with or without <>), or chosen; adj close only when
//   chosen.
// - A column symbol or ticker (or a chosen one) splits the rows into one
//   series per value, each computed on its own rows.
// - A date column (date, time, datetime, timestamp, or MetaTrader's <DATE>
//   and <TIME>) decides the order: a newest-first series is computed oldest
//   first; dates that go both ways are refused.
// - A gap (an empty cell, null, NA, N/A, -, #N/A) is a missing bar: its row
//   gets an empty zolt cell and its series is computed as if it were not
//   there. NaN written as a number keeps the library's meaning.
// - The output is the input with a zolt column (replacing one already
//   there), written with the input's decimal separator, byte order mark and
//   line ends; cells other than zolt are written as they came.
import { parseDate, parseTimeOfDay } from './dates.js';
import { decideSeparator, formatFloat, isGap, parsePrice } from './numbers.js';

export const FIRST_INDEX = 14;

/** A problem with the input, with the line it is on. */
export class CsvError extends Error {}

const priceNames = ['close', 'close/last', 'last', 'price'];
const seriesNames = ['symbol', 'ticker'];
const dateNames = ['date', 'datetime', 'timestamp', 'time'];

/** A header cell as the rules match it: trimmed, lower case, without enclosing <>. */
export function normalName(name) {
  return name.trim().toLowerCase().replace(/^<(.*)>$/, '$1').trim();
}

// Records of raw fields: quoted fields keep their quotes, for writing them
// back as they were; a quoted field may hold line ends.
function records(text, delimiter) {
  const out = [];
  let fields = [], start = 0, i = 0, line = 1, recordLine = 1, quoted = false;
  const endField = (end) => fields.push(text.slice(start, end));
  while (i <= text.length) {
    const c = text[i];
    if (quoted) {
      if (c === undefined) throw new CsvError(`line ${recordLine}: a quoted field is not closed`);
      if (c === '"') {
        if (text[i + 1] === '"') i += 2;
        else { quoted = false; ++i; }
      } else {
        if (c === '\n') ++line;
        ++i;
      }
      continue;
    }
    if (c === '"' && i === start) { quoted = true; ++i; continue; }
    if (c === delimiter) { endField(i); start = ++i; continue; }
    if (c === '\n' || c === '\r' || c === undefined) {
      endField(i);
      if (!(fields.length === 1 && fields[0].trim() === '')) out.push({ fields, line: recordLine });
      fields = [];
      if (c === '\r' && text[i + 1] === '\n') ++i;
      ++i;
      ++line;
      start = i;
      recordLine = line;
      continue;
    }
    ++i;
  }
  return out;
}

/** A raw field's text: without its quotes, "" read as ". */
export function cellText(raw) {
  const t = raw.trim();
  return t.length >= 2 && t[0] === '"' && t.at(-1) === '"' ? t.slice(1, -1).replace(/""/g, '"') : raw;
}

function quote(cell, delimiter) {
  return cell.includes(delimiter) || cell.includes('"') || /[\r\n]/.test(cell) ? `"${cell.replace(/"/g, '""')}"` : cell;
}

function delimiterOf(headerLine) {
  let best = ',', most = 0;
  for (const d of [',', ';', '\t']) {
    const n = headerLine.split(d).length - 1;
    if (n > most) { best = d; most = n; }
  }
  return best;
}

function findColumn(names, wanted, what) {
  if (wanted === undefined || wanted === '') return -1;
  if (/^\d+$/.test(String(wanted))) {
    const index = Number(wanted) - 1;
    if (index < 0 || index >= names.length) throw new CsvError(`there is no column ${wanted}: the header has ${names.length}`);
    return index;
  }
  const index = names.findIndex((n) => normalName(n) === normalName(String(wanted)));
  if (index < 0) throw new CsvError(`no ${what} column '${wanted}' in the header (${names.join(', ')})`);
  return index;
}

/**
 * Reads a CSV file's bytes (an ArrayBuffer or Uint8Array) or text.
 * Options: column (the price column, by name or number from 1), by (the
 * series column), decimal ('point' or 'comma'), name (the file's name, for
 * messages). Returns the table: its header, rows, columns and series.
 */
export function readCsv(input, options = {}) {
  const name = options.name ?? 'input';
  let text = typeof input === 'string' ? input : decode(input, name);
  const bom = text.startsWith('\ufeff');
  if (bom) text = text.slice(1);
  const firstEnd = text.search(/\r?\n/);
  const eol = firstEnd >= 0 && text[firstEnd] === '\r' ? '\r\n' : '\n';
  const firstLine = (text.match(/^\s*?([^\r\n]*\S[^\r\n]*)/) ?? [])[1];
  if (firstLine === undefined) throw new CsvError(`${name} is empty`);
  const delimiter = options.delimiter ?? delimiterOf(firstLine);

  const [head, ...rows] = records(text, delimiter);
  if (!rows.length) throw new CsvError(`${name} has a header and no rows`);
  const names = head.fields.map(cellText);
  const normal = names.map(normalName);
  let priceColumn = findColumn(names, options.column, 'price');
  if (priceColumn < 0) {
    for (const wanted of priceNames) {
      priceColumn = normal.indexOf(wanted);
      if (priceColumn >= 0) break;
    }
  }
  if (priceColumn < 0) {
    throw Object.assign(new CsvError(`${name}: no price column: the header (${names.join(', ')}) has none named ` +
      `${priceNames.join(', ')}; choose one`), { names });
  }
  let seriesColumn = findColumn(names, options.by, 'series');
  if (seriesColumn < 0) seriesColumn = normal.findIndex((n) => seriesNames.includes(n));
  const zoltColumn = normal.indexOf('zolt');
  const hasDate = normal.includes('date'), hasTime = normal.includes('time');
  const dateColumn = normal.findIndex((n) => dateNames.includes(n));
  // MetaTrader's <DATE> and <TIME>: a time column of times of day beside a date column.
  const timeCell = rows[0]?.fields[normal.indexOf('time')];
  const timeColumn = hasDate && hasTime && timeCell !== undefined && parseTimeOfDay(cellText(timeCell)) !== undefined
    ? normal.indexOf('time') : -1;

  const where = (row) => `${name}:${row.line}`;
  const cellOf = (row, column) => {
    if (column >= row.fields.length) throw new CsvError(`${where(row)}: has ${row.fields.length} fields, no column ${column + 1} ('${names[column]}')`);
    return cellText(row.fields[column]);
  };

  const priceCells = rows.map((row) => cellOf(row, priceColumn));
  let decimal;
  try {
    decimal = decideSeparator(priceCells, options.decimal);
  } catch (error) {
    throw new CsvError(`${where(rows[error.index])}: column ${priceColumn + 1} ('${names[priceColumn]}'): ${error.message}`);
  }

  const table = {
    name, bom, eol, delimiter, decimal, names, header: head.fields, rows, priceColumn, seriesColumn, zoltColumn,
    dateColumn, priceName: names[priceColumn], prices: new Float32Array(rows.length), gap: new Uint8Array(rows.length),
    dates: [], times: [], series: [],
  };
  rows.forEach((row, i) => {
    if (isGap(priceCells[i])) { table.gap[i] = 1; return; }
    const value = parsePrice(priceCells[i], decimal);
    if (value === undefined) throw new CsvError(`${where(row)}: column ${priceColumn + 1} ('${names[priceColumn]}'): '${priceCells[i]}' is not a number`);
    table.prices[i] = value;
  });
  if (dateColumn >= 0) {
    rows.forEach((row, i) => {
      const cell = cellOf(row, dateColumn);
      let ms = parseDate(cell);
      let label = cell.trim();
      if (timeColumn >= 0) {
        const timeCell = cellOf(row, timeColumn);
        const ofDay = parseTimeOfDay(timeCell);
        ms = ms === undefined || ofDay === undefined ? undefined : ms + ofDay;
        label += ` ${timeCell.trim()}`;
      }
      if (ms === undefined) throw new CsvError(`${where(row)}: column ${dateColumn + 1} ('${names[dateColumn]}'): '${cell}' is not a date`);
      table.times.push(ms);
      table.dates.push(label);
    });
  }
  table.series = splitSeries(table, where);
  return table;
}

function decode(input, name) {
  const bytes = input instanceof Uint8Array ? input : new Uint8Array(input);
  if ((bytes[0] === 0xff && bytes[1] === 0xfe) || (bytes[0] === 0xfe && bytes[1] === 0xff))
    throw new CsvError(`${name} is UTF-16 text: save it as UTF-8`);
  if (bytes[0] === 0x1f && bytes[1] === 0x8b) throw new CsvError(`${name} is gzip-compressed: decompress it first`);
  return new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes);
}

// The series and their rows, oldest first.
function splitSeries(table, where) {
  const byKey = new Map();
  table.rows.forEach((row, i) => {
    const key = table.seriesColumn >= 0 ? cellText(row.fields[table.seriesColumn] ?? '').trim() : '';
    if (!byKey.has(key)) byKey.set(key, []);
    byKey.get(key).push(i);
  });
  const series = [];
  for (const [key, rows] of byKey) {
    let order = 0;  // 1 oldest first, -1 newest first
    if (table.times.length) {
      for (let k = 1; k < rows.length; ++k) {
        const step = Math.sign(table.times[rows[k]] - table.times[rows[k - 1]]);
        if (step === 0) continue;
        if (order === 0) order = step;
        else if (step !== order) {
          const series = table.seriesColumn >= 0 ? ` of ${key}` : '';
          throw new CsvError(`${where(table.rows[rows[k]])}: the dates${series} go both ways: this row is out of order`);
        }
      }
    }
    // Equal dates keep their file order, also when a series is reversed.
    const ordered = order < 0 ? reverseKeepingTies(rows, table.times) : rows;
    series.push({ name: key, rows: ordered, newestFirst: order < 0 });
  }
  return series;
}

function reverseKeepingTies(rows, times) {
  const out = [];
  for (let end = rows.length; end > 0;) {
    let start = end - 1;
    while (start > 0 && times[rows[start - 1]] === times[rows[end - 1]]) --start;
    out.push(...rows.slice(start, end));
    end = start;
  }
  return out;
}

/**
 * Computes every series with `oscillator` (the zolt package's) and returns
 * each row's value: values[i] for row i, where has[i] says whether it has
 * one (gaps and each series' first 14 bars have none).
 */
export function computeTable(table, oscillator) {
  const values = new Float32Array(table.rows.length);
  const has = new Uint8Array(table.rows.length);
  for (const s of table.series) {
    const bars = s.rows.filter((i) => !table.gap[i]);
    s.bars = bars;
    const computed = oscillator(Float32Array.from(bars, (i) => table.prices[i]));
    for (let k = FIRST_INDEX; k < bars.length; ++k) {
      values[bars[k]] = computed[k];
      has[bars[k]] = 1;
    }
  }
  return { values, has };
}

/** The table as CSV text with its zolt column, in the input's order, decimal separator, BOM and line ends. */
export function writeCsv(table, { values, has }) {
  const lines = [];
  const put = (fields, cell) => {
    const out = fields.slice();
    if (table.zoltColumn >= 0) {
      while (out.length <= table.zoltColumn) out.push('');
      out[table.zoltColumn] = cell;
    } else {
      out.push(cell);
    }
    lines.push(out.join(table.delimiter));
  };
  put(table.header, table.zoltColumn >= 0 ? table.header[table.zoltColumn] : 'zolt');
  table.rows.forEach((row, i) => put(row.fields, has[i] ? quote(formatFloat(values[i], table.decimal), table.delimiter) : ''));
  return (table.bom ? '\ufeff' : '') + lines.join(table.eol) + table.eol;
}
