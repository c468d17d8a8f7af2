// The library's one export. It hands the series to the computation and
// leaves `reserved` alone: hosts pass all sorts of things there.
#include <zolt.h>

#include "dispatch.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <xmmintrin.h>
#define ZOLT_HAS_MXCSR 1
#endif

namespace {

#if defined(ZOLT_HAS_MXCSR)
// The results are defined under IEEE defaults, but a host may have set the
// SSE control register otherwise: to flush denormals to zero, to round
// another way, or to trap on overflow or invalid operations, which
// infinite prices lead to by definition.
//
// Reading and writing the register cost a good part of a short call, so
// the call reads it once and writes it only when the host's control bits
// are not the defaults: then it runs under the defaults and hands the
// register back exactly as it found it, status flags included. Under the
// defaults it leaves the register alone, and the computation may raise
// status flags (inexact, invalid, overflow, ...) as any floating-point
// code does; it never clears one.
class IeeeDefaults {
 public:
  IeeeDefaults() : saved_(_mm_getcsr()), wrote_((saved_ & ~statusFlags) != defaults) {
    if (wrote_) _mm_setcsr(defaults);
  }
  ~IeeeDefaults() {
    if (wrote_) _mm_setcsr(saved_);
  }
  IeeeDefaults(const IeeeDefaults&) = delete;
  IeeeDefaults& operator=(const IeeeDefaults&) = delete;

 private:
  // Every exception masked, round to nearest, denormals kept.
  static constexpr unsigned defaults = 0x1f80;
  // Invalid, denormal, divide-by-zero, overflow, underflow, inexact.
  static constexpr unsigned statusFlags = 0x3f;
  unsigned saved_;
  bool wrote_;
};
#else
struct IeeeDefaults {};
#endif

}  // namespace

// 32-bit Windows hosts may call with the stack aligned to 4 bytes only; the
// SSE2 code inside expects 16, so the entry point realigns it.
#if defined(_WIN32) && defined(__i386__) && defined(__GNUC__)
#define ZOLT_REALIGN_STACK __attribute__((force_align_arg_pointer))
#else
#define ZOLT_REALIGN_STACK
#endif

extern "C" ZOLT_API ZOLT_REALIGN_STACK void ZOLT_CALL ZOLT(const float* prices, int32_t /*reserved*/,
                                                          int32_t count, float* output) {
  const IeeeDefaults ieeeDefaults;
  zolt::detail::computeSeries(prices, count, output);
}
