// The modules' export itself, as code that manages the wasm memory by hand
// calls it: nothing touched when count <= 14, output[0 .. 13] left alone,
// and arrays that overlap in any way, in place included, computed as if
// they were apart.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { bitsOf, seriesFor } from './support.mjs';

const modules = await import(new URL('modules.js', import.meta.resolve('zolt')));

function instantiate(kernel) {
  const bytes = Uint8Array.from(atob(modules[kernel]), (c) => c.charCodeAt(0));
  const module = new WebAssembly.Module(bytes);
  assert.deepEqual(WebAssembly.Module.imports(module), []);
  const { exports } = new WebAssembly.Instance(module, {});
  exports.memory.grow(64);
  return { ...exports, base: exports.__heap_base.value };
}

const poison = 0x7fa5a5a5;

for (const kernel of ['simd128', 'reference']) {
  test(`${kernel}: the module imports nothing and exports ZOLT, its memory and __heap_base`, () => {
    const { ZOLT, memory, __heap_base: heapBase } = instantiate(kernel);
    assert.equal(typeof ZOLT, 'function');
    assert.ok(memory instanceof WebAssembly.Memory);
    // The stack comes first, below the data.
    assert.ok(heapBase.value >= 262144);
  });

  test(`${kernel}: nothing is read or written when count <= 14, and output[0 .. 13] is never written`, () => {
    const zolt = instantiate(kernel);
    const words = new Uint32Array(zolt.memory.buffer);
    for (const count of [-2147483648, -1, 0, 1, 14]) {
      words.fill(poison, zolt.base / 4, zolt.base / 4 + 64);
      // Addresses past the end of memory would trap if they were touched.
      zolt.ZOLT(0xfffffff0, 0, count, 0xfffffff0);
      zolt.ZOLT(zolt.base, 0, count, zolt.base + 128);
      assert.ok(words.subarray(zolt.base / 4, zolt.base / 4 + 64).every((w) => w === poison), `${count}`);
    }
    const prices = new Float32Array(zolt.memory.buffer, zolt.base, 100);
    prices.set(seriesFor('randomWalk', 5n, 100));
    words.fill(poison, zolt.base / 4 + 100, zolt.base / 4 + 200);
    zolt.ZOLT(zolt.base, 12345, 100, zolt.base + 400);
    assert.ok(words.subarray(zolt.base / 4 + 100, zolt.base / 4 + 114).every((w) => w === poison));
  });

  test(`${kernel}: overlapping arrays give the values of separate ones`, () => {
    const zolt = instantiate(kernel);
    // Long enough for several of the export's chunks, with flat runs that
    // cross them so the held value must carry over.
    for (const kind of ['randomWalk', 'hostileSeries', 'smallIntegers', 'flat']) {
      const count = 20_000;
      const prices = kind === 'flat'
        ? Float32Array.from({ length: count }, (_, i) => Math.floor(i / 5000) + (i % 4099 === 7 ? 0.5 : 0))
        : seriesFor(kind, 11n, count);
      const apart = zolt.base + 8 * count + 4096;
      new Float32Array(zolt.memory.buffer, zolt.base, count).set(prices);
      zolt.ZOLT(zolt.base, 0, count, apart);
      const expected = new Float32Array(zolt.memory.buffer, apart, count).slice(14);
      // Output below prices, in place, and above, by whole and partial floats.
      for (const shift of [-4 * 5000, -56, -55, -4, -1, 0, 1, 4, 52, 56, 4 * 4100, 4 * 19_999]) {
        const from = zolt.base + 4 * 5000 + 4096;
        new Float32Array(zolt.memory.buffer, from, count).set(prices);
        zolt.ZOLT(from, 0, count, from + shift);
        const bytes = new Uint8Array(zolt.memory.buffer, from + shift + 4 * 14, 4 * (count - 14)).slice();
        assert.deepEqual(bitsOf(new Float32Array(bytes.buffer)), bitsOf(expected), `${kind}, output at prices ${shift >= 0 ? '+' : ''}${shift} bytes`);
      }
    }
  });
}
