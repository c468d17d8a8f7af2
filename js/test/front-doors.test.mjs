// The front doors' shared table of cases (tests/data/front-doors/, whose
// README.md lists them): every NAME.csv there, read here as plain CSV, one
// series per symbol, each given to oscillator() oldest first, and the values
// put back at their rows must be NAME.expected's, bit for bit. The package
// takes plain arrays, without times: a case whose expected is a refusal
// about times does not apply to it, and is reported as skipped.
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { test } from 'node:test';

import { load, oscillator } from 'zolt';

import { readSource, sourceDir } from './support.mjs';

const folder = ['tests', 'data', 'front-doors'];
// The refusals that need times, which a plain array does not have.
const aboutTimes = ['both ways'];

const names = readdirSync([sourceDir, ...folder].join('/')).filter((name) => name.endsWith('.csv')).map((name) => name.slice(0, -4)).sort();

// Header first, comma-separated, no quotes; an empty close cell is a gap.
function readCase(name) {
  const [header, ...lines] = readSource(...folder, `${name}.csv`).replace(/\r?\n$/, '').split(/\r?\n/);
  const columns = header.split(',');
  const column = (wanted) => columns.indexOf(wanted);
  const [date, symbol, close] = ['date', 'symbol', 'close'].map(column);
  assert.ok(close >= 0, `${name}.csv has no close column`);
  const rows = lines.map((line, row) => {
    const cells = line.split(',');
    assert.equal(cells.length, columns.length, `${name}.csv, row ${row + 1}: ${line}`);
    return { row, date: date >= 0 ? cells[date] : '', symbol: symbol >= 0 ? cells[symbol] : '', price: cells[close] === '' ? null : Number(cells[close]) };
  });
  return { rows, dated: date >= 0 };
}

// One line per data row: '' for no value, else %.9g of a float ('nan' for NaN).
function readExpected(name) {
  const text = readSource(...folder, `${name}.expected`);
  const refusal = /^refused: (.+)\n?$/.exec(text);
  if (refusal) return { refused: refusal[1] };
  return {
    values: text.replace(/\n$/, '').split('\n').map((line) =>
      line === '' || line === 'nan' ? NaN : line === 'inf' ? Infinity : line === '-inf' ? -Infinity : Math.fround(Number(line))),
    valued: text.replace(/\n$/, '').split('\n').map((line) => line !== ''),
  };
}

// The values at the rows, each series computed on its own, oldest first
// (a stable sort: equal dates keep the file's order).
function computed({ rows, dated }) {
  const values = new Float32Array(rows.length).fill(NaN);
  const series = new Map();
  for (const r of rows) {
    if (!series.has(r.symbol)) series.set(r.symbol, []);
    series.get(r.symbol).push(r);
  }
  for (const members of series.values()) {
    const ordered = dated ? members.slice().sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0)) : members;
    const output = oscillator(ordered.map((r) => r.price));
    ordered.forEach((r, i) => { values[r.row] = output[i]; });
  }
  return values;
}

test('the front doors\' table has cases', () => {
  assert.ok(names.length >= 10, names.join(', '));
});

for (const name of names) {
  const expected = readExpected(name);
  const notApplicable = expected.refused && aboutTimes.some((phrase) => expected.refused.includes(phrase));
  test(`front door case ${name}`, { skip: notApplicable && `not applicable: refused (${expected.refused}), but the package takes no times` }, async () => {
    const input = readCase(name);
    for (const kernel of ['simd128', 'reference']) {
      await load({ kernel });
      if (expected.refused) {
        assert.throws(() => computed(input), (error) => error.message.includes(expected.refused), `${kernel}: refused with "${expected.refused}"`);
        continue;
      }
      const values = computed(input);
      assert.equal(expected.values.length, input.rows.length, `${name}.expected has a line per row`);
      for (let row = 0; row < values.length; ++row)
        assert.ok(Object.is(values[row], expected.values[row]), `${kernel}, row ${row + 1} (${input.rows[row].date} ${input.rows[row].symbol}): ${values[row]}, expected ${expected.valued[row] ? expected.values[row] : 'no value'}`);
    }
  });
}
