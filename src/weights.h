// The fixed constants of the oscillator and its window of weights.
#ifndef ZOLT_SRC_WEIGHTS_H
#define ZOLT_SRC_WEIGHTS_H

#include <zolt.h>

namespace zolt::detail {

// One-bar changes summed for each bar; also the first bar that has them all.
inline constexpr int windowLength = ZOLT_FIRST_INDEX;

// The weight of the j-th newest change is 1 - cos(j * angleFactor /
// weightDivisor). The angle factor is two-pi to ten significant digits, the
// double nearest 6.283185307 and not the one nearest two-pi, so the window
// is very slightly lopsided: w(7) and w(8) differ from the twelfth digit on.
inline constexpr double weightDivisor = 15.0;
inline constexpr double angleFactor = 6.283185307;

// weights[j - 1] = 1.0 - cos(double(j) * angleFactor / weightDivisor), each
// step rounded to double, with the correctly rounded cosine. Written out in
// hexadecimal so that no build depends on its platform's cos for the last
// bit; a test recomputes every entry.
inline constexpr double weights[windowLength] = {
    0x1.621e287fea8a8p-4,  // j =  1: 0.086454542352529473
    0x1.52cf6d2370424p-2,  // j =  2: 0.33086939362334733
    0x1.61c8864635978p-1,  // j =  3: 0.69098300559089321
    0x1.1ac2609b07f99p+0,  // j =  4: 1.1045284632200263
    0x1.7fffffffc6ffcp+0,  // j =  5: 1.4999999999481579
    0x1.cf1bbcdc91387p+0,  // j =  6: 1.8090169943327241
    0x1.fa67e193bcdb8p+0,  // j =  7: 1.9781476007163814
    0x1.fa67e193e5e92p+0,  // j =  8: 1.9781476007537191
    0x1.cf1bbcdd05488p+0,  // j =  9: 1.8090169944382826
    0x1.8000000072008p+0,  // j = 10: 1.5000000001036842
    0x1.1ac2609bcc599p+0,  // j = 11: 1.1045284633986283
    0x1.61c88647ad2dap-1,  // j = 12: 0.69098300576169014
    0x1.52cf6d25bb372p-2,  // j = 13: 0.3308693937568058
    0x1.621e2884ef8c0p-4,  // j = 14: 0.086454542425573599
};

}  // namespace zolt::detail

#endif
