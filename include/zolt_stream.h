/*
 * zolt_stream.h: the oscillator one bar at a time, for live data.
 *
 * A zolt_stream holds what the next bar's value depends on: the last 15
 * prices, the value a window without change repeats, and the number of
 * bars seen. Each value it gives is the one ZOLT gives that bar when called
 * on the whole series, to the bit (NaN bits included), however the stream
 * got there: opened on any part of the series, updated, copied, saved and
 * restored.
 *
 * Everything here is inline C (C11 and later, C++11 and later); it computes
 * every value by calling the library's one export, ZOLT, so that the
 * arithmetic is the library's own and the library exports nothing else.
 * The stream does no floating-point arithmetic of its own and moves
 * prices and values as bits, so the host's floating-point settings change
 * nothing, as for ZOLT.
 *
 *     zolt_stream stream;
 *     float value;
 *     zolt_stream_open(&stream, history, count);        // history may be long
 *     if (zolt_stream_update(&stream, close, &value))   // on each closed bar
 *       ...                                             // value is the bar's
 *
 * A stream is plain data: no pointer, nothing allocated, nothing to free.
 * Plain assignment (or memcpy) copies it, and the copy moves on on its own.
 * A zero-filled zolt_stream is an empty stream, as opened on no history.
 * Functions that take a const stream only read it; calls on different
 * streams may run on any threads at once.
 *
 * Costs: an update stores the price and calls ZOLT once, on the 15
 * prices where they lie in the stream (a second short call when a
 * window's value is exactly 0 after another value; none in a run of
 * windows without change); a peek copies the window first. Opening calls
 * ZOLT on the last few hundred bars of the history, and further back only
 * while their windows have no change. Memory is the struct and about 2 KB
 * of stack.
 */
#ifndef ZOLT_STREAM_H
#define ZOLT_STREAM_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <zolt.h>

/* The prices a window holds: one bar and the 14 before it. */
#define ZOLT_STREAM_WINDOW 15

/* Results of zolt_stream_save and zolt_stream_restore. */
#define ZOLT_STREAM_OK 0
#define ZOLT_STREAM_ERROR_SHORT (-1)   /* fewer bytes than the layout needs */
#define ZOLT_STREAM_ERROR_FOREIGN (-2) /* not a saved stream: the magic differs */
#define ZOLT_STREAM_ERROR_VERSION (-3) /* a saved stream of a layout version this header does not read */
#define ZOLT_STREAM_ERROR_CORRUPT (-4) /* the checksum fails, or the fields contradict each other */

/*
 * The saved layout, version 1: ZOLT_STREAM_SAVED_SIZE bytes, little-endian
 * whatever the host, with no padding.
 *
 *   offset  size  field
 *        0     8  magic: the ASCII characters "zoltSTRM"
 *        8     4  layout version: 1
 *       12     4  value: the bits of the float (IEEE 754 single)
 *       16     8  bars seen
 *       24    60  prices[0 .. 14]: the bits of each float
 *       84     4  CRC-32 of bytes 0 .. 83 (the one of zlib, PNG and
 *                 Ethernet: polynomial 0xEDB88320 reflected, initial and
 *                 final value 0xFFFFFFFF)
 *
 * A later layout keeps the magic and the version where they are, so that
 * this header tells it from a foreign or a damaged buffer.
 */
#define ZOLT_STREAM_SAVED_SIZE 88
#define ZOLT_STREAM_SAVED_VERSION 1u

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The stream. Its fields may be read; change them only through the
 * functions below. 144 bytes, the same layout on every platform:
 *
 *   offset  field
 *        0  ring: the last 15 prices, each twice (ring[k] = ring[k + 15]),
 *           so that the window, oldest first, is always 15 floats in a
 *           row: ring[newest + 1 .. newest + 15]. Before the 15th bar the
 *           window ends with the prices there are, after all-zero bits.
 *      120  value: the value of the newest bar once bars >= 15; before
 *           that 0. A window without change repeats it.
 *      124  newest: where the newest price is in ring, 0 .. 14
 *      128  flat: 1 when the window is known to have no change (every
 *           one of its 14 changes is zero or has a NaN end), else 0
 *      132  unused: 0
 *      136  bars: the bars seen
 *
 * Why a float is enough for the held value: the library carries the
 * held value as a double, but every value it writes is that double
 * rounded to a float, and a window without change writes the same double
 * again, so it writes the same float as the bar before. The stream keeps
 * the float written last and repeats it.
 */
typedef struct zolt_stream {
  float ring[2 * ZOLT_STREAM_WINDOW];
  float value;
  uint32_t newest;
  uint32_t flat;
  uint32_t unused;
  uint64_t bars;
} zolt_stream;

#ifdef __cplusplus
static_assert(sizeof(zolt_stream) == 144, "zolt_stream is 144 bytes on every platform");
static_assert(offsetof(zolt_stream, bars) == 136, "zolt_stream has no padding");
#else
_Static_assert(sizeof(zolt_stream) == 144, "zolt_stream is 144 bytes on every platform");
_Static_assert(offsetof(zolt_stream, bars) == 136, "zolt_stream has no padding");
#endif

/* ---- Internals: not part of the interface. ---- */

/* Bars the opening call hands to ZOLT at once. */
#define ZOLT_STREAM_DETAIL_CHUNK 240

/* Floats are read and written through memcpy, never as float values: on
 * 32-bit x86 a float passed or returned by value may go through the x87
 * unit, which quiets a signalling NaN. */
static inline uint32_t zolt_stream_detail_bits(const float *value) {
  uint32_t bits;
  memcpy(&bits, value, sizeof bits);
  return bits;
}

static inline int zolt_stream_detail_is_nan(const float *value) {
  return (zolt_stream_detail_bits(value) & 0x7fffffffu) > 0x7f800000u;
}

#define ZOLT_STREAM_DETAIL_MAGIC "zoltSTRM"

/* A cast that C++ built with -Wold-style-cast takes too. */
#ifdef __cplusplus
#define ZOLT_STREAM_DETAIL_CAST(type, value) static_cast<type>(value)
#else
#define ZOLT_STREAM_DETAIL_CAST(type, value) ((type)(value))
#endif

/* The window, oldest first. */
static inline const float *zolt_stream_detail_window(const zolt_stream *stream) {
  return stream->ring + (stream->newest < ZOLT_STREAM_WINDOW ? stream->newest : 0) + 1;
}

/*
 * Whether none of `bars` consecutive bars has a window with a change,
 * given that ZOLT, called on their prices alone, gave the last of them
 * +0.0. buffer[2 .. bars + 15] holds those prices (the first bar's 14
 * earlier prices, then one per bar); buffer[0 .. 1] and
 * output[0 .. bars + 15] are scratch.
 *
 * Why this is exact, from what ZOLT does and nothing else: starting from
 * 0, ZOLT gives the last bar the value of the last window with a change,
 * or repeats 0 when there is none; a +0.0 is also the value of a window
 * whose weighted rises and falls are equal. So ZOLT is called again with
 * the prices 0 and 1 in front (buffer[0 .. 1]). When no window has a
 * change, every change in buffer[2 ..] is zero or has a NaN end, so the
 * only change that counts in the two windows before the first bar is
 * 1 - buffer[2] (alone: +1, -1, or NaN when infinite) or, when that one is
 * zero or NaN, the rise from 0 to 1 alone (+1); the last bar repeats it,
 * which is not +0.0. When a window has a change, the last bar's value
 * comes from the same windows as before: +0.0 again.
 */
static inline int zolt_stream_detail_none_changes(float *buffer, int32_t bars, float *output) {
  const int32_t count = bars + ZOLT_STREAM_WINDOW + 1;
  buffer[0] = 0.0f;
  buffer[1] = 1.0f;
  ZOLT(buffer, 0, count, output);
  return zolt_stream_detail_bits(output + count - 1) != 0;
}

/*
 * The value of a bar whose window (oldest first) is window[0 .. 14], the
 * bar before having had the value *held and, when flat, a window known to
 * have no change. Sets *value; returns 1 when the window is known to have
 * no change, else 0.
 */
static inline uint32_t zolt_stream_detail_value(const float *window, const float *held, uint32_t flat,
                                                float *value) {
  float buffer[ZOLT_STREAM_WINDOW + 2];
  float output[ZOLT_STREAM_WINDOW + 2];
  const float *price = window + ZOLT_STREAM_WINDOW - 1;
  /* After a window without change, a new change that is zero (the same
   * bits again: x - x is 0, or NaN for an infinity) or has a NaN end
   * leaves the window without change: the value is repeated, and ZOLT
   * need not be called. */
  if (flat && (zolt_stream_detail_bits(price) == zolt_stream_detail_bits(price - 1) ||
               zolt_stream_detail_is_nan(price) || zolt_stream_detail_is_nan(price - 1))) {
    memcpy(value, held, sizeof *value);
    return 1;
  }
  ZOLT(window, 0, ZOLT_STREAM_WINDOW, output);
  /* Not +0.0: the window has a change. +0.0 and a held +0.0: the value is
   * +0.0 either way. */
  if (zolt_stream_detail_bits(output + ZOLT_STREAM_WINDOW - 1) != 0 || zolt_stream_detail_bits(held) == 0) {
    memcpy(value, output + ZOLT_STREAM_WINDOW - 1, sizeof *value);
    return 0;
  }
  memcpy(buffer + 2, window, ZOLT_STREAM_WINDOW * sizeof(float));
  if (!zolt_stream_detail_none_changes(buffer, 1, output)) {
    memcpy(value, output + ZOLT_STREAM_WINDOW + 1, sizeof *value);
    return 0;
  }
  memcpy(value, held, sizeof *value);
  return 1;
}

/* Sets the window to prices[0 .. 14], oldest first. */
static inline void zolt_stream_detail_set_window(zolt_stream *stream, const float *prices) {
  memcpy(stream->ring, prices, ZOLT_STREAM_WINDOW * sizeof(float));
  memcpy(stream->ring + ZOLT_STREAM_WINDOW, prices, ZOLT_STREAM_WINDOW * sizeof(float));
  stream->newest = ZOLT_STREAM_WINDOW - 1;
}

static inline void zolt_stream_detail_put32(unsigned char *bytes, uint32_t value) {
  bytes[0] = ZOLT_STREAM_DETAIL_CAST(unsigned char, value & 0xffu);
  bytes[1] = ZOLT_STREAM_DETAIL_CAST(unsigned char, (value >> 8) & 0xffu);
  bytes[2] = ZOLT_STREAM_DETAIL_CAST(unsigned char, (value >> 16) & 0xffu);
  bytes[3] = ZOLT_STREAM_DETAIL_CAST(unsigned char, value >> 24);
}

static inline uint32_t zolt_stream_detail_get32(const unsigned char *bytes) {
  return ZOLT_STREAM_DETAIL_CAST(uint32_t, bytes[0]) | ZOLT_STREAM_DETAIL_CAST(uint32_t, bytes[1]) << 8 |
         ZOLT_STREAM_DETAIL_CAST(uint32_t, bytes[2]) << 16 | ZOLT_STREAM_DETAIL_CAST(uint32_t, bytes[3]) << 24;
}

static inline uint32_t zolt_stream_detail_crc32(const unsigned char *bytes, size_t size) {
  uint32_t crc = 0xffffffffu;
  size_t i;
  int bit;
  for (i = 0; i < size; ++i) {
    crc ^= ZOLT_STREAM_DETAIL_CAST(uint32_t, bytes[i]);
    for (bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

/* ---- The interface. ---- */

/*
 * Opens *stream on the history prices[0 .. count-1], oldest first,
 * positioned at its last bar: its value is what ZOLT gives that bar on
 * the history. Any count: 0 or negative opens an empty stream (prices may
 * then be NULL), and fewer than 15 bars a stream without a value yet. The
 * history is only read, and not kept.
 */
static inline void zolt_stream_open(zolt_stream *stream, const float *prices, int64_t count) {
  float buffer[ZOLT_STREAM_DETAIL_CHUNK + ZOLT_STREAM_WINDOW + 1];
  float output[ZOLT_STREAM_DETAIL_CHUNK + ZOLT_STREAM_WINDOW + 1];
  float window[ZOLT_STREAM_WINDOW];
  const int64_t kept = count <= 0 ? 0 : count < ZOLT_STREAM_WINDOW ? count : ZOLT_STREAM_WINDOW;
  int64_t end = count;
  memset(stream, 0, sizeof *stream);
  memset(window, 0, sizeof window);
  if (kept > 0)
    memcpy(window + ZOLT_STREAM_DETAIL_CAST(size_t, ZOLT_STREAM_WINDOW - kept),
           prices + ZOLT_STREAM_DETAIL_CAST(size_t, count - kept), ZOLT_STREAM_DETAIL_CAST(size_t, kept) * sizeof(float));
  zolt_stream_detail_set_window(stream, window);
  if (kept == 0) return;
  stream->bars = ZOLT_STREAM_DETAIL_CAST(uint64_t, count);
  /* The value is that of the last window with a change, or 0: looked for
   * from the end, a chunk of bars at a time. */
  while (end > ZOLT_STREAM_WINDOW - 1) {
    const int64_t begin = end - ZOLT_STREAM_DETAIL_CHUNK > ZOLT_STREAM_WINDOW - 1 ? end - ZOLT_STREAM_DETAIL_CHUNK
                                                                                   : ZOLT_STREAM_WINDOW - 1;
    const int32_t bars = ZOLT_STREAM_DETAIL_CAST(int32_t, end - begin);
    const int32_t last = bars + ZOLT_STREAM_WINDOW - 2;
    memcpy(buffer + 2, prices + ZOLT_STREAM_DETAIL_CAST(size_t, begin - (ZOLT_STREAM_WINDOW - 1)),
           ZOLT_STREAM_DETAIL_CAST(size_t, last + 1) * sizeof(float));
    ZOLT(buffer + 2, 0, last + 1, output);
    if (zolt_stream_detail_bits(output + last) != 0) {
      memcpy(&stream->value, output + last, sizeof stream->value);
      return;
    }
    if (!zolt_stream_detail_none_changes(buffer, bars, output)) return; /* +0.0 */
    end = begin;
  }
}

/* Whether the stream has a value yet: 1 from its 15th bar on, else 0. */
static inline int zolt_stream_has_value(const zolt_stream *stream) {
  return stream->bars >= ZOLT_STREAM_WINDOW;
}

/* The value of the newest bar: returns 1 and sets *value (when value is
 * not NULL), or returns 0 and leaves *value alone when there is none yet. */
static inline int zolt_stream_value(const zolt_stream *stream, float *value) {
  if (!zolt_stream_has_value(stream)) return 0;
  if (value) memcpy(value, &stream->value, sizeof *value);
  return 1;
}

/* Adds one closed bar's price and gives its value, as zolt_stream_value
 * does after it: returns 1 and sets *value (when not NULL), or 0 while the
 * stream has fewer than 15 bars. ZOLT is called on the window where it
 * lies in the stream. */
static inline int zolt_stream_update(zolt_stream *stream, float price, float *value) {
  const uint32_t newest = stream->newest >= ZOLT_STREAM_WINDOW - 1 ? 0 : stream->newest + 1;
  float next;
  memcpy(stream->ring + newest, &price, sizeof price);
  memcpy(stream->ring + newest + ZOLT_STREAM_WINDOW, &price, sizeof price);
  stream->newest = newest;
  ++stream->bars;
  if (stream->bars < ZOLT_STREAM_WINDOW) {
    stream->flat = 0;
    return 0;
  }
  stream->flat = zolt_stream_detail_value(zolt_stream_detail_window(stream), &stream->value, stream->flat, &next);
  memcpy(&stream->value, &next, sizeof next);
  if (value) memcpy(value, &next, sizeof next);
  return 1;
}

/* What zolt_stream_update(stream, price, value) would return and give,
 * changing nothing: for a bar still forming. */
static inline int zolt_stream_peek(const zolt_stream *stream, float price, float *value) {
  float window[ZOLT_STREAM_WINDOW];
  float next;
  if (stream->bars < ZOLT_STREAM_WINDOW - 1) return 0;
  memcpy(window, zolt_stream_detail_window(stream) + 1, (ZOLT_STREAM_WINDOW - 1) * sizeof(float));
  memcpy(window + ZOLT_STREAM_WINDOW - 1, &price, sizeof price);
  zolt_stream_detail_value(window, &stream->value, stream->flat, &next);
  if (value) memcpy(value, &next, sizeof next);
  return 1;
}

/* Writes the stream in the saved layout to bytes[0 .. 87]. Returns
 * ZOLT_STREAM_OK, or ZOLT_STREAM_ERROR_SHORT, writing nothing, when size
 * is less than ZOLT_STREAM_SAVED_SIZE. */
static inline int zolt_stream_save(const zolt_stream *stream, void *bytes, size_t size) {
  unsigned char *out = ZOLT_STREAM_DETAIL_CAST(unsigned char *, bytes);
  const float *window = zolt_stream_detail_window(stream);
  int i;
  if (size < ZOLT_STREAM_SAVED_SIZE) return ZOLT_STREAM_ERROR_SHORT;
  memcpy(out, ZOLT_STREAM_DETAIL_MAGIC, 8);
  zolt_stream_detail_put32(out + 8, ZOLT_STREAM_SAVED_VERSION);
  zolt_stream_detail_put32(out + 12, zolt_stream_detail_bits(&stream->value));
  zolt_stream_detail_put32(out + 16, ZOLT_STREAM_DETAIL_CAST(uint32_t, stream->bars & 0xffffffffu));
  zolt_stream_detail_put32(out + 20, ZOLT_STREAM_DETAIL_CAST(uint32_t, stream->bars >> 32));
  for (i = 0; i < ZOLT_STREAM_WINDOW; ++i) zolt_stream_detail_put32(out + 24 + 4 * i, zolt_stream_detail_bits(window + i));
  zolt_stream_detail_put32(out + 84, zolt_stream_detail_crc32(out, 84));
  return ZOLT_STREAM_OK;
}

/*
 * Reads a stream saved by zolt_stream_save from bytes[0 .. size-1] (only
 * the first ZOLT_STREAM_SAVED_SIZE are read; nothing past size ever is).
 * Returns ZOLT_STREAM_OK, or leaves *stream untouched and returns, in the
 * order checked:
 * - ZOLT_STREAM_ERROR_SHORT when size ends before the magic, the version
 *   or the rest of the layout;
 * - ZOLT_STREAM_ERROR_FOREIGN when the first 8 bytes are not the magic;
 * - ZOLT_STREAM_ERROR_VERSION when the version is not 1;
 * - ZOLT_STREAM_ERROR_CORRUPT when the checksum fails, or a stream of
 *   fewer than 15 bars has a value or prices it cannot have.
 * The restored stream gives the saved one's values from then on. Its
 * window starts at ring[0] (newest is 14), and the flat field, which is
 * not saved, is 0: that may cost the next update one more short call.
 */
static inline int zolt_stream_restore(zolt_stream *stream, const void *bytes, size_t size) {
  const unsigned char *in = ZOLT_STREAM_DETAIL_CAST(const unsigned char *, bytes);
  zolt_stream restored;
  float window[ZOLT_STREAM_WINDOW];
  uint32_t bits;
  int i;
  if (size < 8) return ZOLT_STREAM_ERROR_SHORT;
  if (memcmp(in, ZOLT_STREAM_DETAIL_MAGIC, 8) != 0) return ZOLT_STREAM_ERROR_FOREIGN;
  if (size < 12) return ZOLT_STREAM_ERROR_SHORT;
  if (zolt_stream_detail_get32(in + 8) != ZOLT_STREAM_SAVED_VERSION) return ZOLT_STREAM_ERROR_VERSION;
  if (size < ZOLT_STREAM_SAVED_SIZE) return ZOLT_STREAM_ERROR_SHORT;
  if (zolt_stream_detail_get32(in + 84) != zolt_stream_detail_crc32(in, 84)) return ZOLT_STREAM_ERROR_CORRUPT;
  memset(&restored, 0, sizeof restored);
  bits = zolt_stream_detail_get32(in + 12);
  memcpy(&restored.value, &bits, sizeof bits);
  restored.bars = ZOLT_STREAM_DETAIL_CAST(uint64_t, zolt_stream_detail_get32(in + 16)) |
                  ZOLT_STREAM_DETAIL_CAST(uint64_t, zolt_stream_detail_get32(in + 20)) << 32;
  for (i = 0; i < ZOLT_STREAM_WINDOW; ++i) {
    bits = zolt_stream_detail_get32(in + 24 + 4 * i);
    memcpy(window + i, &bits, sizeof bits);
  }
  if (restored.bars < ZOLT_STREAM_WINDOW) {
    if (zolt_stream_detail_bits(&restored.value) != 0) return ZOLT_STREAM_ERROR_CORRUPT;
    for (i = 0; i < ZOLT_STREAM_WINDOW - ZOLT_STREAM_DETAIL_CAST(int, restored.bars); ++i)
      if (zolt_stream_detail_bits(window + i) != 0) return ZOLT_STREAM_ERROR_CORRUPT;
  }
  zolt_stream_detail_set_window(&restored, window);
  *stream = restored;
  return ZOLT_STREAM_OK;
}

#ifdef __cplusplus
}
#endif

#endif /* ZOLT_STREAM_H */
