// The closed set of pixel formats of the image model, their bit layouts and row geometry.
//
// Layout of one pixel (x grows to the right, rows are addressed top-first):
//   zvNull    no image
//   zv1g      1 bit, pixel x is bit (7 - x % 8) of byte x / 8 (MSB first); 1 = white
//   zv8p      1 byte, index into the palette
//   zv8g      1 byte grey, 0 black .. 255 white
//   zv16g     1 little-endian uint16 grey, 0 .. 65535
//   zv24RGB   3 bytes blue, green, red (TRGB)
//   zv32f     1 float grey, 0.0 black .. 1.0 white
//   zvCMYK    4 bytes C, M, Y, K stored inverted (255 = no ink) (TCMYK)
//   zv48RGB   3 uint16 red, green, blue (TRGB48; note: reverse order of zv24RGB)
//   zvCIELab  3 bytes: L* x 2.55 unsigned, a*, b* signed (TCIELab)
//   zv32RGB   4 bytes blue, green, red, alpha (TRGBA)
#pragma once

#include <cstdint>

#include "core/types.h"

namespace zelvaro {

// The ordinal is stored in the raw bitmap stream and compared by callers: keep the order.
enum TZVPixelFormat : int32_t {
  zvNull,
  zv1g,
  zv8p,
  zv8g,
  zv16g,
  zv24RGB,
  zv32f,
  zvCMYK,
  zv48RGB,
  zvCIELab,
  zv32RGB,
};
using TZVPixelFormats = TZVSet<TZVPixelFormat>;

constexpr int32_t kZVPixelFormatCount = 11;

// Bits per pixel and channels, indexed by the ordinal.
inline constexpr int32_t ZVPixelFormatBitCount[kZVPixelFormatCount] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32};
inline constexpr int32_t ZVPixelFormatChannelCount[kZVPixelFormatCount] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3, 4};

constexpr bool IsValidPixelFormat(int32_t ordinal) { return ordinal >= 0 && ordinal < kZVPixelFormatCount; }
constexpr int32_t PixelFormatBitCount(TZVPixelFormat f) {
  return IsValidPixelFormat(f) ? ZVPixelFormatBitCount[f] : 0;
}
constexpr int32_t PixelFormatChannelCount(TZVPixelFormat f) {
  return IsValidPixelFormat(f) ? ZVPixelFormatChannelCount[f] : 0;
}
// Bytes per pixel of the byte-addressed formats (0 for zvNull and zv1g, which is bit-addressed).
constexpr int32_t PixelFormatBytesPerPixel(TZVPixelFormat f) { return PixelFormatBitCount(f) / 8; }

// The name of a format as written in code ("zv24RGB", ...); "?" for an invalid ordinal.
const char* PixelFormatName(TZVPixelFormat f);

// Row length in bytes for `width` pixels of `bitCount` bits with rows padded to `bitAlignment`
// bits (a positive multiple of 8; 32 is the default). Computed in 64 bits throughout:
// ((width * bitCount + A - 1) / A) * (A / 8). Returns 0 for a non-positive width or bit count
// and -1 for an invalid alignment.
constexpr int64_t ZVRowLen(int64_t width, int64_t bitCount, int64_t bitAlignment) {
  if (bitAlignment <= 0 || bitAlignment % 8 != 0) return -1;
  if (width <= 0 || bitCount <= 0) return 0;
  return ((width * bitCount + bitAlignment - 1) / bitAlignment) * (bitAlignment / 8);
}

// Bytes of a row that carry pixels: ceil(width * bitCount / 8), without alignment padding.
constexpr int64_t ZVRowDataLen(int64_t width, int64_t bitCount) {
  if (width <= 0 || bitCount <= 0) return 0;
  return (width * bitCount + 7) / 8;
}

// The largest row length an image may have (RowLen is exposed as a 32-bit value).
constexpr int64_t kZVMaxRowLen = INT32_MAX;

// Grey from colour with the given coefficients: (r*rc + g*gc + b*bc) div 100.
constexpr int32_t ZVGrayOf(int32_t r, int32_t g, int32_t b, int32_t rc = 21, int32_t gc = 71, int32_t bc = 8) {
  return (r * rc + g * gc + b * bc) / 100;
}

// Clamps a double into [lo, hi] with NaN -> 0, then truncates toward zero. Safe for every input.
constexpr int64_t ZVTruncClamp(double v, int64_t lo, int64_t hi) {
  if (v != v) v = 0;  // NaN
  if (v <= static_cast<double>(lo)) return lo;
  if (v >= static_cast<double>(hi)) return hi;
  return static_cast<int64_t>(v);
}

// Trunc(v * scale) clamped to 0 .. max, NaN -> 0 (float channel to integer channel).
constexpr int32_t ZVFloatToChannel(float v, int32_t scale, int32_t max) {
  return static_cast<int32_t>(ZVTruncClamp(static_cast<double>(v) * scale, 0, max));
}

}  // namespace zelvaro
