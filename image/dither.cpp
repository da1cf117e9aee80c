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

namespace {

// Pixel x of a row gets u = grey + (7 e(x - 1) + E) div 16, where E is what the row above left
// for it. Every e lies in -127..127 (a clamped value minus 0 or 255), E is a sum of 9 of them
// at most (|E| <= 1143), so |7e + E| <= 2032, the quotient lies in -127..127 and u in
// -127..382: the tables below cover every u that can occur (index u + kFsBias).
constexpr int32_t kFsBias = 128;
struct TFsTables {
  int32_t e[512];   // the error: clamp(u, 0, 255) - (255 when white)
  int32_t e7[512];  // 7 e, what the next pixel receives
  Byte white[512];  // 1 when u >= 128
};
constexpr TFsTables MakeFsTables() {
  TFsTables t{};
  for (int32_t i = 0; i < 512; ++i) {
    const int32_t u = i - kFsBias;
    const int32_t v = u < 0 ? 0 : u > 255 ? 255 : u;
    const int32_t e = u >= 128 ? v - 255 : v;
    t.e[i] = e;
    t.e7[i] = 7 * e;
    t.white[i] = u >= 128 ? 1 : 0;
  }
  return t;
}
constexpr TFsTables kFs = MakeFsTables();

// The running state of one row. Pixel x's error e goes 7e to the right (e7) and 3e, 5e, 1e to
// x - 1, x, x + 1 of the next row; those three collect in l0 / l1 until the slot of x - 1 is
// written.
struct TFsChain {
  int32_t e7 = 0;
  int32_t l0 = 0;
  int32_t l1 = 0;  // the error of the previous pixel
};

// err[x + 1] holds the error pixel x receives from the row above (1/16 units); pixel x reads it
// and writes err[x], the slot of pixel x - 1 of the next row (slot 0 is a spare for x = 0). The
// chain from one pixel to the next is an add, a division and two table reads, without
// branches; the white flag goes to flags[x] (packed to bits afterwards).
inline void FsPixel(TFsChain& c, int32_t grey, int32_t* err, int64_t x, Byte* flags) {
  const int64_t i = grey + (c.e7 + err[x + 1]) / 16 + kFsBias;
  const int32_t e = kFs.e[i];
  c.e7 = kFs.e7[i];
  flags[x] = kFs.white[i];
  err[x] = c.l0 + 3 * e;
  c.l0 = c.l1 + 5 * e;
  c.l1 = e;
}

// Pixels x0 to x1 - 1 of one row.
inline void FsSpan(TFsChain& c, const Byte* grey, int32_t* err, int32_t x0, int32_t x1, Byte* flags) {
  for (int32_t x = x0; x < x1; ++x) FsPixel(c, grey[x], err, x, flags);
}

// After the last pixel of a row of width w: its last slot.
inline void FsFinish(const TFsChain& c, int32_t* err, int32_t w) {
  if (w > 0) err[w] = c.l0;
  err[0] = 0;
}

// Packs w flags (0 or 1) into bits, most significant first; unused bits of the last byte are 0.
void PackFlags(const Byte* flags, int32_t w, Byte* dst) {
  const int32_t full = w / 8;
  for (int32_t i = 0; i < full; ++i) {
    uint64_t v;
    std::memcpy(&v, flags + 8 * i, 8);
    // Flag k (byte k, 0 or 1) lands on bit 63 - k; no two products share a bit, so nothing carries.
    dst[i] = static_cast<Byte>((v * 0x8040201008040201ull) >> 56);
  }
  if (w & 7) {
    Byte b = 0;
    for (int32_t x = full * 8; x < w; ++x) b = static_cast<Byte>(b | (flags[x] << (7 - (x & 7))));
    dst[full] = b;
  }
}

}  // namespace

TZVFloydSteinberg::TZVFloydSteinberg(int32_t width)
    : width_(std::max(width, 0)),
      errors_(static_cast<size_t>(width_) + 1, 0),
      flags_(static_cast<size_t>(width_) * kMaxRows, 0) {}

// N successive rows share the error slots: row j runs one block of 8 pixels behind row j - 1.
// When row j reads slot x + 1, row j - 1 has passed pixel x + 1 (the slot is complete), and when
// row j writes slot x for row j + 1, row j - 1's value there has been read. At step t row j works
// on block t - j; inside a step the rows go in order, so the same holds for the partial blocks
// at the ends, and a row's last slot is written before the next row reaches it.
template <int N>
void TZVFloydSteinberg::RowsN(const Byte* const* grey, Byte* const* dst) {
  const int32_t w = width_;
  int32_t* err = errors_.data();
  const int32_t blocks = (w + 7) / 8, full = w / 8;
  Byte* flags[N];
  for (int j = 0; j < N; ++j) flags[j] = flags_.data() + static_cast<size_t>(j) * static_cast<size_t>(w);
  TFsChain c[N];
  for (int32_t t = 0; t < blocks + N - 1; ++t) {
    if (t >= N - 1 && t < full) {
      // Every row is inside a full block: interleave the rows pixel by pixel.
#pragma GCC unroll 8
      for (int32_t i = 0; i < 8; ++i)
        for (int j = 0; j < N; ++j) {
          const int64_t x = 8 * int64_t{t - j} + i;
          FsPixel(c[j], grey[j][x], err, x, flags[j]);
        }
    } else {
      for (int j = 0; j < N; ++j) {
        const int32_t b = t - j;
        if (b >= 0 && b < blocks) FsSpan(c[j], grey[j], err, 8 * b, std::min(8 * b + 8, w), flags[j]);
      }
    }
    for (int j = 0; j < N; ++j)
      if (t - j == blocks - 1) FsFinish(c[j], err, w);
  }
  if (w == 0) errors_[0] = 0;
  for (int j = 0; j < N; ++j) PackFlags(flags[j], w, dst[j]);
}

void TZVFloydSteinberg::Row(const Byte* grey, Byte* dst) { RowsN<1>(&grey, &dst); }

void TZVFloydSteinberg::Rows(const Byte* const* grey, Byte* const* dst, int32_t n) {
  while (n >= kMaxRows) {
    RowsN<kMaxRows>(grey, dst);
    grey += kMaxRows;
    dst += kMaxRows;
    n -= kMaxRows;
  }
  switch (n) {
    case 3: RowsN<3>(grey, dst); break;
    case 2: RowsN<2>(grey, dst); break;
    case 1: RowsN<1>(grey, dst); break;
    default: break;
  }
}

}  // namespace zelvaro
