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
