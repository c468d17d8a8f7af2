// The declarations as a TypeScript user meets them: checked with tsc --strict
// against the installed package (ctest: npm_package_types).
import { FIRST_INDEX, kernel, load, oscillator, type Kernel } from 'zolt';
const k: Kernel = await load({ kernel: 'reference' });
const v: Float32Array = oscillator([1, 2, 3], new Float32Array(3));
const w: Float32Array = oscillator(new Float64Array(3));
const gaps: Float32Array = oscillator([1, null, NaN, 4]);
const n: 14 = FIRST_INDEX;
const name: Kernel | null = kernel();
// @ts-expect-error strings are not prices
oscillator(['1']);
// @ts-expect-error a missing price is null or NaN, not undefined
oscillator([1, undefined, 3]);
// @ts-expect-error no such kernel
load({ kernel: 'avx2' });
export const used = [k, v, w, gaps, n, name];
