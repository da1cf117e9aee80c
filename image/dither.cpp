#include "image/dither.h"

#include <algorithm>
#include <cstring>

namespace zelvaro {

const Byte kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};

void PackBitsRow(const Byte* on, int32_t width, Byte* dst) {
  const int32_t full = width / 8;
  for (int32_t i = 0; i < full; ++i) {
    const Byte* p = on + 8 * i;
    dst[i] = static_cast<Byte>((p[0] ? 0x80 : 0) | (p[1] ? 0x40 : 0) | (p[2] ? 0x20 : 0) | (p[3] ? 0x10 : 0) |
                               (p[4] ? 0x08 : 0) | (p[5] ? 0x04 : 0) | (p[6] ? 0x02 : 0) | (p[7] ? 0x01 : 0));
  }
  if (width % 8) {
    Byte b = 0;
    for (int32_t x = full * 8; x < width; ++x)
      if (on[x]) b = static_cast<Byte>(b | (0x80 >> (x & 7)));
    dst[full] = b;
  }
}

void DitherOrderedLevelsRow(const Byte* levels, int32_t width, int32_t y, Byte* dst) {
  // The row's thresholds are column y % 8 of the matrix, indexed by x % 8.
  Byte t[8];
  for (int i = 0; i < 8; ++i) t[i] = kBayer8[i][y & 7];
  const int32_t full = width / 8;
  for (int32_t i = 0; i < full; ++i) {
    const Byte* p = levels + 8 * i;
    Byte b = 0;
    for (int k = 0; k < 8; ++k) b = static_cast<Byte>(b | ((t[k] < p[k] ? 0x80 : 0) >> k));
    dst[i] = b;
  }
  if (width % 8) {
    Byte b = 0;
    for (int32_t x = full * 8; x < width; ++x)
      if (t[x & 7] < levels[x]) b = static_cast<Byte>(b | (0x80 >> (x & 7)));
    dst[full] = b;
  }
}

void DitherOrderedRow(const Byte* grey, int32_t width, int32_t y, Byte* dst) {
  constexpr int32_t kChunk = 512;
  Byte levels[kChunk];
  for (int32_t x0 = 0; x0 < width; x0 += kChunk) {
    const int32_t n = std::min(kChunk, width - x0);
    for (int32_t i = 0; i < n; ++i) levels[i] = OrderedLevel8(grey[x0 + i]);
    DitherOrderedLevelsRow(levels, n, y, dst + x0 / 8);
  }
}

void DitherThresholdRow(const Byte* grey, int32_t width, int32_t threshold, Byte* dst) {
  const int32_t full = width / 8;
  for (int32_t i = 0; i < full; ++i) {
    const Byte* p = grey + 8 * i;
    Byte b = 0;
    for (int k = 0; k < 8; ++k) b = static_cast<Byte>(b | ((p[k] >= threshold ? 0x80 : 0) >> k));
    dst[i] = b;
  }
  if (width % 8) {
    Byte b = 0;
    for (int32_t x = full * 8; x < width; ++x)
      if (grey[x] >= threshold) b = static_cast<Byte>(b | (0x80 >> (x & 7)));
    dst[full] = b;
  }
}

TZVFloydSteinberg::TZVFloydSteinberg(int32_t width)
    : width_(std::max(width, 0)), errors_(static_cast<size_t>(width_) + 1, 0) {}

void TZVFloydSteinberg::Row(const Byte* grey, Byte* dst) {
  // errors_[x + 1] holds the error that pixel x of this row receives from the row above (in 1/16
  // units). Pixel x's error e goes 7e to the right (carry) and 3e, 5e, 1e to x - 1, x, x + 1 of
  // the next row; those three collect in l0 / l1 until the slot of x - 1 has been read.
  int32_t* err = errors_.data();
  int32_t carry = 0, l0 = 0, l1 = 0;
  Byte acc = 0;
  const int32_t w = width_;
  for (int32_t x = 0; x < w; ++x) {
    const int32_t v = std::clamp(grey[x] + (carry + err[x + 1]) / 16, 0, 255);
    const int32_t white = v >= 128;
    const int32_t e = v - (white ? 255 : 0);
    err[x] = l0 + 3 * e;  // slot of pixel x - 1 (slot 0 is a spare for x = 0)
    l0 = l1 + 5 * e;
    l1 = e;
    carry = 7 * e;
    acc = static_cast<Byte>((acc << 1) | white);
    if ((x & 7) == 7) {
      dst[x >> 3] = acc;
      acc = 0;
    }
  }
  if (w > 0) err[w] = l0;
  err[0] = 0;
  if (w & 7) dst[w >> 3] = static_cast<Byte>(acc << (8 - (w & 7)));
}

}  // namespace zelvaro
