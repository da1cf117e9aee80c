// The coverage blend and the render operations.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/bitmap.h"
#include "image/blend.h"
#include "image/render.h"
#include "support/image_patterns.h"

using namespace zelvaro;
using zelvaro::test::FillColour;
using zelvaro::test::PixelRGB;

namespace {

int32_t FloorDiv(int64_t a, int64_t b) { return static_cast<int32_t>(a >= 0 ? a / b : -((-a + b - 1) / b)); }

}  // namespace

// ((r - d) * (a * 1024)) shr 18 added modulo 256 is d + floor((r - d) * a / 256) for every r, d, a.
TEST(RenderBlend, IdentityOverEveryEightBitValue) {
  for (int32_t a = 0; a < 256; ++a)
    for (int32_t r = 0; r < 256; ++r)
      for (int32_t d = 0; d < 256; ++d) {
        const int32_t expect = d + FloorDiv(int64_t{r - d} * a, 256);
        ASSERT_GE(expect, 0);
        ASSERT_LE(expect, 255);
        ASSERT_EQ(ZVBlendChannel(d, r, a), expect) << r << " " << d << " " << a;
      }
  // The row forms give the same, with one coverage and with one per pixel.
  std::vector<uint8_t> dest(65536 * 3), dest2(65536 * 3);
  std::vector<TRGB> res(65536);
  std::vector<uint8_t> cov(65536);
  for (int32_t a = 0; a < 256; ++a) {
    for (int32_t k = 0; k < 65536; ++k) {
      const auto d = static_cast<uint8_t>(k & 255), r = static_cast<uint8_t>(k >> 8);
      dest[3 * k] = dest[3 * k + 1] = dest[3 * k + 2] = d;
      dest2[3 * k] = dest2[3 * k + 1] = dest2[3 * k + 2] = d;
      res[static_cast<size_t>(k)] = TRGB{r, r, r};
      cov[static_cast<size_t>(k)] = static_cast<uint8_t>(a);
    }
    ZVBlendRowConst(dest.data(), res.data(), 65536, a);
    ZVBlendRowCoverage(dest2.data(), res.data(), cov.data(), 65536);
    for (int32_t k = 0; k < 65536; ++k) {
      const int32_t expect = (k & 255) + FloorDiv(int64_t{(k >> 8) - (k & 255)} * a, 256);
      ASSERT_EQ(dest[3 * k + 1], expect) << k << " a " << a;
      ASSERT_EQ(dest2[3 * k + 2], expect) << k << " a " << a;
    }
  }
}

// The per-channel operations on values worked out by hand from their formulas.
TEST(RenderBlend, ChannelOperationsOnAHandTable) {
  struct Row {
    TZVRenderOperation op;
    int32_t s200d100, s50d220;
  };
  const Row table[] = {
      {zvlNormal, 200, 50},         {zvlAdd, 255, 255},
      {zvlSub, 100, 170},           {zvlDiv, 0, 4},
      {zvlMul, 78, 42},             {zvlOR, 236, 254},
      {zvlAND, 64, 16},             {zvlXOR, 172, 238},
      {zvlMAX, 200, 220},           {zvlMIN, 100, 50},
      {zvlAverage, 150, 135},       {zvlScreen, 221, 226},
      {zvlNegation, 210, 240},      {zvlExclusion, 144, 185},
      {zvlOverlay, 156, 199},       {zvlHardLight, 189, 85},
      {zvlSoftLight, 133, 201},     {zvlXFader, 134, 200},
      {zvlColorEdge, 255, 255},     {zvlColorBurn, 57, 76},
      {zvlInverseColorDodge, 255, 255}, {zvlInverseColorBurn, 115, 17},
      {zvlSoftDodge, 185, 136},     {zvlSoftBurn, 156, 166},
      {zvlReflect, 181, 236},       {zvlGlow, 255, 71},
      {zvlFreeze, 135, 231},        {zvlEat, 225, 64},
      {zvlSubtractive, 44, 14},     {zvlInterpolation, 157, 134},
      {zvlStamp, 244, 64},
  };
  for (const Row& r : table) {
    EXPECT_EQ(ZVOperationChannel(r.op, 200, 100), r.s200d100) << "op " << r.op;
    EXPECT_EQ(ZVOperationChannel(r.op, 50, 220), r.s50d220) << "op " << r.op;
  }
  // The other branches of the guarded formulas.
  EXPECT_EQ(ZVOperationChannel(zvlColorEdge, 255, 3), 255);
  EXPECT_EQ(ZVOperationChannel(zvlColorBurn, 0, 3), 0);
  EXPECT_EQ(ZVOperationChannel(zvlInverseColorDodge, 3, 255), 255);
  EXPECT_EQ(ZVOperationChannel(zvlInverseColorBurn, 3, 0), 0);
  EXPECT_EQ(ZVOperationChannel(zvlSoftDodge, 100, 100), 82);  // min(255, 12800 div 155)
  EXPECT_EQ(ZVOperationChannel(zvlSoftDodge, 255, 0), 255);
  EXPECT_EQ(ZVOperationChannel(zvlSoftBurn, 100, 100), 82);
  EXPECT_EQ(ZVOperationChannel(zvlSoftBurn, 0, 255), 255);
  EXPECT_EQ(ZVOperationChannel(zvlReflect, 255, 7), 255);
  EXPECT_EQ(ZVOperationChannel(zvlGlow, 7, 255), 255);
  EXPECT_EQ(ZVOperationChannel(zvlFreeze, 0, 7), 0);
  EXPECT_EQ(ZVOperationChannel(zvlEat, 7, 0), 0);
  EXPECT_EQ(ZVOperationChannel(zvlStamp, 10, 100), 0);
  EXPECT_EQ(ZVOperationChannel(zvlStamp, 255, 10), 255);
  EXPECT_EQ(ZVOperationChannel(zvlSubtractive, 10, 10), 0);
}

// The operations on whole pixels: s = (R 200, G 100, B 50), d = (R 30, G 60, B 90).
TEST(RenderBlend, PixelOperationsOnAHandTable) {
  const TRGB s = CreateRGB(200, 100, 50), d = CreateRGB(30, 60, 90);
  const TZVGrayCoefficients k;  // 21, 71, 8
  struct Row {
    TZVRenderOperation op;
    TRGB expect;
  };
  const Row table[] = {
      {zvlRed, CreateRGB(200, 60, 90)},
      {zvlGreen, CreateRGB(30, 100, 90)},
      {zvlBlue, CreateRGB(30, 60, 50)},
      // grey(d) = 5610 div 100 = 56, grey(s) = 11700 div 100 = 117
      {zvlStereoBW, CreateRGB(56, 117, 117)},
      {zvlStereoColor, CreateRGB(30, 100, 50)},
      {zvlStereoRedGreen, CreateRGB(30, 100, 0)},
      {zvlStereoColorDubois, CreateRGB(42, 143, 33)},
      // Y(s) = 124, Cb(d) = 148, Cr(d) = 110: R = 124 - 25.2, G = 124 - 6.9 + 12.9, B = 124 + 35.4
      {zvlLuminosity2, CreateRGB(98, 129, 159)},
      // HSL: s has hue 20 deg, saturation 0.6, lightness 0.49; d hue 210 deg, 0.5, 0.235.
      {zvlHue, CreateRGB(90, 50, 30)},
      {zvlSaturation, CreateRGB(24, 60, 96)},
      {zvlColor, CreateRGB(96, 48, 24)},
      {zvlLuminosity, CreateRGB(63, 125, 187)},
      {zvlStereoEven, s},
      {zvlNormal, s},
  };
  for (const Row& r : table) {
    const TRGB got = ZVOperationPixel(r.op, s, d, k);
    EXPECT_EQ(got, r.expect) << "op " << r.op << ": " << int(got.r) << "," << int(got.g) << "," << int(got.b);
  }
}

// The operations through the renderer: the result replaces the destination; stereo even and odd
// draw only every other destination row.
TEST(RenderBlend, OperationsThroughTheRenderer) {
  TZVBitmap src(4, 4, zv24RGB);
  FillColour(src, CreateRGB(200, 100, 50));
  for (int op = 0; op < kZVRenderOperationCount; ++op) {
    TZVBitmap dst(4, 4, zv24RGB);
    FillColour(dst, CreateRGB(30, 60, 90));
    RenderToTZVBitmapEx(src, dst, 0, 0, 4, 4, 0, 0, 4, 4, false, 255, rfNone, static_cast<TZVRenderOperation>(op), 1);
    for (int y = 0; y < 4; ++y) {
      TRGB expect = ZVOperationPixel(static_cast<TZVRenderOperation>(op), CreateRGB(200, 100, 50),
                                     CreateRGB(30, 60, 90), TZVGrayCoefficients{});
      if ((op == zvlStereoEven && (y & 1)) || (op == zvlStereoOdd && !(y & 1))) expect = CreateRGB(30, 60, 90);
      EXPECT_EQ(PixelRGB(dst, 1, y), expect) << "op " << op << " row " << y;
    }
  }
  // An operation is blended with the coverage like any result.
  TZVBitmap dst(4, 4, zv24RGB);
  FillColour(dst, CreateRGB(30, 60, 90));
  RenderToTZVBitmapEx(src, dst, 0, 0, 4, 4, 0, 0, 4, 4, false, 128, rfNone, zvlAdd, 1);
  EXPECT_EQ(PixelRGB(dst, 2, 2), CreateRGB(30 + (200 * 128) / 256, 60 + (100 * 128) / 256, 90 + (50 * 128) / 256));
}
