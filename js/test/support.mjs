// Shared by the package's tests: the seeded series of the C++ tests
// (tests/support/random_series.h), the golden files' fingerprint, and
// where the repository's golden files are.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

// The repository holds tests/data/golden and data; the test command passes it.
export const sourceDir = process.env.ZOLT_SOURCE_DIR ?? fileURLToPath(new URL('../..', import.meta.url));
export const readSource = (...path) => readFileSync(join(sourceDir, ...path), 'utf8');

const mask = (1n << 64n) - 1n;

// SplitMix64, as the C++ tests' Random.
export class Random {
  constructor(seed) {
    this.state = BigInt(seed);
  }
  next() {
    this.state = (this.state + 0x9e3779b97f4a7c15n) & mask;
    let z = this.state;
    z = ((z ^ (z >> 30n)) * 0xbf58476d1ce4e5b9n) & mask;
    z = ((z ^ (z >> 27n)) * 0x94d049bb133111ebn) & mask;
    return z ^ (z >> 31n);
  }
  below(bound) {
    return Number(this.next() % BigInt(bound));
  }
  unit() {
    return (Number(this.next() >> 40n) - 2 ** 23) * 2 ** -23;
  }
}

export function fromBits(bits) {
  return new Float32Array(new Uint32Array([bits]).buffer)[0];
}

export function bitsOf(floats) {
  return new Uint32Array(floats.buffer, floats.byteOffset, floats.length);
}

function randomWalk(random, count) {
  const prices = new Float32Array(count);
  let price = 100;
  for (let i = 0; i < count; ++i) {
    if (random.below(4) !== 0) price = Math.fround(price + random.unit());
    prices[i] = price;
  }
  return prices;
}

// The specials as bit patterns: a NaN's sign survives only that way.
const specialBits = bitsOf(new Float32Array([
  NaN, NaN, Infinity, -Infinity, 3.0e38, -3.0e38, 3.4028234663852886e38, -3.4028234663852886e38,
  1e-30, -1e-30, 2 ** -149, 1e-40, -1e-40, 0, -0, -100, 1]));
specialBits[0] = 0x7fc00000;
specialBits[1] = 0xffc00000;

function hostileSeries(random, count) {
  const prices = randomWalk(random, count);
  const bits = bitsOf(prices);
  for (let i = 0; i < count; ++i) {
    switch (random.below(8)) {
      case 0: bits[i] = specialBits[random.below(specialBits.length)]; break;
      case 1: prices[i] = -prices[i]; break;
      case 2: prices[i] = Math.fround(prices[i] * Math.fround(1e-38)); break;
      default: break;
    }
  }
  return prices;
}

function randomBits(random, count) {
  const prices = new Float32Array(count);
  const bits = bitsOf(prices);
  for (let i = 0; i < count; ++i) bits[i] = Number(random.next() & 0xffffffffn);
  return prices;
}

function smallIntegers(random, count) {
  const prices = new Float32Array(count);
  for (let i = 0; i < count; ++i) prices[i] = random.below(5);
  return prices;
}

export const seriesKinds = { randomWalk, hostileSeries, randomBits, smallIntegers };

export function seriesFor(kind, seed, count) {
  return seriesKinds[kind](new Random(seed), count);
}

// FNV-1a (64 bits) over the little-endian bytes of bars 14 on, in two
// 32-bit halves: the prime is 2^40 + 0x1b3.
export function fingerprint(output) {
  const bits = bitsOf(output);
  let hi = 0xcbf29ce4, lo = 0x84222325;
  for (let i = 14; i < bits.length; ++i) {
    for (let shift = 0; shift < 32; shift += 8) {
      lo = (lo ^ ((bits[i] >>> shift) & 0xff)) >>> 0;
      const low = lo * 0x1b3;
      const carry = Math.floor(low / 2 ** 32);
      hi = (hi * 0x1b3 + carry + ((lo << 8) >>> 0)) % 2 ** 32;
      lo = low % 2 ** 32;
    }
  }
  return ((BigInt(hi) << 32n) | BigInt(lo)).toString(16);
}

// tests/data/golden/series.txt: kind seed count fingerprint.
export function goldenSeries() {
  return readSource('tests', 'data', 'golden', 'series.txt').split('\n')
    .filter((line) => line && !line.startsWith('#'))
    .map((line) => {
      const [kind, seed, count, hash] = line.split(' ');
      return { kind, seed: BigInt(seed), count: Number(count), hash };
    });
}
