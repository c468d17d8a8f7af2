// Stream, the oscillator one bar at a time (include/zolt_stream.h compiled
// to zolt-stream.wasm): opened anywhere on a series and updated, peeked,
// copied, saved and restored, it gives the bits of the whole series'
// batch; its saved bytes are the header's layout; bad input is refused
// without changing anything.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { load, oscillator, SAVED_SIZE, Stream } from 'zolt';

import { bitsOf, fromBits, Random, seriesFor } from './support.mjs';

const modules = await import(new URL('modules.js', import.meta.resolve('zolt')));
const moduleBytes = (name) => Uint8Array.from(atob(modules[name]), (c) => c.charCodeAt(0));

// The saved value's bits (offset 12): a NaN's pattern, which a JavaScript
// number does not keep.
const savedValueBits = (stream) => new DataView(stream.save().buffer).getUint32(12, true);

// A hostile series with long flat runs (longer than the 240 bars the
// header opens at once), gaps and specials.
function flatRuns(seed, count) {
  const random = new Random(seed);
  const prices = seriesFor('hostileSeries', seed, count);
  for (let i = 0; i < count;) {
    const run = random.below(4) === 0 ? 250 + random.below(300) : random.below(20);
    for (let j = i + 1; j < Math.min(count, i + run); ++j) prices[j] = prices[i];
    i += run + 1 + random.below(30);
  }
  return prices;
}

const series = [
  ['random walk', seriesFor('randomWalk', 11, 1500)],
  ['hostile: NaN, infinities, denormals', seriesFor('hostileSeries', 12, 1500)],
  ['small integers: flat windows', seriesFor('smallIntegers', 13, 1500)],
  ['long flat runs with gaps', flatRuns(14, 3000)],
  ['random bits', seriesFor('randomBits', 15, 800)],
];

// The batch by the library's export called by hand on the real prices
// (gaps left out), spread back to the series' bars: NaN bits for none.
function exportBatch(kernel, prices) {
  const module = new WebAssembly.Module(moduleBytes(kernel));
  const { exports } = new WebAssembly.Instance(module, {});
  exports.memory.grow(Math.ceil((8 * prices.length) / 65536) + 1);
  const words = bitsOf(prices);
  const real = words.filter((w) => (w & 0x7fffffff) <= 0x7f800000);
  const base = exports.__heap_base.value;
  const memory = new Uint32Array(exports.memory.buffer, base, 2 * real.length + 32);
  memory.set(real);
  exports.ZOLT(base, 0, real.length, base + 4 * real.length);
  const values = new Uint32Array(prices.length).fill(0x7fc00000);
  for (let i = 0, k = 0; i < prices.length; ++i) {
    if ((words[i] & 0x7fffffff) > 0x7f800000) continue;
    if (k >= 14) values[i] = memory[real.length + k];
    ++k;
  }
  return values;
}

for (const kernel of ['simd128', 'reference']) {
  test(`${kernel}: opened anywhere and updated, peeked, copied, saved and restored, a stream gives the batch bits`, async () => {
    await load({ kernel });
    const random = new Random(99);
    for (const [name, prices] of series) {
      const batch = bitsOf(oscillator(prices));
      const byExport = exportBatch(kernel, prices);
      const isGap = (i) => prices[i] !== prices[i];
      for (let i = 0; i < prices.length; ++i) if (!isGap(i)) assert.equal(batch[i] >>> 0, byExport[i], `${name}: batch and export at ${i}`);
      const last = (i) => { // the value after bar i: that of the last real price up to i
        for (let j = i; j >= 0; --j) if (!isGap(j)) return batch[j];
        return 0x7fc00000;
      };
      const starts = [0, 1, 13, 14, 15, 300, ...Array.from({ length: 4 }, () => random.below(prices.length))];
      for (const start of starts) {
        const where = `${name}, opened at ${start}`;
        // As an array of numbers with null gaps, as a user may pass it.
        const history = Array.from(prices.subarray(0, start), (p) => (p !== p && random.below(2) ? null : p));
        let stream = Stream.open(history);
        assert.ok(Object.is(stream.value, fromBits(last(start - 1))), `${where}: the value`);
        let branch = null;
        for (let i = start; i < prices.length; ++i) {
          const at = `${where}, bar ${i}`;
          const before = stream.save();
          const peeked = stream.peek(prices[i]);
          assert.deepEqual(stream.save(), before, `${at}: peek changed the stream`);
          const value = stream.update(prices[i]);
          assert.ok(Object.is(peeked, value), `${at}: peek ${peeked}, update ${value}`);
          if (isGap(i)) {
            assert.ok(Number.isNaN(value), at);
            assert.deepEqual(stream.save(), before, `${at}: a gap changed the stream`);
          } else {
            assert.ok(Object.is(value, fromBits(batch[i])), `${at}: ${value}, batch ${fromBits(batch[i])}`);
          }
          assert.ok(Object.is(stream.value, fromBits(last(i))), at);
          if (random.below(50) === 0) assert.equal(savedValueBits(stream), last(i) >>> 0, `${at}: the value's bits`);
          if (random.below(40) === 0) stream = Stream.restore(stream.save());
          if (random.below(100) === 0 && !branch) {
            // A copy fed other prices moves on alone, with its own series' bits.
            const copy = stream.copy();
            const other = Float32Array.from(prices.subarray(0, i + 1));
            const tail = seriesFor('randomWalk', i, 40);
            branch = { copy, whole: new Float32Array([...other, ...tail]), from: i + 1 };
          }
          if (branch && branch.from < branch.whole.length) {
            const expected = oscillator(branch.whole)[branch.from];
            const got = branch.copy.update(branch.whole[branch.from]);
            if (branch.whole[branch.from] === branch.whole[branch.from]) assert.ok(Object.is(got, expected), `${at}: the copy`);
            ++branch.from;
          }
        }
      }
    }
  });
}

// CRC-32 (zlib's), by a table: the test's own, not the header's.
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let crc = 0xffffffff;
  for (const b of bytes) crc = crcTable[(crc ^ b) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

// The saved layout, version 1, written out field by field.
function layout({ value = 0, bars = 0, prices = [], version = 1, magic = 'zoltSTRM' }) {
  const bytes = new Uint8Array(88);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < 8; ++i) bytes[i] = magic.charCodeAt(i);
  view.setUint32(8, version, true);
  view.setFloat32(12, value, true);
  view.setBigUint64(16, BigInt(bars), true);
  prices.forEach((p, i) => view.setFloat32(24 + 4 * (15 - prices.length + i), p, true));
  view.setUint32(84, crc32(bytes.subarray(0, 84)), true);
  return bytes;
}

test('saved bytes are the layout: magic, version 1, value, bars, the window oldest first, CRC-32', () => {
  assert.equal(SAVED_SIZE, 88);
  const rising = Array.from({ length: 20 }, (_, i) => i + 1);
  const cases = [
    ['empty', [], { }],
    ['three bars: the window ends with them, after zeros', [5, 6.5, -1], { bars: 3, prices: [5, 6.5, -1] }],
    ['20 rising bars: +1', rising, { value: 1, bars: 20, prices: rising.slice(5) }],
    ['20 falling bars: -1', rising.map((p) => -p), { value: -1, bars: 20, prices: rising.slice(5).map((p) => -p) }],
  ];
  for (const [name, history, fields] of cases) {
    const bytes = Stream.open(history).save();
    assert.ok(bytes instanceof Uint8Array, name);
    assert.deepEqual(bytes, layout(fields), name);
    assert.deepEqual(Stream.restore(bytes).save(), bytes, `${name}: restored`);
  }
  // Past 2^32 bars, the high word: a restored stream keeps it.
  const big = layout({ value: 0.5, bars: 2 ** 32 + 7, prices: rising.slice(5) });
  assert.deepEqual(Stream.restore(big).save(), big);
  assert.equal(Stream.restore(big).value, 0.5);
});

test('restore refuses each bad buffer with a RangeError that names it', () => {
  const good = Stream.open(Array.from({ length: 30 }, (_, i) => (i * 7) % 11)).save();
  const edit = (change) => { const b = good.slice(); change(b, new DataView(b.buffer)); return b; };
  const resealed = (change) => edit((b, v) => { change(b, v); v.setUint32(84, crc32(b.subarray(0, 84)), true); });
  const cases = [
    ['nothing', new Uint8Array(0), /short/],
    ['7 bytes', good.slice(0, 7), /short/],
    ['the magic alone', good.slice(0, 8), /short/],
    ['up to the version', good.slice(0, 12), /short/],
    ['87 bytes', good.slice(0, 87), /short/],
    ['zeros', new Uint8Array(88), /foreign/],
    ['another magic', resealed((b) => { b[0] = 0x5a; }), /foreign/],
    ['a short buffer of another magic', good.slice(0, 5).fill(1), /short/],
    ['version 2', resealed((b, v) => v.setUint32(8, 2, true)), /version 2/],
    ['version 0, short', edit((b, v) => v.setUint32(8, 0, true)).slice(0, 20), /version 0/],
    ['a price changed', edit((b) => { b[40] ^= 1; }), /corrupt/],
    ['the checksum changed', edit((b) => { b[87] ^= 0x80; }), /corrupt/],
    ['3 bars with a value', layout({ value: 0.25, bars: 3, prices: [1, 2, 3] }), /corrupt/],
    ['3 bars with a fourth price', layout({ bars: 3, prices: [9, 1, 2, 3] }), /corrupt/],
  ];
  for (const [name, bytes, message] of cases) assert.throws(() => Stream.restore(bytes), (e) => e instanceof RangeError && message.test(e.message), name);
  // A longer buffer: only the first 88 bytes are read; ArrayBuffers and other views are bytes too.
  const longer = new Uint8Array(100); longer.set(good);
  const shared = new Uint8Array(new SharedArrayBuffer(88)); shared.set(good);
  for (const bytes of [longer, good.buffer, new DataView(good.buffer), shared.buffer]) assert.deepEqual(Stream.restore(bytes).save(), good);
  for (const bytes of [null, undefined, [1, 2], 'zoltSTRM', 88]) assert.throws(() => Stream.restore(bytes), TypeError);
});

test('update and peek refuse a price that is not a number and change nothing; a gap changes nothing', () => {
  const stream = Stream.open(seriesFor('randomWalk', 3, 40));
  const saved = stream.save();
  const value = stream.value;
  for (const price of ['1', undefined, {}, 1n, true, [1], new Float32Array(1)]) {
    assert.throws(() => stream.update(price), TypeError, String(price));
    assert.throws(() => stream.peek(price), TypeError, String(price));
  }
  for (const gap of [NaN, null]) {
    assert.ok(Number.isNaN(stream.update(gap)));
    assert.ok(Number.isNaN(stream.peek(gap)));
  }
  assert.deepEqual(stream.save(), saved);
  assert.ok(Object.is(stream.value, value));
  // Before the 15th bar: NaN, and a fresh Stream is an empty one.
  const young = new Stream();
  assert.deepEqual(young.save(), Stream.open([]).save());
  for (let i = 0; i < 14; ++i) assert.ok(Number.isNaN(young.update(i % 3)) && Number.isNaN(young.value));
  assert.ok(!Number.isNaN(young.peek(1)) && !Number.isNaN(young.update(1)));
  assert.throws(() => Stream.open('12'), TypeError);
  assert.throws(() => Stream.open([1, 'x']), TypeError);
});

test("the Stream's module imports the library module's memory and ZOLT, and has no data of its own", () => {
  const bytes = moduleBytes('stream');
  const module = new WebAssembly.Module(bytes);
  assert.deepEqual(WebAssembly.Module.imports(module), [
    { module: 'env', name: 'memory', kind: 'memory' }, { module: 'zolt', name: 'ZOLT', kind: 'function' }]);
  // Sections: no data (11), which would sit in memory the library's module uses.
  const ids = [];
  for (let p = 8; p < bytes.length;) {
    ids.push(bytes[p++]);
    let size = 0;
    for (let shift = 0; ; shift += 7) { const b = bytes[p++]; size |= (b & 0x7f) << shift; if (b < 0x80) break; }
    p += size;
  }
  assert.ok(!ids.includes(11), `sections ${ids}`);
});

test('a stream goes on with the same bits after oscillator() has grown the memory', async () => {
  await load({ kernel: 'simd128' });
  const prices = seriesFor('randomWalk', 21, 400);
  const batch = oscillator(prices);
  const stream = Stream.open(prices.subarray(0, 200));
  for (let i = 200; i < 300; ++i) stream.update(prices[i]);
  oscillator(new Float32Array(3_000_000).fill(1));
  const opened = Stream.open(seriesFor('randomWalk', 21, 2_000_000).subarray(0, 300));
  for (let i = 300; i < 400; ++i) {
    assert.ok(Object.is(stream.update(prices[i]), batch[i]), `bar ${i}`);
    assert.ok(Object.is(opened.update(prices[i]), stream.value), `bar ${i}, opened after`);
  }
});
