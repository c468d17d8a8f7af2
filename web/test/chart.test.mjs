// The page's chart is the zolt command's: for the bundled sample it is the
// document `zolt --svg` wrote, docs/sp500-2000-zolt.svg, byte for byte.
//
// Environment: ZOLT_PACKAGE (the staged package's index.js), ZOLT_READER (the
// staged page's reader.js), ZOLT_SOURCE_DIR.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { fixed, renderChart } from '../chart.js';
const { oscillator } = await import(pathToFileURL(process.env.ZOLT_PACKAGE).href);
const { read } = await import(pathToFileURL(process.env.ZOLT_READER).href);
const source = (...path) => readFileSync(join(process.env.ZOLT_SOURCE_DIR, ...path));

test('the sample charts as zolt --svg charts it, from what the page reads', async () => {
  const file = await read(source('data', 'sp500-2000.csv'), { name: 'sp500-2000.csv' });
  const svg = renderChart({ title: 'zolt: sp500-2000.csv', priceLabel: file.columns[file.price], prices: file.prices,
    oscillator: file.values, dates: file.dates });
  assert.equal(svg, source('docs', 'sp500-2000-zolt.svg').toString('utf8'));
});

test('coordinates are printed as printf prints them: ties to even, the sign of a negative zero', () => {
  const cases = [[0.25, '0.2'], [0.75, '0.8'], [1.05, '1.1'], [-0.04, '-0.0'], [-0, '-0.0'], [187.35, '187.3'], [2, '2.0']];
  for (const [value, text] of cases) assert.equal(fixed(value, 1), text, String(value));
});

test('a short series without dates counts bars, and non-finite values break the lines', () => {
  const prices = Float32Array.from({ length: 30 }, (_, i) => (i === 20 ? NaN : 10 + (i % 5)));
  const svg = renderChart({ title: 'zolt: <short> & "odd"', priceLabel: 'close', prices, oscillator: oscillator(prices) });
  assert.match(svg, /zolt: &lt;short&gt; &amp; &quot;odd&quot;/);
  assert.match(svg, />bar<\/text>/);
  assert.equal(svg.match(/<path d="[^"]*"/)[0].split(' M').length - 1, 2);
});
