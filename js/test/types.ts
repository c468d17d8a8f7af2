// The declarations as a TypeScript user meets them: checked with tsc --strict
// against the installed package (ctest: npm_package_types).
import { FIRST_INDEX, kernel, load, oscillator, SAVED_SIZE, Stream, type Kernel } from 'zolt';
const k: Kernel = await load({ kernel: 'reference' });
const v: Float32Array = oscillator([1, 2, 3], new Float32Array(3));
const w: Float32Array = oscillator(new Float64Array(3));
const gaps: Float32Array = oscillator([1, null, NaN, 4]);
const n: 14 = FIRST_INDEX;
const name: Kernel | null = kernel();
const stream: Stream = Stream.open(new Float32Array(20));
const value: number = stream.update(1) + stream.peek(null) + stream.value;
const saved: Uint8Array = stream.copy().save();
const size: 88 = SAVED_SIZE;
const restored: Stream = Stream.restore(saved.buffer);
// @ts-expect-error strings are not prices
oscillator(['1']);
// @ts-expect-error a missing price is null or NaN, not undefined
oscillator([1, undefined, 3]);
// @ts-expect-error no such kernel
load({ kernel: 'avx2' });
// @ts-expect-error strings are not prices
stream.update('1');
// @ts-expect-error the value is read only
stream.value = 0;
export const used = [k, v, w, gaps, n, name, value, size, restored, new Stream()];
