/* Libraries for the host's loading tests: without ZOLT_MARK, one that
   loads but has no ZOLT; with it, a ZOLT that writes the mark, to tell
   which copy the host loaded. */
#if defined(ZOLT_MARK)
#include <stdint.h>

void ZOLT(const float* prices, int32_t reserved, int32_t count, float* output) {
  (void)prices;
  (void)reserved;
  for (int32_t i = 14; i < count; ++i) output[i] = ZOLT_MARK;
}
#else
void zolt_is_not_here(void) {}
#endif
