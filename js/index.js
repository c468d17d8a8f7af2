// zolt in JavaScript: the oscillator computed by the library's own code,
// compiled to WebAssembly, so the values are the native library's bits.
//
// The package carries two modules, inlined in modules.js so that no fetch
// is needed (pages opened from file:// may not fetch): one with the
// SIMD128 kernel and one with the reference kernel, for engines without
// SIMD. load() picks the first the engine validates.
import { reference, simd128 } from './modules.js';

/** The first bar that has a value; the ones before it have too short a history. */
export const FIRST_INDEX = 14;

const maxCount = 2 ** 31 - 1;
const pageBytes = 65536;
const modules = { simd128, reference };

let active = null;

function bytesOf(base64) {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
  return bytes;
}

function chosenKernel(options) {
  const wanted = options?.kernel;
  if (wanted === undefined) return WebAssembly.validate(bytesOf(simd128)) ? 'simd128' : 'reference';
  if (!Object.hasOwn(modules, wanted)) throw new TypeError(`kernel must be 'simd128' or 'reference', not ${describe(wanted)}`);
  if (!WebAssembly.validate(bytesOf(modules[wanted]))) throw new Error(`this engine cannot run the ${wanted} module`);
  return wanted;
}

function use(kernel, instance) {
  const { memory, ZOLT, __heap_base: heapBase } = instance.exports;
  active = { kernel, memory, ZOLT, base: Math.ceil(heapBase.value / 16) * 16 };
  return kernel;
}

/**
 * Compiles and instantiates the module: the SIMD128 one where the engine
 * has SIMD, else the reference one ({ kernel } names one). Resolves to the
 * kernel's name. Call it first in browsers, which may refuse to compile
 * on their main thread what oscillator() would compile on first use.
 */
export async function load(options) {
  const kernel = chosenKernel(options);
  const { instance } = await WebAssembly.instantiate(bytesOf(modules[kernel]), {});
  return use(kernel, instance);
}

/** The loaded kernel's name, 'simd128' or 'reference', or null before loading. */
export function kernel() {
  return active?.kernel ?? null;
}

// Node (and other engines that allow it) compile a module this small
// synchronously; browsers may refuse on their main thread.
function loadNow() {
  const kernel = chosenKernel();
  let instance;
  try {
    instance = new WebAssembly.Instance(new WebAssembly.Module(bytesOf(modules[kernel])), {});
  } catch (error) {
    throw new Error(`zolt: call \`await load()\` before oscillator() here (${error.message})`);
  }
  return use(kernel, instance);
}

function describe(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'an array';
  if (typeof value === 'object') return `a ${value.constructor?.name ?? 'object'}`;
  if (typeof value === 'string') return `the string ${JSON.stringify(value.length > 20 ? value.slice(0, 20) + '…' : value)}`;
  return `${typeof value} ${String(value)}`;
}

function checkCount(count, what) {
  if (count > maxCount) throw new RangeError(`${count} ${what} are more than the library's ${maxCount}`);
}

// The prices as a Float32Array: the array itself if it is one, else a
// copy, each number rounded to the nearest float.
function asPrices(prices) {
  if (prices instanceof Float32Array) {
    checkCount(prices.length, 'prices');
    return prices;
  }
  if (ArrayBuffer.isView(prices)) {
    if (prices instanceof DataView) throw new TypeError('prices must be an array-like of numbers, not a DataView');
    if (prices instanceof BigInt64Array || prices instanceof BigUint64Array)
      throw new TypeError(`prices must be numbers, not BigInt (a ${prices.constructor.name})`);
    checkCount(prices.length, 'prices');
    return new Float32Array(prices);
  }
  if (prices === null || (typeof prices !== 'object' && typeof prices !== 'function') || typeof prices.length !== 'number')
    throw new TypeError(`prices must be an array-like of numbers or a Float32Array, not ${describe(prices)}`);
  const count = prices.length;
  if (!Number.isInteger(count) || count < 0) throw new RangeError(`prices.length must be a whole number of bars, not ${count}`);
  checkCount(count, 'prices');
  const series = new Float32Array(count);
  for (let i = 0; i < count; ++i) {
    const price = prices[i];
    if (typeof price !== 'number') {
      const hint = Array.isArray(price) || ArrayBuffer.isView(price) ? ': prices must be one-dimensional' : '';
      throw new TypeError(`prices[${i}] is ${describe(price)}, not a number${hint}`);
    }
    series[i] = price;
  }
  return series;
}

function checkOut(out, count) {
  if (!(out instanceof Float32Array)) throw new TypeError(`out must be a Float32Array, not ${describe(out)}`);
  if (out.length !== count) throw new RangeError(`out holds ${out.length} elements, the prices ${count}`);
}

// Room for the series after the module's stack and data, growing its
// memory if need be. The memory never shrinks, so repeated
// calls of one size reuse the same region.
function scratch(zolt, count) {
  const needed = zolt.base + 4 * count;
  const have = zolt.memory.buffer.byteLength;
  if (needed > have) {
    try {
      zolt.memory.grow(Math.ceil((needed - have) / pageBytes));
    } catch {
      throw new RangeError(`${count} prices need ${needed} bytes of WebAssembly memory, more than this engine gives one module`);
    }
  }
  return new Float32Array(zolt.memory.buffer, zolt.base, count);
}

/**
 * The zolt oscillator of a price series, oldest bar first.
 *
 * prices: a Float32Array, or any array-like of numbers (each rounded to the
 * nearest float first). out: an optional Float32Array of the same length to
 * fill; its first 14 elements are left as they are, and it may be prices
 * itself. Returns a Float32Array (out itself when given); without out, the
 * first 14 values are NaN. Throws TypeError or RangeError, before anything
 * is computed, for input it cannot use.
 */
export function oscillator(prices, out) {
  const series = asPrices(prices);
  const count = series.length;
  let result;
  if (out === undefined || out === null) {
    result = new Float32Array(count);
    result.fill(NaN, 0, Math.min(FIRST_INDEX, count));
  } else {
    checkOut(out, count);
    result = out;
  }
  if (count <= FIRST_INDEX) return result;
  const zolt = active ?? (loadNow(), active);
  // The module computes in place, in one region of its memory: half the
  // memory and the traffic of separate prices and output.
  const memory = scratch(zolt, count);
  memory.set(series);
  zolt.ZOLT(zolt.base, 0, count, zolt.base);
  result.set(memory.subarray(FIRST_INDEX), FIRST_INDEX);
  // Nothing of the series stays in the module's memory.
  memory.fill(0);
  return result;
}
