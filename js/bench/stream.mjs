// Live data, one new bar at a time: a Stream's update() against calling
// oscillator() again on the last 10,000 bars for each new bar. Rounds
// alternate between the two; each figure is the median of its rounds, in
// ns per new bar (µs for the recomputation). The same bits, checked.
//
//   node js/bench/stream.mjs [BARS] [ROUNDS]     (in build/wasm, after the build)
import { load, oscillator, Stream } from '../index.js';

const bars = Number(process.argv[2] ?? 2000);
const rounds = Number(process.argv[3] ?? 15);
const history = 10_000;

const prices = new Float32Array(history + bars);
for (let i = 0, price = 100, state = 12345; i < prices.length; ++i) {
  state = (Math.imul(state, 1103515245) + 12345) >>> 0;
  if (state % 4 !== 0) price = Math.fround(price + (state / 2 ** 32 - 0.5));
  prices[i] = price;
}

const kernelName = await load({ kernel: 'simd128' });
const opened = Stream.open(prices.subarray(0, history));
const streamed = new Float32Array(bars);
const recomputed = new Float32Array(bars);
const window = new Float32Array(history);

const contenders = {
  'Stream update() per bar': () => {
    const stream = opened.copy();
    for (let i = 0; i < bars; ++i) streamed[i] = stream.update(prices[history + i]);
  },
  'Stream peek() per bar': () => {
    for (let i = 0; i < bars; ++i) opened.peek(prices[history + i]);
  },
  'oscillator() on 10,000 bars per bar': () => {
    for (let i = 0; i < bars; ++i) {
      oscillator(prices.subarray(i + 1, history + i + 1), window);
      recomputed[i] = window[history - 1];
    }
  },
};

const times = Object.fromEntries(Object.keys(contenders).map((name) => [name, []]));
for (let round = 0; round <= rounds; ++round) {
  for (const [name, run] of Object.entries(contenders)) {
    const start = process.hrtime.bigint();
    run();
    if (round > 0) times[name].push(Number(process.hrtime.bigint() - start) / bars);  // round 0 warms up
  }
}

// oscillator() on the last 10,000 bars is the whole series' value once the
// held value no longer reaches back further; on this walk it never does.
let differing = 0;
for (let i = 0; i < bars; ++i) if (!Object.is(streamed[i], recomputed[i])) ++differing;

const median = (list) => list.slice().sort((a, b) => a - b)[list.length >> 1];
const update = median(times['Stream update() per bar']);
console.log(`${bars} new bars after ${history}, ${rounds} rounds, ${kernelName}, Node ${process.versions.node}, median per new bar:`);
for (const [name, list] of Object.entries(times)) {
  const ns = median(list);
  console.log(`  ${name.padEnd(38)} ${ns.toFixed(0).padStart(9)} ns   ${(ns / update).toFixed(1).padStart(8)}x update()`);
}
console.log(`  update() and the recomputation differ on ${differing} of ${bars} bars`);
