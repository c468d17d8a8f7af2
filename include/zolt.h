/*
 * zolt: a Hann-weighted up/down momentum oscillator.
 *
 * For every bar i from ZOLT_FIRST_INDEX on, the 14 most recent one-bar
 * changes are weighted by w(j) = 1 - cos(j * 6.283185307 / 15), j = 1 for
 * the newest change, and the weighted rises and falls are summed apart:
 *
 *     output[i] = (up - down) / (up + down),   a value in -1 ... +1.
 *
 * When a window holds no rise and no fall the previous bar's value is
 * repeated (0 before any bar has had one). Results are the same bits on
 * every build, CPU and platform.
 */
#ifndef ZOLT_H
#define ZOLT_H

#include <stdint.h>

/* The first bar that has a value; output[0 .. ZOLT_FIRST_INDEX-1] are the
 * caller's and are never read or written. */
#define ZOLT_FIRST_INDEX 14

/* 32-bit Windows hosts (.NET DllImport's default, VBA, VB6) call DLL
 * functions with __stdcall; everywhere else the platform's C convention. */
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define ZOLT_CALL __stdcall
#else
#define ZOLT_CALL
#endif

/* The Windows DLL names its one export in a .def file, so that a 32-bit
 * __stdcall function is exported once, undecorated, and not also as
 * ZOLT@16. */
#if defined(_WIN32)
#if defined(ZOLT_BUILDING_LIBRARY)
#define ZOLT_API
#else
#define ZOLT_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define ZOLT_API __attribute__((visibility("default")))
#else
#define ZOLT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Fills output[ZOLT_FIRST_INDEX .. count-1] from prices[0 .. count-1],
 * oldest bar first.
 *
 * - Writes nothing else: output[0 .. 13] keep the caller's contents.
 * - When count <= 14 (zero and negative included) it reads and writes
 *   nothing, so null pointers are harmless then. Otherwise both arrays must
 *   hold count floats; the pointers are not checked.
 * - reserved is ignored: never read as a pointer, never dereferenced.
 * - Allocates nothing, keeps nothing between calls, takes no locks, never
 *   fails: calls on any threads may run at once as long as they do not
 *   share an output array. The same prices always give the same output.
 * - A NaN price contributes no change to the windows it is in. An infinite
 *   change (an infinite price, or two finite prices whose difference
 *   overflows a float) makes every bar whose window holds it NaN, and a
 *   later window with no change repeats that NaN.
 * - The host's floating-point settings (flush-to-zero, rounding mode,
 *   unmasked traps, x87 precision) change no result and raise no trap;
 *   they are as the host left them when the call returns. When the SSE
 *   control settings are not the defaults, the whole SSE control and status
 *   register (MXCSR) is given back exactly, status flags included; under
 *   the defaults the call may raise status flags, as any floating-point
 *   code does, and never clears one.
 * - output may be prices itself (in place): the result is the same as
 *   into a separate array. A partial overlap (output shifted against
 *   prices) is unsupported.
 */
ZOLT_API void ZOLT_CALL ZOLT(const float *prices, int32_t reserved, int32_t count,
                             float *output);

#ifdef __cplusplus
}
#endif

#endif /* ZOLT_H */
