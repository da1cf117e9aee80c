// Test images: deterministic pseudo-random and photo-like pixels for every pixel format, and
// comparisons of zv24RGB images.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image/bitmap.h"

namespace zelvaro::test {

// A small linear congruential generator (the same sequence on every platform).
class TestRandom {
 public:
  explicit TestRandom(uint32_t seed) : fState(seed * 2654435761u + 1) {}
  uint32_t Next() {
    fState = fState * 1664525u + 1013904223u;
    return fState >> 8;
  }
  uint8_t Byte() { return static_cast<uint8_t>(Next() & 0xFF); }
  uint16_t Word() { return static_cast<uint16_t>(Next() & 0xFFFF); }

 private:
  uint32_t fState;
};

// Fills every byte of every row's pixel data with pseudo-random values (zv32f gets values in
// -0.25 .. 1.25; zv8p a palette of random colours).
inline void FillRandom(TZVBitmap& b, uint32_t seed) {
  TestRandom r(seed);
  const TZVPixelFormat f = b.PixelFormat();
  if (f == zv8p) {
    TZVArrayOfTRGB pal(256);
    for (auto& c : pal) c = TRGB{r.Byte(), r.Byte(), r.Byte()};
    b.SetPaletteEntries(pal);
  }
  const int64_t bytes = ZVRowDataLen(b.Width(), b.BitCount());
  for (int32_t y = 0; y < b.Height(); ++y) {
    uint8_t* p = b.Scanline(y);
    if (f == zv32f) {
      for (int32_t x = 0; x < b.Width(); ++x) {
        float v = static_cast<float>(r.Next() % 1501) / 1000.0f - 0.25f;
        std::memcpy(p + 4 * x, &v, 4);
      }
    } else {
      for (int64_t i = 0; i < bytes; ++i) p[i] = r.Byte();
    }
  }
}

// A smooth photo-like picture: gradients, a few soft discs and mild noise (8-bit channels).
inline void FillPhotoLike(TZVBitmap& b, uint32_t seed) {
  TestRandom r(seed);
  const int32_t w = b.Width(), h = b.Height();
  const int32_t ch = b.PixelFormat() == zv8g ? 1 : b.PixelFormat() == zv32RGB ? 4 : 3;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* p = b.Scanline(y);
    for (int32_t x = 0; x < w; ++x) {
      double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
      double base[3] = {128 + 100 * std::sin(6.0 * u + 2 * v), 128 + 90 * std::cos(5.0 * v - 3 * u),
                        128 + 80 * std::sin(9.0 * u * v + 1)};
      double dx = u - 0.6, dy = v - 0.4;
      double disc = std::exp(-(dx * dx + dy * dy) * 40) * 90;
      for (int32_t c = 0; c < ch; ++c) {
        double val = base[c % 3] + disc + (static_cast<int32_t>(r.Next() % 17) - 8);
        if (c == 3) val = 255;
        p[x * ch + c] = static_cast<uint8_t>(std::fmin(255, std::fmax(0, val)));
      }
    }
  }
}

// Fills a zv24RGB image with one colour.
inline void FillColour(TZVBitmap& b, TRGB c) {
  for (int32_t y = 0; y < b.Height(); ++y) {
    uint8_t* p = b.Scanline(y);
    for (int32_t x = 0; x < b.Width(); ++x) std::memcpy(p + 3 * x, &c, 3);
  }
}

inline TRGB PixelRGB(TZVBitmap& b, int32_t x, int32_t y) {
  const uint8_t* p = b.Scanline(y) + 3 * x;
  return TRGB{p[0], p[1], p[2]};
}

// Number of differing pixels of two zv24RGB images of the same size (a few reported).
inline int64_t CountDifferences(TZVBitmap& a, TZVBitmap& b, const std::string& what, int32_t report = 3) {
  EXPECT_EQ(a.Width(), b.Width());
  EXPECT_EQ(a.Height(), b.Height());
  int64_t diffs = 0;
  for (int32_t y = 0; y < a.Height() && y < b.Height(); ++y)
    for (int32_t x = 0; x < a.Width() && x < b.Width(); ++x) {
      TRGB p = PixelRGB(a, x, y), q = PixelRGB(b, x, y);
      if (!(p == q)) {
        if (diffs < report)
          ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") " << int(p.r) << "," << int(p.g) << ","
                        << int(p.b) << " vs " << int(q.r) << "," << int(q.g) << "," << int(q.b);
        ++diffs;
      }
    }
  return diffs;
}

// PSNR of two equally sized byte arrays.
inline double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / se);
}

}  // namespace zelvaro::test
