// Times the package's two WebAssembly modules against a straightforward
// JavaScript implementation of the same rule, on one random walk, side by
// side in one run: rounds alternate between the contenders, and each figure
// is the median of its rounds, in ns per bar. The modules are timed through
// oscillator(), copies in and out of their memory included, after a first
// call that grows the memory: on a Float32Array, on a plain Array, and on
// the walk with one gap (NaN) in every 1000 bars, which oscillator() leaves
// out.
//
//   node js/bench/oscillator.mjs [BARS] [ROUNDS]     (in build/wasm, after the build)
import { load, oscillator } from '../index.js';
import { simd128 } from '../modules.js';

const bars = Number(process.argv[2] ?? 1_000_000);
const rounds = Number(process.argv[3] ?? 15);

// The rule as one would write it by hand in JavaScript: float differences
// through Math.fround, double sums, the weights from Math.cos.
function straightforward(prices) {
  const output = new Float32Array(prices.length).fill(NaN, 0, 14);
  let held = 0;
  for (let i = 14; i < prices.length; ++i) {
    let up = 0;
    let down = 0;
    for (let j = 1; j <= 14; ++j) {
      const weight = 1 - Math.cos((j * 6.283185307) / 15);
      const rise = Math.fround(prices[i - j + 1] - prices[i - j]);
      if (rise > 0) up += weight * rise;
      const fall = Math.fround(prices[i - j] - prices[i - j + 1]);
      if (fall > 0) down += weight * fall;
    }
    if (up + down !== 0) held = (up - down) / (up + down);
    output[i] = held;
  }
  return output;
}

const prices = new Float32Array(bars);
for (let i = 0, price = 100, state = 12345; i < bars; ++i) {
  state = (Math.imul(state, 1103515245) + 12345) >>> 0;
  if (state % 4 !== 0) price = Math.fround(price + (state / 2 ** 32 - 0.5));
  prices[i] = price;
}
const out = new Float32Array(bars);
const array = Array.from(prices);
const gapped = prices.map((price, i) => (i % 1000 === 500 ? NaN : price));

// The SIMD128 module's export called by hand on a series already in its
// memory: the computation without oscillator()'s checks and copies.
function exportAlone() {
  const bytes = Uint8Array.from(atob(simd128), (c) => c.charCodeAt(0));
  const { exports } = new WebAssembly.Instance(new WebAssembly.Module(bytes), {});
  const base = exports.__heap_base.value;
  exports.memory.grow(Math.ceil((8 * bars) / 65536) + 1);
  new Float32Array(exports.memory.buffer, base, bars).set(prices);
  return () => exports.ZOLT(base, 0, bars, base + 4 * bars);
}

const contenders = {
  'ZOLT export alone, SIMD128': async () => exportAlone(),
  'oscillator(), SIMD128': async () => { await load({ kernel: 'simd128' }); return () => oscillator(prices, out); },
  'oscillator(), reference': async () => { await load({ kernel: 'reference' }); return () => oscillator(prices, out); },
  'oscillator(), SIMD128, Array': async () => { await load({ kernel: 'simd128' }); return () => oscillator(array, out); },
  'oscillator(), SIMD128, gaps': async () => { await load({ kernel: 'simd128' }); return () => oscillator(gapped, out); },
  'straightforward JavaScript': async () => () => straightforward(prices),
};

const times = Object.fromEntries(Object.keys(contenders).map((name) => [name, []]));
for (let round = 0; round <= rounds; ++round) {
  for (const [name, prepare] of Object.entries(contenders)) {
    const run = await prepare();
    run();  // a freshly loaded module grows its memory on its first call
    const start = process.hrtime.bigint();
    run();
    const ns = Number(process.hrtime.bigint() - start) / bars;
    if (round > 0) times[name].push(ns);  // round 0 warms up
  }
}

// The same bits, or the comparison means nothing.
await load({ kernel: 'simd128' });
const exact = oscillator(prices);
const byHand = straightforward(prices);
let differing = 0;
for (let i = 14; i < bars; ++i) if (!Object.is(exact[i], byHand[i])) ++differing;

const median = (list) => list.slice().sort((a, b) => a - b)[list.length >> 1];
const simd = median(times['oscillator(), SIMD128']);
console.log(`${bars} bars, ${rounds} rounds, Node ${process.versions.node}, median ns per bar:`);
for (const [name, list] of Object.entries(times)) {
  const ns = median(list);
  console.log(`  ${name.padEnd(30)} ${ns.toFixed(2).padStart(8)} ns   ${(ns / simd).toFixed(1).padStart(6)}x SIMD128`);
}
console.log(`  straightforward JavaScript differs from the library on ${differing} of ${bars - 14} bars`);
