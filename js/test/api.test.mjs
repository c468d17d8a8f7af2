// The package's interface: the library's edge cases, gaps, out and
// in-place calls, the errors for bad input, and memory that grows for large
// series and then stays put.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { FIRST_INDEX, kernel, load, oscillator } from 'zolt';

import { bitsOf, fromBits, seriesFor } from './support.mjs';

const kernels = ['simd128', 'reference'];
const nanBits = 0xffc00000;
const ramp = (n, step = 1) => Array.from({ length: n }, (_, i) => 100 + i * step);
const isGap = (price) => price === null || Number.isNaN(price);

// Which elements get a value: those of real prices from the 15th real one on.
function valued(prices) {
  let real = 0;
  return Array.from(prices, (price) => !isGap(price) && real++ >= FIRST_INDEX);
}

test('oscillator works in Node before load() and picks SIMD128 there', async () => {
  // The first test in this file: nothing has been loaded yet.
  assert.equal(kernel(), null);
  assert.equal(oscillator(ramp(15))[14], 1);
  assert.equal(kernel(), 'simd128');
  assert.equal(await load(), 'simd128');
});

// [name, prices, the values expected from bar 14 on]
const cases = [
  ['15 bars, rising', ramp(15), [1]],
  ['falling', ramp(20, -1), Array(6).fill(-1)],
  ['flat from the start', Array(20).fill(5), Array(6).fill(0)],
  ['one rise, then flat', [1, 2, ...Array(18).fill(2)], Array(6).fill(1)],
  ['a single fall in the window', [...Array(10).fill(3), 2, ...Array(9).fill(2)], Array(6).fill(-1)],
  ['an infinite price makes NaN, and flat windows repeat it', [...ramp(14), Infinity, ...Array(20).fill(Infinity)], Array(21).fill(NaN)],
  ['a change that overflows a float', [...Array(14).fill(3e38), -3e38, ...Array(20).fill(-3e38)], null],
];

for (const k of kernels) {
  test(`${k}: edge cases`, async () => {
    await load({ kernel: k });
    for (const [name, prices, expected] of cases) {
      const output = oscillator(prices);
      assert.equal(output.length, prices.length, name);
      assert.ok(output.subarray(0, 14).every(Number.isNaN), name);
      if (expected) assert.deepEqual([...output.subarray(14)], expected, name);
      // Every NaN result has the one pattern the x86 builds write.
      for (const bits of bitsOf(output.subarray(14))) if ((bits & 0x7f800000) === 0x7f800000 && bits & 0x7fffff) assert.equal(bits, nanBits, name);
    }
    // Overflowing changes: infinite sums, NaN.
    assert.ok(Number.isNaN(oscillator([...Array(14).fill(3e38), -3e38])[14]));
  });

  test(`${k}: short series are not computed at all, and out keeps its first 14`, async () => {
    await load({ kernel: k });
    for (const count of [0, 1, 13, 14]) {
      assert.ok(oscillator(ramp(count)).every(Number.isNaN), `${count}`);
      const out = new Float32Array(count).fill(7);
      assert.equal(oscillator(ramp(count), out), out);
      assert.ok(out.every((v) => v === 7), `${count}`);
    }
    // With gaps (NaN prices) too: out keeps every element without a value.
    const prices = seriesFor('hostileSeries', 42n, 3000);
    const out = new Float32Array(3000).fill(-2);
    assert.equal(oscillator(prices, out), out);
    assert.deepEqual([...out.subarray(0, FIRST_INDEX)], Array(14).fill(-2));
    const fresh = bitsOf(oscillator(prices));
    const has = valued(prices);
    assert.ok(has.includes(false, FIRST_INDEX) && has.includes(true));
    bitsOf(out).forEach((bits, i) => assert.equal(bits, has[i] ? fresh[i] : bitsOf(new Float32Array([-2]))[0], `${i}`));
  });

  test(`${k}: in place gives the same as out of place`, async () => {
    await load({ kernel: k });
    for (const kind of ['randomWalk', 'hostileSeries', 'smallIntegers']) {
      const prices = seriesFor(kind, 7n, 10_000);
      const expected = oscillator(prices);
      const has = valued(prices);
      // The same array, and another view of exactly its floats.
      for (const view of [(a) => a, (a) => new Float32Array(a.buffer)]) {
        const inPlace = prices.slice();
        oscillator(inPlace, view(inPlace));
        // Elements without a value (the first 14, gaps) keep their prices.
        const got = bitsOf(inPlace);
        bitsOf(expected).forEach((bits, i) => assert.equal(got[i], has[i] ? bits : bitsOf(prices)[i], `${kind}, ${i}`));
      }
    }
  });
}

// A series with gaps gives, at its real prices, the values of those prices
// computed alone, and no value at the gaps: as if the gaps' bars were not
// there.
function withoutGaps(prices) {
  const real = [...prices].filter((price) => !isGap(price));
  const values = oscillator(Float32Array.from(real));
  const expected = new Float32Array(prices.length).fill(NaN);
  let k = 0;
  for (let i = 0; i < prices.length; ++i) if (!isGap(prices[i])) expected[i] = values[k++];
  return expected;
}

const walk = Array.from(seriesFor('randomWalk', 9n, 60));
const nanPatterns = [0x7fc00000, 0xffc00000, 0x7f800001, 0xffa5a5a5].map(fromBits);
// [name, prices, the values expected from bar 14 on, when not those of withoutGaps alone]
const gapCases = [
  ['20 leading gaps: no value before the 15th real price', [...Array(20).fill(NaN), ...ramp(30)], [...Array(20).fill(NaN), ...Array(14).fill(NaN), ...Array(16).fill(1)].slice(14)],
  ['gaps in the middle', walk.map((p, i) => ([3, 15, 16, 30, 44].includes(i) ? NaN : p))],
  ['trailing gaps', [...walk.slice(0, 40), ...Array(20).fill(NaN)]],
  ['one gap, the last of 43 prices', [...walk.slice(0, 42), NaN]],
  ['null is a gap', walk.map((p, i) => (i % 7 === 3 ? null : p))],
  ['every NaN pattern is a gap', walk.map((p, i) => (i % 9 === 5 ? nanPatterns[i % 4] : p))],
  ['only gaps', Array(30).fill(NaN), Array(16).fill(NaN)],
  ['14 real prices among gaps: no value', ramp(28).map((p, i) => (i % 2 ? NaN : p)), Array(14).fill(NaN)],
  ['15 real prices among gaps: one value', [...ramp(28).map((p, i) => (i % 2 ? NaN : p)), 200], [...Array(14).fill(NaN), 1]],
  ['a gap is no flat bar: a rise after 14 equal prices', [...Array(14).fill(5), NaN, NaN, 6, NaN], [NaN, NaN, 1, NaN]],
];

for (const k of kernels) {
  test(`${k}: gaps are left out, and get no value; so do a series' first 14 real prices`, async () => {
    await load({ kernel: k });
    for (const [name, prices, expected] of gapCases) {
      const wanted = withoutGaps(prices);
      if (expected) assert.deepEqual([...wanted.subarray(14)], expected, name);
      const floats = Float32Array.from(prices, (p) => (p === null ? NaN : p));
      for (const [form, input] of [['array', prices], ['Float32Array', floats], ['Float64Array', Float64Array.from(floats)]])
        assert.deepEqual(bitsOf(oscillator(input)), bitsOf(wanted), `${name}, ${form}`);
      // out keeps what it held where there is no value, in place too.
      const has = valued(prices);
      const out = new Float32Array(prices.length).fill(-2);
      oscillator(prices, out);
      const inPlace = floats.slice();
      oscillator(inPlace, inPlace);
      for (let i = 0; i < prices.length; ++i) {
        assert.ok(Object.is(out[i], has[i] ? wanted[i] : -2), `${name}, out, ${i}`);
        assert.equal(bitsOf(inPlace)[i], bitsOf(has[i] ? wanted : floats)[i], `${name}, in place, ${i}`);
      }
    }
  });
}

// Engines without SIMD look for gaps in JavaScript, not with the package's
// small gaps module: the same values.
test('gaps are found without SIMD too', async () => {
  const validate = WebAssembly.validate;
  // The library's modules are thousands of bytes, the gaps module about 100.
  WebAssembly.validate = (bytes) => bytes.length > 1000 && validate(bytes);
  try {
    await load({ kernel: 'reference' });
  } finally {
    WebAssembly.validate = validate;
  }
  const results = gapCases.map(([, prices]) => oscillator(Float32Array.from(prices, (p) => (p === null ? NaN : p))));
  await load({ kernel: 'reference' });
  gapCases.forEach(([name, prices], i) => assert.deepEqual(bitsOf(results[i]), bitsOf(withoutGaps(prices)), name));
});

test('out may be prices itself, but no other view that overlaps it', () => {
  const message = 'out overlaps prices without being the same array';
  const buffer = new ArrayBuffer(4 * 40);
  const prices = new Float32Array(buffer, 0, 30);
  const refused = [
    ['out 5 floats on', new Float32Array(buffer, 20, 30), prices],
    ['out 5 floats before', prices, new Float32Array(buffer, 20, 30)],
    ['out over part of Float64 prices', new Float32Array(buffer, 0, 20), new Float64Array(buffer, 0, 20)],
  ];
  for (const [name, out, input] of refused) {
    input.set(ramp(input.length));
    const before = new Uint8Array(buffer).slice();
    assert.throws(() => oscillator(input, out), { name: 'RangeError', message }, name);
    assert.deepEqual(new Uint8Array(buffer), before, `${name}: nothing written`);
  }
  // Views of the same buffer that do not overlap are separate arrays.
  const apart = new Float32Array(buffer, 4 * 30, 10);
  assert.equal(oscillator(new Float32Array(buffer, 0, 10), apart), apart);
});

test('array-likes of numbers are rounded to floats first; other input is refused before any work', async () => {
  const walk = seriesFor('randomWalk', 3n, 500);
  const expected = bitsOf(oscillator(walk));
  for (const prices of [Array.from(walk), Float64Array.from(walk), { length: walk.length, ...Array.from(walk) }])
    assert.deepEqual(bitsOf(oscillator(prices)), expected);
  // Doubles are rounded to the nearest float, as the native hosts do.
  const doubles = Array.from(walk, (p) => p + 1e-9);
  assert.deepEqual(bitsOf(oscillator(doubles)), bitsOf(oscillator(Float32Array.from(doubles))));

  const refused = [
    [undefined, TypeError, /array-like/],
    [null, TypeError, /array-like/],
    [42, TypeError, /array-like/],
    ['1,2,3', TypeError, /array-like/],
    [new DataView(new ArrayBuffer(64)), TypeError, /DataView/],
    [new BigInt64Array(20), TypeError, /BigInt/],
    [[...ramp(20), '5'], TypeError, /prices\[20\] is the string "5", not a number/],
    [[...ramp(20), undefined], TypeError, /prices\[20\] is undefined, not a number \(a missing price is null or NaN\)/],
    [[...ramp(5), , 1], TypeError, /prices\[5\] is undefined/],
    [[...ramp(20), 1n], TypeError, /prices\[20\] is bigint/],
    [[ramp(20)], TypeError, /one-dimensional/],
    [{ length: -1 }, RangeError, /whole number/],
    [{ length: 2 ** 31 }, RangeError, /more than the library's 2147483647/],
  ];
  for (const [prices, type, message] of refused) assert.throws(() => oscillator(prices), { name: type.name, message }, String(prices));

  const badOut = [
    [[], TypeError, /out must be a Float32Array, not an array/],
    [new Float64Array(20), TypeError, /not a Float64Array/],
    [new Float32Array(19), RangeError, /out holds 19 elements, the prices 20/],
  ];
  for (const [out, type, message] of badOut) assert.throws(() => oscillator(ramp(20), out), { name: type.name, message });
  await assert.rejects(load({ kernel: 'avx2' }), TypeError);
});

// The instance's memory, which the package does not hand out: watched
// through WebAssembly.instantiate while the module loads.
async function loadWatched(kernel) {
  const instantiate = WebAssembly.instantiate;
  let memory;
  WebAssembly.instantiate = async (...args) => {
    const result = await instantiate(...args);
    memory = result.instance.exports.memory;
    return result;
  };
  try {
    await load({ kernel });
  } finally {
    WebAssembly.instantiate = instantiate;
  }
  return memory;
}

test('a large series grows the memory once; repeated calls reuse it and leave no copy in it', async () => {
  for (const k of kernels) {
    const memory = await loadWatched(k);
    const count = 20_000_000;
    const prices = new Float32Array(count);
    for (let i = 0, p = 100; i < count; ++i) prices[i] = p += ((i * 7919) % 1000) / 1000 - 0.4995;
    const first = oscillator(prices);
    // The last bars against a short series' own computation.
    const tail = oscillator(prices.subarray(count - 5000));
    assert.deepEqual(bitsOf(first.subarray(count - 4986)), bitsOf(tail.subarray(14)), k);
    const size = memory.buffer.byteLength;
    assert.ok(size >= 4 * count, k);
    for (let i = 0; i < 3; ++i) oscillator(prices, first);
    oscillator(seriesFor('randomWalk', 1n, 1000));
    assert.equal(memory.buffer.byteLength, size, k);
    const scratch = new Uint32Array(memory.buffer, size - 4 * count);
    assert.ok(scratch.every((word) => word === 0), k);
  }
});

test('a series the engine cannot give memory for is refused, and nothing is written', async () => {
  await load({ kernel: 'simd128' });
  const grow = WebAssembly.Memory.prototype.grow;
  WebAssembly.Memory.prototype.grow = () => {
    throw new RangeError('WebAssembly.Memory.grow(): Maximum memory size exceeded');
  };
  try {
    const out = new Float32Array(50_000_000).fill(3);
    assert.throws(() => oscillator(new Float32Array(50_000_000), out), { name: 'RangeError', message: /50000000 prices need \d+ bytes of WebAssembly memory/ });
    assert.ok(out.every((v) => v === 3));
  } finally {
    WebAssembly.Memory.prototype.grow = grow;
  }
});

test('the NaN pattern does not depend on the engine: results are 0xffc00000', async () => {
  for (const k of kernels) {
    await load({ kernel: k });
    const prices = new Float32Array([...ramp(14), Infinity, -Infinity, ...ramp(10)]);
    for (const bits of bitsOf(oscillator(prices).subarray(14, 20))) assert.equal(bits, nanBits, k);
  }
  assert.ok(Number.isNaN(fromBits(nanBits)));
});
