// The page's reader in Node: both of its modules (SIMD128 and the scalar
// reference) give the same bytes and the same refusals for every case of
// the front doors' table and for the sample, and the texts the page shows
// are the cells of those bytes. (The page test compares them with the
// command's.)
//
// Environment: ZOLT_READER (the staged page's reader.js), ZOLT_SOURCE_DIR.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

const { load, output, read, Refusal } = await import(pathToFileURL(process.env.ZOLT_READER).href);
const { Texts, textStarts } = await import(pathToFileURL(process.env.ZOLT_READER.replace(/reader\.js$/, 'texts.js')).href);
const source = process.env.ZOLT_SOURCE_DIR;
const frontDoors = join(source, 'tests', 'data', 'front-doors');
const files = [...(existsSync(frontDoors) ? readdirSync(frontDoors).filter((n) => n.endsWith('.csv')).map((n) => join(frontDoors, n)) : []),
  join(source, 'data', 'sp500-2000.csv')];

async function readAll(kernel) {
  await load({ kernel });
  const results = [];
  for (const path of files) {
    try {
      results.push(Buffer.from(output(await read(readFileSync(path), { name: path }))).toString('base64'));
    } catch (e) {
      if (!(e instanceof Refusal)) throw e;
      results.push(`refused: ${e.message}`);
    }
  }
  return results;
}

test('both reader modules give the same bytes and refusals', async () => {
  const simd128 = await readAll('simd128');
  const reference = await readAll('reference');
  assert.ok(simd128.some((r) => r.startsWith('refused: ')) && simd128.some((r) => !r.startsWith('refused: ')));
  files.forEach((path, i) => assert.equal(reference[i], simd128[i], path));
});

// The sample has one series, oldest first: the texts of its bars are its
// rows' date, its close (as the float the reader read) and its zolt cell.
test('the charted bars\' texts are the written cells', async () => {
  await load({ kernel: 'simd128' });
  const file = await read(readFileSync(join(source, 'data', 'sp500-2000.csv')), { name: 'sp500-2000.csv', texts: true });
  const written = Buffer.from(output(file));
  assert.ok(written.equals(Buffer.from(output(file))), 'a second download is the first\'s bytes');
  const lines = written.toString('utf8').trim().split('\n').slice(1).map((line) => line.split(','));
  const texts = new Texts(file.texts, textStarts(file.texts), file.prices.length, file.times.length > 0);
  assert.equal(lines.length, file.prices.length);
  const float = (text) => Math.fround(Number(text));
  lines.forEach((cells, i) => {
    assert.deepEqual([texts.date(i), float(texts.price(i)), texts.value(i)], [cells[0], float(cells[4]), cells[7]], `bar ${i + 1}`);
    assert.equal(float(texts.price(i)), file.prices[i]);
  });
  assert.equal(file.times[0], Date.UTC(2000, 0, 3) / 1000);
});

// The candles' columns are the reader's: MetaTrader's <OPEN> is open too,
// and a file without all three has none.
test('the open, high and low columns come from the reader', async () => {
  await load({ kernel: 'simd128' });
  const rows = Array.from({ length: 20 }, (_, i) => `2023.01.${String(i + 1).padStart(2, '0')}\t${10 + i}\t${11 + i}\t${9 + i}\t${10 + i}`);
  const metaTrader = await read(`<DATE>\t<OPEN>\t<HIGH>\t<LOW>\t<CLOSE>\n${rows.join('\n')}\n`, { name: 'mt5.csv' });
  assert.deepEqual(metaTrader.candles, [1, 2, 3]);
  const sample = await read(readFileSync(join(source, 'data', 'sp500-2000.csv')), { name: 'sp500-2000.csv' });
  assert.deepEqual(sample.candles, [1, 2, 3]);
  const closes = await read(`close\n${rows.map((_, i) => 10 + i).join('\n')}\n`, { name: 'close.csv' });
  assert.equal(closes.candles, null);
});

// Reading and writing tell how far they are, in bytes of the input, rising.
test('progress is told while reading and while writing', async () => {
  const bytes = Buffer.from(`close\n${Array.from({ length: 100_000 }, (_, i) => 100 + (i % 37)).join('\n')}\n`);
  const [reading, writing] = [[], []];
  const file = await read(bytes, { name: 'long.csv', onProgress: (done) => reading.push(done) });
  let size = 0;
  file.write((chunk) => (size += chunk.length), (done) => writing.push(done));
  for (const told of [reading, writing]) {
    assert.ok(told.length >= 5 && told.every((n, k) => n > (told[k - 1] ?? 0) && n <= bytes.length), told.join(' '));
  }
  assert.ok(size > bytes.length);
});
