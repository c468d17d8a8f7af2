/** The first bar that has a value; the ones before it have too short a history. */
export declare const FIRST_INDEX: 14;

/** The two WebAssembly modules the package carries. */
export type Kernel = 'simd128' | 'reference';

export interface LoadOptions {
  /** Load this module rather than the first the engine validates. */
  kernel?: Kernel;
}

/**
 * Compiles and instantiates the module: the SIMD128 one where the engine has
 * SIMD, else the reference one. Resolves to the kernel's name. Call
 * it first in browsers, which may refuse to compile synchronously on their
 * main thread; in Node it is optional.
 */
export declare function load(options?: LoadOptions): Promise<Kernel>;

/** The loaded kernel's name, or null before loading. */
export declare function kernel(): Kernel | null;

/**
 * The zolt oscillator of a price series, oldest bar first: for every bar
 * from the 15th real price on, the Hann-weighted up/down ratio of its last
 * 14 changes, in -1 ... +1, the same bits as the native library.
 *
 * A gap (NaN, or null in an array) is left out: the series is computed on
 * the remaining prices in order, as if the gap's bar were not there. The
 * gap's own element has no value, nor have the first 14 real prices.
 *
 * @param prices a Float32Array, or any array-like of numbers (each rounded to
 *   the nearest float first), with null or NaN for a missing price
 * @param out a Float32Array of the same length to fill where there is a
 *   value; its other elements are left as they are. It may be `prices`
 *   itself, but no other view that overlaps it.
 * @returns `out` when given, else a new Float32Array, NaN where there is no
 *   value
 * @throws TypeError for prices that are not numbers or null (undefined
 *   included), or an out that is not a Float32Array; RangeError for an out
 *   of another length, an out that overlaps prices without being the same
 *   array ("out overlaps prices without being the same array"), or a series
 *   too long for the library or the engine's memory
 */
export declare function oscillator(prices: ArrayLike<number | null>, out?: Float32Array | null): Float32Array;

/** The bytes of a saved stream. */
export declare const SAVED_SIZE: 88;

/**
 * The oscillator one bar at a time, for live data: each value is the one
 * `oscillator()` gives that bar on the whole series, to the bit, however
 * the stream got there (opened on any part of the series, updated, copied,
 * saved and restored). The rules are include/zolt_stream.h's, compiled to
 * WebAssembly. A Stream is plain data held by JavaScript: nothing to free.
 *
 * A gap (NaN or null) is skipped, as `oscillator()` skips it: its update
 * returns NaN and changes nothing.
 */
export declare class Stream {
  /** An empty stream, as `Stream.open([])`. */
  constructor();
  /**
   * A stream at the last bar of `history` (oldest first, any length, 0
   * included; gaps left out).
   * @throws TypeError for prices that are not numbers or null
   */
  static open(history: ArrayLike<number | null>): Stream;
  /**
   * The stream `save()` gave: its 88 bytes (a longer buffer is read up to
   * them).
   * @throws TypeError for something that is not bytes; RangeError, naming
   *   what is wrong, for bytes too short, foreign (not a saved stream), of
   *   another layout version, or corrupt
   */
  static restore(bytes: ArrayBufferView | ArrayBufferLike): Stream;
  /** The newest bar's value; NaN before the 15th bar. */
  readonly value: number;
  /**
   * Adds one closed bar's price and returns its value: NaN before the 15th
   * bar, and for a gap, which changes nothing.
   * @throws TypeError, changing nothing, for a price that is not a number or null
   */
  update(price: number | null): number;
  /** What `update(price)` would return, changing nothing: for a bar still forming. */
  peek(price: number | null): number;
  /** A stream in the same state that moves on on its own. */
  copy(): Stream;
  /** The stream in the saved layout, version 1: 88 bytes, little-endian. */
  save(): Uint8Array;
}
