// The outputs recorded from the native Linux x86-64 build, reproduced bit
// for bit by both modules: by their export, gaps (NaN prices) and all, and
// by oscillator() for every series without a gap (with gaps, oscillator()
// leaves them out: api.test.mjs).
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { load, oscillator } from 'zolt';

import { bitsOf, fingerprint, goldenSeries, readSource, seriesFor } from './support.mjs';

const modules = await import(new URL('modules.js', import.meta.resolve('zolt')));

// The module's export on a series, separate prices and output in its memory.
function exportOf(kernel) {
  const bytes = Uint8Array.from(atob(modules[kernel]), (c) => c.charCodeAt(0));
  const { exports } = new WebAssembly.Instance(new WebAssembly.Module(bytes), {});
  const base = exports.__heap_base.value;
  return (prices) => {
    const count = prices.length;
    const needed = base + 8 * count - exports.memory.buffer.byteLength;
    if (needed > 0) exports.memory.grow(Math.ceil(needed / 65536));
    new Float32Array(exports.memory.buffer, base, count).set(prices);
    const output = new Float32Array(exports.memory.buffer, base + 4 * count, count).fill(NaN);
    exports.ZOLT(base, 0, count, base + 4 * count);
    return output.slice();
  };
}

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
    const computed = exportOf(kernel);
    let gapless = 0;
    for (const r of goldenSeries()) {
      const prices = seriesFor(r.kind, r.seed, r.count);
      assert.equal(fingerprint(computed(prices)), r.hash, `${r.kind} ${r.seed} ${r.count}, the export`);
      if (prices.some(Number.isNaN)) continue;
      assert.equal(fingerprint(oscillator(prices)), r.hash, `${r.kind} ${r.seed} ${r.count}`);
      ++gapless;
    }
    assert.ok(gapless > 50, `${gapless} series without gaps`);
  });

  test(`${kernel}: the bundled sample gives the native command's column`, async () => {
    await load({ kernel });
    const { prices, values } = sample();
    const output = oscillator(prices);
    assert.deepEqual(bitsOf(output.subarray(14)), bitsOf(values.subarray(14)));
  });
}
