/* The stream header as a C program sees it: compiled as C11 with -Wall
 * -Wextra -Wconversion -Werror, and run by stream_test.cpp against the
 * batch, so that the C build of the inline functions gives the same bits
 * as the C++ one. */
#include <zolt_stream.h>

int zolt_stream_replay_in_c(const float *prices, int64_t count, int64_t opened, float *values);

/* Opens a stream on prices[0 .. opened-1] and updates it with the rest,
 * through a save and a restore after every bar. values[opened-1 .. count-1]
 * get the values there are. Returns 0, or the bar at which peek and update
 * disagree or the saved bytes do not restore, plus 1, negated. */
int zolt_stream_replay_in_c(const float *prices, int64_t count, int64_t opened, float *values) {
  zolt_stream stream;
  unsigned char saved[ZOLT_STREAM_SAVED_SIZE];
  int64_t i;
  zolt_stream_open(&stream, prices, opened);
  if (opened > 0) zolt_stream_value(&stream, values + opened - 1);
  for (i = opened; i < count; ++i) {
    float peeked = 0.0f, updated = 0.0f;
    const int peekHas = zolt_stream_peek(&stream, prices[i], &peeked);
    const int updateHas = zolt_stream_update(&stream, prices[i], &updated);
    if (peekHas != updateHas || memcmp(&peeked, &updated, sizeof updated) != 0) return -(int)(i + 1);
    if (updateHas) values[i] = updated;
    if (zolt_stream_save(&stream, saved, sizeof saved) != ZOLT_STREAM_OK ||
        zolt_stream_restore(&stream, saved, sizeof saved) != ZOLT_STREAM_OK)
      return -(int)(i + 1);
  }
  return 0;
}
