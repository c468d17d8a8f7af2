// The page's CSV rules on small files made for each rule: several series,
// time order, gaps, decimal separators, column names, the bytes written
// back, and the numbers read and written.
//
// Environment: ZOLT_PACKAGE, the staged package's index.js.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';

import { computeTable, CsvError, readCsv, writeCsv } from '../csv.js';
import { parseDate } from '../dates.js';
import { formatFloat, parseFloat32 } from '../numbers.js';

const { oscillator } = await import(pathToFileURL(process.env.ZOLT_PACKAGE).href);

const run = (text, options) => {
  const table = readCsv(text, options);
  return { table, csv: writeCsv(table, computeTable(table, oscillator)) };
};
const zoltCells = (csv, delimiter = ',') => csv.trim().split(/\r?\n/).slice(1).map((line) => line.split(delimiter).at(-1));
// The cells the command writes for one series of prices, oldest first.
const expectedCells = (prices, decimal) => Array.from(oscillator(prices), (v, i) => (i < 14 ? '' : formatFloat(v, decimal)));
const walk = (n, seed) => Array.from({ length: n }, (_, i) => Math.round((100 + 10 * Math.sin(i * 0.7 + seed) + i * 0.1) * 100) / 100);
const day = (i) => new Date(Date.UTC(2023, 0, 1 + i)).toISOString().slice(0, 10);

test('several tickers: each series on its own rows, written back in the file order', () => {
  const a = walk(30, 1), b = walk(25, 2);
  // Sorted by date, then symbol: the rows interleave.
  const lines = ['symbol,date,price'];
  const order = [];
  for (let i = 0; i < 30; ++i) {
    lines.push(`AAA,${day(i)},${a[i]}`); order.push(['a', i]);
    if (i < 25) { lines.push(`BBB,${day(i)},${b[i]}`); order.push(['b', i]); }
  }
  const { table, csv } = run(lines.join('\n'));
  assert.equal(table.series.length, 2);
  const cells = { a: expectedCells(Float32Array.from(a)), b: expectedCells(Float32Array.from(b)) };
  assert.deepEqual(zoltCells(csv), order.map(([s, i]) => cells[s][i]));
  // Ticker by another name, or a column chosen.
  assert.equal(readCsv('Ticker;Close\nX;1\nY;2\n').series.length, 2);
  assert.equal(readCsv('name,close\nX,1\nY,2\n', { by: 'name' }).series.length, 2);
});

test('newest-first series are computed oldest first; dates that go both ways are refused', () => {
  const prices = walk(40, 3);
  const lines = ['Date,Close/Last'];
  for (let i = 39; i >= 0; --i) lines.push(`${day(i)},${prices[i]}`);
  const { table, csv } = run(lines.join('\n'));
  assert.equal(table.series[0].newestFirst, true);
  assert.deepEqual(zoltCells(csv), expectedCells(Float32Array.from(prices)).reverse());

  // Equal dates are allowed and keep their file order, reversed or not.
  const ties = run('date,close\n2023-01-03,3\n2023-01-02,2\n2023-01-02,5\n2023-01-01,1\n').table;
  assert.deepEqual(ties.series[0].rows, [3, 1, 2, 0]);

  const both = 'date,close\n2023-01-01,1\n2023-01-02,2\n2023-01-03,3\n2023-01-02,4\n';
  assert.throws(() => readCsv(both, { name: 'mixed.csv' }), { name: 'Error', message: /^mixed\.csv:5: the dates go both ways/ });
  assert.throws(() => readCsv('date,close\n2023-13-01,1\n', { name: 'x.csv' }), /x\.csv:2: column 1 \('date'\): '2023-13-01' is not a date/);
});

test('gaps are missing bars: an empty zolt cell, and the move across them counts', () => {
  const prices = walk(30, 4);
  for (const gap of ['', 'null', 'NA', 'N/A', '-', '#N/A']) {
    const lines = ['date,close'];
    prices.forEach((p, i) => {
      lines.push(`${day(2 * i)},${p}`);
      if (i === 20) lines.push(`${day(2 * i + 1)},${gap}`);
    });
    const cells = zoltCells(run(lines.join('\n')).csv);
    const expected = expectedCells(Float32Array.from(prices));
    expected.splice(21, 0, '');
    assert.deepEqual(cells, expected, `gap '${gap}'`);
  }
  // NaN written as a number keeps the library's meaning.
  const withNaN = [...prices.slice(0, 20), NaN, ...prices.slice(20)];
  const csv = run(['close', ...withNaN.map((p) => (Number.isNaN(p) ? 'NaN' : p))].join('\n')).csv;
  assert.deepEqual(zoltCells(csv), expectedCells(Float32Array.from(withNaN)));
});

test('the decimal separator is decided from the whole column, and written back the same way', () => {
  // 1.005 is one thousand and five once 1234,5 shows a decimal comma.
  const prices = [1005, 1234.5, ...walk(20, 5).map((p) => p + 1000)];
  const cell = (p) => { const [w, f] = String(p).split('.'); return `${w.replace(/\B(?=(\d{3})+$)/g, '.')}${f ? `,${f}` : ''}`; };
  const { table, csv } = run(['Datum;Schluss;Kurs', ...prices.map((p, i) => `${day(i)};x;${cell(p)}`)].join('\n'), { column: 'kurs' });
  assert.equal(table.decimal, 'comma');
  assert.deepEqual(Array.from(table.prices), Array.from(Float32Array.from(prices)));
  assert.deepEqual(zoltCells(csv, ';'), expectedCells(Float32Array.from(prices), 'comma'));
  assert.match(csv, /;-?0,\d+\n/);

  const refusals = [
    ['n;close\n1;1.5\n2;1234,5\n', /f\.csv:3: column 2 \('close'\): '1234,5' does not fit the decimal point of '1\.5'/],
    ['close\n"1,5"\n', /'1,5' does not fit the decimal point chosen/, { decimal: 'point' }],
    ['close\n$12.50\n', /f\.csv:2: .*'\$12\.50' is not a number: currency signs/],
    ['close\n12.5 EUR\n', /'12\.5 EUR' is not a number$/],
  ];
  for (const [text, message, options] of refusals)
    assert.throws(() => readCsv(text, { name: 'f.csv', ...options }), { name: 'Error', message }, text);
  // 0.123 cannot be a thousand and something: it is a decimal point.
  assert.throws(() => readCsv('n;close\n1;0.123\n2;1234,5\n', { name: 'z.csv' }), /z\.csv:3: .*'1234,5' does not fit the decimal point of '0\.123'/);
  // Thousands separators in quoted fields.
  assert.deepEqual(Array.from(readCsv('date,close\n2023-01-01,"1,994.80"\n2023-01-02,"12,345"\n').prices), [Math.fround(1994.8), 12345]);
  assert.ok(new CsvError('x') instanceof Error);
});

test('the bytes of the input are kept: BOM, CRLF, quoting, an existing zolt column replaced', () => {
  const prices = walk(20, 6);
  const rows = prices.map((p, i) => `"${day(i)}","a ""b""",${p},old`);
  const { csv } = run(`\ufeffdate,note,close,ZOLT\r\n${rows.join('\r\n')}\r\n`);
  assert.ok(csv.startsWith('\ufeffdate,note,close,ZOLT\r\n'));
  const lines = csv.split('\r\n');
  assert.equal(lines.length, 22);
  const expected = expectedCells(Float32Array.from(prices));
  lines.slice(1, 21).forEach((line, i) => assert.equal(line, `"${day(i)}","a ""b""",${prices[i]},${expected[i]}`));
  // Run on its own output, it gives the same file.
  assert.equal(run(csv).csv, csv);

  assert.throws(() => readCsv(new Uint8Array([0xff, 0xfe, 0x63, 0]), { name: 'u.csv' }), /u\.csv is UTF-16/);
  assert.throws(() => readCsv('\n\n', { name: 'e.csv' }), /e\.csv is empty/);
  assert.throws(() => readCsv('date,close\r\n', { name: 'h.csv' }), /h\.csv has a header and no rows/);
  assert.throws(() => readCsv(gzipSync('close\n1\n'), { name: 'g.csv.gz' }), /g\.csv\.gz is gzip-compressed/);
});

test('column names: close, then close/last, last, price, any case, with or without <>', () => {
  const cases = [
    ['<DATE>\t<TIME>\t<OPEN>\t<CLOSE>\n2023.01.02\t10:00\t1\t2', 3],
    ['Date,Close/Last,Volume\n01/31/2023,1,2', 1],
    ['time;Last;price\n2023-01-31;1;2', 1],
    ['symbol,PRICE\nX,1', 1],
    ['Adj Close,Close\n1,2', 1],
  ];
  for (const [text, column] of cases) assert.equal(readCsv(text).priceColumn, column, text);
  const adjusted = 'date,Adj Close\n2023-01-01,1\n';
  assert.throws(() => readCsv(adjusted, { name: 'a.csv' }), /a\.csv: no price column: the header \(date, Adj Close\) has none named close, close\/last, last, price/);
  assert.equal(readCsv(adjusted, { column: 'adj close' }).priceColumn, 1);
  assert.equal(readCsv(adjusted, { column: '2' }).priceColumn, 1);
  // MetaTrader's separate date and time columns order the bars together.
  const mt = readCsv('<DATE>\t<TIME>\t<CLOSE>\n2023.01.02\t10:00:00\t2\n2023.01.02\t09:00:00\t1\n');
  assert.deepEqual(mt.series[0].rows, [1, 0]);
  assert.equal(mt.dates[0], '2023.01.02 10:00:00');
  // A time column that holds whole moments is the date column's rival, not its time of day.
  assert.deepEqual(readCsv('date,time,close\n2023-01-02,2023-01-02T10:00,1\n').dates, ['2023-01-02']);
});

test('dates in every format read to the same moment', () => {
  const moment = Date.UTC(2023, 0, 31);
  for (const text of ['2023-01-31', '2023.01.31', '20230131', '01/31/2023', '31.01.2023', 'Jan 31 2023', 'Jan 31, 2023', '1675123200', '1675123200000'])
    assert.equal(parseDate(text), moment, text);
  assert.equal(parseDate('2023-01-31T16:00:00Z'), moment + 16 * 3600e3);
  assert.equal(parseDate('2023-01-31 16:00'), moment + 16 * 3600e3);
  for (const text of ['2023-02-30', '31/01/2023', 'yesterday', '']) assert.equal(parseDate(text), undefined, text);
});

test('numbers are read with one rounding and written as std::to_chars writes a float', () => {
  const written = [
    [0.25027534, '0.25027534'], [-0.044081815, '-0.044081815'], [1e-5, '1e-05'], [1e-4, '1e-04'], [0.001, '0.001'],
    [100, '100'], [1e10, '1e+10'], [123456792, '123456790'], [3.4028234663852886e38, '3.4028235e+38'], [2 ** -149, '1e-45'],
    [1 / 3, '0.33333334'], [-0, '-0'], [Infinity, 'inf'], [-Infinity, '-inf'], [1, '1'], [-1, '-1'], [0.5, '0.5'],
  ];
  for (const [value, text] of written) assert.equal(formatFloat(value), text, String(value));
  assert.equal(formatFloat(-0.5, 'comma'), '-0,5');
  assert.equal(formatFloat(new Float32Array(new Uint32Array([0xffc00000]).buffer)[0]), '-nan');
  // Through a double, 1 + 2^-24 + a little rounds twice, down to 1.
  assert.equal(parseFloat32('1.0000000596046447753906250000000001'), 1 + 2 ** -23);
  assert.equal(parseFloat32('1.000000059604644775390625'), 1);
  assert.equal(parseFloat32('1455.219971'), Math.fround(1455.219971));
});
