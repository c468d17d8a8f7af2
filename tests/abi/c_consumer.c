/* A C host that links to the library at build time (on Windows through the
 * import library): the header must compile as C and the call must reach
 * the export. */
#include <zolt.h>

#include <stdio.h>

int main(void) {
  float prices[40];
  float output[40];
  int i;
  for (i = 0; i < 40; ++i) {
    prices[i] = 10.0f + (float)i;
    output[i] = -7.0f;
  }
  ZOLT(prices, 0, 40, output);
  ZOLT(NULL, 0, ZOLT_FIRST_INDEX, NULL);
  for (i = 0; i < 40; ++i) {
    const float expected = i < ZOLT_FIRST_INDEX ? -7.0f : 1.0f;
    if (output[i] != expected) {
      printf("element %d is %g, expected %g\n", i, (double)output[i], (double)expected);
      return 1;
    }
  }
  printf("1 passed, 0 failed\n");
  return 0;
}
