// Reduction of grey rows to 1 bit: ordered, threshold and Floyd-Steinberg on grey ramps.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "image/dither.h"

namespace zelvaro {
namespace {

bool BitAt(const std::vector<Byte>& row, int x) { return (row[static_cast<size_t>(x) >> 3] >> (7 - (x & 7))) & 1; }

// Dithers a flat w x h image of one grey with the ordered matrix; returns the count of white pixels.
int OrderedWhiteCount(Byte grey, int w, int h, std::vector<std::vector<Byte>>* rows = nullptr) {
  std::vector<Byte> src(static_cast<size_t>(w), grey);
  int white = 0;
  for (int y = 0; y < h; ++y) {
    std::vector<Byte> dst(static_cast<size_t>((w + 7) / 8), 0xAA);
    DitherOrderedRow(src.data(), w, y, dst.data());
    for (int x = 0; x < w; ++x) white += BitAt(dst, x);
    if (rows) rows->push_back(dst);
  }
  return white;
}

TEST(OrderedDither, LevelScale) {
  EXPECT_EQ(OrderedLevel8(0), 0);
  EXPECT_EQ(OrderedLevel8(128), 32);
  EXPECT_EQ(OrderedLevel8(255), 64);
  EXPECT_EQ(OrderedLevel8(4), 1);
  EXPECT_EQ(OrderedLevel16(65535), 64);
  EXPECT_EQ(OrderedLevel16(32768), 32);
}

TEST(OrderedDither, Grey128LightsExactlyTheLowHalfOfTheMatrix) {
  std::vector<std::vector<Byte>> rows;
  EXPECT_EQ(OrderedWhiteCount(128, 16, 16, &rows), 4 * 32);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(BitAt(rows[static_cast<size_t>(y)], x), kBayer8[x % 8][y % 8] < 32) << x << "," << y;
}

TEST(OrderedDither, RampEnds) {
  EXPECT_EQ(OrderedWhiteCount(0, 8, 8), 0);
  EXPECT_EQ(OrderedWhiteCount(255, 8, 8), 64);  // pure white stays white
  EXPECT_EQ(OrderedWhiteCount(3, 8, 8), 0);
  EXPECT_EQ(OrderedWhiteCount(4, 8, 8), 1);  // level 1: only the 0 of the matrix
}

TEST(OrderedDither, RampWhiteCountGrowsWithGrey) {
  // Over a full 8 x 8 block the number of white pixels is exactly the level.
  for (int g = 0; g < 256; ++g) EXPECT_EQ(OrderedWhiteCount(static_cast<Byte>(g), 8, 8), g * 64 / 255) << g;
}

TEST(OrderedDither, OddWidthsLeaveThePaddingBitsClear) {
  for (int w : {1, 3, 7, 9, 13}) {
    std::vector<Byte> src(static_cast<size_t>(w), 255), dst(static_cast<size_t>((w + 7) / 8), 0xFF);
    DitherOrderedRow(src.data(), w, 0, dst.data());
    const Byte last = dst.back();
    const int used = w % 8 ? w % 8 : 8;
    EXPECT_EQ(last & (0xFF >> used), 0) << w;
    EXPECT_EQ(last >> (8 - used), (1 << used) - 1) << w;
  }
}

TEST(ThresholdDither, Row) {
  const Byte src[10] = {0, 126, 127, 128, 255, 127, 0, 200, 10, 127};
  std::vector<Byte> dst(2, 0x55);
  DitherThresholdRow(src, 10, 127, dst.data());
  EXPECT_EQ(dst[0], 0b00111101);
  EXPECT_EQ(dst[1], 0b01000000);
}

TEST(FloydSteinberg, FlatGreysKeepTheirMeanOnARamp) {
  // Every flat grey comes out with a white share close to grey / 255.
  const int w = 64, h = 64;
  for (int g = 0; g < 256; g += 15) {
    TZVFloydSteinberg fs(w);
    std::vector<Byte> src(w, static_cast<Byte>(g)), dst((w + 7) / 8);
    int white = 0;
    for (int y = 0; y < h; ++y) {
      fs.Row(src.data(), dst.data());
      for (int x = 0; x < w; ++x) white += BitAt(dst, x);
    }
    EXPECT_NEAR(white / double(w * h), g / 255.0, 0.01) << g;
  }
}

TEST(FloydSteinberg, HandWorkedFirstRow) {
  // Row 0 of a flat 100 grey: 100 -> black (error 100, 7/16 = 43 carried);
  // 143 -> white (error -112, carry -49); 51 -> black (carry 22); 122 -> black (carry 53); 153 -> white.
  TZVFloydSteinberg fs(5);
  const Byte src[5] = {100, 100, 100, 100, 100};
  Byte dst[1] = {0};
  fs.Row(src, dst);
  EXPECT_EQ(dst[0], 0b01001000);
}

TEST(FloydSteinberg, BlackAndWhiteAreExact) {
  const int w = 13;
  TZVFloydSteinberg fs(w);
  std::vector<Byte> black(w, 0), white(w, 255), dst(2);
  for (int y = 0; y < 5; ++y) {
    fs.Row(white.data(), dst.data());
    EXPECT_EQ(dst[0], 0xFF);
    EXPECT_EQ(dst[1], 0xF8);
    fs.Row(black.data(), dst.data());
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[1], 0);
  }
}

// Floyd-Steinberg written the plain way: a pixel at a time, the error image in full rows.
std::vector<std::vector<Byte>> ReferenceFloydSteinberg(const std::vector<std::vector<Byte>>& grey, int w) {
  std::vector<std::vector<int>> err(grey.size() + 1, std::vector<int>(static_cast<size_t>(w) + 2, 0));
  std::vector<std::vector<Byte>> out;
  for (size_t y = 0; y < grey.size(); ++y) {
    std::vector<Byte> bits(static_cast<size_t>((w + 7) / 8), 0);
    int right = 0;  // 7/16 of the previous pixel's error
    for (int x = 0; x < w; ++x) {
      const int v = std::clamp(grey[y][static_cast<size_t>(x)] + (right + err[y][static_cast<size_t>(x) + 1]) / 16, 0, 255);
      const int e = v >= 128 ? v - 255 : v;
      if (v >= 128) bits[static_cast<size_t>(x) >> 3] = static_cast<Byte>(bits[static_cast<size_t>(x) >> 3] | (0x80 >> (x & 7)));
      right = 7 * e;
      err[y + 1][static_cast<size_t>(x)] += 3 * e;  // below left (index x - 1 + 1)
      err[y + 1][static_cast<size_t>(x) + 1] += 5 * e;
      err[y + 1][static_cast<size_t>(x) + 2] += e;
    }
    out.push_back(bits);
  }
  return out;
}

TEST(FloydSteinberg, RowsInterleavedEqualThePlainDiffusion) {
  // Random greys, saturated greys (the clamps) and flat mid greys (long error chains), every
  // width around the blocks of 8, fed one row at a time and in groups of every size.
  std::mt19937 rng(3);
  for (int w : {0, 1, 2, 5, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 33, 40, 63, 64, 65, 100, 257}) {
    for (int kind = 0; kind < 3; ++kind) {
      const int h = 13;
      std::vector<std::vector<Byte>> grey(h, std::vector<Byte>(static_cast<size_t>(w)));
      for (auto& row : grey)
        for (Byte& v : row)
          v = kind == 0 ? static_cast<Byte>(rng()) : kind == 1 ? static_cast<Byte>(rng() % 2 ? 255 - rng() % 4 : rng() % 4)
                                                           : static_cast<Byte>(120 + rng() % 16);
      const auto expected = ReferenceFloydSteinberg(grey, w);
      for (int group = 1; group <= TZVFloydSteinberg::kMaxRows + 3; ++group) {
        TZVFloydSteinberg fs(w);
        std::vector<std::vector<Byte>> got(h, std::vector<Byte>(static_cast<size_t>((w + 7) / 8), 0xA5));
        for (int y = 0; y < h;) {
          const int n = std::min(group == 1 ? 1 : 1 + (y * 7 + group) % group, h - y);  // mixed sizes
          std::vector<const Byte*> g;
          std::vector<Byte*> d;
          for (int k = 0; k < n; ++k) {
            g.push_back(grey[static_cast<size_t>(y + k)].data());
            d.push_back(got[static_cast<size_t>(y + k)].data());
          }
          if (n == 1) fs.Row(g[0], d[0]);
          else fs.Rows(g.data(), d.data(), n);
          y += n;
        }
        for (int y = 0; y < h; ++y) ASSERT_EQ(got[static_cast<size_t>(y)], expected[static_cast<size_t>(y)]) << "w " << w << " kind " << kind << " group " << group << " row " << y;
      }
    }
  }
}

TEST(PackBits, MostSignificantBitFirst) {
  const Byte on[10] = {1, 0, 0, 0, 0, 0, 0, 1, 0, 9};
  Byte dst[2] = {0xFF, 0xFF};
  PackBitsRow(on, 10, dst);
  EXPECT_EQ(dst[0], 0x81);
  EXPECT_EQ(dst[1], 0x40);
}

}  // namespace
}  // namespace zelvaro
