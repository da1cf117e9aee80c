// CMYK and CIE L*a*b* conversions: hand-worked values, the formulas written out here, and round trips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "image/color_spaces.h"

namespace zelvaro {
namespace {

TEST(CMYKFormula, HandValues) {
  // White: no ink at all; black: full key only.
  EXPECT_EQ(RGB2CMYK_Formula(CreateRGB(255, 255, 255)), (TCMYK{255, 255, 255, 255}));
  // The largest channel is 0 here, so there is nothing to divide by, and C, M and Y have to come
  // out as 255, no ink.
  EXPECT_EQ(RGB2CMYK_Formula(CreateRGB(0, 0, 0)), (TCMYK{255, 255, 255, 0}));
  // K' = max = 200; C' = 100 * 255 div 200 = 127, M' = 50 * 255 div 200 = 63, Y' = 255.
  EXPECT_EQ(RGB2CMYK_Formula(CreateRGB(100, 50, 200)), (TCMYK{127, 63, 255, 200}));
  // (255, 0, 255, 128) -> R = 128 * 255 div 255 = 128, G = 0, B = 128.
  EXPECT_EQ(CMYK2RGB_Formula(TCMYK{255, 0, 255, 128}), CreateRGB(128, 0, 128));
  // With K at 255 the scaling by K / 255 changes nothing, so C, M and Y come through as R, G and
  // B.
  EXPECT_EQ(CMYK2RGB_Formula(TCMYK{10, 20, 30, 255}), CreateRGB(10, 20, 30));
}

// Whole-number division drops fractions. For 100 with a maximum of 200, 100 * 255 / 200 = 127.5 is
// kept as 127, and 127 * 200 / 255 = 99.6 can then come back as 99.
TEST(CMYKFormula, RoundTripLosesAtMostOneLevel) {
  int worst = 0;
  for (int r = 0; r < 256; r += 3)
    for (int g = 0; g < 256; g += 5)
      for (int b = 0; b < 256; b += 7) {
        const TRGB c = CreateRGB(static_cast<Byte>(r), static_cast<Byte>(g), static_cast<Byte>(b));
        const TRGB back = CMYK2RGB_Formula(RGB2CMYK_Formula(c));
        worst = std::max({worst, std::abs(back.r - r), std::abs(back.g - g), std::abs(back.b - b)});
      }
  EXPECT_LE(worst, 1);
}

// All three sources are white without ink, so only the weight and the old destination decide the
// result: weight 0 keeps the destination, 255 replaces it, and values between mix the two.
TEST(CMYKRows, WeightsBlendOverTheDestination) {
  const TCMYK src[3] = {{255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}};
  TRGB dst[3] = {CreateRGB(0, 0, 0), CreateRGB(0, 0, 0), CreateRGB(100, 100, 100)};
  const Byte w[3] = {0, 255, 51};
  CMYKRowToBGR_Formula(src, dst, 3, w);
  EXPECT_EQ(dst[0], CreateRGB(0, 0, 0));
  EXPECT_EQ(dst[1], CreateRGB(255, 255, 255));
  EXPECT_EQ(dst[2], CreateRGB(131, 131, 131));  // 100 + 155 * 51 / 255 = 131
}

// The L*a*b* formulas, written out independently of the library.
TCIELab ReferenceLab(int R, int G, int B) {
  // Undoes the sRGB curve, which is a straight line near black and a power above it.
  auto lin = [](double c) { return c > 0.04045 ? std::pow((c + 0.055) / 1.055, 2.4) : c / 12.92; };
  const double r = lin(R / 255.0), g = lin(G / 255.0), b = lin(B / 255.0);
  // Dividing by the D65 white point makes white come out as x = y = z = 1, and so a* = b* = 0. Y
  // needs no divisor because its three weights already add up to 1.
  const double x = (0.412453 * r + 0.35758 * g + 0.180423 * b) / 0.95047;
  const double y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
  const double z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.088883;
  // The straight line near 0 replaces the cube root where that gets too steep. Results are
  // compared for equality after truncation, so even a last-digit change in these expressions could
  // move a byte by one.
  auto f = [](double t) { return t > 0.008856 ? std::pow(t, 1.0 / 3.0) : 7.787 * t + 16.0 / 116.0; };
  const double L = y > 0.008856 ? 116 * f(y) - 16 : 903.3 * y;
  TCIELab out;
  // White (L* = 100) must give 255 although 100 * 2.55 is 254.99999... in binary.
  out.l = static_cast<Byte>(std::clamp(static_cast<int>(std::trunc(L * 2.55 + 1e-9)), 0, 255));
  // Truncation goes toward zero, so -107.9 becomes -107. The a* and b* of sRGB colours fit in
  // int8_t.
  out.a = static_cast<int8_t>(static_cast<int>(std::trunc(500 * (f(x) - f(y)))));
  out.b = static_cast<int8_t>(static_cast<int>(std::trunc(200 * (f(y) - f(z)))));
  return out;
}

TRGB ReferenceRGB(TCIELab lab) {
  // Dividing by 2.55 turns the byte back into L* from 0 to 100. a and b then give the offsets of
  // fx and fz from fy.
  const double fy = (lab.l / 2.55 + 16) / 116, fx = fy + lab.a / 500.0, fz = fy - lab.b / 200.0;
  // Tests the cube against the same 0.008856 limit as the forward formula, so each value is undone
  // by the branch that made it.
  auto inv = [](double v) { return v * v * v > 0.008856 ? v * v * v : (v - 16.0 / 116) / 7.787; };
  const double X = inv(fx) * 0.95047, Y = inv(fy), Z = inv(fz) * 1.08883;
  const double c[3] = {3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
                       0.0557 * X - 0.204 * Y + 1.057 * Z};
  Byte o[3];
  for (int i = 0; i < 3; ++i) {
    // Colours outside sRGB can give negative channels. These take the linear branch, which keeps
    // pow away from a negative base, and are clamped to 0 below.
    const double v = c[i] > 0.0031308 ? 1.055 * std::pow(c[i], 1 / 2.4) - 0.055 : 12.92 * c[i];
    // This direction rounds to the nearest level, while RGB to L*a*b* truncates. The clamp must
    // come before the cast, as a value outside 0 to 255 does not fit a Byte.
    o[i] = static_cast<Byte>(std::clamp(std::nearbyint(v * 255), 0.0, 255.0));
  }
  return CreateRGB(o[0], o[1], o[2]);
}

TEST(CIELab, HandValues) {
  // White: L* = 100 -> byte 255, a* = b* = 0. Black: 0, 0, 0.
  EXPECT_EQ(RGB2CIELab(CreateRGB(255, 255, 255)), (TCIELab{255, 0, 0}));
  EXPECT_EQ(RGB2CIELab(CreateRGB(0, 0, 0)), (TCIELab{0, 0, 0}));
  // Pure red is L* 53.2, a* 80.1, b* 67.2 (D65): bytes 135, 80, 67.
  EXPECT_EQ(RGB2CIELab(CreateRGB(255, 0, 0)), (TCIELab{135, 80, 67}));
  // Pure blue: L* 32.3, a* 79.2, b* -107.9.
  EXPECT_EQ(RGB2CIELab(CreateRGB(0, 0, 255)), (TCIELab{82, 79, -107}));
  EXPECT_EQ(CIELab2RGB(TCIELab{255, 0, 0}), CreateRGB(255, 255, 255));
  EXPECT_EQ(CIELab2RGB(TCIELab{0, 0, 0}), CreateRGB(0, 0, 0));
}

// Equality is exact in both directions, with no tolerance. ASSERT stops at the first mismatch, so
// a broken formula reports one colour instead of thousands.
TEST(CIELab, MatchesTheFormulasExactly) {
  for (int r = 0; r < 256; r += 5)
    for (int g = 0; g < 256; g += 5)
      for (int b = 0; b < 256; b += 5) {
        const TRGB c = CreateRGB(static_cast<Byte>(r), static_cast<Byte>(g), static_cast<Byte>(b));
        ASSERT_EQ(RGB2CIELab(c), ReferenceLab(r, g, b)) << r << "," << g << "," << b;
      }
  // The grid covers the full signed range of a and b, including many L*a*b* values that no sRGB
  // colour has, so clamping is tested too.
  for (int l = 0; l < 256; l += 3)
    for (int a = -128; a < 128; a += 7)
      for (int b = -128; b < 128; b += 7) {
        const TCIELab lab{static_cast<Byte>(l), static_cast<int8_t>(a), static_cast<int8_t>(b)};
        ASSERT_EQ(CIELab2RGB(lab), ReferenceRGB(lab)) << l << "," << a << "," << b;
      }
}

// Unrounded L*a*b* of an sRGB colour.
void PreciseLab(TRGB c, double out[3]) {
  auto lin = [](double v) { return v > 0.04045 ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92; };
  const double r = lin(c.r / 255.0), g = lin(c.g / 255.0), b = lin(c.b / 255.0);
  const double x = (0.412453 * r + 0.35758 * g + 0.180423 * b) / 0.95047;
  const double y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
  const double z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.088883;
  // cbrt is fine here because the result is only measured against a tolerance, never compared bit
  // for bit.
  auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
  out[0] = y > 0.008856 ? 116 * f(y) - 16 : 903.3 * y;
  out[1] = 500 * (f(x) - f(y));
  out[2] = 200 * (f(y) - f(z));
}

TEST(CIELab, RoundTripErrorIsBounded) {
  // L* is kept in steps of 1/2.55 and a*, b* are truncated to integers: perceptually a round trip
  // stays within about 2 units of Delta E. In sRGB bytes that is a few levels, more next to 0 where
  // the sRGB curve is steep.
  int worst = 0, worstBright = 0;
  double sum = 0, worstDeltaE = 0;
  int count = 0;
  for (int r = 0; r < 256; r += 3)
    for (int g = 0; g < 256; g += 3)
      for (int b = 0; b < 256; b += 3) {
        const TRGB c = CreateRGB(static_cast<Byte>(r), static_cast<Byte>(g), static_cast<Byte>(b));
        const TRGB back = CIELab2RGB(RGB2CIELab(c));
        const int e = std::max({std::abs(back.r - r), std::abs(back.g - g), std::abs(back.b - b)});
        worst = std::max(worst, e);
        // Counts only colours with all three channels at 64 or more, away from the steep part of
        // the curve, so they can be held to 10 levels while the whole cube is allowed 36.
        if (r >= 64 && g >= 64 && b >= 64) worstBright = std::max(worstBright, e);
        sum += e;
        ++count;
        double l0[3], l1[3];
        PreciseLab(c, l0);
        PreciseLab(back, l1);
        // Delta E is the straight-line distance between the two unrounded L*a*b* points. Using the
        // byte form here would hide the very rounding loss being measured.
        worstDeltaE = std::max(worstDeltaE, std::hypot(l0[0] - l1[0], l0[1] - l1[1], l0[2] - l1[2]));
      }
  EXPECT_LE(worstDeltaE, 2.5);
  EXPECT_LE(worstBright, 10);
  EXPECT_LE(worst, 36);
  EXPECT_LE(sum / count, 2.5);
}

TEST(CIELab, RowsMatchPixels) {
  TRGB rgb[4] = {CreateRGB(1, 2, 3), CreateRGB(200, 100, 50), CreateRGB(0, 255, 0), CreateRGB(9, 9, 9)};
  TCIELab lab[4];
  TRGB back[4];
  // The second call reads the lab row filled by the first, so the order matters. Each pixel must
  // then equal the result of the single-pixel function, whatever its place in the row.
  BGRRowToCIELab(rgb, lab, 4);
  CIELabRowToBGR(lab, back, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(lab[i], RGB2CIELab(rgb[i]));
    EXPECT_EQ(back[i], CIELab2RGB(lab[i]));
  }
}

TEST(YCbCr, HandValues) {
  // 128 is the zero point of Cb and Cr, so both colour terms vanish and R, G and B all equal Y.
  EXPECT_EQ(YCbCr2RGB(128, 128, 128), CreateRGB(128, 128, 128));
  EXPECT_EQ(YCbCr2RGB(255, 128, 128), CreateRGB(255, 255, 255));
  // Cr = 255: R = 0 + 1.402 * 127 = 178.05 -> 178; G = -0.71414 * 127 < 0 -> 0.
  EXPECT_EQ(YCbCr2RGB(0, 128, 255), CreateRGB(178, 0, 0));
}

}  // namespace
}  // namespace zelvaro
