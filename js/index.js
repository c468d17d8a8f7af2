// zolt in JavaScript: the oscillator computed by the library's own code,
// compiled to WebAssembly, so the values are the native library's bits.
//
// The package carries two modules, inlined in modules.js so that no fetch
// is needed (pages opened from file:// may not fetch): one with the
// SIMD128 kernel and one with the reference kernel, for engines without
// SIMD. load() picks the first the engine validates.
// A third, zolt-stream.wasm, is the Stream's (see Stream below).
import { reference, simd128, stream as streamBytes } from './modules.js';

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

// A module of the package's own, besides the library's: gaps(from, to)
// tells whether the floats at [from, to) of the memory it imports hold a
// NaN, four at a time. A series without gaps pays for this look, so it is
// done at memory speed rather than by a JavaScript loop. In the text format:
//
//   (func (export "gaps") (param $from i32) (param $to i32) (result i32)
//     (local $any v128) (local $four v128)
//     (block (loop
//       (br_if 1 (i32.ge_u (local.get $from) (local.get $to)))
//       (local.set $any (v128.or (local.get $any)
//         (f32x4.ne (local.tee $four (v128.load align=4 (local.get $from))) (local.get $four))))
//       (local.set $from (i32.add (local.get $from) (i32.const 16)))
//       (br 0)))
//     (v128.any_true (local.get $any)))
// Each section is shorter than 128 bytes, so its size is a single byte.
const section = (id, ...content) => [id, content.length, ...content];
const wasmName = (text) => [text.length, ...Array.from(text, (c) => c.charCodeAt(0))];
const gapsCode = [
  0x01, 0x02, 0x7b, // two v128 locals, $any (2) and $four (3)
  0x02, 0x40, 0x03, 0x40, // block, loop
  0x20, 0x00, 0x20, 0x01, 0x4f, 0x0d, 0x01, // br_if 1 (i32.ge_u $from $to)
  0x20, 0x02, 0x20, 0x00, 0xfd, 0x00, 0x02, 0x00, 0x22, 0x03, 0x20, 0x03, // $any, (local.tee $four (v128.load $from)), $four
  0xfd, 0x42, 0xfd, 0x50, 0x21, 0x02, // f32x4.ne, v128.or, local.set $any
  0x20, 0x00, 0x41, 0x10, 0x6a, 0x21, 0x00, 0x0c, 0x00, // $from += 16, br 0
  0x0b, 0x0b, // end loop, end block
  0x20, 0x02, 0xfd, 0x53, 0x0b, // v128.any_true $any, end
];
const gapsModule = new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,
  ...section(1, 0x01, 0x60, 0x02, 0x7f, 0x7f, 0x01, 0x7f), // type (i32, i32) -> i32
  ...section(2, 0x01, ...wasmName('zolt'), ...wasmName('memory'), 0x02, 0x00, 0x00), // imports zolt.memory
  ...section(3, 0x01, 0x00),
  ...section(7, 0x01, ...wasmName('gaps'), 0x00, 0x00),
  ...section(10, 0x01, gapsCode.length, ...gapsCode),
]);

// Whether the series at the start of the library module's memory holds a
// NaN: by the gaps module where the engine has SIMD, else in JavaScript.
function gapFinder(memory, base) {
  let gaps = null;
  try {
    if (WebAssembly.validate(gapsModule)) gaps = new WebAssembly.Instance(new WebAssembly.Module(gapsModule), { zolt: { memory } }).exports.gaps;
  } catch {
    gaps = null;
  }
  if (!gaps) return hasGap;
  return (series) => {
    const whole = series.length & ~3;
    if (gaps(base, base + 4 * whole)) return true;
    for (let i = whole; i < series.length; ++i) if (isGap(series[i])) return true;
    return false;
  };
}

// The library module's memory above its __heap_base, as the package uses
// it: the Stream's module's stack (growing down from streamStackTop), a
// stream's struct and saved bytes and a value while a Stream call runs,
// then, from base on, the series of the call at hand.
const streamStackBytes = 16384;
const streamStructBytes = 144;  // sizeof(zolt_stream)
const savedBytes = 88;  // ZOLT_STREAM_SAVED_SIZE
const streamAreaBytes = streamStackBytes + 256;

function use(kernel, instance, streamInstance) {
  const { memory, ZOLT, __heap_base: heapBase } = instance.exports;
  const heap = Math.ceil(heapBase.value / 16) * 16;
  const base = heap + streamAreaBytes;
  const at = heap + streamStackBytes;
  active = { kernel, memory, ZOLT, base, hasGap: gapFinder(memory, base), stream: null, streamViews: null,
    streamAt: { stackTop: at, state: at, saved: at + streamStructBytes, value: at + streamStructBytes + 96 } };
  if (streamInstance) attachStream(active, streamInstance);
  return kernel;
}

// The Stream's module (zolt-stream.wasm, src/wasm/zolt_stream_wasm.c):
// include/zolt_stream.h compiled as it is, on the library module's memory
// and ZOLT. Its stack is pointed at the region set aside for it.
const streamImports = (zolt) => ({ env: { memory: zolt.memory }, zolt: { ZOLT: zolt.ZOLT } });
let streamCompiled = null;

function attachStream(zolt, instance) {
  const exports = instance.exports;
  if (exports.stream_size() !== streamStructBytes) throw new Error('zolt: the Stream module does not match this package');
  exports.__stack_pointer.value = zolt.streamAt.stackTop;
  zolt.stream = exports;
}

// The loaded library with its Stream module, loading both if need be, and
// the memory set aside for a Stream call of `count` history prices.
function streamLibrary(count = 0) {
  const zolt = active ?? (loadNow(), active);
  if (!zolt.stream) {
    try {
      streamCompiled ??= new WebAssembly.Module(bytesOf(streamBytes));
      attachStream(zolt, new WebAssembly.Instance(streamCompiled, streamImports(zolt)));
    } catch (error) {
      throw new Error(`zolt: call \`await load()\` before using a Stream here (${error.message})`);
    }
  }
  scratch(zolt, count);
  return zolt;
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
  // The Stream's module, compiled off the main thread; instantiated at
  // once where the engine allows it (it has nothing to compile), else
  // asynchronously too.
  streamCompiled ??= await WebAssembly.compile(bytesOf(streamBytes));
  const imports = streamImports(instance.exports);
  let streamInstance;
  try {
    streamInstance = new WebAssembly.Instance(streamCompiled, imports);
  } catch {
    streamInstance = await WebAssembly.instantiate(streamCompiled, imports);
  }
  return use(kernel, instance, streamInstance);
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
  if (value === null || value === undefined) return String(value);
  if (Array.isArray(value)) return 'an array';
  if (typeof value === 'object') return `a ${value.constructor?.name ?? 'object'}`;
  if (typeof value === 'string') return `the string ${JSON.stringify(value.length > 20 ? value.slice(0, 20) + '…' : value)}`;
  return `${typeof value} ${String(value)}`;
}

function checkCount(count, what) {
  if (count > maxCount) throw new RangeError(`${count} ${what} are more than the library's ${maxCount}`);
}

// A gap in the series as floats: NaN (a null price is made NaN).
const isGap = (price) => price !== price;

// Whether a Float32Array holds a NaN, for engines without SIMD (gapFinder):
// unrolled, since a series without gaps pays for this pass.
function hasGap(series) {
  const count = series.length;
  let i = 0;
  for (; i + 4 <= count; i += 4) {
    const a = series[i], b = series[i + 1], c = series[i + 2], d = series[i + 3];
    if (a !== a || b !== b || c !== c || d !== d) return true;
  }
  for (; i < count; ++i) if (isGap(series[i])) return true;
  return false;
}

// The prices as a Float32Array, and whether they hold a gap (null for not
// yet known): the array itself if it is a Float32Array, else a copy, each
// number rounded to the nearest float and each null made NaN.
function asPrices(prices) {
  if (prices instanceof Float32Array) {
    checkCount(prices.length, 'prices');
    return { series: prices, gapped: null };
  }
  if (ArrayBuffer.isView(prices)) {
    if (prices instanceof DataView) throw new TypeError('prices must be an array-like of numbers, not a DataView');
    if (prices instanceof BigInt64Array || prices instanceof BigUint64Array)
      throw new TypeError(`prices must be numbers, not BigInt (a ${prices.constructor.name})`);
    checkCount(prices.length, 'prices');
    // Integer arrays hold no NaN.
    const floats = prices instanceof Float64Array;
    return { series: new Float32Array(prices), gapped: floats ? null : false };
  }
  if (prices === null || (typeof prices !== 'object' && typeof prices !== 'function') || typeof prices.length !== 'number')
    throw new TypeError(`prices must be an array-like of numbers or a Float32Array, not ${describe(prices)}`);
  const count = prices.length;
  if (!Number.isInteger(count) || count < 0) throw new RangeError(`prices.length must be a whole number of bars, not ${count}`);
  checkCount(count, 'prices');
  const series = new Float32Array(count);
  let gapped = false;
  for (let i = 0; i < count; ++i) {
    const price = prices[i];
    if (typeof price === 'number') {
      series[i] = price;
      if (price !== price) gapped = true;
    } else if (price === null) {
      series[i] = NaN;
      gapped = true;
    } else {
      const hint = Array.isArray(price) || ArrayBuffer.isView(price) ? ': prices must be one-dimensional'
        : price === undefined ? ' (a missing price is null or NaN)' : '';
      throw new TypeError(`prices[${i}] is ${describe(price)}, not a number${hint}`);
    }
  }
  return { series, gapped };
}

function checkOut(out, prices, count) {
  if (!(out instanceof Float32Array)) throw new TypeError(`out must be a Float32Array, not ${describe(out)}`);
  if (out.length !== count) throw new RangeError(`out holds ${out.length} elements, the prices ${count}`);
  // out may be prices itself (or a view of exactly its floats); any other
  // overlap with the caller's prices is refused.
  if (out === prices || !ArrayBuffer.isView(prices) || prices.buffer !== out.buffer) return;
  const from = prices.byteOffset, to = out.byteOffset;
  if (prices instanceof Float32Array && from === to) return;
  if (to < from + prices.byteLength && from < to + out.byteLength)
    throw new RangeError('out overlaps prices without being the same array');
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
 * nearest float first). A gap, NaN or null, is left out: the series is
 * computed on the remaining prices in order, as if the gap's bar were not
 * there, and the gap's own element gets no value; nor do the first 14 real
 * prices. out: an optional Float32Array of the same length to fill; the
 * elements without a value are left as they are. It may be prices itself,
 * but no other view that overlaps it. Returns a Float32Array (out itself
 * when given); without out, the elements without a value are NaN. Throws
 * TypeError or RangeError, before anything is computed, for input it
 * cannot use.
 */
export function oscillator(prices, out) {
  const { series, gapped } = asPrices(prices);
  const count = series.length;
  const fresh = out === undefined || out === null;
  if (!fresh) checkOut(out, prices, count);
  if (count <= FIRST_INDEX) return fresh ? new Float32Array(count).fill(NaN) : out;
  const zolt = active ?? (loadNow(), active);
  // The module computes in place, in one region of its memory: half the
  // memory and the traffic of separate prices and output.
  const memory = scratch(zolt, count);
  if (gapped === true) return withGaps(zolt, memory, series, fresh ? new Float32Array(count).fill(NaN) : out);
  memory.set(series);
  if (gapped === null && zolt.hasGap(memory)) return withGaps(zolt, memory, series, fresh ? new Float32Array(count).fill(NaN) : out);
  const result = fresh ? new Float32Array(count) : out;
  if (fresh) result.fill(NaN, 0, FIRST_INDEX);
  zolt.ZOLT(zolt.base, 0, count, zolt.base);
  result.set(memory.subarray(FIRST_INDEX), FIRST_INDEX);
  // Nothing of the series stays in the module's memory.
  memory.fill(0);
  return result;
}

// A float's bits are a NaN's: all exponent bits set, and a fraction.
const isGapBits = (bits) => (bits & 0x7fffffff) > 0x7f800000;
const wordsOf = (floats) => new Uint32Array(floats.buffer, floats.byteOffset, floats.length);

// Copies n words, by a loop for a few, else as one block.
function copyWords(to, at, from, start, n) {
  if (n < 32) for (let i = 0; i < n; ++i) to[at + i] = from[start + i];
  else to.set(from.subarray(start, start + n), at);
}

// A series with gaps: its real prices, in order, compacted into the
// module's memory and computed with one call, and the values written back
// at their own elements; both run by run, the runs of real prices between
// gaps. Copied as bits, so that NaN results keep their pattern. Every
// price is copied before any value is written, so result may be series
// itself.
function withGaps(zolt, scratchFloats, series, result) {
  const count = series.length;
  const prices = wordsOf(series);
  const runs = [];  // [first, end) of each run
  for (let i = 0; i < count;) {
    while (i < count && isGapBits(prices[i])) ++i;
    const first = i;
    while (i < count && !isGapBits(prices[i])) ++i;
    if (i > first) runs.push(first, i);
  }
  const memory = wordsOf(scratchFloats);
  let real = 0;
  for (let r = 0; r < runs.length; r += 2) {
    copyWords(memory, real, prices, runs[r], runs[r + 1] - runs[r]);
    real += runs[r + 1] - runs[r];
  }
  if (real > FIRST_INDEX) {
    zolt.ZOLT(zolt.base, 0, real, zolt.base);
    const values = wordsOf(result);
    for (let r = 0, bar = 0; r < runs.length; r += 2) {
      const length = runs[r + 1] - runs[r];
      // The run's bars before the series' 15th real price have no value.
      const skip = Math.min(length, Math.max(0, FIRST_INDEX - bar));
      copyWords(values, runs[r] + skip, memory, bar + skip, length - skip);
      bar += length;
    }
  }
  memory.fill(0);
  return result;
}

// ---- Stream: the oscillator one bar at a time (include/zolt_stream.h) ----

// Views of a Stream call's struct and value in the module's memory, made
// again only when the memory has grown (which replaces its buffer).
function streamViews(zolt) {
  const buffer = zolt.memory.buffer;
  if (zolt.streamViews?.buffer !== buffer) {
    const at = zolt.streamAt;
    zolt.streamViews = { buffer, state: new Uint8Array(buffer, at.state, streamStructBytes), value: new Float32Array(buffer, at.value, 1) };
  }
  return zolt.streamViews;
}

/** The bytes of a saved stream: Stream.prototype.save() and Stream.restore(). */
export const SAVED_SIZE = savedBytes;

const priceFloat = new Float32Array(1);
const priceBits = new Uint32Array(priceFloat.buffer);

// A price's bits as the header takes them, or null for a gap (NaN, null).
function priceBitsOf(price, what) {
  if (typeof price === 'number') {
    if (price !== price) return null;
    priceFloat[0] = price;
    return priceBits[0];
  }
  if (price === null) return null;
  const hint = price === undefined ? ' (a missing price is null or NaN)' : '';
  throw new TypeError(`${what} is ${describe(price)}, not a number${hint}`);
}

// The header's results of zolt_stream_restore, as the package reports them.
function restoreError(code, bytes) {
  const size = bytes.length;
  if (code === -1) return new RangeError(`saved stream too short: ${size} bytes, the layout has ${savedBytes}`);
  if (code === -2) return new RangeError('not a saved stream (foreign bytes): the first 8 are not "zoltSTRM"');
  if (code === -3) {
    const version = (bytes[8] | bytes[9] << 8 | bytes[10] << 16 | bytes[11] << 24) >>> 0;
    return new RangeError(`saved stream of layout version ${version}: this package reads version 1`);
  }
  if (code === -4) return new RangeError('corrupt saved stream: the checksum fails or its fields contradict each other');
  return new Error(`zolt: the Stream module returned ${code}`);
}

/**
 * The oscillator one bar at a time, for live data: each value is the one
 * oscillator() gives that bar on the whole series, to the bit. The rules
 * are include/zolt_stream.h's, compiled to WebAssembly; the stream's state
 * (the header's 144-byte struct) is held in the Stream's own bytes, copied
 * into the module's memory for each call, so a Stream is plain data that
 * the garbage collector frees like any other.
 */
export class Stream {
  #state;
  #value;

  /** An empty stream, as Stream.open([]). */
  constructor() {
    this.#state = new Uint8Array(streamStructBytes);
    this.#value = NaN;
  }

  /**
   * A stream at the last bar of history (an array-like of numbers, oldest
   * first; gaps, NaN or null, are left out as oscillator() leaves them out).
   */
  static open(history) {
    const { series, gapped } = asPrices(history);
    let prices = series;
    if (gapped !== false) {
      const words = wordsOf(series);
      let real = 0;
      for (let i = 0; i < words.length; ++i) if (!isGapBits(words[i])) ++real;
      if (real < words.length) {
        const kept = new Uint32Array(real);
        for (let i = 0, k = 0; i < words.length; ++i) if (!isGapBits(words[i])) kept[k++] = words[i];
        prices = new Float32Array(kept.buffer);
      }
    }
    const zolt = streamLibrary(prices.length);
    const scratchFloats = new Float32Array(zolt.memory.buffer, zolt.base, prices.length);
    wordsOf(scratchFloats).set(wordsOf(prices));
    const stream = new Stream();
    stream.#call(zolt, (at) => zolt.stream.stream_open(at.state, zolt.base, prices.length), true);
    scratchFloats.fill(0);
    stream.#value = stream.#call(zolt, (at) => zolt.stream.stream_value(at.state, at.value)).value;
    return stream;
  }

  /**
   * The stream saved by save(): a Uint8Array (or other byte view, or an
   * ArrayBuffer or SharedArrayBuffer) of the 88 bytes. Throws RangeError for bytes that are
   * too short, foreign, of another layout version or corrupt.
   */
  static restore(bytes) {
    let view;
    if (bytes instanceof ArrayBuffer || (typeof SharedArrayBuffer === 'function' && bytes instanceof SharedArrayBuffer))
      view = new Uint8Array(bytes);
    else if (ArrayBuffer.isView(bytes)) view = new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    else throw new TypeError(`bytes must be a Uint8Array of a saved stream, not ${describe(bytes)}`);
    const zolt = streamLibrary();
    const size = Math.min(view.length, savedBytes);
    const at = zolt.streamAt;
    new Uint8Array(zolt.memory.buffer, at.saved, savedBytes).fill(0).set(view.subarray(0, size));
    const stream = new Stream();
    const saved = new Uint8Array(zolt.memory.buffer, at.saved, savedBytes);
    const code = stream.#call(zolt, () => zolt.stream.stream_restore(at.state, at.saved, size), true).result;
    saved.fill(0);
    if (code !== 0) throw restoreError(code, view);
    stream.#value = stream.#call(zolt, () => zolt.stream.stream_value(at.state, at.value)).value;
    return stream;
  }

  /** The newest bar's value, NaN before the 15th bar. */
  get value() {
    return this.#value;
  }

  /**
   * Adds one closed bar's price; returns its value (NaN before the 15th
   * bar). A gap (NaN or null) is skipped: it returns NaN and changes
   * nothing. Throws TypeError, changing nothing, for a price that is not a
   * number or null.
   */
  update(price) {
    const bits = priceBitsOf(price, 'price');
    if (bits === null) return NaN;
    const zolt = streamLibrary();
    this.#value = this.#call(zolt, (at) => zolt.stream.stream_update(at.state, bits, at.value), true).value;
    return this.#value;
  }

  /** What update(price) would return, changing nothing: for a bar still forming. */
  peek(price) {
    const bits = priceBitsOf(price, 'price');
    if (bits === null) return NaN;
    const zolt = streamLibrary();
    return this.#call(zolt, (at) => zolt.stream.stream_peek(at.state, bits, at.value)).value;
  }

  /** A stream in the same state that moves on on its own. */
  copy() {
    const copy = new Stream();
    copy.#state.set(this.#state);
    copy.#value = this.#value;
    return copy;
  }

  /** The stream in the saved layout (version 1): 88 bytes, little-endian. */
  save() {
    const zolt = streamLibrary();
    const at = zolt.streamAt;
    const code = this.#call(zolt, () => zolt.stream.stream_save(at.state, at.saved, savedBytes)).result;
    if (code !== 0) throw new Error(`zolt: the Stream module returned ${code}`);
    const saved = new Uint8Array(zolt.memory.buffer, at.saved, savedBytes);
    const bytes = saved.slice();
    saved.fill(0);
    return bytes;
  }

  // Runs one of the module's calls on this stream's struct, copied into the
  // module's memory (and back when `changes`). Returns the call's result
  // and the value it wrote (NaN unless the result is 1).
  #call(zolt, run, changes = false) {
    const at = zolt.streamAt;
    const views = streamViews(zolt);
    views.state.set(this.#state);
    const result = run(at);
    if (changes) this.#state.set(views.state);
    const value = result === 1 ? views.value[0] : NaN;
    views.state.fill(0);
    return { result, value };
  }
}
