// The outputs recorded from the native Linux x86-64 build, reproduced bit
// for bit by both modules.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { load, oscillator } from 'zolt';

import { bitsOf, fingerprint, goldenSeries, readSource, seriesFor } from './support.mjs';

// The sample's closes and the zolt column the native command wrote.
function sample() {
  const rows = readSource('tests', 'data', 'golden', 'sp500-2000-zolt.csv').trim().split('\n').slice(1).map((l) => l.split(','));
  return {
    prices: rows.map((row) => Number(row[4])),
    values: new Float32Array(rows.map((row) => (row[7] === '' ? NaN : Number(row[7])))),
  };
}

for (const kernel of ['simd128', 'reference']) {
  test(`${kernel}: every recorded series gives the recorded bits`, async () => {
    await load({ kernel });
    for (const r of goldenSeries()) {
      const output = oscillator(seriesFor(r.kind, r.seed, r.count));
      assert.equal(fingerprint(output), r.hash, `${r.kind} ${r.seed} ${r.count}`);
    }
  });

  test(`${kernel}: the bundled sample gives the native command's column`, async () => {
    await load({ kernel });
    const { prices, values } = sample();
    const output = oscillator(prices);
    assert.deepEqual(bitsOf(output.subarray(14)), bitsOf(values.subarray(14)));
  });
}
