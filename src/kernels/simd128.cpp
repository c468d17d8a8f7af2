// WebAssembly SIMD128: two bars per vector, the WebAssembly build's fast
// kernel. Only that build compiles this file (-msimd128).
#include <wasm_simd128.h>

#include "blocked.h"

namespace zolt::detail {

void computeSeriesSimd128(const float* prices, std::int32_t count, float* output);

namespace {

struct Simd128 {
  using Vector = v128_t;
  using Floats = v128_t;
  static constexpr int lanes = simd128Shape.lanes;
  static constexpr int groups = simd128Shape.groups;
  static constexpr bool ratiosInStep = false;
  static constexpr bool assemblySteps = false;

  // The engine compiles the module again, so nothing here can hold the
  // terms' order against it; WebAssembly's arithmetic is not reassociated.
  static void keepOrder(Vector*, Vector*, const double*&, const double*&) {}
  static void keepAddress(const double*&) {}

  static Vector zero() { return wasm_f64x2_const_splat(0.0); }
  static Vector broadcast(double x) { return wasm_f64x2_splat(x); }
  static Vector load(const double* p) { return wasm_v128_load(p); }
  static void store(double* p, Vector x) { wasm_v128_store(p, x); }
  static Vector add(Vector a, Vector b) { return wasm_f64x2_add(a, b); }
  static Vector sub(Vector a, Vector b) { return wasm_f64x2_sub(a, b); }
  static Vector mul(Vector a, Vector b) { return wasm_f64x2_mul(a, b); }
  static Vector div(Vector a, Vector b) { return wasm_f64x2_div(a, b); }
  // Not-equal, true for NaN, as the reference's != is.
  static int nonzeroMask(Vector x) { return static_cast<int>(wasm_i64x2_bitmask(wasm_f64x2_ne(x, zero()))); }

  // WebAssembly leaves the sign and payload of a computed NaN to the engine
  // and the CPU; every NaN result is written as the pattern x86 computes,
  // 0xffc00000, so that every engine gives the same bits.
  static void storeFloats(Vector x, float* out) {
    const v128_t ratio = wasm_f32x4_demote_f64x2_zero(x);
    const v128_t isNan = wasm_f32x4_ne(ratio, ratio);
    const v128_t fixed = wasm_v128_bitselect(wasm_u32x4_const_splat(0xffc00000u), ratio, isNan);
    wasm_v128_store64_lane(out, fixed, 0);
  }

  static Floats loadFloats(const float* p) { return wasm_v128_load(p); }
  static Floats subFloats(Floats a, Floats b) { return wasm_f32x4_sub(a, b); }
  static Vector widenLow(Floats x) { return wasm_f64x2_promote_low_f32x4(x); }
  static Vector widenHigh(Floats x) { return wasm_f64x2_promote_low_f32x4(wasm_i64x2_shuffle(x, x, 1, 1)); }
  static Vector negate(Vector x) { return wasm_f64x2_neg(x); }
  // pmax(0, x) is 0 < x ? x : 0, so a NaN change becomes 0 as in the
  // reference; f64x2.max would carry the NaN into the sums.
  static Vector positivePart(Vector x) { return wasm_f64x2_pmax(zero(), x); }
};

}  // namespace

void computeSeriesSimd128(const float* prices, std::int32_t count, float* output) {
  computeSeriesBlocked<Simd128>(prices, count, output);
}

}  // namespace zolt::detail
