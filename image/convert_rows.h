// Row kernels of the pixel-format conversions: each converts n pixels of one layout into another.
// The bitmap-level conversions (image/convert.h) are loops over these.
#pragma once

#include <cstdint>
#include <vector>

#include "core/types.h"

namespace zelvaro {

// Grey from colour: (R * r + G * g + B * b) div 100.
struct TZVGreyCoefs {
  int32_t r = 21, g = 71, b = 8;
};
inline int32_t GreyOf(int32_t r, int32_t g, int32_t b, const TZVGreyCoefs& c) {
  return (r * c.r + g * c.g + b * c.b) / 100;
}
// The same clamped to a byte (only matters for unusual coefficients).
inline Byte GreyByte(int32_t r, int32_t g, int32_t b, const TZVGreyCoefs& c) {
  const int64_t v = (int64_t{r} * c.r + int64_t{g} * c.g + int64_t{b} * c.b) / 100;
  return static_cast<Byte>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Float grey 0..1 to an integer scale: Trunc(v * max) with v clamped to 0..1 and NaN as 0.
inline int32_t FloatToScale(float v, int32_t max) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return max;
  return static_cast<int32_t>(static_cast<double>(v) * max);
}

// The black/white window burnt into grey -> RGB conversions (values in the source's range):
// 0 up to m - d/2, 255 above m + d/2, else Floor(((v - m) / d + 0.5) * 255 + 0.5).
// Builds a table for source values 0..maxValue.
std::vector<Byte> WindowTable(double blackValue, double whiteValue, int32_t maxValue);

// --- from zv24RGB (BGR bytes)
void BGRToGrey8(const TRGB* src, Byte* dst, int32_t n, const TZVGreyCoefs& c);
void BGRToGrey16(const TRGB* src, Word* dst, int32_t n);
void BGRToFloat(const TRGB* src, float* dst, int32_t n);
void BGRTo48(const TRGB* src, TRGB48* dst, int32_t n);
void BGRTo32(const TRGB* src, TRGBA* dst, int32_t n);

// --- from zv1g (bit x at (7 - x % 8) of byte x / 8)
void Bits1ToGrey8(const Byte* src, Byte* dst, int32_t n);  // also the zv8p index 0/1
void Bits1ToGrey16(const Byte* src, Word* dst, int32_t n);
void Bits1ToBGR(const Byte* src, TRGB* dst, int32_t n);
void Bits1ToFloat(const Byte* src, float* dst, int32_t n);
void Bits1To48(const Byte* src, TRGB48* dst, int32_t n);
void Bits1To32(const Byte* src, TRGBA* dst, int32_t n);

// --- from zv8p (indices into a palette of `palLen` entries; missing entries read as black)
void IndexToBGR(const Byte* src, TRGB* dst, int32_t n, const TRGB* pal, int32_t palLen);
void IndexTo32(const Byte* src, TRGBA* dst, int32_t n, const TRGB* pal, int32_t palLen);

// --- from zv8g
void Grey8ToGrey16(const Byte* src, Word* dst, int32_t n);
void Grey8ToBGR(const Byte* src, TRGB* dst, int32_t n, const Byte* window = nullptr);
void Grey8ToFloat(const Byte* src, float* dst, int32_t n);
void Grey8To48(const Byte* src, TRGB48* dst, int32_t n);
void Grey8To32(const Byte* src, TRGBA* dst, int32_t n);

// --- from zv16g
void Grey16ToGrey8(const Word* src, Byte* dst, int32_t n);
void Grey16ToBGR(const Word* src, TRGB* dst, int32_t n, const Byte* window = nullptr);
void Grey16ToFloat(const Word* src, float* dst, int32_t n);
void Grey16To48(const Word* src, TRGB48* dst, int32_t n);
void Grey16To32(const Word* src, TRGBA* dst, int32_t n);

// --- from zv32f (clamped to 0..1, NaN as 0)
void FloatToGrey8(const float* src, Byte* dst, int32_t n);
void FloatToGrey16(const float* src, Word* dst, int32_t n);
void FloatToBGR(const float* src, TRGB* dst, int32_t n);
void FloatTo48(const float* src, TRGB48* dst, int32_t n);
void FloatTo32(const float* src, TRGBA* dst, int32_t n);

// --- from zv48RGB (words r, g, b)
void RGB48ToGrey8(const TRGB48* src, Byte* dst, int32_t n, const TZVGreyCoefs& c);
void RGB48ToGrey16(const TRGB48* src, Word* dst, int32_t n);
void RGB48ToBGR(const TRGB48* src, TRGB* dst, int32_t n);
void RGB48ToFloat(const TRGB48* src, float* dst, int32_t n);
void RGB48To32(const TRGB48* src, TRGBA* dst, int32_t n);

// --- from zv32RGB
void RGBA32ToBGR(const TRGBA* src, TRGB* dst, int32_t n);

}  // namespace zelvaro
