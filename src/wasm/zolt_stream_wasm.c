/*
 * zolt-stream.wasm: include/zolt_stream.h compiled as it is, its inline
 * functions behind thin exports for the npm package's Stream. Everything
 * the stream does is the header's; nothing of its rules is written here.
 *
 * The module is freestanding and owns no memory: it imports the memory and
 * ZOLT of the library's module (zolt.wasm or zolt-reference.wasm), as
 * env.memory and zolt.ZOLT, so that ZOLT reads the windows the header hands
 * it where they lie. It has no data segment (js/test/stream.test.mjs checks), and its
 * stack pointer is exported so that the package points it at a region of
 * the shared memory it has set aside, clear of the library's own stack and
 * of the package's buffers.
 *
 * Prices cross as their bits (uint32_t), so that no float is ever passed by
 * value, as the header asks.
 */
#include <stddef.h>
#include <stdint.h>

#include <zolt.h>

/* The library's export, imported from its module. */
void ZOLT(const float *prices, int32_t reserved, int32_t count, float *output)
    __attribute__((import_module("zolt"), import_name("ZOLT")));

#include <zolt_stream.h>

/* The header's memcpy, memset and memcmp: the compiler may call them for
 * its builtins. Byte loops written so that they are not turned back into
 * calls of themselves. */
void *memcpy(void *restrict to, const void *restrict from, size_t n) {
  unsigned char *out = to;
  const unsigned char *in = from;
  for (size_t i = 0; i < n; ++i) {
    __asm__("" ::: "memory");
    out[i] = in[i];
  }
  return to;
}

void *memset(void *to, int byte, size_t n) {
  unsigned char *out = to;
  for (size_t i = 0; i < n; ++i) {
    __asm__("" ::: "memory");
    out[i] = (unsigned char)byte;
  }
  return to;
}

int memcmp(const void *a, const void *b, size_t n) {
  const unsigned char *x = a, *y = b;
  for (size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

#define EXPORT(name) __attribute__((export_name(#name)))

/* The struct's size, for the package to check its copy against. */
EXPORT(stream_size) uint32_t stream_size(void) { return sizeof(zolt_stream); }

EXPORT(stream_open) void stream_open(zolt_stream *stream, const float *prices, int32_t count) {
  zolt_stream_open(stream, prices, count);
}

EXPORT(stream_value) int stream_value(const zolt_stream *stream, float *value) {
  return zolt_stream_value(stream, value);
}

EXPORT(stream_update) int stream_update(zolt_stream *stream, uint32_t bits, float *value) {
  float price;
  memcpy(&price, &bits, sizeof price);
  return zolt_stream_update(stream, price, value);
}

EXPORT(stream_peek) int stream_peek(const zolt_stream *stream, uint32_t bits, float *value) {
  float price;
  memcpy(&price, &bits, sizeof price);
  return zolt_stream_peek(stream, price, value);
}

EXPORT(stream_save) int stream_save(const zolt_stream *stream, void *bytes, uint32_t size) {
  return zolt_stream_save(stream, bytes, size);
}

EXPORT(stream_restore) int stream_restore(zolt_stream *stream, const void *bytes, uint32_t size) {
  return zolt_stream_restore(stream, bytes, size);
}
